// AC-3 kernels, each level against the plain kernel bit for bit: the
// inverse transform for long and short blocks on random, full-scale,
// mixed-magnitude and zero coefficients, the PCM conversion at its
// rounding and clipping edges, the mixing of a channel into an output and
// of several channels at once, and the overlap of an output's block at its limits and strides; guards around
// every output.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_codec/ac3_dsp.h"
#include "checkasm.h"

namespace {

using checkasm::Canvas;

void check_ac3(checkasm::Checker<Ac3Dsp>& c) {
  if (auto k = c.kernel("imdct_window", &Ac3Dsp::imdct_window)) {
    static const char* const kNames[] = {"random", "full scale", "mixed magnitudes", "zeros"};
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double coef[256];
    for (int how = 0; how < 4; ++how) {
      for (int round = 0; round < 20; ++round) {
        for (double& v : coef) {
          switch (how) {
            case 0: v = u(c.rng()); break;
            case 1: v = c.rng()() & 1 ? 0.999999999 : -1.0; break;
            case 2: v = u(c.rng()) * std::ldexp(1.0, static_cast<int>(c.rng()() % 40) - 30); break;
            default: v = 0.0;
          }
        }
        for (bool short_blocks : {false, true}) {
          Canvas ref(512 * 8, 1, 512 * 8, 8 * (round % 4), 11), cand(512 * 8, 1, 512 * 8, 8 * (round % 4), 11);
          k.ref(coef, short_blocks, reinterpret_cast<double*>(ref.data()));
          k.cand(coef, short_blocks, reinterpret_cast<double*>(cand.data()));
          if (!c.same(ref, cand, "%s coefficients, %s blocks, round %d", kNames[how], short_blocks ? "short" : "long",
                      round))
            return;
        }
      }
    }
    double out[512];
    c.bench([&] { k.cand(coef, false, out); });
  }
  if (auto k = c.kernel("to_pcm16", &Ac3Dsp::to_pcm16)) {
    // In range, at and around the rounding and clipping edges, far out of
    // range, infinities and NaN; every channel count.
    static const double kEdges[] = {0.5 / 32768, -0.5 / 32768, 1.5 / 32768, -1.5 / 32768, 32766.5 / 32768,
                                    32767.0 / 32768, -32767.5 / 32768, -32768.5 / 32768, 0.999999999, -1.0,
                                    3.0, -3.0, HUGE_VAL, -HUGE_VAL, std::nan(""), -0.0};
    std::uniform_real_distribution<double> u(-1.1, 1.1);
    static double block[256][6];
    for (int round = 0; round < 8; ++round) {
      for (auto& row : block)
        for (double& v : row) v = c.rng()() % 4 ? u(c.rng()) : kEdges[c.rng()() % 16];
      for (int channels = 1; channels <= 6; ++channels) {
        const int width = 256 * channels * 2;
        Canvas ref(width, 1, width, 2 * (round % 8), 13), cand(width, 1, width, 2 * (round % 8), 13);
        const int n_ref = k.ref(block, reinterpret_cast<int16_t*>(ref.data()), channels);
        const int n_cand = k.cand(block, reinterpret_cast<int16_t*>(cand.data()), channels);
        if (n_ref != n_cand) return static_cast<void>(c.fail("%d values written, not %d", n_cand, n_ref));
        if (!c.same(ref, cand, "%d channels, round %d", channels, round)) return;
      }
    }
    static int16_t pcm[512];
    c.bench([&] { k.cand(block, pcm, 2); });
  }
  if (auto k = c.kernel("mix_into", &Ac3Dsp::mix_into)) {
    // Random, full-scale and tiny values, zero and negative factors, both
    // lengths; a fused product and sum would differ in the last bits.
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    static const double kFactors[] = {0.7071067811865476, -0.5, 0.0, 1.0, 3.1622776601683795e-3};
    double x[512];
    for (int round = 0; round < 16; ++round) {
      for (double& v : x) v = u(c.rng()) * std::ldexp(1.0, static_cast<int>(c.rng()() % 40) - 30 * (round & 1));
      const double m = kFactors[round % 5] * (1.0 + u(c.rng()) * 1e-3);
      for (int n : {256, 512}) {
        Canvas ref(n * 8, 1, n * 8, 8 * (round % 4), 17), cand(n * 8, 1, n * 8, 8 * (round % 4), 17);
        double* r = reinterpret_cast<double*>(ref.data());
        double* d = reinterpret_cast<double*>(cand.data());
        for (int i = 0; i < n; ++i) r[i] = d[i] = u(c.rng());
        k.ref(r, x, m, n);
        k.cand(d, x, m, n);
        if (!c.same(ref, cand, "%d values, factor %g, round %d", n, m, round)) return;
      }
    }
    static double acc[512];
    c.bench([&] { k.cand(acc, x, 0.5, 256); });
  }
  if (auto k = c.kernel("mix", &Ac3Dsp::mix)) {
    // One to six channels of mixed magnitudes, factors of both signs; a
    // fused product and sum or another order of the terms would differ.
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    static const double kFactors[] = {0.7071067811865476, -0.5, 1.0, 3.1622776601683795e-3, -0.35355339059327373};
    double in[6][256], m[6];
    const double* x[6] = {in[0], in[1], in[2], in[3], in[4], in[5]};
    for (int round = 0; round < 12; ++round) {
      for (auto& row : in)
        for (double& v : row) v = u(c.rng()) * std::ldexp(1.0, static_cast<int>(c.rng()() % 40) - 20);
      for (double& f : m) f = kFactors[c.rng()() % 5] * (1.0 + u(c.rng()) * 1e-3);
      for (int nx = 1; nx <= 6; ++nx) {
        Canvas ref(256 * 8, 1, 256 * 8, 8 * (round % 4), 23), cand(256 * 8, 1, 256 * 8, 8 * (round % 4), 23);
        k.ref(reinterpret_cast<double*>(ref.data()), x, m, nx);
        k.cand(reinterpret_cast<double*>(cand.data()), x, m, nx);
        if (!c.same(ref, cand, "%d channels, round %d", nx, round)) return;
      }
    }
    static double out[256];
    c.bench([&] { k.cand(out, x, m, 5); });
  }
  if (auto k = c.kernel("overlap", &Ac3Dsp::overlap)) {
    // Sums inside, at and past both limits, infinities and NaN; the
    // decoder's strides (one slot of six, and alone).
    static const double kEdges[] = {0.4999999995, 0.49999999951, -0.5, -0.50000000001, 0.6, -0.6,
                                    HUGE_VAL,     -HUGE_VAL,     std::nan(""), -0.0};
    std::uniform_real_distribution<double> u(-0.6, 0.6);
    double acc[512], delay[256];
    for (int round = 0; round < 8; ++round) {
      for (double& v : acc) v = c.rng()() % 4 ? u(c.rng()) : kEdges[c.rng()() % 10];
      for (double& v : delay) v = c.rng()() % 8 ? u(c.rng()) * 0.1 : 0.0;
      for (int stride : {6, 1}) {
        const int width = 256 * stride * 8;
        Canvas ref(width, 1, width, 8 * (round % 4), 19), cand(width, 1, width, 8 * (round % 4), 19);
        double delay_ref[256], delay_cand[256];
        std::copy(std::begin(delay), std::end(delay), delay_ref);
        std::copy(std::begin(delay), std::end(delay), delay_cand);
        k.ref(acc, delay_ref, reinterpret_cast<double*>(ref.data()), stride);
        k.cand(acc, delay_cand, reinterpret_cast<double*>(cand.data()), stride);
        if (!c.same(ref, cand, "stride %d, round %d", stride, round)) return;
        if (std::memcmp(delay_ref, delay_cand, sizeof delay_ref) != 0)
          return static_cast<void>(c.fail("delay line differs, stride %d, round %d", stride, round));
      }
    }
    static double out[256 * 6];
    c.bench([&] { k.cand(acc, delay, out, 6); });
  }
}

checkasm::Family<Ac3Dsp> family("Ac3Dsp", ac3_dsp_for, check_ac3);

}  // namespace
