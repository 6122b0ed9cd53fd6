// Levels chosen by rate and distortion: an isolated small level far down
// the scan is not worth its code, a large one is; and against the plain
// levels the choice never costs more, measured with the standard's own
// reconstruction of each level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "encode/enc_dct.h"
#include "encode/enc_rdoq.h"
#include "encode/enc_sequence.h"
#include "encode/encoder.h"
#include "foundation/seq_header.h"
#include "support.h"

namespace {

struct Kind {
  bool intra;
  int mquant;
};

// Transformed coefficients (the forward transform's scaling) of a block
// whose true DCT is `f`.
void scaled_of(const double f[64], int16_t out[64]) {
  for (int i = 0; i < 64; ++i) out[i] = static_cast<int16_t>(std::lround(f[i] * 8.0 * kAanScale[i] / 16384.0));
}

// Squared error against `f` of the levels reconstructed as a decoder does
// (no mismatch control), plus lambda x bits of their codes.
double cost_of(const double f[64], const int16_t* levels, const uint8_t* scan, const uint8_t* w, const Kind& k,
               double lambda_scale) {
  double d = 0;
  int bits = 0, run = 0;
  bool first = true, any = false;
  for (int p = k.intra ? 1 : 0; p < 64; ++p) {
    const int i = scan[p];
    const int l = levels[i];
    const double r = !l ? 0.0
                   : k.intra ? l * w[i] * k.mquant / 16.0
                             : (2 * l + (l > 0 ? 1 : -1)) * w[i] * k.mquant / 32.0;
    d += (f[i] - r) * (f[i] - r);
    if (!l) {
      ++run;
      continue;
    }
    bits += run_level_bits(0, run, l, first && !k.intra, false);
    first = false;
    any = true;
    run = 0;
  }
  if (any || k.intra) bits += k.intra ? 2 : 3;
  return d + lambda_scale * k.mquant * k.mquant * bits;
}

TEST(LevelChoice, DropsAnIsolatedSmallLevelAndKeepsLargeOnes) {
  uint8_t w[64];
  std::memset(w, 16, sizeof w);
  int32_t matrix[64];
  scale_quant_matrix(matrix, w);
  for (const Kind k : {Kind{false, 8}, Kind{true, 8}}) {
    double f[64] = {};
    f[kZigZag[1]] = 60;                                   // several steps
    f[kZigZag[50]] = k.intra ? 8.5 : 1.2 * k.mquant;     // level 1, long run before it
    int16_t src[64], plain[65], chosen[65];
    scaled_of(f, src);
    if (k.intra) quant_intra(src, matrix, k.mquant, 0, 2047, plain);
    else quant_non_intra(src, matrix, k.mquant, 2047, plain);
    ASSERT_NE(plain[kZigZag[50]], 0);
    LevelChoice c;
    c.matrix = matrix;
    c.mquant = k.mquant;
    c.intra = k.intra;
    for (const double lambda : {0.0, 0.2}) {
      std::memcpy(chosen, plain, sizeof chosen);
      c.lambda_scale = lambda;
      uint64_t mask = 0;
      EXPECT_EQ(choose_levels(src, chosen, kZigZag, c, &mask), 1);
      EXPECT_EQ(mask, scan_order_mask(chosen, kZigZag, k.intra));
      EXPECT_EQ(chosen[kZigZag[1]], plain[kZigZag[1]]) << k.intra;
      EXPECT_EQ(chosen[kZigZag[50]] != 0, lambda == 0) << k.intra;
      EXPECT_EQ(chosen[64], lambda == 0 ? plain[64] : plain[64] - 1);
    }
  }
}

TEST(LevelChoice, NeverCostsMoreThanThePlainLevels) {
  std::mt19937 rng(47);
  std::normal_distribution<double> coef(0.0, 1.0);
  uint8_t w[64];
  for (int i = 0; i < 64; ++i) w[i] = static_cast<uint8_t>(16 + (i % 8 + i / 8) * 3);
  int32_t matrix[64];
  scale_quant_matrix(matrix, w);
  // Trials alternate between two scans (the zig-zag and its transpose), so
  // that nothing kept from one block's scan leaks into the next.
  uint8_t transposed[64];
  for (int p = 0; p < 64; ++p) transposed[p] = static_cast<uint8_t>((kZigZag[p] % 8) * 8 + kZigZag[p] / 8);
  for (const Kind k : {Kind{false, 4}, Kind{false, 16}, Kind{true, 6}, Kind{true, 24}}) {
    for (int trial = 0; trial < 200; ++trial) {
      const uint8_t* scan = trial % 2 ? transposed : kZigZag;
      double f[64];
      for (int i = 0; i < 64; ++i) f[i] = coef(rng) * 40.0 / (1 + (i % 8 + i / 8));
      int16_t src[64], plain[65], chosen[65];
      scaled_of(f, src);
      if (k.intra) quant_intra(src, matrix, k.mquant, 0, 2047, plain);
      else quant_non_intra(src, matrix, k.mquant, 2047, plain);
      std::memcpy(chosen, plain, sizeof chosen);
      LevelChoice c;
      c.matrix = matrix;
      c.mquant = k.mquant;
      c.intra = k.intra;
      c.lambda_scale = 0.2;
      uint64_t mask = ~0ull;
      const int coded = choose_levels(src, chosen, scan, c, &mask);
      // The writers take the kept levels' positions from here.
      EXPECT_EQ(mask, scan_order_mask(chosen, scan, k.intra));
      int count = 0;
      for (int i = k.intra ? 1 : 0; i < 64; ++i) {
        // Each level is the plain one or one step nearer zero.
        const int a = std::abs(plain[i]), b = std::abs(chosen[i]);
        EXPECT_TRUE(b == a || b == a - 1) << i;
        EXPECT_TRUE(!chosen[i] || (chosen[i] > 0) == (plain[i] > 0));
        count += chosen[i] != 0;
      }
      EXPECT_EQ(chosen[64], count);
      EXPECT_EQ(coded, k.intra || count > 0);
      // The true DCT the reconstruction is judged against: the input as the
      // quantiser saw it.
      double g[64];
      for (int i = 0; i < 64; ++i) g[i] = src[i] * 16384.0 / (8.0 * kAanScale[i]);
      EXPECT_LE(cost_of(g, chosen, scan, w, k, 0.2), cost_of(g, plain, scan, w, k, 0.2) * 1.0001 + 1e-6)
          << "kind " << k.intra << " q " << k.mquant << " trial " << trial;
    }
  }
}

// A predicted block of up to four levels (the search weighs every
// predecessor of so few), against every choice of each level, its level
// less one or nothing: the block keeps something exactly where some
// choice beats coding nothing, and then the best one. Levels sit near
// where they stop paying: alone, side by side, first in the scan (its run
// 0 level 1 has a code of two bits), after long runs.
TEST(LevelChoice, PredictedBlocksKeepWhatEveryChoiceFinds) {
  std::mt19937 rng(75);
  uint8_t w[64];
  std::memset(w, 16, sizeof w);
  int32_t matrix[64];
  scale_quant_matrix(matrix, w);
  int kept_blocks = 0, empty_blocks = 0;
  for (const int q : {2, 8, 20}) {
    for (const double lambda_scale : {0.15, 0.25}) {
      const double lambda = lambda_scale * q * q;
      const double step = 16.0 * q / 16.0;  // true DCT units
      for (int trial = 0; trial < 400; ++trial) {
        double f[64] = {};
        const int n = 1 + static_cast<int>(rng() % 4);
        int p = static_cast<int>(rng() % 3) - 1;  // from scan position 0 on
        for (int k = 0; k < n; ++k) {
          p += 1 + (rng() % 2 ? 0 : static_cast<int>(rng() % 12));
          // Steps: mostly level 1, some up to 3.
          const double r = 0.9 + (rng() % 1000) * (rng() % 4 ? 0.0008 : 0.0023);
          f[kZigZag[p]] = (rng() % 2 ? r : -r) * step;
        }
        int16_t src[64], plain[65], chosen[65];
        scaled_of(f, src);
        quant_non_intra(src, matrix, q, 2047, plain);
        int pos[64], a[64], m = 0;
        for (int s = 0; s < 64; ++s)
          if (plain[kZigZag[s]]) pos[m] = s, a[m++] = std::abs(plain[kZigZag[s]]);
        if (!m) continue;
        ASSERT_LE(m, 4);
        // Every choice that codes something (each level kept, one less or
        // dropped) against coding nothing (cost 0), in true DCT units.
        double best = std::numeric_limits<double>::infinity(), second = best;
        int best_pick[4] = {};
        for (int c = 0; c < 81; ++c) {
          int pick[4] = {}, code = c;
          bool valid = true, any = false;
          for (int k = 0; k < 4; ++k, code /= 3) {
            const int choice = code % 3;
            if (k < m) pick[k] = choice == 0 ? a[k] : choice == 1 ? a[k] - 1 : 0;
            valid = valid && (k < m ? choice != 1 || a[k] > 1 : choice == 0);
          }
          if (!valid) continue;
          double cost = 0;
          int run_from = 0;
          for (int k = 0; k < m; ++k) {
            if (!pick[k]) continue;
            const double x = std::abs(src[kZigZag[pos[k]]]) * 2048.0 / kAanScale[kZigZag[pos[k]]];
            const double e = x - (pick[k] + 0.5) * step;
            cost += e * e - x * x + lambda * run_level_bits(0, pos[k] - run_from, pick[k], !any, false);
            run_from = pos[k] + 1;
            any = true;
          }
          if (!any) continue;
          cost += 3 * lambda;  // end of block and the pattern's bit
          if (cost < best) {
            second = best;
            best = cost;
            std::memcpy(best_pick, pick, sizeof pick);
          } else if (cost < second) {
            second = cost;
          }
        }
        // Near ties the chooser's single-precision errors may go either way.
        const double margin = 1e-4 * step * step;
        const bool keeps = best < 0;
        if (std::abs(best) < margin || (keeps && second - best < margin)) continue;
        std::memcpy(chosen, plain, sizeof chosen);
        LevelChoice lc;
        lc.matrix = matrix;
        lc.mquant = q;
        lc.lambda_scale = lambda_scale;
        uint64_t mask = ~0ull;
        const int coded = choose_levels(src, chosen, kZigZag, lc, &mask);
        ASSERT_EQ(coded, keeps ? 1 : 0) << "q " << q << " trial " << trial << " best " << best;
        EXPECT_EQ(mask, scan_order_mask(chosen, kZigZag, false));
        for (int k = 0; k < m; ++k)
          EXPECT_EQ(std::abs(chosen[kZigZag[pos[k]]]), keeps ? best_pick[k] : 0)
              << "q " << q << " trial " << trial << " level " << k;
        ++(keeps ? kept_blocks : empty_blocks);
      }
    }
  }
  // Both answers were asked for many times.
  EXPECT_GT(kept_blocks, 300);
  EXPECT_GT(empty_blocks, 300);
}

// The chooser takes a level's code at a candidate's shortest possible run
// as its least: no code grows shorter at a longer run.
TEST(LevelChoice, NoCodeIsShorterAtALongerRun) {
  for (const bool mpeg1 : {false, true})
    for (const int table : {0, 1})
      for (int a = 1; a <= 300; ++a) {
        const uint8_t* row = kRunLevelLengths.row(mpeg1, table, a);
        for (int run = 1; run < 64; ++run)
          ASSERT_GE(row[run], row[run - 1]) << "MPEG-1 " << mpeg1 << " table " << table << " level " << a << " run " << run;
      }
}

// Detail moving under grain, coded at constant `rate` (GOP 6, M 3) with
// the level choice off at quantisers up to `plain_to` (-1: the encoder's
// own) or, with `choose` 0, everywhere after the first picture: the
// stream and its mean PSNR-Y.
struct RatedCoding {
  std::vector<uint8_t> bytes;
  double psnr = 0;
  double mean_q = 0;
};
RatedCoding code_at_rate(int rate, int plain_to, bool choose = true) {
  constexpr int kW = 176, kH = 144, kPictures = 7;
  SeqHdr seq;
  seq.setup(kW, kH, 0, 25.0, 1);
  seq.set_bit_rate(rate);
  seq.vbv_buffer_size = 112;
  RecordVideoSetup p;
  p.gop_size = 6;
  p.ref_distance = 3;
  p.seqhdr = &seq;
  int result = 1;
  Encoder enc(p, &result);
  EXPECT_EQ(result, 0);
  if (plain_to >= 0) enc.plain_levels_to = plain_to;
  const auto picture = [&](Frame& f, int n) {
    uint32_t seed = 777u + uint32_t(n);
    for (int y = 0; y < f.padded_height(); ++y)
      for (int x = 0; x < f.padded_width(); ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int v = ((x + 3 * n) * 7 + y * 5 + (((x + 3 * n) * y) & 63)) % 200 + 28 + int(seed >> 28) - 8;
        f.y_plane()[y * f.padded_width() + x] = uint8_t(v);
      }
    std::memset(f.cb_plane(), 120, size_t(f.c_size()));
    std::memset(f.cr_plane(), 136, size_t(f.c_size()));
  };
  RatedCoding out;
  Frame src(kW, kH, 1, 0);
  int coded = 0, mbs = 0;
  SequenceEncoder coder(enc, 6, 3, false, false, [&](const CodedPicture& c) {
    out.bytes.insert(out.bytes.end(), c.data, c.data + c.size);
    if (c.is_end()) return true;
    if (!choose) enc.level_lambda[0] = enc.level_lambda[1] = enc.level_lambda_intra = 0;
    picture(src, int(c.number));
    out.psnr += tsupport::psnr(enc.recon->y_plane(), src.y_plane(), size_t(src.y_size()));
    for (const MBInfo& m : enc.mbinfo) out.mean_q += m.quantiser_scale, ++mbs;
    ++coded;
    return true;
  });
  Frame f(kW, kH, 1, 0);
  for (int n = 0; n < kPictures; ++n) {
    picture(f, n);
    f.set_stream_frame(n);
    EXPECT_TRUE(coder.push(f));
  }
  EXPECT_TRUE(coder.finish());
  EXPECT_EQ(coded, kPictures);
  out.psnr /= std::max(coded, 1);
  out.mean_q /= std::max(mbs, 1);
  return out;
}

// Near the finest step the rate control can spend the bits the level
// choice saves on hardly any finer coding, and at the finest they only
// became stuffing: there every macroblock after the first picture (whose
// quantiser was a guess) keeps its plain levels, as with the choice off,
// and looks better than with the choice. At coarse steps the choice still
// works.
TEST(LevelChoice, PlainLevelsAtTheFinestSteps) {
  const RatedCoding fine = code_at_rate(12000000, -1), fine_off = code_at_rate(12000000, -1, false),
                    fine_chosen = code_at_rate(12000000, 0);
  ASSERT_LE(fine.mean_q, 4.0);
  EXPECT_EQ(fine.bytes, fine_off.bytes);
  EXPECT_GT(fine.psnr, fine_chosen.psnr + 1.0);  // 2.7 dB here
  const RatedCoding coarse = code_at_rate(600000, -1), coarse_off = code_at_rate(600000, -1, false);
  ASSERT_GT(coarse.mean_q, 8.0);
  EXPECT_NE(coarse.bytes, coarse_off.bytes);
  EXPECT_GT(coarse.psnr, coarse_off.psnr + 0.05);  // 0.12 dB here
}

}  // namespace
