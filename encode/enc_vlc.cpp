/*
 * Builds the encoder's variable-length code tables at static initialisation from the decoder's
 * code lists. From them it derives the per-pair length table for cost estimates and the packed AC
 * codes for the block coder. The writers below append macroblock-layer elements to a BitWriter and
 * return false where a value has no code.
 */
#include "encode/enc_vlc.h"

#include <cstdlib>

#include "foundation/pic_header.h"
#include "foundation/video_vlc.h"
#include "foundation/trace.h"

namespace {

// Reads a string of '0' and '1' characters with the first character as the highest bit, so "011"
// gives code 3 of length 3; any character other than '1' counts as 0.
EncCode code_of(const char* s) {
  EncCode c;
  for (; *s; ++s) {
    c.code = static_cast<uint16_t>((c.code << 1) | (*s == '1'));
    ++c.len;
  }
  return c;
}

// Entries whose value plus offset falls outside 0..size-1 are skipped and keep length 0, which
// means no code.
void fill(EncCode* out, int size, int offset, const VlcList& list) {
  for (int i = 0; i < list.count; ++i) {
    const int v = list.codes[i].value + offset;
    if (v >= 0 && v < size) out[v] = code_of(list.codes[i].bits);
  }
}

EncVlcTables build() {
  EncVlcTables t{};
  fill(t.addrinc, 34, 0, vlc_mb_address_increment);
  fill(t.mb_type[1], 32, 0, vlc_mb_type_i);
  fill(t.mb_type[2], 32, 0, vlc_mb_type_p);
  fill(t.mb_type[3], 32, 0, vlc_mb_type_b);
  fill(t.cbp, 64, 0, vlc_coded_block_pattern);
  // Offset 16 maps motion_code -16..16 onto indices 0..32.
  fill(t.motion, 33, 16, vlc_motion_code);
  fill(t.dc_luma, 12, 0, vlc_dc_size_luma);
  fill(t.dc_chroma, 12, 0, vlc_dc_size_chroma);
  const DctList* lists[2] = {&vlc_dct_zero, &vlc_dct_one};
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < lists[k]->count; ++i) {
      const DctCode& d = lists[k]->codes[i];
      // Only levels 1..40 with runs below 32 are stored; every other pair takes the escape.
      if (d.level > 0 && d.run < 32 && d.level <= 40) t.dct[k][d.run][d.level] = code_of(d.bits);
    }
  return t;
}

RunLevelLengths build_lengths(const EncVlcTables& t) {
  RunLevelLengths l{};
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < 2; ++k)
      for (int a = 0; a < 43; ++a)
        for (int r = 0; r < 64; ++r) {
          const int len = r < 32 && a > 0 && a <= 40 ? t.dct[k][r][a].len : 0;
          // A coded pair adds one bit for the sign; an escape is 6 escape bits plus 6 run bits
          // plus the level, so MPEG-2's 12-bit level gives 24, and MPEG-1's 8 or 16 bits give 20
          // or 28.
          const int escape = !e ? 24 : a > 41 ? 28 : 20;
          l.len[e][k][a][r] = static_cast<uint8_t>(len ? len + 1 : escape);
        }
  return l;
}

AcCodes build_ac(const EncVlcTables& t) {
  AcCodes c{};
  for (int k = 0; k < 2; ++k)
    for (int a = 1; a <= 40; ++a)
      for (int r = 0; r < 32; ++r) {
        const EncCode e = t.dct[k][r][a];
        // For code 3 of length 3 the entry is 3 << 9 | 4, that is 1540.
        if (e.len) c.v[k][a][r] = static_cast<uint32_t>(e.code) << 9 | static_cast<uint32_t>(e.len + 1);
      }
  return c;
}

}  // namespace

const EncVlcTables kEncVlcTables = build();
// After the code tables: one source file initialises in order.
const RunLevelLengths kRunLevelLengths = build_lengths(kEncVlcTables);
const AcCodes kAcCodes = build_ac(kEncVlcTables);

void put_addrinc(int increment, BitWriter& bw) {
  addrinc_codes(increment, [&bw](uint32_t code, int len) { bw.put_bits(code, len); });
}

bool put_mb_type(PictureType picture_coding_type, int mb_type, BitWriter& bw) {
  const EncCode c = mb_type_code(picture_coding_type, mb_type);
  if (!c.len) return false;
  bw.put_bits(c.code, c.len);
  return true;
}

void put_cbp(int cbp, BitWriter& bw) {
  const EncCode c = cbp_code(cbp);
  bw.put_bits(c.code, c.len);
}

void put_ac_escape(int run, int level, int mpeg1, BitWriter& bw) {
  bw.put_bits(1, 6);  // escape
  bw.put_bits(static_cast<uint32_t>(run), 6);
  if (!mpeg1) {
    bw.put_bits(static_cast<uint32_t>(level) & 0xFFF, 12);
  } else if (level > 127) {
    bw.put_bits(static_cast<uint32_t>(level) & 0xFF, 16);  // 0x00, then the low byte
  } else if (level < -127) {
    bw.put_bits(0x8000 | (static_cast<uint32_t>(level) & 0xFF), 16);
  } else {
    bw.put_bits(static_cast<uint32_t>(level) & 0xFF, 8);
  }
}

bool put_mv(int difference, int f_code, BitWriter& bw) {
  uint32_t bits;
  int len;
  if (!mv_code(difference, f_code, &bits, &len)) {
    trace("put_mv (ERROR): invalid motion vector\n");
    return false;
  }
  bw.put_bits(bits, len);
  return true;
}
