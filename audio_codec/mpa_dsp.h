// Kernels of the MPEG audio decoder's two hot loops, chosen once per
// process from the processor level. Every variant adds the same products in
// the same order as the plain one, so the PCM never depends on the machine.
#pragma once

#include <cstdint>

#include "foundation/cpu.h"

struct MpaDsp {
  // One synthesis slot: acc[j] += w0[p][j] v[2p][j] + w1[p][j] v[2p+1][j]
  // for p = 0..7, j = 0..31 (acc zeroed first; p ascending), then each sum
  // clipped to 16 bits and rounded to nearest (NaN gives 0) into
  // out[j * channels + ch]; the other channel's values are left alone.
  void (*synth_window)(const double* const* v, const double (*w0)[32], const double (*w1)[32], int16_t* out,
                       int channels, int ch);
  // The IMDCT of a long block with its window and overlap: the 18 DCT-IV
  // sums t[n] = sum over k ascending of x[k] c[k][n], then
  // mpa_window36(t, w, overlap, out, odd).
  void (*imdct36)(const double* x, const double (*c)[18], const double* w, double* overlap, double* out, bool odd);
  // The synthesis matrixing: the 32-point DCT-II of mpa_dct32.h (with the
  // scale factors of its five levels) spread over the 64 values V.
  void (*dct64)(const double* x, double* v, const double* const* factors);
};

// out[i] = z[i] + overlap[i], then overlap[i] = z[18 + i] (i < 18); an odd
// subband has its odd outputs negated (the frequency inversion).
void mpa_overlap18(const double* z, double* overlap, double* out, bool odd);
// The 36 windowed values of a long block's DCT-IV sums t, z[i] = t[i+9] w[i]
// (i < 9), -t[26-i] w[i] (9..26), -t[i-27] w[i] (27..35), through
// mpa_overlap18.
void mpa_window36(const double* t, const double* w, double* overlap, double* out, bool odd);

const MpaDsp* mpa_dsp_for(CpuLevel level);
const MpaDsp& mpa_dsp();
