// CRC32 VPCLMULQDQ + AVX2 kernel, for CPUs that multiply 256-bit registers without AVX-512:
// CRC-32/ISO-HDLC (width 32, poly 0x04C11DB7, init 0xFFFFFFFF, refin true, refout true, xorout
// 0xFFFFFFFF) by carry-less multiplication folding of 8 x 256 bits.
#include "hash/x86/crc_fold_simd.h"
#include "hash/x86/crc_fold_wide.h"

[[gnu::target(QUORVEL_ISA_CLMUL_YMM)]] void crc32_vpclmul256(std::uint32_t& value, const std::uint8_t* data,
                                                             std::size_t count) {
  crc_fold::crc32_wide<crc_fold::fold_vpclmul256<crc_fold::crc32_generator, true>, crc_fold::vpclmul256_minimum>(
      value, data, count);
}
