// What a feed call of the catalogue feeds, told from its function: for tests of the feeders and
// lane plans made from the catalogue.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "app/core/algorithms.h"

namespace test_support {

// The algorithms a feeder feeds: an algorithm alone, or a pair's two.
inline std::vector<Algorithm> fed_by(const Feeder& feeder) {
  for (const AlgorithmPair& pair : AlgorithmPairs())
    if (feeder.feed == pair.feed) return {pair.first, pair.second};
  for (const AlgorithmInfo& row : Algorithms())
    if (feeder.feed == row.feed) return {row.algorithm};
  ADD_FAILURE() << "a feeder of nothing";
  return {};
}

}  // namespace test_support
