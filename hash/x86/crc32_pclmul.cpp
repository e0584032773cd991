// CRC32 PCLMULQDQ kernel: CRC-32/ISO-HDLC (width 32, poly 0x04C11DB7, init 0xFFFFFFFF, refin true,
// refout true, xorout 0xFFFFFFFF) by carry-less multiplication folding, Barrett reduction at the end.
#include <cstddef>
#include <cstdint>

#include "hash/kernels.h"
#include "hash/x86/crc_fold_simd.h"

namespace {

// Below this the set-up and the final reduction cost more than slicing saves.
constexpr std::size_t fold_threshold = 64;

}  // namespace

[[gnu::target(QUORVEL_CRC_PCLMUL_TARGET)]] void crc32_pclmul(std::uint32_t& value, const std::uint8_t* data,
                                                             std::size_t count) {
  if (count < fold_threshold) return crc32_slice16(value, data, count);
  const std::size_t whole = count & ~std::size_t{15};
  // The reflected register's low 32 bits are the CRC32 register, which meets the first four bytes.
  std::uint32_t crc = static_cast<std::uint32_t>(
      crc_fold::fold_pclmul<crc_fold::crc32_generator, true>(_mm_cvtsi32_si128(static_cast<int>(value)), data, whole));
  crc32_slice16(crc, data + whole, count - whole);
  value = crc;
}
