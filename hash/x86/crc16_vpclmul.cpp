// CRC16 VPCLMULQDQ + AVX-512 kernel: CRC-16/XMODEM (width 16, poly 0x1021, init 0x0000, refin
// false, refout false, xorout 0x0000) by carry-less multiplication folding of 4 x 512 bits on the
// generator 0x1021 * x^48, which keeps the 16-bit register in the top bits of a 64-bit one.
#include <cstddef>
#include <cstdint>

#include "hash/kernels.h"
#include "hash/x86/crc_fold_simd.h"

[[gnu::target(QUORVEL_CRC_VPCLMUL_TARGET)]] void crc16_vpclmul(std::uint16_t& value, const std::uint8_t* data,
                                                               std::size_t count) {
  if (count < crc_fold::vpclmul_minimum) return crc16_pclmul(value, data, count);
  const std::size_t whole = count & ~std::size_t{15};
  const std::uint64_t reg = std::uint64_t{value} << 48;
  const std::uint64_t folded = crc_fold::fold_vpclmul<crc_fold::crc16_generator, false>(
      _mm_set_epi64x(static_cast<long long>(reg), 0), data, whole);
  std::uint16_t crc = static_cast<std::uint16_t>(folded >> 48);
  crc16_slice16(crc, data + whole, count - whole);
  value = crc;
}
