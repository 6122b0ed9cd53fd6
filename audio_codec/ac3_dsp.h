// Kernels of the AC-3 decoder's inverse transform and PCM output, chosen once per process
// from the processor level. Every variant computes each value with the same
// operations in the same order as the plain one, so the PCM never depends
// on the machine.
#pragma once

#include <cstdint>

#include "foundation/cpu.h"

// Twiddles, bit-reversal orders and the window of the transform, built once.
struct Ac3Transform {
  double xcos1[128], xsin1[128], xcos2[64], xsin2[64];
  double stage_r[8][64], stage_i[8][64];  // e^{j 2 pi k / 2^stage}, k < 2^(stage-1)
  uint8_t rev7[128], rev6[64];
  double xcos1_rev[128], xsin1_rev[128];  // xcos1 and xsin1 in bit-reversed order
  // The window factor of each output value: quarter q (128 values) takes
  // even[q][n] for value 2n and odd[q][n] for value 2n + 1.
  double even[4][64], odd[4][64];
  Ac3Transform();
};
const Ac3Transform& ac3_transform();

struct Ac3Dsp {
  // The inverse transform of one channel's 256 coefficients into 512
  // windowed values (two short transforms when short_blocks is set).
  void (*imdct_window)(const double* coef, bool short_blocks, double* out512);
  // One block of doubles ([256][6]) to interleaved 16-bit, the first
  // `channels` slots of each row: x 32768 rounded half up, clipped; NaN
  // gives 0. Returns channels x 256.
  int (*to_pcm16)(const double (*block)[6], int16_t* out, int channels);
  // acc[k] += m x[k] for k < n (n a multiple of 4): one channel's share of
  // an output, a product then a sum (never fused).
  void (*mix_into)(double* acc, const double* x, double m, int n);
  // out[k] = 0 + m[0] x[0][k] + m[1] x[1][k] + ... for k < 256, summed in
  // that order (nx >= 1): the mix of nx channels into one output, each term
  // a product then a sum as in mix_into over a cleared output.
  void (*mix)(double* out, const double* const* x, const double* m, int nx);
  // One output's block: out[k stride] = 2 (acc[k] + delay[k]) limited to
  // [-1, 0.999999999] (NaN passes), then delay[k] = acc[256 + k]; k < 256.
  void (*overlap)(const double* acc, double* delay, double* out, int stride);
};

// The plain conversion of one value, shared by every variant's odd cases.
inline int16_t ac3_pcm16(double v) {
  const double x = v * 32768.0;
  if (!(x == x)) return 0;
  // floor(x + 0.5) by truncation of a positive number, once in range
  return static_cast<int16_t>(x >= 32767.0 ? 32767 : x < -32767.5 ? -32768 : static_cast<int>(x + 32768.5) - 32768);
}

const Ac3Dsp* ac3_dsp_for(CpuLevel level);
const Ac3Dsp& ac3_dsp();
