// The level choice with 32 vector registers, the scan gathered by word
// permutes and the gains sixteen to a register (the same sums:
// enc_rdoq_choose.h).

// The compiler's 512-bit widening and conversion intrinsics start from an
// undefined register it then reports as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "encode/enc_rdoq_choose.h"

int choose_levels_avx512(const int16_t* src, int16_t* levels, const uint8_t* scan, const LevelChoice& c,
                         uint64_t* scan_mask) {
  return choose_levels_here(src, levels, scan, c, scan_mask);
}
