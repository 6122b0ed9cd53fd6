// AVX2 inverse transform, bit-exact with idct_c, without transposes.
//
// Rows: two rows per register, each row turned into the pairs (x0,x4),
// (x2,x6), (x1,x3), (x5,x7) by byte shuffles, then one multiply-add per pair
// gives the four even and four odd sums of the row.
// Columns: the rows are kept as [r0|r1], [r4|r3], [r2|r5], [r6|r7], so that
// interleaving two registers gives (r0,r4) and (r1,r3) pairs in the two
// halves, and (r2,r6) and (r5,r7). The halves are regrouped once, so that
// the pairs of all eight columns for the even sums fill registers of their
// own, and those for the odd sums: each output pair then takes its
// multiply-adds without crossing lanes, and one permute puts its rows in
// order.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "decode/idct.h"
#include "decode/idct_coef.h"
#include "decode/idct_simd.h"

namespace {

constexpr int pair(int a, int b) {
  return static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) | static_cast<uint16_t>(a));
}

// Per-lane constants: four dwords (pairs) per 128-bit half. Written out for
// both halves so that each is one load rather than a load and a broadcast.
inline __m256i k4(int a0, int b0, int a1, int b1, int a2, int b2, int a3, int b3) {
  return _mm256_setr_epi32(pair(a0, b0), pair(a1, b1), pair(a2, b2), pair(a3, b3), pair(a0, b0), pair(a1, b1),
                           pair(a2, b2), pair(a3, b3));
}
// A dword in every lane, broadcast from memory: a load alone. Built in
// registers instead, the compiler spends a move and a broadcast on the
// shuffle port, which the transforms are short of.
inline __m256i splat(const int32_t& v) {
  __m256i r;
  __asm__("vpbroadcastd %1, %0" : "=x"(r) : "m"(v));
  return r;
}
template <int V>
constexpr int32_t kSplat = V;

// Multipliers as whole vectors, each taken by its multiply-add straight
// from memory: the load joins the multiply-add, where a broadcast was an
// instruction of its own per use (measured 4 % of the whole decode). The
// operand is held in memory by the asm: with intrinsics the compiler
// loads it into a register once and keeps it across the passes.
struct alignas(32) Wide {
  int32_t v[8];
};
template <size_t N>
struct WideSet {
  Wide w[N];
};
template <size_t N>
constexpr WideSet<N> widen(const int32_t (&a)[N]) {
  WideSet<N> r{};
  for (size_t k = 0; k < N; ++k)
    for (int j = 0; j < 8; ++j) r.w[k].v[j] = a[k];
  return r;
}
inline __m256i madd_by(__m256i x, const Wide& m) {
  __m256i r;
  __asm__("vpmaddwd %2, %1, %0" : "=x"(r) : "x"(x), "m"(m));
  return r;
}

// Column pass multipliers by output pair k: (r1, r3), (r5, r7). The even
// sums take the butterfly: (r0, r4) by (C0, C0) and (C0, -C0), (r2, r6) by
// kEven26, and output pairs 3 and 2 take the differences of 0 and 1, whose
// multipliers are those of 0 and 1 negated: two multiply-adds fewer each.
constexpr int C0 = IDCT_C0;
constexpr int32_t kEven04[2] = {pair(C0, C0), pair(C0, -C0)};
constexpr int32_t kEven26[2] = {pair(IDCT_E26_0, IDCT_E26_1), pair(IDCT_E26_2, IDCT_E26_3)};
constexpr int32_t kOdd13[4] = {pair(IDCT_O[0][0], IDCT_O[0][1]), pair(IDCT_O[1][0], IDCT_O[1][1]),
                               pair(IDCT_O[2][0], IDCT_O[2][1]), pair(IDCT_O[3][0], IDCT_O[3][1])};
constexpr int32_t kOdd57[4] = {pair(IDCT_O[0][2], IDCT_O[0][3]), pair(IDCT_O[1][2], IDCT_O[1][3]),
                               pair(IDCT_O[2][2], IDCT_O[2][3]), pair(IDCT_O[3][2], IDCT_O[3][3])};
constexpr WideSet<2> kColEven04 = widen(kEven04), kColEven26 = widen(kEven26);
constexpr WideSet<4> kColOdd13 = widen(kOdd13), kColOdd57 = widen(kOdd57);

// ROUND and SHIFT: the row pass's own, or another pass's.
template <int ROUND = 1 << 10, int SHIFT = 11>
inline __m256i row_pass(__m256i x) {
  const __m256i s04 = _mm256_setr_epi8(0, 1, 8, 9, 0, 1, 8, 9, 0, 1, 8, 9, 0, 1, 8, 9, 0, 1, 8, 9, 0, 1, 8, 9, 0, 1, 8, 9,
                                       0, 1, 8, 9);
  const __m256i s26 = _mm256_setr_epi8(4, 5, 12, 13, 4, 5, 12, 13, 4, 5, 12, 13, 4, 5, 12, 13, 4, 5, 12, 13, 4, 5, 12,
                                       13, 4, 5, 12, 13, 4, 5, 12, 13);
  const __m256i s13 = _mm256_setr_epi8(2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7,
                                       2, 3, 6, 7);
  const __m256i s57 = _mm256_setr_epi8(10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15,
                                       10, 11, 14, 15, 10, 11, 14, 15, 10, 11, 14, 15);
  const int C = IDCT_C0;
  const __m256i k04 = k4(C, C, C, -C, C, -C, C, C);
  const __m256i k26 = k4(IDCT_E26_0, IDCT_E26_1, IDCT_E26_2, IDCT_E26_3, -IDCT_E26_2, -IDCT_E26_3, -IDCT_E26_0,
                         -IDCT_E26_1);
  const __m256i k13 = k4(IDCT_O[0][0], IDCT_O[0][1], IDCT_O[1][0], IDCT_O[1][1], IDCT_O[2][0], IDCT_O[2][1],
                         IDCT_O[3][0], IDCT_O[3][1]);
  const __m256i k57 = k4(IDCT_O[0][2], IDCT_O[0][3], IDCT_O[1][2], IDCT_O[1][3], IDCT_O[2][2], IDCT_O[2][3],
                         IDCT_O[3][2], IDCT_O[3][3]);
  const __m256i e = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(x, s04), k04), splat(kSplat<ROUND>)),
      _mm256_madd_epi16(_mm256_shuffle_epi8(x, s26), k26));
  const __m256i o = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(x, s13), k13),
                                     _mm256_madd_epi16(_mm256_shuffle_epi8(x, s57), k57));
  const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(e, o), SHIFT);                             // out 0..3
  const __m256i hi = _mm256_srai_epi32(_mm256_shuffle_epi32(_mm256_sub_epi32(e, o), 0x1B), SHIFT);  // out 4..7
  return _mm256_packs_epi32(lo, hi);
}

// The column pass from the pairs of all eight columns: (r0, r4) and
// (r2, r6) for the even sums, (r1, r3) and (r5, r7) for the odd ones; each
// output pair k takes four multiply-adds and no lane crossing but the
// final order. out[k] holds [row k | row 7 - k], not clamped to -256..255:
// the stores and adds below saturate to bytes from 16 bits, which gives the
// same samples, and only the in-place transform clamps.
inline void column_pass(__m256i p04, __m256i p26, __m256i p13, __m256i p57, __m256i out[4]) {
  const __m256i round = splat(kSplat<1 << 17>);
  __m256i even[4];
  for (int k = 0; k < 2; ++k) {
    const __m256i t04 = _mm256_add_epi32(madd_by(p04, kColEven04.w[k]), round);
    const __m256i t26 = madd_by(p26, kColEven26.w[k]);
    even[k] = _mm256_add_epi32(t04, t26);
    even[3 - k] = _mm256_sub_epi32(t04, t26);
  }
  for (int k = 0; k < 4; ++k) {
    const __m256i e = even[k];
    const __m256i o = _mm256_add_epi32(madd_by(p13, kColOdd13.w[k]), madd_by(p57, kColOdd57.w[k]));
    const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(e, o), 18);  // row k, columns 0-7
    const __m256i hi = _mm256_srai_epi32(_mm256_sub_epi32(e, o), 18);  // row 7 - k
    // [k 0-3, 7-k 0-3 | k 4-7, 7-k 4-7] to [row k | row 7 - k]
    out[k] = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
  }
}

// The transform of a block in row-major order. The block is zeroed once
// read.
inline void transform(int16_t* b, __m256i out[4]) {
  const __m256i in01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  const __m256i in43 = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 32))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 24)), 1);
  const __m256i in25 = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 40)), 1);
  const __m256i in67 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 48));
  for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 16 * k), _mm256_setzero_si256());
  const __m256i a = row_pass(in01), bb = row_pass(in43), c = row_pass(in25), d = row_pass(in67);
  const __m256i plo = _mm256_unpacklo_epi16(a, bb), phi = _mm256_unpackhi_epi16(a, bb);
  const __m256i qlo = _mm256_unpacklo_epi16(c, d), qhi = _mm256_unpackhi_epi16(c, d);
  column_pass(_mm256_permute2x128_si256(plo, phi, 0x20), _mm256_permute2x128_si256(qlo, qhi, 0x20),
              _mm256_permute2x128_si256(plo, phi, 0x31), _mm256_permute2x128_si256(qlo, qhi, 0x31), out);
}

// The transform of a block in the pair order (idct_pair_position): the row
// pass runs down the rows as the column pass does, eight rows at once with
// no shuffle, since each register already holds one pair of columns of
// every row (rows 0, 4, 2, 6 in the lower half, 1, 3, 5, 7 in the upper).
// Packing outputs 0 and 2, 1 and 3 (and 4 and 6, 5 and 7) then puts the
// column pass's pairs (r0, r4), (r2, r6), (r1, r3), (r5, r7) side by side,
// and three regroupings per half give its inputs.
inline void transform_pairs(int16_t* b, __m256i out[4]) {
  const __m256i in[4] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 48))};
  for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + 16 * k), _mm256_setzero_si256());
  const __m256i round = splat(kSplat<1 << 10>);
  __m256i even[4];
  for (int k = 0; k < 2; ++k) {
    const __m256i t04 = _mm256_add_epi32(madd_by(in[0], kColEven04.w[k]), round);
    const __m256i t26 = madd_by(in[1], kColEven26.w[k]);
    even[k] = _mm256_add_epi32(t04, t26);
    even[3 - k] = _mm256_sub_epi32(t04, t26);
  }
  __m256i col[8];  // output column j of every row, as dwords
  for (int k = 0; k < 4; ++k) {
    const __m256i o = _mm256_add_epi32(madd_by(in[2], kColOdd13.w[k]), madd_by(in[3], kColOdd57.w[k]));
    col[k] = _mm256_srai_epi32(_mm256_add_epi32(even[k], o), 11);
    col[7 - k] = _mm256_srai_epi32(_mm256_sub_epi32(even[k], o), 11);
  }
  // s02: per half, dwords (r0, r4) and (r2, r6) of column 0, then of
  // column 2 (upper half: (r1, r3) and (r5, r7)); s13 the same for 1 and 3
  __m256i lo4[2], hi4[2];  // columns 0-3, 4-7: (r0, r4) | (r1, r3) and (r2, r6) | (r5, r7)
  for (int h = 0; h < 2; ++h) {
    const __m256i s02 = _mm256_packs_epi32(col[4 * h], col[4 * h + 2]);
    const __m256i s13 = _mm256_packs_epi32(col[4 * h + 1], col[4 * h + 3]);
    const __m256i ulo = _mm256_unpacklo_epi32(s02, s13), uhi = _mm256_unpackhi_epi32(s02, s13);
    lo4[h] = _mm256_unpacklo_epi64(ulo, uhi);
    hi4[h] = _mm256_unpackhi_epi64(ulo, uhi);
  }
  column_pass(_mm256_permute2x128_si256(lo4[0], lo4[1], 0x20), _mm256_permute2x128_si256(hi4[0], hi4[1], 0x20),
              _mm256_permute2x128_si256(lo4[0], lo4[1], 0x31), _mm256_permute2x128_si256(hi4[0], hi4[1], 0x31), out);
}

// Rows [k | 7 - k] of a transform stored, or added to dst. Two output
// pairs share a pack and a lane extract, their second rows stored from the
// upper 8 bytes, and a destination's lower row joins by a broadcast load
// and a blend: fewer instructions on the shuffle port.
inline void store_two(__m256i v, uint8_t* dst, int stride, int k) {
  // v: bytes of rows k, k + 1 in the low half, 7 - k, 6 - k in the high
  const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k * stride), lo);
  _mm_storeh_pi(reinterpret_cast<__m64*>(dst + (k + 1) * stride), _mm_castsi128_ps(lo));  // any alignment
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (7 - k) * stride), hi);
  _mm_storeh_pi(reinterpret_cast<__m64*>(dst + (6 - k) * stride), _mm_castsi128_ps(hi));
}

inline void store_rows(const __m256i r[4], uint8_t* dst, int stride) {
  const __m256i bias = splat(kSplat<pair(128, 128)>);
  for (int k = 0; k < 4; k += 2)
    store_two(_mm256_packus_epi16(_mm256_adds_epi16(r[k], bias), _mm256_adds_epi16(r[k + 1], bias)), dst, stride, k);
}

inline void add_rows(const __m256i r[4], uint8_t* dst, int stride) {
  const __m256i z = _mm256_setzero_si256();
  __m256i s[4];
  for (int k = 0; k < 4; ++k) {
    const __m128i d0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + k * stride));
    const __m128i d1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + (7 - k) * stride));
    const __m256i d = _mm256_blend_epi32(_mm256_castsi128_si256(d0), _mm256_broadcastq_epi64(d1), 0xF0);
    s[k] = _mm256_adds_epi16(_mm256_unpacklo_epi8(d, z), r[k]);
  }
  for (int k = 0; k < 4; k += 2) store_two(_mm256_packus_epi16(s[k], s[k + 1]), dst, stride, k);
}

}  // namespace

static void idct_avx2(int16_t* b) {
  __m256i r[4];
  transform(b, r);
  const __m256i lo_clamp = _mm256_set1_epi16(-256), hi_clamp = _mm256_set1_epi16(255);
  for (int k = 0; k < 4; ++k) {
    const __m256i v = _mm256_min_epi16(_mm256_max_epi16(r[k], lo_clamp), hi_clamp);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * k), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * (7 - k)), _mm256_extracti128_si256(v, 1));
  }
}

// A transform, then its rows stored or added.
template <void (*TRANSFORM)(int16_t*, __m256i*), bool ADD>
static void idct_store_avx2(int16_t* b, uint8_t* dst, int stride) {
  __m256i r[4];
  TRANSFORM(b, r);
  if (ADD)
    add_rows(r, dst, stride);
  else
    store_rows(r, dst, stride);
}

// DC+63 blocks with c63 = +-1, as idct_dc63_simd, two rows per register.
static void idct_dc63_avx2(int dc, int c63, uint8_t* dst, int stride, int mode) {
  if (c63 != 1 && c63 != -1) {
    idct_dc63(dc, c63, dst, stride, mode);
    return;
  }
  const int q = dc + 4;
  const int16_t* adj = idct_dc63_pattern(c63, q & 7);
  const __m256i base = _mm256_set1_epi16(static_cast<int16_t>((q >> 3) + (mode ? 0 : 128)));
  for (int y = 0; y < 8; y += 2, dst += 2 * stride) {
    __m256i v = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(adj + 8 * y)), base);
    if (mode) {
      const __m128i d = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + stride)));
      v = _mm256_add_epi16(v, _mm256_cvtepu8_epi16(d));
    }
    const __m256i p = _mm256_packus_epi16(v, v);  // row y in the low half, y + 1 in the high
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(p));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + stride), _mm256_extracti128_si256(p, 1));
  }
}

// Constant blocks gain nothing from 256-bit registers.
extern const IdctDsp idct_dsp_avx2;
const IdctDsp idct_dsp_avx2 = {idct_avx2,        idct_store_avx2<transform, false>, idct_store_avx2<transform, true>,
                                idct_put_dc_simd, idct_add_dc_simd,                  idct_dc63_avx2,
                                idct_store_avx2<transform_pairs, false>, idct_store_avx2<transform_pairs, true>};
