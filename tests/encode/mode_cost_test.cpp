// The cost of a block coded intra or predicted: its squared error is the
// one a decoder's reconstruction leaves (levels dequantised as the standard
// says, an exact inverse transform), its bits those of its codes.
#include "encode/mode_cost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "encode/enc_dct.h"
#include "encode/enc_rdoq.h"
#include "foundation/seq_header.h"

namespace {

// Exact 8x8 inverse DCT (orthonormal) of `f` into `out`.
void idct(const double f[64], double out[64]) {
  const double pi = std::acos(-1.0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          const double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
          s += cu * cv * f[8 * v + u] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
        }
      out[8 * y + x] = s / 4;
    }
}

struct Case {
  bool intra;
  int mquant;
  int dc_precision;
};

TEST(ModeCost, ErrorIsWhatTheDecoderReconstructs) {
  std::mt19937 rng(5);
  std::normal_distribution<double> grain(0.0, 9.0);
  const Case cases[] = {{true, 4, 2}, {true, 12, 0}, {true, 40, 1}, {false, 4, 0}, {false, 12, 0}, {false, 40, 0}};
  for (const Case& k : cases) {
    const uint8_t* w = k.intra ? kDefaultIntraMatrix : kBuiltinNonIntraMatrix;
    int32_t matrix[64];
    scale_quant_matrix(matrix, w);
    BlockCoding c;
    c.matrix = matrix;
    c.mquant = k.mquant;
    c.intra = k.intra;
    c.dc_precision = k.dc_precision;
    c.scan = kZigZag;
    c.prepare();
    for (int trial = 0; trial < 20; ++trial) {
      uint8_t src[64], pred[64];
      for (int i = 0; i < 64; ++i) {
        const double base = 100 + 6 * (i % 8) + 3 * (i / 8);
        src[i] = static_cast<uint8_t>(std::clamp(std::lround(base + grain(rng)), 0l, 255l));
        pred[i] = static_cast<uint8_t>(std::clamp(std::lround(base + grain(rng)), 0l, 255l));
      }
      int dc_pred = 0;
      const BlockCost got = block_cost(c, src, k.intra ? nullptr : pred, 8, &dc_pred, false);
      // The same levels, reconstructed as a decoder does.
      int16_t x[64], level[65];
      for (int i = 0; i < 64; ++i) x[i] = static_cast<int16_t>(src[i] - (k.intra ? 128 : pred[i]));
      fdct_8x8(x);
      if (k.intra) quant_intra(x, matrix, k.mquant, k.dc_precision, 2047, level);
      else quant_non_intra(x, matrix, k.mquant, 2047, level);
      double f[64], r[64];
      for (int i = 0; i < 64; ++i) {
        const int l = level[i];
        f[i] = k.intra ? l * w[i] * k.mquant / 16.0 : l ? (2 * l + (l > 0 ? 1 : -1)) * w[i] * k.mquant / 32.0 : 0.0;
      }
      if (k.intra) f[0] = level[0] * (8 >> k.dc_precision);
      idct(f, r);
      double want = 0;
      for (int i = 0; i < 64; ++i) {
        const double e = src[i] - (k.intra ? 128 : pred[i]) - r[i];
        want += e * e;
      }
      // The forward transform is within a unit and a half of exact.
      EXPECT_NEAR(got.error, want, 0.02 * want + 20) << k.intra << " q " << k.mquant << " trial " << trial;
      if (k.intra) EXPECT_EQ(dc_pred, level[0]);
      EXPECT_EQ(got.bits > 0, k.intra || level[64] > 0);
    }
  }
}

TEST(ModeCost, BitsOfBlocksWithoutDetail) {
  int32_t intra_m[64], flat[64];
  scale_quant_matrix(intra_m, kDefaultIntraMatrix);
  scale_quant_matrix(flat, kBuiltinNonIntraMatrix);
  uint8_t grey[64];
  std::fill(grey, grey + 64, uint8_t{136});
  BlockCoding c;
  c.matrix = flat;
  c.mquant = 8;
  c.scan = kZigZag;
  c.prepare();
  // Predicted exactly: nothing coded, nothing lost.
  int dc = 0;
  BlockCost none = block_cost(c, grey, grey, 8, &dc, false);
  EXPECT_EQ(none.bits, 0);
  EXPECT_EQ(none.error, 0);
  // Intra at DC precision 8 bits: level 8 against 0 is a size-4 DC (3 + 4
  // bits) and the end of block (2 bits); against 8 a size-0 DC (3 bits).
  c.matrix = intra_m;
  c.intra = true;
  c.prepare();
  BlockCost flat_intra = block_cost(c, grey, nullptr, 8, &dc, false);
  EXPECT_EQ(dc, 8);
  EXPECT_EQ(flat_intra.bits, 3 + 4 + 2);
  EXPECT_NEAR(flat_intra.error, 0, 1e-9);
  flat_intra = block_cost(c, grey, nullptr, 8, &dc, true);
  EXPECT_EQ(flat_intra.bits, 2 + 2);
  // The second table ends a block in four bits.
  c.table = 1;
  EXPECT_EQ(block_cost(c, grey, nullptr, 8, &dc, false).bits, 3 + 4);
}

}  // namespace
