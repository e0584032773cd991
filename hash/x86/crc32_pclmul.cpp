// CRC32 PCLMULQDQ kernel: CRC-32/ISO-HDLC (width 32, poly 0x04C11DB7, init 0xFFFFFFFF, refin true,
// refout true, xorout 0xFFFFFFFF) by carry-less multiplication folding, Barrett reduction at the end.
#include <cstddef>
#include <cstdint>

#include "hash/kernels.h"
#include "hash/x86/crc_fold_short.h"

[[gnu::target(QUORVEL_ISA_CLMUL)]] void crc32_pclmul(std::uint32_t& value, const std::uint8_t* data,
                                                     std::size_t count) {
  if (count < crc_fold::fold_threshold) return crc32_slice16(value, data, count);
  // The reflected register's low 32 bits are the CRC32 register, which meets the first four bytes.
  value = static_cast<std::uint32_t>(
      crc_fold::fold_message<crc_fold::crc32_generator, true>(_mm_cvtsi32_si128(static_cast<int>(value)), data, count));
}
