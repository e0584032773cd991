// The instructions of the x86 SHA extensions (SHA-NI) as volatile asm statements, for kernels whose
// speed depends on the order of these instructions. GCC keeps volatile asm statements in the order
// written, so the SHA unit receives them as the kernel lists them, whatever the scheduler of the
// compiler would pick (its order differs from one CPU model and one version of GCC to the next).
#pragma once

#include <immintrin.h>

namespace shani {

template <int function>
[[gnu::always_inline]] inline void sha1rnds4(__m128i& abcd, __m128i e_and_words) {
  __asm__ volatile("sha1rnds4 %2, %1, %0" : "+x"(abcd) : "x"(e_and_words), "i"(function));
}
[[gnu::always_inline]] inline void sha1nexte(__m128i& e, __m128i words) {
  __asm__ volatile("sha1nexte %1, %0" : "+x"(e) : "x"(words));
}
[[gnu::always_inline]] inline void sha1msg1(__m128i& older, __m128i newer) {
  __asm__ volatile("sha1msg1 %1, %0" : "+x"(older) : "x"(newer));
}
[[gnu::always_inline]] inline void sha1msg2(__m128i& words, __m128i previous) {
  __asm__ volatile("sha1msg2 %1, %0" : "+x"(words) : "x"(previous));
}
// sha256rnds2 takes W + K for its two rounds in xmm0 ("Yz").
[[gnu::always_inline]] inline void sha256rnds2(__m128i& state, __m128i other, __m128i wk) {
  __asm__ volatile("sha256rnds2 %2, %1, %0" : "+x"(state) : "x"(other), "Yz"(wk));
}
[[gnu::always_inline]] inline void sha256msg1(__m128i& older, __m128i newer) {
  __asm__ volatile("sha256msg1 %1, %0" : "+x"(older) : "x"(newer));
}
[[gnu::always_inline]] inline void sha256msg2(__m128i& words, __m128i previous) {
  __asm__ volatile("sha256msg2 %1, %0" : "+x"(words) : "x"(previous));
}

}  // namespace shani
