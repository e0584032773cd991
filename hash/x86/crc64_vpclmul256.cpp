// CRC64 VPCLMULQDQ + AVX2 kernel, for CPUs that multiply 256-bit registers without AVX-512: the
// ECMA-182 polynomial (width 64, poly 0x42F0E1EBA9EA3693, init all ones, refin false, refout
// false, xorout all ones) by carry-less multiplication folding of 8 x 256 bits of byte-swapped
// blocks.
#include "hash/x86/crc_fold_simd.h"
#include "hash/x86/crc_fold_wide.h"

[[gnu::target(QUORVEL_ISA_CLMUL_YMM)]] void crc64_vpclmul256(CRC64Value& value, const std::uint8_t* data,
                                                             std::size_t count) {
  crc_fold::crc64_wide<crc_fold::fold_vpclmul256<crc_fold::crc64_generator, false>, crc_fold::vpclmul256_minimum>(
      value, data, count);
}
