// AVX2 kernels: four sums side by side, each product and addition as
// separate instructions (no fused multiply-add), so the results equal the
// plain kernels' bit for bit.
#include <immintrin.h>

#include "audio_codec/mpa_dct32.h"
#include "audio_codec/mpa_dsp.h"
#include "audio_codec/mpa_pcm_x86.h"

namespace {

void synth_window_avx2(const double* const* v, const double (*w0)[32], const double (*w1)[32], int16_t* out,
                       int channels, int ch) {
  __m256d s[8];
  for (int q = 0; q < 8; ++q) s[q] = _mm256_setzero_pd();
  for (int p = 0; p < 8; ++p) {
    const double* a = v[2 * p];
    const double* b = v[2 * p + 1];
    for (int q = 0; q < 8; ++q) {
      const __m256d x = _mm256_mul_pd(_mm256_loadu_pd(w0[p] + 4 * q), _mm256_loadu_pd(a + 4 * q));
      const __m256d y = _mm256_mul_pd(_mm256_loadu_pd(w1[p] + 4 * q), _mm256_loadu_pd(b + 4 * q));
      s[q] = _mm256_add_pd(s[q], _mm256_add_pd(x, y));
    }
  }
  // Clip, then round to nearest: the plain conversion. A NaN leaves max() as the
  // lower bound and is then masked to 0.
  const __m256d lo = _mm256_set1_pd(-32768.0), hi = _mm256_set1_pd(32767.0);
  __m256i pcm32[4];  // eight 32-bit values each
  for (int k = 0; k < 4; ++k) {
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
      const __m256d x = s[2 * k + h];
      const __m256d c = _mm256_and_pd(_mm256_min_pd(_mm256_max_pd(x, lo), hi), _mm256_cmp_pd(x, x, _CMP_ORD_Q));
      half[h] = _mm256_cvtpd_epi32(c);
    }
    pcm32[k] = _mm256_set_m128i(half[1], half[0]);
  }
  mpa_store_pcm(pcm32, out, channels, ch);
}

void dct4_18_avx2(const double* x, const double (*c)[18], double* t) {
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  __m128d s4 = _mm_setzero_pd();
  for (int k = 0; k < 18; ++k) {
    const __m256d xk = _mm256_set1_pd(x[k]);
    const double* ck = c[k];
    s0 = _mm256_add_pd(s0, _mm256_mul_pd(xk, _mm256_loadu_pd(ck)));
    s1 = _mm256_add_pd(s1, _mm256_mul_pd(xk, _mm256_loadu_pd(ck + 4)));
    s2 = _mm256_add_pd(s2, _mm256_mul_pd(xk, _mm256_loadu_pd(ck + 8)));
    s3 = _mm256_add_pd(s3, _mm256_mul_pd(xk, _mm256_loadu_pd(ck + 12)));
    s4 = _mm_add_pd(s4, _mm_mul_pd(_mm256_castpd256_pd128(xk), _mm_loadu_pd(ck + 16)));
  }
  _mm256_storeu_pd(t, s0);
  _mm256_storeu_pd(t + 4, s1);
  _mm256_storeu_pd(t + 8, s2);
  _mm256_storeu_pd(t + 12, s3);
  _mm_storeu_pd(t + 16, s4);
}

// The DCT-IV in registers; the windowing is the plain one.
void imdct36_avx2(const double* x, const double (*c)[18], const double* w, double* overlap, double* out, bool odd) {
  double t[18];
  dct4_18_avx2(x, c, t);
  mpa_window36(t, w, overlap, out, odd);
}

// The DCT-32 of mpa_dct32.h, four values a step: the same sums, differences
// and products of the same values, only gathered by shuffles.
inline __m256d reversed(__m256d v) { return _mm256_permute4x64_pd(v, 0x1B); }

// One split level over blocks of n >= 8.
template <int n>
inline void split_avx2(const double* in, double* out, const double* f) {
  for (int base = 0; base < 32; base += n)
    for (int q = 0; q < n / 8; ++q) {
      const __m256d lo = _mm256_loadu_pd(in + base + 4 * q);
      const __m256d hi = reversed(_mm256_loadu_pd(in + base + n - 4 - 4 * q));
      _mm256_storeu_pd(out + base + 4 * q, _mm256_add_pd(lo, hi));
      _mm256_storeu_pd(out + base + n / 2 + 4 * q, _mm256_mul_pd(_mm256_sub_pd(lo, hi), _mm256_loadu_pd(f + 4 * q)));
    }
}

// One recombination level over blocks of n >= 8.
template <int n>
inline void merge_avx2(const double* in, double* out) {
  for (int base = 0; base < 32; base += n)
    for (int q = 0; q < n / 8; ++q) {
      const __m256d a = _mm256_loadu_pd(in + base + 4 * q);
      const __m256d b = _mm256_loadu_pd(in + base + n / 2 + 4 * q);
      // b's neighbours b1 b2 b3 c0 (c the next four); the block's last value
      // stands alone.
      const __m256d c = q == n / 8 - 1 ? b : _mm256_loadu_pd(in + base + n / 2 + 4 * q + 4);
      const __m256d next = _mm256_shuffle_pd(b, _mm256_permute2f128_pd(b, c, 0x21), 0x5);
      __m256d s = _mm256_add_pd(b, next);
      if (q == n / 8 - 1) s = _mm256_blend_pd(s, b, 0x8);
      const __m256d lo = _mm256_unpacklo_pd(a, s), hi = _mm256_unpackhi_pd(a, s);
      _mm256_storeu_pd(out + base + 8 * q, _mm256_permute2f128_pd(lo, hi, 0x20));
      _mm256_storeu_pd(out + base + 8 * q + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
    }
}

inline void dct32_avx2(const double* x, double* X, const double* const* f) {
  alignas(32) double a[32], b[32];
  split_avx2<32>(x, a, f[0]);
  split_avx2<16>(a, b, f[1]);
  split_avx2<8>(b, a, f[2]);
  // Blocks of 4: sums of the outer and inner pairs, then their scaled
  // differences.
  const __m256d f4 = _mm256_setr_pd(1.0, 1.0, f[3][0], f[3][1]);
  for (int base = 0; base < 32; base += 4) {
    const __m256d v = _mm256_loadu_pd(a + base);
    const __m256d lo = _mm256_permute4x64_pd(v, 0x44), hi = _mm256_permute4x64_pd(v, 0xBB);
    _mm256_storeu_pd(b + base, _mm256_blend_pd(_mm256_add_pd(lo, hi), _mm256_mul_pd(_mm256_sub_pd(lo, hi), f4), 0xC));
  }
  // Pairs: sum and scaled difference.
  const __m256d f2 = _mm256_set1_pd(f[4][0]);
  for (int base = 0; base < 32; base += 4) {
    const __m256d v = _mm256_loadu_pd(b + base);
    const __m256d lo = _mm256_movedup_pd(v), hi = _mm256_permute_pd(v, 0xF);
    _mm256_storeu_pd(a + base, _mm256_blend_pd(_mm256_add_pd(lo, hi), _mm256_mul_pd(_mm256_sub_pd(lo, hi), f2), 0xA));
  }
  // Blocks of 4: A0, B0 + B1, A1, B1.
  for (int base = 0; base < 32; base += 4) {
    const __m256d v = _mm256_loadu_pd(a + base);
    const __m256d p = _mm256_permute4x64_pd(v, 0xD8);  // A0 B0 A1 B1
    const __m256d q = _mm256_permute4x64_pd(v, 0xFF);  // B1 everywhere
    _mm256_storeu_pd(b + base, _mm256_blend_pd(p, _mm256_add_pd(p, q), 0x2));
  }
  merge_avx2<8>(b, a);
  merge_avx2<16>(a, b);
  merge_avx2<32>(b, X);
}

void dct64_avx2(const double* x, double* v, const double* const* f) {
  alignas(32) double c[32];
  dct32_avx2(x, c, f);
  mpa_expand64(c, v);
}

}  // namespace

extern const MpaDsp mpa_dsp_avx2 = {synth_window_avx2, imdct36_avx2, dct64_avx2};
