// Whirl512 block kernel "avx2": Whirlpool (ISO/IEC 10118-3) for x86-64 CPUs with AVX2 but without
// the AVX-512 VBMI and GFNI of the "avx512" kernel. The key schedule runs on the integer units
// with the 64-bit tables of "table64", the cipher state at the same time on the vector units with
// PSHUFB: cores like AMD Zen 1 keep the two apart (four integer ALUs and two load ports, four
// 128-bit vector pipes), and neither way alone gets far on them (see "Why" below).
//
// Key schedule (integer units). Rows are 64-bit words, byte k is column k. A round takes every
// input row apart byte by byte (MOVZX of the low and the high byte, a shift by 16 for the next two)
// and XORs the table entry of byte k into output row (i + k) mod 8, which is the cyclical
// permutation; the entry carries the S-box and the diffusion matrix. That is 19 instructions per
// row, written as one asm statement per row, since GCC 12 turns the same C++ into copies, shifts
// by 24, 40 and 56 and spills. The rows go through a small buffer on the stack, one round ahead of
// the cipher state that adds them.
//
// Cipher state (vector units). The 8 x 8 matrix in four 128-bit registers, piece j holding rows
// 2j and 2j + 1 in memory order, byte k of a half being column k. Only 128-bit operations: Zen 1
// splits every 256-bit operation in two, and its lane-crossing permutes cost several cycles.
// - S-box, from the mini-boxes of the standard: u = E[high nibble], l = E^-1[low nibble],
//   r = R[u ^ l], S = E[u ^ r] << 4 | E^-1[l ^ r]: five PSHUFB lookups and seven other operations
//   per register.
// - Cyclical permutation, column k down k rows: per output register a PALIGNR (rows 2j - 1, 2j),
//   a byte blend for the odd columns, a 16-bit blend for columns 2, 3, 6, 7 and a 32-bit blend for
//   columns 4 to 7, each from the register the step before left one or two rows higher.
// - Diffusion layer, every row times circ(1, 1, 4, 1, 8, 5, 2, 9) over GF(2^8) mod 0x11D, i.e.
//   C(z) s with z the rotation of each row by one column (one PSHUFB, or PSHUFD for four columns):
//     C(z) s = t + z m + 2 z^2 (w + 2 (t + 2 z^2 t)),  t = (1 + z^3) s, w = z^4 s, m = (1 + z^4 + z^6) s,
//   six rotations and three doublings. A doubling is x + x (PADDB) XOR a PSHUFB of the constant
//   0x1D by x, which is 0x1D where the top bit of x is clear, so it gives the exact double XOR
//   0x1D. The layer is then affine: exact result XOR what it makes of an all-zero matrix. The
//   S-box output carries a constant offset (in its last table) that the layer turns into exactly
//   that constant, and the two cancel; the offset is found at compile time by running the same
//   template on a model matrix whose bytes are all equal (see theta and sbox_offset).
// Per round: 4 x (12 + 4 + 23) + 4 (the round key) = 160 vector instructions, 64 of them for the
// two shuffle pipes (PSHUFB, PALIGNR, PSHUFD, and PSRLW which shares one of them), against 8 x 19
// = 152 integer instructions, 64 table loads and the loads and stores of 8 rows for the key.
//
// Why. On such a core every way of doing a round is bound by how many instructions the core takes
// in, not by one unit: table64 (about 6000 instructions a block) and a PSHUFB kernel for both
// matrices (290 vector operations a round, the cyclical permutation turned into a change of
// coordinates, plus the loads of constants and the spills that 16 registers force, which take
// vector pipe slots too) each leave one cluster idle. Here the two clusters share the intake,
// about 330 instructions a round; the two address units (about 105 memory operations a round)
// are the next limit. The cycle counts: BENCHMARKS.md, "Measurements behind the kernels".
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "hash/kernels.h"
#include "hash/whirl512.h"
#include "hash/whirl512_constants.h"
#include "hash/whirl512_tables.h"
#include "hash/x86/isa.h"

#define QUORVEL_WHIRL512_AVX2 gnu::target(QUORVEL_ISA_AVX2)

namespace {

using whirl512_constants::gf_multiply;
using whirl512_constants::mini_box_e;
using whirl512_constants::mini_box_r;
using whirl512_constants::round_constants;
using whirl512_constants::sbox;
using whirl512_tables::rotated_row_tables;

using Bytes16 = std::array<std::uint8_t, 16>;

// ---- The diffusion layer, for the registers and for a model --------------------------------------

// The same template computes the diffusion layer on the registers and, at compile time, on a model
// in which every byte of the matrix holds the same value: rotations and the cyclical permutation
// leave such a matrix as it is, a doubling does what the kernel's doubling does to each byte (the
// exact double XOR 0x1D), XOR is XOR. Between its steps the template lets the key schedule work
// one row at a time (rows.step<k>()), so that the two clusters are fed together.
struct Uniform {
  std::uint8_t byte;
};
constexpr Uniform operator^(Uniform a, Uniform b) { return {static_cast<std::uint8_t>(a.byte ^ b.byte)}; }
template <int d>
constexpr Uniform rotate(Uniform x) {
  return x;
}
struct NoRegisters {};
constexpr Uniform times2(Uniform x, NoRegisters) { return {static_cast<std::uint8_t>(gf_multiply(x.byte, 2) ^ 0x1D)}; }

struct NoKeyRows {
  template <int k>
  constexpr void step() {}
};

// C(z) s = t + z m + 2 z^2 (w + 2 (t + 2 z^2 t)) with t = (1 + z^3) s, w = z^4 s and
// m = (1 + z^4 + z^6) s: the coefficients of z^0 to z^7 are 1, 1, 4, 1, 8, 1 + 4, 2, 1 + 8.
template <class V, class R, class Rows>
[[QUORVEL_WHIRL512_AVX2, gnu::always_inline]] constexpr V theta(const V& s, const R& registers, Rows& rows) {
  const V t = s ^ rotate<3>(s);
  const V w = rotate<4>(s);
  rows.template step<4>();
  const V sum = rotate<1>(s ^ w ^ rotate<2>(w)) ^ t;
  rows.template step<5>();
  V v = t ^ times2(rotate<2>(t), registers);
  rows.template step<6>();
  v = times2(w ^ times2(v, registers), registers);
  rows.template step<7>();
  return sum ^ rotate<2>(v);
}

constexpr Uniform model_theta(std::uint8_t byte) {
  NoKeyRows none;
  return theta(Uniform{byte}, NoRegisters{}, none);
}

// The offset o of the S-box output with theta(o) = 0 in the model.
constexpr std::uint8_t sbox_offset = [] {
  for (int o = 0; o < 256; ++o)
    if (model_theta(static_cast<std::uint8_t>(o)).byte == 0) return static_cast<std::uint8_t>(o);
  return std::uint8_t{0};
}();
static_assert(model_theta(sbox_offset).byte == 0);
// The layer adds a constant of its own (0x53) and 3 o for an offset o (1^1^4^1^8^5^2^9 = 3).
static_assert(model_theta(0).byte == 0x53 && gf_multiply(sbox_offset, 3) == 0x53);

// ---- Vector constants -----------------------------------------------------------------------------

constexpr std::array<std::uint8_t, 16> e_inverse = [] {
  std::array<std::uint8_t, 16> inverse{};
  for (std::uint8_t i = 0; i < 16; ++i) inverse[mini_box_e[i]] = i;
  return inverse;
}();
static_assert(e_inverse[0x1] == 0x0 && e_inverse[0x0] == 0xF && e_inverse[0xB] == 0x1);

// A PSHUFB table: entry i is f(i).
template <class F>
constexpr Bytes16 nibble_table(F f) {
  Bytes16 table{};
  for (int i = 0; i < 16; ++i) table[i] = static_cast<std::uint8_t>(f(i));
  return table;
}

struct GammaTables {
  Bytes16 first_high;  // E, for the high nibble
  Bytes16 low;         // E^-1, for the low nibble and again at the end
  Bytes16 middle;      // R
  Bytes16 last_high;   // E << 4, XOR the offset
};
alignas(16) constexpr GammaTables gamma_tables{nibble_table([](int i) { return mini_box_e[i]; }),
                                               nibble_table([](int i) { return e_inverse[i]; }),
                                               nibble_table([](int i) { return mini_box_r[i]; }),
                                               nibble_table([](int i) { return mini_box_e[i] << 4 ^ sbox_offset; })};

// The construction for one byte, as the registers do it, against the S-box table.
constexpr bool gamma_is_sbox_with_offset() {
  const GammaTables& t = gamma_tables;
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t u = t.first_high[x >> 4], l = t.low[x & 15];
    const std::uint8_t r = t.middle[u ^ l];
    if ((t.last_high[u ^ r] ^ t.low[l ^ r]) != (sbox[x] ^ sbox_offset)) return false;
  }
  return true;
}
static_assert(gamma_is_sbox_with_offset());

alignas(16) constexpr Bytes16 low_nibbles = nibble_table([](int) { return 0x0F; });
alignas(16) constexpr Bytes16 reduction = nibble_table([](int) { return 0x1D; });

// Rotation of each row by d columns towards its end: output byte 8h + j is input byte
// 8h + (j - d) mod 8, as output column j of the diffusion layer takes input column j - d.
constexpr std::array<Bytes16, 4> make_rotation_masks() {
  std::array<Bytes16, 4> masks{};
  for (int d = 0; d < 4; ++d)
    for (int h = 0; h < 2; ++h)
      for (int j = 0; j < 8; ++j) masks[d][8 * h + j] = static_cast<std::uint8_t>(8 * h + ((j - d) & 7));
  return masks;
}
alignas(16) constexpr std::array<Bytes16, 4> rotation_masks = make_rotation_masks();
static_assert(rotation_masks[1][0] == 7 && rotation_masks[1][1] == 0 && rotation_masks[1][8] == 15);
static_assert(rotation_masks[3][0] == 5 && rotation_masks[3][15] == 12);

// PBLENDVB takes the bytes whose mask byte has its top bit set: the odd columns.
alignas(16) constexpr Bytes16 odd_columns = [] {
  Bytes16 mask{};
  for (int i = 0; i < 16; ++i) mask[i] = i % 2 ? 0x80 : 0x00;
  return mask;
}();

// ---- Cipher state ----------------------------------------------------------------------------------

struct Matrix {
  __m128i piece[4];  // rows 2j and 2j + 1
};

[[QUORVEL_WHIRL512_AVX2, gnu::always_inline]] inline __m128i load(const Bytes16& bytes) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes.data()));
}

// A constant loaded where it is used: GCC would otherwise keep one load before the loop and, short
// of registers, repeat it before every PSHUFB that reads it.
[[QUORVEL_WHIRL512_AVX2, gnu::always_inline]] inline __m128i load_here(const Bytes16& bytes) {
  __m128i x = load(bytes);
  __asm__("" : "+x"(x));
  return x;
}

[[QUORVEL_WHIRL512_AVX2, gnu::always_inline]] inline Matrix load_matrix(const void* p) {
  const auto* v = static_cast<const __m128i*>(p);
  return Matrix{{_mm_loadu_si128(v), _mm_loadu_si128(v + 1), _mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)}};
}

[[QUORVEL_WHIRL512_AVX2, gnu::always_inline]] inline void store_matrix(void* p, const Matrix& x) {
  auto* v = static_cast<__m128i*>(p);
  for (int j = 0; j < 4; ++j) _mm_storeu_si128(v + j, x.piece[j]);
}

[[QUORVEL_WHIRL512_AVX2, gnu::always_inline]] inline Matrix operator^(const Matrix& a, const Matrix& b) {
  Matrix out;
  for (int j = 0; j < 4; ++j) out.piece[j] = _mm_xor_si128(a.piece[j], b.piece[j]);
  return out;
}

template <int d>
[[QUORVEL_WHIRL512_AVX2, gnu::always_inline]] inline Matrix rotate(const Matrix& x) {
  Matrix out;
  for (int j = 0; j < 4; ++j)
    out.piece[j] = d == 4 ? _mm_shuffle_epi32(x.piece[j], 0xB1) : _mm_shuffle_epi8(x.piece[j], load(rotation_masks[d]));
  return out;
}

struct Registers {
  __m128i reduction;
};

// x + x, XOR 0x1D where the top bit of x is clear (PSHUFB gives 0 for an index whose top bit is
// set): the exact double XOR 0x1D.
[[QUORVEL_WHIRL512_AVX2, gnu::always_inline]] inline Matrix times2(const Matrix& x, const Registers& r) {
  Matrix out;
  for (int j = 0; j < 4; ++j)
    out.piece[j] = _mm_xor_si128(_mm_add_epi8(x.piece[j], x.piece[j]), _mm_shuffle_epi8(r.reduction, x.piece[j]));
  return out;
}

// The S-box on every byte, XOR sbox_offset.
[[QUORVEL_WHIRL512_AVX2, gnu::always_inline]] inline Matrix gamma(const Matrix& x) {
  const __m128i first_high = load_here(gamma_tables.first_high), low = load_here(gamma_tables.low);
  const __m128i middle = load_here(gamma_tables.middle), last_high = load_here(gamma_tables.last_high);
  const __m128i nibble = load_here(low_nibbles);
  Matrix s;
  for (int j = 0; j < 4; ++j) {
    const __m128i u = _mm_shuffle_epi8(first_high, _mm_and_si128(_mm_srli_epi16(x.piece[j], 4), nibble));
    const __m128i l = _mm_shuffle_epi8(low, _mm_and_si128(x.piece[j], nibble));
    const __m128i r = _mm_shuffle_epi8(middle, _mm_xor_si128(u, l));
    s.piece[j] = _mm_xor_si128(_mm_shuffle_epi8(last_high, _mm_xor_si128(u, r)), _mm_shuffle_epi8(low, _mm_xor_si128(l, r)));
  }
  return s;
}

// The cyclical permutation: output row r, column k is input row r - k, column k. Column k of output
// piece j comes from piece j - k / 2, or for odd k from the pair of rows one higher; so the odd
// columns are taken from (rows 2j - 1, 2j), then columns 2, 3, 6, 7 from the result one piece
// higher and columns 4 to 7 from the result two pieces higher.
[[QUORVEL_WHIRL512_AVX2, gnu::always_inline]] inline Matrix pi(const Matrix& x) {
  const __m128i odd = load(odd_columns);
  __m128i a[4], b[4];
  for (int j = 0; j < 4; ++j)
    a[j] = _mm_blendv_epi8(x.piece[j], _mm_alignr_epi8(x.piece[j], x.piece[(j + 3) % 4], 8), odd);
  for (int j = 0; j < 4; ++j) b[j] = _mm_blend_epi16(a[j], a[(j + 3) % 4], 0xAA);
  Matrix out;
  for (int j = 0; j < 4; ++j) out.piece[j] = _mm_blend_epi32(b[j], b[(j + 2) % 4], 0xA);
  return out;
}

// One round of the cipher: the S-box, the cyclical permutation and the diffusion layer (whose
// offset cancels the S-box's), then the round key; rows.step<k>() between the steps.
template <class Rows>
[[QUORVEL_WHIRL512_AVX2, gnu::always_inline]] inline Matrix cipher_round(const Matrix& x, const void* key, const Registers& r,
                                                                     Rows& rows) {
  rows.template step<0>();
  Matrix s = gamma(x);
  rows.template step<1>();
  rows.template step<2>();
  s = pi(s);
  rows.template step<3>();
  return theta(s, r, rows) ^ load_matrix(key);
}

// ---- Key schedule ----------------------------------------------------------------------------------

// The eight output rows of a key round, accumulated while the input rows are taken apart.
struct KeyRows {
  const std::uint64_t* in;
  std::uint64_t row[8];

  KeyRows(const std::uint64_t* input, std::uint64_t round_constant) : in(input), row{round_constant, 0, 0, 0, 0, 0, 0, 0} {}

  // Input row i: byte k, through table k, into output row (i + k) mod 8. The low and high byte of
  // the register are read directly (so x sits in RAX, RBX, RCX or RDX and the high-byte index in
  // a register without REX prefix), then x moves on by 16 bits.
  template <int i>
  [[gnu::always_inline]] void step() {
    std::uint64_t x = in[i], low, high;
    __asm__(
        "movzbl %b[x], %k[low]\n\t"
        "movzbl %h[x], %k[high]\n\t"
        "xorq (%[t],%[low],8), %[r0]\n\t"
        "xorq 2048(%[t],%[high],8), %[r1]\n\t"
        "shrq $16, %[x]\n\t"
        "movzbl %b[x], %k[low]\n\t"
        "movzbl %h[x], %k[high]\n\t"
        "xorq 4096(%[t],%[low],8), %[r2]\n\t"
        "xorq 6144(%[t],%[high],8), %[r3]\n\t"
        "shrq $16, %[x]\n\t"
        "movzbl %b[x], %k[low]\n\t"
        "movzbl %h[x], %k[high]\n\t"
        "xorq 8192(%[t],%[low],8), %[r4]\n\t"
        "xorq 10240(%[t],%[high],8), %[r5]\n\t"
        "shrq $16, %[x]\n\t"
        "movzbl %b[x], %k[low]\n\t"
        "movzbl %h[x], %k[high]\n\t"
        "xorq 12288(%[t],%[low],8), %[r6]\n\t"
        "xorq 14336(%[t],%[high],8), %[r7]"
        : [x] "+Q"(x), [low] "=&r"(low), [high] "=&R"(high), [r0] "+r"(row[i]), [r1] "+r"(row[(i + 1) % 8]),
          [r2] "+r"(row[(i + 2) % 8]), [r3] "+r"(row[(i + 3) % 8]), [r4] "+r"(row[(i + 4) % 8]), [r5] "+r"(row[(i + 5) % 8]),
          [r6] "+r"(row[(i + 6) % 8]), [r7] "+r"(row[(i + 7) % 8])
        : [t] "r"(rotated_row_tables.data()), "m"(rotated_row_tables));
  }

  void store(std::uint64_t* out) const {
    for (int r = 0; r < 8; ++r) out[r] = row[r];
  }
};
static_assert(sizeof rotated_row_tables[0] == 2048);

// A key round on its own, for the first one of a block.
[[gnu::always_inline]] inline void key_round(const std::uint64_t* in, std::uint64_t* out, std::uint64_t round_constant) {
  KeyRows rows(in, round_constant);
  rows.step<0>();
  rows.step<1>();
  rows.step<2>();
  rows.step<3>();
  rows.step<4>();
  rows.step<5>();
  rows.step<6>();
  rows.step<7>();
  rows.store(out);
}

}  // namespace

[[QUORVEL_WHIRL512_AVX2]] void whirl512_avx2(Whirl512State& state, const std::uint8_t* blocks, std::size_t count) {
  const Registers r{load(reduction)};
  // Round key i (the chain for i = 0) as eight rows; key round i + 1 runs while the cipher state
  // goes through round i with key i.
  alignas(16) std::uint64_t keys[11][8];
  Matrix chain = load_matrix(state.Chain);
  for (; count > 0; --count, blocks += 64) {
    // Miyaguchi-Preneel: the cipher keyed by the chain encrypts the block; chain ^= block ^ result.
    const Matrix block = load_matrix(blocks);
    Matrix cipher = chain ^ block;
    store_matrix(keys[0], chain);
    key_round(keys[0], keys[1], round_constants[0]);
    for (int i = 0; i < 9; ++i) {
      __asm__("" : "+r"(i));  // GCC would unroll all nine turns, too big for the op cache
      KeyRows next(keys[i + 1], round_constants[i + 1]);
      cipher = cipher_round(cipher, keys[i + 1], r, next);
      next.store(keys[i + 2]);
    }
    NoKeyRows none;
    cipher = cipher_round(cipher, keys[10], r, none);
    chain = chain ^ block ^ cipher;
  }
  store_matrix(state.Chain, chain);
}
