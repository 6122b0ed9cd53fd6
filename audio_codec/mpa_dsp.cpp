/*
 * Plain kernels for the synthesis window, the long-block IMDCT and the 64-value matrixing,
 * gathered in kPlain, plus the windowing and overlap steps that the vector kernels also call.
 * mpa_dsp_for maps a processor level to its kernel table and gives null for a level it has none
 * for; mpa_dsp passes it to cpu_pick once and keeps the result.
 */
#include <cmath>

#include "audio_codec/mpa_dct32.h"
#include "audio_codec/mpa_dsp.h"

namespace {

// Rounded to nearest, ties to even (the processor's default mode, which the
// vector conversions use too), as the other decoders' 16-bit output is.
inline int16_t to_pcm(double v) {
  // Only a NaN compares unequal to itself, so NaN becomes 0, as the vector kernels mask it.
  if (!(v == v)) return 0;
  // Clamping first keeps the rounded value inside int16_t, so the cast is defined: 40000.7 gives
  // 32767.
  const double c = v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v;
  return static_cast<int16_t>(std::lrint(c));
}

void synth_window_c(const double* const* v, const double (*w0)[32], const double (*w1)[32], int16_t* out, int channels,
                    int ch) {
  double acc[32];
  for (int j = 0; j < 32; ++j) acc[j] = 0.0;
  // Both products are added together before joining acc, and p ascends, which is the order every
  // vector kernel keeps so the sums match bit for bit.
  for (int p = 0; p < 8; ++p) {
    const double* a = v[2 * p];
    const double* b = v[2 * p + 1];
    for (int j = 0; j < 32; ++j) acc[j] += w0[p][j] * a[j] + w1[p][j] * b[j];
  }
  for (int j = 0; j < 32; ++j) out[j * channels + ch] = to_pcm(acc[j]);
}

void imdct36_c(const double* x, const double (*c)[18], const double* w, double* overlap, double* out, bool odd) {
  double t[18];
  for (int n = 0; n < 18; ++n) t[n] = 0.0;
  for (int k = 0; k < 18; ++k) {
    const double xk = x[k];
    for (int n = 0; n < 18; ++n) t[n] += xk * c[k][n];
  }
  mpa_window36(t, w, overlap, out, odd);
}

void dct64_c(const double* x, double* v, const double* const* f) {
  double c[32];
  mpa_dct32(x, c, f[0], f[1], f[2], f[3], f[4]);
  mpa_expand64(c, v);
}

const MpaDsp kPlain = {synth_window_c, imdct36_c, dct64_c};

}  // namespace

void mpa_window36(const double* t, const double* w, double* overlap, double* out, bool odd) {
  double z[36];
  for (int i = 0; i < 9; ++i) z[i] = t[i + 9] * w[i];
  for (int i = 9; i < 27; ++i) z[i] = -t[26 - i] * w[i];
  for (int i = 27; i < 36; ++i) z[i] = -t[i - 27] * w[i];
  mpa_overlap18(z, overlap, out, odd);
}

// The first 18 windowed values complete this block's output; the last 18 wait in overlap for the
// next block of the same subband.
void mpa_overlap18(const double* z, double* overlap, double* out, bool odd) {
  for (int i = 0; i < 18; ++i) {
    out[i] = z[i] + overlap[i];
    overlap[i] = z[18 + i];
  }
  // The negation comes after the overlap is added, so the stored overlap is never negated.
  if (odd)
    for (int i = 1; i < 18; i += 2) out[i] = -out[i];
}

#if TAMSEL_X86_SIMD
extern const MpaDsp mpa_dsp_avx2;
extern const MpaDsp mpa_dsp_avx512;
#endif

const MpaDsp* mpa_dsp_for(CpuLevel level) {
  switch (level) {
    case CpuLevel::c: return &kPlain;
#if TAMSEL_X86_SIMD
    case CpuLevel::avx2: return &mpa_dsp_avx2;
    case CpuLevel::avx512: return &mpa_dsp_avx512;
#endif
    default: return nullptr;
  }
}

const MpaDsp& mpa_dsp() {
  // A function-local static is initialised once, even with concurrent first callers.
  static const MpaDsp& dsp = cpu_pick(mpa_dsp_for);
  return dsp;
}
