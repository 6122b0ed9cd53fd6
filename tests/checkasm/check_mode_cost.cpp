// Block cost kernels: the same error (to the last bit), bits, DC
// prediction and transform as the baseline's, over intra and predicted
// blocks of flat, smooth, noisy and extreme samples, luma and colour, both
// intra tables, fine and coarse quantisers, MPEG-1 and MPEG-2, two scan
// orders.
#include <algorithm>
#include <cstring>

#include "checkasm.h"
#include "encode/mode_cost.h"
#include "foundation/seq_header.h"

namespace {

void check_cost(checkasm::Checker<BlockCostDsp>& c) {
  auto k = c.kernel("cost", &BlockCostDsp::cost);
  if (!k) return;
  int32_t intra_m[64], inter_m[64];
  scale_quant_matrix(intra_m, kDefaultIntraMatrix);
  scale_quant_matrix(inter_m, kBuiltinNonIntraMatrix);
  const int quantisers[] = {1, 2, 4, 8, 16, 31, 62, 112};
  // A second scan order (the zig-zag's transpose), as the alternate scan
  // is one: the kernels gather levels by the scan they are given.
  uint8_t transposed[64];
  for (int p = 0; p < 64; ++p) transposed[p] = static_cast<uint8_t>((kZigZag[p] & 7) * 8 + (kZigZag[p] >> 3));
  BlockCoding codings[2][2][8];  // intra, MPEG-1, quantiser
  for (int intra = 0; intra < 2; ++intra)
    for (int m1 = 0; m1 < 2; ++m1)
      for (int q = 0; q < 8; ++q) {
        BlockCoding& b = codings[intra][m1][q];
        b.matrix = intra ? intra_m : inter_m;
        b.intra = intra != 0;
        b.mpeg1 = m1 != 0;
        b.mquant = quantisers[q];
        b.dc_precision = intra && !m1 ? q % 4 : 0;
        b.table = intra && !m1 ? q % 2 : 0;
        b.scan = q % 3 == 2 ? transposed : kZigZag;
        b.prepare();
      }
  for (int n = 0; n < 6000; ++n) {
    auto& rng = c.rng();
    const BlockCoding& b = codings[n & 1][(n >> 1) & 1][rng() % 8];
    // Lines 24 apart, the prediction beside them.
    uint8_t src[8 * 24], pred[8 * 24];
    const int kind = (n >> 2) % 4;
    const int base = static_cast<int>(rng() % 256), spread = 1 + static_cast<int>(rng() % 64);
    for (int i = 0; i < 8 * 24; ++i) {
      int v = kind == 0 ? base : kind == 1 ? base + (i % 24) * spread / 8 : base + static_cast<int>(rng() % (2 * spread + 1)) - spread;
      if (kind == 3) v = rng() % 2 ? 0 : 255;
      src[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      pred[i] = static_cast<uint8_t>(std::clamp(v + static_cast<int>(rng() % 9) - 4, 0, 255));
    }
    const bool chroma = (n >> 4) & 1;
    const int dc_start = static_cast<int>(rng() % 512) - 256;
    int dr = dc_start, dx = dc_start;
    alignas(32) int16_t tr[64], tx[64];
    const BlockCost r = k.ref(b, src, b.intra ? nullptr : pred, 24, &dr, chroma, tr);
    const BlockCost x = k.cand(b, src, b.intra ? nullptr : pred, 24, &dx, chroma, tx);
    if (std::memcmp(&r.error, &x.error, sizeof r.error) != 0 || r.bits != x.bits || dr != dx ||
        std::memcmp(tr, tx, sizeof tr) != 0) {
      c.fail("block %d (intra %d, quantiser %d): costs differ (%.9g/%d against %.9g/%d)", n, b.intra, b.mquant, r.error,
             r.bits, x.error, x.bits);
      return;
    }
  }
  uint8_t src[64], pred[64];
  for (int i = 0; i < 64; ++i) {
    src[i] = static_cast<uint8_t>((i * 37) % 200);
    pred[i] = static_cast<uint8_t>((i * 37 + 5) % 200);
  }
  int dc = 0;
  c.bench([&] { k.cand(codings[0][0][3], src, pred, 8, &dc, false, nullptr); });
}

checkasm::Family<BlockCostDsp> family("BlockCostDsp", block_cost_dsp_for, check_cost);

}  // namespace
