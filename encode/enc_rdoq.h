// Rate-distortion choice of the levels of one quantised block. The plain
// quantisers round each coefficient alone; here every non-zero level may
// also drop by one (to zero included) where the bits it saves in the
// run/level codes outweigh the error it adds, at a lambda that follows the
// square of the quantiser step.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encode/enc_vlc.h"
#include "foundation/cpu.h"

struct LevelChoice {
  const int32_t* matrix = nullptr;  // the scaled matrix the levels were made with
  int mquant = 0;                   // quantiser value (1..112)
  bool intra = false;               // AC from 1, levels reconstruct on the step
  int table = 0;                    // intra VLC table (non-intra blocks use table 0)
  bool mpeg1 = false;               // escape lengths
  double lambda_scale = 0;          // lambda = lambda_scale x step^2 (true DCT units)
};

// `src` the transformed coefficients in raster order, `levels` their
// levels from the plain quantiser (raster order, levels[64] the non-zero AC
// count, or all non-zero for non-intra). Levels are changed in place and
// the count updated; returns 1 when a non-intra block still codes anything
// (intra: always 1). `scan_mask` receives the scan positions of the
// levels kept (AC only for intra), as scan_order_mask would find them.
int choose_levels(const int16_t* src, int16_t* levels, const uint8_t* scan, const LevelChoice& c,
                  uint64_t* scan_mask);

// The choice as built for one processor level (null: none of its own);
// every level's choice gives the same levels.
struct LevelChoiceDsp {
  int (*choose)(const int16_t* src, int16_t* levels, const uint8_t* scan, const LevelChoice& c, uint64_t* scan_mask);
};
const LevelChoiceDsp* level_choice_dsp_for(CpuLevel level);

// Bit p set where scan position p holds a non-zero level (raster order
// `levels`); with `skip_dc` position 0 is left out.
uint64_t scan_order_mask(const int16_t* levels, const uint8_t* scan, bool skip_dc);

// Bits of one run/level pair with its sign (`first`: the first coefficient
// of a non-intra block, which codes run 0 level 1 in two bits). This and
// clear_levels are always inlined: an out-of-line copy built in a SIMD file
// could be the one the linker keeps for the baseline callers.
[[gnu::always_inline]] inline int run_level_bits(int table, int run, int level, bool first, bool mpeg1) {
  const int a = level < 0 ? -level : level;
  if (first && run == 0 && a == 1) return 2;
  return kRunLevelLengths.row(mpeg1, table & 1, a)[run];
}

// Clears 64 levels with stores of our own: the compiler's clear of a block
// this size is a string store, which starts slowly on some processors.
[[gnu::always_inline]] inline void clear_levels(int16_t* p) {
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  __m128i* o = reinterpret_cast<__m128i*>(p);
  _mm_storeu_si128(o, z), _mm_storeu_si128(o + 1, z), _mm_storeu_si128(o + 2, z), _mm_storeu_si128(o + 3, z);
  _mm_storeu_si128(o + 4, z), _mm_storeu_si128(o + 5, z), _mm_storeu_si128(o + 6, z), _mm_storeu_si128(o + 7, z);
#else
  std::memset(p, 0, 64 * sizeof *p);
#endif
}
