// Inverse DCT of 8x8 blocks and the reduced-size transforms.
//
// Every routine behind `IdctFn` takes (64 coefficients in row-major order,
// destination, line stride, mode): mode 0 stores saturate(v + 128) (intra
// samples are coded 128 low because the DC predictors start at 0), nonzero
// adds saturate(dst + v). The coefficients must lie in -2048..2047; the
// block is left in an unspecified state.
#pragma once

#include <cstdint>

#include "foundation/cpu.h"

using IdctFn = void (*)(int16_t* block, uint8_t* dst, int stride, int mode);

// The full transform, one table per processor level, all bit-exact with the
// plain one. put/add transform and store or add in one pass and leave the
// block zeroed; put_dc/add_dc write a block whose transform is the constant
// v (-256..255, see idct_dc_value); dc63 is idct_dc63.
struct IdctDsp {
  void (*transform)(int16_t* block);  // in place, output clamped to -256..255
  void (*put)(int16_t* block, uint8_t* dst, int stride);
  void (*add)(int16_t* block, uint8_t* dst, int stride);
  void (*put_dc)(uint8_t* dst, int stride, int v);
  void (*add_dc)(uint8_t* dst, int stride, int v);
  void (*dc63)(int dc, int c63, uint8_t* dst, int stride, int mode);
  // put/add of a block in the pair order (idct_pair_position); null where
  // a level has none. The plain level's reorder the block and call put/add.
  void (*put_pairs)(int16_t* block, uint8_t* dst, int stride);
  void (*add_pairs)(int16_t* block, uint8_t* dst, int stride);
};
// Whether blocks for d's full transform are best kept in the pair order:
// its level has pair kernels of its own, faster than put/add.
bool idct_prefers_pairs(const IdctDsp& d);

// The pair order: where the coefficient of row-major position p is kept
// for put_pairs/add_pairs. Four runs of 16, one per pair of columns (0, 4),
// (2, 6), (1, 3), (5, 7), each holding that pair of every row, rows in the
// order 0, 4, 2, 6, 1, 3, 5, 7: a transform then needs no shuffle to pair
// its inputs. Positions 0 and 63 stay where they are.
constexpr uint8_t idct_pair_position(int p) {
  constexpr int group[8] = {0, 2, 1, 2, 0, 3, 1, 3};  // by column
  constexpr int half[8] = {0, 0, 0, 1, 1, 0, 1, 1};
  constexpr int slot[8] = {0, 4, 2, 5, 1, 6, 3, 7};   // by row
  const int r = p >> 3, c = p & 7;
  return static_cast<uint8_t>(16 * group[c] + 2 * slot[r] + half[c]);
}
constexpr bool idct_pair_order_is_permutation() {
  bool seen[64] = {};
  for (int p = 0; p < 64; ++p) seen[idct_pair_position(p)] = true;
  for (bool s : seen)
    if (!s) return false;
  return true;
}
// The DC and the mismatch coefficient are written and read in place.
static_assert(idct_pair_position(0) == 0 && idct_pair_position(63) == 63 && idct_pair_order_is_permutation());
// The table of one level; null when that level has no variant of its own.
const IdctDsp* idct_dsp_for(CpuLevel level);
// The table for this processor (TAMSEL_CPU honoured), chosen once.
const IdctDsp& idct_dsp();

// Full transform through idct_dsp().
void idct_dispatch(int16_t* block, uint8_t* dst, int stride, int mode);
// Three-coefficient transform (DC, first horizontal, first vertical).
void idct_reduced(int16_t* block, uint8_t* dst, int stride, int mode);
// 4x4 and 2x2 outputs: the 8x8 transform of the 4x4 low-frequency
// coefficients averaged over 2x2 / 4x4 squares.
void idct_half(int16_t* block, uint8_t* dst, int stride, int mode);
void idct_quarter(int16_t* block, uint8_t* dst, int stride, int mode);

// Block with only a DC coefficient: the exact result of the full transform.
inline int idct_dc_value(int dc) {
  int v = (dc + 4) >> 3;
  return v < -256 ? -256 : v > 255 ? 255 : v;
}

// Block with only coefficients 0 and 63 (an intra DC whose mismatch control
// set the last coefficient): exactly what the full transform gives, with
// far less work. Stores (mode 0) or adds like an IdctFn; the block itself is
// not read beyond those two values and not written.
void idct_dc63(int dc, int c63, uint8_t* dst, int stride, int mode);
// The same as transform output (for tests).
void idct_dc63_values(int dc, int c63, int16_t out[64]);
// For c63 = +-1 the block is (dc + 4) >> 3 plus a pattern of -1, 0 and 1
// chosen by (dc + 4) & 7: that pattern, 64 values in row-major order.
const int16_t* idct_dc63_pattern(int c63, int phase);
