// The frame the wide folding kernels share for each CRC: inputs shorter than the engine's main
// loop go to the PCLMULQDQ kernel, the whole 16-byte blocks to the engine (its register placed
// where it meets the message), and the last bytes to slicing.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/crc64.h"
#include "hash/kernels.h"
#include "hash/x86/crc_fold.h"

namespace crc_fold {

// Fold(seed, data, count) is one of the engines of crc_fold_simd.h, which takes a count that is a
// multiple of 16 and at least Minimum; it carries its own target attribute, so the frame needs none
// and costs one call per input. Short(seed, data, count), where ShortMinimum is below Minimum, takes inputs from
// ShortMinimum up to Minimum whole, any length, in place of the PCLMULQDQ kernel.
using WideFold = std::uint64_t (*)(__m128i, const std::uint8_t*, std::size_t);

template <WideFold Fold, std::size_t Minimum, WideFold Short = Fold, std::size_t ShortMinimum = Minimum>
[[gnu::always_inline]] inline void crc16_wide(std::uint16_t& value, const std::uint8_t* data, std::size_t count) {
  const std::uint64_t reg = std::uint64_t{value} << 48;
  if (count < Minimum) {
    if constexpr (ShortMinimum < Minimum) {
      if (count >= ShortMinimum) {
        value = static_cast<std::uint16_t>(Short(_mm_set_epi64x(static_cast<long long>(reg), 0), data, count) >> 48);
        return;
      }
    }
    return crc16_pclmul(value, data, count);
  }
  const std::size_t whole = count & ~std::size_t{15};
  std::uint16_t crc = static_cast<std::uint16_t>(Fold(_mm_set_epi64x(static_cast<long long>(reg), 0), data, whole) >> 48);
  if (whole != count) crc16_slice16(crc, data + whole, count - whole);
  value = crc;
}

template <WideFold Fold, std::size_t Minimum, WideFold Short = Fold, std::size_t ShortMinimum = Minimum>
[[gnu::always_inline]] inline void crc32_wide(std::uint32_t& value, const std::uint8_t* data, std::size_t count) {
  if (count < Minimum) {
    if constexpr (ShortMinimum < Minimum) {
      if (count >= ShortMinimum) {
        value = static_cast<std::uint32_t>(Short(_mm_cvtsi32_si128(static_cast<int>(value)), data, count));
        return;
      }
    }
    return crc32_pclmul(value, data, count);
  }
  const std::size_t whole = count & ~std::size_t{15};
  std::uint32_t crc = static_cast<std::uint32_t>(Fold(_mm_cvtsi32_si128(static_cast<int>(value)), data, whole));
  if (whole != count) crc32_slice16(crc, data + whole, count - whole);
  value = crc;
}

template <WideFold Fold, std::size_t Minimum, WideFold Short = Fold, std::size_t ShortMinimum = Minimum>
[[gnu::always_inline]] inline void crc64_wide(CRC64Value& value, const std::uint8_t* data, std::size_t count) {
  const std::uint64_t reg = crc64_number(value);
  if (count < Minimum) {
    if constexpr (ShortMinimum < Minimum) {
      if (count >= ShortMinimum) {
        value = crc64_value(Short(_mm_set_epi64x(static_cast<long long>(reg), 0), data, count));
        return;
      }
    }
    return crc64_pclmul(value, data, count);
  }
  const std::size_t whole = count & ~std::size_t{15};
  value = crc64_value(Fold(_mm_set_epi64x(static_cast<long long>(reg), 0), data, whole));
  if (whole != count) crc64_slice16(value, data + whole, count - whole);
}

}  // namespace crc_fold
