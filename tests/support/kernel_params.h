// The rows of a kernel table as GoogleTest parameters, for the tests that call kernels directly:
// the fast rows (the first row is the portable reference they are checked against), named by
// their kernels in test names and failure messages.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "hash/cpu.h"

// Failure messages name the kernel rather than dumping its bytes (found by argument-dependent
// lookup, so beside Kernel in the global namespace).
template <class Function>
void PrintTo(const Kernel<Function>& kernel, std::ostream* out) {
  *out << kernel.name;
}

namespace test_support {

template <class Function>
std::vector<Kernel<Function>> accelerated(std::span<const Kernel<Function>> table) {
  return {table.begin() + 1, table.end()};
}

template <class Function>
std::string kernel_name(const ::testing::TestParamInfo<Kernel<Function>>& info) {
  std::string name(info.param.name);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace test_support
