// The block cost with 32 vector registers, sixteen-lane error terms and
// the scan gathered by word permutes (the same sums: mode_cost_block.h).

// The compiler's 512-bit widening and conversion intrinsics start from an
// undefined register it then reports as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "encode/mode_cost_block.h"

BlockCost block_cost_avx512(const BlockCoding& c, const uint8_t* src, const uint8_t* pred, int stride, int* dc_pred,
                            bool chroma, int16_t* transformed) {
  return block_cost_here(c, src, pred, stride, dc_pred, chroma, transformed);
}
