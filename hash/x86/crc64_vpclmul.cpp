// CRC64 VPCLMULQDQ + AVX-512 kernel: the ECMA-182 polynomial (width 64, poly 0x42F0E1EBA9EA3693,
// init all ones, refin false, refout false, xorout all ones) by carry-less multiplication folding
// of 4 x 512 bits of byte-swapped blocks.
#include "hash/x86/crc_fold_short.h"
#include "hash/x86/crc_fold_simd.h"
#include "hash/x86/crc_fold_wide.h"

[[gnu::target(QUORVEL_ISA_CLMUL_ZMM)]] void crc64_vpclmul(CRC64Value& value, const std::uint8_t* data,
                                                          std::size_t count) {
  crc_fold::crc64_wide<crc_fold::fold_vpclmul<crc_fold::crc64_generator, false>, crc_fold::vpclmul_minimum,
                     crc_fold::fold_message_vpclmul<crc_fold::crc64_generator, false>, crc_fold::vpclmul_short_minimum>(
      value, data, count);
}
