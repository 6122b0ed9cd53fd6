// AVX-512 kernels: eight sums side by side, each product and addition as
// separate instructions (no fused multiply-add), so the results equal the
// plain kernels' bit for bit.
#include <immintrin.h>

#include <cstdint>

#include "audio_codec/mpa_dsp.h"
#include "audio_codec/mpa_pcm_x86.h"

// GCC 12's AVX-512 intrinsics pass an undefined merge operand that its own
// -Wuninitialized then reports wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

void synth_window_avx512(const double* const* v, const double (*w0)[32], const double (*w1)[32], int16_t* out,
                         int channels, int ch) {
  __m512d s[4];
  for (int q = 0; q < 4; ++q) s[q] = _mm512_setzero_pd();
  for (int p = 0; p < 8; ++p) {
    const double* a = v[2 * p];
    const double* b = v[2 * p + 1];
    for (int q = 0; q < 4; ++q) {
      const __m512d x = _mm512_mul_pd(_mm512_loadu_pd(w0[p] + 8 * q), _mm512_loadu_pd(a + 8 * q));
      const __m512d y = _mm512_mul_pd(_mm512_loadu_pd(w1[p] + 8 * q), _mm512_loadu_pd(b + 8 * q));
      s[q] = _mm512_add_pd(s[q], _mm512_add_pd(x, y));
    }
  }
  // Clip, then round to nearest: the plain conversion. A NaN leaves max() as the
  // lower bound and is then converted as 0.
  const __m512d lo = _mm512_set1_pd(-32768.0), hi = _mm512_set1_pd(32767.0);
  __m256i pcm32[4];
  for (int k = 0; k < 4; ++k) {
    const __m512d x = s[k];
    const __m512d c = _mm512_min_pd(_mm512_max_pd(x, lo), hi);
    pcm32[k] = _mm512_maskz_cvtpd_epi32(_mm512_cmp_pd_mask(x, x, _CMP_ORD_Q), c);
  }
  mpa_store_pcm(pcm32, out, channels, ch);
}

inline __m512i lanes(int a, int b, int c, int d, int e, int f, int g, int h) {
  return _mm512_setr_epi64(a, b, c, d, e, f, g, h);
}

// The DCT-IV sums stay in registers (t0 = t[0..7], t1 = t[8..15], t2 =
// t[16..17]); the windowed values are gathered from them by permutation,
// negated where the plain kernel negates, then multiplied. Terms of a zero
// input are left out: each adds a zero of either sign to a sum that starts
// at +0, which changes no sum (a sum of +0 and -0 is +0).
void imdct36_avx512(const double* x, const double (*c)[18], const double* w, double* overlap, double* out,
                    bool odd) {
  const __m512d zero = _mm512_setzero_pd();
  uint32_t used = _mm512_cmp_pd_mask(_mm512_loadu_pd(x), zero, _CMP_NEQ_UQ) |
                  static_cast<uint32_t>(_mm512_cmp_pd_mask(_mm512_loadu_pd(x + 8), zero, _CMP_NEQ_UQ)) << 8 |
                  static_cast<uint32_t>(_mm512_mask_cmp_pd_mask(0x03, _mm512_maskz_loadu_pd(0x03, x + 16), zero,
                                                                _CMP_NEQ_UQ))
                      << 16;
  __m512d t0 = zero, t1 = zero;
  __m128d s2 = _mm_setzero_pd();
  for (; used; used &= used - 1) {
    const int k = __builtin_ctz(used);
    const __m512d xk = _mm512_set1_pd(x[k]);
    const double* ck = c[k];
    t0 = _mm512_add_pd(t0, _mm512_mul_pd(xk, _mm512_loadu_pd(ck)));
    t1 = _mm512_add_pd(t1, _mm512_mul_pd(xk, _mm512_loadu_pd(ck + 8)));
    s2 = _mm_add_pd(s2, _mm_mul_pd(_mm512_castpd512_pd128(xk), _mm_loadu_pd(ck + 16)));
  }
  const __m512d t2 = _mm512_zextpd128_pd512(s2);
  const __m512d sign = _mm512_set1_pd(-0.0);
  // z[0..7] = t[9..16] w; z[8] = t[17] w, z[9..15] = -t[17..11] w;
  // z[16..17] = -t[10..9] w.
  const __m512d z0 = _mm512_mul_pd(_mm512_permutex2var_pd(t1, lanes(1, 2, 3, 4, 5, 6, 7, 8), t2), _mm512_loadu_pd(w));
  const __m512d p1 = _mm512_permutex2var_pd(t1, lanes(9, 9, 8, 7, 6, 5, 4, 3), t2);
  const __m512d z1 = _mm512_mul_pd(_mm512_mask_xor_pd(p1, 0xFE, p1, sign), _mm512_loadu_pd(w + 8));
  const __m512d z2 =
      _mm512_mul_pd(_mm512_xor_pd(_mm512_permutexvar_pd(lanes(2, 1, 0, 0, 0, 0, 0, 0), t1), sign),
                    _mm512_maskz_loadu_pd(0x03, w + 16));
  // z[18..25] = -t[8..1] w; z[26] = -t[0] w, z[27..33] = -t[0..6] w;
  // z[34..35] = -t[7..8] w.
  const __m512d k0 =
      _mm512_mul_pd(_mm512_xor_pd(_mm512_permutex2var_pd(t0, lanes(8, 7, 6, 5, 4, 3, 2, 1), t1), sign),
                    _mm512_loadu_pd(w + 18));
  const __m512d k1 = _mm512_mul_pd(_mm512_xor_pd(_mm512_permutexvar_pd(lanes(0, 0, 1, 2, 3, 4, 5, 6), t0), sign),
                                   _mm512_loadu_pd(w + 26));
  const __m512d k2 =
      _mm512_mul_pd(_mm512_xor_pd(_mm512_permutex2var_pd(t0, lanes(7, 8, 0, 0, 0, 0, 0, 0), t1), sign),
                    _mm512_maskz_loadu_pd(0x03, w + 34));
  __m512d o0 = _mm512_add_pd(z0, _mm512_loadu_pd(overlap));
  __m512d o1 = _mm512_add_pd(z1, _mm512_loadu_pd(overlap + 8));
  __m512d o2 = _mm512_add_pd(z2, _mm512_maskz_loadu_pd(0x03, overlap + 16));
  if (odd) {
    o0 = _mm512_mask_xor_pd(o0, 0xAA, o0, sign);
    o1 = _mm512_mask_xor_pd(o1, 0xAA, o1, sign);
    o2 = _mm512_mask_xor_pd(o2, 0x02, o2, sign);
  }
  _mm512_storeu_pd(out, o0);
  _mm512_storeu_pd(out + 8, o1);
  _mm512_mask_storeu_pd(out + 16, 0x03, o2);
  _mm512_storeu_pd(overlap, k0);
  _mm512_storeu_pd(overlap + 8, k1);
  _mm512_mask_storeu_pd(overlap + 16, 0x03, k2);
}

// The DCT-32 of mpa_dct32.h and its spreading to 64 values, with the 32
// values in four registers: the same
// sums, differences and products of the same values, gathered by
// permutations.

inline __m512d pick(__m512i idx, __m512d v) { return _mm512_permutexvar_pd(idx, v); }

// A split level whose blocks lie within one register: lanes in `diff` take
// (P - Q) f, the others P + Q, P and Q picked from v by p and q.
inline __m512d split_in(__m512d v, __m512i p, __m512i q, __m512d f, __mmask8 diff) {
  const __m512d P = pick(p, v), Q = pick(q, v);
  return _mm512_mask_mul_pd(_mm512_add_pd(P, Q), diff, _mm512_sub_pd(P, Q), f);
}

// A recombination level within one register: P from v by p, plus Q (by q)
// in the lanes of `sum`.
inline __m512d merge_in(__m512d v, __m512i p, __m512i q, __mmask8 sum) {
  const __m512d P = pick(p, v);
  return _mm512_mask_add_pd(P, sum, P, pick(q, v));
}

// A recombination level over a block of two registers' halves: A in a, B
// in b (A[m] and B[m] at lanes from `at`); lanes: A, B + next B, ... The
// next B after the last in b comes from c's lane 0.
inline __m512d merge_pair(__m512d a, __m512d b, __m512d c, int at, __mmask8 sum) {
  const __m512d P = _mm512_permutex2var_pd(a, lanes(at, 8 + at, at + 1, 9 + at, at + 2, 10 + at, at + 3, 11 + at), b);
  const __m512d Q = _mm512_permutex2var_pd(b, lanes(0, at + 1, 0, at + 2, 0, at + 3, 0, at + 4), c);
  return _mm512_mask_add_pd(P, sum, P, Q);
}

void dct64_avx512(const double* x, double* V, const double* const* f) {
  const __m512i rev = lanes(7, 6, 5, 4, 3, 2, 1, 0);
  __m512d v0 = _mm512_loadu_pd(x), v1 = _mm512_loadu_pd(x + 8);
  __m512d v2 = _mm512_loadu_pd(x + 16), v3 = _mm512_loadu_pd(x + 24);
  // Block of 32: k = 0..7 pairs v0 with v3 reversed, 8..15 v1 with v2.
  {
    const __m512d h3 = pick(rev, v3), h2 = pick(rev, v2);
    const __m512d d0 = _mm512_mul_pd(_mm512_sub_pd(v0, h3), _mm512_loadu_pd(f[0]));
    const __m512d d1 = _mm512_mul_pd(_mm512_sub_pd(v1, h2), _mm512_loadu_pd(f[0] + 8));
    v0 = _mm512_add_pd(v0, h3);
    v1 = _mm512_add_pd(v1, h2);
    v2 = d0;
    v3 = d1;
  }
  // Blocks of 16: each pair of registers.
  {
    const __m512d f16 = _mm512_loadu_pd(f[1]);
    const __m512d h1 = pick(rev, v1), h3 = pick(rev, v3);
    const __m512d d0 = _mm512_mul_pd(_mm512_sub_pd(v0, h1), f16);
    const __m512d d2 = _mm512_mul_pd(_mm512_sub_pd(v2, h3), f16);
    v0 = _mm512_add_pd(v0, h1);
    v2 = _mm512_add_pd(v2, h3);
    v1 = d0;
    v3 = d2;
  }
  // Blocks of 8, 4 and 2 within each register, then the recombinations of
  // 4 and 8.
  const __m512d f8 = _mm512_setr_pd(1, 1, 1, 1, f[2][0], f[2][1], f[2][2], f[2][3]);
  const __m512d f4 = _mm512_setr_pd(1, 1, f[3][0], f[3][1], 1, 1, f[3][0], f[3][1]);
  const __m512d f2 = _mm512_set1_pd(f[4][0]);
  const __m512i p8 = lanes(0, 1, 2, 3, 0, 1, 2, 3), q8 = lanes(7, 6, 5, 4, 7, 6, 5, 4);
  const __m512i p4 = lanes(0, 1, 0, 1, 4, 5, 4, 5), q4 = lanes(3, 2, 3, 2, 7, 6, 7, 6);
  const __m512i p2 = lanes(0, 0, 2, 2, 4, 4, 6, 6), q2 = lanes(1, 1, 3, 3, 5, 5, 7, 7);
  // [A0 A1 B0 B1] -> [A0, B0 + B1, A1, B1] per block of 4.
  const __m512i pm4 = lanes(0, 2, 1, 3, 4, 6, 5, 7), qm4 = lanes(0, 3, 0, 0, 0, 7, 0, 0);
  // [A0..A3 B0..B3] -> [A0, B0 + B1, A1, B1 + B2, A2, B2 + B3, A3, B3].
  const __m512i pm8 = lanes(0, 4, 1, 5, 2, 6, 3, 7), qm8 = lanes(0, 5, 0, 6, 0, 7, 0, 0);
  __m512d* regs[4] = {&v0, &v1, &v2, &v3};
  for (__m512d* r : regs) {
    __m512d v = split_in(*r, p8, q8, f8, 0xF0);
    v = split_in(v, p4, q4, f4, 0xCC);
    v = split_in(v, p2, q2, f2, 0xAA);
    v = merge_in(v, pm4, qm4, 0x22);
    *r = merge_in(v, pm8, qm8, 0x2A);
  }
  // Blocks of 16: A in v0 (v2), B in v1 (v3).
  const __m512d m0 = merge_pair(v0, v1, v1, 0, 0xAA), m1 = merge_pair(v0, v1, v1, 4, 0x2A);
  const __m512d m2 = merge_pair(v2, v3, v3, 0, 0xAA), m3 = merge_pair(v2, v3, v3, 4, 0x2A);
  // The block of 32: A in m0 m1, B in m2 m3; c[0..31] in x0..x3.
  const __m512d x0 = merge_pair(m0, m2, m2, 0, 0xAA), x1 = merge_pair(m0, m2, m3, 4, 0xAA);
  const __m512d x2 = merge_pair(m1, m3, m3, 0, 0xAA), x3 = merge_pair(m1, m3, m3, 4, 0x2A);
  // Spread as mpa_expand64 does: c[16..31]; 0, -c[31..17]; -c[16..1];
  // -c[0..15]. Each register after the first two starts with the value
  // that ends the next higher run, then walks down the lower register.
  const __m512d sign = _mm512_set1_pd(-0.0);
  const __m512d n0 = _mm512_xor_pd(x0, sign), n1 = _mm512_xor_pd(x1, sign);
  const __m512d n2 = _mm512_xor_pd(x2, sign), n3 = _mm512_xor_pd(x3, sign);
  const __m512i down = lanes(8, 7, 6, 5, 4, 3, 2, 1);
  _mm512_storeu_pd(V, x2);
  _mm512_storeu_pd(V + 8, x3);
  _mm512_storeu_pd(V + 16, _mm512_permutex2var_pd(n3, down, _mm512_setzero_pd()));
  _mm512_storeu_pd(V + 24, _mm512_permutex2var_pd(n2, down, n3));
  _mm512_storeu_pd(V + 32, _mm512_permutex2var_pd(n1, down, n2));
  _mm512_storeu_pd(V + 40, _mm512_permutex2var_pd(n0, down, n1));
  _mm512_storeu_pd(V + 48, n0);
  _mm512_storeu_pd(V + 56, n1);
}

}  // namespace

extern const MpaDsp mpa_dsp_avx512 = {synth_window_avx512, imdct36_avx512, dct64_avx512};
