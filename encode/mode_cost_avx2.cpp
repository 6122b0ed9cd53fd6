// The block cost with this level's encodings and eight-lane error sums
// (the same sums: mode_cost_block.h).
#include "encode/mode_cost_block.h"

BlockCost block_cost_avx2(const BlockCoding& c, const uint8_t* src, const uint8_t* pred, int stride, int* dc_pred,
                          bool chroma, int16_t* transformed) {
  return block_cost_here(c, src, pred, stride, dc_pred, chroma, transformed);
}
