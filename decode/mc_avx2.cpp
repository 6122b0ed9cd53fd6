// AVX2 predictor of the 4:2:0 luma block: two lines per register, the upper
// half holding the line below the lower half's, so each instruction serves
// two lines. Same rounding as the SSE2 kernels: byte averages, and the
// four-sample mode takes back the one rounding too many from the low bits.
// The chroma blocks and odd heights keep the SSE2 loops.
#include <immintrin.h>

#include <cstddef>

#include "decode/mc.h"

namespace {

// 16 bytes of the line at s + off (lower half) and of the line below it.
inline __m256i lines(const uint8_t* s, ptrdiff_t off, ptrdiff_t stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + off))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + off + stride)), 1);
}

// Two lines of one reference in half-sample mode M; s moves on two lines.
template <int M>
inline __m256i next_two(const uint8_t*& s, ptrdiff_t stride) {
  __m256i v;
  if (M == 0) {
    v = lines(s, 0, stride);
  } else if (M == 1) {
    v = _mm256_avg_epu8(lines(s, 0, stride), lines(s, 1, stride));
  } else if (M == 2) {
    v = _mm256_avg_epu8(lines(s, 0, stride), lines(s, stride, stride));
  } else {
    const __m256i a = lines(s, 0, stride), b = lines(s, 1, stride);
    const __m256i c = lines(s, stride, stride), d = lines(s, stride + 1, stride);
    const __m256i h = _mm256_avg_epu8(a, b), hn = _mm256_avg_epu8(c, d);
    const __m256i odd = _mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
    const __m256i round = _mm256_and_si256(_mm256_and_si256(odd, _mm256_xor_si256(h, hn)), _mm256_set1_epi8(1));
    v = _mm256_sub_epi8(_mm256_avg_epu8(h, hn), round);
  }
  // the next cache line of both lines, as the SSE2 loops fetch it
  _mm_prefetch(reinterpret_cast<const char*>(s) + 64, _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(s + stride) + 64, _MM_HINT_T0);
  s += 2 * stride;
  return v;
}

inline void store_two(uint8_t* d, ptrdiff_t stride, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + stride), _mm256_extracti128_si256(v, 1));
}

// h even
template <int M>
void luma_single(uint8_t* d, const uint8_t* s, ptrdiff_t stride, int h) {
  for (int y = 0; y < h; y += 2, d += 2 * stride) store_two(d, stride, next_two<M>(s, stride));
}

template <int M1, int M2>
void luma_avg(uint8_t* d, const uint8_t* s1, const uint8_t* s2, ptrdiff_t stride, int h) {
  for (int y = 0; y < h; y += 2, d += 2 * stride)
    store_two(d, stride, _mm256_avg_epu8(next_two<M1>(s1, stride), next_two<M2>(s2, stride)));
}

using LumaSingle = void (*)(uint8_t* d, const uint8_t* s, ptrdiff_t stride, int h);
using LumaAvg = void (*)(uint8_t* d, const uint8_t* s1, const uint8_t* s2, ptrdiff_t stride, int h);
// by the mode, or by 4 x m2 + m1: a table rather than a switch, as in the
// SSE2 predictor (the modes follow the vectors, which no branch predicts)
constexpr LumaSingle kSingle[4] = {luma_single<0>, luma_single<1>, luma_single<2>, luma_single<3>};
#define AVG_ROW(m2) luma_avg<0, m2>, luma_avg<1, m2>, luma_avg<2, m2>, luma_avg<3, m2>
constexpr LumaAvg kAvg[16] = {AVG_ROW(0), AVG_ROW(1), AVG_ROW(2), AVG_ROW(3)};
#undef AVG_ROW

}  // namespace

void pred420_avx2(const Pred420& p) {
  if (p.height & 1) {
    pred420_luma_sse2(p);
  } else if (!p.src2[0]) {
    kSingle[p.luma_mode[0]](p.dst[0], p.src1[0], p.stride, p.height);
  } else {
    kAvg[4 * p.luma_mode[1] + p.luma_mode[0]](p.dst[0], p.src1[0], p.src2[0], p.stride, p.height);
  }
  pred420_chroma_sse2(p);
}
