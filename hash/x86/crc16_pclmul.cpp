// CRC16 PCLMULQDQ kernel: CRC-16/XMODEM (width 16, poly 0x1021, init 0x0000, refin false, refout
// false, xorout 0x0000) by carry-less multiplication folding on the generator 0x1021 * x^48, which
// keeps the 16-bit register in the top bits of a 64-bit one; Barrett reduction at the end.
#include <cstddef>
#include <cstdint>

#include "hash/kernels.h"
#include "hash/x86/crc_fold_short.h"

[[gnu::target(QUORVEL_ISA_CLMUL)]] void crc16_pclmul(std::uint16_t& value, const std::uint8_t* data,
                                                     std::size_t count) {
  if (count < crc_fold::fold_threshold) return crc16_slice16(value, data, count);
  // The register meets the first two bytes: the top 16 bits of the first byte-swapped block.
  const std::uint64_t reg = std::uint64_t{value} << 48;
  const std::uint64_t folded = crc_fold::fold_message<crc_fold::crc16_generator, false>(
      _mm_set_epi64x(static_cast<long long>(reg), 0), data, count);
  value = static_cast<std::uint16_t>(folded >> 48);
}
