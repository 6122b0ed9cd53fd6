// Level choice kernels: the same levels, count and scan mask as the
// baseline's on transformed blocks of every kind the coder hands over
// (intra and not, MPEG-1 and MPEG-2, both intra tables, both scans, fine
// and coarse quantisers, many levels and few).
#include <cstring>

#include "checkasm.h"
#include "encode/enc_dct.h"
#include "encode/enc_rdoq.h"
#include "foundation/seq_header.h"

namespace {

void check_choose(checkasm::Checker<LevelChoiceDsp>& c) {
  auto k = c.kernel("choose", &LevelChoiceDsp::choose);
  if (!k) return;
  uint8_t alternate[64];
  for (int p = 0; p < 64; ++p) alternate[p] = static_cast<uint8_t>((kZigZag[p] % 8) * 8 + kZigZag[p] / 8);
  int32_t intra_m[64], inter_m[64];
  scale_quant_matrix(intra_m, kDefaultIntraMatrix);
  scale_quant_matrix(inter_m, kBuiltinNonIntraMatrix);
  const int quantisers[] = {1, 2, 4, 8, 16, 31, 62, 112};
  for (int n = 0; n < 6000; ++n) {
    auto& rng = c.rng();
    LevelChoice lc;
    lc.intra = n & 1;
    lc.mpeg1 = (n >> 1) & 1;
    lc.table = (n >> 2) & 1;
    lc.matrix = lc.intra ? intra_m : inter_m;
    lc.mquant = quantisers[rng() % 8];
    lc.lambda_scale = (n >> 3) % 3 == 0 ? 0.15 : (n >> 3) % 3 == 1 ? 0.3 : 1.5;
    const uint8_t* scan = (n >> 4) & 1 ? alternate : kZigZag;
    // Sample differences transformed: few to nearly all levels non-zero.
    alignas(32) int16_t src[64];
    const int spread = 1 + static_cast<int>(rng() % 255);
    for (int16_t& v : src) v = static_cast<int16_t>(static_cast<int>(rng() % (2 * spread + 1)) - spread);
    enc_dct_dsp().fdct(src);
    alignas(32) int16_t plain[65];
    const int max = lc.mpeg1 ? 255 : 2047;
    if (lc.intra) quant_intra(src, lc.matrix, lc.mquant, 0, max, plain);
    else quant_non_intra(src, lc.matrix, lc.mquant, max, plain);
    alignas(32) int16_t r[65], x[65];
    std::memcpy(r, plain, sizeof r);
    std::memcpy(x, plain, sizeof x);
    uint64_t mr = 0, mx = ~0ull;
    const int cr = k.ref(src, r, scan, lc, &mr), cx = k.cand(src, x, scan, lc, &mx);
    if (cr != cx || mr != mx || std::memcmp(r, x, sizeof r) != 0) {
      c.fail("block %d (intra %d, MPEG-1 %d, quantiser %d): levels differ", n, lc.intra, lc.mpeg1, lc.mquant);
      return;
    }
  }
  LevelChoice lc;
  lc.matrix = inter_m;
  lc.mquant = 4;
  lc.lambda_scale = 0.15;
  alignas(32) int16_t src[64], levels[65];
  for (int i = 0; i < 64; ++i) src[i] = static_cast<int16_t>((i * 37) % 200 - 100);
  enc_dct_dsp().fdct(src);
  uint64_t mask = 0;
  c.bench([&] {
    quant_non_intra(src, inter_m, 4, 2047, levels);
    k.cand(src, levels, kZigZag, lc, &mask);
  });
}

checkasm::Family<LevelChoiceDsp> family("LevelChoiceDsp", level_choice_dsp_for, check_choose);

}  // namespace
