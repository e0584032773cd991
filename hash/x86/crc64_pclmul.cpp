// CRC64 PCLMULQDQ kernel: the ECMA-182 polynomial (width 64, poly 0x42F0E1EBA9EA3693, init all
// ones, refin false, refout false, xorout all ones) by carry-less multiplication folding of
// byte-swapped blocks, Barrett reduction at the end.
#include <cstddef>
#include <cstdint>

#include "hash/crc64.h"
#include "hash/kernels.h"
#include "hash/x86/crc_fold_short.h"

[[gnu::target(QUORVEL_ISA_CLMUL)]] void crc64_pclmul(CRC64Value& value, const std::uint8_t* data, std::size_t count) {
  if (count < crc_fold::fold_threshold) return crc64_slice16(value, data, count);
  // The register meets the first eight bytes, the top half of the first byte-swapped block.
  const std::uint64_t reg = crc64_number(value);
  value = crc64_value(crc_fold::fold_message<crc_fold::crc64_generator, false>(
      _mm_set_epi64x(static_cast<long long>(reg), 0), data, count));
}
