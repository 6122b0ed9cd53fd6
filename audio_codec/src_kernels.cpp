/*
 * Builds the six conversion plans between 32, 44.1 and 48 kHz once, on the first src_plan call,
 * and runs them with kernels that form each output from up to five input frames. The 32/48 kHz
 * pairs use fixed one-block weight tables. Pairs with 44.1 kHz get per-phase weights from a small
 * least-squares solve over a 40-block cycle. src_walk_blocks steps through the blocks, run_plan
 * sums the taps and rounds, and src_dsp_for maps a CPU level to the plain table or the SSE2 one.
 */
#include "audio_codec/src_kernels.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Weights of the 32/48 kHz members, output by output of one block.
struct FixedOut {
  // base is the first tap frame, counted from the block's first buffer frame; weights not listed
  // stay 0, and a zero fifth weight makes the kernel skip that tap.
  int base;
  int w[5];
};

// 32 to 48 kHz: 4 input frames give 6 outputs at positions 0, 2/3, 4/3, 2, 8/3 and 10/3. Outputs 0
// and 3 fall on a frame and copy it, and base 2 steps over the two history frames that prime puts
// in front.
const FixedOut k48from32[6] = {{2, {1024}},           {1, {-24, 325, 791, -65}}, {2, {-65, 791, 325, -24}},
                               {4, {1024}},           {3, {-24, 325, 791, -65}}, {4, {-65, 791, 325, -24}}};

// 48 to 32 kHz: 12 frames give 8 outputs at positions 0, 1.5, 3 and so on. Whole positions use
// five symmetric taps centred on the frame (base 0 centres on buffer frame 2, the first real one),
// and half positions average the two neighbours.
const FixedOut k32from48[8] = {{0, {-12, 161, 720, 161, -12}}, {3, {515, 515}}, {3, {-12, 161, 720, 161, -12}},
                               {6, {515, 515}},                {6, {-12, 161, 720, 161, -12}}, {9, {515, 515}},
                               {9, {-12, 161, 720, 161, -12}}, {12, {515, 515}}};

// Fills row j of the tap table from outs, moving every base by shift.
void put_fixed(SrcPlan& p, int j, const FixedOut* outs, int count, int shift) {
  for (int m = 0; m < count; ++m) {
    SrcTap& t = p.taps[size_t(j) * size_t(p.max_out) + size_t(m)];
    t.base = outs[m].base + shift;
    for (int k = 0; k < 5; ++k) t.w[k] = outs[m].w[k];
  }
}

SrcPlan fixed_plan(int out_rate, int in_rate, int in_block, const FixedOut* outs, int out_block) {
  // With one block per cycle, the long block equals the normal one.
  SrcPlan p{out_rate, in_rate, in_block, out_block, in_block, out_block, 1, false, out_block, {}};
  p.taps.resize(size_t(out_block));
  put_fixed(p, 0, outs, out_block, 0);
  return p;
}

// Integral of cos(c x) for x from 0 to w, with its limit w at c = 0; these are the Gram entries of
// the fit below.
double integral_cos(double c, double w) { return c == 0.0 ? w : std::sin(c * w) / c; }

// Four taps at frames -1..2 around position f (in [0, 1), or [1, 2) at a
// cycle's edge): the least-squares fit of a delay by f over 0..8700 Hz,
// gain 1 at DC.
void phase_weights(double f, double band, int32_t w[4]) {
  // Normal equations: a[n][m] correlates taps n and m over the band, and column 4 correlates tap n
  // with the delayed target.
  double a[4][5];
  for (int n = 0; n < 4; ++n) {
    for (int m = 0; m < 4; ++m) a[n][m] = integral_cos(double(n - m), band);
    a[n][4] = integral_cos(double(n - 1) - f, band);
  }
  // Gauss-Jordan elimination with partial pivoting; afterwards a is diagonal, so each unknown is
  // its right side over its pivot.
  for (int c = 0; c < 4; ++c) {
    int piv = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    for (int k = 0; k < 5; ++k) std::swap(a[c][k], a[piv][k]);
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double q = a[r][c] / a[c][c];
      for (int k = c; k < 5; ++k) a[r][k] -= q * a[c][k];
    }
  }
  double h[4], sum = 0.0;
  for (int n = 0; n < 4; ++n) sum += h[n] = a[n][4] / a[n][n];
  // Scaled to a DC gain of exactly 1 before rounding to 1/1024, so the rounded weights need not
  // sum to 1024.
  for (int n = 0; n < 4; ++n) w[n] = static_cast<int32_t>(std::lround(h[n] / sum * 1024.0));
}

// A 44.1 kHz member: output k of a cycle sits at input frame
// origin + k x in_cycle / out_cycle from the cycle's first frame.
SrcPlan cycle_plan(int out_rate, int in_rate, int in_block, int out_block, int long_in, int long_out,
                   bool by_output, double origin) {
  // e.g. 44.1 kHz from 32 kHz: 39 x 8 + 8 = 320 input frames per 39 x 11 + 12 = 441 outputs,
  // exactly 32000 : 44100.
  const int in_cycle = 39 * in_block + long_in, out_cycle = 39 * out_block + long_out;
  SrcPlan p{out_rate, in_rate, in_block, out_block, long_in, long_out, 40, by_output,
            std::max(out_block, long_out), {}};
  p.taps.resize(size_t(40) * size_t(p.max_out));
  // 8700 Hz expressed in radians per input sample.
  const double band = 2.0 * M_PI * 8700.0 / in_rate;
  for (int j = 0; j < 40; ++j) {
    const int outs = j == 39 ? long_out : out_block;
    for (int m = 0; m < outs; ++m) {
      const int k = j * out_block + m;
      // Exact rational position, kept in integers until the fraction.
      const long num = long(k) * in_cycle;
      const long whole = num / out_cycle;
      // Measured from the block's own first frame; the j earlier blocks are all normal because the
      // long one is last. E.g. block 0, output 1 of 32→44.1: pos = 2 + 320 / 441 ≈ 2.726, first =
      // 1, phase ≈ 0.726.
      const double pos = origin + double(whole) + double(num - whole * out_cycle) / out_cycle - double(j * in_block);
      // Four frames around the position, moved back when the last would
      // pass the look-ahead (then the position falls on the third tap).
      const int consumed = j == 39 ? long_in : in_block;
      const int first = std::min(int(std::floor(pos)) - 1, consumed);
      SrcTap& t = p.taps[size_t(j) * size_t(p.max_out) + size_t(m)];
      // The fifth weight stays 0, so these plans use four taps.
      t = SrcTap{first, {0, 0, 0, 0, 0}};
      phase_weights(pos - first - 1, band, t.w);
    }
  }
  return p;
}

struct Plans {
  SrcPlan p[6];
  // The order is free, since src_plan searches by rate pair.
  Plans()
      : p{fixed_plan(48000, 32000, 4, k48from32, 6), fixed_plan(32000, 48000, 12, k32from48, 8),
          cycle_plan(44100, 32000, 8, 11, 8, 12, false, 2.0), cycle_plan(32000, 44100, 11, 8, 12, 8, true, 2.0),
          // Frame 2 cannot start these two cycles (their taps would reach past
          // the look-ahead); one output later or earlier keeps the outputs on
          // the exact grid of the input's timing.
          cycle_plan(44100, 48000, 12, 11, 12, 12, false, 2.0 + 480.0 / 441.0),
          cycle_plan(48000, 44100, 11, 12, 12, 12, true, 2.0 - 441.0 / 480.0)} {}
};

template <SrcChannels C>
inline int32_t sample_at(const int16_t* in, int stride, int frame) {
  // Stereo becomes mono before weighting, truncating toward zero.
  if constexpr (C == SrcChannels::stereo_to_mono) {
    return (int32_t(in[2 * frame]) + int32_t(in[2 * frame + 1])) / 2;
  } else {
    return in[frame * stride];
  }
}

template <SrcChannels C>
int run_plan(const SrcPlan& plan, int16_t* out, int out_stride, const int16_t* in, int in_stride, int frames, int j0,
             int* consumed) {
  return src_walk_blocks(plan, frames, j0, consumed, [&](int f, const SrcTap& t, int produced) {
    int32_t s = t.w[0] * sample_at<C>(in, in_stride, f) + t.w[1] * sample_at<C>(in, in_stride, f + 1) +
                t.w[2] * sample_at<C>(in, in_stride, f + 2) + t.w[3] * sample_at<C>(in, in_stride, f + 3);
    // Only the five-tap 48→32 kHz outputs pay for a fifth product.
    if (t.w[4]) s += t.w[4] * sample_at<C>(in, in_stride, f + 4);
    const int16_t v = src_round(s);
    if constexpr (C == SrcChannels::mono_to_stereo) {
      out[2 * produced] = out[2 * produced + 1] = v;
    } else {
      out[produced * out_stride] = v;
    }
  });
}

}  // namespace

// Each channel of interleaved stereo runs as its own pass with stride 2 over the same plan and
// frames, so both passes return the same counts.
int src_kernel_stereo_c(const SrcPlan& p, int16_t* o, int, const int16_t* i, int, int f, int j, int* c) {
  run_plan<SrcChannels::same>(p, o, 2, i, 2, f, j, c);
  return run_plan<SrcChannels::same>(p, o + 1, 2, i + 1, 2, f, j, c);
}

namespace {

// Indexed by SrcChannels: same, mono_to_stereo, stereo_to_mono.
const SrcDsp kPlain = {{run_plan<SrcChannels::same>, run_plan<SrcChannels::mono_to_stereo>,
                        run_plan<SrcChannels::stereo_to_mono>},
                       src_kernel_stereo_c};

}  // namespace

int src_kernel_c(const SrcPlan& p, int16_t* o, int os, const int16_t* i, int is, int f, int j, int* c) {
  return run_plan<SrcChannels::same>(p, o, os, i, is, f, j, c);
}
int src_kernel_m2s_c(const SrcPlan& p, int16_t* o, int os, const int16_t* i, int is, int f, int j, int* c) {
  return run_plan<SrcChannels::mono_to_stereo>(p, o, os, i, is, f, j, c);
}
int src_kernel_s2m_c(const SrcPlan& p, int16_t* o, int os, const int16_t* i, int is, int f, int j, int* c) {
  return run_plan<SrcChannels::stereo_to_mono>(p, o, os, i, is, f, j, c);
}

const SrcPlan* src_plan(int out_rate, int in_rate) {
  // Built on first use, and C++ runs a local static's initialisation once even with concurrent
  // callers; equal or unsupported rates find no plan and return null.
  static const Plans plans;
  for (const SrcPlan& p : plans.p)
    if (p.out_rate == out_rate && p.in_rate == in_rate) return &p;
  return nullptr;
}

const SrcDsp* src_dsp_for(CpuLevel level) {
  switch (level) {
    case CpuLevel::c: return &kPlain;
#if TAMSEL_X86_SIMD
    case CpuLevel::sse2: return &src_dsp_sse2;
#endif
    // A level without a table gives null.
    default: return nullptr;
  }
}

const SrcDsp& src_dsp() {
  // The table is chosen once and reused on every call.
  static const SrcDsp& d = cpu_pick(src_dsp_for);
  return d;
}
