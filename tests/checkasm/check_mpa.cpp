// MPEG audio kernels: synthesis window sums and their PCM, the long-block
// IMDCT with its window and overlap, and the matrixing (the 32-point DCT
// spread over 64 values), each level against the plain kernel bit for bit,
// on random values, full-scale values, values of mixed magnitude, zeros and
// (for the IMDCT) zeros of both signs among others, with guards around
// every destination; the plain matrixing against its definition.
#include <cmath>
#include <cstring>

#include "audio_codec/mpa_dsp.h"
#include "audio_codec/mpa_tables.h"
#include "checkasm.h"

namespace {

using checkasm::Canvas;

enum class Values { random, full, mixed, zero, special, sparse };
constexpr Values kValues[] = {Values::random, Values::full, Values::mixed, Values::zero};
const char* const kValueNames[] = {"random",  "full scale", "mixed magnitudes", "zeros", "infinities and NaN",
                                   "sparse"};

void make(double* d, int n, Values how, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < n; ++i) {
    switch (how) {
      case Values::random: d[i] = u(rng); break;
      case Values::full: d[i] = rng() & 1 ? 32767.0 : -32768.0; break;
      case Values::mixed: d[i] = u(rng) * std::ldexp(1.0, static_cast<int>(rng() % 60) - 30); break;
      case Values::zero: d[i] = 0.0; break;
      case Values::special: {
        const uint32_t r = rng() % 8;
        d[i] = r == 0 ? HUGE_VAL : r == 1 ? -HUGE_VAL : r == 2 ? std::nan("") : u(rng);
        break;
      }
      case Values::sparse: {  // zeros of both signs among random values
        const uint32_t r = rng() % 4;
        d[i] = r == 0 ? 0.0 : r == 1 ? -0.0 : u(rng);
        break;
      }
    }
  }
}

void check_mpa(checkasm::Checker<MpaDsp>& c) {
  const MpaTables& t = mpa_tables();
  if (auto k = c.kernel("synth_window", &MpaDsp::synth_window)) {
    // Mono, then each channel of an interleaved pair on its own: the other
    // channel's values must keep the canvas pattern.
    static const int kLayouts[3][2] = {{1, 0}, {2, 0}, {2, 1}};
    static const Values kSynthValues[] = {Values::random, Values::full, Values::mixed, Values::zero,
                                          Values::special};
    double ring[16][64];
    for (Values how : kSynthValues) {
      for (int round = 0; round < 20; ++round) {
        make(&ring[0][0], 16 * 64, how, c.rng());
        const double* v[16];
        for (int p = 0; p < 16; ++p) v[p] = ring[(p + round) & 15] + (p & 1 ? 32 : 0);
        for (const auto& lay : kLayouts) {
          const int width = 32 * lay[0] * 2;
          Canvas ref(width, 1, width, 2 * (round % 16), 7), cand(width, 1, width, 2 * (round % 16), 7);
          k.ref(v, t.win, t.win_odd, reinterpret_cast<int16_t*>(ref.data()), lay[0], lay[1]);
          k.cand(v, t.win, t.win_odd, reinterpret_cast<int16_t*>(cand.data()), lay[0], lay[1]);
          if (!c.same(ref, cand, "%s values, round %d, channel %d of %d", kValueNames[static_cast<int>(how)], round,
                      lay[1], lay[0]))
            return;
        }
      }
    }
    const double* v[16];
    for (int p = 0; p < 16; ++p) v[p] = ring[p];
    int16_t pcm[64];
    c.bench([&] { k.cand(v, t.win, t.win_odd, pcm, 2, 1); });
  }
  if (auto k = c.kernel("imdct36", &MpaDsp::imdct36)) {
    double cosines[18][18];
    for (int kk = 0; kk < 18; ++kk)
      for (int n = 0; n < 18; ++n) cosines[kk][n] = std::cos(M_PI / 18 * (n + 0.5) * (kk + 0.5));
    double x[18], w[36], overlap[18];
    make(w, 36, Values::random, c.rng());
    // No NaN: which NaN an operation passes on may differ, and here the
    // values are compared bit for bit before they become PCM.
    static const Values kImdctValues[] = {Values::random, Values::full, Values::mixed, Values::zero, Values::sparse};
    for (Values how : kImdctValues) {
      for (int round = 0; round < 50; ++round) {
        make(x, 18, how, c.rng());
        make(overlap, 18, how, c.rng());
        // Outputs and the new overlap side by side on one canvas.
        Canvas ref(36 * 8, 1, 36 * 8, 8 * (round % 4), 3), cand(36 * 8, 1, 36 * 8, 8 * (round % 4), 3);
        double* r = reinterpret_cast<double*>(ref.data());
        double* d = reinterpret_cast<double*>(cand.data());
        std::memcpy(r + 18, overlap, sizeof overlap);
        std::memcpy(d + 18, overlap, sizeof overlap);
        const bool odd = round & 1;
        k.ref(x, cosines, w, r + 18, r, odd);
        k.cand(x, cosines, w, d + 18, d, odd);
        if (!c.same(ref, cand, "%s values, round %d, %s subband", kValueNames[static_cast<int>(how)], round,
                    odd ? "odd" : "even"))
          return;
      }
    }
    double out[18];
    c.bench([&] { k.cand(x, cosines, w, overlap, out, true); });
  }
  if (auto k = c.kernel("dct64", &MpaDsp::dct64)) {
    const double* f[5] = {t.dct_factor32, t.dct_factor16, t.dct_factor8, t.dct_factor4, t.dct_factor2};
    double x[32];
    for (Values how : kValues) {
      for (int round = 0; round < 50; ++round) {
        make(x, 32, how, c.rng());
        Canvas ref(64 * 8, 1, 64 * 8, 8 * (round % 4), 5), cand(64 * 8, 1, 64 * 8, 8 * (round % 4), 5);
        k.ref(x, reinterpret_cast<double*>(ref.data()), f);
        k.cand(x, reinterpret_cast<double*>(cand.data()), f);
        if (!c.same(ref, cand, "%s values, round %d", kValueNames[static_cast<int>(how)], round)) return;
        if (how == Values::random) {
          double V[64];
          std::memcpy(V, ref.data(), sizeof V);
          for (int i = 0; i < 64; ++i) {
            double want = 0.0;
            for (int kk = 0; kk < 32; ++kk) want += x[kk] * std::cos(M_PI * (16 + i) * (2 * kk + 1) / 64.0);
            if (std::fabs(V[i] - want) > 1e-12)
              return static_cast<void>(c.fail("the plain matrixing gives %.15g for value %d, not %.15g", V[i], i, want));
          }
        }
      }
    }
    double out[64];
    c.bench([&] { k.cand(x, out, f); });
  }
}

checkasm::Family<MpaDsp> family("MpaDsp", mpa_dsp_for, check_mpa);

}  // namespace
