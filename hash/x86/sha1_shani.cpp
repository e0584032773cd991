// SHA1 block kernel with the x86 SHA extensions (SHA-NI): the SHA-1 compression of FIPS 180-4.
//
// The Intel SHA extensions work on the chaining value as two registers: ABCD, with a in the
// highest lane, and E, which sha1nexte folds (rotated by 30) into the next four message words.
// sha1rnds4 runs four rounds with the round function and constant picked by its immediate (0 for
// rounds 0-19, 1 for 20-39, 2 for 40-59, 3 for 60-79), so the constants K live in the instruction.
// The schedule W[t] = ROTL1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) runs four words at a time:
// sha1msg1 forms W[t-16] ^ W[t-14] for four t, a xor adds W[t-8], and sha1msg2 adds W[t-3] and
// rotates, resolving the dependency of the fourth word on the first inside the instruction.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/kernels.h"
#include "hash/sha1.h"
#include "hash/x86/shani_ops.h"
#include "hash/x86/isa.h"

namespace {

// Four rounds, number `group` (rounds 4*group to 4*group+3), plus the schedule work that belongs
// to this point. m[j % 4] holds message words 4j to 4j+3, most significant (first) word in the
// highest lane; word group j (j >= 4) is msg2(msg1(m[j-4], m[j-3]) ^ m[j-2], m[j-1]).
//
// The block is a chain of twenty sha1rnds4, each waiting for the ABCD of the one before, and runs
// at the speed of that chain as long as the SHA unit has the next one's operands ready in time.
// So everything a sha1rnds4 needs is issued a whole group ahead: right after each sha1rnds4 comes
// the sha1nexte that forms the next group's E + W (from the ABCD before this group's rounds), and
// the schedule runs four groups ahead, word group `group + 4` finished here (xor and sha1msg2)
// and the sha1msg1 of `group + 5` started, in the order that alternates from group to group. Every
// SHA instruction is a volatile asm (shani_ops.h), so this order is the one the CPU receives. The
// order that did the schedule work of a group just before the rounds that wait for it (the next
// group's sha1msg2 and sha1nexte right before its sha1rnds4) ran at the speed of the chain on some
// CPUs and well below it on others (see BENCHMARKS.md). `e_next` takes E for the next group.
template <int group>
[[gnu::always_inline, gnu::target(QUORVEL_ISA_SHA)]] inline void sha1_four_rounds(__m128i& abcd, __m128i& e_this,
                                                                                       __m128i& e_next,
                                                                                       __m128i (&m)[4]) {
  e_next = abcd;
  shani::sha1rnds4<group / 5>(abcd, e_this);
  if constexpr (group <= 18) shani::sha1nexte(e_next, m[(group + 1) % 4]);
  if constexpr (group <= 15) m[group % 4] = _mm_xor_si128(m[group % 4], m[(group + 2) % 4]);
  if constexpr (group % 2 == 0) {
    if constexpr (group <= 14) shani::sha1msg1(m[(group + 1) % 4], m[(group + 2) % 4]);
    if constexpr (group <= 15) shani::sha1msg2(m[group % 4], m[(group + 3) % 4]);
  } else {
    if constexpr (group <= 15) shani::sha1msg2(m[group % 4], m[(group + 3) % 4]);
    if constexpr (group <= 14) shani::sha1msg1(m[(group + 1) % 4], m[(group + 2) % 4]);
  }
}

}  // namespace

[[gnu::target(QUORVEL_ISA_SHA)]] void sha1_shani(SHA1State& state, const std::uint8_t* blocks, std::size_t count) {
  if (count == 0) return;
  // The message words are big-endian and the first of four goes to the highest lane: reversing
  // all sixteen bytes of a load does both at once.
  const __m128i reverse_bytes = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);

  // Chain[0..3] = a, b, c, d in lanes 0..3; the instructions want a in lane 3.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.Chain)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state.Chain[4]), 0, 0, 0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abcd_saved = abcd;
    const __m128i e_saved = e0;
    __m128i e1;
    __m128i m[4] = {
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 0)), reverse_bytes),
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)), reverse_bytes),
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 32)), reverse_bytes),
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 48)), reverse_bytes),
    };

    // E + W for the first group, then the first sha1msg1 (word group 4), which overwrites m[0].
    e0 = _mm_add_epi32(e0, m[0]);
    shani::sha1msg1(m[0], m[1]);
    sha1_four_rounds<0>(abcd, e0, e1, m);
    sha1_four_rounds<1>(abcd, e1, e0, m);
    sha1_four_rounds<2>(abcd, e0, e1, m);
    sha1_four_rounds<3>(abcd, e1, e0, m);
    sha1_four_rounds<4>(abcd, e0, e1, m);
    sha1_four_rounds<5>(abcd, e1, e0, m);
    sha1_four_rounds<6>(abcd, e0, e1, m);
    sha1_four_rounds<7>(abcd, e1, e0, m);
    sha1_four_rounds<8>(abcd, e0, e1, m);
    sha1_four_rounds<9>(abcd, e1, e0, m);
    sha1_four_rounds<10>(abcd, e0, e1, m);
    sha1_four_rounds<11>(abcd, e1, e0, m);
    sha1_four_rounds<12>(abcd, e0, e1, m);
    sha1_four_rounds<13>(abcd, e1, e0, m);
    sha1_four_rounds<14>(abcd, e0, e1, m);
    sha1_four_rounds<15>(abcd, e1, e0, m);
    sha1_four_rounds<16>(abcd, e0, e1, m);
    sha1_four_rounds<17>(abcd, e1, e0, m);
    sha1_four_rounds<18>(abcd, e0, e1, m);
    sha1_four_rounds<19>(abcd, e1, e0, m);

    // E after round 79 is ROTL30 of the b four rounds earlier, which sha1nexte recovers from the
    // ABCD that e0 now holds while adding the saved E; the chaining addition for a..d is plain.
    e0 = _mm_sha1nexte_epu32(e0, e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.Chain), _mm_shuffle_epi32(abcd, 0x1B));
  state.Chain[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}
