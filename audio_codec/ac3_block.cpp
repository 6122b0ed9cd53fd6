#include "audio_codec/ac3_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_codec/ac3_core_state.h"
#include "audio_codec/ac3_dsp.h"
#include "audio_codec/ac3_tables.h"
#include "foundation/trace.h"

namespace ac3 {
namespace {

enum Slot { kL = 0, kC = 1, kR = 2, kLs = 3, kRs = 4, kLfeSlot = 5 };

// Slot of each full-band input channel by acmod; the single surround of
// acmod 4 and 5 sits in slot 3 with -1 after it.
constexpr int kInputSlot[8][5] = {
    {kL, kR, -1, -1, -1},    {kC, -1, -1, -1, -1},     {kL, kR, -1, -1, -1},      {kL, kC, kR, -1, -1},
    {kL, kR, kLs, -1, -1},   {kL, kC, kR, kLs, -1},    {kL, kR, kLs, kRs, -1},    {kL, kC, kR, kLs, kRs},
};
// Output slots of each output mode (the LFE slot comes on top).
constexpr bool kHasSlot[8][5] = {
    {true, false, true, false, false}, {false, true, false, false, false}, {true, false, true, false, false},
    {true, true, true, false, false},  {true, false, true, true, false},   {true, true, true, true, false},
    {true, false, true, true, true},   {true, true, true, true, true},
};

constexpr double kMinus3dB = 0.7071067811865476;

struct ExpScale {
  double v[32];
  ExpScale() {
    for (int e = 0; e < 32; ++e) v[e] = std::ldexp(1.0, -e);
  }
};
const ExpScale kExpScale;

bool bad(const char* message) {
  trace("%s", message);
  return true;
}

// The three exponent deltas (-2..2) of each 7-bit group code below 125.
struct ExpDeltas {
  int8_t d[125][3];
  ExpDeltas() {
    for (int c = 0; c < 125; ++c) {
      d[c][0] = static_cast<int8_t>(c / 25 - 2);
      d[c][1] = static_cast<int8_t>(c % 25 / 5 - 2);
      d[c][2] = static_cast<int8_t>(c % 5 - 2);
    }
  }
};
const ExpDeltas kExpDeltas;

// Exponent groups of one channel: absolute value then 7-bit groups of three
// deltas, each repeated by the strategy's group size (G).
template <int G>
bool unpack_groups(BitReader& br, int8_t* exp, int bin, int prev, int ngrps, int limit) {
  for (int g = 0; g < ngrps; ++g) {
    const int code = static_cast<int>(br.get(7));
    if (code >= 125) return bad("xdcall: exponent group out of range");
    const int8_t* d = kExpDeltas.d[code];
    const int e[3] = {prev + d[0], prev + d[0] + d[1], prev + d[0] + d[1] + d[2]};
    if (bin + 3 * G <= limit && static_cast<unsigned>(e[0]) <= 24 && static_cast<unsigned>(e[1]) <= 24 &&
        static_cast<unsigned>(e[2]) <= 24) {
      // The common case: the whole group in range and inside the array.
      for (int k = 0; k < 3; ++k)
        for (int r = 0; r < G; ++r) exp[bin++] = static_cast<int8_t>(e[k]);
      prev = e[2];
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      prev = e[k];
      if (prev < 0 || prev > 24) return bad("xdcall: exponent out of range");
      for (int r = 0; r < G && bin < limit; ++r) exp[bin++] = static_cast<int8_t>(prev);
    }
  }
  return false;
}

bool unpack_exponents(BitReader& br, int8_t* exp, int first_bin, int absexp, int ngrps, int strategy, int limit) {
  switch (strategy) {
    case 1: return unpack_groups<1>(br, exp, first_bin, absexp, ngrps, limit);
    case 2: return unpack_groups<2>(br, exp, first_bin, absexp, ngrps, limit);
    default: return unpack_groups<4>(br, exp, first_bin, absexp, ngrps, limit);
  }
}

bool read_delta(BitReader& br, DeltaBa& d) {
  d.nseg = static_cast<int>(br.get(3)) + 1;
  for (int i = 0; i < d.nseg; ++i) {
    d.offset[i] = static_cast<uint8_t>(br.get(5));
    d.length[i] = static_cast<uint8_t>(br.get(4));
    d.code[i] = static_cast<uint8_t>(br.get(3));
  }
  return false;
}

// The skip field, which may open with phase-correction words of the
// coupling bands: a presence flag, the target output mode, a per-band flag,
// then one 4-bit word per band (a band merged into the one before it takes
// that one's word) or one word for all. Words that would run past the field
// are not believed.
void read_skip_field(BitReader& br, SideInfo& si) {
  const uint32_t bits = br.get(9) * 8u;
  const uint32_t end = br.pos + bits;
  if (bits > 0 && si.cplinu && br.get(1)) {
    const int mode = static_cast<int>(br.get(3));
    const bool per_band = br.get(1) != 0;
    int words[18] = {};
    for (int b = 0; b < si.ncplsubnd; ++b)
      words[b] = b == 0 || (per_band && !si.cplbndstrc[b]) ? static_cast<int>(br.get(4)) : words[b - 1];
    if (br.pos <= end) {
      si.phscor_mode = mode;
      std::copy(std::begin(words), std::end(words), std::begin(si.phscor));
    } else {
      trace("xdcall: phase-correction words run past the skip field");
      br.seek(end);
    }
  }
  if (br.pos < end) br.skip(end - br.pos);
}

}  // namespace

void reset_frame_side_info(ac3_dec_state* s) {
  s->side.dynrng = 0;
  s->side.dynrng2 = 0;
  s->side.phscor_mode = 7;
  std::fill(std::begin(s->side.phscor), std::end(s->side.phscor), 0);
  for (DeltaBa& d : s->side.delta) d = DeltaBa();
  s->side.got_side = false;
}

int parse_side_info(ac3_dec_state* s) {
  BitReader& br = s->br;
  SideInfo& si = s->side;
  const int nf = s->nfchans;
  const int acmod = s->bsi.acmod;
  const bool first = s->block == 0;
  bool newexp[kChannels] = {};

  for (int ch = 0; ch < nf; ++ch) si.blksw[ch] = static_cast<int>(br.get(1));
  for (int ch = 0; ch < nf; ++ch) si.dithflag[ch] = static_cast<int>(br.get(1));
  if (br.get(1)) si.dynrng = br.get_signed(8);
  if (acmod == 0 && br.get(1)) si.dynrng2 = br.get_signed(8);

  // Coupling strategy.
  if (br.get(1)) {
    si.cplinu = static_cast<int>(br.get(1));
    if (si.cplinu) {
      if (acmod == 0) return bad("xdcall: can't couple in 1+1 dual mono mode");
      for (int ch = 0; ch < nf; ++ch) si.chincpl[ch] = static_cast<int>(br.get(1));
      si.phsflginu = acmod == 2 ? static_cast<int>(br.get(1)) : 0;
      si.cplbegf = static_cast<int>(br.get(4));
      si.cplendf = static_cast<int>(br.get(4));
      si.ncplsubnd = 3 + si.cplendf - si.cplbegf;
      if (si.ncplsubnd < 1) {
        si.cplinu = 0;
        return bad("xdcall: coupling end below its start");
      }
      si.ncplbnd = si.ncplsubnd;
      si.band_of_subband[0] = 0;
      for (int b = 1; b < si.ncplsubnd; ++b) {
        si.cplbndstrc[b] = static_cast<int>(br.get(1));
        si.ncplbnd -= si.cplbndstrc[b];
        si.band_of_subband[b] = si.band_of_subband[b - 1] + (si.cplbndstrc[b] ? 0 : 1);
      }
      si.start[kCpl] = si.cplbegf * 12 + 37;
      si.end[kCpl] = si.cplendf * 12 + 73;
    } else {
      for (int ch = 0; ch < nf; ++ch) si.chincpl[ch] = 0;
    }
  } else if (first) {
    return bad("xdcall: trying to reuse coupling strategy in block 0");
  }

  // Coupling coordinates and phase flags.
  if (si.cplinu) {
    bool any_new = false;
    for (int ch = 0; ch < nf; ++ch) {
      if (!si.chincpl[ch]) continue;
      if (br.get(1)) {
        any_new = true;
        const int mstrcplco = static_cast<int>(br.get(2));
        for (int b = 0; b < si.ncplbnd; ++b) {
          const int e = static_cast<int>(br.get(4));
          const int m = static_cast<int>(br.get(4));
          const double mant = e == 15 ? m / 16.0 : (m + 16) / 32.0;
          si.cplco[ch][b] = std::ldexp(mant, -(e + 3 * mstrcplco));
        }
      } else if (first) {
        return bad("xdcall: trying to reuse coupling coordinates in block 0");
      }
    }
    if (acmod == 2 && si.phsflginu && any_new)
      for (int b = 0; b < si.ncplbnd; ++b) si.phsflg[b] = static_cast<int>(br.get(1));
    if (!si.phsflginu) std::fill(std::begin(si.phsflg), std::end(si.phsflg), 0);
  }

  // Rematrixing.
  if (acmod == 2) {
    si.nrematbd = (!si.cplinu || si.cplbegf > 2) ? 4 : si.cplbegf > 0 ? 3 : 2;
    if (br.get(1)) {
      for (int b = 0; b < si.nrematbd; ++b) si.rematflg[b] = static_cast<int>(br.get(1));
    } else if (first) {
      return bad("xdcall: trying to reuse rematrix flags in block 0");
    }
  }

  // Exponent strategies and bandwidths.
  if (si.cplinu) {
    si.expstr[kCpl] = static_cast<int>(br.get(2));
    if (si.expstr[kCpl] == 0 && first) return bad("xdcall: trying to reuse CPL exp strategy in block 0");
    newexp[kCpl] = si.expstr[kCpl] != 0;
  }
  for (int ch = 0; ch < nf; ++ch) {
    si.expstr[ch] = static_cast<int>(br.get(2));
    if (si.expstr[ch] == 0 && first) return bad("xdcall: trying to reuse exponent strategy in block 0");
    newexp[ch] = si.expstr[ch] != 0;
  }
  if (s->bsi.lfeon) {
    si.expstr[kLfe] = static_cast<int>(br.get(1));
    if (si.expstr[kLfe] == 0 && first) return bad("xdcall: trying to reuse LFE exp strategy in block 0");
    newexp[kLfe] = si.expstr[kLfe] != 0;
  }
  for (int ch = 0; ch < nf; ++ch) {
    if (newexp[ch] && !si.chincpl[ch]) {
      const int code = static_cast<int>(br.get(6));
      if (code > 60) return bad("xdcall: chbwcod too high");
      si.chbwcod[ch] = code;
    }
  }
  for (int ch = 0; ch < nf; ++ch) {
    si.start[ch] = 0;
    si.end[ch] = si.cplinu && si.chincpl[ch] ? si.start[kCpl] : 3 * si.chbwcod[ch] + 73;
  }
  si.start[kLfe] = 0;
  si.end[kLfe] = 7;

  // Exponents.
  if (si.cplinu && newexp[kCpl]) {
    const int absexp = static_cast<int>(br.get(4)) << 1;
    const int ngrps = (si.end[kCpl] - si.start[kCpl]) / (3 << (si.expstr[kCpl] - 1));
    if (unpack_exponents(br, s->exp[kCpl], si.start[kCpl], absexp, ngrps, si.expstr[kCpl], 256)) return 1;
  }
  for (int ch = 0; ch < nf; ++ch) {
    if (!newexp[ch]) continue;
    const int absexp = static_cast<int>(br.get(4));
    s->exp[ch][0] = static_cast<int8_t>(absexp);
    const int end = si.end[ch];
    const int ngrps = si.expstr[ch] == 1 ? (end - 1) / 3 : si.expstr[ch] == 2 ? (end - 1 + 3) / 6 : (end - 1 + 9) / 12;
    if (unpack_exponents(br, s->exp[ch], 1, absexp, ngrps, si.expstr[ch], 256)) return 1;
    br.skip(2);  // gainrng: the transform keeps full precision
  }
  if (s->bsi.lfeon && newexp[kLfe]) {
    const int absexp = static_cast<int>(br.get(4));
    s->exp[kLfe][0] = static_cast<int8_t>(absexp);
    if (unpack_exponents(br, s->exp[kLfe], 1, absexp, 2, 1, 7)) return 1;
  }

  // Bit allocation parameters.
  bool realloc_all = false;
  if (br.get(1)) {
    si.sdcycod = static_cast<int>(br.get(2));
    si.fdcycod = static_cast<int>(br.get(2));
    si.sgaincod = static_cast<int>(br.get(2));
    si.dbpbcod = static_cast<int>(br.get(2));
    si.floorcod = static_cast<int>(br.get(3));
    realloc_all = true;
  } else if (first) {
    return bad("xdcall: trying to reuse bit allocation info in block 0");
  }
  if (br.get(1)) {
    si.csnroffst = static_cast<int>(br.get(6));
    if (si.cplinu) {
      si.fsnroffst[kCpl] = static_cast<int>(br.get(4));
      si.fgaincod[kCpl] = static_cast<int>(br.get(3));
    }
    for (int ch = 0; ch < nf; ++ch) {
      si.fsnroffst[ch] = static_cast<int>(br.get(4));
      si.fgaincod[ch] = static_cast<int>(br.get(3));
    }
    if (s->bsi.lfeon) {
      si.fsnroffst[kLfe] = static_cast<int>(br.get(4));
      si.fgaincod[kLfe] = static_cast<int>(br.get(3));
    }
    realloc_all = true;
  } else if (first) {
    return bad("xdcall: trying to reuse SNR offsets in block 0");
  }
  if (si.cplinu) {
    if (br.get(1)) {
      si.cplfleak = static_cast<int>(br.get(3));
      si.cplsleak = static_cast<int>(br.get(3));
      si.realloc[kCpl] = true;
    } else if (first) {
      return bad("xdcall: trying to reuse cpl leak terms in block 0");
    }
  }

  // Delta bit allocation.
  bool newdelta[kChannels] = {};
  if (br.get(1)) {
    if (si.cplinu) {
      const int m = static_cast<int>(br.get(2));
      if (m != 0) {
        si.delta[kCpl].mode = m;
        newdelta[kCpl] = true;
      }
    }
    for (int ch = 0; ch < nf; ++ch) {
      const int m = static_cast<int>(br.get(2));
      if (m != 0) {
        si.delta[ch].mode = m;
        newdelta[ch] = true;
      }
    }
    if (si.cplinu && si.delta[kCpl].mode == 1 && newdelta[kCpl]) read_delta(br, si.delta[kCpl]);
    for (int ch = 0; ch < nf; ++ch)
      if (si.delta[ch].mode == 1 && newdelta[ch]) read_delta(br, si.delta[ch]);
  }

  if (br.get(1)) read_skip_field(br, si);

  if (br.overrun) return bad("xdcall: side information runs past the frame");
  for (int ch = 0; ch < kChannels; ++ch)
    if (newexp[ch] || newdelta[ch] || realloc_all) si.realloc[ch] = true;
  si.got_side = true;
  return 0;
}

namespace {

// kLogAdd by the difference itself, so that the sum over a band's bins,
// one long chain, waits on no absolute value or limit: the differences of
// power densities (0..3072, a band's sum at most 23 x 64 above) all fall
// within the table, and the mask keeps any other value inside it.
struct LogAddByDifference {
  static constexpr int kCentre = 4096;
  uint8_t v[2 * kCentre];
  LogAddByDifference() {
    for (int i = 0; i < 2 * kCentre; ++i) v[i] = kLogAdd[std::min(std::abs(i - kCentre) >> 1, 255)];
  }
  int operator()(int a, int b) const { return std::max(a, b) + v[(a - b + kCentre) & (2 * kCentre - 1)]; }
};
const LogAddByDifference logadd;

int calc_lowcomp(int a, int b0, int b1, int bin) {
  if (bin < 7) {
    if (b0 + 256 == b1)
      a = 384;
    else if (b0 > b1)
      a = std::max(0, a - 64);
  } else if (bin < 20) {
    if (b0 + 256 == b1)
      a = 320;
    else if (b0 > b1)
      a = std::max(0, a - 64);
  } else {
    a = std::max(0, a - 128);
  }
  return a;
}

// A/52 bit allocation of one channel into s->bap[ch].
void allocate(ac3_dec_state* s, int ch, bool zero_snr) {
  const SideInfo& si = s->side;
  const int start = si.start[ch], end = si.end[ch];
  uint8_t* bap = s->bap[ch];
  if (end <= start) return;
  if (zero_snr) {
    std::memset(bap + start, 0, static_cast<size_t>(end - start));
    return;
  }
  const int sdecay = kSlowDecay[si.sdcycod] >> s->reduced_rate;
  const int fdecay = kFastDecay[si.fdcycod] >> s->reduced_rate;
  const int sgain = kSlowGain[si.sgaincod];
  const int dbknee = kDbPerBit[si.dbpbcod];
  const int floor = kFloor[si.floorcod];
  const int fgain = kFastGain[si.fgaincod[ch]];
  const int snroffset = (((si.csnroffst - 15) << 4) + si.fsnroffst[ch]) << 2;
  const int8_t* exp = s->exp[ch];

  int psd[256];
  for (int i = start; i < end; ++i) psd[i] = 3072 - (exp[i] << 7);

  int bndpsd[50];
  const int bndstrt = kBinToBand[start];
  const int bndend = kBinToBand[end - 1] + 1;
  {
    int j = start;
    for (int k = bndstrt; k < bndend; ++k) {
      const int lastbin = std::min<int>(kBandStart[k + 1], end);
      int v = psd[j++];
      for (; j < lastbin; ++j) v = logadd(v, psd[j]);
      bndpsd[k] = v;
    }
  }

  int excite[50];
  int begin;
  int fastleak = 0, slowleak = 0;
  if (bndstrt == 0) {
    int lowcomp = calc_lowcomp(0, bndpsd[0], bndpsd[1], 0);
    excite[0] = bndpsd[0] - fgain - lowcomp;
    lowcomp = calc_lowcomp(lowcomp, bndpsd[1], bndpsd[2], 1);
    excite[1] = bndpsd[1] - fgain - lowcomp;
    begin = 7;
    for (int bin = 2; bin < 7; ++bin) {
      if (bndend != 7 || bin != 6) lowcomp = calc_lowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = bndpsd[bin] - fgain;
      slowleak = bndpsd[bin] - sgain;
      excite[bin] = fastleak - lowcomp;
      if (bndend != 7 || bin != 6) {
        if (bndpsd[bin] <= bndpsd[bin + 1]) {
          begin = bin + 1;
          break;
        }
      }
    }
    for (int bin = begin; bin < std::min(bndend, 22); ++bin) {
      if (bndend != 7 || bin != 6) lowcomp = calc_lowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = std::max(fastleak - fdecay, bndpsd[bin] - fgain);
      slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
      excite[bin] = std::max(fastleak - lowcomp, slowleak);
    }
    begin = 22;
  } else {
    begin = bndstrt;
    fastleak = (si.cplfleak << 8) + 768;
    slowleak = (si.cplsleak << 8) + 768;
  }
  for (int bin = begin; bin < bndend; ++bin) {
    fastleak = std::max(fastleak - fdecay, bndpsd[bin] - fgain);
    slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
    excite[bin] = std::max(fastleak, slowleak);
  }

  int mask[50];
  const int fs = s->bsi.fscod > 2 ? 0 : s->bsi.fscod;
  for (int bin = bndstrt; bin < bndend; ++bin) {
    int e = excite[bin];
    if (bndpsd[bin] < dbknee) e += (dbknee - bndpsd[bin]) >> 2;
    mask[bin] = std::max<int>(e, kHearing[fs][bin]);
  }

  const DeltaBa& d = si.delta[ch];
  if (ch != kLfe && d.mode == 1) {
    int band = 0;
    for (int seg = 0; seg < d.nseg; ++seg) {
      band += d.offset[seg];
      const int delta = d.code[seg] >= 4 ? (d.code[seg] - 3) << 7 : (d.code[seg] - 4) << 7;
      for (int k = 0; k < d.length[seg]; ++k, ++band) {
        if (band >= 50) {
          trace("expand_delta: delta bit alloc past end of array");
          break;
        }
        if (band >= bndstrt && band < bndend) mask[band] += delta;
      }
    }
  }

  int i = start;
  for (int j = bndstrt; j < bndend; ++j) {
    int m = mask[j] - snroffset - floor;
    if (m < 0) m = 0;
    m = (m & 0x1fe0) + floor;
    const int lastbin = std::min<int>(kBandStart[j + 1], end);
    for (; i < lastbin; ++i) {
      int address = (psd[i] - m) >> 5;
      address = std::clamp(address, 0, 63);
      bap[i] = kBap[address];
    }
  }
}

// Mantissa groups run on across channels within a block: per group slot
// (bap 1, 2 and 4) how many values of the code in use are left, and the
// index of the next one in kMantValues.
struct Groups {
  int left[3] = {};
  uint32_t next[3] = {};
};

// How each bap's mantissas are coded: bits of a code, values per code
// (bins of that bap in a row share a grouped code), the group slot of a
// grouped bap, the code's values in kMantValues (mask 0: the two's
// complement baps, whose value is the code sign-extended by shift), and
// the extra power of two of the two's complement fraction.
struct MantCode {
  uint8_t bits, group, slot, shift, extra, plain;
  uint16_t base, mask;
};
constexpr MantCode kMantCodes[16] = {
    {0, 1, 0, 0, 0, 0, 0, 0},       {5, 3, 0, 0, 0, 0, 1, 0xFFFF},   {7, 3, 1, 0, 0, 0, 97, 0xFFFF},
    {3, 1, 0, 0, 0, 0, 737, 0xFFFF}, {7, 2, 2, 0, 0, 0, 481, 0xFFFF}, {4, 1, 0, 0, 0, 0, 745, 0xFFFF},
    {5, 1, 0, 27, 4, 1, 0, 0},      {6, 1, 0, 26, 5, 1, 0, 0},       {7, 1, 0, 25, 6, 1, 0, 0},
    {8, 1, 0, 24, 7, 1, 0, 0},      {9, 1, 0, 23, 8, 1, 0, 0},       {10, 1, 0, 22, 9, 1, 0, 0},
    {11, 1, 0, 21, 10, 1, 0, 0},    {12, 1, 0, 20, 11, 1, 0, 0},     {14, 1, 0, 18, 13, 1, 0, 0},
    {16, 1, 0, 16, 15, 1, 0, 0},
};

// 2^-e for an exponent plus a code's extra: a product of powers of two
// this far from the limits is exact, so one multiplication by 2^-(e + x)
// equals two by 2^-x and 2^-e.
struct MantScale {
  double v[64];
  MantScale() {
    for (int e = 0; e < 64; ++e) v[e] = std::ldexp(1.0, -e);
  }
};
const MantScale kMantScale;

// The quantiser levels of baps 1-5 in one array (after an unused 0.0),
// grouped codes' values in bit-stream order.
struct MantValues {
  double v[761];
  MantValues() {
    v[0] = 0.0;
    for (int c = 0; c < 32; ++c)
      for (int k = 0; k < 3; ++k) v[1 + 3 * c + k] = kGroup3[c][k];
    for (int c = 0; c < 128; ++c)
      for (int k = 0; k < 3; ++k) v[97 + 3 * c + k] = kGroup5[c][k];
    for (int c = 0; c < 128; ++c)
      for (int k = 0; k < 2; ++k) v[481 + 2 * c + k] = kGroup11[c][k];
    for (int c = 0; c < 8; ++c) v[737 + c] = kLevel7[c];
    for (int c = 0; c < 16; ++c) v[745 + c] = kLevel15[c];
  }
};
const MantValues kMantValues;

// a or b by a mask, not a jump.
inline double select(bool pick_b, double a, double b) {
  const uint64_t m = -static_cast<uint64_t>(pick_b);
  uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  x = (x & ~m) | (y & m);
  double r;
  std::memcpy(&r, &x, 8);
  return r;
}

inline double dither_value(uint16_t& state) {
  // x2 = 47989 x1 = 47989^2 s: both from s, so one multiply per step of the chain
  const uint16_t x1 = static_cast<uint16_t>(47989u * state);
  const uint16_t x2 = static_cast<uint16_t>(((47989u * 47989u) & 0xFFFFu) * state);
  state = x2;
  return (static_cast<int16_t>(x1) + static_cast<int16_t>(x2)) / 65536.0;
}

// Multipliers that step the dither generator k times at once: x1 and x2 of
// step k are 47989^(2k+1) s and 47989^(2k+2) s (mod 2^16).
struct DitherSteps {
  uint32_t a1[4], a2[4];
  DitherSteps() {
    uint32_t p = 1;
    for (int k = 0; k < 4; ++k) {
      p = (p * 47989u) & 0xFFFF;
      a1[k] = p;
      p = (p * 47989u) & 0xFFFF;
      a2[k] = p;
    }
  }
};
const DitherSteps kDitherSteps;

// A run of empty bins [i, j) filled with dither, four generator steps at a
// time so that the multiplications do not wait on each other.
void dither_run(uint16_t& state, const int8_t* exp, int i, int j, double* out) {
  uint32_t s = state;
  constexpr double kScale = 1.0 / 65536.0;
  for (; i + 4 <= j; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const int16_t x1 = static_cast<int16_t>(kDitherSteps.a1[k] * s);
      const int16_t x2 = static_cast<int16_t>(kDitherSteps.a2[k] * s);
      out[i + k] = (x1 + x2) * kScale * kExpScale.v[exp[i + k]];
    }
    s = (kDitherSteps.a2[3] * s) & 0xFFFF;
  }
  uint16_t d = static_cast<uint16_t>(s);
  for (; i < j; ++i) out[i] = dither_value(d) * kExpScale.v[exp[i]];
  state = d;
}

// Reads without a bound check per read: past the frame's end every read
// takes the frame's last word and the next (the word array holds four past
// the frame), and read_mantissas checks the position once at the end. What
// was read past the end is garbage, but such a block is concealed.
struct UncheckedBits {
  const uint16_t* words;
  uint32_t pos;
  uint32_t last;  // the word under the frame's last bit
  explicit UncheckedBits(const BitReader& br) : words(br.words), pos(br.pos), last(br.limit >> 4) {}
  void store(BitReader& br) const {
    if (pos > br.limit) {
      br.overrun = true;
      br.seek(br.limit);
    } else {
      br.seek(pos);
    }
  }
  uint32_t get(int n) {  // 1 <= n <= 16
    const uint32_t w = std::min(pos >> 4, last);
    const uint32_t window = (static_cast<uint32_t>(words[w]) << 16 | words[w + 1]) << (pos & 15);
    pos += static_cast<uint32_t>(n);
    return static_cast<uint32_t>(static_cast<uint64_t>(window) >> (32 - n));
  }
};

// The switch over the bap of each bin mispredicts on most blocks: the
// ungrouped baps (3, 5 and the two's complement ones) take one path
// through their tables, and only the grouped ones and runs of empty bins
// branch off it. Bap 1, half of the bins of a busy block, keeps its group
// in registers.
void read_mantissas_with(UncheckedBits& br, const uint8_t* bap, const int8_t* exp, int start, int end, Groups& groups,
                         uint16_t* dither, double* out) {
  Groups g = groups;
  int left1 = g.left[0];
  uint32_t next1 = g.next[0];
  for (int i = start; i < end; ++i) {
    const int b = bap[i];
    const MantCode& m = kMantCodes[b & 15];
    if (m.group == 1) {
      if (b == 0) {  // empty bins come in long runs: take them whole
        int j = i + 1;
        while (j < end && bap[j] == 0) ++j;
        if (dither)
          dither_run(*dither, exp, i, j, out);
        else
          std::fill(out + i, out + j, 0.0);
        i = j - 1;
        continue;
      }
      const uint32_t code = br.get(m.bits);
      const double table = kMantValues.v[m.base + (code & m.mask)];
      const double v = select(m.plain, table, static_cast<double>(static_cast<int32_t>(code << m.shift) >> m.shift));
      out[i] = v * kMantScale.v[exp[i] + m.extra];
      continue;
    }
    if (b == 1) {
      if (left1 == 0) {
        next1 = m.base + br.get(m.bits) * 3;
        left1 = 3;
      }
      --left1;
      out[i] = kMantValues.v[next1++] * kMantScale.v[exp[i]];
      continue;
    }
    int left = g.left[m.slot];
    if (left == 0) {
      g.next[m.slot] = m.base + br.get(m.bits) * m.group;
      left = m.group;
    }
    g.left[m.slot] = left - 1;
    out[i] = kMantValues.v[g.next[m.slot]++] * kMantScale.v[exp[i]];
  }
  g.left[0] = left1;
  g.next[0] = next1;
  groups = g;
}

// Mantissas of bins [start, end) scaled by their exponents. Bins of bap 0
// get dither when dither is non-null, else 0.
void read_mantissas(BitReader& br, const uint8_t* bap, const int8_t* exp, int start, int end, Groups& g,
                    uint16_t* dither, double* out) {
  UncheckedBits fast(br);
  read_mantissas_with(fast, bap, exp, start, end, g, dither, out);
  fast.store(br);
}

double dynrng_gain(int code) {
  // X (3 bits, signed) octaves and 1.YYYYY: (32 + Y) * 2^(X - 5).
  const int x = code >> 5;  // arithmetic: code is signed 8-bit
  const int y = code & 31;
  return std::ldexp(32 + y, x - 5);
}

double scaled(double g, double cut, double boost) {
  if (g == 1.0) return g;
  return std::pow(g, g < 1.0 ? cut : boost);
}

double dialnorm_gain(int dialnorm) {
  const int dn = dialnorm == 0 ? 31 : dialnorm;
  return std::pow(10.0, -(31 - dn) / 20.0);
}

}  // namespace

double channel_gain(const ac3_dec_state* s, int dynrng, int compre, int compr, int dialnorm, bool overload) {
  double g = dynrng_gain(dynrng);
  switch (s->compression) {
    case 3: {
      // Heavy compression: X (4 bits, signed) octaves and 1.YYYY, raised
      // 11 dB; a zero word leaves the dynamic-range word in charge.
      if (compre) {
        const int c = static_cast<int8_t>(compr);
        if (c != 0) g = std::ldexp((c & 15) + 16, (c >> 4) - 4);
        g *= std::pow(10.0, 11.0 / 20.0);
      } else if (overload) {
        g *= std::pow(10.0, -11.0 / 20.0);
      }
      break;
    }
    case 2:
      if (g < 1.0)
        g = overload ? g : scaled(g, s->cut_scale, 1.0);
      else
        g = scaled(g, 1.0, s->boost_scale);
      break;
    default:
      g = scaled(g, s->cut_scale, s->boost_scale);
      if (overload) g *= std::pow(10.0, -11.0 / 20.0);
  }
  if (s->compression != 0) g *= dialnorm_gain(dialnorm);
  return g * s->pcm_scale;
}

namespace {

// Set when the coefficients feeding an output sum to 1.0 or more (before any
// scaling), or for karaoke.
bool mix_overload(const ac3_dec_state* s, const double (*mix)[6]) {
  bool overload = s->karaoke != 0;
  for (int o = 0; o < 6; ++o) {
    double sum = 0.0;
    for (int ch = 0; ch < 6; ++ch) sum += std::fabs(mix[o][ch]);
    if (sum >= 1.0) overload = true;
  }
  return overload;
}

// A karaoke channel (0 melody, 1 and 2 the vocals) placed by the caller's
// table: -3 dB into a single output, equal-power panning between two
// fronts, or between the centre and the front on its side for three.
void place_karaoke(const ac3_karaoke_table& k, int which, int mode, int ch, double (*mix)[6]) {
  const double level = k.level[which];
  const double p = std::clamp(k.pan[which], -1.0, 1.0);
  if (mode == 1) {
    mix[kC][ch] = kMinus3dB * level;
  } else if (kHasSlot[mode][kC]) {
    mix[kC][ch] = level * std::cos(std::fabs(p) * M_PI / 2);
    mix[p < 0 ? kL : kR][ch] = level * std::cos((1 - std::fabs(p)) * M_PI / 2);
  } else {
    mix[kL][ch] = level * std::cos((1 + p) * M_PI / 4);
    mix[kR][ch] = level * std::cos((1 - p) * M_PI / 4);
  }
}

}  // namespace

bool build_mix(const ac3_dec_state* s, double (*mix)[6]) {
  std::memset(mix, 0, sizeof(double) * 36);
  const AC3Bsi& b = s->bsi;
  const int acmod = b.acmod;
  if (s->user_downmix) {
    std::memcpy(mix, s->user_downmix, sizeof(double) * 36);
    return mix_overload(s, mix);
  }
  const int mode = s->effective_mode;
  double clev = kCentreLevel[b.cmixlev & 3];
  double slev = kSurroundLevel[b.surmixlev & 3];
  if (s->annex_d) {
    clev = kExtLevel[(mode == 0 ? b.ltrtcmixlev : b.lorocmixlev) & 7];
    slev = kExtLevel[(mode == 0 ? b.ltrtsurmixlev : b.lorosurmixlev) & 7];
  }
  const bool* has = kHasSlot[mode];

  if (acmod == 0) {
    // 1+1: channel 1 in the left input position, channel 2 in the right.
    const int dm = s->dual_mono;
    if (mode == 1) {
      mix[kC][0] = dm == 1 ? 1.0 : dm == 2 ? 0.0 : 0.5;
      mix[kC][1] = dm == 2 ? 1.0 : dm == 1 ? 0.0 : 0.5;
    } else if (mode == 2 || !has[kC]) {
      // 0: each to its own side; 1, 2: one channel at half level on both;
      // 3: half of each on both. Outputs without a centre do the same.
      const double one = dm == 1 || dm == 3 ? 0.5 : 0.0;
      const double two = dm == 2 || dm == 3 ? 0.5 : 0.0;
      mix[kL][0] = dm == 0 ? 1.0 : one;
      mix[kL][1] = dm == 0 ? 0.0 : two;
      mix[kR][0] = dm == 0 ? 0.0 : one;
      mix[kR][1] = dm == 0 ? 1.0 : two;
    } else if (dm == 0) {
      mix[kL][0] = 1.0;
      mix[kR][1] = 1.0;
    } else {
      mix[kC][0] = dm == 1 ? 1.0 : dm == 2 ? 0.0 : 0.5;
      mix[kC][1] = dm == 2 ? 1.0 : dm == 1 ? 0.0 : 0.5;
    }
  } else {
    const bool single_surround = acmod == 4 || acmod == 5;
    const bool karaoke = s->karaoke && s->karaoke_table;
    for (int ch = 0; ch < s->nfchans; ++ch) {
      const int slot = kInputSlot[acmod][ch];
      if (karaoke && (slot == kC || slot == kLs || slot == kRs)) {
        place_karaoke(*s->karaoke_table, slot == kC ? 0 : slot == kLs ? 1 : 2, mode, ch, mix);
        continue;
      }
      if (mode == 0) {
        // Matrix-surround compatible: surrounds in and out of phase.
        if (slot == kL || slot == kR) mix[slot][ch] = 1.0;
        if (slot == kC) mix[kL][ch] = mix[kR][ch] = acmod == 1 ? kMinus3dB : clev;
        if (slot == kLs || slot == kRs) {
          const double l = single_surround ? slev * kMinus3dB : slev;
          mix[kL][ch] = -l;
          mix[kR][ch] = l;
        }
        continue;
      }
      if (mode == 1) {
        if (slot == kC)
          mix[kC][ch] = 1.0;
        else if (slot == kL || slot == kR)
          mix[kC][ch] = kMinus3dB;
        else
          mix[kC][ch] = slev * kMinus3dB;
        continue;
      }
      if (has[slot] && !(single_surround && slot == kLs && has[kRs])) {
        mix[slot][ch] = 1.0;
        continue;
      }
      if (slot == kC) {
        mix[kL][ch] = mix[kR][ch] = acmod == 1 ? kMinus3dB : clev;
      } else if (single_surround) {
        if (has[kLs] && has[kRs]) {
          mix[kLs][ch] = mix[kRs][ch] = kMinus3dB;
        } else {
          mix[kL][ch] = mix[kR][ch] = slev * kMinus3dB;
        }
      } else if (has[kLs]) {  // two surrounds into one
        mix[kLs][ch] = kMinus3dB;
      } else {
        mix[slot == kLs ? kL : kR][ch] = slev;
      }
    }
  }
  if (b.lfeon && s->output_lfe) mix[kLfeSlot][s->nfchans] = 1.0;
  const bool overload = mix_overload(s, mix);
  // Scale a downmix whose outputs could exceed full scale down to unity,
  // so that full-level sources do not clip.
  double peak = 0.0;
  for (int o = 0; o < kLfeSlot; ++o) {
    double sum = 0.0;
    for (int ch = 0; ch < 6; ++ch) sum += std::fabs(mix[o][ch]);
    peak = std::max(peak, sum);
  }
  if (peak > 1.0)
    for (int o = 0; o < kLfeSlot; ++o)
      for (int ch = 0; ch < 6; ++ch) mix[o][ch] /= peak;
  return overload;
}

namespace {

// 0.25 x 2^((15 - i) / 4): 1.5 dB steps around 0.25.
struct PhaseGain {
  double v[31];
  PhaseGain() {
    for (int i = 0; i < 31; ++i) v[i] = 0.25 * std::pow(2.0, (15 - i) / 4.0);
  }
};
const PhaseGain kPhaseGain;

// Phase coefficient of a surround channel by output mode, for one surround
// and for two: the Lt/Rt matrix folds the surrounds into both fronts in
// opposite phase (1), the other fold-downs at half (0.5), two surrounds into
// one at a quarter; outputs that keep the surrounds apart need none. The
// second table is for surmixlev 2, whose fold-downs drop the surrounds.
constexpr double kPhaseCoef[2][2][8] = {
    {{1.0, 0.5, 0.5, 0.5, 0.0, 0.0, 0.25, 0.0}, {1.0, 0.5, 0.5, 0.5, 0.25, 0.25, 0.0, 0.0}},
    {{1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.25, 0.0}, {1.0, 0.0, 0.0, 0.0, 0.25, 0.25, 0.0, 0.0}},
};
// Input channels that take part in the correction, by acmod: the surrounds.
constexpr uint8_t kPhaseMask[8] = {0, 0, 0, 0, 0x04, 0x08, 0x0C, 0x18};

// A coupling coordinate (below 1) corrected by the band's word w: the
// table index moves by w times the channel's coefficient for the output
// mode, less w times the one for the mode the stream was made for.
double phase_corrected(const ac3_dec_state* s, int ch, int w, double co) {
  const int acmod = s->bsi.acmod;
  const double a = phase_coefficient(acmod, s->effective_mode, ch, s->bsi.surmixlev);
  const double b = phase_coefficient(acmod, s->side.phscor_mode, ch, s->bsi.surmixlev);
  int i = 15 + static_cast<int>(w * a + 0.5) - static_cast<int>(w * b + 0.5);
  if (i < 0 || i > 30) {
    trace("PHSCOR table index out of range");
    i = 0;
  }
  // The table is centred on 0.25: the coordinate is taken two octaves up.
  return std::clamp(co * 4.0 * kPhaseGain.v[i], -1.0, 0.999999999);
}

}  // namespace

double phase_coefficient(int acmod, int mode, int ch, int surmixlev) {
  if (mode < 0 || mode >= 7 || acmod < 0 || acmod > 7 || ch < 0 || ch > 4 || !(kPhaseMask[acmod] >> ch & 1)) return 0.0;
  return kPhaseCoef[surmixlev == 2 ? 1 : 0][acmod >= 6 ? 1 : 0][mode];
}

int decode_channels(ac3_dec_state* s) {
  SideInfo& si = s->side;
  BitReader& br = s->br;
  const int nf = s->nfchans;
  const int set = 1 - s->cur;
  double (*coef)[256] = s->coef[set];

  bool zero_snr = si.csnroffst == 0;
  if (zero_snr) {
    for (int ch = 0; ch < nf; ++ch) zero_snr = zero_snr && si.fsnroffst[ch] == 0;
    if (si.cplinu) zero_snr = zero_snr && si.fsnroffst[kCpl] == 0;
    if (s->bsi.lfeon) zero_snr = zero_snr && si.fsnroffst[kLfe] == 0;
  }
  for (int ch = 0; ch < kChannels; ++ch) {
    const bool used = ch < nf || (ch == kCpl && si.cplinu) || (ch == kLfe && s->bsi.lfeon);
    if (used && si.realloc[ch]) {
      allocate(s, ch, zero_snr);
      si.realloc[ch] = false;
    }
  }

  // Mantissas in stream order; the coupling channel's follow the first
  // coupled channel's own.
  Groups g;
  double cplmant[256];
  bool got_cpl = false;
  for (int ch = 0; ch < nf; ++ch) {
    double* c = coef[ch];
    const int end = si.end[ch];
    read_mantissas(br, s->bap[ch], s->exp[ch], 0, end, g, si.dithflag[ch] ? &s->dither : nullptr, c);
    if (si.cplinu && si.chincpl[ch] && !got_cpl) {
      read_mantissas(br, s->bap[kCpl], s->exp[kCpl], si.start[kCpl], si.end[kCpl], g, nullptr, cplmant);
      got_cpl = true;
    }
    int stop = end;
    if (si.cplinu && si.chincpl[ch]) {
      const int8_t* cexp = s->exp[kCpl];
      const uint8_t* cbap = s->bap[kCpl];
      // One coordinate per 12-bin subband.
      for (int sub = 0, i0 = si.start[kCpl]; i0 < si.end[kCpl]; ++sub, i0 += 12) {
        const int band = si.band_of_subband[sub];
        double co = si.cplco[ch][band];
        if (si.phscor[sub] != 0) co = phase_corrected(s, ch, si.phscor[sub], co);
        co *= 8.0;
        if (ch == 1 && s->bsi.acmod == 2 && si.phsflg[band]) co = -co;
        for (int i = i0; i < i0 + 12; ++i) {
          const double v = cbap[i] != 0           ? cplmant[i]
                           : si.dithflag[ch] ? dither_value(s->dither) * kExpScale.v[cexp[i]]
                                             : 0.0;
          c[i] = v * co;
        }
      }
      stop = si.end[kCpl];
    }
    std::fill(c + stop, c + 256, 0.0);
  }
  if (s->bsi.lfeon) {
    double* c = coef[nf];
    read_mantissas(br, s->bap[kLfe], s->exp[kLfe], 0, 7, g, nullptr, c);
    std::fill(c + 7, c + 256, 0.0);
  }
  if (br.overrun) {
    trace("ac3_dec: mantissas run past the frame");
    return 1;
  }

  // Rematrixing of the 2/0 pair.
  if (s->bsi.acmod == 2) {
    int end = std::min(si.end[0], si.end[1]);
    if (si.cplinu) end = std::min(end, si.start[kCpl]);
    for (int b = 0; b < si.nrematbd; ++b) {
      if (!si.rematflg[b]) continue;
      const int lo = kRematrixEdge[b], hi = std::min<int>(kRematrixEdge[b + 1], end);
      for (int i = lo; i < hi; ++i) {
        const double l = coef[0][i], r = coef[1][i];
        coef[0][i] = l + r;
        coef[1][i] = l - r;
      }
    }
  }

  // Mix and gains.
  double (*mix)[6] = s->mix[set];
  const bool overload = build_mix(s, mix);
  const AC3Bsi& b = s->bsi;
  for (int ch = 0; ch < nf; ++ch) {
    const bool second = b.acmod == 0 && ch == 1;
    s->gain[set][ch] = second ? channel_gain(s, si.dynrng2, b.compr2e, b.compr2, b.dialnorm2, overload)
                              : channel_gain(s, si.dynrng, b.compre, b.compr, b.dialnorm, overload);
    s->coef_blksw[set][ch] = si.blksw[ch];
  }
  if (b.lfeon) {
    s->gain[set][nf] = s->gain[set][0];
    s->coef_blksw[set][nf] = 0;
  }
  s->coef_chans[set] = s->nchans;
  s->cur = set;
  s->have_good = true;
  return 0;
}

void imdct_window(const double* X, bool short_blocks, double* x) { ac3_dsp().imdct_window(X, short_blocks, x); }

void synthesize(ac3_dec_state* s) {
  // Each read slot's 512 values are written whole below: by its transform,
  // or cleared first (no source, or sources of both block shapes).
  bool filled[6] = {};
  static const Ac3Dsp& dsp = ac3_dsp();
  if (s->status == AC3_BLOCK_OK || s->status == AC3_BLOCK_REPEAT) {
    const int set = s->cur;
    const double (*mix)[6] = s->mix[set];
    const int nch = s->coef_chans[set];
    const int* blksw = s->coef_blksw[set];
    const double* gain = s->gain[set];
    bool transformed[kChannels] = {};
    for (int o = 0; o < 6; ++o) {
      if (!s->out[o].ptr) continue;  // nobody reads this slot
      int shape = -1;
      bool same = true;
      for (int ch = 0; ch < nch; ++ch) {
        if (mix[o][ch] == 0.0) continue;
        if (shape < 0)
          shape = blksw[ch];
        else if (shape != blksw[ch])
          same = false;
      }
      if (shape < 0) continue;
      if (same) {
        // The transform is linear: mix the coefficients, transform once.
        const double* x[kChannels];
        double m[kChannels];
        int nx = 0;
        for (int ch = 0; ch < nch; ++ch) {
          m[nx] = mix[o][ch] * gain[ch];
          x[nx] = s->coef[set][ch];
          nx += m[nx] != 0.0;
        }
        if (nx > 0)
          dsp.mix(s->mixed, x, m, nx);
        else
          std::memset(s->mixed, 0, sizeof s->mixed);
        imdct_window(s->mixed, shape != 0, s->acc[o]);
        filled[o] = true;
        continue;
      }
      // Long and short blocks meet in this output: mix after the window.
      std::memset(s->acc[o], 0, sizeof s->acc[o]);
      filled[o] = true;
      for (int ch = 0; ch < nch; ++ch) {
        const double m = mix[o][ch] * gain[ch];
        if (m == 0.0) continue;
        if (!transformed[ch]) {
          imdct_window(s->coef[set][ch], blksw[ch] != 0, s->window_out[ch]);
          transformed[ch] = true;
        }
        dsp.mix_into(s->acc[o], s->window_out[ch], m, 512);
      }
    }
  }
  // Every slot of the output mode gets its samples; silent slots let their
  // delay line ring out.
  static const int kModeSlots[8][5] = {
      {0, 2, -1, -1, -1}, {1, -1, -1, -1, -1}, {0, 2, -1, -1, -1}, {0, 1, 2, -1, -1},
      {0, 2, 3, -1, -1},  {0, 1, 2, 3, -1},    {0, 2, 3, 4, -1},   {0, 1, 2, 3, 4},
  };
  int slots[6];
  int n = 0;
  for (int i = 0; i < 5 && kModeSlots[s->output_mode][i] >= 0; ++i) slots[n++] = kModeSlots[s->output_mode][i];
  if (s->output_lfe) slots[n++] = 5;
  for (int i = 0; i < n; ++i) {
    const int o = slots[i];
    double* a = s->acc[o];
    double* d = s->delay[o];
    double* out = s->out[o].ptr;
    if (!out) continue;
    if (!filled[o]) std::memset(a, 0, sizeof s->acc[o]);
    dsp.overlap(a, d, out, s->out[o].stride);
  }
}

}  // namespace ac3
