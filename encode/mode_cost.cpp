/*
 * Fills a BlockCoding's derived tables and routes block_cost to the implementation chosen for the
 * processor. prepare builds the reconstruction steps, the optional quantiser divisions, the
 * raster-to-scan map and the scan gather from the fields already set, so it must run after them.
 * block_cost loads a cached table pointer. Until a pointer has been stored, calls go through
 * block_cost_first, which picks by CPU level and stores it.
 */
#include "encode/mode_cost.h"

#include <atomic>

#include "encode/mode_cost_block.h"

#if TAMSEL_X86_SIMD
BlockCost block_cost_avx2(const BlockCoding& c, const uint8_t* src, const uint8_t* pred, int stride, int* dc_pred,
                          bool chroma, int16_t* transformed);
BlockCost block_cost_avx512(const BlockCoding& c, const uint8_t* src, const uint8_t* pred, int stride, int* dc_pred,
                            bool chroma, int16_t* transformed);
#endif

void BlockCoding::prepare() {
  for (int i = 0; i < 64; ++i) step[i] = static_cast<float>(matrix[i]) / static_cast<float>(kAanScale[i]) * mquant / 16.0f;
  have_divisions = make_quant_steps(&divisions, matrix, mquant, intra);
  // Inverts the scan: if scan[1] is 8, scan_position[8] is 1. The bitmask loop in block_cost_here
  // relies on this to turn raster bits into scan bits.
  for (int p = 0; p < 64; ++p) scan_position[scan[p]] = static_cast<uint8_t>(p);
  scan_gather.make(scan);
}

void ScanGather::make(const uint8_t* scan) {
  for (int p = 0; p < 64; ++p) raster[p] = static_cast<uint16_t>(scan[p] & 63);
  for (int p = 0; p < 64; ++p)
    for (int s = 0; s < 4; ++s) {
      const int r = scan[p] & 63;
      // A 0x80 index makes the byte shuffle write zero, so each scan position takes its flag from
      // exactly one of the four sixteens. Example: raster 40 gives byte 8 in shuffle[h][2] and
      // 0x80 in the other three.
      shuffle[p / 32][s][p % 32] = static_cast<uint8_t>(r / 16 == s ? r % 16 : 0x80);
    }
}

namespace {
const BlockCostDsp kBaseline = {block_cost_here};
#if TAMSEL_X86_SIMD
const BlockCostDsp kAvx2 = {block_cost_avx2};
const BlockCostDsp kAvx512 = {block_cost_avx512};
#endif
}  // namespace

const BlockCostDsp* block_cost_dsp_for(CpuLevel level) {
#if TAMSEL_X86_SIMD
  if (level == CpuLevel::avx512) return &kAvx512;
  return baseline_or_avx2(level, &kBaseline, &kAvx2);
#else
  // Without the x86 SIMD build there is no AVX2 table, so null is passed in its place.
  return baseline_or_avx2<BlockCostDsp>(level, &kBaseline, nullptr);
#endif
}

namespace {
// The level's cost, picked by the first call and read with a plain load by
// every other (as choose_levels).
std::atomic<const BlockCostDsp*> picked{nullptr};

[[gnu::noinline]] BlockCost block_cost_first(const BlockCoding& c, const uint8_t* src, const uint8_t* pred,
                                             int stride, int* dc_pred, bool chroma, int16_t* transformed) {
  const BlockCostDsp* d = &cpu_pick(block_cost_dsp_for);
  picked.store(d, std::memory_order_relaxed);
  return d->cost(c, src, pred, stride, dc_pred, chroma, transformed);
}
}  // namespace

BlockCost block_cost(const BlockCoding& c, const uint8_t* src, const uint8_t* pred, int stride, int* dc_pred,
                     bool chroma, int16_t* transformed) {
  // A relaxed load suffices here; any call that still finds null picks the table and stores the
  // pointer itself.
  const BlockCostDsp* d = picked.load(std::memory_order_relaxed);
  if (!d) [[unlikely]]
    return block_cost_first(c, src, pred, stride, dc_pred, chroma, transformed);
  return d->cost(c, src, pred, stride, dc_pred, chroma, transformed);
}
