#include "encode/mode_cost.h"

#include <cstdlib>

#include "encode/enc_dct.h"
#include "encode/enc_rdoq.h"

namespace {

// dct_dc_size code lengths, sizes 0..11.
constexpr uint8_t kDcSizeLuma[12] = {3, 2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 9};
constexpr uint8_t kDcSizeChroma[12] = {2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10};

int dc_bits(int diff, bool chroma) {
  int size = 0;
  for (int a = std::abs(diff); a; a >>= 1) ++size;
  if (size > 11) size = 11;
  return (chroma ? kDcSizeChroma : kDcSizeLuma)[size] + size;
}

}  // namespace

BlockCost block_cost(const BlockCoding& c, const uint8_t* src, const uint8_t* pred, int stride, int* dc_pred,
                     bool chroma) {
  alignas(32) int16_t x[64];
  int16_t level[65];
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k)
      x[8 * r + k] = static_cast<int16_t>(src[r * stride + k] - (pred ? pred[r * stride + k] : 128));
  const EncDctDsp& dsp = enc_dct_dsp();
  dsp.fdct(x);
  const int limit = c.mpeg1 ? 255 : 2047;
  if (c.intra)
    dsp.quant_intra(x, c.matrix, c.mquant, c.dc_precision, limit, level);
  else
    dsp.quant_non_intra(x, c.matrix, c.mquant, limit, level);
  BlockCost out;
  // Both in true DCT units: the coefficient and where its level reconstructs.
  const double q16 = c.mquant / 16.0;
  for (int i = c.intra ? 1 : 0; i < 64; ++i) {
    const double f = x[i] * 2048.0 / kAanScale[i];
    const int l = level[i];
    double rec = 0;
    if (l) {
      const double step = static_cast<double>(c.matrix[i]) / kAanScale[i] * q16;
      const int a = std::abs(l);
      rec = (c.intra ? a : a + 0.5) * step;
      if (l < 0) rec = -rec;
    }
    out.error += (f - rec) * (f - rec);
  }
  int first = c.intra ? 1 : 0;
  if (c.intra) {
    const double dc = x[0] / 8.0 - level[0] * (8 >> c.dc_precision);
    out.error += dc * dc;
    out.bits += dc_bits(level[0] - *dc_pred, chroma);
    *dc_pred = level[0];
  }
  int run = 0;
  bool coded = false;
  for (int p = first; p < 64; ++p) {
    const int l = level[c.scan[p]];
    if (!l) {
      ++run;
      continue;
    }
    out.bits += run_level_bits(c.intra ? c.table : 0, run, l, !c.intra && !coded, c.mpeg1);
    coded = true;
    run = 0;
  }
  if (c.intra)
    out.bits += c.table ? 4 : 2;
  else if (coded)
    out.bits += 2;
  return out;
}
