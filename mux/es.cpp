/*
 * Holds one elementary stream's bytes for a multiplexer and parses them into units (pictures for
 * video, frames for audio) with byte offsets and 90 kHz stamps. store_data appends each block to
 * the buffer and parses it; set_end is called once after the last block to close the final unit. A
 * decoder buffer model then runs over those units: bytes count as sent when next_packet takes
 * them, and units leave at their DTS plus the start time set by set_start_time. next_packet cuts
 * payloads so that each stamped unit starts a packet, and pcm_header and ac3_header build the
 * private-stream headers for the bytes about to be sent.
 */
#include "mux/es.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/ac3.h"
#include "foundation/pic_header.h"
#include "foundation/start_code.h"
#include "foundation/trace.h"

namespace {

// Returned when no unit is waiting, so any real time compares earlier.
constexpr double kNever = std::numeric_limits<double>::infinity();
// A header group longer than this is judged on its first bytes.
constexpr int kMaxGroup = 1 << 16;
// Lower bound of the hold limit; store_data refuses a block once held bytes would pass twice the
// larger of this and ten seconds at the stream's bit rate.
constexpr int64_t kDefaultLimit = 0xF00000;
// A stream's held bytes start in 64 KiB and the buffer grows as they pile up:
// most streams hold a few packets, and a megabyte mapped up front for each
// of a muxer's streams cost more than the muxing of short pieces.
constexpr uint32_t kStartBytes = 1u << 16;

// Extension and user-data start codes belong to the header before them, so a header group's span
// runs past them.
bool is_ext(uint8_t c) { return c == 0xB5 || c == 0xB2; }

// Preset rows: pack header, video and audio packet headers, video and audio
// payloads, pack size, flag.
struct Preset {
  int pack, vhdr, ahdr, vpay, apay, size, flag;
};
// Used for any multiplex kind not named in preset_row.
constexpr Preset kDefaultRow{0, 0, 0, 2048, 1024, 2048, 0};
constexpr Preset kSystemRow{12, 17, 12, 2019, 2024, 2048, 1};
constexpr Preset kVcdRow{12, 18, 13, 2294, 2279, 2324, 0};
constexpr Preset kSvcdRow{14, 19, 14, 2291, 2296, 2324, 1};
constexpr Preset kProgramRow{14, 19, 14, 2015, 2020, 2048, 1};
constexpr Preset kTransportRow{14, 19, 14, 8068, 2190, 2048, 1};

// A program stream takes the SVCD row when svcd is set.
const Preset& preset_row(StreamKind mux_type, int svcd) {
  switch (mux_type) {
    case StreamKind::mpeg1_system: return kSystemRow;
    case StreamKind::vcd: return kVcdRow;
    case StreamKind::program: return svcd ? kSvcdRow : kProgramRow;
    case StreamKind::transport: return kTransportRow;
    default: return kDefaultRow;
  }
}

}  // namespace

// LPCM payload is fixed at 2013 whatever the row; MPEG audio and AC-3 use the row's audio payload;
// video gets its payload plus 10 when the row's flag is set, e.g. a program stream gives 2015 + 10
// = 2025.
int get_es_payload_size(StreamKind mux_type, int svcd, StreamKind kind, int* flag) {
  const Preset& r = preset_row(mux_type, svcd);
  if (flag) *flag = r.flag;
  if (kind == StreamKind::lpcm) return 2013;
  if (kind == StreamKind::mpeg_audio || kind == StreamKind::ac3) return r.apay;
  return r.vpay + (r.flag ? 10 : 0);
}

// error_ is set when the stream id does not fit the kind; AC-3 and LPCM also accept private stream
// 0xBD, which then takes the first substream id of its range.
ES::ES(StreamKind /*mux_type*/, const ESData& data, int payload_size, int preset_flag)
    : payload_size_(payload_size), preset_flag_(preset_flag), buf_(kStartBytes) {
  kind_ = data.lpcm ? StreamKind::lpcm : data.ac3 ? StreamKind::ac3 : data.kind;
  stream_id_ = data.stream_id;
  const int id = stream_id_;
  switch (kind_) {
    case StreamKind::mpeg_audio:
      error_ = !(id >= 0xC0 && id <= 0xDF);
      reserve_ = 4;
      break;
    case StreamKind::mpeg1_video:
    case StreamKind::mpeg2_video:
      error_ = !(id >= 0xE0 && id <= 0xEF);
      reserve_ = kind_ == StreamKind::mpeg2_video ? 32 : 6;
      break;
    case StreamKind::ac3:
      error_ = !(id == 0xBD || (id >= 0x80 && id <= 0x87));
      sub_id_ = id >= 0x80 && id <= 0x87 ? id : 0x80;
      reserve_ = 10;
      break;
    case StreamKind::lpcm:
      error_ = !(id == 0xBD || (id >= 0xA0 && id <= 0xA7));
      sub_id_ = id >= 0xA0 && id <= 0xA7 ? id : 0xA0;
      reserve_ = 7;
      if (!error_ && init_pcm(data.sample_rate, data.lpcm_channels > 0 ? data.lpcm_channels : data.channels))
        error_ = 1;
      break;
    default:
      error_ = 1;
  }
  if (error_) trace("ES::ES (ERROR): stream kind %d with id 0x%02x refused\n", stream_kind_code(kind_), id);
  // A failed buffer allocation also sets error_, so store_data refuses every block.
  if (!buf_.data) error_ = 1;
}

ES::~ES() = default;

// Video never takes an id; an id outside the kind's range returns 0 and leaves sub_id_ unchanged.
int ES::set_abs_id(int id) {
  if (is_video()) return 0;
  if ((kind_ == StreamKind::ac3 && id >= 128 && id <= 135) || (kind_ == StreamKind::lpcm && id >= 160 && id <= 167) ||
      (kind_ == StreamKind::mpeg_audio && id >= 192 && id <= 223)) {
    sub_id_ = id;
    return id;
  }
  return 0;
}

void ES::set_start_time(double ticks) { start_ = ticks; }

void ES::set_buffer_size(int bytes) {
  if (bytes > 0) buffer_size_ = bytes;
}

// Rounds up to 128-byte units for MPEG audio outside MPEG-2 and to 1024-byte units otherwise; for
// example 4096 bytes gives 32 or 4.
int ES::get_buffer_bound(int mpeg2) const {
  const int unit = kind_ == StreamKind::mpeg_audio && !mpeg2 ? 128 : 1024;
  return (buffer_size_ + unit - 1) / unit;
}

// ---- set-up -----------------------------------------------------------------

int ES::init_pcm(int sample_rate, int channels) {
  // On refusal payload_size_ is zeroed and 1 is returned, which makes the constructor set error_.
  if (sample_rate != 48000 || channels < 1 || channels > 8) {
    trace("ES::init_pcm (ERROR): %d Hz, %d channels refused (48000 Hz, 1-8 channels only)\n", sample_rate, channels);
    payload_size_ = 0;
    return 1;
  }
  static const int kPayload[9] = {0, 2015, 2015, 2011, 2007, 2007, 1999, 1995, 1991};
  sample_rate_ = sample_rate;
  channels_ = channels;
  // Each LPCM unit holds 160 bytes per channel, which lasts 150 ticks at any channel count; for
  // example 2 channels give 320-byte units at 1,536,000 bit/s.
  bit_rate_ = sample_rate * channels * 16;
  lpcm_frame_ = 160 * channels;
  unit_ticks_ = 160.0 * channels * 720000.0 / bit_rate_;
  // Indexed by channel count; entry 0 is never used because channels is at least 1.
  payload_size_ = kPayload[channels];
  buffer_size_ = 59392;
  init_ = 1;
  return 0;
}

int ES::init_video(const uint8_t* data, int length) {
  SeqHdr s;
  // When the header does not decode, init_ stays 0 and the next sequence header is tried.
  if (s.decode(data, length) <= 0) return 0;
  seq_ = s;
  width_ = s.get_horizontal_size();
  height_ = s.get_vertical_size();
  mpeg2_ = s.mpeg2 ? 1 : 0;
  progressive_ = s.get_progressive_sequence();
  constrained_ = s.constrained_parameters_flag;
  pic_rate_ = s.get_frame_rate();
  if (pic_rate_ <= 0) {
    trace("ERROR (ES::init_video): pic_rate <= 0\n");
    pic_rate_ = 29.97002997002997;
  }
  // VBR streams, and CBR streams whose header rate is 0, fall back to a default rate so the hold
  // limit and buffer size have a value.
  bit_rate_ = s.is_vbr() ? 0 : s.get_bit_rate();
  if (bit_rate_ <= 0) {
    if (!s.is_vbr()) trace("ERROR (ES::init_video): bit_rate <= 0\n");
    bit_rate_ = mpeg2_ ? 4000000 : 1150000;
  }
  // Example: at 25 pictures/s a frame lasts 3600 ticks and a field (half_) 1800.
  unit_ticks_ = 90000.0 / pic_rate_;
  half_ = unit_ticks_ / 2;
  // A size set earlier through set_buffer_size is kept. MPEG-1 at 3,000,000 bit/s, or larger than
  // the small picture size, gets ceil(3,000,000 × factor) = 76138 bytes; MPEG-2 rounds the VBV
  // bits up to whole bytes.
  if (buffer_size_ <= 0) {
    if (!mpeg2_) {
      buffer_size_ = width_ < 769 && height_ < 577 && bit_rate_ < 1856001 ? 47104
                                                                        : int(std::ceil(bit_rate_ * 0.02537931034482759));
    } else {
      const int64_t bits = s.get_vbv_buffer_size();
      buffer_size_ = bits > 0 ? int((bits + 7) / 8) : 229376;
    }
  }
  init_ = 1;
  return 1;
}


// ---- storing and parsing ----------------------------------------------------

int ES::store_data(const uint8_t* data, int length) {
  if (!data || length <= 0 || error_) return 0;
  // The limit is fixed at the first stored block; for video bit_rate_ is still 0 then, so the
  // default applies.
  if (limit_ <= 0) {
    const int64_t ten_seconds = int64_t(bit_rate_ > 0 ? bit_rate_ : 0) * 10 / 8;
    limit_ = std::max<int64_t>(kDefaultLimit, ten_seconds);
  }
  // On refusal nothing is stored and 0 is returned.
  if (held() + length > limit_ * 2) {
    trace("ES::store_data (ERROR): stream 0x%02x holds %lld bytes, limit %lld\n", stream_id_,
          static_cast<long long>(held()), static_cast<long long>(limit_));
    return 0;
  }
  if (buf_.write(data, length) != length) {
    trace("ES::store_data (ERROR): no memory for %d bytes\n", length);
    return 0;
  }
  stored_ += length;
  peak_held_ = std::max(peak_held_, held());
  // Video is parsed straight from the block where it can be; audio always goes through work_.
  if (is_video())
    parse_video_block(data, length);
  else {
    work_.insert(work_.end(), data, data + length);
    parse(false);
  }
  return length;
}

// A parse judges each header by the bytes up to the next header, whichever
// blocks they came in, so only the held bytes and enough of the new ones to
// finish what the held ones start are joined; the rest of the block is
// parsed where it lies and only what that parse leaves unjudged is kept.
void ES::parse_video_block(const uint8_t* data, int length) {
  // Joins 4 KiB, then 8 KiB and so on from the block until the held bytes are judged; once what
  // remains unparsed lies wholly in the joined part, joined is wound back to it and that part is
  // parsed in place.
  int joined = 0;
  int step = 4096;
  while (!work_.empty()) {
    const int add = std::min(length - joined, step);
    if (add <= 0) return;  // the whole block waits with the held bytes
    work_.insert(work_.end(), data + joined, data + joined + add);
    joined += add;
    step *= 2;
    parse(false);
    const int left = static_cast<int>(work_.size());
    if (left <= joined) {
      // What is left lies in the new block: parsed from there.
      joined -= left;
      work_.clear();
    }
  }
  const uint8_t* rest = data + joined;
  const int n = length - joined;
  // parse_video returns n − 3, which is negative for blocks under 3 bytes, hence the clamp; the
  // unjudged tail is copied into work_.
  const int used = std::clamp(parse_video(rest, n, work_base_, false), 0, n);
  work_.assign(rest + used, rest + n);
  work_base_ += used;
}

// A second call does nothing. The last unit ends at the total stored bytes, and the waiting anchor
// gets its PTS as if another anchor had followed.
void ES::set_end() {
  if (ended_) return;
  parse(true);
  ended_ = 1;
  close_unit(stored_);
  if (pending_anchor_ >= 0) {
    Unit& a = units_[size_t(pending_anchor_ - units_base_)];
    a.pts = double(cursor_ + 2) * half_ + correction_;
    a.resolved = true;
    cursor_ += a.fields;
    pending_anchor_ = -1;
  }
  work_.clear();
}

// work_base_ stays the absolute stream offset of work_[0] as parsed bytes are erased.
void ES::parse(bool at_end) {
  const int n = static_cast<int>(work_.size());
  int used = 0;
  if (is_video())
    used = parse_video(work_.data(), n, work_base_, at_end);
  else
    used = parse_audio(work_.data(), n, work_base_, at_end);
  used = std::clamp(used, 0, n);
  if (used > 0) {
    work_.erase(work_.begin(), work_.begin() + used);
    work_base_ += used;
  }
}

// Only sequence (0xB3), GOP (0xB8) and picture (0x00) start codes matter. A header whose group is
// not yet complete returns its offset, so it is parsed again with more bytes; otherwise the last 3
// bytes are kept for a start code split across blocks.
int ES::parse_video(const uint8_t* d, int n, int64_t base, bool at_end) {
  StartCodeCursor sc(d, n);
  while (sc.next()) {
    const int code = sc.code();
    if (code != 0xB3 && code != 0xB8 && code != 0x00) continue;
    const int p = static_cast<int>(sc.offset());
    StartCodeCursor q(d, n);
    q.seek(p + 3);
    int span;
    if (q.find_if([](uint8_t c) { return !is_ext(c); }))
      span = static_cast<int>(q.offset()) + 4 - p;
    else if (at_end || n - p >= kMaxGroup)
      span = n - p;
    else
      return p;  // the group is not complete yet
    span = std::min(span, kMaxGroup);
    const int64_t abs = base + p;
    if (code == 0xB3 || code == 0xB8) {
      // A sequence or GOP header before a picture opens that picture's unit, so the previous unit
      // ends at the header.
      if (group_start_ < 0) group_start_ = abs;
      if (code == 0xB3) {
        seq_starts_.push_back(abs);
        // Pictures that come before the first sequence header which decodes are not turned into
        // units.
        if (!init_) init_video(d + p, span);
      }
    } else if (init_) {
      PicHdr h;
      PictureType type = PictureType::P;
      // Defaults used when the picture header fails to decode: a P frame of 2 fields.
      int fields = 2, structure = PIC_FRAME;
      if (h.decode(d + p, span) > 0 && !(h.errors & PIC_ERR_FATAL)) {
        type = h.type();
        fields = h.get_field_count(progressive_);
        structure = h.get_picture_structure();
        // Only the first decoded picture's vbv_delay is kept.
        if (vbv_delay_ < 0) vbv_delay_ = h.vbv_delay;
      } else {
        trace("ERROR (ES::video_packet): pichdr::decode () failed\n");
      }
      add_picture(group_start_ >= 0 ? group_start_ : abs, abs, type, fields, structure);
      group_start_ = -1;
    }
    sc.seek(p + 3);
  }
  return n - 3;
}

int ES::parse_audio(const uint8_t* d, int n, int64_t base, bool at_end) {
  // next_frame_ is the absolute offset where the next frame is expected, so pos may start past a
  // frame that ran over from the last block.
  int pos = static_cast<int>(next_frame_ - base);
  if (kind_ == StreamKind::lpcm) {
    while (pos < n) {
      add_frame(base + pos);
      pos += lpcm_frame_;
    }
    next_frame_ = base + pos;
    return n;
  }
  const int need = kind_ == StreamKind::ac3 ? 8 : 4;
  while (pos >= 0 && n - pos >= need) {
    const uint8_t* h = d + pos;
    int size = 0;
    if (kind_ == StreamKind::mpeg_audio) {
      FrmHdr f;
      const uint32_t word = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
      // After the first frame, a header counts only when it matches the stream of the first frame,
      // which set every parameter below.
      if (f.parse(word) == 0 && (!init_ || frm_.same_stream(f) == 0)) {
        if (!init_) {
          frm_ = f;
          sample_rate_ = f.sample_rate;
          channels_ = f.channels;
          layer_ = f.layer;
          bit_rate_ = f.bit_rate;
          // Example: 1152 samples at 48 kHz give 2160 ticks.
          unit_ticks_ = f.samples_per_frame() * 90000.0 / f.sample_rate;
          buffer_size_ = buffer_size_ > 0 ? buffer_size_ : 4096;
          init_ = 1;
        }
        size = f.frame_size;
      }
    } else if (ac3_sync_at(h)) {
      AC3Bsi b;
      b.fscod = h[4] >> 6;
      b.frmsizecod = h[4] & 63;
      b.bsid = h[5] >> 3;
      size = b.get_frame_size();
      const int rate = b.get_sample_rate();
      if (size > 0 && rate > 0 && !init_) {
        sample_rate_ = rate;
        channels_ = 2;
        AC3FrmHdr full;
        if (full.decode_bsi(h, n - pos) == 0) channels_ = full.get_channels();
        // The rate from the frame size is replaced by the table entry whenever frmsizecod / 2
        // indexes it.
        bit_rate_ = int(int64_t(size) * 8 * rate / 1536);
        static const int kRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                       192, 224, 256, 320, 384, 448, 512, 576, 640};
        if (b.frmsizecod / 2 < 19) bit_rate_ = kRates[b.frmsizecod / 2] * 1000;
        // 1536 samples per frame: at 48 kHz, 2880 ticks.
        unit_ticks_ = 1.3824e8 / rate;
        buffer_size_ = buffer_size_ > 0 ? buffer_size_ : 4096;
        init_ = 1;
      }
    }
    if (size > 0) {
      add_frame(base + pos);
      pos += size;
      continue;
    }
    // Not a frame of this stream: the bytes join the frame before.
    ++pos;
    while (pos <= n - 2 && !((kind_ == StreamKind::ac3 && ac3_sync_at(d + pos)) ||
                             (kind_ == StreamKind::mpeg_audio && d[pos] == 0xFF && (d[pos + 1] & 0xE0) == 0xE0)))
      ++pos;
  }
  (void)at_end;
  // When a frame runs past the data, pos lies beyond n; all n bytes are then consumed, and the
  // next parse resumes from next_frame_.
  next_frame_ = base + pos;
  return std::min(pos, n);
}

// Only an open unit is closed, and its end is never set before its start.
void ES::close_unit(int64_t end) {
  if (!units_.empty() && units_.back().end < 0) units_.back().end = std::max(end, units_.back().start);
}

void ES::add_frame(int64_t start) {
  close_unit(start);
  // Audio units are stamped at once: PTS = DTS = frame index × unit length, so frame 3 of
  // 2160-tick frames gets 6480.
  Unit u{start, -1, 0, 0, 2, as_picture_type(0), true, false};
  u.pts = u.dts = audio_frames_ * unit_ticks_;
  ++audio_frames_;
  ++units_total_;
  units_.push_back(u);
}

void ES::add_picture(int64_t boundary, int64_t start, PictureType type, int fields, int structure) {
  if (structure != PIC_FRAME) {
    if (field_open_) {
      // The second field completes the unit its first field opened.
      field_open_ = false;
      if (!units_.empty()) {
        Unit& u = units_.back();
        u.fields += fields;
        // The fields of a B picture's second field advance the cursor here; an anchor's merged
        // fields count when it is resolved.
        if (u.type == PictureType::B) cursor_ += fields;
      }
      return;
    }
    field_open_ = true;
  } else {
    field_open_ = false;
  }
  close_unit(boundary);
  Unit u{start, -1, 0, 0, fields, type, false, false};
  if (type == PictureType::B) {
    u.pts = u.dts = double(cursor_ + 2) * half_ + correction_;
    u.resolved = true;
    cursor_ += fields;
  } else {
    if (pending_anchor_ >= 0) {
      Unit& a = units_[size_t(pending_anchor_ - units_base_)];
      a.pts = double(cursor_ + 2) * half_ + correction_;
      a.resolved = true;
      cursor_ += a.fields;
      last_anchor_pts_ = a.pts;
      have_anchor_ = true;
    }
    if (have_anchor_) {
      u.dts = last_anchor_pts_;
    } else if (!units_.empty()) {
      u.dts = units_.back().dts + half_;
    } else {
      u.dts = correction_;
    }
    pending_anchor_ = units_base_ + int64_t(units_.size());
  }
  // A first anchor's PTS is not known yet, so 2 × half_ stands for it.
  if (units_total_ == 0) first_pts_ = u.resolved ? u.pts : 2 * half_;
  ++units_total_;
  units_.push_back(u);
}

// ---- the decoder buffer model -------------------------------------------------

void ES::remove_until(double t) {
  // Removes units whose DTS (plus start time) has passed, but only once all their bytes are sent;
  // a due unit not fully sent is counted late once and stops the removal.
  while (!units_.empty()) {
    const Unit& u = units_.front();
    const double when = start_ + u.dts;
    if (when > t) break;
    if (u.end < 0 || u.end > sent_) {
      // Due but not all here: the decoder would have run dry.
      if (!units_.front().late) {
        ++late_;
        units_.front().late = true;
      }
      break;
    }
    removed_ = u.end;
    units_.pop_front();
    ++units_base_;
  }
}

// Buffer size less the bytes in the decoder buffer; negative when it overflows.
int64_t ES::room(double t) {
  remove_until(t);
  return int64_t(buffer_size_) - (sent_ - removed_);
}

// The time of the first unit not fully sent.
double ES::deadline() const {
  for (const Unit& u : units_)
    if (u.end < 0 || u.end > sent_) return start_ + u.dts;
  return kNever;
}

double ES::next_removal(double t) const {
  for (const Unit& u : units_) {
    const double when = start_ + u.dts;
    if (when > t) return when;
  }
  return kNever;
}

// Before init nothing goes out until the end. Bytes of the waiting anchor are held back because
// its stamp is unknown: sent 1000, anchor at 5000 and 8000 held gives 4000.
int64_t ES::deliverable() const {
  if (!init_) return ended_ ? held() : 0;
  if (ended_ || pending_anchor_ < 0) return held();
  const Unit& a = units_[size_t(pending_anchor_ - units_base_)];
  return std::clamp<int64_t>(a.start - sent_, 0, held());
}

// Offset of the first unit starting within the next n bytes, with its stamps; -1 when there is
// none or it is unresolved.
int ES::next_stamp(int64_t n, double* pts, double* dts) const {
  for (const Unit& u : units_) {
    if (u.start < sent_) continue;
    if (u.start >= sent_ + n) break;
    if (!u.resolved) return -1;
    *pts = start_ + u.pts;
    *dts = start_ + u.dts;
    return static_cast<int>(u.start - sent_);
  }
  return -1;
}

double ES::last_time() const {
  if (units_.empty()) return start_;
  const Unit& u = units_.back();
  return start_ + (u.resolved ? u.pts : u.dts);
}

int ES::second_unit_start(int64_t n) const {
  int seen = 0;
  for (const Unit& u : units_) {
    if (u.start < sent_) continue;
    if (u.start >= sent_ + n) break;
    if (seen++) return static_cast<int>(u.start - sent_);
  }
  return -1;
}

// -1 while the count-th unit is unresolved or open; at the end, held bytes with no unit left all
// count as one span.
int64_t ES::unit_span(int count) const {
  int seen = 0;
  for (const Unit& u : units_) {
    if (u.start < sent_) continue;
    if (!u.resolved || u.end < 0) return -1;
    if (++seen == count) return u.end - sent_;
  }
  return ended_ && seen == 0 && held() > 0 ? held() : -1;
}

int ES::unit_starts(int64_t n, UnitStart* out, int max) const {
  int k = 0;
  for (const Unit& u : units_) {
    if (u.start < sent_) continue;
    if (u.start >= sent_ + n || k >= max) break;
    out[k++] = UnitStart{static_cast<int>(u.start - sent_), u.type, start_ + (u.resolved ? u.pts : u.dts)};
  }
  return k;
}

int64_t ES::next_sequence_header(int64_t n) const {
  for (const int64_t s : seq_starts_) {
    if (s <= sent_) continue;
    if (s >= sent_ + n) break;
    return s - sent_;
  }
  return -1;
}

// Sequence-header offsets already sent are dropped, so the list starts at the next one.
int ES::take(uint8_t* dst, int n) {
  const int got = buf_.read(dst, n);
  sent_ += got;
  while (!seq_starts_.empty() && seq_starts_.front() < sent_) seq_starts_.pop_front();
  return got;
}

// The size is the least of deliverable bytes, room_bytes and the payload; nothing is sent if the
// decoder buffer has less room. The packet is cut at the second unit start, and also just before a
// unit that starts inside it, so that unit opens the next packet with its stamps: for 2000 bytes
// with a unit at 300, 300 unstamped bytes go.
int ES::next_packet(double clock, uint8_t* dst, int room_bytes, int max_payload) {
  ts_kind_ = TS_NONE;
  if (!dst || room_bytes <= 0) return 0;
  if (max_payload <= 0) max_payload = payload_size_;
  int64_t n = std::min<int64_t>({deliverable(), int64_t(room_bytes), int64_t(max_payload)});
  if (n <= 0 || room(clock) < n) return 0;
  double p = 0, d = 0;
  const int off = next_stamp(n, &p, &d);
  const int second = second_unit_start(n);
  if (second > 0) n = second;
  if (off == 0) {
    ts_kind_ = d != p ? TS_PTS_DTS : TS_PTS;
    pts_ = p;
    dts_ = d;
  } else if (off > 0) {
    n = off;  // the unit starts the next packet, with its stamps
  }
  const int got = take(dst, static_cast<int>(n));
  if (got > 0) ++packets_;
  return got;
}

// Example: 320-byte units with 1000 bytes sent: 40 bytes carried, so the first frame starts at 280
// and 2000 bytes hold 6 frame starts. That gives pointer 284 and frame number (1000 + 280) / 320 =
// 4, which is written modulo 20.
void ES::pcm_header(uint8_t out[7], int n, int packet_index) const {
  // Frames that start in the packet and where the first of them starts.
  int frames = 0, first = -1;
  const int64_t carried = lpcm_frame_ > 0 ? sent_ % lpcm_frame_ : 0;
  if (lpcm_frame_ > 0) {
    int64_t at = carried ? lpcm_frame_ - carried : 0;
    first = at < n ? int(at) : -1;
    for (; at < n; at += lpcm_frame_) ++frames;
  }
  if (frames > 0 && packet_index > 0) ++frames;
  const int pointer = carried ? int(lpcm_frame_ - carried + 4) : 0;
  const int64_t frame_no = lpcm_frame_ > 0 ? (sent_ + (first > 0 ? first : 0)) / lpcm_frame_ : 0;
  out[0] = static_cast<uint8_t>(sub_id_ >= 160 && sub_id_ <= 167 ? sub_id_ : 160);
  out[1] = static_cast<uint8_t>(frames);
  out[2] = static_cast<uint8_t>(pointer >> 8);
  out[3] = static_cast<uint8_t>(pointer);
  out[4] = static_cast<uint8_t>(frame_no % 20);
  out[5] = static_cast<uint8_t>(channels_ - 1);
  out[6] = 0x80;
}

// The frame count is the AC-3 frames starting in the next n bytes; the pointer is the first start
// plus 1, or 0 when none starts there.
void ES::ac3_header(uint8_t out[4], int n) const {
  int frames = 0, first = -1;
  for (const Unit& u : units_) {
    if (u.start < sent_) continue;
    if (u.start >= sent_ + n) break;
    if (first < 0) first = int(u.start - sent_);
    ++frames;
  }
  const int pointer = first >= 0 ? first + 1 : 0;
  out[0] = static_cast<uint8_t>(sub_id_ ? sub_id_ : 128);
  out[1] = static_cast<uint8_t>(frames);
  out[2] = static_cast<uint8_t>(pointer >> 8);
  out[3] = static_cast<uint8_t>(pointer);
}
