// The picture flow: decisions (estimation or stored), prediction from the
// encoder's own reconstructions, transform, coding and reconstruction.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decode/picdec.h"
#include "encode/encoder.h"
#include "encode/mode_cost.h"
#include "foundation/trace.h"

namespace {

void fill_mb(Frame* f, int mbx, int mby, int chroma_format, uint8_t v) {
  const int w = f->padded_width(), cw = f->c_width();
  for (int j = 0; j < 16; ++j) std::memset(f->y_plane() + static_cast<ptrdiff_t>(16 * mby + j) * w + 16 * mbx, v, 16);
  const int ch = chroma_format == 1 ? 8 : 16;
  for (uint8_t* p : {f->cb_plane(), f->cr_plane()})
    for (int j = 0; j < ch; ++j) std::memset(p + static_cast<ptrdiff_t>(ch * mby + j) * cw + 8 * mbx, v, 8);
}

// Squared error of an 8-wide block against its prediction.
uint32_t block_error(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int height) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  for (int y = 0; y < height; ++y, a += a_stride, b += b_stride) {
    const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)), zero),
                                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), zero));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(d, d));
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
#else
  uint32_t e = 0;
  for (int y = 0; y < height; ++y, a += a_stride, b += b_stride)
    for (int x = 0; x < 8; ++x) e += static_cast<uint32_t>((a[x] - b[x]) * (a[x] - b[x]));
  return e;
#endif
}

}  // namespace

void Encoder::predict_picture(Frame* fwd, Frame* bwd, Frame* pred) {
  const PictureType ptype = pichdr->type();
  const bool p_pic = ptype == PictureType::P;
  predictor.start(pred, fwd, bwd, ptype, mpeg1 != 0, pichdr->coding_ext->top_field_first);
  for (int k = 0; k < mb_count2; ++k) {
    MBInfo& m = mbinfo[static_cast<size_t>(k)];
    const int mbx = k % mb_width, mby = k / mb_width;
    if (m.mb_type & kMBIntra || (!fwd && !bwd)) {
      fill_mb(pred, mbx, mby, chroma_format, 128);
      continue;
    }
    int type = m.mb_type & (kMBForward | kMBBackward);
    int vec[2][2][2], sel[2][2];
    for (int r = 0; r < 2; ++r)
      for (int s = 0; s < 2; ++s) {
        vec[r][s][0] = mbi_mv(m, r, s, 0);
        vec[r][s][1] = mbi_mv(m, r, s, 1);
        sel[r][s] = mbi_field_sel(m, r, s);
      }
    int motion = m.motion_type;
    if (p_pic && !(type & kMBForward)) {  // no motion compensation: zero vector from the reference
      type = kMBForward;
      motion = kMotionFrame;
      std::memset(vec, 0, sizeof vec);
    }
    const int dmv[2] = {m.mv[12], m.mv[13]};
    predictor.macroblock(mbx, mby, type, motion, vec, sel, dmv);
  }
}

void Encoder::block_codings(int v, int ti, BlockCoding* intra, BlockCoding* inter) const {
  intra->matrix = intra_q;
  inter->matrix = non_intra_q;
  intra->mquant = inter->mquant = v;
  intra->intra = true;
  intra->dc_precision = mpeg1 ? 0 : auto_dc_precision ? dc_precision_for(v) : pichdr->coding_ext->intra_dc_precision;
  intra->table = intra_vlc_format[ti];
  intra->scan = inter->scan = kZigZag;
  intra->mpeg1 = inter->mpeg1 = mpeg1 != 0;
  intra->prepare();
  inter->prepare();
}

int Encoder::weigh_intra(const Frame* cur, Frame* pred, double q, int step) {
  if (chroma_format == 3) return 0;
  const PicCodingExt& e = *pichdr->coding_ext;
  const int ti = picture_type_number(pichdr->type()) - 1;
  const int near = static_cast<int>(q + 0.5);
  const int v = q_scale_type[ti] ? kNonLinearQuantScale[kNonLinearQuantCode[std::clamp(near, 1, 112)]]
                                 : std::clamp(2 * static_cast<int>(q / 2 + 0.5), 2, 62);
  const double lambda = mode_lambda * v * v;
  BlockCoding intra, inter;
  block_codings(v, ti, &intra, &inter);
  const bool dct_choice = !e.frame_pred_frame_dct && e.picture_structure == PIC_FRAME;
  const int w = cur->padded_width(), cw = w / 2, pw = pred->padded_width(), pcw = pw / 2;
  const int chroma_blocks = chroma_format == 1 ? 1 : 2;
  int flipped = 0;
  int before[2][2] = {};  // vectors of the macroblock before in the row, per direction
  // The predicted blocks' transforms are the coding's own where the blocks
  // lie as it takes them (4:2:0 chroma has no field blocks).
  const bool keep = chroma_format == 1;
  weighed_dct.assign(keep ? static_cast<size_t>(mb_count2) : 0, -1);
  for (int k = 0; k < mb_count2; ++k) {
    MBInfo& m = mbinfo[static_cast<size_t>(k)];
    const int mbx = k % mb_width, mby = k / mb_width, mx = 16 * mbx, my = 16 * mby;
    if (mbx == 0) std::memset(before, 0, sizeof before);
    // The chroma lines of the quick check below are fetched four
    // macroblocks ahead: eight lines of four planes are more streams than
    // the processor follows, and the check waited for them.
    if (const int ahead = k + 4; ahead < mb_count2 && !((ahead + pictures_weighed) % step) &&
                                 !(mbinfo[static_cast<size_t>(ahead)].mb_type & kMBIntra)) {
      const int ch = chroma_format == 1 ? 8 : 16;
      const ptrdiff_t at = static_cast<ptrdiff_t>(ch * (ahead / mb_width)), x = 8 * (ahead % mb_width);
      for (int y = 0; y < ch; ++y) {
        __builtin_prefetch(cur->cb_plane() + (at + y) * cw + x);
        __builtin_prefetch(cur->cr_plane() + (at + y) * cw + x);
        __builtin_prefetch(pred->cb_plane() + (at + y) * pcw + x);
        __builtin_prefetch(pred->cr_plane() + (at + y) * pcw + x);
      }
    }
    if (m.mb_type & kMBIntra) {
      std::memset(before, 0, sizeof before);
      continue;
    }
    // Header and vectors of the predicted macroblock.
    int header = 2;
    for (int s = 0; s < 2; ++s) {
      if (!(m.mb_type & (s ? kMBBackward : kMBForward))) continue;
      const int fields = m.motion_type == kMotionField ? 2 : 1;
      for (int r = 0; r < fields; ++r)
        header += mv_component_bits(mbi_mv(m, r, s, 0) - before[s][0]) +
                  mv_component_bits(mbi_mv(m, r, s, 1) * fields - before[s][1]) + (fields - 1);
      before[s][0] = mbi_mv(m, 0, s, 0);
      before[s][1] = mbi_mv(m, 0, s, 1) * fields;
    }
    if ((k + pictures_weighed) % step) continue;
    {
      // A prediction whose squared error stays under a quarter of the
      // noise the quantiser's step (2v) leaves, step^2 / 12 a sample, is
      // all intra could be; in B pictures at the finest steps (v up to 4),
      // which nothing predicts from and where a decision is worth little,
      // under the whole of it. Weighing such blocks took up to a fifth of
      // the coding time on sharp clips for a few hundredths of a dB.
      const int ch = chroma_format == 1 ? 8 : 16;
      const ptrdiff_t at = static_cast<ptrdiff_t>(ch * mby), x = 8 * mbx;
      const uint32_t error =
          static_cast<uint32_t>(mbi_variance(m)) +
          block_error(cur->cb_plane() + at * cw + x, cw, pred->cb_plane() + at * pcw + x, pcw, ch) +
          block_error(cur->cr_plane() + at * cw + x, cw, pred->cr_plane() + at * pcw + x, pcw, ch);
      const unsigned long long quarter = static_cast<unsigned long long>(256 + 16 * ch) * v * v;  // x 12
      if (12ull * error < (ti == 2 && v <= 4 ? 4 * quarter : quarter)) continue;
    }
    // The prediction first: every block adds error and bits, none takes
    // any away, so the intra coding stops once what it has summed costs no
    // less than the whole prediction (which it would not replace).
    BlockCost costs[2];  // intra, predicted
    alignas(32) int16_t intra_dct[6][64];  // kept should intra win
    int intra_field = 0;
    double inter_cost = 0;
    bool intra_wins = true;
    for (int c = 1; c >= 0 && intra_wins; --c) {
      const bool is_intra = c == 0;
      const Frame* p = is_intra ? nullptr : pred;
      const bool field = dct_choice && field_lines_smoother(p, cur, mx, my);
      int dc[3] = {};
      BlockCost& t = costs[c];
      auto add = [&](const BlockCost& b) {
        t.error += b.error, t.bits += b.bits;
        if (is_intra && t.error + lambda * (t.bits + 5) >= inter_cost) intra_wins = false;
        return intra_wins;
      };
      bool more = true;
      for (int n = 0; n < 4 && more; ++n) {
        const int x = mx + 8 * (n & 1), y = field ? my + ((n & 2) >> 1) : my + 8 * ((n & 2) >> 1);
        const int stride = field ? 2 : 1;
        more = add(block_cost(is_intra ? intra : inter, cur->y_plane() + static_cast<ptrdiff_t>(y) * w + x,
                              p ? pred->y_plane() + static_cast<ptrdiff_t>(y) * pw + x : nullptr,
                              stride * w, &dc[0], false, !keep ? nullptr : is_intra ? intra_dct[n] : block(k, n)->c));
      }
      const int ch = chroma_format == 1 ? 8 : 16;
      for (int plane = 1; plane < 3 && more; ++plane)
        for (int b = 0; b < chroma_blocks && more; ++b) {
          const uint8_t* cp = plane == 1 ? cur->cb_plane() : cur->cr_plane();
          const uint8_t* pp = plane == 1 ? pred->cb_plane() : pred->cr_plane();
          const ptrdiff_t at = static_cast<ptrdiff_t>(ch * mby + 8 * b), x = 8 * mbx;
          more = add(block_cost(is_intra ? intra : inter, cp + at * cw + x, p ? pp + at * pcw + x : nullptr, cw,
                                &dc[plane], true, !keep ? nullptr : is_intra ? intra_dct[3 + plane] : block(k, 3 + plane)->c));
        }
      if (!is_intra && keep) weighed_dct[static_cast<size_t>(k)] = static_cast<int8_t>(field);
      if (is_intra) intra_field = field;
      if (!is_intra) inter_cost = t.error + lambda * (t.bits + header + (t.bits ? 5 : 0));
      if (!is_intra) inter_cost *= intra_margin;
    }
    if (!intra_wins) continue;
    // Its prediction is now 128: the intra transforms are the coding's.
    if (keep) {
      for (int n = 0; n < 6; ++n) std::memcpy(block(k, n)->c, intra_dct[n], sizeof intra_dct[n]);
      weighed_dct[static_cast<size_t>(k)] = static_cast<int8_t>(kWeighedIntra + intra_field);
    }
    m.mb_type = kMBIntra;
    m.motion_type = kMotionFrame;
    std::memset(m.mv, 0, 8 * sizeof m.mv[0]);
    if (mesearch && mesearch->ops.mb_variance)
      mbi_variance(m) =
          static_cast<int>(mesearch->ops.mb_variance(cur->y_plane() + static_cast<ptrdiff_t>(my) * w + mx, w));
    fill_mb(pred, mbx, mby, chroma_format, 128);
    std::memset(before, 0, sizeof before);
    ++flipped;
  }
  return flipped;
}

int Encoder::sanitize_decisions(PictureType type) {
  const PicCodingExt& e = *pichdr->coding_ext;
  const bool field_ok = !mpeg1 && !e.frame_pred_frame_dct;
  // Vector ranges by direction and component, once per picture.
  int lo[2][2], hi[2][2];
  for (int s = 0; s < 2; ++s)
    for (int t = 0; t < 2; ++t) {
      const int f = 1 << (std::clamp(e.f_code[s][t], 1, 9) - 1);
      lo[s][t] = -16 * f;
      hi[s][t] = 16 * f - 1;
    }
  int changed = 0;
  for (MBInfo& m : mbinfo) {
    // Only the type, motion type and vectors count as a change.
    const int before_type = m.mb_type, before_motion = m.motion_type;
    int before_mv[14];
    std::memcpy(before_mv, m.mv, sizeof before_mv);
    m.mb_type &= kMBIntra | kMBForward | kMBBackward;
    if (type == PictureType::I || (m.mb_type & kMBIntra)) {
      m.mb_type = kMBIntra;
    } else if (type == PictureType::P) {
      m.mb_type &= kMBForward;
    } else if (!(m.mb_type & (kMBForward | kMBBackward))) {
      m.mb_type = kMBForward;  // a direction is needed: the forward reference, still
      std::memset(m.mv, 0, 8 * sizeof m.mv[0]);
      m.motion_type = kMotionFrame;
    }
    if (type == PictureType::B && closed_gop && (m.mb_type & kMBForward)) {
      // Leading pictures of a closed GOP have nothing before them.
      m.mb_type = kMBBackward;
      if (!(before_type & kMBBackward)) std::memset(m.mv, 0, 8 * sizeof m.mv[0]);
    }
    // Dual prime is never coded here; field motion only where allowed.
    if (m.motion_type != kMotionField || !field_ok) m.motion_type = kMotionFrame;
    if (m.mb_type & kMBIntra) m.motion_type = kMotionFrame;
    m.dct_type &= 1;
    for (int r = 0; r < 2; ++r)
      for (int s = 0; s < 2; ++s) {
        mbi_mv(m, r, s, 0) = std::clamp(mbi_mv(m, r, s, 0), lo[s][0], hi[s][0]);
        mbi_mv(m, r, s, 1) = std::clamp(mbi_mv(m, r, s, 1), lo[s][1], hi[s][1]);
        mbi_field_sel(m, r, s) &= 1;
      }
    m.mv[12] = m.mv[13] = 0;
    if (m.motion_type == kMotionFrame)
      for (int s = 0; s < 2; ++s) {
        mbi_mv(m, 1, s, 0) = mbi_mv(m, 0, s, 0);
        mbi_mv(m, 1, s, 1) = mbi_mv(m, 0, s, 1);
      }
    changed += before_type != m.mb_type || before_motion != m.motion_type ||
               std::memcmp(before_mv, m.mv, sizeof before_mv) != 0;
  }
  return changed;
}

void Encoder::fit_f_codes(PictureType type) {
  // The smallest f_code whose range holds every vector of the direction:
  // the one that holds the extremes.
  int low[2][2] = {}, high[2][2] = {};
  for (const MBInfo& m : mbinfo) {
    if (m.mb_type & kMBIntra) continue;
    for (int s = 0; s < 2; ++s) {
      if (!(m.mb_type & (s ? kMBBackward : kMBForward)) && !(s == 0 && type == PictureType::P)) continue;
      for (int r = 0; r < (m.motion_type == kMotionFrame ? 1 : 2); ++r)
        for (int t = 0; t < 2; ++t) {
          const int v = mbi_mv(m, r, s, t);
          low[s][t] = std::min(low[s][t], v);
          high[s][t] = std::max(high[s][t], v);
        }
    }
  }
  int need[2][2];
  for (int s = 0; s < 2; ++s)
    for (int t = 0; t < 2; ++t) {
      int f = 1;
      while (f < 9 && (low[s][t] < -16 * (1 << (f - 1)) || high[s][t] > 16 * (1 << (f - 1)) - 1)) ++f;
      need[s][t] = f;
    }
  const int cap = mpeg1 ? 7 : 9;
  PicCodingExt& e = *pichdr->coding_ext;
  for (int s = 0; s < 2; ++s) {
    const int both = std::max(need[s][0], need[s][1]);
    e.f_code[s][0] = std::min(mpeg1 ? both : need[s][0], cap);
    e.f_code[s][1] = std::min(mpeg1 ? both : need[s][1], cap);
  }
  if (type == PictureType::P) e.f_code[1][0] = e.f_code[1][1] = 15;
}

// Some decoders take the vertical component of a field vector in a frame
// picture without the modulo wrap of its coded difference. No such vector is
// coded through the wrap: the direction's vertical f_code grows (within the
// level's limit) until every difference fits, else the vector is pulled in.
void Encoder::keep_field_vectors_unwrapped(PictureType type) {
  PicCodingExt& e = *pichdr->coding_ext;
  if (type == PictureType::I || mpeg1 || e.frame_pred_frame_dct || e.picture_structure != PIC_FRAME) return;
  const int pl = seqhdr->seq_ext ? seqhdr->seq_ext->profile_and_level_indication : 0;
  const int cap = vertical_f_code_limit(pl & 15);
  for (int pass = 0; pass < 2; ++pass) {
    int need[2] = {e.f_code[0][1], e.f_code[1][1]};
    for (int r = 0; r < mb_height2; ++r) {
      // Vertical predictors [field][direction], reset by each row's slice; a
      // skipped macroblock leaves them as coding it would (b_skippable).
      int pmv[2][2] = {};
      for (int c = 0; c < mb_width; ++c) {
        MBInfo& m = mbinfo[static_cast<size_t>(r * mb_width + c)];
        if ((m.mb_type & kMBIntra) || (type == PictureType::P && !(m.mb_type & kMBForward))) {
          std::memset(pmv, 0, sizeof pmv);
          continue;
        }
        for (int s = 0; s < 2; ++s) {
          if (!(m.mb_type & (s ? kMBBackward : kMBForward))) continue;
          if (m.motion_type != kMotionField) {
            pmv[0][s] = pmv[1][s] = mbi_mv(m, 0, s, 1);
            continue;
          }
          for (int f = 0; f < 2; ++f) {
            int& v = mbi_mv(m, f, s, 1);
            const int pred = pmv[f][s] >> 1;
            int fc = e.f_code[s][1];
            if (pass == 0) {
              while (fc < 9 && (v - pred < -16 * (1 << (fc - 1)) || v - pred > 16 * (1 << (fc - 1)) - 1)) ++fc;
              need[s] = std::max(need[s], fc);
            } else {
              const int range = 16 * (1 << (fc - 1));
              v = std::clamp(v, std::max(pred - range, -range), std::min(pred + range - 1, range - 1));
            }
            pmv[f][s] = v * 2;
          }
        }
      }
    }
    if (pass == 0) {
      bool fits = true;
      for (int s = 0; s < 2; ++s) {
        if (need[s] > e.f_code[s][1] && e.f_code[s][1] < cap) e.f_code[s][1] = std::min(need[s], cap);
        fits = fits && need[s] <= e.f_code[s][1];
      }
      if (fits) return;
    }
  }
}

bool Encoder::reconstruct_coded_picture(const uint8_t* data, int length, Frame* fwd, Frame* bwd) {
  if (!recon_decoder) recon_decoder = std::make_unique<PicDecoder>(seqhdr.get());
  recon_decoder->load_quant_matrices(seqhdr.get());
  const int n = recon_decoder->decode_picture(data, length, recon.get(), fwd, bwd);
  if (n <= 0 || recon_decoder->get_concealed_count()) {
    trace("Encoder::reconstruct_coded_picture (ERROR): the coded picture does not decode\n");
    return false;
  }
  return true;
}

void Encoder::keep_reference() {
  std::swap(ref_older, ref_newer);
  if (!ref_newer) ref_newer = std::make_unique<Frame>(width, height, chroma_format, 0);
  std::memcpy(ref_newer->buffer(), recon->buffer(), static_cast<size_t>(recon->y_size() + 2 * recon->c_size()));
  // Layers the search made of the picture held before are made again.
  if (ref_newer->layer2()) ref_newer->get_layer2(ref_newer->layer4() != nullptr, ref_newer->layer2_fields() != nullptr);
  if (mesearch) mesearch->forget_layer(ref_newer.get());
  references = std::min(references + 1, 2);
}

bool Encoder::seed_reference(const Frame& picture) {
  if (!recon || picture.padded_width() != width || picture.padded_height() != height ||
      picture.chroma_format() != chroma_format || picture.y_size() != recon->y_size() ||
      picture.c_size() != recon->c_size())
    return false;
  std::memcpy(recon->buffer(), picture.buffer(), static_cast<size_t>(recon->y_size() + 2 * recon->c_size()));
  keep_reference();
  return true;
}

int Encoder::code_picture_aligned(BitWriter& writer, Frame* frame, size_t* start) {
  writer.align_zero();
  *start = static_cast<size_t>(writer.bit_count() / 8);
  const int bytes = code_picture_rc(writer, frame->stream_frame(), frame);
  writer.flush_bytes();
  if (writer.overflow()) {
    trace("Encoder::code_picture_aligned (ERROR): output buffer full\n");
    return -1;
  }
  return bytes;
}

int Encoder::encode_picture(Frame* cur, Frame* fwd, Frame* bwd, PictureType picture_coding_type, int distance,
                            BitWriter& writer, int stage, const MBInfo* mb_states, int code) {
  return encode_picture(cur, fwd, bwd, picture_coding_type, distance, writer, stage, mb_states, mb_count2, code);
}

int Encoder::encode_picture(Frame* cur, Frame* fwd, Frame* bwd, PictureType picture_coding_type, int distance,
                            BitWriter& writer, int stage, const MBInfo* mb_states, int mb_state_count, int code) {
  // Frames of another size, chroma format or padding are coded from work
  // frames of the coded geometry.
  cur = get_work_frame(cur, 0);
  if (fwd) fwd = get_work_frame(fwd, 1);
  if (bwd) bwd = get_work_frame(bwd, 2);
  if (!cur) {
    trace("Encoder::encode_picture (ERROR): no picture to code at %dx%d\n", width, height);
    return 0;
  }
  const PictureType type = picture_coding_type;
  if (fieldpic) {
    trace("Encoder::encode_picture (ERROR): field pictures are not supported\n");
    return 0;
  }
  if (type != PictureType::I && type != PictureType::P && type != PictureType::B) {
    trace("Encoder::encode_picture (ERROR): picture type %d not supported\n", picture_type_number(type));
    return 0;
  }
  // Predictions come from our own reconstructions; without them there is
  // nothing a decoder could predict from either. An estimation alone
  // searches the caller's pictures.
  const int needed = type == PictureType::I ? 0 : type == PictureType::P || closed_gop ? 1 : 2;
  if (stage != 1 && references < needed) {
    trace("Encoder::encode_picture (ERROR): picture type %d without its reference pictures\n", picture_type_number(type));
    return 0;
  }
  const auto valid_ref = [&](Frame* f) {
    return f && f->y_plane() && f->padded_width() == width && f->padded_height() >= height &&
           f->chroma_format() == chroma_format;
  };
  PicHdr& ph = *pichdr;
  PicCodingExt& e = *ph.coding_ext;
  ph.set_type(type);
  e.picture_structure = PIC_FRAME;
  const int ti = picture_type_number(type) - 1;
  if (!mpeg1) {
    e.progressive_frame = seqhdr->get_progressive_sequence() ? 1 : cur->progressive_frame();
    e.top_field_first = seqhdr->get_progressive_sequence() ? 0 : cur->top_field_first();
    e.repeat_first_field = 0;
  }
  e.frame_pred_frame_dct = mpeg1 || e.progressive_frame ? 1 : frame_pred_frame_dct[ti];
  const int m_rec = std::max(ref_distance, 1);
  const int rec = type == PictureType::B ? std::clamp(distance, 1, m_rec) : m_rec;
  const MotionData& md = motion_data[static_cast<size_t>(std::min<size_t>(rec, motion_data.size() - 1))];
  if (type == PictureType::I) {
    e.f_code[0][0] = e.f_code[0][1] = e.f_code[1][0] = e.f_code[1][1] = 15;
  } else if (mb_states) {
    // Set from the decisions once they are loaded.
  } else {
    e.f_code[0][0] = md.forw_hor_f_code;
    e.f_code[0][1] = md.forw_vert_f_code;
    e.f_code[1][0] = type == PictureType::B ? md.back_hor_f_code : 15;
    e.f_code[1][1] = type == PictureType::B ? md.back_vert_f_code : 15;
  }
  if (type != PictureType::I && (e.f_code[0][0] < 1 || e.f_code[0][0] > 9)) e.f_code[0][0] = e.f_code[0][1] = 1;
  if (type == PictureType::B && (e.f_code[1][0] < 1 || e.f_code[1][0] > 9)) e.f_code[1][0] = e.f_code[1][1] = 1;
  if (mpeg1) {
    ph.full_pel_forward_vector = ph.full_pel_backward_vector = 0;
    e.f_code[0][1] = e.f_code[0][0];
    e.f_code[1][1] = e.f_code[1][0];
  }

  if (stage != 2) {
    if (!mb_states) {
      unsigned want = (!e.frame_pred_frame_dct && !e.progressive_frame) ? (me_strategy | kMEInterlaced)
                                                                         : (me_strategy & ~kMEInterlaced);
      // Our refinement (neighbours' vectors as starts) finds the smooth
      // motion the sparse search misses: about 10% fewer bits at equal
      // quantiser. The plain strategies stay with --baseline.
      want = baseline ? (want & ~kMERefine) : (want | kMERefine);
      if (want != me_strategy) {
        me_strategy = want;
        mesearch->set_mode(me_strategy);
      }
      // Vector bits weigh against distortion by the quantiser the picture
      // type had last: the finer it codes, the more a better match pays.
      {
        const double q = type_q[ti] > 0 ? type_q[ti] : type_q[1] > 0 ? type_q[1] : type_q[0] > 0 ? type_q[0] : 8.0;
        mesearch->mv_lambda = baseline ? 0 : std::max(1, static_cast<int>(q + 0.5));
        // Macroblock decisions weigh header and vector bits at about the
        // squared-error cost of a bit at that quantiser.
        mesearch->decide_lambda = baseline ? 0 : 0.1 * q * q;
      }
      // By default the search looks at the references a decoder will hold
      // (our reconstructions): at low rates they differ from the source
      // pictures, and the best vector is the one that predicts from what is
      // held. A scene test may ask for the frames given instead.
      const bool own_refs = !baseline && !search_given && e.frame_pred_frame_dct &&
                            references >= (type == PictureType::B && !closed_gop ? 2 : 1);
      Frame* sf = own_refs ? nullptr : valid_ref(fwd) ? fwd : nullptr;
      Frame* sb = own_refs ? nullptr : valid_ref(bwd) ? bwd : nullptr;
      if (type == PictureType::I) {
        mesearch->motion_estimate_intra(cur, mbinfo.data());
      } else if (type == PictureType::P) {
        // Searched in the caller's pictures; a missing one gives intra.
        mesearch->motion_estimate_p(cur, sf ? sf : ref_newer.get(), md.sxf, md.syf, mbinfo.data());
      } else {
        Frame* f = sf ? sf : ref_older.get();
        Frame* b = sb ? sb : ref_newer.get();
        mesearch->motion_estimate_b(cur, closed_gop ? b : f, b, md.sxf, md.syf, md.sxb, md.syb, mbinfo.data(),
                                    closed_gop);
      }
      // The search keeps field vectors in frame lines; the coder in field lines.
      for (MBInfo& m : mbinfo)
        if (m.motion_type == kMotionField && !(m.mb_type & kMBIntra))
          for (int r = 0; r < 2; ++r)
            for (int s = 0; s < 2; ++s) mbi_mv(m, r, s, 1) /= 2;
      // f_codes no wider than the vectors found: each non-zero vector
      // component costs f_code - 1 bits more. Progressive pictures only, as
      // the vector weighing: interlaced re-encodes lost quality with it.
      if (!baseline && type != PictureType::I && pichdr->coding_ext->frame_pred_frame_dct) fit_f_codes(type);
    } else {
      load_decisions(mb_states, mb_state_count);
      if (type == PictureType::P)
        for (MBInfo& m : mbinfo)
          if (m.skipped && !(m.mb_type & kMBIntra)) {  // a skipped P macroblock copies with a zero vector
            m.mb_type = kMBForward;
            m.motion_type = kMotionFrame;
            std::memset(m.mv, 0, 8 * sizeof m.mv[0]);
          }
      if (type != PictureType::I) fit_f_codes(type);
    }
    sanitize_decisions(type);
  }
  if (stage == 1) return 0;
  if (stage == 2) {  // decisions loaded from elsewhere
    if (!baseline && type != PictureType::I) fit_f_codes(type);
    sanitize_decisions(type);
  }
  keep_field_vectors_unwrapped(type);

  Frame* pf = nullptr;
  Frame* pb = nullptr;
  if (type == PictureType::P) {
    pf = ref_newer.get();
  } else if (type == PictureType::B) {
    pf = closed_gop ? nullptr : ref_older.get();
    pb = ref_newer.get();
  }
  if (type == PictureType::I) {
    estimate_dct_type(nullptr, cur);
    transform_picture(nullptr, cur);
  } else {
    predict_picture(pf, pb, recon.get());
    // Decisions of our own estimation only: stored ones are the source's.
    if (!baseline && !mb_states && weigh_intra_p && type == PictureType::P) {
      const int step = pictures_weighed > 0 && p_weighed_intra < weigh_all_from ? kWeighSample : 1;
      const int flipped =
          weigh_intra(cur, recon.get(), type_q[1] > 0 ? type_q[1] : type_q[0] > 0 ? type_q[0] : 8.0, step);
      p_weighed_intra = flipped * step / static_cast<double>(std::max(mb_count2, 1));
      ++pictures_weighed;
    }
    if (!baseline && !mb_states && weigh_intra_b && type == PictureType::B &&
        p_weighed_intra >= kWeighBFrom)
      weigh_intra(cur, recon.get(), type_q[2] > 0 ? type_q[2] : type_q[1] > 0 ? type_q[1] : 8.0, 1);
    estimate_dct_type(recon.get(), cur);
    transform_picture(recon.get(), cur);
  }
  if (!code) return 0;
  size_t start = 0;
  const int bytes = code_picture_aligned(writer, cur, &start);
  if (bytes < 0) return 0;
  if (type == PictureType::B && !reconstruct_b) return bytes;
  if (type == PictureType::I) {
    reconstruct_intra_picture();
  } else if (chroma_format != 3) {
    // The prediction is still in recon: the coded levels are added to it.
    reconstruct_levels(true);
  } else if (!reconstruct_coded_picture(writer.start() + start, bytes, pf ? pf : pb, pb)) {
    return 0;
  }
  if (type != PictureType::B) keep_reference();
  return bytes;
}
