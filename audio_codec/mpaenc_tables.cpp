/*
 * Builds and looks up the encoder's layer II tables: an allocation table derived from the
 * decoder's quantisation classes, the table choice by rate, the joint-stereo bound, the
 * scale-factor values, the SNR of each quantiser class and the scfsi choice. load_bit_alloc_table
 * fills an MpaAllocTable whose entries describe, per subband and code, how the samples are
 * quantised and packed. The other functions hold no state of their own, except that
 * mpaenc_scale_factors builds its table once on first call.
 */
#include "audio_codec/mpaenc_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_codec/mpa_layer12.h"
#include "audio_codec/mpa_tables.h"
#include "foundation/trace.h"

const int kMpaEncBitRates[2][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}};

int load_bit_alloc_table(int number, MpaAllocTable& table) {
  if (number < 0 || number > 3) return -1;
  // Zeroing leaves every row above sblimit and every index past a row's codes at steps 0, so such
  // entries read as "no quantiser".
  std::memset(&table, 0, sizeof(table));
  // The decoder's table, seen from the encoder: levels, code bits and grouping
  // of each code's quantisation class.
  const Layer2Table& t = layer2_table(number);
  const MpaTables& q = mpa_tables();
  for (int sb = 0; sb < t.sblimit; ++sb) {
    const Layer2Row& row = *t.rows[sb];
    // Index 0 sends nothing; its bits column carries the allocation field width, so a row with 4
    // bits has codes 1 to 15.
    table[sb][0] = {0, row.bits, 0, 0};
    for (int index = 1; index < (1 << row.bits); ++index) {
      const int c = row.cls[index];
      table[sb][index] = {q.levels[c], layer2_code_bits(c), layer2_grouped(c) ? 1 : 3, c};
    }
  }
  return t.sblimit;
}

int audio_encoder_pick_table(int rate_khz, int kbps_per_channel) {
  // Examples: 44 kHz at 64 kbit/s per channel passes the second test here and gets table 0; 44 kHz
  // at 128 gets table 1 below; 32 kHz at 48 fails all three tests and gets table 3.
  if ((rate_khz == 48 && kbps_per_channel >= 56) || (kbps_per_channel >= 56 && kbps_per_channel <= 80)) return 0;
  if (rate_khz != 48 && kbps_per_channel >= 96) return 1;
  if (rate_khz != 32 && kbps_per_channel <= 48) return 2;
  return 3;
}

int audio_encoder_get_js_bound(int layer, int mode_extension) {
  if (layer < 1 || layer > 3 || mode_extension < 0 || mode_extension > 3) {
    trace("audio_encoder_get_js_bound (ERROR): layer=%d, mode_ext=%d\n", layer, mode_extension);
    return -1;
  }
  // Mode extensions 0 to 3 give bounds of 4, 8, 12 and 16 subbands; the layer is only
  // range-checked.
  return 4 * (mode_extension + 1);
}

const float* mpaenc_scale_factors() {
  static const struct Table {
    float v[64];
    Table() {
      // j = 0 gives 2.0 and j = 3 gives 1.0; each step of j divides by 2^(1/3), so a smaller index
      // means a larger scale factor.
      for (int j = 0; j < 63; ++j) v[j] = static_cast<float>(std::exp2(1.0 - j / 3.0));
      v[63] = 0.0f;
    }
  } table;
  return table.v;
}

double mpaenc_snr_of_class(int quant) {
  static const double kSnr[18] = {0.00,  7.00,  11.00, 16.00, 20.84, 25.28, 31.59, 37.75, 43.84,
                                  49.89, 55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01, 98.01};
  // The index is shifted by one so that class -1 (no allocation) maps to 0 dB; valid classes run
  // from -1 to 16.
  return kSnr[quant + 1];
}

int mpaenc_select_scfsi(int scf[3]) {
  // Patterns by (class of scf0 - scf1, class of scf1 - scf2): each digit
  // names the scale factor a part sends, 4 the largest of the three.
  static const int kPattern[5][5] = {{0x123, 0x122, 0x122, 0x133, 0x123},
                                     {0x113, 0x111, 0x111, 0x444, 0x113},
                                     {0x111, 0x111, 0x111, 0x333, 0x113},
                                     {0x222, 0x222, 0x222, 0x333, 0x123},
                                     {0x123, 0x122, 0x122, 0x133, 0x123}};
  // Classes of a difference: -3 or less is 0, -2 and -1 are 1, 0 is 2, 1 and 2 are 3, and 3 or
  // more is 4.
  auto cls = [](int d) { return d <= -3 ? 0 : d < 0 ? 1 : d == 0 ? 2 : d < 3 ? 3 : 4; };
  // Example: indices {10, 10, 12} give differences 0 and -2, classes 2 and 1, pattern 0x111, so
  // all three become 10 and the scfsi is 2.
  switch (kPattern[cls(scf[0] - scf[1])][cls(scf[1] - scf[2])]) {
    case 0x122:
      scf[2] = scf[1];
      return 3;
    case 0x133:
      scf[1] = scf[2];
      return 3;
    case 0x113:
      scf[1] = scf[0];
      return 1;
    case 0x111:
      scf[1] = scf[2] = scf[0];
      return 2;
    case 0x222:
      scf[0] = scf[2] = scf[1];
      return 2;
    case 0x333:
      scf[0] = scf[1] = scf[2];
      return 2;
    case 0x444: {
      // The smallest index is the largest scale factor, so every part is sent at the largest of
      // the three.
      const int top = std::min({scf[0], scf[1], scf[2]});
      scf[0] = scf[1] = scf[2] = top;
      return 2;
    }
    default:
      // Pattern 0x123 sends all three unchanged.
      return 0;
  }
}
