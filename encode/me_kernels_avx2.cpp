// AVX2 search kernels: two block lines per 256-bit register (line y in the
// low lane, y + 1 in the high one), otherwise the arithmetic of the SSE2
// kernels. An odd last line is summed by plain code.
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>

#include "encode/me_kernels.h"
#include "encode/me_sad9_x86.h"

namespace {

inline __m256i squares(__m256i a, __m256i b) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i lo = _mm256_sub_epi16(_mm256_unpacklo_epi8(a, z), _mm256_unpacklo_epi8(b, z));
  const __m256i hi = _mm256_sub_epi16(_mm256_unpackhi_epi8(a, z), _mm256_unpackhi_epi8(b, z));
  return _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi));
}

// |d| or d * d summed over 16 x height, d = source - prediction from one
// reference (M2 < 0) or the average of two.
template <bool Square, int M1, int M2>
uint32_t dist_avx2(const uint8_t* src, const uint8_t* f, const uint8_t* b, int stride, int height) {
  __m256i acc = _mm256_setzero_si256();
  int y = 0;
  for (; y + 1 < height; y += 2, src += 2 * stride, f += 2 * stride, b += 2 * stride) {
    __m256i p = predict2<M1>(f, stride);
    if constexpr (M2 >= 0) p = _mm256_avg_epu8(p, predict2<M2>(b, stride));
    const __m256i s = load2(src, stride);
    acc = Square ? _mm256_add_epi32(acc, squares(s, p)) : _mm256_add_epi64(acc, _mm256_sad_epu8(s, p));
  }
  uint32_t sum = Square ? fold32(acc) : fold(acc);
  if (y < height)
    for (int x = 0; x < 16; ++x) {
      int p = half_pel_sample<M1>(f, x, stride);
      if constexpr (M2 >= 0) p = (p + half_pel_sample<M2>(b, x, stride) + 1) >> 1;
      const int d = src[x] - p;
      sum += static_cast<uint32_t>(Square ? d * d : std::abs(d));
    }
  return sum;
}

template <bool Square, int M>
uint32_t dist1_avx2(const uint8_t* src, const uint8_t* ref, int stride, int height) {
  return dist_avx2<Square, M, -1>(src, ref, nullptr, stride, height);
}

// Full-pel sums one line per 128-bit register: VEX reads each source line
// straight from memory, unaligned, and no line needs a lane insert, which
// the two-line loads of the other kernels pay for on the shuffle port.
uint32_t sad_full_avx2(const uint8_t* src, const uint8_t* ref, int stride, int height) {
  __m128i a0 = _mm_setzero_si128(), a1 = a0;
  int y = 0;
  for (; y + 1 < height; y += 2, src += 2 * stride, ref += 2 * stride) {
    a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src))));
    a1 = _mm_add_epi64(a1, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + stride)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + stride))));
  }
  if (y < height)
    a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src))));
  a0 = _mm_add_epi64(a0, a1);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(a0) + _mm_cvtsi128_si32(_mm_srli_si128(a0, 8)));
}

uint32_t mb_variance_avx2(const uint8_t* p, int stride) {
  const __m256i z = _mm256_setzero_si256();
  __m256i sum = z, sq = z;
  for (int y = 0; y < 16; y += 2, p += 2 * stride) {
    const __m256i v = load2(p, stride);
    sum = _mm256_add_epi64(sum, _mm256_sad_epu8(v, z));
    const __m256i lo = _mm256_unpacklo_epi8(v, z), hi = _mm256_unpackhi_epi8(v, z);
    sq = _mm256_add_epi32(sq, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
  }
  const uint32_t m = fold(sum) >> 4;
  return fold32(sq) - m * m;
}

// The two 8x8 variances side by side, two lines a register: each lane's
// low half the left block, its high half the right one.
uint32_t variance_8x8_pair_min_avx2(const uint8_t* p, int stride) {
  const __m256i z = _mm256_setzero_si256();
  __m256i sum = z, sq_l = z, sq_r = z;
  for (int y = 0; y < 8; y += 2, p += 2 * stride) {
    const __m256i v = load2(p, stride);
    sum = _mm256_add_epi64(sum, _mm256_sad_epu8(v, z));
    const __m256i lo = _mm256_unpacklo_epi8(v, z), hi = _mm256_unpackhi_epi8(v, z);
    sq_l = _mm256_add_epi32(sq_l, _mm256_madd_epi16(lo, lo));
    sq_r = _mm256_add_epi32(sq_r, _mm256_madd_epi16(hi, hi));
  }
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  const int s_l = _mm_cvtsi128_si32(s), s_r = _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
  return static_cast<uint32_t>(std::min(variance_8x8_of(s_l, static_cast<int>(fold32(sq_l))),
                                        variance_8x8_of(s_r, static_cast<int>(fold32(sq_r)))));
}

// Eight whole 8x8 sums along a line: vmpsadbw works on both lanes, each
// with its own line, so a pair of lines takes the two calls one line takes
// in the SSE4.1 kernel. A lane's four lines (at most 8160) and the two
// lanes' total fit 16 bits.
void match_8x8_row8_avx2(const uint8_t* src, const uint8_t* ref, int stride, uint32_t out[8]) {
  __m256i acc = _mm256_setzero_si256();
  for (int y = 0; y < 8; y += 2, src += 2 * stride, ref += 2 * stride) {
    const __m256i s =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src))),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + stride)), 1);
    const __m256i r = load2(ref, stride);
    // Per lane: bytes 0-3 of the line against columns k .. k+3, bytes 4-7
    // against k+4 .. k+7 (the immediate's low three bits for the low lane,
    // the next three for the high one).
    acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(r, s, 0));
    acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(r, s, 5 | 5 << 3));
  }
  const __m128i sum = _mm_add_epi16(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvtepu16_epi32(sum));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_cvtepu16_epi32(_mm_srli_si128(sum, 8)));
}

// The block's line pairs stay in registers across the places: each place
// costs only its own lines' loads. Blocks are 16 or 8 lines; an odd height
// goes to the one-place kernel.
void sad_full_n_avx2(const uint8_t* src, const uint8_t* const* refs, int n, int stride, int height, uint32_t* out) {
  if (height != 16 && height != 8) {
    for (int i = 0; i < n; ++i) out[i] = sad_full_avx2(src, refs[i], stride, height);
    return;
  }
  __m256i s[8];
  const int pairs = height / 2;
  for (int j = 0; j < pairs; ++j) s[j] = load2(src + 2 * j * stride, stride);
  for (int i = 0; i < n; ++i) {
    const uint8_t* r = refs[i];
    __m256i a0 = _mm256_sad_epu8(s[0], load2(r, stride));
    __m256i a1 = _mm256_sad_epu8(s[1], load2(r + 2 * stride, stride));
    for (int j = 2; j < pairs; j += 2) {
      a0 = _mm256_add_epi64(a0, _mm256_sad_epu8(s[j], load2(r + 2 * j * stride, stride)));
      a1 = _mm256_add_epi64(a1, _mm256_sad_epu8(s[j + 1], load2(r + 2 * (j + 1) * stride, stride)));
    }
    out[i] = fold(_mm256_add_epi64(a0, a1));
  }
}

// Line pairs: the middle column's pair below one block pair is the pair
// above the next, loaded once for both (three pair loads a block pair
// instead of four). An odd height goes to the one-place kernel.
void sad_cross4_avx2(const uint8_t* src, const uint8_t* ref, int stride, int height, uint32_t out[4]) {
  if (height & 1) {
    const uint8_t* at[4] = {ref - 1, ref + 1, ref - stride, ref + stride};
    for (int k = 0; k < 4; ++k) out[k] = sad_full_avx2(src, at[k], stride, height);
    return;
  }
  __m256i l = _mm256_setzero_si256(), r = l, u = l, d = l;
  __m256i above = load2(ref - stride, stride);
  for (int y = 0; y < height; y += 2, src += 2 * stride, ref += 2 * stride) {
    const __m256i s = load2(src, stride), below = load2(ref + stride, stride);
    l = _mm256_add_epi64(l, _mm256_sad_epu8(s, load2(ref - 1, stride)));
    r = _mm256_add_epi64(r, _mm256_sad_epu8(s, load2(ref + 1, stride)));
    u = _mm256_add_epi64(u, _mm256_sad_epu8(s, above));
    d = _mm256_add_epi64(d, _mm256_sad_epu8(s, below));
    above = below;
  }
  fold4(l, r, u, d, out);
}

}  // namespace

// The kernels AVX2 does better, laid over the table of the level below.
void me_dsp_fill_avx2(MeDsp* d) {
  d->sad_full = sad_full_avx2, d->sad_h = dist1_avx2<false, 1>;
  d->sad_v = dist1_avx2<false, 2>, d->sad_hv = dist1_avx2<false, 3>;
  d->sse_full = dist1_avx2<true, 0>, d->sse_h = dist1_avx2<true, 1>;
  d->sse_v = dist1_avx2<true, 2>, d->sse_hv = dist1_avx2<true, 3>;
#define BI_ROW(sq, m2) dist_avx2<sq, 0, m2>, dist_avx2<sq, 1, m2>, dist_avx2<sq, 2, m2>, dist_avx2<sq, 3, m2>
  const DistBiFn sse[16] = {BI_ROW(true, 0), BI_ROW(true, 1), BI_ROW(true, 2), BI_ROW(true, 3)};
  const DistBiFn sad[16] = {BI_ROW(false, 0), BI_ROW(false, 1), BI_ROW(false, 2), BI_ROW(false, 3)};
#undef BI_ROW
  for (int i = 0; i < 16; ++i) d->sse_bi[i] = sse[i], d->sad_bi[i] = sad[i];
  d->sad_half9 = sad9_lines2<true>;
  d->sad_full9 = sad9_lines2<false>;
  d->mb_variance = mb_variance_avx2;
  d->variance_8x8_pair_min = variance_8x8_pair_min_avx2;
  d->sad_full_n = sad_full_n_avx2;
  d->sad_cross4 = sad_cross4_avx2;
  d->match_8x8_row8 = match_8x8_row8_avx2;
  d->sse_three = sse_three_pairs;
}
