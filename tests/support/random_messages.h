// Random messages and random ways of cutting them into feeds, for the differential tests: lengths
// up to a quarter of a MiB, pieces mostly large (up to past the 16-bit count) with a third of them
// short, so that buffered tails, whole-block runs and block edges all occur.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/bytes.h"

namespace test_support {

inline Bytes random_message(std::mt19937_64& random) {
  Bytes message(random() % (256 * 1024));
  for (auto& b : message) b = static_cast<std::uint8_t>(random());
  return message;
}

// Piece sizes that add up to at least length (the last piece takes what is left).
inline std::vector<std::size_t> random_piece_sizes(std::mt19937_64& random, std::size_t length) {
  std::vector<std::size_t> sizes;
  for (std::size_t total = 0; total < length; total += sizes.back())
    sizes.push_back(random() % 3 == 0 ? random() % 200 : random() % 70000);
  return sizes;
}

}  // namespace test_support
