// AC-3 inverse transform: each level against the plain kernel bit for bit,
// for long and short blocks, on random, full-scale, mixed-magnitude and
// zero coefficients, with guards around the 512 output values.
#include <cmath>

#include "audio/codec/ac3_dsp.h"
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
}

checkasm::Family<Ac3Dsp> family("Ac3Dsp", ac3_dsp_for, check_ac3);

}  // namespace
