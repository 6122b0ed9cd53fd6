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

// Half-sample mode 3 reads each line's horizontal pair twice: as the
// upper and as the lower line of a vertical pair. Kept from one line pair
// to the next instead: per line, the average of its horizontal pair and
// their difference bits (which give the rounding), the line below s in
// the upper halves.
struct HalfBoth {
  __m256i h, x;
  // the first line's, in the upper halves; s stays
  explicit HalfBoth(const uint8_t* s) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
    h = _mm256_broadcastsi128_si256(_mm_avg_epu8(a, b));
    x = _mm256_broadcastsi128_si256(_mm_xor_si128(a, b));
  }
  // Two lines of the prediction from the line kept and the two below s;
  // s moves on two lines.
  inline __m256i next_two(const uint8_t*& s, ptrdiff_t stride) {
    const __m256i a = lines(s, stride, stride), b = lines(s, stride + 1, stride);
    const __m256i hn = _mm256_avg_epu8(a, b), xn = _mm256_xor_si256(a, b);
    // the line kept, then the first new one: the upper line of each pair
    const __m256i hu = _mm256_permute2x128_si256(h, hn, 0x21), xu = _mm256_permute2x128_si256(x, xn, 0x21);
    const __m256i odd = _mm256_or_si256(xu, xn);
    const __m256i round = _mm256_and_si256(_mm256_and_si256(odd, _mm256_xor_si256(hu, hn)), _mm256_set1_epi8(1));
    h = hn;
    x = xn;
    _mm_prefetch(reinterpret_cast<const char*>(s) + 64, _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(s + stride) + 64, _MM_HINT_T0);
    s += 2 * stride;
    return _mm256_sub_epi8(_mm256_avg_epu8(hu, hn), round);
  }
};

// Mode 2 the same way: the line kept is the upper line of the first pair.
struct HalfVertical {
  __m256i l;
  explicit HalfVertical(const uint8_t* s)
      : l(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)))) {}
  inline __m256i next_two(const uint8_t*& s, ptrdiff_t stride) {
    const __m256i n = lines(s, stride, stride);
    const __m256i u = _mm256_permute2x128_si256(l, n, 0x21);
    l = n;
    _mm_prefetch(reinterpret_cast<const char*>(s) + 64, _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(s + stride) + 64, _MM_HINT_T0);
    s += 2 * stride;
    return _mm256_avg_epu8(u, n);
  }
};

inline void store_two(uint8_t* d, ptrdiff_t stride, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + stride), _mm256_extracti128_si256(v, 1));
}

// Two lines of one reference in mode M, modes 2 and 3 with the line kept.
template <int M>
struct Ref {
  explicit Ref(const uint8_t*) {}
  inline __m256i next_two(const uint8_t*& s, ptrdiff_t stride) { return ::next_two<M>(s, stride); }
};
template <>
struct Ref<2> : HalfVertical {
  using HalfVertical::HalfVertical;
};
template <>
struct Ref<3> : HalfBoth {
  using HalfBoth::HalfBoth;
};

// h even
template <int M>
void luma_single(uint8_t* d, const uint8_t* s, ptrdiff_t stride, int h) {
  Ref<M> r(s);
  for (int y = 0; y < h; y += 2, d += 2 * stride) store_two(d, stride, r.next_two(s, stride));
}

template <int M1, int M2>
void luma_avg(uint8_t* d, const uint8_t* s1, const uint8_t* s2, ptrdiff_t stride, int h) {
  Ref<M1> r1(s1);
  Ref<M2> r2(s2);
  for (int y = 0; y < h; y += 2, d += 2 * stride)
    store_two(d, stride, _mm256_avg_epu8(r1.next_two(s1, stride), r2.next_two(s2, stride)));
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
