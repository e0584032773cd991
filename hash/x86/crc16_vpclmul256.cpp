// CRC16 VPCLMULQDQ + AVX2 kernel, for CPUs that multiply 256-bit registers without AVX-512:
// CRC-16/XMODEM (width 16, poly 0x1021, init 0x0000, refin false, refout false, xorout 0x0000) by
// carry-less multiplication folding of 8 x 256 bits on the generator 0x1021 * x^48.
#include "hash/x86/crc_fold_simd.h"
#include "hash/x86/crc_fold_wide.h"

[[gnu::target(QUORVEL_ISA_CLMUL_YMM)]] void crc16_vpclmul256(std::uint16_t& value, const std::uint8_t* data,
                                                             std::size_t count) {
  crc_fold::crc16_wide<crc_fold::fold_vpclmul256<crc_fold::crc16_generator, false>, crc_fold::vpclmul256_minimum>(
      value, data, count);
}
