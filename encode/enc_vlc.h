// Variable-length code writers of the macroblock and block layers. The
// code tables are built once from the decoder's lists, so both directions
// share one source of truth.
#pragma once

#include <cstdint>

#include "foundation/bitstream.h"
#include "foundation/picture_type.h"

struct EncCode {
  uint16_t code = 0;
  uint8_t len = 0;  // 0: no code
};

struct EncVlcTables {
  EncCode addrinc[34];     // 1..33
  EncCode mb_type[4][32];  // by picture_coding_type, flags (1 intra, 2 pattern, 4 backward, 8 forward, 16 quant)
  EncCode cbp[64];
  EncCode motion[33];      // motion_code + 16
  EncCode dc_luma[12], dc_chroma[12];
  EncCode dct[2][32][41];  // table zero / one, by run and |level| (code without sign)
};

// Made from the decoder's lists (constants) while the program starts, so
// that the writers below, inline in the block coder's loop, read the
// tables without a first-use check.
extern const EncVlcTables kEncVlcTables;
inline const EncVlcTables& enc_vlc_tables() { return kEncVlcTables; }

// Code lengths of run/level pairs with the sign, escapes included, by
// MPEG-1, table, level column and run, for the cost estimates. Columns
// 1..40 are levels; column 41 the escape of larger levels (MPEG-1: up to
// 127), column 42 MPEG-1's long escape. Runs lie along a row, so a search
// reads one row per level. Made with the code tables.
struct RunLevelLengths {
  uint8_t len[2][2][43][64];
  // The row of level a (> 0). Always inlined, as it is built into SIMD files.
  [[gnu::always_inline]] const uint8_t* row(bool mpeg1, int table, int a) const {
    return len[mpeg1][table][a <= 40 ? a : mpeg1 && a > 127 ? 42 : 41];
  }
};
extern const RunLevelLengths kRunLevelLengths;

// The codes of run/level pairs for the block coder's loop, one load a pair:
// (code << 1) << 8 | (length + 1), the sign bit's place left clear, by
// table, min(|level|, 41) and run (0..63); 0 where the pair takes the
// escape (row 41 is all escapes).
struct AcCodes {
  uint32_t v[2][42][64];
  uint32_t at(int table, unsigned a, int run) const { return v[table][a < 41 ? a : 41][run]; }
};
extern const AcCodes kAcCodes;

// macroblock_address_increment (>= 1), with macroblock_escape above 33,
// as codes handed to put(code, len) (a writer or a gatherer of codes).
template <class Put>
void addrinc_codes(int increment, Put&& put) {
  for (; increment > 33; increment -= 33) put(0x08u, 11);  // macroblock_escape
  const EncCode c = enc_vlc_tables().addrinc[increment];
  put(c.code, c.len);
}
void put_addrinc(int increment, BitWriter& bw);
// The code of mb_type's flags in a picture of that type; length 0 where
// the type has none.
inline EncCode mb_type_code(PictureType picture_coding_type, int mb_type) {
  if (!is_ipb(picture_coding_type) || mb_type < 0 || mb_type > 31) return {};
  return enc_vlc_tables().mb_type[picture_type_number(picture_coding_type)][mb_type];
}
// False when the picture type has no code for the flags.
bool put_mb_type(PictureType picture_coding_type, int mb_type, BitWriter& bw);
// coded_block_pattern of 4:2:0 (six bits, 1..63; 0 only in MPEG-2).
inline EncCode cbp_code(int cbp) { return enc_vlc_tables().cbp[cbp & 63]; }
void put_cbp(int cbp, BitWriter& bw);
// DC differential of component cc (0 luminance) with its size code.
inline void put_dc(int cc, int difference, BitWriter& bw) {
  const unsigned a = static_cast<unsigned>(difference < 0 ? -difference : difference);
  const int size = a ? (a < 2048 ? 32 - __builtin_clz(a) : 11) : 0;
  const EncCode c = cc ? enc_vlc_tables().dc_chroma[size] : enc_vlc_tables().dc_luma[size];
  if (!size) {
    bw.put_bits(c.code, c.len);
    return;
  }
  // Size code and differential in one write (at most 10 + 11 bits).
  const uint32_t bits = static_cast<uint32_t>(difference > 0 ? difference : difference + (1 << size) - 1);
  bw.put_bits(static_cast<uint32_t>(c.code) << size | (bits & ((1u << size) - 1)), c.len + size);
}
// The escape of a run/level pair without a code of its own.
void put_ac_escape(int run, int level, int mpeg1, BitWriter& bw);
// One run/level pair (level != 0) with the sign bit, or the escape.
inline void put_ac(int table, int run, int level, int mpeg1, BitWriter& bw) {
  const unsigned a = static_cast<unsigned>(level < 0 ? -level : level);
  if (static_cast<unsigned>(run) < 32 && a <= 40) {
    const EncCode c = enc_vlc_tables().dct[table & 1][run][a];
    if (c.len) {
      bw.put_bits(static_cast<uint32_t>(c.code) << 1 | (level < 0), c.len + 1);
      return;
    }
  }
  put_ac_escape(run, level, mpeg1, bw);
}
inline void put_ac_b14(int run, int level, int mpeg1, BitWriter& bw) { put_ac(0, run, level, mpeg1, bw); }
inline void put_ac_b15(int run, int level, int mpeg1, BitWriter& bw) { put_ac(1, run, level, mpeg1, bw); }
// motion_code and residual of one vector difference as one code of `len`
// bits (at most 19), the difference folded into the range of f_code (1..9).
// False, nothing set, when it lies outside even folded.
inline bool mv_code(int difference, int f_code, uint32_t* bits, int* len) {
  const int r_size = f_code - 1;
  const int f = 1 << r_size;
  const int high = 16 * f - 1, low = -16 * f, range = 32 * f;
  int d = difference;
  if (d > high) d -= range;
  else if (d < low) d += range;
  if (d < low || d > high) return false;
  const int a = d < 0 ? -d : d;
  const int code = (a + f - 1) >> r_size;
  const EncCode c = enc_vlc_tables().motion[(d < 0 ? -code : code) + 16];
  if (r_size > 0 && code != 0) {
    *bits = static_cast<uint32_t>(c.code) << r_size | static_cast<uint32_t>((a + f - 1) & (f - 1));
    *len = c.len + r_size;
  } else {
    *bits = c.code;
    *len = c.len;
  }
  return true;
}
// motion_code and residual of one vector difference. The difference is
// folded into the range of f_code; one still outside it is traced and not
// written (the caller keeps vectors in range). Returns false then.
bool put_mv(int difference, int f_code, BitWriter& bw);
