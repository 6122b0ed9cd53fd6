// Picture body: slice headers, macroblock modes, motion vectors and the
// macroblock walk with its skipped macroblocks, for MPEG-1 and MPEG-2 frame
// and field pictures at full and reduced size, and the parse-only pass
// that fills MBInfo records. Blocks are decoded in picdec_block.cpp and
// reconstructed in picdec_recon.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decode/picdec.h"
#include "decode/picdec_internal.h"
#include "foundation/fresh_pages.h"
#include "foundation/start_code.h"

namespace {

// ---- variable-length codes ----

int get_mb_address_increment(MBReader& bs, const VlcTables& t) {
  int add = 0;
  for (;;) {
    const uint32_t v = bs.show(11);
    if (v >= 1024) {
      bs.skip(1);
      return add + 1;
    }
    const VlcEntry e = t.mb_addr[v];
    if (!e.len) return 0;
    bs.skip(e.len);
    if (e.value == MB_ADDR_ESCAPE) {
      add += 33;
    } else if (e.value != MB_ADDR_STUFFING) {
      return add + e.value;
    }
    if (bs.overrun()) return 0;
  }
}

[[gnu::always_inline]] inline int get_mb_type(MBWindow& bs, const VlcTables& t, PictureType ptype) {
  if (ptype == PictureType::I) {
    const uint32_t v = bs.show(2);
    if (v & 2) {
      bs.skip(1);
      return MB_INTRA;
    }
    if (v == 1) {
      bs.skip(2);
      return MB_INTRA | MB_QUANT;
    }
    return 0;
  }
  const VlcEntry e = (ptype == PictureType::P ? t.mb_type_p : t.mb_type_b)[bs.show(6)];
  if (!e.len) return 0;
  bs.skip(e.len);
  return e.value;
}

// Returns -1 for no code; the pattern-0 code gives 0.
int get_coded_block_pattern(MBReader& bs, const VlcTables& t) {
  const VlcEntry e = t.cbp[bs.show(9)];
  if (!e.len) return -1;
  bs.skip(e.len);
  return e.value;
}

// One vector component: motion code, residual and reconstruction into
// *pmv (wrapped into [-16 f, 16 f - 1]). halve: the prediction is halved
// before and the result doubled after (MPEG-1 full_pel vectors, vertical
// field vectors of frame pictures). False on a bad code.
// Without a branch on the code: whether it is zero (one bit, no residual)
// follows the picture's motion, which a predictor does not learn. A zero
// code keeps the prediction as it stands, unwrapped.
[[gnu::always_inline]] inline bool read_mv_component(MBWindow& bs, const VlcTables& t, int r_size, bool halve,
                                                     int* pmv) {
  // the code (11 bits at most) and its residual (8 at most) in the window:
  // every read before leaves avail >= 0
  bs.refill();
  const VlcEntry e = t.motion[bs.w >> (64 - 11)];  // "1", code 0, fills the upper half
  if (!e.len) return false;
  const int code = e.value;
  // r_size (0..8) bits after a nonzero code, none after zero; masks rather
  // than choices, which the compiler turns into branches on the code
  const int nz = -static_cast<int>(code != 0);
  const int n = r_size & nz;
  const int residual = static_cast<int>(((bs.w << e.len) >> 1) >> (63 - n));
  bs.skip(e.len + n);
  const int h = halve;
  const int pred = *pmv >> h;
  const int sign = code >> 31;
  const int magnitude = (code ^ sign) - sign;
  const int delta =
      ((static_cast<int>(static_cast<uint32_t>(magnitude - 1) << r_size) + residual + 1) ^ sign) - sign;
  // Into [-16 f, 16 f - 1] by its low r_size + 5 bits, as adding or taking
  // 32 f once: every prediction lies within 32 f of 0 (a wrapped vector,
  // maybe doubled) and |delta| within 16 f.
  const int wrap = 27 - r_size;
  const int v = static_cast<int>(static_cast<uint32_t>(pred + delta) << wrap) >> wrap;
  *pmv = static_cast<int>(static_cast<uint32_t>((v & nz) | (pred & ~nz)) << h);
  return true;
}

// Inlined, as every reader of the window: one call that takes its address
// keeps the whole window on the stack.
[[gnu::always_inline]] inline int get_dmvector(MBWindow& bs) {
  if (!bs.show(1)) {
    bs.skip(1);
    return 0;
  }
  const int v = static_cast<int>(bs.show(2));
  bs.skip(2);
  return v == 2 ? 1 : -1;
}

// A scan's positions in the transform's pair order (idct_pair_position).
const uint8_t* pair_order_scan(const uint8_t* scan) {
  struct Tables {
    uint8_t zigzag[64], alternate[64];
  };
  static const Tables t = [] {
    Tables r{};
    for (int i = 0; i < 64; ++i) {
      r.zigzag[i] = idct_pair_position(kZigZag[i]);
      r.alternate[i] = idct_pair_position(scan_alternate[i]);
    }
    return r;
  }();
  return scan == scan_alternate ? t.alternate : t.zigzag;
}

// ---- the walk over slices and macroblocks ----

// What the walk keeps besides the decoding state: the macroblock grid of
// this body, the map of decoded macroblocks, the records and the tallies.
struct Walk {
  int cols = 0, rows = 0, to_decode = 0;
  uint8_t* map = nullptr;
  int map_base = 0;  // second field of a pair: the map's second half
  int count = 0;     // macroblocks marked in the map
  MBInfo* rec = nullptr;
  bool parse_only = false;
  bool recon = false;
  long long quant_sum = 0;
  int mb_tally = 0;
  int prev_type = 0;  // macroblock_type of the last coded macroblock
  bool dirty = false; // blocks hold coefficients not yet consumed
  // the macroblock header's copy for the processor (use_bmi2)
  bool (*header)(BodyCtx&, Walk&, MbModes&) = nullptr;
  // quantiser weights of the picture
  uint16_t (*weights)[4][64] = nullptr;
  uint8_t* weights_valid = nullptr;
  PairCoef (*mpeg1_values)[2][2 * MPEG1_PAIR_LEVELS][64] = nullptr;
  std::unique_ptr<Mpeg2PairValues>* mpeg2_values = nullptr;
  const uint8_t (*matrix)[64] = nullptr;
};

// The coefficients of the pair look-ups for one matrix's weights, signed
// and saturated, by level + cap x sign; level 0 is a missing second
// coefficient, which adds 0. magnitude(level, weight) before saturation.
// store(code, i, value) keeps it.
template <int CAP, class Magnitude, class Store>
void fill_pair_values(const uint16_t* weights, Magnitude magnitude, Store store) {
  for (int code = 0; code < 2 * CAP; ++code)
    for (int i = 0; i < 64; ++i) {
      const int level = code % CAP, sign = code < CAP ? 0 : -1;
      const int v = level ? std::min(magnitude(level, weights[i]), 2047 - sign) : 0;
      store(code, i, static_cast<int16_t>((v ^ sign) - sign));
    }
}

void set_quantiser(BodyCtx& c, Walk& w, int qs) {
  c.quantiser_scale = qs;
  const int q = std::clamp(qs, 0, 112);
  if (!w.weights_valid[q]) {
    for (int m = 0; m < 4; ++m)
      for (int i = 0; i < 64; ++i) w.weights[q][m][i] = static_cast<uint16_t>(q * w.matrix[m][c.scan[i]]);
    if (c.mpeg1 && q < 32) {
      for (int kind = 0; kind < 2; ++kind)
        fill_pair_values<MPEG1_PAIR_LEVELS>(
            w.weights[q][kind],
            [&](int level, int weight) { return mpeg1_magnitude(kind == 0 ? 2 * level : 2 * level + 1, weight); },
            [&](int code, int i, int16_t v) { w.mpeg1_values[q][kind][code][i] = {v, c.pos_scan[i]}; });
    }
    if (!c.mpeg1) {
      auto& values = w.mpeg2_values[q];
      if (!values) values.reset(new Mpeg2PairValues);
      for (int m = 0; m < 4; ++m)
        fill_pair_values<MPEG2_PAIR_LEVELS>(
            w.weights[q][m], [&](int level, int weight) { return mpeg2_magnitude(level, weight, !(m & 1)); },
            [&](int code, int i, int16_t v) { values->of[m][code][i] = {v, c.pos_scan[i]}; });
    }
    w.weights_valid[q] = 1;
  }
  c.qw = w.weights[q];
  if (q < 32) c.mpeg1_values = w.mpeg1_values[q];
  if (!c.mpeg1) c.mpeg2_values = w.mpeg2_values[q]->of;
}

template <class Bits>
void read_quantiser(BodyCtx& c, Walk& w, Bits& bs) {
  const int qcode = static_cast<int>(bs.get(5));
  set_quantiser(c, w, c.mpeg1 ? qcode : c.qtab[qcode]);
}

void clear_blocks(BodyCtx& c, int n) {
  for (int k = 0; k < n; ++k) std::memset(c.blk[k], 0, 64 * sizeof(int16_t));
}

void mark_decoded(Walk& w, int mb, int qs) {
  // without a branch: a macroblock is seldom marked twice
  uint8_t& m = w.map[w.map_base + mb];
  w.count += m ^ 1;
  m = 1;
  w.quant_sum += qs;
  ++w.mb_tally;
}

enum class SliceStart { found, retry, stop };

// Finds the next slice from the reader's position and reads its header up
// to the first macroblock address. found: *mb is the first macroblock.
SliceStart slice_header(BodyCtx& c, Walk& w, size_t length, int padded_height, int* last_row, int* mb) {
  c.bs.align();
  StartCodeCursor sc(c.bs.buf, static_cast<int64_t>(length));
  sc.seek(static_cast<int64_t>(c.bs.pos >> 3));
  if (!sc.next()) {
    c.bs.pos = c.bs.end;
    return SliceStart::stop;
  }
  const size_t i = static_cast<size_t>(sc.offset());
  const int code = sc.code();
  if (code < 0x01 || code > 0xAF) {
    c.bs.pos = i * 8;
    return SliceStart::stop;
  }
  c.bs.pos = (i + 4) * 8;
  int row = code - 1;
  if (!c.mpeg1 && padded_height > 2800) row += static_cast<int>(c.bs.get(3)) << 7;
  if (row < *last_row || row >= w.rows) return SliceStart::stop;  // a slice below the picture ends it
  *last_row = row;
  read_quantiser(c, w, c.bs);
  while (c.bs.get1()) {
    c.bs.skip(8);
    if (c.bs.overrun()) break;
  }
  const int inc = get_mb_address_increment(c.bs, *c.t);
  if (!inc || c.bs.overrun()) return SliceStart::retry;
  if (inc - 1 >= w.cols && !c.mpeg1) return SliceStart::retry;
  *mb = row * w.cols + inc - 1;
  return SliceStart::found;
}

// macroblock_type, motion_type, dct_type and quantiser_scale_code. False
// when no macroblock type is coded.
[[gnu::always_inline]] inline bool macroblock_modes(BodyCtx& c, Walk& w, MbModes& m, MBWindow& bs) {
  m.type = get_mb_type(bs, *c.t, c.ptype);
  if (!m.type) return false;
  c.dct_type = 0;
  if (!c.mpeg1) {
    if (m.type & (MB_FORWARD | MB_BACKWARD)) {
      if (c.ps == PIC_FRAME && c.fpfd)
        m.motion_type = MOTION_FRAME;
      else
        m.motion_type = static_cast<int>(bs.get(2));
    } else if ((m.type & MB_INTRA) && c.cmv) {
      m.motion_type = c.ps == PIC_FRAME ? MOTION_FRAME : MOTION_FIELD;
    }
    m.dual = m.motion_type == MOTION_DUAL_PRIME;
    if (c.ps != PIC_FRAME) {
      m.mv_count = m.motion_type == MOTION_16X8 ? 2 : 1;
      m.mv_field = true;
    } else {
      m.mv_count = m.motion_type == MOTION_FIELD ? 2 : 1;
      m.mv_field = m.motion_type == MOTION_FIELD || m.dual;
    }
    if (c.ps == PIC_FRAME && !c.fpfd && (m.type & (MB_INTRA | MB_PATTERN))) c.dct_type = static_cast<int>(bs.get1());
  }
  if (m.type & MB_QUANT) read_quantiser(c, w, bs);
  m.halve = !c.mpeg1 && c.ps == PIC_FRAME && m.mv_field;
  return true;
}

// Motion vectors of direction s; false on a bad code.
[[gnu::always_inline]] inline bool motion_vectors(BodyCtx& c, const MbModes& m, int s, MBWindow& bs) {
  const VlcTables& t = *c.t;
  int(&pmv)[2][2][2] = c.pmv;
  if (c.mpeg1) {
    const bool full_pel = c.full_pel[s] != 0;
    const bool ok = read_mv_component(bs, t, c.r_size[s][0], full_pel, &pmv[0][s][0]) &&
                    read_mv_component(bs, t, c.r_size[s][1], full_pel, &pmv[0][s][1]);
    pmv[1][s][0] = pmv[0][s][0];
    pmv[1][s][1] = pmv[0][s][1];
    return ok;
  }
  if (m.mv_count == 1) {
    if (m.mv_field && !m.dual) c.sel[0][s] = c.sel[1][s] = static_cast<int>(bs.get1());
    if (!read_mv_component(bs, t, c.r_size[s][0], false, &pmv[0][s][0])) return false;
    if (m.dual) c.dmv[0] = get_dmvector(bs);
    if (!read_mv_component(bs, t, c.r_size[s][1], m.halve, &pmv[0][s][1])) return false;
    if (m.dual) c.dmv[1] = get_dmvector(bs);
    pmv[1][s][0] = pmv[0][s][0];
    pmv[1][s][1] = pmv[0][s][1];
    return true;
  }
  for (int r = 0; r < 2; ++r) {
    c.sel[r][s] = static_cast<int>(bs.get1());
    if (!read_mv_component(bs, t, c.r_size[s][0], false, &pmv[r][s][0]) ||
        !read_mv_component(bs, t, c.r_size[s][1], m.halve, &pmv[r][s][1]))
      return false;
  }
  return true;
}

[[gnu::always_inline]] inline bool all_motion_vectors(BodyCtx& c, MbModes& m, MBWindow& bs) {
  const bool forward = (m.type & MB_FORWARD) || ((m.type & MB_INTRA) && c.cmv && !c.mpeg1);
  if (forward && !motion_vectors(c, m, 0, bs)) return false;
  if ((m.type & MB_BACKWARD) && !motion_vectors(c, m, 1, bs)) return false;
  for (int r = 0; r < 2; ++r)
    for (int s = 0; s < 2; ++s) {
      m.vec[r][s][0] = c.pmv[r][s][0];
      m.vec[r][s][1] = m.halve ? c.pmv[r][s][1] >> 1 : c.pmv[r][s][1];
    }
  return true;
}

// Blocks of an intra macroblock. False when the slice must end; *partial:
// an MPEG-1 macroblock cut short after block 0 keeps its blocks up to the
// failed one.
bool intra_blocks(BodyCtx& c, Walk& w, int* partial) {
  if (!c.mpeg1 && c.cmv) c.bs.skip(1);  // marker
  if (!c.mpeg1 && !c.cmv) std::memset(c.pmv, 0, sizeof c.pmv);
  w.dirty = true;
  if (!c.mpeg1) return decode_mpeg2_intra_blocks(c);
  const int failed = decode_mpeg1_blocks(c, (1 << c.nblocks) - 1, true);
  if (failed == 0) return false;
  if (failed > 0) *partial = failed;
  std::memset(c.pmv, 0, sizeof c.pmv);
  return true;
}

inline bool coded(const BodyCtx& c, int cbp, int k) { return (cbp >> (c.nblocks - 1 - k)) & 1; }

// Coded block pattern and blocks of a non-intra macroblock, and the zero
// vector of a P macroblock without motion compensation. False when the
// slice must end.
bool inter_blocks(BodyCtx& c, Walk& w, MbModes& m) {
  c.dc_pred[0] = c.dc_pred[1] = c.dc_pred[2] = 0;
  if (m.type & MB_PATTERN) {
    int cbp = get_coded_block_pattern(c.bs, *c.t);
    if (cbp < 0) return false;
    if (c.cf == 2 && !c.mpeg1) cbp = (cbp << 2) | static_cast<int>(c.bs.get(2));
    if (cbp == 0) return false;
    if (c.cf == 1 && c.mpeg1) cbp &= 63;
    m.cbp = cbp;
    w.dirty = true;
    if (!c.mpeg1 && !decode_mpeg2_inter_blocks(c, cbp)) return false;
    if (c.mpeg1 && decode_mpeg1_blocks(c, cbp, false) >= 0) return false;
  }
  if (c.ptype == PictureType::P && !(m.type & MB_FORWARD)) {
    std::memset(c.pmv[0][0], 0, sizeof c.pmv[0][0]);
    std::memset(c.pmv[1][0], 0, sizeof c.pmv[1][0]);
    m.vec[0][0][0] = m.vec[0][0][1] = m.vec[1][0][0] = m.vec[1][0][1] = 0;
    m.motion_type = c.ps == PIC_FRAME ? MOTION_FRAME : MOTION_FIELD;
    if (c.ps != PIC_FRAME) c.sel[0][0] = c.sel[1][0] = c.parity;
  }
  return true;
}

void reconstruct_mb(BodyCtx& c, Walk& w, MbModes& m, int mbx, int mby, int partial) {
  const int x = mbx * c.mbs, y = mby * c.mbs;
  const int nb = c.nblocks;
  if (m.type & MB_INTRA) {
    // an MPEG-1 macroblock cut short keeps the failed block as it stands
    // and zero blocks after it
    if (partial) {
      c.kind[partial] = BLOCK_FULL;
      for (int k = partial + 1; k < nb; ++k) {
        std::memset(c.blk[k], 0, 64 * sizeof(int16_t));
        c.kind[k] = BLOCK_DC;
      }
    }
    reconstruct_blocks(c, (1 << nb) - 1, x, y, false);
    w.dirty = false;
    return;
  }
  int type = m.type;
  if (c.ptype == PictureType::P && !(type & MB_FORWARD)) type |= MB_FORWARD;
  const int mt = c.mpeg1 ? static_cast<int>(MOTION_FRAME) : m.motion_type;
  if (c.frame420 && mt == MOTION_FRAME && reconstruct_frame420(c, mbx, mby, type, m.vec, m.cbp)) {
    if (m.cbp) w.dirty = false;
    return;
  }
  const int drop = predict_mb(c, mbx, mby, type, mt, m.vec, c.sel, c.dmv);
  if (!drop && m.cbp) {
    reconstruct_blocks(c, m.cbp, x, y, true);
    w.dirty = false;
  }
}

void record_mb(BodyCtx& c, Walk& w, const MbModes& m, int mb) {
  const int nb = c.nblocks;
  MBInfo& r = w.rec[mb];
  r.reset();
  r.mb_type = m.type & MB_RECORDED_FLAGS;
  r.motion_type = c.mpeg1 && !(m.type & MB_INTRA) ? static_cast<int>(MOTION_FRAME) : m.motion_type;
  r.dct_type = c.dct_type;
  r.quantiser_scale = c.quantiser_scale;
  r.cbp = (m.type & MB_INTRA) ? (1 << nb) - 1 : m.cbp;
  for (int rr = 0; rr < 2; ++rr)
    for (int s = 0; s < 2; ++s)
      for (int t = 0; t < 2; ++t) r.mv[rr * 4 + s * 2 + t] = m.vec[rr][s][t];
  if (!w.parse_only) {
    r.mv[8] = c.sel[0][0];
    r.mv[9] = c.sel[0][1];
    r.mv[10] = c.sel[1][0];
    r.mv[11] = c.sel[1][1];
    r.mv[12] = c.dmv[0];
    r.mv[13] = c.dmv[1];
  } else {
    double act = 0;
    for (int k = 0; k < nb; ++k) {
      if (!coded(c, r.cbp, k)) continue;
      if (c.mpeg1 && (m.type & MB_INTRA)) continue;
      int s = 0;
      for (int i = 0; i < 64; ++i) s += std::abs(c.blk[k][i]);
      act += s;
    }
    r.activity = act;
  }
  r.valid = 1;
}

// The modes and vectors of a macroblock, in a function of their own: inlined
// into the walk, the window went to the stack, and each code waited for
// its store to come back.
[[gnu::always_inline]] inline bool macroblock_header_any(BodyCtx& c, Walk& w, MbModes& m) {
  MBWindow bs(c.bs);
  const bool ok = macroblock_modes(c, w, m, bs) && all_motion_vectors(c, m, bs);
  bs.store(c.bs);
  return ok;
}

[[gnu::noinline]] bool macroblock_header_plain(BodyCtx& c, Walk& w, MbModes& m) {
  return macroblock_header_any(c, w, m);
}

#if defined(__x86_64__)
// Made again with the shifts by a register of BMI2: the vectors' shifts by
// code lengths and r_size then take one instruction each, without a move
// of the count to cl.
[[gnu::noinline, gnu::target("bmi,bmi2")]] bool macroblock_header_bmi2(BodyCtx& c, Walk& w, MbModes& m) {
  return macroblock_header_any(c, w, m);
}
#else
bool macroblock_header_bmi2(BodyCtx& c, Walk& w, MbModes& m) { return macroblock_header_plain(c, w, m); }
#endif

// One coded macroblock. False when the slice ends with it (or before it).
bool decode_macroblock(BodyCtx& c, Walk& w, int mb, int mbx, int mby) {
  MbModes m;
  if (!w.header(c, w, m)) return false;
  int partial = 0;
  if (m.type & MB_INTRA) {
    if (!intra_blocks(c, w, &partial)) return false;
  } else if (!inter_blocks(c, w, m)) {
    return false;
  }
  if (w.recon) reconstruct_mb(c, w, m, mbx, mby, partial);
  if (w.rec) record_mb(c, w, m, mb);
  if (w.dirty) {  // parsed only, or residual dropped
    clear_blocks(c, c.nblocks);
    w.dirty = false;
  }
  mark_decoded(w, mb, c.quantiser_scale);
  w.prev_type = m.type;
  return !partial;
}

// The record of a skipped macroblock, alike in both walks: a P macroblock
// is forward predicted with a zero vector (field pictures from the field of
// the same parity); a B macroblock repeats the vectors and motion type of
// the one before it. Neither has blocks or a quantiser of its own.
void record_skipped(const BodyCtx& c, Walk& w, int smb, int stype) {
  MBInfo& r = w.rec[smb];
  r.reset();
  r.mb_type = stype & MB_RECORDED_FLAGS;
  r.motion_type = c.ps == PIC_FRAME ? MOTION_FRAME : MOTION_FIELD;
  const MBInfo* prev = smb > 0 ? &w.rec[smb - 1] : nullptr;
  if (c.ptype == PictureType::B && prev && !(prev->mb_type & MB_INTRA)) {
    if (!c.mpeg1) r.motion_type = prev->motion_type;
    const int words = c.mpeg1 ? 4 : 14;  // MPEG-1: one vector each way
    std::copy(prev->mv, prev->mv + words, r.mv);
  } else if (c.ps != PIC_FRAME) {
    r.mv[8] = r.mv[9] = r.mv[10] = r.mv[11] = c.parity;
  }
  r.skipped = 1;
  r.valid = 1;
}

// Skipped macroblock smb at (sx, sy): P pictures copy the forward reference,
// B pictures repeat the last macroblock's prediction.
void skipped_macroblock(BodyCtx& c, Walk& w, int smb, int sx, int sy) {
  c.dc_pred[0] = c.dc_pred[1] = c.dc_pred[2] = 0;
  int stype = w.prev_type & ~(MB_INTRA | MB_PATTERN | MB_QUANT);
  if (c.ptype == PictureType::P) {
    std::memset(c.pmv, 0, sizeof c.pmv);
    stype = MB_FORWARD;
  }
  if (!stype) stype = MB_FORWARD;
  if (w.recon) {
    if (c.ptype == PictureType::P) {
      copy_mb(c, sx, sy);
    } else {
      predict_skipped_b(c, sx, sy, stype);
    }
  }
  if (w.rec) record_skipped(c, w, smb, stype);
  mark_decoded(w, smb, c.quantiser_scale);
}

// Macroblocks of one slice from mb on, until the slice ends or fails.
void decode_slice(BodyCtx& c, Walk& w, int mb) {
  c.dc_pred[0] = c.dc_pred[1] = c.dc_pred[2] = 0;
  std::memset(c.pmv, 0, sizeof c.pmv);
  int mbx = mb % w.cols, mby = mb / w.cols;
  for (;;) {
    if (mb >= w.to_decode || c.bs.overrun()) return;
    if (!decode_macroblock(c, w, mb, mbx, mby)) return;
    // next macroblock address: the end of the slice and the common
    // increment "1" from one window
    const uint64_t next = c.bs.window();
    if ((next >> 41) == 0 || c.bs.overrun()) return;
    int inc = 1;
    if (next >> 63) {
      c.bs.skip(1);
    } else {
      inc = get_mb_address_increment(c.bs, *c.t);
      if (!inc) return;
    }
    if (c.ptype == PictureType::I) inc = 1;
    if (!c.mpeg1 && inc > w.cols - mbx) return;
    for (int k = 1; k < inc; ++k) {
      if (mb + k >= w.to_decode) return;
      if (++mbx == w.cols) {
        mbx = 0;
        ++mby;
      }
      skipped_macroblock(c, w, mb + k, mbx, mby);
    }
    mb += inc;
    if (++mbx == w.cols) {
      mbx = 0;
      ++mby;
    }
  }
}

}  // namespace

// ---- the body ----

void PicDecoder::setup_body(BodyCtx& c, Frame* frame, Frame* forward, Frame* backward, int parse_only) {
  c.t = &vlc_tables();
  build_coef_pair_tables();
  c.idct = &idct_dsp();
  select_block_transforms(c);
  c.mc = &mc_dsp();
  c.mpeg1 = !pic.mpeg2;
  c.ptype = pic.type();
  const PicCodingExt* ext = pic.mpeg2 ? pic.coding_ext.get() : nullptr;
  c.ps = ext ? ext->picture_structure : PIC_FRAME;
  if (c.ps < PIC_TOP_FIELD || c.ps > PIC_FRAME) c.ps = PIC_FRAME;
  c.parity = c.ps == PIC_BOTTOM_FIELD ? 1 : 0;
  c.second = c.ps != PIC_FRAME && pair.second_field;
  if (ext) {
    c.fpfd = ext->frame_pred_frame_dct;
    c.cmv = ext->concealment_motion_vectors;
    c.ivlc = ext->intra_vlc_format;
    c.dcprec = ext->intra_dc_precision & 3;
    c.tff = ext->top_field_first;
    for (int s = 0; s < 2; ++s)
      for (int t = 0; t < 2; ++t) {
        const int f = ext->f_code[s][t];
        c.r_size[s][t] = (f >= 1 && f <= 9 ? f : 1) - 1;
      }
    quant.scan = ext->alternate_scan ? scan_alternate : kZigZag;
    quant.scale_table = ext->q_scale_type ? quant_scale_nonlinear : quant_scale_linear;
    if (pic.has_quant_matrix_ext) load_quant_matrix_ext();
  } else {
    c.fpfd = 1;
    const int ff = pic.forward_f_code >= 1 && pic.forward_f_code <= 7 ? pic.forward_f_code : 1;
    const int bf = pic.backward_f_code >= 1 && pic.backward_f_code <= 7 ? pic.backward_f_code : 1;
    c.r_size[0][0] = c.r_size[0][1] = ff - 1;
    c.r_size[1][0] = c.r_size[1][1] = bf - 1;
    c.full_pel[0] = pic.full_pel_forward_vector;
    c.full_pel[1] = pic.full_pel_backward_vector;
    quant.scan = kZigZag;
  }
  c.scan = quant.scan;
  c.qtab = quant.scale_table;
  c.sm = reduced.size_mode;
  c.bsz = 8 >> reduced.size_mode;
  c.mbs = 16 >> reduced.size_mode;
  c.cf = geo.chroma_format == 2 ? 2 : 1;
  c.nblocks = c.cf == 2 ? 8 : 6;
  c.limit = reduced.size_mode ? -1 : reduced.coef_limit;
  c.limited = reduced.coef_limit < 63 || reduced.size_mode > 0;
  c.inverse_transform = reduced.inverse_transform;
  c.full_idct = reduced.size_mode == 0 && reduced.inverse_transform == idct_dispatch;
  // the full transform's kernels read the pair order where the processor
  // level has them (select_block_transforms)
  c.pos_scan = c.full_idct && idct_prefers_pairs(*c.idct) ? pair_order_scan(c.scan) : c.scan;
  c.frame = frame;
  c.fwd = forward;
  c.bwd = backward;
  for (int k = 0; k < 12; ++k) c.blk[k] = work->block_store + 64 * k;
  if (frame && !parse_only) {
    c.W = frame->padded_width();
    c.Wc = frame->c_width();
    c.H = frame->padded_height();
    c.lstride = c.ps == PIC_FRAME ? c.W : 2 * c.W;
    c.cstride = c.ps == PIC_FRAME ? c.Wc : 2 * c.Wc;
  }
  c.frame420 = c.cf == 1 && c.sm == 0 && c.ps == PIC_FRAME && c.full_idct;
}

int PicDecoder::decode_body(const uint8_t* data, int length, Frame* frame, Frame* forward, Frame* backward,
                            int parse_only, MBInfo* records, int* decoded) {
  *decoded = 0;
  if (length < 0) length = 0;
  const size_t n = static_cast<size_t>(length);
  // In place when the caller's padding holds and a start code (or zeros)
  // follows: every peek past the end then sees zero bits, as in a copy.
  const bool in_place = input_padding >= MB_READER_PADDING && data && data[n] == 0 && data[n + 1] == 0 &&
                        data[n + 2] <= 1;
  const uint8_t* body = data;
  if (!in_place) {
    if (work->padded_capacity < n + MB_READER_PADDING) {
      // half as much again: a stream's bodies grow a little at a time
      work->padded_capacity = std::max(n + MB_READER_PADDING, work->padded_capacity * 3 / 2);
      work->padded_data.reset(new uint8_t[work->padded_capacity]);
      populate_fresh_pages(work->padded_data.get(), work->padded_capacity);  // the copy below fills it
    }
    uint8_t* copy = work->padded_data.get();
    if (n) std::memcpy(copy, data, n);
    std::memset(copy + n, 0, MB_READER_PADDING);
    body = copy;
  }

  BodyCtx c{};
  c.bs.buf = body;
  c.bs.pos = 0;
  c.bs.end = n * 8;
  setup_body(c, frame, forward, backward, parse_only);

  Walk w;
  w.parse_only = parse_only != 0;
  w.recon = !parse_only && frame;
  w.header = use_bmi2() ? macroblock_header_bmi2 : macroblock_header_plain;
  w.weights = work->weights;
  w.weights_valid = work->weights_valid;
  w.mpeg1_values = work->mpeg1_values;
  w.mpeg2_values = work->mpeg2_values;
  w.matrix = quant.matrix;
  if (work->weights_scan != c.scan || work->weights_pos_scan != c.pos_scan || work->weights_mpeg1 != c.mpeg1 ||
      std::memcmp(work->weights_matrix, quant.matrix, sizeof work->weights_matrix) != 0) {
    std::memset(work->weights_valid, 0, sizeof work->weights_valid);
    std::memcpy(work->weights_matrix, quant.matrix, sizeof work->weights_matrix);
    work->weights_scan = c.scan;
    work->weights_pos_scan = c.pos_scan;
    work->weights_mpeg1 = c.mpeg1;
  }
  // Macroblocks of this picture body, bounded by the frame's own grid.
  w.cols = geo.mb_cols;
  w.rows = c.ps == PIC_FRAME ? geo.mb_rows : geo.mb_rows / 2;
  if (w.recon) {
    w.cols = std::min(w.cols, c.W / c.mbs);
    w.rows = std::min(w.rows, (c.ps == PIC_FRAME ? c.H : c.H / 2) / c.mbs);
  }
  w.to_decode = w.cols * w.rows;
  w.map = mb_map.data();
  w.map_base = c.second ? geo.mb_count / 2 : 0;
  if (c.ps == PIC_FRAME || !c.second) std::memset(w.map, 0, mb_map.size());
  if (records) w.rec = records + (parse_only ? 0 : w.map_base);
  if (c.ps == PIC_FRAME) pair.second_field = 0;

  int last_row = -1;
  while (true) {
    if (w.dirty) {
      clear_blocks(c, 12);
      w.dirty = false;
    }
    if (w.count >= w.to_decode) break;
    int mb = 0;
    const SliceStart s = slice_header(c, w, n, geo.padded_height, &last_row, &mb);
    if (s == SliceStart::stop) break;
    if (s == SliceStart::found) decode_slice(c, w, mb);
  }
  if (w.dirty) clear_blocks(c, 12);
  quant.sum = w.quant_sum;
  quant.mb_tally = w.mb_tally;
  *decoded = w.count;
  size_t consumed = (std::min(c.bs.pos, c.bs.end) + 7) >> 3;
  if (consumed > n) consumed = n;
  return static_cast<int>(consumed);
}
