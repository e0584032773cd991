// CRC32 VPCLMULQDQ + AVX-512 kernel: CRC-32/ISO-HDLC (width 32, poly 0x04C11DB7, init 0xFFFFFFFF,
// refin true, refout true, xorout 0xFFFFFFFF) by carry-less multiplication folding of 4 x 512 bits.
#include <cstddef>
#include <cstdint>

#include "hash/kernels.h"
#include "hash/x86/crc_fold_simd.h"

[[gnu::target(QUORVEL_CRC_VPCLMUL_TARGET)]] void crc32_vpclmul(std::uint32_t& value, const std::uint8_t* data,
                                                               std::size_t count) {
  if (count < crc_fold::vpclmul_minimum) return crc32_pclmul(value, data, count);
  const std::size_t whole = count & ~std::size_t{15};
  std::uint32_t crc = static_cast<std::uint32_t>(
      crc_fold::fold_vpclmul<crc_fold::crc32_generator, true>(_mm_cvtsi32_si128(static_cast<int>(value)), data, whole));
  crc32_slice16(crc, data + whole, count - whole);
  value = crc;
}
