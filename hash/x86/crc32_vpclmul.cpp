// CRC32 VPCLMULQDQ + AVX-512 kernel: CRC-32/ISO-HDLC (width 32, poly 0x04C11DB7, init 0xFFFFFFFF,
// refin true, refout true, xorout 0xFFFFFFFF) by carry-less multiplication folding of 4 x 512 bits.
#include "hash/x86/crc_fold_short.h"
#include "hash/x86/crc_fold_simd.h"
#include "hash/x86/crc_fold_wide.h"

[[gnu::target(QUORVEL_ISA_CLMUL_ZMM)]] void crc32_vpclmul(std::uint32_t& value, const std::uint8_t* data,
                                                          std::size_t count) {
  crc_fold::crc32_wide<crc_fold::fold_vpclmul<crc_fold::crc32_generator, true>, crc_fold::vpclmul_minimum,
                     crc_fold::fold_message_vpclmul<crc_fold::crc32_generator, true>, crc_fold::vpclmul_short_minimum>(
      value, data, count);
}
