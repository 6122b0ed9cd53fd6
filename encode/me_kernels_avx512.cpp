// Search kernels built for AVX-512 processors: four block lines per
// 512-bit register (line y + i in lane i). Blocks whose height is no
// multiple of four take the two-line kernels, built here with 32 registers.
#include <immintrin.h>

#include "encode/me_kernels.h"
#include "encode/me_sad9_x86.h"

namespace {

inline __m512i load4(const uint8_t* p, int stride) {
  __m512i v = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * stride)), 2);
  return _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * stride)), 3);
}
// The masked forms with all lanes kept: the plain ones start from an
// undefined register, which g++ 12 warns of.
// Lines y + 1 .. y + 4 from lines y .. y + 3 and line y + 4 (in lane 0 of `next`).
inline __m512i lines_below(__m512i v, __m512i next) { return _mm512_maskz_alignr_epi64(0xFF, next, v, 2); }
// Lines y - 1 .. y + 2 from lines y .. y + 3 and line y - 1 (in lane 3 of `prev`).
inline __m512i lines_above(__m512i v, __m512i prev) { return _mm512_maskz_alignr_epi64(0xFF, v, prev, 6); }
inline __m256i half_of(__m512i v, int high) {
  return high ? _mm512_maskz_extracti64x4_epi64(0xF, v, 1) : _mm512_maskz_extracti64x4_epi64(0xF, v, 0);
}

inline __m512i quad4(__m512i a, __m512i b, __m512i c, __m512i d) {
  const __m512i ab = _mm512_avg_epu8(a, b), cd = _mm512_avg_epu8(c, d);
  const __m512i round =
      _mm512_and_si512(_mm512_or_si512(_mm512_xor_si512(a, b), _mm512_xor_si512(c, d)), _mm512_xor_si512(ab, cd));
  return _mm512_sub_epi8(_mm512_avg_epu8(ab, cd), _mm512_and_si512(round, _mm512_set1_epi8(1)));
}

// A reference line copied to all four lanes.
inline __m512i line_to_all(const uint8_t* p) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// A reference line at columns -1, 0, +1, each in all four lanes.
struct Line3 {
  __m512i l, c, r;
  explicit Line3(const uint8_t* p) : l(line_to_all(p - 1)), c(line_to_all(p)), r(line_to_all(p + 1)) {}
};

// The nine half-pel positions of sad9_lines2, four lines a step. What a
// step needs of the line above its first is lane 3 of the step before: the
// averages made with the lines below there. (The full-pel sums gain nothing
// from the wider registers: their shuffles outweigh the halved sums.)
void half9_lines4(const uint8_t* src, const uint8_t* ref, int stride, int height, uint32_t out[9]) {
  if (height & 3) {
    sad9_lines2<true>(src, ref, stride, height, out);
    return;
  }
  const __m512i z = _mm512_setzero_si512();
  __m512i acc[9] = {z, z, z, z, z, z, z, z, z};
  const Line3 top(ref - stride), first(ref);
  __m512i prev_l = quad4(top.l, top.c, first.l, first.c), prev_r = quad4(top.c, top.r, first.c, first.r);
  __m512i prev_v = _mm512_avg_epu8(top.c, first.c);
  for (int y = 0; y < height; y += 4, src += 4 * stride, ref += 4 * stride) {
    const __m512i ml = load4(ref - 1, stride), mc = load4(ref, stride), mr = load4(ref + 1, stride);
    const Line3 next(ref + 4 * stride);
    const __m512i dl = lines_below(ml, next.l), dc = lines_below(mc, next.c), dr = lines_below(mr, next.r);
    const __m512i s = load4(src, stride);
    const __m512i below_l = quad4(ml, mc, dl, dc), below_r = quad4(mc, mr, dc, dr);
    const __m512i below_v = _mm512_avg_epu8(mc, dc);
    const __m512i pred[9] = {
        mc,
        lines_above(below_l, prev_l),
        lines_above(below_v, prev_v),
        lines_above(below_r, prev_r),
        _mm512_avg_epu8(ml, mc),
        _mm512_avg_epu8(mc, mr),
        below_l,
        below_v,
        below_r,
    };
    for (int k = 0; k < 9; ++k) acc[k] = _mm512_add_epi64(acc[k], _mm512_sad_epu8(s, pred[k]));
    prev_l = below_l, prev_r = below_r, prev_v = below_v;
  }
  __m256i sums[9];
  for (int k = 0; k < 9; ++k) sums[k] = _mm256_add_epi64(half_of(acc[k], 0), half_of(acc[k], 1));
  fold4(sums[0], sums[1], sums[2], sums[3], out);
  fold4(sums[4], sums[5], sums[6], sums[7], out + 4);
  out[8] = fold(sums[8]);
}


template <int M>
inline __m512i predict4(const uint8_t* r, int stride) {
  const __m512i c = load4(r, stride);
  if constexpr (M == 0) return c;
  if constexpr (M == 1) return _mm512_avg_epu8(c, load4(r + 1, stride));
  // Only the columns the prediction reads: the block may end at the buffer's.
  const __m512i next_c = line_to_all(r + 4 * stride);
  if constexpr (M == 2) return _mm512_avg_epu8(c, lines_below(c, next_c));
  const __m512i rr = load4(r + 1, stride);
  return quad4(c, rr, lines_below(c, next_c), lines_below(rr, line_to_all(r + 4 * stride + 1)));
}

// sse_three four lines a register: the three sums of sse_three_lines2.
template <int M1, int M2>
void sse_three_lines4(const uint8_t* src, const uint8_t* f, const uint8_t* b, int stride, int height,
                      uint32_t out[3]) {
  if (height & 3) {
    sse_three_lines2<M1, M2>(src, f, b, stride, height, out);
    return;
  }
  const __m512i z = _mm512_setzero_si512();
  __m512i acc_f = z, acc_b = z, acc_i = z;
  auto add = [&](__m512i& acc, __m512i s_lo, __m512i s_hi, __m512i p) {
    const __m512i lo = _mm512_sub_epi16(s_lo, _mm512_unpacklo_epi8(p, z));
    const __m512i hi = _mm512_sub_epi16(s_hi, _mm512_unpackhi_epi8(p, z));
    acc = _mm512_add_epi32(acc, _mm512_add_epi32(_mm512_madd_epi16(lo, lo), _mm512_madd_epi16(hi, hi)));
  };
  for (int y = 0; y < height; y += 4, src += 4 * stride, f += 4 * stride, b += 4 * stride) {
    const __m512i pf = predict4<M1>(f, stride), pb = predict4<M2>(b, stride), s = load4(src, stride);
    const __m512i s_lo = _mm512_unpacklo_epi8(s, z), s_hi = _mm512_unpackhi_epi8(s, z);
    add(acc_f, s_lo, s_hi, pf);
    add(acc_b, s_lo, s_hi, pb);
    add(acc_i, s_lo, s_hi, _mm512_avg_epu8(pf, pb));
  }
  out[0] = fold32(_mm256_add_epi32(half_of(acc_f, 0), half_of(acc_f, 1)));
  out[1] = fold32(_mm256_add_epi32(half_of(acc_b, 0), half_of(acc_b, 1)));
  out[2] = fold32(_mm256_add_epi32(half_of(acc_i, 0), half_of(acc_i, 1)));
}

void sse_three_avx512(const uint8_t* src, const uint8_t* f, const uint8_t* b, int stride, int height, int pair,
                      uint32_t out[3]) {
  with_pair(pair, [&]<int M1, int M2>() { sse_three_lines4<M1, M2>(src, f, b, stride, height, out); });
}

}  // namespace

// The kernels AVX-512 does better, laid over the AVX2 table.
void me_dsp_fill_avx512(MeDsp* d) {
  d->sad_half9 = half9_lines4;
  d->sad_full9 = sad9_lines2<false>;
  d->sse_three = sse_three_avx512;
}
