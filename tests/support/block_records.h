// Shared pieces of the tests that call block kernels directly: block counts that reach every path
// of the vector kernels, block-hash records filled with random bytes, and test names made of a
// kernel's name.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace test_support {

// Block counts: all up to 20 (every remainder modulo four and eight, up to five whole groups) and
// some beyond, where the two schedule tables have taken turns many times.
inline std::vector<std::size_t> block_counts() {
  std::vector<std::size_t> counts;
  for (std::size_t n = 0; n <= 20; ++n) counts.push_back(n);
  for (std::size_t n : {31, 32, 33, 67, 128}) counts.push_back(n);
  return counts;
}

// A record with every field filled from the generator, so that a kernel that touches more than
// Chain, or starts from a fixed value, shows.
template <class State>
State random_record(std::mt19937_64& random) {
  State state;
  auto* bytes = reinterpret_cast<unsigned char*>(&state);
  for (std::size_t i = 0; i < sizeof state; ++i) bytes[i] = static_cast<unsigned char>(random());
  state.Index = static_cast<std::int32_t>(random() % sizeof state.Buffer);
  return state;
}

// A GoogleTest name from kernel and algorithm names ("sha384+sha512/avx2" gives "sha384_sha512_avx2").
inline std::string test_name(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace test_support
