/*
 * Builds the encoder from a RecordVideoSetup: the constructor clears the fields, init sets MPEG-1
 * or MPEG-2 defaults, copies the given sequence header (switching version when the header's
 * differs), sizes the decoder buffer and picks the motion search mode, and init_data derives the
 * coded geometry and allocates the reconstruction frame, macroblock records and coefficient
 * blocks. Rate control starts only when init returns 0. set_search_window fills motion_data per
 * picture distance and is rerun whenever the version or ref_distance changes. The file also holds
 * the non-linear quantiser tables and the checks on user data and quantiser matrices.
 */
#include "encode/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decode/idct.h"
#include "decode/picdec.h"
#include "encode/enc_vlc.h"
#include "foundation/mpeg_fields.h"
#include "foundation/start_code.h"
#include "foundation/trace.h"

// quantiser_scale of each code 0..31 under the non-linear scale (q_scale_type 1).
const uint8_t kNonLinearQuantScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18,  20,  22,
                                          24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

namespace {

// Code whose value range holds v, by the ranges of the rate control.
constexpr int nonlinear_code(int v) {
  // Codes 0..7 map to themselves; 8..23 take one code per two values, so 10 and 11 both give code
  // 9 (value 10).
  if (v < 8) return v;
  if (v < 24) return 8 + (v - 8) / 2;
  // Values 24..53 step through the upper bounds: 30 passes 26 and 29 and stops at 33, giving code
  // 18 (value 32).
  if (v < 54) {
    constexpr int upper[] = {26, 29, 33, 37, 41, 45, 49, 53};
    int c = 16;
    while (v > upper[c - 16]) ++c;
    return c;
  }
  // The last bound is 112, so every value up to 112 ends at code 31 at most.
  constexpr int upper[] = {60, 67, 75, 83, 90, 100, 107, 112};
  int c = 24;
  while (v > upper[c - 24]) ++c;
  return c;
}

constexpr int kMaxUserData = 1 << 20;

// Smallest f_code whose range 8 << (f - 1) exceeds r, capped at fmax: r = 21 passes 8 and 16 and
// gives 3; any r below 8 gives 1.
int f_code_for(int r, int fmax) {
  int f = 1, limit = 8;
  while (r >= limit && f < fmax) {
    limit *= 2;
    ++f;
  }
  return f;
}

}  // namespace

// Filled at compile time by running nonlinear_code on each value 0..112.
const uint8_t kNonLinearQuantCode[113] = {
#define C(v) static_cast<uint8_t>(nonlinear_code(v))
#define C8(b) C(b), C(b + 1), C(b + 2), C(b + 3), C(b + 4), C(b + 5), C(b + 6), C(b + 7)
    C8(0), C8(8), C8(16), C8(24), C8(32), C8(40), C8(48), C8(56), C8(64), C8(72), C8(80), C8(88), C8(96), C8(104),
    C(112)
#undef C8
#undef C
};

// The result is reported through `result` when it is given; rate control is set up only after a
// successful init.
Encoder::Encoder(const RecordVideoSetup& params, int* result) {
  clear();
  init_result = init(params);
  if (!init_result) rc_init_seq(0);
  if (result) *result = init_result;
}

Encoder::~Encoder() = default;

void Encoder::clear() {
  constant_mquant = 0;
  mpeg1 = 1;
  gop_size = 15;
  ref_distance = 3;
  me_strategy = 6;
  search_h = search_v = 7;
  closed_gop = 0;
  fieldpic = 0;
  scan = kZigZag;
  rc.clear();
  vbr = 0;
  fixed_mquant = fixed_mq_max_bit_rate = 0;
}

// Returns 0 when ready, 1 when init_data refuses the geometry or cannot allocate.
int Encoder::init(const RecordVideoSetup& params) {
  seqhdr = std::make_unique<SeqHdr>();
  pichdr = std::make_unique<PicHdr>();
  pichdr->coding_ext = std::make_unique<PicCodingExt>();
  if (params.mpeg1)
    set_mpeg1_default(params.gop_size, params.ref_distance, params.search_h, params.search_v);
  else
    set_mpeg2_default(params.gop_size, params.ref_distance, params.search_h, params.search_v);
  set_picture_coding_flags();
  if (params.seqhdr) {
    seqhdr->copy(params.seqhdr);
    // A copied bit rate above kMaxVideoBitRate is lowered to it before anything below reads it.
    if (seqhdr->get_bit_rate() > kMaxVideoBitRate) {
      trace("Encoder::init: a bit rate of %d bit/s is beyond every MPEG level; %d bit/s used\n",
            seqhdr->get_bit_rate(), kMaxVideoBitRate);
      seqhdr->set_bit_rate(kMaxVideoBitRate);
    }
    // The output version follows the copied header both ways; a mixed
    // stream (MPEG-2 picture extensions after an MPEG-1 sequence) is invalid.
    const int want_mpeg1 = seqhdr->mpeg2 ? 0 : 1;
    // Search bounds, f_code limits and the per-type flags all depend on the version, so they are
    // rebuilt after it changes.
    if (want_mpeg1 != mpeg1) {
      mpeg1 = want_mpeg1;
      apply_version_defaults();
      set_picture_coding_flags();
      set_search_window(search_h, search_v);
    }
    if (seqhdr->is_vbr() || params.fixed_mquant > 0) vbr = 1;
  }
  if (seqhdr->seq_ext) {
    seqhdr->seq_ext->progressive_sequence = params.progressive ? 1 : 0;
  }
  if (params.progressive) {
    pichdr->coding_ext->progressive_frame = 1;
    for (int& f : frame_pred_frame_dct) f = 1;
  }
  if (params.pichdr) copy_picture_coding_ext(params.pichdr);
  if (params.fixed_mquant > 0) vbr = 1;
  // Low-rate MPEG-1 gets a buffer of 20 units of 16384 bits.
  if (mpeg1 && seqhdr->get_bit_rate() <= 1152000) {
    seqhdr->vbv_buffer_size = 20;
  } else if (!vbr) {
    // For constant rate, a buffer at or above this limit shrinks to 0.8 of it: 8,000,000 bit/s
    // gives 5,825,422 bits, so a larger buffer becomes 284 units; at least 1 unit is kept.
    const int64_t l = static_cast<int64_t>(seqhdr->get_bit_rate() * 0.7281777777777778);
    if (static_cast<int64_t>(seqhdr->vbv_buffer_size) * 16384 >= l)
      seqhdr->vbv_buffer_size = std::max<int>(1, static_cast<int>(static_cast<int64_t>(0.8 * l) / 16384));
    if (seqhdr->is_hd()) seqhdr->set_default_matrices();
  }
  if (seqhdr->checks()) trace("Encoder::init (): encoder validity checks failed.\n");
  if (init_data()) return 1;
  rc.next_ip_delay = rc.decoding_time = 0;
  // 0x26 for MPEG-2 input that is not progressive, else 6; me_mode then adjusts the search level
  // and half-pel use.
  me_strategy = (!params.mpeg1 && !seqhdr->get_progressive_sequence()) ? 0x26 : 6;
  mesearch = std::make_unique<MESearch>(me_strategy);
  if (params.me_mode == 1) {
    mesearch->no_half_pel = 1;
    mesearch->set_search_level(1);
  } else if (params.me_mode == 2) {
    me_strategy |= params.mpeg1 ? 0x10 : 0x01;
    mesearch->set_mode(me_strategy);
    mesearch->no_half_pel = 0;
    mesearch->set_search_level(3);
  } else {
    mesearch->no_half_pel = 0;
    mesearch->set_search_level(2);
  }
  // The remaining steps apply only to a fixed quantiser.
  if (params.fixed_mquant == 0) return 0;
  fixed_mquant = params.fixed_mquant;
  // The ceiling replaces the header's bit rate.
  if (params.fixed_mq_max_bit_rate) {
    seqhdr->set_bit_rate(params.fixed_mq_max_bit_rate);
    fixed_mq_max_bit_rate = params.fixed_mq_max_bit_rate;
  }
  seqhdr->constrained_parameters_flag = 0;
  constant_mquant = params.constant_mquant ? 1 : 0;
  return 0;
}

void Encoder::apply_version_defaults() {
  if (mpeg1) {
    pichdr->mpeg2 = 0;
    pichdr->coding_ext->intra_dc_precision = 0;
    for (int i = 0; i < 3; ++i) {
      q_scale_type[i] = intra_vlc_format[i] = alternate_scan[i] = 0;
      frame_pred_frame_dct[i] = 1;
    }
  } else {
    pichdr->mpeg2 = 1;
    pichdr->coding_ext->intra_dc_precision = 2;
    for (int i = 0; i < 3; ++i) {
      q_scale_type[i] = 1;
      intra_vlc_format[i] = i == 0;
      alternate_scan[i] = 0;
      frame_pred_frame_dct[i] = 0;
    }
  }
}

void Encoder::set_mpeg1_default(int n, int m, int h, int v) { set_defaults(1, n, m, h, v); }

void Encoder::set_mpeg2_default(int n, int m, int h, int v) { set_defaults(0, n, m, h, v); }

// A gop size of 0 or less, or a negative reference distance, keeps the current value.
void Encoder::set_defaults(int version1, int n, int m, int h, int v) {
  if (version1) seqhdr->set_mpeg1_defaults();
  else seqhdr->set_mpeg2_defaults();
  if (n > 0) gop_size = n;
  if (m >= 0) ref_distance = m;
  mpeg1 = version1;
  fieldpic = 0;
  apply_version_defaults();
  set_search_window(h, v);
  time_code = SMPTE_TimeCode();
  // In 90 kHz ticks: 25 pictures per second give 3600 per picture; the bit rate is taken as at
  // least 1 so the division holds.
  pts_per_picture = 90000.0 / seqhdr->get_frame_rate();
  pts_per_bit = 90000.0 / std::max(1, seqhdr->get_bit_rate());
  if (check_parameters())
    trace(version1 ? "Encoder::set_mpeg1_default (): invalid parameter found\n"
                   : "Encoder::set_mpeg2_default (): invalid parameter found\n");
}

// MPEG-1 has only progressive frames; MPEG-2 starts top field first and interlaced until init sees
// a progressive setup.
void Encoder::set_picture_coding_flags() {
  PicCodingExt& e = *pichdr->coding_ext;
  e.top_field_first = mpeg1 ? 0 : 1;
  e.repeat_first_field = 0;
  e.progressive_frame = mpeg1 ? 1 : 0;
}

void Encoder::set_search_window(int h, int v) {
  const int bound = mpeg1 ? 511 : 2047;
  h = std::clamp(h, 0, bound);
  v = std::clamp(v, 0, bound);
  // Zero in either direction takes both ranges from the picture size rounded up to whole
  // macroblocks.
  if (h == 0 || v == 0)
    mpeg_get_search_range((seqhdr->horizontal_size + 15) & ~15, (seqhdr->vertical_size + 15) & ~15, &h, &v);
  search_h = h;
  search_v = v;
  // M = 0 (I and P pictures only) searches like M = 1.
  const int m = std::max(ref_distance, 1);
  // One entry per distance 0..m; entries 0 and m serve P pictures at distance m, the ones between
  // serve B pictures.
  motion_data.assign(static_cast<size_t>(m) + 1, MotionData{});
  const int fmax = mpeg1 ? 7 : 9;
  for (int i = 0; i <= m; ++i) {
    MotionData& d = motion_data[static_cast<size_t>(i)];
    // A B picture at distance i looks i pictures back and m - i ahead: with m = 3 and h = 7, i = 1
    // gives forward range 7 (f_code 1) and backward 15 (f_code 2).
    const int fd = (i == 0 || i == m) ? m : i;
    d.sxf = (fd * h) | 1;
    d.syf = (fd * v) | 1;
    d.forw_hor_f_code = f_code_for(d.sxf, fmax);
    d.forw_vert_f_code = f_code_for(d.syf, fmax);
    if (i > 0 && i < m) {
      d.sxb = ((m - i) * h) | 1;
      d.syb = ((m - i) * v) | 1;
      d.back_hor_f_code = f_code_for(d.sxb, fmax);
      d.back_vert_f_code = f_code_for(d.syb, fmax);
    }
    // MPEG-1 has a single f_code per direction, so the larger of the two is kept.
    if (mpeg1) {
      d.forw_hor_f_code = d.forw_vert_f_code = std::max(d.forw_hor_f_code, d.forw_vert_f_code);
      d.back_hor_f_code = d.back_vert_f_code = std::max(d.back_hor_f_code, d.back_vert_f_code);
    }
  }
}

void Encoder::set_gop_structure(int n, int m) {
  gop_size = n;
  // The ranges depend on m only, so they are rebuilt only when it changes.
  if (m != ref_distance) {
    ref_distance = m;
    set_search_window(search_h, search_v);
  }
}

int Encoder::set_drop_frame_flag(int flag) {
  time_code.init(flag);
  return time_code.get_drop_frame_flag();
}

int Encoder::set_user_data(const uint8_t* bytes, int length) {
  // Null or a length of 0 or less clears the stored data and succeeds.
  if (!bytes || length <= 0) {
    user_data.clear();
    return 0;
  }
  // Anything else would be read as another syntax element by decoders.
  if (length < 4 || length > kMaxUserData || start_code_at(bytes, length, 0) != 0xB2) {
    trace("Encoder::set_user_data (ERROR): user data must start with 00 00 01 B2\n");
    return 1;
  }
  // A start code follows the user data: a prefix in its last three bytes
  // would take that code's first byte as its code byte.
  if (StartCodeCursor(bytes + 4, length - 4).next() || start_code_prefix_at_end(bytes + 4, length - 4)) {
    trace("Encoder::set_user_data (ERROR): start code inside user data\n");
    return 1;
  }
  // A copy is stored, so the caller's buffer may be released afterwards.
  user_data.assign(bytes, bytes + length);
  return 0;
}

// Counts the scaled entries outside 1..0x7ffffffe, tracing each one.
static int encoder_check_qmatrix(const int32_t* values) {
  int bad = 0;
  for (int i = 0; i < 64; ++i)
    if (values[i] < 1 || values[i] > 0x7ffffffe) {
      trace("encoder_check_qmatrix (ERROR): entry %d = %d\n", i, values[i]);
      ++bad;
    }
  return bad;
}

int Encoder::load_intra_matrix(const uint8_t* matrix) {
  if (!matrix || seqhdr->set_intra_matrix(matrix)) return 1;
  // Scaling into a local table leaves intra_q untouched unless all 64 entries pass.
  int32_t t[64];
  scale_quant_matrix(t, matrix);
  if (encoder_check_qmatrix(t)) return 1;
  std::memcpy(intra_q, t, sizeof t);
  return 0;
}

int Encoder::load_non_intra_matrix(const uint8_t* matrix) {
  if (!matrix || seqhdr->set_non_intra_matrix(matrix)) return 1;
  int32_t t[64];
  scale_quant_matrix(t, matrix);
  if (encoder_check_qmatrix(t)) return 1;
  std::memcpy(non_intra_q, t, sizeof t);
  return 0;
}

int Encoder::init_data() {
  const int hs = seqhdr->horizontal_size, vs = seqhdr->vertical_size;
  chroma_format = seqhdr->get_chroma_format();
  // Our frame buffers hold 4:2:0 and 4:2:2 only.
  if (chroma_format != 1 && chroma_format != 2) {
    trace("Encoder::init_data (ERROR): chroma format %d not supported\n", chroma_format);
    return 1;
  }
  if (!mpeg_picture_size_ok(hs, vs)) {
    trace("Encoder::init_data (ERROR): picture size %dx%d not supported\n", hs, vs);
    return 1;
  }
  mb_width = (hs + 15) / 16;
  // Interlaced MPEG-2 rounds the height to 32 lines so each field holds whole macroblock rows: 486
  // lines give 32 rows (512 lines) where progressive coding gives 31.
  mb_height = (!mpeg1 && !seqhdr->get_progressive_sequence()) ? 2 * ((vs + 31) / 32) : (vs + 15) / 16;
  width = 16 * mb_width;
  height = 16 * mb_height;
  // Field pictures code every other line, so a field row spans twice the width and the picture
  // half the height.
  width2 = fieldpic ? 2 * width : width;
  height2 = fieldpic ? height / 2 : height;
  mb_height2 = height2 / 16;
  mb_count = mb_width * mb_height;
  mb_count2 = mb_width * mb_height2;
  chrom_width = width / 2;
  chrom_height = chroma_format == 1 ? height / 2 : height;
  chrom_width2 = fieldpic ? 2 * chrom_width : chrom_width;
  // Four luma blocks plus 2 (4:2:0) or 4 (4:2:2) chroma blocks.
  block_count = 4 + (1 << chroma_format);
  recon = std::make_unique<Frame>(width, height, chroma_format, 0);
  // Refused when the planes are missing or the padded size does not match the coded geometry.
  if (!recon->y_plane() || recon->padded_width() != width || recon->padded_height() < height) {
    trace("Encoder::init_data (): out of memory\n");
    return 1;
  }
  // Sized per coded picture (a field when fieldpic), with each record numbered by its position.
  mbinfo.assign(static_cast<size_t>(mb_count2), MBInfo{});
  for (int i = 0; i < mb_count2; ++i) mbinfo[static_cast<size_t>(i)].mb_number = i;
  blocks.assign(static_cast<size_t>(mb_count2) * block_count, CoefBlock{});
  // The scaled matrices follow whatever matrices the header holds now, copied or default.
  uint8_t m[64];
  seqhdr->get_intra_matrix(m);
  scale_quant_matrix(intra_q, m);
  seqhdr->get_non_intra_matrix(m);
  scale_quant_matrix(non_intra_q, m);
  // Redone after init may have replaced the header's frame rate and bit rate.
  time_code = SMPTE_TimeCode();
  pts_per_picture = 90000.0 / seqhdr->get_frame_rate();
  pts_per_bit = 90000.0 / std::max(1, seqhdr->get_bit_rate());
  return 0;
}
