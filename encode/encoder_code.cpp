// Headers, picture/slice/macroblock/block coding, the intra transform and
// the reconstruction of coded intra pictures.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decode/idct.h"
#include "encode/enc_rdoq.h"
#include "encode/enc_vlc.h"
#include "encode/encoder.h"
#include "foundation/trace.h"

namespace {

const uint8_t kAltScan[64] = {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
                              41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
                              51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
                              53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

void put_bytes(BitWriter& bw, const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i) bw.put_bits(p[i], 8);
}

int byte_count(const BitWriter& bw) { return static_cast<int>(bw.bit_count() / 8); }

}  // namespace

int Encoder::type_index() const {
  const PictureType t = pichdr->type();
  return t == PictureType::P ? 1 : t == PictureType::B ? 2 : 0;
}

// ---- headers ----------------------------------------------------------------

int Encoder::put_sequence_header(BitWriter& bw) {
  bw.align_zero();
  const int before = byte_count(bw);
  uint8_t buf[1024];
  const int n = seqhdr->encode(buf, sizeof buf, 0);
  put_bytes(bw, buf, n);
  bw.align_zero();
  return byte_count(bw) - before;
}

int Encoder::put_gop_header(BitWriter& bw, int frame_number) {
  bw.align_zero();
  const int before = byte_count(bw);
  const double rate = seqhdr ? seqhdr->get_frame_rate() : 30.0;
  bw.put_bits(0x1B8, 32);
  bw.put_bits(tc25_word_from_frame(frame_number, rate, time_code.get_drop_frame_flag()), 25);
  bw.put_bits(static_cast<uint32_t>(closed_gop & 1), 1);
  bw.put_bits(0, 1);
  bw.align_zero();
  put_bytes(bw, user_data.data(), static_cast<int>(user_data.size()));
  user_data.clear();
  bw.align_zero();
  return byte_count(bw) - before;
}

int Encoder::put_picture_header(BitWriter& bw, const PicHdr& ph) {
  bw.align_zero();
  const int before = byte_count(bw);
  const PicCodingExt& e = *ph.coding_ext;
  bw.put_bits(0x100, 32);
  bw.put_bits(static_cast<uint32_t>(ph.temporal_reference), 10);
  bw.put_bits(static_cast<uint32_t>(ph.picture_coding_type), 3);
  bw.put_bits(static_cast<uint32_t>(ph.vbv_delay), 16);
  if (ph.is_type(PictureType::P) || ph.is_type(PictureType::B)) {
    bw.put_bits(mpeg1 ? static_cast<uint32_t>(ph.full_pel_forward_vector) : 0u, 1);
    bw.put_bits(mpeg1 ? static_cast<uint32_t>(e.f_code[0][0]) : 7u, 3);
  }
  if (ph.is_type(PictureType::B)) {
    bw.put_bits(mpeg1 ? static_cast<uint32_t>(ph.full_pel_backward_vector) : 0u, 1);
    bw.put_bits(mpeg1 ? static_cast<uint32_t>(e.f_code[1][0]) : 7u, 3);
  }
  bw.put_bits(0, 1);
  bw.align_zero();
  if (!mpeg1) put_picture_coding_ext(bw, ph);
  return byte_count(bw) - before;
}

int Encoder::put_picture_coding_ext(BitWriter& bw, const PicHdr& ph) {
  const int before = byte_count(bw);
  const PicCodingExt& e = *ph.coding_ext;
  const PictureType t = ph.type();
  const bool fwd = t == PictureType::P || (t == PictureType::B && !closed_gop);
  const int tff = e.picture_structure == PIC_FRAME &&
                  !(seqhdr->get_progressive_sequence() && !e.repeat_first_field) && e.top_field_first;
  bw.put_bits(0x1B5, 32);
  bw.put_bits(8, 4);
  bw.put_bits(fwd ? static_cast<uint32_t>(e.f_code[0][0]) : 15u, 4);
  bw.put_bits(fwd ? static_cast<uint32_t>(e.f_code[0][1]) : 15u, 4);
  bw.put_bits(t == PictureType::B ? static_cast<uint32_t>(e.f_code[1][0]) : 15u, 4);
  bw.put_bits(t == PictureType::B ? static_cast<uint32_t>(e.f_code[1][1]) : 15u, 4);
  bw.put_bits(static_cast<uint32_t>(e.intra_dc_precision), 2);
  bw.put_bits(static_cast<uint32_t>(e.picture_structure), 2);
  bw.put_bits(static_cast<uint32_t>(tff), 1);
  bw.put_bits(static_cast<uint32_t>(e.frame_pred_frame_dct), 1);
  bw.put_bits(0, 1);
  bw.put_bits(static_cast<uint32_t>(e.q_scale_type), 1);
  bw.put_bits(static_cast<uint32_t>(e.intra_vlc_format), 1);
  bw.put_bits(static_cast<uint32_t>(e.alternate_scan), 1);
  bw.put_bits(static_cast<uint32_t>(e.repeat_first_field), 1);
  bw.put_bits(chroma_format == 1 ? static_cast<uint32_t>(e.progressive_frame) : 0u, 1);
  bw.put_bits(static_cast<uint32_t>(e.progressive_frame), 1);
  bw.put_bits(0, 1);
  bw.align_zero();
  return byte_count(bw) - before;
}

// ---- quantiser --------------------------------------------------------------

namespace {
int quantiser_code(int q_scale_type, int mquant) {
  return q_scale_type ? kNonLinearQuantCode[std::clamp(mquant, 0, 112)] : mquant / 2;
}

// A block's codes gathered into words of up to 64 bits before they go to
// the writer: a call of the writer for several codes, not one a code (the
// writer keeps its fields in memory, which its byte stores make the
// compiler load again at every call).
struct CodeWords {
  BitWriter& bw;
  uint64_t bits = 0;
  int n = 0;
  // `len` 0..32, `code` below 2^len.
  void put(uint32_t code, int len) {
    if (n + len > 64) flush();
    bits = bits << len | code;
    n += len;
  }
  void flush() {
    if (n > 32) {
      bw.put_bits(static_cast<uint32_t>(bits >> 32), n - 32);
      bw.put_bits(static_cast<uint32_t>(bits), 32);
    } else {
      bw.put_bits(static_cast<uint32_t>(bits), n);
    }
    bits = 0;
    n = 0;
  }
};
}  // namespace

void Encoder::put_quantiser_code(BitWriter& bw, int mquant) {
  bw.put_bits(static_cast<uint32_t>(quantiser_code(pichdr->coding_ext->q_scale_type, mquant)), 5);
}

void Encoder::put_slice_header(BitWriter& bw, int row, int mquant) {
  bw.align_zero();
  if (!mpeg1 && seqhdr->vertical_size > 2800) {
    bw.put_bits(0x101u + (row & 127), 32);
    bw.put_bits(static_cast<uint32_t>(row >> 7), 3);
  } else {
    bw.put_bits(0x101u + row, 32);
  }
  put_quantiser_code(bw, mquant);
  bw.put_bits(0, 1);
}

// ---- macroblock layer ---------------------------------------------------------

// The header's codes are gathered like a block's.
void Encoder::put_mb_header(BitWriter& bw, Coder& st, const MBInfo& m) {
  const PicCodingExt& e = *pichdr->coding_ext;
  const int type = st.cur_mb_type;
  CodeWords w{bw};
  addrinc_codes(st.mb_inc, [&w](uint32_t code, int len) { w.put(code, len); });
  st.mb_inc = 1;
  const EncCode type_code = mb_type_code(pichdr->type(), type & 31);  // none: nothing written
  w.put(type_code.code, type_code.len);
  const bool frame_pic = e.picture_structure == PIC_FRAME;
  if (!mpeg1 && frame_pic && !e.frame_pred_frame_dct && (type & (kMBForward | kMBBackward)))
    w.put(static_cast<uint32_t>(m.motion_type & 3), 2);
  if (!mpeg1 && frame_pic && !e.frame_pred_frame_dct && (type & (kMBIntra | 2)))
    w.put(static_cast<uint32_t>(m.dct_type & 1), 1);
  if (type & 16) w.put(static_cast<uint32_t>(quantiser_code(e.q_scale_type, m.quantiser_scale)) & 31, 5);
  const auto vector = [&](int difference, int f_code) {
    uint32_t bits;
    int len;
    if (mv_code(difference, f_code, &bits, &len)) {
      w.put(bits, len);
    } else {
      w.flush();
      put_mv(difference, f_code, bw);  // reports it
    }
  };
  for (int s = 0; s < 2; ++s) {
    if (!(type & (s ? kMBBackward : kMBForward))) continue;
    const int fh = e.f_code[s][0], fv = e.f_code[s][1];
    const int mt = e.frame_pred_frame_dct ? kMotionFrame : m.motion_type;
    if (mt == kMotionField) {
      for (int r = 0; r < 2; ++r) {
        w.put(static_cast<uint32_t>(mbi_field_sel(m, r, s) & 1), 1);
        const int h = mbi_mv(m, r, s, 0), v = mbi_mv(m, r, s, 1);
        vector(h - st.pmv[r][s][0], fh);
        vector(v - (st.pmv[r][s][1] >> 1), fv);
        st.pmv[r][s][0] = h;
        st.pmv[r][s][1] = v * 2;
      }
    } else {
      const int h = mbi_mv(m, 0, s, 0), v = mbi_mv(m, 0, s, 1);
      vector(h - st.pmv[0][s][0], fh);
      vector(v - st.pmv[0][s][1], fv);
      st.pmv[0][s][0] = st.pmv[1][s][0] = h;
      st.pmv[0][s][1] = st.pmv[1][s][1] = v;
    }
  }
  if (type & 2) {
    // 4:2:2: the first six blocks, then two more bits.
    const EncCode c = cbp_code(st.cur_cbp >> (block_count - 6));
    w.put(c.code, c.len);
    if (block_count != 6) w.put(static_cast<uint32_t>(st.cur_cbp & 3), 2);
  }
  w.flush();
}

namespace {
// One run/level pair (run 0..63): the codes here, escapes by the writer.
inline void put_level(int table, int run, int v, int mpeg1, CodeWords& w) {
  const unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
  const uint32_t c = kAcCodes.at(table & 1, a, run);
  if (c) {
    w.put(c >> 8 | (v < 0), static_cast<int>(c & 0xff));
    return;
  }
  w.flush();
  put_ac_escape(run, v, mpeg1, w.bw);
}
}  // namespace

// The levels are visited by a mask of the non-zero scan positions: zeros
// between them cost nothing. Members the loop reads are held in locals: the
// bit writer's byte stores would make the compiler load them again.
void Encoder::put_intra_block(BitWriter& bw, Coder& st, const CoefBlock& b, int cc) {
  const int diff = b.c[0] - st.dc_pred[cc];
  st.dc_pred[cc] = b.c[0];
  put_dc(cc, diff, bw);
  const int table = pichdr->coding_ext->intra_vlc_format;
  const uint8_t* const order = scan;
  const int standard = mpeg1;
  const bool count_both = auto_intra_vlc != 0;
  int64_t pass0 = intra_vlc_pass[0] + 2, pass1 = intra_vlc_pass[1] + 4;  // with the end of block
  int prev = 0;
  CodeWords w{bw};
  for (uint64_t m = b.scan_mask; m; m &= m - 1) {
    const int p = __builtin_ctzll(m);
    const int v = b.c[order[p]];
    const int run = p - prev - 1;
    prev = p;
    if (count_both) {  // MPEG-2's lengths, the escape's included
      const int a = std::abs(v);
      pass0 += kRunLevelLengths.row(false, 0, a)[run];
      pass1 += kRunLevelLengths.row(false, 1, a)[run];
    }
    put_level(table, run, v, standard, w);
  }
  if (table) w.put(6, 4);  // 0110
  else w.put(2, 2);        // 10
  w.flush();
  intra_vlc_pass[0] = pass0;
  intra_vlc_pass[1] = pass1;
}

void Encoder::put_non_intra_block(BitWriter& bw, const CoefBlock& b) {
  const uint8_t* const order = scan;
  const int standard = mpeg1;
  uint64_t m = b.scan_mask;
  CodeWords w{bw};
  if (m) {  // the first level: run 0 level 1 has a code of its own
    const int p = __builtin_ctzll(m);
    const int v = b.c[order[p]];
    if (p == 0 && (v == 1 || v == -1)) w.put(v == 1 ? 2u : 3u, 2);
    else put_level(0, p, v, standard, w);
    int prev = p;
    for (m &= m - 1; m; m &= m - 1) {
      const int q = __builtin_ctzll(m);
      put_level(0, q - prev - 1, b.c[order[q]], standard, w);
      prev = q;
    }
  }
  w.put(2, 2);
  w.flush();
}

bool Encoder::b_skippable(const Coder& st, const MBInfo& m) const {
  const int dirs = st.cur_mb_type & (kMBForward | kMBBackward);
  if (!dirs || (st.cur_mb_type & kMBIntra) || dirs != st.prev_dirs) return false;
  const bool frame_pic = pichdr->coding_ext->picture_structure == PIC_FRAME;
  const int want = frame_pic ? kMotionFrame : kMotionField;
  if (!pichdr->coding_ext->frame_pred_frame_dct && m.motion_type != want) return false;
  for (int s = 0; s < 2; ++s) {
    if (!(dirs & (s ? kMBBackward : kMBForward))) continue;
    if (mbi_mv(m, 0, s, 0) != st.pmv[0][s][0] || mbi_mv(m, 0, s, 1) != st.pmv[0][s][1]) return false;
    // After field prediction the second predictor differs; a skip would keep
    // it where coding sets it, and the check of field differences before
    // prediction (keep_field_vectors_unwrapped) counts on it being set.
    if (frame_pic && (st.pmv[1][s][0] != st.pmv[0][s][0] || st.pmv[1][s][1] != st.pmv[0][s][1])) return false;
    if (!frame_pic && mbi_field_sel(m, 0, s) != (pichdr->coding_ext->picture_structure == PIC_BOTTOM_FIELD))
      return false;
  }
  return true;
}

// ---- picture layer -----------------------------------------------------------

// Intra DC precision for a picture coded at quantiser value q: DC steps
// (8, 4, 2 for 8, 9, 10 bits) near the finest AC step, about q. Finer DC
// costs bits in every intra block and shows nowhere at coarse quantisers.
int Encoder::dc_precision_for(int q) { return q >= 5 ? 0 : q >= 4 ? 1 : 2; }

int Encoder::vlc_picture(BitWriter& writer, int frame_number, int) {
  PicCodingExt& e = *pichdr->coding_ext;
  const int ti = type_index();
  e.q_scale_type = q_scale_type[ti];
  e.intra_vlc_format = intra_vlc_format[ti];
  e.alternate_scan = alternate_scan[ti];
  scan = e.alternate_scan ? kAltScan : kZigZag;
  intra_vlc_pass[0] = intra_vlc_pass[1] = 0;
  writer.align_zero();
  const int64_t start_bits = static_cast<int64_t>(writer.bit_count());
  if (start_bits > 0) trace("Encoder::vlc_picture (ERROR): start_bits = %d > 0\n", static_cast<int>(start_bits));
  int header_bits = 0;
  const PictureType type = pichdr->type();
  if (type == PictureType::I) {
    header_bits = 8 * put_sequence_header(writer);
    header_bits += 8 * put_gop_header(writer, frame_number);
  }
  calc_vbv_delay(header_bits + 32);
  Coder st;
  st.mquant = rc_start_mb();
  if (auto_dc_precision && !mpeg1) e.intra_dc_precision = dc_precision_for(st.mquant);
  put_picture_header(writer, *pichdr);
  const int limit = mpeg1 ? 255 : 2047;
  const EncDctDsp& dsp = enc_dct_dsp();
  intra_steps.prepare(intra_q, true);
  inter_steps.prepare(non_intra_q, false);
  const QuantSteps* isteps = nullptr;
  const QuantSteps* nsteps = nullptr;
  int steps_q = -1;
  CoefBlock saved[12];
  // Every row is coded, padding rows of interlaced pictures included.
  for (int r = 0; r < mb_height2; ++r) {
    put_slice_header(writer, r, st.mquant);
    st.dc_pred[0] = st.dc_pred[1] = st.dc_pred[2] = 0;
    std::memset(st.pmv, 0, sizeof st.pmv);
    st.mb_inc = 1;
    st.prev_dirs = 0;
    for (int c = 0; c < mb_width; ++c) {
      const int k = r * mb_width + c;
      MBInfo& m = mbinfo[static_cast<size_t>(k)];
      st.cur_mb_type = m.mb_type & (kMBIntra | kMBForward | kMBBackward);
      if (type == PictureType::I) st.cur_mb_type = kMBIntra;
      const int bits = static_cast<int>(static_cast<int64_t>(writer.bit_count()) - start_bits);
      int q = rc_step ? rc_step_mquant(k, rc_calc_mquant(k, bits), rc_step) : rc_calc_mquant(k, bits);
      m.quantiser_scale = q;
      st.cur_cbp = 0;
      // MPEG-1 levels stop at 255: at its finest steps bright detail would
      // be clipped far off. Unless every macroblock must keep the code, such
      // a macroblock takes the finest step that holds its levels.
      const bool may_clip = mpeg1 && !constant_mquant;
      if (may_clip)
        for (int n = 0; n < block_count; ++n) std::memcpy(&saved[n], block(k, n), sizeof saved[n]);
      for (;;) {
        if (q != steps_q) {
          steps_q = q;
          isteps = intra_steps.get(q);
          nsteps = inter_steps.get(q);
        }
        st.cur_cbp = 0;
        int peak = 0;
        const bool intra_mb = (st.cur_mb_type & kMBIntra) != 0;
        LevelChoice lc;
        lc.matrix = intra_mb ? intra_q : non_intra_q;
        lc.mquant = q;
        lc.intra = intra_mb;
        lc.table = e.intra_vlc_format;
        lc.mpeg1 = mpeg1 != 0;
        // A quantiser the user fixed keeps its plain levels.
        const bool finest = q <= plain_levels_to && last_mean_q > 0 && last_mean_q <= plain_levels_to;
        const bool rd_levels = !baseline && ((fixed_mquant <= 0 && vbr_mquant <= 0 && !finest) || fixed_rd_levels);
        // Intra macroblocks of P and B pictures keep their plain levels: on
        // blended sources (luma copy) they lost more there than they gained.
        lc.lambda_scale = !rd_levels ? 0.0
                          : intra_mb ? (type == PictureType::I ? level_lambda_intra : 0.0)
                                     : level_lambda[type == PictureType::B];
        for (int n = 0; n < block_count; ++n) {
          CoefBlock* b = block(k, n);
          int16_t source[64];
          if (lc.lambda_scale > 0) std::memcpy(source, b->c, sizeof source);
          if (intra_mb) {
            if (isteps) dsp.quant_intra_steps(b->c, isteps, e.intra_dc_precision, limit, b->c);
            else dsp.quant_intra(b->c, intra_q, q, e.intra_dc_precision, limit, b->c);
            if (lc.lambda_scale > 0) choose_levels(source, b->c, scan, lc, &b->scan_mask);
            else b->scan_mask = b->count > 0 ? scan_order_mask(b->c, scan, true) : 0;
          } else {
            int coded = nsteps ? dsp.quant_non_intra_steps(b->c, nsteps, limit, b->c)
                               : dsp.quant_non_intra(b->c, non_intra_q, q, limit, b->c);
            b->scan_mask = 0;
            if (coded && lc.lambda_scale > 0) coded = choose_levels(source, b->c, scan, lc, &b->scan_mask);
            else if (coded) b->scan_mask = scan_order_mask(b->c, scan, false);
            st.cur_cbp = (st.cur_cbp << 1) | coded;
          }
          if (may_clip)
            for (int i = (st.cur_mb_type & kMBIntra) ? 1 : 0; i < 64; ++i) peak = std::max(peak, std::abs(int(b->c[i])));
        }
        if (peak < limit || q >= 62) break;
        rc.Q += 2;
        q += 2;
        rc.prev_mquant = q;
        m.quantiser_scale = q;
        for (int n = 0; n < block_count; ++n) std::memcpy(block(k, n), &saved[n], sizeof saved[n]);
      }
      if (st.cur_mb_type & kMBIntra) st.cur_cbp = (1 << block_count) - 1;
      else if (st.cur_cbp) st.cur_mb_type |= 2;
      m.cbp = st.cur_cbp;
      if (st.cur_cbp && q != st.mquant) st.cur_mb_type |= 16;
      m.skipped = 0;
      const bool inner = c > 0 && c < mb_width - 1;
      if (inner && !st.cur_cbp && !(st.cur_mb_type & kMBIntra)) {
        bool skip = false;
        // A P macroblock predicted with a zero frame vector is what a
        // skipped one decodes to.
        const bool still = !(st.cur_mb_type & kMBForward) ||
                           (!baseline && m.motion_type == kMotionFrame && !mbi_mv(m, 0, 0, 0) && !mbi_mv(m, 0, 0, 1));
        if (type == PictureType::P && still) {
          skip = true;
          st.dc_pred[0] = st.dc_pred[1] = st.dc_pred[2] = 0;
          std::memset(st.pmv, 0, sizeof st.pmv);
          st.cur_mb_type = kMBForward;  // recorded as a decoder reads it
          m.motion_type = kMotionFrame;
          mbi_mv(m, 0, 0, 0) = mbi_mv(m, 0, 0, 1) = 0;
        } else if (type == PictureType::B) {
          skip = b_skippable(st, m);
        }
        if (skip) {
          m.mb_type = st.cur_mb_type;
          m.skipped = 1;
          ++st.mb_inc;
          continue;
        }
      }
      if (type == PictureType::P && !st.cur_cbp && !(st.cur_mb_type & (kMBForward | kMBIntra))) {
        st.cur_mb_type |= kMBForward;  // coded with a zero vector
        mbi_mv(m, 0, 0, 0) = mbi_mv(m, 0, 0, 1) = 0;
        m.motion_type = kMotionFrame;
      }
      // The record says what was coded: no motion compensation is frame
      // prediction with a zero vector.
      if (type == PictureType::P && !(st.cur_mb_type & (kMBForward | kMBIntra))) {
        m.motion_type = kMotionFrame;
        mbi_mv(m, 0, 0, 0) = mbi_mv(m, 0, 0, 1) = 0;
      }
      put_mb_header(writer, st, m);
      if (st.cur_mb_type & 16) st.mquant = q;
      for (int n = 0; n < block_count; ++n) {
        if (!((st.cur_cbp >> (block_count - 1 - n)) & 1)) continue;
        if (st.cur_mb_type & kMBIntra) put_intra_block(writer, st, *block(k, n), n < 4 ? 0 : 1 + (n & 1));
        else put_non_intra_block(writer, *block(k, n));
      }
      if (!(st.cur_mb_type & kMBIntra)) st.dc_pred[0] = st.dc_pred[1] = st.dc_pred[2] = 0;
      if ((st.cur_mb_type & kMBIntra) || (type == PictureType::P && !(st.cur_mb_type & kMBForward)))
        std::memset(st.pmv, 0, sizeof st.pmv);
      st.prev_dirs = st.cur_mb_type & (kMBForward | kMBBackward);
      m.mb_type = st.cur_mb_type;
    }
  }
  writer.align_zero();
  intra_vlc_bits[ti][0] = intra_vlc_pass[0];
  intra_vlc_bits[ti][1] = intra_vlc_pass[1];
  return static_cast<int>((static_cast<int64_t>(writer.bit_count()) - start_bits) / 8);
}

int Encoder::vlc_picture_mbi(int forward, Frame* frame, BitWriter& writer) {
  PicHdr& ph = *pichdr;
  PicCodingExt& e = *ph.coding_ext;
  ph.set_type(PictureType::B);
  e.picture_structure = PIC_FRAME;
  e.q_scale_type = q_scale_type[2];
  e.intra_vlc_format = intra_vlc_format[2];
  e.alternate_scan = alternate_scan[2];
  e.frame_pred_frame_dct = 1;
  if (frame) {
    e.top_field_first = frame->top_field_first();
    e.repeat_first_field = frame->repeat_flag();
    e.progressive_frame = frame->progressive_frame();
  }
  e.f_code[0][0] = e.f_code[0][1] = e.f_code[1][0] = e.f_code[1][1] = 1;
  ph.full_pel_forward_vector = ph.full_pel_backward_vector = 0;
  writer.align_zero();
  const int64_t start_bits = static_cast<int64_t>(writer.bit_count());
  calc_vbv_delay(32);
  put_picture_header_default(writer);
  const int dir = forward ? kMBForward : kMBBackward;
  const int mquant = rc_start_mb();
  for (int r = 0; r < mb_height2; ++r) {
    put_slice_header(writer, r, mquant);
    int inc = 1;
    for (int c = 0; c < mb_width; ++c) {
      MBInfo& m = mbinfo[static_cast<size_t>(r * mb_width + c)];
      const int number = m.mb_number;
      m = MBInfo{};
      m.mb_number = number;
      m.mb_type = dir;
      m.motion_type = kMotionFrame;
      if (c == 0 || c == mb_width - 1) {
        put_addrinc(inc, writer);
        inc = 1;
        put_mb_type(PictureType::B, dir, writer);
        writer.put_bits(3, 2);  // both zero differences: motion_code 0 twice ("1", "1")
      } else {
        m.skipped = 1;
        ++inc;
      }
    }
  }
  writer.align_zero();
  const int bytes = static_cast<int>((static_cast<int64_t>(writer.bit_count()) - start_bits) / 8);
  // Its bits leave the decoder buffer like any picture's: the budget and
  // the buffer model count them (the picture says nothing of the scene, so
  // the complexity estimates stay).
  RateControlRecord::add_bits(&rc.R, -8.0 * bytes);
  rc.bits_total += 8 * bytes;
  return bytes;
}

// ---- intra transform and reconstruction ---------------------------------------

namespace {

struct BlockPos {
  int plane;  // 0 Y, 1 Cb, 2 Cr
  int x, y, stride_lines;  // stride_lines 2: field lines
};

[[gnu::always_inline]] inline BlockPos block_pos(int n, int mbx, int mby, int chroma_format, int field_dct) {
  if (n < 4) {
    const int x = 16 * mbx + 8 * (n & 1);
    if (field_dct) return {0, x, 16 * mby + ((n & 2) >> 1), 2};
    return {0, x, 16 * mby + 8 * ((n & 2) >> 1), 1};
  }
  const int plane = 1 + (n & 1);
  const int x = 8 * mbx;
  if (chroma_format == 1) return {plane, x, 8 * mby, 1};
  // 4:2:2: blocks 4/5 upper, 6/7 lower
  const int lower = (n - 4) >> 1;
  if (field_dct) return {plane, x, 16 * mby + lower, 2};
  return {plane, x, 16 * mby + 8 * lower, 1};
}

// A dequantised magnitude as the decoder keeps it: for MPEG-1 even values
// step toward zero, then saturation.
template <bool MPEG1>
inline int signed_level(int mag, int neg) {
  if (MPEG1) mag -= (mag != 0) & ~mag & 1;
  mag = std::min(mag, 2047 + neg);
  return neg ? -mag : mag;
}

// One level dequantised: intra |q| x weight / 16, predicted
// (2|q| + 1) x weight / 32 where q is not 0.
template <bool MPEG1, bool Intra>
[[gnu::always_inline]] inline int dequant_level(int q, int w) {
  const int neg = q < 0;
  const int a = neg ? -q : q;
  return signed_level<MPEG1>(Intra ? (a * w) >> 4 : q ? ((2 * a + 1) * w) >> 5 : 0, neg);
}

// Dequantisation of a full block, `f[0]` kept for intra blocks (their DC
// is set before). Returns the sum of the values set (for mismatch control).
// Levels lie in -2047..2047 and weights below 2^15: the products of 16-bit
// halves make the 32-bit ones, eight levels a register.
template <bool MPEG1, bool Intra>
int dequant_dense(const int16_t* qf, const uint16_t* wq, int16_t* f) {
#if defined(__SSE2__)
  const int16_t dc = f[0];
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), top = _mm_set1_epi16(2047);
  __m128i sum = zero;
  for (int i = 0; i < 64; i += 8) {
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qf + i));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wq + i));
    const __m128i neg = _mm_cmpgt_epi16(zero, q);
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(q, neg), neg);
    const __m128i t = Intra ? a : _mm_add_epi16(_mm_add_epi16(a, a), one);
    const __m128i lo = _mm_mullo_epi16(t, w), hi = _mm_mulhi_epu16(t, w);
    constexpr int kShift = Intra ? 4 : 5;
    const __m128i p0 = _mm_srli_epi32(_mm_unpacklo_epi16(lo, hi), kShift);
    const __m128i p1 = _mm_srli_epi32(_mm_unpackhi_epi16(lo, hi), kShift);
    __m128i mag = _mm_packs_epi32(p0, p1);  // saturates above 32767: still past the limit
    if (!Intra) mag = _mm_andnot_si128(_mm_cmpeq_epi16(q, zero), mag);
    if (MPEG1) {  // even values step toward zero
      const __m128i even = _mm_andnot_si128(_mm_cmpeq_epi16(mag, zero), _mm_andnot_si128(mag, one));
      mag = _mm_sub_epi16(mag, even);
    }
    mag = _mm_min_epi16(mag, _mm_sub_epi16(top, neg));
    const __m128i v = _mm_sub_epi16(_mm_xor_si128(mag, neg), neg);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f + i), v);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(v, one));
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  int total = _mm_cvtsi128_si32(sum);
  if (Intra) {
    total -= f[0];
    f[0] = dc;
  }
  return total;
#else
  int sum = 0;
  for (int i = Intra ? 1 : 0; i < 64; ++i) {
    const int v = dequant_level<MPEG1, Intra>(qf[i], wq[i]);
    f[i] = static_cast<int16_t>(v);
    sum += v;
  }
  return sum;
#endif
}

// Blocks with fewer levels than this are dequantised level by level from
// their scan mask; fuller ones whole.
constexpr int kSparseLevels = 16;

// Either dequantisation for a block's levels at the scan positions set in
// `mask` (the intra DC left out), the rest of `f` cleared. Returns the sum
// of the values set.
template <bool MPEG1, bool Intra>
int dequant_sparse(const int16_t* qf, const uint16_t* wq, uint64_t mask, const uint8_t* scan, int16_t* f) {
  const int16_t dc = f[0];  // an intra block's, set before
  clear_levels(f);
  if (Intra) f[0] = dc;
  int sum = 0;
  for (; mask; mask &= mask - 1) {
    const int i = scan[__builtin_ctzll(mask)];
    const int v = dequant_level<MPEG1, Intra>(qf[i], wq[i]);
    f[i] = static_cast<int16_t>(v);
    sum += v;
  }
  return sum;
}

}  // namespace

bool Encoder::field_lines_smoother(const Frame* pred, const Frame* cur, int mx, int my) const {
  // Vertical change between neighbouring frame lines against that between
  // neighbouring lines of one field, per line pair. Grain that differs from
  // field to field leaves the two fields' lines uncorrelated even on a
  // still picture, where a field transform would only halve the vertical
  // resolution; only the sizes of the line differences tell a picture whose
  // fields moved apart.
  const int stride = cur->padded_width();
  const int pstride = pred ? recon->padded_width() : 0;
  int e[16][16];
  for (int y = 0; y < 16; ++y) {
    const uint8_t* c = cur->y_plane() + (my + y) * stride + mx;
    const uint8_t* p = pred ? pred->y_plane() + (my + y) * pstride + mx : nullptr;
    for (int x = 0; x < 16; ++x) e[y][x] = c[x] - (p ? p[x] : 0);
  }
  int64_t frame = 0, field = 0;
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 16; ++x) {
      const int a = e[y + 1][x] - e[y][x];
      frame += a * a;
      if (y < 14) {
        const int b = e[y + 2][x] - e[y][x];
        field += b * b;
      }
    }
  // Per line pair (15 in the frame, 14 in the fields), and with a margin:
  // a field transform also splits the detail a source coded in frame
  // blocks keeps on its own grid, so it must win clearly.
  return field * 25 < frame * 14;
}

void Encoder::estimate_dct_type(const Frame* pred, const Frame* cur) {
  const PicCodingExt& e = *pichdr->coding_ext;
  const int stride = cur->padded_width();
  for (int k = 0; k < mb_count2; ++k) {
    MBInfo& m = mbinfo[static_cast<size_t>(k)];
    if (e.frame_pred_frame_dct || e.picture_structure != PIC_FRAME) {
      m.dct_type = 0;
      continue;
    }
    const int mx = 16 * (k % mb_width), my = 16 * (k / mb_width);
    if (!baseline) {
      m.dct_type = field_lines_smoother(pred, cur, mx, my) ? 1 : 0;
      continue;
    }
    int64_t s0 = 0, s1 = 0, q0 = 0, q1 = 0, s01 = 0;
    for (int j = 0; j < 8; ++j) {
      const uint8_t* c0 = cur->y_plane() + (my + 2 * j) * stride + mx;
      const uint8_t* c1 = c0 + stride;
      const uint8_t* p0 = pred ? pred->y_plane() + (my + 2 * j) * recon->padded_width() + mx : nullptr;
      const uint8_t* p1 = pred ? p0 + recon->padded_width() : nullptr;
      for (int i = 0; i < 16; ++i) {
        const int a = c0[i] - (p0 ? p0[i] : 128), b = c1[i] - (p1 ? p1[i] : 128);
        s0 += a;
        s1 += b;
        q0 += a * a;
        q1 += b * b;
        s01 += a * b;
      }
    }
    const double d = (q0 - s0 * s0 / 128.0) * (q1 - s1 * s1 / 128.0);
    if (d <= 0) {
      m.dct_type = 1;
      continue;
    }
    const double r = (s01 - s0 * s1 / 128.0) / std::sqrt(d);
    m.dct_type = r > 0.5 ? 0 : 1;
  }
}

void Encoder::transform_intra_picture(const Frame* cur) { transform_picture(nullptr, cur); }


void Encoder::transform_picture(const Frame* pred, const Frame* cur) {
  const EncDctDsp& dsp = enc_dct_dsp();
  const uint8_t* planes[3] = {cur->y_plane(), cur->cb_plane(), cur->cr_plane()};
  const uint8_t* pplanes[3] = {};
  if (pred) pplanes[0] = pred->y_plane(), pplanes[1] = pred->cb_plane(), pplanes[2] = pred->cr_plane();
  const int strides[3] = {cur->padded_width(), cur->padded_width() / 2, cur->padded_width() / 2};
  const bool weighed = pred && weighed_dct.size() == static_cast<size_t>(mb_count2);
  for (int k = 0; k < mb_count2; ++k) {
    const int mbx = k % mb_width, mby = k / mb_width;
    const int field_dct = mbinfo[static_cast<size_t>(k)].dct_type;
    if (weighed && weighed_dct[static_cast<size_t>(k)] ==
                       field_dct + ((mbinfo[static_cast<size_t>(k)].mb_type & kMBIntra) ? kWeighedIntra : 0))
      continue;
    // A row of macroblocks reads some 30 lines of each plane side by side,
    // more streams than the processor follows: the lines of the
    // macroblocks four on are fetched ahead.
    if (mbx + 4 < mb_width) {
      for (int c = 0; c < 3; ++c) {
        const int lines = c ? 16 >> (chroma_format == 1) : 16;
        const ptrdiff_t at = static_cast<ptrdiff_t>(lines * mby) * strides[c] + (c ? 8 : 16) * (mbx + 4);
        for (int y = 0; y < lines; ++y) {
          __builtin_prefetch(planes[c] + at + static_cast<ptrdiff_t>(y) * strides[c]);
          if (pred) __builtin_prefetch(pplanes[c] + at + static_cast<ptrdiff_t>(y) * strides[c]);
        }
      }
    }
    for (int n = 0; n < block_count; ++n) {
      const BlockPos p = block_pos(n, mbx, mby, chroma_format, field_dct);
      const int stride = strides[p.plane] * p.stride_lines;
      const ptrdiff_t at = static_cast<ptrdiff_t>(p.y) * strides[p.plane] + p.x;
      const uint8_t* src = planes[p.plane] + at;
      int16_t* out = block(k, n)->c;
      // Intra macroblocks of predicted pictures find 128 in the prediction.
      dsp.fdct_difference(src, pred ? pplanes[p.plane] + at : nullptr, stride, out);
    }
  }
  weighed_dct.clear();
}

void Encoder::reconstruct_intra_picture() { reconstruct_levels(false); }

// The decoder's reconstruction from the levels just coded: intra blocks are
// put, coded blocks of predicted macroblocks added to the prediction that
// recon holds, dequantised as a decoder does (saturation, MPEG-1 odd
// values, mismatch control).
void Encoder::reconstruct_levels(bool predicted) {
  const IdctDsp& idct = idct_dsp();
  const int dc_mult = 8 >> pichdr->coding_ext->intra_dc_precision;
  uint8_t intra_m[64], inter_m[64];
  seqhdr->get_intra_matrix(intra_m);
  if (predicted) seqhdr->get_non_intra_matrix(inter_m);
  uint8_t* planes[3] = {recon->y_plane(), recon->cb_plane(), recon->cr_plane()};
  const int strides[3] = {recon->padded_width(), recon->padded_width() / 2, recon->padded_width() / 2};
  alignas(32) int16_t f[64];
  alignas(16) uint16_t wq[64] = {}, nq[64] = {};
  int wq_for = -1, nq_for = -1;
  for (int k = 0; k < mb_count2; ++k) {
    const MBInfo& m = mbinfo[static_cast<size_t>(k)];
    const bool intra = !predicted || (m.mb_type & kMBIntra);
    if (!intra && (m.skipped || !m.cbp)) continue;
    const int mbx = k % mb_width, mby = k / mb_width;
    if (!intra) {
      if (m.quantiser_scale != nq_for) {
        nq_for = m.quantiser_scale;
        for (int i = 0; i < 64; ++i) nq[i] = static_cast<uint16_t>(inter_m[i] * nq_for);
      }
      for (int n = 0; n < block_count; ++n) {
        if (!((m.cbp >> (block_count - 1 - n)) & 1)) continue;
        const CoefBlock& b = *block(k, n);
        const BlockPos p = block_pos(n, mbx, mby, chroma_format, m.dct_type);
        uint8_t* dst = planes[p.plane] + p.y * strides[p.plane] + p.x;
        const int stride = strides[p.plane] * p.stride_lines;
        if (b.scan_mask == 1) {
          // DC alone (both scans start there), mismatch control as below.
          const int dc = mpeg1 ? dequant_level<true, false>(b.c[0], nq[0]) : dequant_level<false, false>(b.c[0], nq[0]);
          if (!mpeg1 && !(dc & 1)) idct.dc63(dc, 1, dst, stride, 1);
          else idct.add_dc(dst, stride, idct_dc_value(dc));
          continue;
        }
        const int sum = b.count < kSparseLevels
                            ? (mpeg1 ? dequant_sparse<true, false>(b.c, nq, b.scan_mask, scan, f)
                                     : dequant_sparse<false, false>(b.c, nq, b.scan_mask, scan, f))
                        : mpeg1 ? dequant_dense<true, false>(b.c, nq, f)
                                : dequant_dense<false, false>(b.c, nq, f);
        if (!mpeg1 && !(sum & 1)) f[63] = static_cast<int16_t>(f[63] ^ 1);
        idct.add(f, dst, stride);
      }
      continue;
    }
    if (m.quantiser_scale != wq_for) {
      wq_for = m.quantiser_scale;
      for (int i = 0; i < 64; ++i) wq[i] = static_cast<uint16_t>(intra_m[i] * wq_for);
    }
    for (int n = 0; n < block_count; ++n) {
      const CoefBlock& b = *block(k, n);
      const BlockPos p = block_pos(n, mbx, mby, chroma_format, m.dct_type);
      uint8_t* dst = planes[p.plane] + p.y * strides[p.plane] + p.x;
      const int stride = strides[p.plane] * p.stride_lines;
      const int dc = std::clamp(b.c[0] * (mpeg1 ? 8 : dc_mult), -2048, 2047);
      if (b.count == 0) {
        // DC alone; mismatch control makes coefficient 63 odd when DC is even.
        // An odd DC leaves it alone: a constant block.
        if (!mpeg1 && !(dc & 1)) idct.dc63(dc, 1, dst, stride, 0);
        else idct.put_dc(dst, stride, idct_dc_value(dc));
        continue;
      }
      f[0] = static_cast<int16_t>(dc);
      const int sum = dc + (b.count < kSparseLevels
                                ? (mpeg1 ? dequant_sparse<true, true>(b.c, wq, b.scan_mask, scan, f)
                                         : dequant_sparse<false, true>(b.c, wq, b.scan_mask, scan, f))
                            : mpeg1 ? dequant_dense<true, true>(b.c, wq, f)
                                    : dequant_dense<false, true>(b.c, wq, f));
      if (!mpeg1 && !(sum & 1)) f[63] = static_cast<int16_t>(f[63] ^ 1);
      idct.put(f, dst, stride);
    }
  }
}
