/*
 * Builds the transform's tables once and supplies the plain kernels that every other variant must
 * match value for value. imdct_window_c pre-twiddles the coefficients into bit-reversed complex
 * pairs, runs ifft, post-twiddles, and interleaves the result with the window into 512 values;
 * short blocks take the same path through two 64-point transforms. ac3_dsp picks one kernel table
 * on its first call through cpu_pick and keeps it for the process.
 */
#include "audio_codec/ac3_dsp.h"

#include <cmath>

#include "audio_codec/ac3_tables.h"

Ac3Transform::Ac3Transform() {
  // stage_r and stage_i[s][k] hold e^{j 2 pi k / 2^s}; stage 7 reaches 64 entries, enough for the
  // last stage of a 128-point FFT.
  for (int stage = 1; stage < 8; ++stage)
    for (int k = 0; k < (1 << (stage - 1)); ++k) {
      stage_r[stage][k] = std::cos(2.0 * M_PI * k / (1 << stage));
      stage_i[stage][k] = std::sin(2.0 * M_PI * k / (1 << stage));
    }
  for (int k = 0; k < 128; ++k) {
    xcos1[k] = -std::cos(2.0 * M_PI * (8 * k + 1) / 4096.0);
    xsin1[k] = -std::sin(2.0 * M_PI * (8 * k + 1) / 4096.0);
  }
  for (int k = 0; k < 64; ++k) {
    xcos2[k] = -std::cos(2.0 * M_PI * (8 * k + 1) / 2048.0);
    xsin2[k] = -std::sin(2.0 * M_PI * (8 * k + 1) / 2048.0);
  }
  // Bit reversal over 7 bits: 1 (0000001) maps to 64 (1000000), and 6 (0000110) maps to 48
  // (0110000).
  for (int i = 0; i < 128; ++i) {
    int r = 0;
    for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
    rev7[i] = static_cast<uint8_t>(r);
  }
  for (int i = 0; i < 64; ++i) {
    int r = 0;
    for (int b = 0; b < 6; ++b) r |= ((i >> b) & 1) << (5 - b);
    rev6[i] = static_cast<uint8_t>(r);
  }
  // Twiddles reordered to the bit-reversed slots they are applied in, so the AVX2 pre-twiddle can
  // load four of them at once.
  for (int r = 0; r < 128; ++r) {
    xcos1_rev[r] = xcos1[rev7[r]];
    xsin1_rev[r] = xsin1[rev7[r]];
  }
  const double* w = ac3::kWindow;
  // Quarters 0 and 1 read the 256-value window forward and quarters 2 and 3 read it backward,
  // mirroring the first half of the 512 outputs; n = 0 gives even[2] = w[255] and odd[2] = w[254].
  for (int n = 0; n < 64; ++n) {
    even[0][n] = w[2 * n];
    odd[0][n] = w[2 * n + 1];
    even[1][n] = w[128 + 2 * n];
    odd[1][n] = w[128 + 2 * n + 1];
    even[2][n] = w[255 - 2 * n];
    odd[2][n] = w[254 - 2 * n];
    even[3][n] = w[127 - 2 * n];
    odd[3][n] = w[126 - 2 * n];
  }
}

const Ac3Transform& ac3_transform() {
  // Built on the first call; the language makes this construction happen once even when several
  // threads call at the same time.
  static const Ac3Transform t;
  return t;
}

namespace {

// In-place inverse complex FFT of n = 64 or 128 points (input already in
// bit-reversed order): z[n] = sum Z[k] e^{+j 2 pi k n / N}.
void ifft(double* re, double* im, int n) {
  const Ac3Transform& kT = ac3_transform();
  // Sizes 2 and 4 need no multiplications (twiddles 1 and j).
  for (int i = 0; i < n; i += 4) {
    const double r0 = re[i] + re[i + 1], i0 = im[i] + im[i + 1];
    const double r1 = re[i] - re[i + 1], i1 = im[i] - im[i + 1];
    const double r2 = re[i + 2] + re[i + 3], i2 = im[i + 2] + im[i + 3];
    const double r3 = re[i + 2] - re[i + 3], i3 = im[i + 2] - im[i + 3];
    re[i] = r0 + r2;
    im[i] = i0 + i2;
    re[i + 2] = r0 - r2;
    im[i + 2] = i0 - i2;
    // j * (r3 + j i3) = -i3 + j r3
    re[i + 1] = r1 - i3;
    im[i + 1] = i1 + r3;
    re[i + 3] = r1 + i3;
    im[i + 3] = i1 - r3;
  }
  // Stages run from 3 up to log2 n: 64 points stop at stage 6, 128 points at stage 7. Each
  // butterfly turns a into a + b w and b into a - b w.
  for (int size = 8, stage = 3; size <= n; size <<= 1, ++stage) {
    const int half = size >> 1;
    // Twiddles of the stage lie contiguous, so the butterflies of a group
    // run over consecutive values.
    const double* wr = kT.stage_r[stage];
    const double* wi = kT.stage_i[stage];
    for (int i = 0; i < n; i += size) {
      double* ra = re + i;
      double* ia = im + i;
      double* rb = ra + half;
      double* ib = ia + half;
      for (int k = 0; k < half; ++k) {
        const double tr = rb[k] * wr[k] - ib[k] * wi[k];
        const double ti = rb[k] * wi[k] + ib[k] * wr[k];
        rb[k] = ra[k] - tr;
        ib[k] = ia[k] - ti;
        ra[k] += tr;
        ia[k] += ti;
      }
    }
  }
}

void imdct_window_c(const double* X, bool short_blocks, double* x) {
  const Ac3Transform& kT = ac3_transform();
  constexpr int N = 512;
  const double* w = ac3::kWindow;
  if (!short_blocks) {
    double re[128], im[128];
    for (int k = 0; k < 128; ++k) {
      // Pairs coefficient 255 - 2k with 2k as one complex value and stores it at the bit-reversed
      // slot, so the in-place FFT returns natural order; k = 0 puts X[255] and X[0] into slot 0.
      const double a = X[N / 2 - 2 * k - 1], b = X[2 * k];
      const int r = kT.rev7[k];
      re[r] = a * kT.xcos1[k] - b * kT.xsin1[k];
      im[r] = b * kT.xcos1[k] + a * kT.xsin1[k];
    }
    ifft(re, im, 128);
    double yr[128], yi[128];
    for (int n = 0; n < 128; ++n) {
      yr[n] = re[n] * kT.xcos1[n] - im[n] * kT.xsin1[n];
      yi[n] = im[n] * kT.xcos1[n] + re[n] * kT.xsin1[n];
    }
    // Each step fills one even and one odd value in each quarter of the 512; for n = 0: x[0] =
    // -yi[64] w[0], x[1] = yr[63] w[1], x[128] = -yr[0] w[128].
    for (int n = 0; n < N / 8; ++n) {
      x[2 * n] = -yi[N / 8 + n] * w[2 * n];
      x[2 * n + 1] = yr[N / 8 - n - 1] * w[2 * n + 1];
      x[N / 4 + 2 * n] = -yr[n] * w[N / 4 + 2 * n];
      x[N / 4 + 2 * n + 1] = yi[N / 4 - n - 1] * w[N / 4 + 2 * n + 1];
      x[N / 2 + 2 * n] = -yr[N / 8 + n] * w[N / 2 - 2 * n - 1];
      x[N / 2 + 2 * n + 1] = yi[N / 8 - n - 1] * w[N / 2 - 2 * n - 2];
      x[3 * N / 4 + 2 * n] = yi[n] * w[N / 4 - 2 * n - 1];
      x[3 * N / 4 + 2 * n + 1] = -yr[N / 4 - n - 1] * w[N / 4 - 2 * n - 2];
    }
    return;
  }
  // The first short transform's values fill outputs 0-255 and the second's fill 256-511.
  double re1[64], im1[64], re2[64], im2[64];
  for (int k = 0; k < 64; ++k) {
    const int r = kT.rev6[k];
    // X1[k] = X[2k], X2[k] = X[2k+1]
    const double a1 = X[2 * (N / 4 - 2 * k - 1)], b1 = X[2 * (2 * k)];
    const double a2 = X[2 * (N / 4 - 2 * k - 1) + 1], b2 = X[2 * (2 * k) + 1];
    re1[r] = a1 * kT.xcos2[k] - b1 * kT.xsin2[k];
    im1[r] = b1 * kT.xcos2[k] + a1 * kT.xsin2[k];
    re2[r] = a2 * kT.xcos2[k] - b2 * kT.xsin2[k];
    im2[r] = b2 * kT.xcos2[k] + a2 * kT.xsin2[k];
  }
  ifft(re1, im1, 64);
  ifft(re2, im2, 64);
  double yr1[64], yi1[64], yr2[64], yi2[64];
  for (int n = 0; n < 64; ++n) {
    yr1[n] = re1[n] * kT.xcos2[n] - im1[n] * kT.xsin2[n];
    yi1[n] = im1[n] * kT.xcos2[n] + re1[n] * kT.xsin2[n];
    yr2[n] = re2[n] * kT.xcos2[n] - im2[n] * kT.xsin2[n];
    yi2[n] = im2[n] * kT.xcos2[n] + re2[n] * kT.xsin2[n];
  }
  for (int n = 0; n < N / 8; ++n) {
    x[2 * n] = -yi1[n] * w[2 * n];
    x[2 * n + 1] = yr1[N / 8 - n - 1] * w[2 * n + 1];
    x[N / 4 + 2 * n] = -yr1[n] * w[N / 4 + 2 * n];
    x[N / 4 + 2 * n + 1] = yi1[N / 8 - n - 1] * w[N / 4 + 2 * n + 1];
    x[N / 2 + 2 * n] = -yr2[n] * w[N / 2 - 2 * n - 1];
    x[N / 2 + 2 * n + 1] = yi2[N / 8 - n - 1] * w[N / 2 - 2 * n - 2];
    x[3 * N / 4 + 2 * n] = yi2[n] * w[N / 4 - 2 * n - 1];
    x[3 * N / 4 + 2 * n + 1] = -yr2[N / 8 - n - 1] * w[N / 4 - 2 * n - 2];
  }
}

int to_pcm16_c(const double (*block)[6], int16_t* out, int channels) {
  int k = 0;
  for (int row = 0; row < 256; ++row)
    for (int c = 0; c < channels; ++c) out[k++] = ac3_pcm16(block[row][c]);
  return k;
}

void mix_into_c(double* acc, const double* x, double m, int n) {
  for (int k = 0; k < n; ++k) acc[k] += m * x[k];
}

void overlap_c(const double* a, double* d, double* out, int stride) {
  for (int k = 0; k < 256; ++k) {
    double v = 2.0 * (a[k] + d[k]);
    // Ordered compares are false for NaN, so NaN falls through both limits unchanged.
    v = v > 0.999999999 ? 0.999999999 : v < -1.0 ? -1.0 : v;
    out[k * stride] = v;
    // The second half of this block's windowed values becomes the delay added to the next block's
    // first half.
    d[k] = a[256 + k];
  }
}

void mix_c(double* out, const double* const* x, const double* m, int nx) {
  for (int k = 0; k < 256; ++k) {
    double v = 0.0;
    for (int j = 0; j < nx; ++j) v += m[j] * x[j][k];
    out[k] = v;
  }
}

// Field order must follow Ac3Dsp: transform, PCM conversion, mix_into, mix, overlap.
const Ac3Dsp kPlain = {imdct_window_c, to_pcm16_c, mix_into_c, mix_c, overlap_c};

}  // namespace

#if TAMSEL_X86_SIMD
extern const Ac3Dsp ac3_dsp_avx2;
#endif

const Ac3Dsp* ac3_dsp_for(CpuLevel level) {
  switch (level) {
    case CpuLevel::c: return &kPlain;
#if TAMSEL_X86_SIMD
    case CpuLevel::avx2: return &ac3_dsp_avx2;
#endif
    // Levels with no table of their own here yield nullptr.
    default: return nullptr;
  }
}

const Ac3Dsp& ac3_dsp() {
  static const Ac3Dsp& dsp = cpu_pick(ac3_dsp_for);
  return dsp;
}
