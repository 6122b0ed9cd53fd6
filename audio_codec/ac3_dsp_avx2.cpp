// AVX2 inverse transform: four values side by side, each product and sum
// as separate instructions (no fused multiply-add) in the plain kernel's
// order, so the results equal its own bit for bit.
#include <immintrin.h>

#include "audio_codec/ac3_dsp.h"

namespace {

// Control 0x1B selects lanes 3, 2, 1, 0, so the four doubles come back in reverse order.
inline __m256d reversed(__m256d v) { return _mm256_permute4x64_pd(v, 0x1B); }

// 4x4 transpose of doubles: afterwards a holds the first element of each input, b the second, and
// so on. The unpacks pair neighbours within 128-bit halves and the permutes join the halves.
inline void transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
  const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
  const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
  a = _mm256_permute2f128_pd(t0, t2, 0x20);
  b = _mm256_permute2f128_pd(t1, t3, 0x20);
  c = _mm256_permute2f128_pd(t0, t2, 0x31);
  d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// The plain inverse FFT (bit-reversed input, n = 64 or 128).
void ifft_avx2(double* re, double* im, int n, const Ac3Transform& t) {
  // Sizes 2 and 4, four groups of four at a time, transposed so that each
  // vector holds one position of four groups.
  for (int i = 0; i < n; i += 16) {
    // Each load covers one group of four points. After the transpose, a0 holds position 0 of the
    // groups starting at i, i + 4, i + 8 and i + 12, so one vector operation does the plain
    // kernel's scalar step for four groups. This needs n to be a multiple of 16.
    __m256d a0 = _mm256_loadu_pd(re + i), a1 = _mm256_loadu_pd(re + i + 4);
    __m256d a2 = _mm256_loadu_pd(re + i + 8), a3 = _mm256_loadu_pd(re + i + 12);
    __m256d b0 = _mm256_loadu_pd(im + i), b1 = _mm256_loadu_pd(im + i + 4);
    __m256d b2 = _mm256_loadu_pd(im + i + 8), b3 = _mm256_loadu_pd(im + i + 12);
    transpose4(a0, a1, a2, a3);
    transpose4(b0, b1, b2, b3);
    const __m256d r0 = _mm256_add_pd(a0, a1), i0 = _mm256_add_pd(b0, b1);
    const __m256d r1 = _mm256_sub_pd(a0, a1), i1 = _mm256_sub_pd(b0, b1);
    const __m256d r2 = _mm256_add_pd(a2, a3), i2 = _mm256_add_pd(b2, b3);
    const __m256d r3 = _mm256_sub_pd(a2, a3), i3 = _mm256_sub_pd(b2, b3);
    a0 = _mm256_add_pd(r0, r2);
    b0 = _mm256_add_pd(i0, i2);
    a2 = _mm256_sub_pd(r0, r2);
    b2 = _mm256_sub_pd(i0, i2);
    // The same multiplication by j as the plain kernel: real parts take r1 - i3 and r1 + i3,
    // imaginary parts i1 + r3 and i1 - r3.
    a1 = _mm256_sub_pd(r1, i3);
    b1 = _mm256_add_pd(i1, r3);
    a3 = _mm256_add_pd(r1, i3);
    b3 = _mm256_sub_pd(i1, r3);
    transpose4(a0, a1, a2, a3);
    transpose4(b0, b1, b2, b3);
    _mm256_storeu_pd(re + i, a0);
    _mm256_storeu_pd(re + i + 4, a1);
    _mm256_storeu_pd(re + i + 8, a2);
    _mm256_storeu_pd(re + i + 12, a3);
    _mm256_storeu_pd(im + i, b0);
    _mm256_storeu_pd(im + i + 4, b1);
    _mm256_storeu_pd(im + i + 8, b2);
    _mm256_storeu_pd(im + i + 12, b3);
  }
  for (int size = 8, stage = 3; size <= n; size <<= 1, ++stage) {
    const int half = size >> 1;
    const double* wr = t.stage_r[stage];
    const double* wi = t.stage_i[stage];
    for (int i = 0; i < n; i += size) {
      double* ra = re + i;
      double* ia = im + i;
      double* rb = ra + half;
      double* ib = ia + half;
      // half is at least 4 from size 8 on, so four butterflies always fit. Products and sums
      // follow the plain kernel term by term: tr from rb wr - ib wi, and ti from rb wi + ib wr.
      for (int k = 0; k < half; k += 4) {
        const __m256d xr = _mm256_loadu_pd(rb + k), xi = _mm256_loadu_pd(ib + k);
        const __m256d cr = _mm256_loadu_pd(wr + k), ci = _mm256_loadu_pd(wi + k);
        const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(xr, cr), _mm256_mul_pd(xi, ci));
        const __m256d ti = _mm256_add_pd(_mm256_mul_pd(xr, ci), _mm256_mul_pd(xi, cr));
        const __m256d yr = _mm256_loadu_pd(ra + k), yi = _mm256_loadu_pd(ia + k);
        _mm256_storeu_pd(rb + k, _mm256_sub_pd(yr, tr));
        _mm256_storeu_pd(ib + k, _mm256_sub_pd(yi, ti));
        _mm256_storeu_pd(ra + k, _mm256_add_pd(yr, tr));
        _mm256_storeu_pd(ia + k, _mm256_add_pd(yi, ti));
      }
    }
  }
}

// y = z times the twiddle: yr = re c - im s, yi = im c + re s.
void post_twiddle(const double* re, const double* im, const double* c, const double* s, int n, double* yr,
                  double* yi) {
  // n must be a multiple of 4; the callers pass 128 or 64.
  for (int k = 0; k < n; k += 4) {
    const __m256d r = _mm256_loadu_pd(re + k), i = _mm256_loadu_pd(im + k);
    const __m256d cc = _mm256_loadu_pd(c + k), ss = _mm256_loadu_pd(s + k);
    _mm256_storeu_pd(yr + k, _mm256_sub_pd(_mm256_mul_pd(r, cc), _mm256_mul_pd(i, ss)));
    _mm256_storeu_pd(yi + k, _mm256_add_pd(_mm256_mul_pd(i, cc), _mm256_mul_pd(r, ss)));
  }
}

// One quarter of the output: value 2n is (+-) fwd[n] even[n], value 2n + 1
// is (+-) back[-n] odd[n]; a sign is flipped before its product, as in the
// plain kernel.
void quarter(const double* fwd, bool neg_fwd, const double* back, bool neg_back, const double* even,
             const double* odd, double* x) {
  // XOR with -0.0 flips only the sign bit, which is the exact negation the plain kernel applies
  // before multiplying; XOR with zero leaves the value as it is.
  const __m256d sign = _mm256_set1_pd(-0.0), zero = _mm256_setzero_pd();
  const __m256d fs = neg_fwd ? sign : zero, bs = neg_back ? sign : zero;
  for (int n = 0; n < 64; n += 4) {
    const __m256d e = _mm256_xor_pd(_mm256_loadu_pd(fwd + n), fs);
    // Loads back[-n-3] to back[-n] and reverses them, giving back[-n], back[-n-1], back[-n-2] and
    // back[-n-3] for the four odd outputs.
    const __m256d o = _mm256_xor_pd(reversed(_mm256_loadu_pd(back - n - 3)), bs);
    const __m256d E = _mm256_mul_pd(e, _mm256_loadu_pd(even + n));
    const __m256d O = _mm256_mul_pd(o, _mm256_loadu_pd(odd + n));
    // unpacklo gives E0 O0 E2 O2 and unpackhi gives E1 O1 E3 O3; the two permutes put E0 O0 E1 O1
    // and E2 O2 E3 O3 in output order.
    const __m256d lo = _mm256_unpacklo_pd(E, O), hi = _mm256_unpackhi_pd(E, O);
    _mm256_storeu_pd(x + 2 * n, _mm256_permute2f128_pd(lo, hi, 0x20));
    _mm256_storeu_pd(x + 2 * n + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
  }
}

void imdct_window_avx2(const double* X, bool short_blocks, double* x) {
  const Ac3Transform& t = ac3_transform();
  if (!short_blocks) {
    alignas(32) double re[128], im[128];
    // Four places of the bit-reversed order a step: the coefficients are
    // loaded one by one and the values stored together.
    for (int r = 0; r < 128; r += 4) {
      // Walks the destination slot r instead of the coefficient k. rev7 is its own inverse, so k =
      // rev7[r], and xcos1_rev[r] is the twiddle xcos1[k] that the plain kernel uses for that
      // slot. _mm256_set_pd takes the highest lane first, so k3 leads.
      const int k0 = 2 * t.rev7[r], k1 = 2 * t.rev7[r + 1], k2 = 2 * t.rev7[r + 2], k3 = 2 * t.rev7[r + 3];
      const __m256d a = _mm256_set_pd(X[255 - k3], X[255 - k2], X[255 - k1], X[255 - k0]);
      const __m256d b = _mm256_set_pd(X[k3], X[k2], X[k1], X[k0]);
      const __m256d c = _mm256_loadu_pd(t.xcos1_rev + r), s = _mm256_loadu_pd(t.xsin1_rev + r);
      _mm256_store_pd(re + r, _mm256_sub_pd(_mm256_mul_pd(a, c), _mm256_mul_pd(b, s)));
      _mm256_store_pd(im + r, _mm256_add_pd(_mm256_mul_pd(b, c), _mm256_mul_pd(a, s)));
    }
    ifft_avx2(re, im, 128, t);
    alignas(32) double yr[128], yi[128];
    post_twiddle(re, im, t.xcos1, t.xsin1, 128, yr, yi);
    // The four quarters as the plain kernel writes them: quarter 0 uses -yi[64 + n] and yr[63 -
    // n], while quarter 3 uses yi[n] unnegated and -yr[127 - n].
    quarter(yi + 64, true, yr + 63, false, t.even[0], t.odd[0], x);
    quarter(yr, true, yi + 127, false, t.even[1], t.odd[1], x + 128);
    quarter(yr + 64, true, yi + 63, false, t.even[2], t.odd[2], x + 256);
    quarter(yi, false, yr + 127, true, t.even[3], t.odd[3], x + 384);
    return;
  }
  alignas(32) double re1[64], im1[64], re2[64], im2[64];
  for (int k = 0; k < 64; ++k) {
    const int r = t.rev6[k];
    const double a1 = X[2 * (128 - 2 * k - 1)], b1 = X[2 * (2 * k)];
    const double a2 = X[2 * (128 - 2 * k - 1) + 1], b2 = X[2 * (2 * k) + 1];
    re1[r] = a1 * t.xcos2[k] - b1 * t.xsin2[k];
    im1[r] = b1 * t.xcos2[k] + a1 * t.xsin2[k];
    re2[r] = a2 * t.xcos2[k] - b2 * t.xsin2[k];
    im2[r] = b2 * t.xcos2[k] + a2 * t.xsin2[k];
  }
  ifft_avx2(re1, im1, 64, t);
  ifft_avx2(re2, im2, 64, t);
  alignas(32) double yr1[64], yi1[64], yr2[64], yi2[64];
  post_twiddle(re1, im1, t.xcos2, t.xsin2, 64, yr1, yi1);
  post_twiddle(re2, im2, t.xcos2, t.xsin2, 64, yr2, yi2);
  // Same quarter layout as the long case with 64-point halves: the first transform fills x[0..255]
  // and the second fills x[256..511].
  quarter(yi1, true, yr1 + 63, false, t.even[0], t.odd[0], x);
  quarter(yr1, true, yi1 + 63, false, t.even[1], t.odd[1], x + 128);
  quarter(yr2, true, yi2 + 63, false, t.even[2], t.odd[2], x + 256);
  quarter(yi2, false, yr2 + 63, true, t.even[3], t.odd[3], x + 384);
}

// Stereo, four rows a step; other layouts value by value.
int to_pcm16_avx2(const double (*block)[6], int16_t* out, int channels) {
  if (channels != 2) {
    int k = 0;
    for (int row = 0; row < 256; ++row)
      for (int c = 0; c < channels; ++c) out[k++] = ac3_pcm16(block[row][c]);
    return k;
  }
  const __m256d scale = _mm256_set1_pd(32768.0), bias = _mm256_set1_pd(32768.5);
  const __m256d top = _mm256_set1_pd(32767.0), bottom = _mm256_set1_pd(-32767.5);
  const __m128i offset = _mm_set1_epi32(32768), max16 = _mm_set1_epi32(32767), min16 = _mm_set1_epi32(-32768);
  for (int row = 0; row < 256; row += 4) {
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
      const double* r0 = block[row + 2 * h];
      const double* r1 = block[row + 2 * h + 1];
      // _mm256_set_m128d takes the high half first, so the lanes hold row r0's two channels and
      // then row r1's, which is the interleaved output order.
      const __m256d x = _mm256_mul_pd(_mm256_set_m128d(_mm_loadu_pd(r1), _mm_loadu_pd(r0)), scale);
      // Truncating x + 32768.5 and then subtracting 32768 is the plain kernel's rounding; the
      // blends below overwrite the converted values that are out of range.
      __m128i v = _mm_sub_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(x, bias)), offset);
      // The compares' 64-bit masks narrowed to 32 bits, one per value.
      const __m256i narrow = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
      auto mask = [&](__m256d m) {
        return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(m), narrow));
      };
      // Values at or above 32767 become 32767, and those below -32767.5 become -32768. NaN fails
      // both ordered compares and is zeroed by the unordered mask last, which gives the same
      // result as the plain kernel's NaN-first check.
      v = _mm_blendv_epi8(v, max16, mask(_mm256_cmp_pd(x, top, _CMP_GE_OQ)));
      v = _mm_blendv_epi8(v, min16, mask(_mm256_cmp_pd(x, bottom, _CMP_LT_OQ)));
      v = _mm_andnot_si128(mask(_mm256_cmp_pd(x, x, _CMP_UNORD_Q)), v);
      half[h] = v;
    }
    // Two rows per half, four rows in all: eight 16-bit values go to out + 2 row. The saturating
    // pack changes nothing because every value is already in range.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * row), _mm_packs_epi32(half[0], half[1]));
  }
  return 512;
}

void mix_into_avx2(double* acc, const double* x, double m, int n) {
  // n must be a multiple of 4, as there is no tail loop; the product is taken before the add, as
  // in the plain kernel.
  const __m256d mm = _mm256_set1_pd(m);
  for (int k = 0; k < n; k += 4)
    _mm256_storeu_pd(acc + k, _mm256_add_pd(_mm256_loadu_pd(acc + k), _mm256_mul_pd(mm, _mm256_loadu_pd(x + k))));
}

// Eight values a step, every channel's term added in turn.
void mix_avx2(double* out, const double* const* x, const double* m, int nx) {
  for (int k = 0; k < 256; k += 8) {
    // a covers values k to k + 3 and b covers k + 4 to k + 7. Both start at zero and add channel
    // j's term in turn, in the plain kernel's order.
    __m256d a = _mm256_setzero_pd(), b = _mm256_setzero_pd();
    for (int j = 0; j < nx; ++j) {
      const __m256d mm = _mm256_set1_pd(m[j]);
      a = _mm256_add_pd(a, _mm256_mul_pd(mm, _mm256_loadu_pd(x[j] + k)));
      b = _mm256_add_pd(b, _mm256_mul_pd(mm, _mm256_loadu_pd(x[j] + k + 4)));
    }
    _mm256_storeu_pd(out + k, a);
    _mm256_storeu_pd(out + k + 4, b);
  }
}

// Four values a step; each limit is a compare and a blend, so that NaN
// passes as in the plain kernel.
void overlap_avx2(const double* a, double* d, double* out, int stride) {
  const __m256d two = _mm256_set1_pd(2.0), top = _mm256_set1_pd(0.999999999), bottom = _mm256_set1_pd(-1.0);
  for (int k = 0; k < 256; k += 4) {
    __m256d v = _mm256_mul_pd(two, _mm256_add_pd(_mm256_loadu_pd(a + k), _mm256_loadu_pd(d + k)));
    // Ordered compares are false for NaN, so blendv keeps v and NaN passes through; values above
    // 0.999999999 or below -1.0 take the limit.
    v = _mm256_blendv_pd(v, top, _mm256_cmp_pd(v, top, _CMP_GT_OQ));
    v = _mm256_blendv_pd(v, bottom, _mm256_cmp_pd(v, bottom, _CMP_LT_OQ));
    // The delay is overwritten only after v has been computed from its old values.
    _mm256_storeu_pd(d + k, _mm256_loadu_pd(a + 256 + k));
    const __m128d lo = _mm256_castpd256_pd128(v), hi = _mm256_extractf128_pd(v, 1);
    double* o = out + k * stride;
    // Four separate stores are needed because consecutive values lie stride doubles apart in the
    // output.
    _mm_storel_pd(o, lo);
    _mm_storeh_pd(o + stride, lo);
    _mm_storel_pd(o + 2 * stride, hi);
    _mm_storeh_pd(o + 3 * stride, hi);
  }
}

}  // namespace

// extern gives this const table external linkage so ac3_dsp.cpp can name it; the field order
// follows Ac3Dsp.
extern const Ac3Dsp ac3_dsp_avx2 = {imdct_window_avx2, to_pcm16_avx2, mix_into_avx2, mix_avx2,
                                     overlap_avx2};
