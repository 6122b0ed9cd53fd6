// The level choice with the three-operand encodings of this level (the
// same sums: enc_rdoq_choose.h).
#include "encode/enc_rdoq_choose.h"

int choose_levels_avx2(const int16_t* src, int16_t* levels, const uint8_t* scan, const LevelChoice& c,
                       uint64_t* scan_mask) {
  return choose_levels_here(src, levels, scan, c, scan_mask);
}
