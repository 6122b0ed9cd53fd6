// Layer I and layer II frames: allocation, scale factors, requantisation.
#include "audio_codec/mpa_layer12.h"

#include <cstring>

#include "audio_codec/bit_cache.h"
#include "audio_codec/mpa_decoder.h"
#include "audio_codec/mpa_tables.h"
#include "audio_codec/mpaenc_tables.h"
#include "foundation/trace.h"

namespace {

// Classes by allocation code for each kind of subband.
const Layer2Row kRowA4a = {4, {0, 0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
// A row holds the allocation code width, then the class for each code value; entry 0 is never
// looked up, because decode_layer2 takes a class only for a nonzero code.
const Layer2Row kRowA4b = {4, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}};
const Layer2Row kRowA3 = {3, {0, 0, 1, 2, 3, 4, 5, 16}};
const Layer2Row kRowA2 = {2, {0, 0, 1, 16}};
const Layer2Row kRowC4 = {4, {0, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
const Layer2Row kRowC3 = {3, {0, 0, 1, 3, 4, 5, 6, 7}};
const Layer2Row kRowL4 = {4, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}};
const Layer2Row kRowL2 = {2, {0, 0, 1, 3}};

// Rows at or above sblimit stay null, so rows[sb] must not be read there. With kind 0, subband 15
// gets kRowA3, since 11 <= 15 < 23.
Layer2Table make_table(int sblimit, int kind) {
  Layer2Table t{};
  t.sblimit = sblimit;
  for (int sb = 0; sb < 32; ++sb) {
    const Layer2Row* r = nullptr;
    if (sb < sblimit) {
      switch (kind) {
        case 0:  // 27 and 30 subbands
          r = sb < 3 ? &kRowA4a : sb < 11 ? &kRowA4b : sb < 23 ? &kRowA3 : &kRowA2;
          break;
        case 1:  // 8 and 12 subbands
          r = sb < 2 ? &kRowC4 : &kRowC3;
          break;
        default:  // lower sampling frequencies
          r = sb < 4 ? &kRowL4 : sb < 11 ? &kRowC3 : &kRowL2;
          break;
      }
    }
    t.rows[sb] = r;
  }
  return t;
}

// The index into this array is what layer2_choose_table returns, 0 to 4, with 4 for the lower
// sampling frequencies.
const Layer2Table kTables[5] = {make_table(27, 0), make_table(30, 0), make_table(8, 1), make_table(12, 1),
                                make_table(30, 2)};

// Value v maps to 2v + 1 - levels, so 0 and levels - 1 give values of equal size and opposite
// sign.
inline double requant(uint32_t v, int cls, int sf, const MpaTables& t) {
  return (2.0 * static_cast<double>(v) - t.levels[cls] + 1.0) * t.multiplier[cls][sf];
}

}  // namespace

// Only mode 1 shares subbands. A bound the helper reports as negative or above sblimit falls back
// to sblimit, so then no subband is shared.
int joint_bound(const FrmHdr& h, int sblimit) {
  if (h.mode != 1) return sblimit;
  const int b = audio_encoder_get_js_bound(h.layer, h.mode_extension);
  return b < 0 || b > sblimit ? sblimit : b;
}

int layer2_choose_table(const FrmHdr& h) {
  if (h.lsf) return 4;
  // The checks come before the division by channels, so a zero channel count never reaches it.
  if (h.sampling_index < 0 || h.sampling_index > 2 || h.channels < 1 || h.channels > 2 || h.bitrate_index < 0 ||
      h.bitrate_index > 15) {
    trace("Illegal index values (BAD FrmHdr): sf=%d, ch=%d, br=%d\n", h.sampling_index, h.channels, h.bitrate_index);
    return -1;
  }
  // Rates are passed in kbit/s per channel: 128000 bit/s in stereo gives 64.
  return audio_encoder_pick_table(h.sample_rate / 1000, h.bit_rate / 1000 / h.channels);
}

const Layer2Table& layer2_table(int index) { return kTables[index]; }

int MpegAudioDecoder::decode_layer1(BS& bs, int16_t* out) {
  const MpaTables& t = mpa_tables();
  const int nch = header_.channels;
  const int bound = joint_bound(header_, 32);
  uint8_t alloc[2][32] = {};
  uint8_t sf[2][32] = {};
  read_allocation(nch, bound, 32, nullptr, [&](int bits) { return bs.get_bits(bits); }, alloc);
  for (int ch = 0; ch < nch; ++ch)
    for (int sb = 0; sb < 32; ++sb)
      if (alloc[ch][sb] == 15) return 0;  // forbidden code: a damaged frame
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      if (alloc[ch][sb]) sf[ch][sb] = static_cast<uint8_t>(bs.get_bits(6));
  // Class of an allocation of nb = code + 1 bits: levels 2^nb - 1.
  auto cls_of = [](int code) { return code == 1 ? 0 : code == 2 ? 2 : code + 1; };
  double s[2][32];
  // Twelve slots of 32 samples give the 384 values per channel returned below.
  for (int slot = 0; slot < 12; ++slot) {
    for (int sb = 0; sb < 32; ++sb) {
      // Below the bound each channel codes its own sample. Above it one code is read, and each
      // channel scales it by its own scale factor.
      if (sb < bound) {
        for (int ch = 0; ch < nch; ++ch) {
          const int a = alloc[ch][sb];
          s[ch][sb] = a ? requant(bs.get_bits(a + 1), cls_of(a), sf[ch][sb], t) : 0.0;
        }
      } else {
        const int a = alloc[0][sb];
        if (a) {
          const uint32_t v = bs.get_bits(a + 1);
          for (int ch = 0; ch < nch; ++ch) s[ch][sb] = requant(v, cls_of(a), sf[ch][sb], t);
        } else {
          for (int ch = 0; ch < nch; ++ch) s[ch][sb] = 0.0;
        }
      }
    }
    output_slot(s, nch, out + slot * 32 * nch);
  }
  return 384 * nch;
}

// The table is chosen on the first layer II frame and reused until clear() sets it back to -1.
int MpegAudioDecoder::decode_layer2(BS& bs, int16_t* out) {
  if (layer2_table_ < 0 || layer2_table_ > 4) {
    layer2_table_ = layer2_choose_table(header_);
    if (layer2_table_ < 0) return 0;
  }
  const MpaTables& t = mpa_tables();
  const Layer2Table& table = layer2_table(layer2_table_);
  const int nch = header_.channels;
  const int sblimit = table.sblimit;
  const int bound = joint_bound(header_, sblimit);
  uint8_t alloc[2][32] = {};
  int8_t cls[2][32];  // quantisation class, -1 for no allocation
  uint8_t scfsi[2][32] = {};
  uint8_t sf[2][32][3] = {};
  // A class of -1 marks a subband with no allocation. This covers channel 1 of a mono frame, since
  // alloc stays zero there.
  std::memset(cls, -1, sizeof cls);
  read_allocation(nch, bound, sblimit, &table, [&](int bits) { return bs.get_bits(bits); }, alloc);
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < sblimit; ++sb)
      if (alloc[ch][sb]) cls[ch][sb] = table.rows[sb]->cls[alloc[ch][sb]];
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      if (cls[ch][sb] >= 0) scfsi[ch][sb] = static_cast<uint8_t>(bs.get_bits(2));
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch) {
      if (cls[ch][sb] < 0) continue;
      uint8_t* f = sf[ch][sb];
      // The selector sets how many 6-bit scale factors are sent for the three parts: 0 sends
      // three, 1 sends one for parts 0 and 1, 2 sends one for all, 3 sends one for parts 1 and 2.
      switch (scfsi[ch][sb]) {
        case 0:
          f[0] = static_cast<uint8_t>(bs.get_bits(6));
          f[1] = static_cast<uint8_t>(bs.get_bits(6));
          f[2] = static_cast<uint8_t>(bs.get_bits(6));
          break;
        case 1:
          f[0] = f[1] = static_cast<uint8_t>(bs.get_bits(6));
          f[2] = static_cast<uint8_t>(bs.get_bits(6));
          break;
        case 2:
          f[0] = f[1] = f[2] = static_cast<uint8_t>(bs.get_bits(6));
          break;
        default:
          f[0] = static_cast<uint8_t>(bs.get_bits(6));
          f[1] = f[2] = static_cast<uint8_t>(bs.get_bits(6));
          break;
      }
    }

  // Per coded subband: the code's width, its group table (null when the
  // three values are coded apart) and 1 - levels, so that a value v
  // requantises to (2v + 1 - levels) x multiplier, all exact integers in
  // double before the product.
  struct Coded {
    const uint16_t* group;
    int bits;
    int offset;
    const double* mult;
  };
  Coded coded[2][32];
  for (int ch = 0; ch < nch; ++ch)
    for (int sb = 0; sb < sblimit; ++sb) {
      const int c = cls[ch][sb];
      if (c < 0) continue;
      Coded& k = coded[ch][sb];
      // Grouped classes pack three values into one code, which is looked up in that class's group
      // table.
      k.group = !layer2_grouped(c) ? nullptr : c == 0 ? t.group3 : c == 1 ? t.group5 : t.group9;
      k.bits = layer2_code_bits(c);
      k.offset = 1 - t.levels[c];
      k.mult = t.multiplier[c];
    }
  // Subbands above the limit are zero; only the equalizer, which scales a
  // slot in place, makes them need clearing again.
  double s[3][2][32];
  auto clear_top = [&](int i) {
    for (int ch = 0; ch < nch; ++ch)
      for (int sb = sblimit; sb < 32; ++sb) s[i][ch][sb] = 0.0;
  };
  for (int i = 0; i < 3; ++i) clear_top(i);
  // The cache reads ahead of bs; bs must not be read until in.sync hands the position back.
  BitCache in(bs);
  for (int gr = 0; gr < 12; ++gr) {
    // Each scale factor covers four granules: granule 5 uses part 1.
    const int part = gr >> 2;
    for (int sb = 0; sb < sblimit; ++sb) {
      const int shared = sb >= bound;
      for (int ch = 0; ch < nch; ++ch) {
        if (cls[ch][sb] < 0) {
          s[0][ch][sb] = s[1][ch][sb] = s[2][ch][sb] = 0.0;
          continue;
        }
        if (!shared || ch == 0) {
          const Coded& k = coded[ch][sb];
          const int bits = k.bits;
          uint32_t v[3];
          in.refill();  // 56 bits: three codes of up to 16
          if (k.group) {
            // Each group entry holds the three values in 4-bit fields, lowest first.
            const uint16_t g = k.group[in.get(static_cast<unsigned>(bits))];
            v[0] = g & 15;
            v[1] = (g >> 4) & 15;
            v[2] = (g >> 8) & 15;
          } else {
            v[0] = in.get(static_cast<unsigned>(bits));
            v[1] = in.get(static_cast<unsigned>(bits));
            v[2] = in.get(static_cast<unsigned>(bits));
          }
          const double m = k.mult[sf[ch][sb][part]];
          for (int i = 0; i < 3; ++i) s[i][ch][sb] = static_cast<double>(static_cast<int>(2 * v[i]) + k.offset) * m;
          // In a shared stereo subband, channel 1 takes the same three values with its own scale
          // factor; the break skips the channel 1 pass, which is already done.
          if (shared && nch == 2) {
            const double m1 = k.mult[sf[1][sb][part]];
            for (int i = 0; i < 3; ++i)
              s[i][1][sb] = static_cast<double>(static_cast<int>(2 * v[i]) + k.offset) * m1;
            break;
          }
        }
      }
    }
    for (int i = 0; i < 3; ++i) {
      if (equalizer_on() && gr > 0) clear_top(i);
      // Each of the 36 slots writes 32 interleaved samples per channel, 1152 in all.
      output_slot(s[i], nch, out + (gr * 3 + i) * 32 * nch);
    }
  }
  // The reader moves on by the bits the cache used, so the caller's reader stands after the
  // samples.
  in.sync(bs);
  return 1152 * nch;
}
