// The instruction-set combinations that the x86-64 kernels are built for, each declared once. A
// combination is a GCC target string: a kernel names it in its [[gnu::target(...)]] attribute (or
// in QUORVEL_TARGET_BEGIN for the rest of a file), and its row in the kernel table of hash/cpu.cpp
// names it in usable<...>, the CPU test that cpu.cpp derives from that same string, option by
// option. So a kernel is only chosen where the CPU has every instruction set its code may contain.
//
// Macros only: a kernel file that includes this sees no declaration, so its code stays exactly
// what it was with the string written out (GCC's register allocation can shift with any added
// declaration).
#pragma once

// CRC folding: PCLMULQDQ with PSHUFB (SSSE3) and PEXTRQ (SSE4.1).
#define QUORVEL_ISA_CLMUL "pclmul,sse4.1,ssse3"
// CRC folding of 256-bit registers (VPCLMULQDQ with AVX2); short inputs go to the 128-bit folding,
// so it needs that too.
#define QUORVEL_ISA_CLMUL_YMM "pclmul,sse4.1,ssse3,avx2,vpclmulqdq"
// CRC folding of 512-bit registers; short inputs go to the 256-bit and 128-bit folding.
#define QUORVEL_ISA_CLMUL_ZMM "pclmul,sse4.1,ssse3,avx2,avx512f,avx512bw,avx512vl,avx512dq,vpclmulqdq"
// 256-bit integer vectors (Adler32, the Whirlpool cipher state).
#define QUORVEL_ISA_AVX2 "avx2"
// 512-bit byte and word vectors (Adler32); AVX-512F takes in AVX2, which the short tails use.
#define QUORVEL_ISA_AVX512BW "avx512f,avx512bw"
// The SHA extensions (SHA-NI) with PSHUFB and PINSRD/PEXTRD for the byte order and the words.
#define QUORVEL_ISA_SHA "sha,sse4.1,ssse3"
// RORX and the other three-operand BMI2 instructions (the SHA512 rounds).
#define QUORVEL_ISA_BMI2 "bmi2"
// The SHA512 message schedule in 256-bit vectors beside RORX rounds.
#define QUORVEL_ISA_AVX2_BMI2 "avx2,bmi2"
// The SHA512 message schedule in 512-bit vectors beside RORX rounds.
#define QUORVEL_ISA_AVX512BW_BMI2 "avx512f,avx512bw,bmi2"
// Two SHA512 round chains side by side in the two halves of 128-bit AVX-512 registers (the
// three-input logic and rotations of AVX-512VL) beside RORX.
#define QUORVEL_ISA_AVX512VL_BMI2 "avx512f,avx512vl,bmi2"
// The whole Whirlpool matrix in one 512-bit register: VPERMB and VPERMI2B (VBMI), GF2P8AFFINEQB.
#define QUORVEL_ISA_AVX512VBMI_GFNI "avx512f,avx512bw,avx512vbmi,gfni"

// A file built for a combination from one point on opens that stretch with
// QUORVEL_TARGET_BEGIN(QUORVEL_ISA_...) and closes it with QUORVEL_TARGET_END: every function
// declared between them is built for the combination. GCC says so with `#pragma GCC target`
// (which does not expand macros, hence _Pragma), Clang, which ignores that pragma, with an
// attribute pushed onto every function; neither has the other's form.
#define QUORVEL_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define QUORVEL_TARGET_BEGIN(isa) \
  QUORVEL_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define QUORVEL_TARGET_END QUORVEL_PRAGMA(clang attribute pop)
#else
#define QUORVEL_TARGET_BEGIN(isa) QUORVEL_PRAGMA(GCC push_options) QUORVEL_PRAGMA(GCC target(isa))
#define QUORVEL_TARGET_END QUORVEL_PRAGMA(GCC pop_options)
#endif
