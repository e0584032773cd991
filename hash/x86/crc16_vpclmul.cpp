// CRC16 VPCLMULQDQ + AVX-512 kernel: CRC-16/XMODEM (width 16, poly 0x1021, init 0x0000, refin
// false, refout false, xorout 0x0000) by carry-less multiplication folding of 4 x 512 bits on the
// generator 0x1021 * x^48, which keeps the 16-bit register in the top bits of a 64-bit one.
#include "hash/x86/crc_fold_short.h"
#include "hash/x86/crc_fold_simd.h"
#include "hash/x86/crc_fold_wide.h"

[[gnu::target(QUORVEL_ISA_CLMUL_ZMM)]] void crc16_vpclmul(std::uint16_t& value, const std::uint8_t* data,
                                                          std::size_t count) {
  crc_fold::crc16_wide<crc_fold::fold_vpclmul<crc_fold::crc16_generator, false>, crc_fold::vpclmul_minimum,
                     crc_fold::fold_message_vpclmul<crc_fold::crc16_generator, false>, crc_fold::vpclmul_short_minimum>(
      value, data, count);
}
