// The seed of the random tests: QUORVEL_TEST_SEED when set, else a fixed one, so a failure that a
// test prints with its seed can be run again.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace test_support {

inline std::uint64_t test_seed() {
  if (const char* text = std::getenv("QUORVEL_TEST_SEED")) return std::strtoull(text, nullptr, 0);
  return 20261221;
}

inline std::string seed_note(std::uint64_t seed) {
  return "seed " + std::to_string(seed) + " (rerun with QUORVEL_TEST_SEED=" + std::to_string(seed) + ")";
}

}  // namespace test_support
