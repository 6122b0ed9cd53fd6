// Rate control: a GOP budget, picture targets from the complexities of the
// last I, P and B pictures, macroblock quantisers from a virtual buffer and
// the spatial activity; the decoder buffer model behind vbv_delay.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "encode/encoder.h"
#include "encode/me_search.h"
#include "encode/mode_cost.h"
#include "foundation/trace.h"

namespace {

// Saturates: a budget from a damaged header must not wrap round.
int trunc_int(double v) {
  if (!(v > INT32_MIN)) return v < 0 ? INT32_MIN : 0;
  return v >= INT32_MAX ? INT32_MAX : static_cast<int>(v);
}
void add_bits(int32_t* r, double bits) { RateControlRecord::add_bits(r, bits); }

// Quantiser value of a code for the scale type.
int value_of_code(int type1, int code) {
  code = std::clamp(code, 1, 31);
  return type1 ? kNonLinearQuantScale[code] : 2 * code;
}

int code_of_value(int type1, int value) {
  return type1 ? kNonLinearQuantCode[std::clamp(value, 0, 112)] : std::clamp(value / 2, 1, 31);
}

// The code of a mean quantiser value, between whole codes where it falls
// between their values.
double code_between(int type1, double value) {
  if (!type1) return std::clamp(value / 2, 1.0, 31.0);
  int c = 1;
  while (c < 30 && value >= kNonLinearQuantScale[c + 1]) ++c;
  const double lo = kNonLinearQuantScale[c], hi = kNonLinearQuantScale[c + 1];
  return std::clamp(c + (value - lo) / (hi - lo), 1.0, 31.0);
}

}  // namespace

void Encoder::rc_init_seq(double frame_rate) {
  const double F = frame_rate > 0 ? frame_rate : seqhdr->get_frame_rate();
  const double B = std::max(1, seqhdr->get_bit_rate());
  const bool fixed = fixed_mquant > 0 || vbr_mquant > 0;
  if (bits_per_picture <= 1.0) {
    bits_per_picture = B / F;
    min_bits[0] = trunc_int(4 * bits_per_picture);
    min_bits[1] = trunc_int(3 * bits_per_picture);
    min_bits[2] = trunc_int(1.5 * bits_per_picture);
  }
  i_min_bytes = (mpeg1 && !vbr && !fixed) ? trunc_int(2.25 * B / (8 * F)) : trunc_int(1.5 * B / (8 * F));
  i_max_bytes = trunc_int(4.5 * B / (8 * F));
  rc.r = trunc_int(2 * B / F + 0.5);
  rc.avg_act = 400.0;
  if (!fixed) {
    if (rc.Np || rc.Nb) add_bits(&rc.R, -double(rc.Np + rc.Nb) * trunc_int(B / F));
  } else {
    rc.R = 0;
  }
  rc.Xi = trunc_int(B * 160 / 115 + 0.5);
  rc.Xp = trunc_int(B * 60 / 115 + 0.5);
  rc.Xb = trunc_int(B * 42 / 115 + 0.5);
  double f;
  if (!fixed) {
    const int capacity = trunc_int(static_cast<double>(seqhdr->get_vbv_buffer_size()) * 90000.0 / B);
    f = 10.0 / 31.0;
    if (peak_vbv_delay > capacity) {
      trace("Encoder::rc_init_seq (VBV): max=%d (%d), init-full=%.2f%%\n", peak_vbv_delay, capacity, 10.0 / 31.0);
      f = std::min(0.875, (10.0 / 31.0) * peak_vbv_delay / capacity);
    }
  } else {
    const int q = fixed_mquant > 0 ? fixed_mquant : vbr_mquant;
    const int v = q <= 7 ? 2 * q : q <= 15 ? (3 * q + 1) / 2 : (2 * q + 2) / 3;
    f = v / 31.0;
  }
  rc.d0i = rc.d0p = trunc_int(f * rc.r + 0.5);
  rc.d0b = trunc_int(1.4 * f * rc.r + 0.5);
  type_known[0] = type_known[1] = type_known[2] = false;
  recode_power[0] = recode_power[1] = recode_power[2] = 0;
  recode_q[0] = recode_q[1] = recode_q[2] = 0;
  recode_step[0] = recode_step[1] = recode_step[2] = 0;
  type_error[0] = type_error[1] = type_error[2] = 0;
  p_evenness = 0;
}

bool Encoder::rc_wants_look_ahead() const {
  return !baseline && fixed_mquant <= 0 && vbr_mquant <= 0 && !vbr && mesearch && chroma_format != 3 && !fieldpic &&
         !type_known[0] && !type_known[1] && !type_known[2];
}

int64_t Encoder::sampled_bits(const Frame* cur, const Frame* pred, int type1, int code, int row_step) {
  BlockCoding intra, inter;
  block_codings(value_of_code(type1, code), 0, &intra, &inter);
  const int w = cur->padded_width(), cw = cur->c_width();
  const int pw = pred ? pred->padded_width() : 0, pcw = pred ? pred->c_width() : 0;
  const int ch = chroma_format == 1 ? 8 : 16, chroma_blocks = chroma_format == 1 ? 1 : 2;
  int64_t bits = 0;
  for (int mby = row_step / 2; mby < mb_height2; mby += row_step) {
    int dc[3] = {};
    for (int mbx = 0; mbx < mb_width; ++mbx) {
      const MBInfo& m = mbinfo[static_cast<size_t>(mby * mb_width + mbx)];
      const bool is_intra = !pred || (m.mb_type & kMBIntra);
      const BlockCoding& c = is_intra ? intra : inter;
      if (!is_intra) dc[0] = dc[1] = dc[2] = 0;
      const int mx = 16 * mbx, my = 16 * mby;
      for (int n = 0; n < 4; ++n) {
        const ptrdiff_t y = my + 8 * (n >> 1), x = mx + 8 * (n & 1);
        bits += block_cost(c, cur->y_plane() + y * w + x, is_intra ? nullptr : pred->y_plane() + y * pw + x, w, &dc[0],
                           false)
                    .bits;
      }
      for (int plane = 1; plane < 3; ++plane)
        for (int b = 0; b < chroma_blocks; ++b) {
          const ptrdiff_t y = ch * mby + 8 * b, x = 8 * mbx;
          const uint8_t* cp = plane == 1 ? cur->cb_plane() : cur->cr_plane();
          const uint8_t* pp = pred ? (plane == 1 ? pred->cb_plane() : pred->cr_plane()) : nullptr;
          bits += block_cost(c, cp + y * cw + x, is_intra ? nullptr : pp + y * pcw + x, cw, &dc[plane], true).bits;
        }
    }
  }
  return bits;
}

void Encoder::rc_look_ahead(Frame* first, Frame* next, int distance) {
  if (!rc_wants_look_ahead() || !first || !next) return;
  uint8_t none[16];
  BitWriter bw(none, sizeof none);
  // The next reference estimated from the first picture and predicted
  // from it as it stands (the I picture's reconstruction is not made yet).
  search_given = 1;
  encode_picture(next, first, nullptr, PictureType::P, distance, bw, 1, nullptr, 0);
  search_given = 0;
  Frame* f = get_work_frame(first, 1);
  Frame* n = get_work_frame(next, 0);
  if (!f || !n) return;
  predict_picture(f, nullptr, recon.get());
  const int type1 = q_scale_type[1];
  // A quarter of the macroblock rows tell the rest well enough.
  const int row_step = mb_height2 >= 8 ? 4 : 1;
  const int rows = (mb_height2 - row_step / 2 + row_step - 1) / row_step;
  const double share = static_cast<double>(std::max(1, rows)) / mb_height2;
  // The P quantiser whose bits are an average picture's.
  const double want = std::max(1, seqhdr->get_bit_rate()) / seqhdr->get_frame_rate() * share;
  int64_t bits_at[32] = {};
  int lo = 1, hi = 31;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    bits_at[mid] = sampled_bits(n, recon.get(), type1, mid, row_step);
    if (bits_at[mid] > want) lo = mid + 1;
    else hi = mid;
  }
  const int64_t p_bits = bits_at[lo] ? bits_at[lo] : sampled_bits(n, recon.get(), type1, lo, row_step);
  const double vp = value_of_code(type1, lo);
  // The I picture at the finer quantiser the plan will give it.
  const int i_type1 = q_scale_type[0];
  const int i_code = code_of_value(i_type1, trunc_int(vp * kTypeRatioI * kFirstIRatio + 0.5));
  const double vi = value_of_code(i_type1, i_code);
  for (MBInfo& m : mbinfo) m.mb_type = kMBIntra;
  const int64_t i_bits = sampled_bits(f, nullptr, i_type1, i_code, row_step);
  if (p_bits <= 0 || i_bits <= 0) return;
  const double ratio = (static_cast<double>(p_bits) * vp) / (static_cast<double>(i_bits) * vi);
  const double b_to_p = static_cast<double>(rc.Xb) / std::max(rc.Xp, 1);
  rc.Xp = std::max(1, trunc_int(rc.Xi * ratio + 0.5));
  rc.Xb = std::max(1, trunc_int(rc.Xp * b_to_p + 0.5));
}

void Encoder::rc_start_run() {
  rc.decoding_time = 0;
  rc.next_ip_delay = 0;
  rc.bits_total = 0;
  peak_vbv_delay = 0;
}

void Encoder::rc_init_gop(int np, int nb, double frame_rate) {
  const double F = frame_rate > 0 ? frame_rate : seqhdr->get_frame_rate();
  const double B = std::max(1, seqhdr->get_bit_rate());
  const int bits = trunc_int((np + nb + 1) * B / F + 0.5);
  if (fixed_mquant <= 0 && vbr_mquant <= 0) {
    add_bits(&rc.R, bits);
  } else {
    rc_init_seq(frame_rate);
    rc.R = bits;
  }
  rc.Np = fieldpic ? 2 * np + 1 : np;
  rc.Nb = fieldpic ? 2 * nb : nb;
  gop_np = rc.Np;
  gop_nb = rc.Nb;
}

void Encoder::rc_extend_gop(int np, int nb) {
  if (fixed_mquant <= 0 && vbr_mquant <= 0)
    add_bits(&rc.R, trunc_int(double(np + nb) * std::max(1, seqhdr->get_bit_rate()) / seqhdr->get_frame_rate() + 0.5));
  rc.Np = std::max(rc.Np, 0) + np;
  rc.Nb = std::max(rc.Nb, 0) + nb;
}

void Encoder::plan_picture() {
  // One quantiser scale s for the pictures still to come, each type at its
  // ratio k of it: predicted bits X / (k s) over the rest of this GOP and
  // the whole next one (a horizon that long keeps the last pictures of a
  // GOP from paying all its debts) add up to their budget. Both B pictures
  // between two references take the same quantiser.
  const PictureType type = pichdr->type();
  const int ti = type == PictureType::P ? 1 : type == PictureType::B ? 2 : 0;
  double k[3] = {kTypeRatioI, 1.0, kTypeRatioB};
  if (type_error[0] > 0 && type_error[1] > 0) {
    // B pictures coarser the more of the P pictures their references
    // predict: what P pictures gain then carries into the pictures that
    // predict from them; on grain that no picture predicts, finer.
    const double unpredicted = std::clamp(type_error[1] / type_error[0], 0.0, 1.0);
    const double grain = std::clamp((unpredicted - kGrainFrom) / kGrainWidth, 0.0, 1.0) *
                         std::clamp((p_evenness - kEvenFrom) / kEvenWidth, 0.0, 1.0);
    // At low rates a B picture keeps its ratio off the P pictures even
    // where they predict little: their bits then go mostly to vectors and
    // headers, and what they save buys more in the P pictures that the
    // rest of the GOP predicts from.
    const double bpp = std::max(1, seqhdr->get_bit_rate()) / (seqhdr->get_frame_rate() * std::max(width, 1) * std::max(height, 1));
    const double low_rate = std::clamp((kBFloorBppNone - bpp) / (kBFloorBppNone - kBFloorBppFull), 0.0, 1.0);
    const double spread = 1.0 + kTypeRatioBSpan * (1.0 - unpredicted) * (1.0 - unpredicted);
    k[2] = std::max(spread, 1.0 + (kTypeRatioBLowRate - 1.0) * low_rate) - kTypeRatioBGrain * grain;
    if (grain_i_ratio) k[0] += kTypeRatioIGrain * grain;
  }
  double X[3] = {static_cast<double>(std::max(rc.Xi, 1)), static_cast<double>(std::max(rc.Xp, 1)),
                 static_cast<double>(std::max(rc.Xb, 1))};
  // This picture's complexity from the last one of its type, scaled by how
  // their prediction errors compare.
  cur_error = 0;
  double variances = 0;
  for (int j = 0; j < mb_count2; ++j) {
    const int v = std::max(0, mbi_variance(mbinfo[static_cast<size_t>(j)]));
    cur_error += std::sqrt(v);
    variances += v;
  }
  cur_evenness = variances > 0 ? cur_error * cur_error / (mb_count2 * variances) : 0;
  if (cur_error > 0 && type_error[ti] > 0) X[ti] *= std::clamp(cur_error / type_error[ti], 0.25, 4.0);
  if (type == PictureType::B && last_type == PictureType::B && picture_q > 0) {
    rc.T = trunc_int(X[2] / picture_q + 0.5);
    return;
  }
  const double B = std::max(1, seqhdr->get_bit_rate());
  const double F = seqhdr->get_frame_rate();
  const double next_gop = (gop_np + gop_nb + 1) * B / F;
  const int np = std::max(rc.Np, 0), nb = std::max(rc.Nb, 0);
  const double demand = (type == PictureType::I ? X[0] / k[0] : 0.0) + np * X[1] / k[1] + nb * X[2] / k[2] +
                        X[0] / k[0] + gop_np * X[1] / k[1] + gop_nb * X[2] / k[2];
  double budget = rc.R + next_gop;
  if (fixed_mquant <= 0 && vbr_mquant <= 0 && !vbr && pts_per_bit > 0) {
    // At constant rate the decoder buffer is the budget: what it holds when
    // this picture is taken out and what arrives until the horizon's last
    // picture, less the level it started at (kept for the I picture after
    // the horizon, and so that the stream keeps to its rate).
    const double start = std::floor(seqhdr->get_vbv_buffer_size() * 3.0 / 5.0);
    const double held = rc.decoding_time == 0 ? start
                                              : (rc.decoding_time + pts_per_picture) / pts_per_bit - rc.bits_total;
    const int pictures = (type == PictureType::I ? 1 : 0) + np + nb + gop_np + gop_nb + 1;
    // The level's shortfall counts twice: a plan that always reaches
    // past the next I picture would otherwise never pay it back, and the
    // stream would run over its rate by what the buffer lost.
    budget = (pictures - 1) * B / F + kLevelPayback * (held - start);
  }
  budget = std::max(budget, next_gop / 4);
  picture_q = std::clamp(k[ti] * demand / budget, 0.5, 56.0);
  // The first I picture of a run is coded finer: the complexities of the
  // other types are still guesses that hold its share down, every picture
  // of the first GOP predicts from it, and the buffer starts with room.
  if (type == PictureType::I && rc.decoding_time == 0 && fixed_mquant <= 0 && vbr_mquant <= 0 && !vbr)
    picture_q = std::max(0.5, picture_q * kFirstIRatio);
  rc.T = trunc_int(X[ti] / picture_q + 0.5);
}

double Encoder::rc_init_pict(Frame* frame) {
  const double Kp = 1.0, Kb = 1.4;
  const PictureType type = pichdr->type();
  if (!baseline) {
    plan_picture();
  } else if (type == PictureType::I) {
    if (!rc.Xi) rc_init_seq(0);
    rc.T = trunc_int(rc.R / (1.0 + rc.Np * static_cast<double>(rc.Xp) / (rc.Xi * Kp) +
                             rc.Nb * static_cast<double>(rc.Xb) / (rc.Xi * Kb)) +
                     0.5);
    rc.d = rc.d0i;
  } else if (type == PictureType::P) {
    if (!rc.Xp) rc_init_seq(0);
    const double D = rc.Np + rc.Nb * Kp * rc.Xb / (Kb * rc.Xp);
    rc.T = D == 0 ? rc.R : trunc_int(rc.R / D + 0.5);
    rc.d = rc.d0p;
  } else {
    if (!rc.Xb) rc_init_seq(0);
    const double D = rc.Nb + rc.Np * Kb * rc.Xp / (Kp * rc.Xb);
    rc.T = D == 0 ? rc.R : trunc_int(rc.R / D + 0.5);
    rc.d = rc.d0b;
  }
  const double F = seqhdr->get_frame_rate();
  const int floor_bits = trunc_int(seqhdr->get_bit_rate() / (8 * F) + 0.5);
  if (rc.T < floor_bits) rc.T = floor_bits;
  rc.Q = 0;
  rc.target_per_mb = static_cast<double>(rc.T) / mb_count2;
  if (!frame || !frame->y_plane()) return rc.avg_act;
  const bool field_blocks = !pichdr->coding_ext->frame_pred_frame_dct;
  rc.avg_act = calc_activity(frame->y_plane(), width, height2, frame->padded_width(), field_blocks, mbinfo.data());
  if (rc.avg_act <= 0) rc.avg_act = 400.0;
  return rc.avg_act;
}

RateControlRecord* Encoder::rc_make_pending() {
  if (!rc_pending) rc_pending = std::make_unique<RateControlRecord>();
  rc_pending->assign(rc);
  rc_pending_changed = true;
  return rc_pending.get();
}

void Encoder::apply_pending_params(int force) {
  if (rc_pending && (rc_pending_changed || force)) {
    rc.assign(*rc_pending);
    rc_pending_changed = false;
  }
}

int Encoder::rc_start_mb() {
  const int type1 = pichdr->coding_ext->q_scale_type;
  if (fixed_mquant > 0 || vbr_mquant > 0 || !baseline) {
    const int saved_q = rc.Q;
    // The linear scale's hold against small changes is not carried from a
    // picture of another type: it would keep a B picture at its P
    // picture's quantiser, and the plan then misjudges what it spends.
    if (!baseline && fixed_mquant <= 0 && vbr_mquant <= 0 && pichdr->type() != last_type)
      rc.prev_mquant = 0;
    const int v = rc_calc_mquant(0, 0);
    rc.Q = saved_q;
    rc.prev_mquant = v;
    return v;
  }
  const int r = std::max(1, rc.r);
  if (type1) {
    const int code = std::clamp(trunc_int(rc.d * 62.0 / r + 0.5), 1, 112);
    return kNonLinearQuantScale[kNonLinearQuantCode[code]];
  }
  rc.prev_mquant = std::clamp(2 * trunc_int(rc.d * 31.0 / r + 0.5), 2, 62);
  return rc.prev_mquant;
}

int Encoder::rc_calc_mquant(int j, int bits) {
  const int type1 = pichdr->coding_ext->q_scale_type;
  if (constant_mquant && fixed_mquant > 0) {
    const int q = fixed_mquant;
    return type1 ? kNonLinearQuantScale[std::clamp(q, 1, 31)] : 2 * std::clamp(q, 1, 31);
  }
  const int r = std::max(1, rc.r);
  double Qj = (rc.d + bits - j * rc.target_per_mb) * 31.0 / r;
  if (!baseline) {
    // One quantiser for the picture from the complexity of the last one of
    // its type, nudged gently by how far the picture is off its target so
    // far: detail is seldom spread evenly over a picture, and a quantiser
    // that follows every uneven stretch costs more than the few bits it
    // saves (the buffer check re-codes a picture that would not fit).
    Qj = picture_q + 0.2 * (bits - j * rc.target_per_mb) * 31.0 / r;
  }
  int q = fixed_mquant > 0 ? fixed_mquant : vbr_mquant;
  if (fixed_mquant > 1 && fixed_finer_eighths > 0 && (j + 1) * fixed_finer_eighths / 8 > j * fixed_finer_eighths / 8)
    --q;
  if (q > 0) {
    const MBInfo& m = mbinfo[static_cast<size_t>(j)];
    const bool b_inter = pichdr->is_type(PictureType::B) && !(m.mb_type & kMBIntra);
    const int qq = b_inter ? (4 * q + 1) / 3 : q;
    if (!(fixed_mq_max_bit_rate && Qj >= qq)) Qj = qq;
  }
  const double act = mbinfo[static_cast<size_t>(j)].activity;
  const double N = !baseline ? 1.0 : act > 0 ? (2 * act + rc.avg_act) / (act + 2 * rc.avg_act) : 1.0;
  int v;
  if (type1) {
    const int code = std::clamp(trunc_int(2 * N * Qj + 0.5), 1, 112);
    v = kNonLinearQuantScale[kNonLinearQuantCode[code]];
  } else {
    v = std::clamp(2 * trunc_int(N * Qj + 0.5), 2, 62);
    // Rate control's quantiser holds against small changes; a quantiser
    // set from outside is coded as set (held, a picture took the last
    // picture's or coding's quantiser instead of the one asked for).
    if (q <= 0 && v >= 8 && v - rc.prev_mquant >= -4 && v - rc.prev_mquant <= 4) v = rc.prev_mquant;
    rc.prev_mquant = v;
  }
  rc.Q += v;
  return v;
}

int Encoder::rc_step_mquant(int, int mquant, int step) {
  // Whole code steps, in both scale types.
  const int type1 = pichdr->coding_ext->q_scale_type;
  const int v = value_of_code(type1, code_of_value(type1, mquant) + step);
  rc.Q += v - mquant;
  if (!type1) rc.prev_mquant = v;
  return v;
}

int Encoder::rc_update_pict(int bits) {
  const PictureType type = pichdr->type();
  // The fullness past the target, and the credit for stuffing, saturate:
  // a long run of pictures under their targets must not wrap them round.
  const int64_t over = int64_t{rc.d} + bits - rc.T;
  const int n = static_cast<int>(std::clamp<int64_t>(over, 0, INT32_MAX));
  if (over < 0) add_bits(&rc.stuffing_credit, -static_cast<double>(over));
  int s = 0;
  const int ti = type == PictureType::P ? 1 : type == PictureType::B ? 2 : 0;
  // The plain scheme pads small pictures up to a floor; those bytes buy no
  // picture, so by default only a full decoder buffer is stuffed (below).
  if (baseline && rc.stuffing_credit > 7 && bits < min_bits[ti])
    s = std::min(min_bits[ti] - bits, rc.stuffing_credit) & ~7;
  const int X = trunc_int(rc.Q * 0.5 / mb_count2 * bits + 0.5);
  rc.S = bits + s;
  add_bits(&rc.R, -(double(bits) + s));
  if (type == PictureType::I) {
    rc.Xi = X;
    rc.d0i = n;
  } else if (type == PictureType::P) {
    rc.Xp = X;
    rc.d0p = n;
    rc.Np -= 1;
  } else {
    rc.Xb = X;
    rc.d0b = n;
    rc.Nb -= 1;
  }
  last_type = type;
  type_error[ti] = cur_error;
  if (ti == 1) p_evenness = cur_evenness;
  type_known[ti] = true;
  type_q[ti] = static_cast<double>(rc.Q) / std::max(1, mb_count2);
  rc.pictures += 1;
  rc.bits_total += rc.S;
  return s / 8;
}

void Encoder::calc_vbv_delay(int header_bits) {
  const double T = pts_per_picture;
  const PicCodingExt& e = *pichdr->coding_ext;
  const bool progressive = seqhdr->get_progressive_sequence() != 0;
  double delay;
  if (pichdr->is_type(PictureType::B)) {
    delay = T;
    if (progressive && e.repeat_first_field) delay = e.top_field_first ? 3 * T : 2 * T;
    else if (!progressive && e.repeat_first_field) delay = 1.5 * T;
  } else {
    delay = rc.next_ip_delay;
    rc.next_ip_delay = T;
    if (progressive && e.repeat_first_field) rc.next_ip_delay = e.top_field_first ? 3 * T : 2 * T;
    else if (!progressive && e.repeat_first_field) rc.next_ip_delay = 1.5 * T;
  }
  if (rc.decoding_time == 0) {
    delay = static_cast<double>(static_cast<int64_t>(seqhdr->vbv_buffer_size) * 16384 * 3 / 5) * pts_per_bit;
  }
  rc.decoding_time += delay;
  const double t_eop = (header_bits + rc.bits_total) * pts_per_bit;
  int v = static_cast<int>(std::min(rc.decoding_time - t_eop, 1e9));
  peak_vbv_delay = std::max(peak_vbv_delay, v);
  last_vbv_delay = v;
  if (v < 0) {
    trace("Encoder::calc_vbv_delay (ERROR: Underflow): pic=%d, decoding_time=%.1f, t_EOP=%.1f, vbv-delay=%d\n",
          rc.pictures, rc.decoding_time, t_eop, v);
    v = 0;
  } else if (v > 65535) {
    trace("Encoder::calc_vbv_delay (ERROR: Overflow): pic=%d, decoding_time=%.1f, t_EOP=%.1f, vbv-delay=%d\n",
          rc.pictures, rc.decoding_time, t_eop, v);
    v = 65535;
  }
  pichdr->vbv_delay = (fixed_mquant > 0 || vbr) ? 0xFFFF : v;
}

int Encoder::code_picture_rc(BitWriter& writer, int frame_number, Frame* frame) {
  rc_init_pict(frame);
  if (auto_intra_vlc && !mpeg1) {
    const int64_t* b = intra_vlc_bits[type_index()];
    if (b[0] + b[1] > 0) intra_vlc_format[type_index()] = b[1] < b[0] ? 1 : 0;
  }
  rc_make_pending();
  const double model_time = rc.decoding_time, model_ip = rc.next_ip_delay;
  const int peak = peak_vbv_delay;
  writer.align_zero();
  const bool rewindable = writer.bit_count() == 0;
  recodes = 0;
  rc_step = 0;
  const bool cbr = fixed_mquant <= 0 && vbr_mquant <= 0 && !vbr;
  // The coder quantises the blocks in place, so a further pass needs the
  // transforms again. An I picture keeps a copy, a tenth of the
  // transform's cost, where the last one was coded again or none was coded
  // yet (on some content every I picture is); others transform again (the
  // prediction of a P or B picture is still in recon).
  const bool keep_transforms =
      cbr && rewindable && pichdr->is_type(PictureType::I) && (i_coded_again || !type_known[0]);
  if (keep_transforms) pass_blocks.assign(blocks.begin(), blocks.end());
  auto pass = [&](int step) {
    apply_pending_params(1);
    rc.decoding_time = model_time;
    rc.next_ip_delay = model_ip;
    peak_vbv_delay = peak;
    writer.reset(1);
    if (keep_transforms) std::copy(pass_blocks.begin(), pass_blocks.end(), blocks.begin());
    else transform_picture(pichdr->is_type(PictureType::I) ? nullptr : recon.get(), frame);
    rc_step = step;
    ++recodes;
    const int n = vlc_picture(writer, frame_number, step);
    rc_step = 0;
    return n;
  };
  const int ti = pichdr->is_type(PictureType::P) ? 1 : pichdr->is_type(PictureType::B) ? 2 : 0;
  // Code steps to go coarser for a picture of `size` bytes to come down to
  // `goal`: one in the plain scheme. Else bits fall as a power of the
  // quantiser: its exponent is fitted from the last two passes, or taken
  // from the last picture of the type that was coded again, and the jump
  // goes to the quantiser it predicts, a little under the goal. A step moves
  // the mean quantiser by less than a code where macroblocks stop at the
  // coarsest one, so the steps are counted by how far the last ones moved
  // it, where those were near enough to tell. Without an exponent the jump stops one step short, so that a guess
  // does not code the picture too coarse.
  double last_value = 0, last_size = 0, first_value = 0, first_size = 0;
  int last_step = 0;
  auto coarser_steps = [&](int size, int goal, int at) {
    if (baseline || goal <= 0 || rc.Q <= 0) return 1;
    const int t1 = pichdr->coding_ext->q_scale_type;
    const double value = static_cast<double>(rc.Q) / mb_count2;
    const double ratio = static_cast<double>(size) / (0.99 * goal);
    double power = recode_power[ti], codes_per_step = 1.0;
    const bool moved = last_value > 0 && at > last_step && value > last_value * 1.02 && last_size > size;
    if (moved) {
      power = std::clamp(std::log(last_size / size) / std::log(value / last_value), 0.1, 1.5);
      if (at - last_step <= 2)
        codes_per_step = std::clamp((code_between(t1, value) - code_between(t1, last_value)) / (at - last_step), 0.5, 1.0);
    }
    if (first_value <= 0) {
      first_value = value;
      first_size = size;
    }
    last_value = value;
    last_size = size;
    last_step = at;
    if (power <= 0) {
      const int from = code_of_value(t1, trunc_int(value + 0.5));
      const int to = code_of_value(t1, trunc_int(value * std::pow(ratio, 1.0 / 0.6) + 0.5));
      return std::max(1, to - from - 1);
    }
    const double codes = code_between(t1, value * std::pow(ratio, 1.0 / power)) - code_between(t1, value);
    return std::max(1, static_cast<int>(std::ceil(std::min(codes / codes_per_step, 30.0) - 0.3)));
  };
  const PictureType type = pichdr->type();
  const int type1 = pichdr->coding_ext->q_scale_type;
  // An I picture after one that had to be coded coarser to fit starts one
  // step short of the further of the steps that one took and the code it
  // ended at: the plan, which takes bits as the inverse of the quantiser,
  // would again start far too fine.
  int step = 0;
  if (!baseline && cbr && rewindable && ti == 0 && type_known[ti] && recode_q[ti] > 0 && picture_q > 0)
    step = std::clamp(std::max(static_cast<int>(code_between(type1, recode_q[ti]) - code_between(type1, picture_q)), recode_step[ti]) - 1, 0, 30);
  const int start_step = step;
  rc_step = step;
  int size = vlc_picture(writer, frame_number, step);
  rc_step = 0;
  if (!baseline && cbr && rewindable && !type_known[ti] && size > 0) {
    // The first picture of its type since the estimates were reset: its
    // complexity was a guess. Learnt from this pass, the plan is made
    // again and the picture coded again when its quantiser moves.
    const int X = trunc_int(rc.Q * 0.5 / mb_count2 * 8.0 * size + 0.5);
    int* Xt = type == PictureType::I ? &rc.Xi : type == PictureType::P ? &rc.Xp : &rc.Xb;
    // The others' guesses keep their ratio to this one.
    const double scale = static_cast<double>(X) / std::max(*Xt, 1);
    for (int t = 0; t < 3; ++t) {
      int* x = t == 0 ? &rc.Xi : t == 1 ? &rc.Xp : &rc.Xb;
      if (t == ti || !type_known[t]) *x = std::max(1, trunc_int(*x * scale + 0.5));
    }
    *Xt = X;
    type_error[ti] = 0;
    const double planned = picture_q;
    plan_picture();
    rc_pending->Xi = rc.Xi;
    rc_pending->Xp = rc.Xp;
    rc_pending->Xb = rc.Xb;
    rc_pending->T = rc.T;
    rc_pending->target_per_mb = static_cast<double>(rc.T) / mb_count2;
    if (std::abs(picture_q / planned - 1.0) > 0.1) size = pass(0);
  }
  // The plain scheme holds I pictures to 4.5 average pictures. By default
  // they may take more, as the buffer check below allows: on a detailed
  // still or slow scene every later picture predicts from them.
  const int i_max = baseline ? i_max_bytes : static_cast<int>(int64_t{i_max_bytes} * kIMaxRatio / 4.5);
  if (cbr && rewindable) {
    // The bits the decoder buffer holds when the picture is taken out: more
    // would underflow it, so the picture is coded coarser until it fits.
    const double bit_time = pts_per_bit > 0 ? pts_per_bit : 1.0;
    auto room = [&]() {
      return static_cast<int64_t>(std::floor(rc.decoding_time / bit_time)) - static_cast<int64_t>(rc.bits_total) - 64;
    };
    // Content that became easier takes the plan's quantiser.
    if (start_step > 0 && 8LL * size < 0.7 * std::min<int64_t>(8LL * i_max, room())) size = pass(step = 0);
    // The plain scheme also holds I pictures to at least 1.5 average
    // pictures; by default the plan's ratio of types rules, as a floor spent
    // on grain in I pictures leaves the P and B pictures short.
    if (baseline && type == PictureType::I && size < i_min_bytes) {
      for (int prev = size, q = rc.Q; size < i_min_bytes && step > -30;) {
        size = pass(--step);
        if (size == prev && rc.Q == q) break;
        if (8LL * size > room()) {  // finer must not underflow
          size = pass(++step);
          break;
        }
        prev = size;
        q = rc.Q;
      }
    } else if (type == PictureType::I && size > i_max) {
      for (int prev = size, q = rc.Q; size > i_max && step < 30;) {
        // The buffer's room is aimed at too when it is the tighter goal.
        const int goal = static_cast<int>(std::clamp<int64_t>(room() / 8, 8, i_max));
        step = std::min(30, step + coarser_steps(size, goal, step));
        size = pass(step);
        if (size == prev && rc.Q == q) break;
        prev = size;
        q = rc.Q;
      }
    }
    for (int prev = -1; 8LL * size > room() && step < 30 && size != prev;) {
      prev = size;
      step = std::min(30, step + coarser_steps(size, static_cast<int>(std::max<int64_t>(room(), 8) / 8), step));
      size = pass(step);
    }
    if (8LL * size > room()) trace("Encoder::code_picture_rc (ERROR): picture %d underflows the buffer\n", rc.pictures);
    // What the picture's passes measured, from its first to its last.
    const double value = static_cast<double>(rc.Q) / mb_count2;
    if (first_value > 0 && value > first_value * 1.02 && first_size > size)
      recode_power[ti] = std::clamp(std::log(first_size / size) / std::log(value / first_value), 0.1, 1.5);
    recode_q[ti] = step > 0 ? value : 0;
    recode_step[ti] = step;
  }
  if (type == PictureType::I) i_coded_again = recodes > 0;
  last_mean_q = static_cast<double>(rc.Q) / mb_count2;
  int stuffing = rc_update_pict(8 * size);
  if (cbr && rewindable) {
    // Stuffing also keeps the buffer from overflowing before the next picture.
    const int64_t vbv_bits = seqhdr->get_vbv_buffer_size();
    const double next_time = rc.decoding_time + pts_per_picture;
    const int64_t arrived = static_cast<int64_t>(std::floor(next_time / pts_per_bit));
    const int64_t over = arrived - static_cast<int64_t>(rc.bits_total) - vbv_bits + 8 * 64;
    if (over > 8LL * stuffing) {
      const int extra = static_cast<int>((over + 7) / 8) - stuffing;
      stuffing += extra;
      rc.S += 8 * extra;
      add_bits(&rc.R, -8.0 * extra);
      rc.bits_total += 8 * extra;
    }
  }
  if (stuffing > 0 && fixed_mquant <= 0) {
    writer.flush_bytes();
    for (int i = 0; i < stuffing; ++i) writer.put_bits(0, 8);
    rc.stuffing_total += stuffing;
  }
  rc.stuffing_credit = std::max(0, rc.stuffing_credit - 8 * stuffing);
  last_stuffing = stuffing > 0 && fixed_mquant <= 0 ? stuffing : 0;
  return size + last_stuffing;
}
