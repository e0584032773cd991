// CRC64 VPCLMULQDQ + AVX-512 kernel: the ECMA-182 polynomial (width 64, poly 0x42F0E1EBA9EA3693,
// init all ones, refin false, refout false, xorout all ones) by carry-less multiplication folding
// of 4 x 512 bits of byte-swapped blocks.
#include <cstddef>
#include <cstdint>

#include "hash/crc64.h"
#include "hash/kernels.h"
#include "hash/x86/crc_fold_simd.h"

[[gnu::target(QUORVEL_CRC_VPCLMUL_TARGET)]] void crc64_vpclmul(CRC64Value& value, const std::uint8_t* data,
                                                               std::size_t count) {
  if (count < crc_fold::vpclmul_minimum) return crc64_pclmul(value, data, count);
  const std::size_t whole = count & ~std::size_t{15};
  const std::uint64_t reg = std::uint64_t{value.High} << 32 | value.Low;
  const std::uint64_t folded = crc_fold::fold_vpclmul<crc_fold::crc64_generator, false>(
      _mm_set_epi64x(static_cast<long long>(reg), 0), data, whole);
  value.Low = static_cast<std::uint32_t>(folded);
  value.High = static_cast<std::uint32_t>(folded >> 32);
  crc64_slice16(value, data + whole, count - whole);
}
