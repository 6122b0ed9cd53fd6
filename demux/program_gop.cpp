// GOP reading of the program-stream demultiplexer: the payloads of the
// video stream go into the GOP's buffer and the shared picture parser finds
// the GOP's pictures there. A GOP starts at the unit (pack, else PES start
// code) holding its first header; the payload bytes of that packet in front
// of the header belong to the previous GOP (the vbs offset).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "demux/gop_collector.h"
#include "demux/pack_clock_walk.h"
#include "demux/program.h"
#include "foundation/pic_header.h"
#include "foundation/trace.h"
#include "foundation/utils.h"
#include "foundation/timecode.h"

namespace {

// One video packet appended in a parse: where its payload begins in the
// bytes appended so far, and its time stamp.
struct Appended {
  uint64_t first = 0;  // running index of its first payload byte
  int bytes = 0;
  FileOffset offset;
  double pts = kNoTime;
};

const Appended* holder(const std::vector<Appended>& v, uint64_t index) {
  const Appended* found = nullptr;
  for (const Appended& a : v) {
    if (a.first > index) break;
    found = &a;
  }
  return found;
}

}  // namespace

int DeMuxerProgram::count_display_fields(const uint8_t* b, int n, int progressive_sequence) {
  if (!b || n < 9) return 0;
  int count = 0, pos = 0;
  PictureType first_type = as_picture_type(0);
  bool b_counts = false, first = true;
  while (n - pos >= 9) {
    PicHdr h;
    const int used = h.decode(b + pos, n - pos);
    if (used <= 0) break;
    const int f = h.get_field_count(progressive_sequence);
    const PictureType t = h.type();
    if (first) {
      count = f + (t == PictureType::B ? 2 : 0);
      first_type = t;
      b_counts = t == PictureType::B;
      first = false;
    } else if (t == PictureType::I || t == PictureType::P) {
      count += f;
      b_counts = true;
    } else if (t == PictureType::B && (first_type == PictureType::B || b_counts)) {
      count += f;
    }
    pos += used + 8;
  }
  return count;
}

void DeMuxerProgram::reset_pts_continuity() {
  next_gop_offset_.zero();
  predicted_gop_pts_ = 0.0;
  prediction_valid_ = 0;
}

void DeMuxerProgram::continue_gop_pts(GOP* g, int keep) {
  if (!keep && prediction_valid_ && g->start.equals(next_gop_offset_) && g->pts != predicted_gop_pts_) {
    g->pts = predicted_gop_pts_;
    g->no_pts = 0;
  }
  next_gop_offset_ = g->end;
  prediction_valid_ = 0;
  if (m_.pts_timing && g->pts > kNoTime) {
    double fr = get_frame_rate();
    if (fr <= 0) fr = 30000.0 / 1001.0;
    prediction_valid_ = 1;
    predicted_gop_pts_ = g->pts + g->total_fields * 90000.0 / (2.0 * fr);
  }
}

void DeMuxerProgram::skip_to_video_start() {
  if (late_video_start_ && current_offset().less(video_start_offset_)) goto_offset(video_start_offset_);
}

int DeMuxerProgram::before_video_start() {
  return late_video_start_ && current_offset().less(video_start_offset_) ? 1 : 0;
}

int DeMuxerProgram::read_lead_in_gop(GOP* g, int v) {
  if (!g || !src_.file || !late_video_start_ || !lead_in_known_) return 0;
  // Only this parse reaches behind the start; the walk state of the GOPs
  // after it is left as a seek leaves it.
  late_video_start_ = 0;
  goto_offset(lead_in_offset_);
  const int pictures = parse_gop(g, v, 0, 0);
  late_video_start_ = 1;
  reset_pts_continuity();
  skip_count_ = 0;
  // A GOP that does not end where the video starts is not the one before it.
  if (pictures <= 0 || !g->end.equals(video_start_offset_) || g->data_valid < g->byte_length) return 0;
  return pictures;
}

void DeMuxerProgram::truncate_at_seq_end(GOP* g) {
  if (!g->data || g->byte_length < 4) return;
  uint32_t code = 0;
  const int64_t at = utils_next_usr_start_code(0x1B7, g->data, g->byte_length, &code);
  if (!code) return;
  if (g->byte_length - at > 4) {
    const int pics = utils_count_pictures(g->data, at);
    while (pics < g->pic_count && g->pic_count > 0) g->remove_last_pic();
  }
  g->byte_length = int(at);
}

void DeMuxerProgram::blank_seq_end(GOP* g) {
  if (!g->data || g->byte_length < 4) return;
  const int n = std::min(g->byte_length + 4, g->data_capacity);
  uint32_t code = 0;
  const int64_t at = utils_next_usr_start_code(0x1B7, g->data, n, &code);
  if (code && at + 4 <= n) g->data[at + 2] = g->data[at + 3] = 0;
}

int DeMuxerProgram::seek_next_pts(int key, int* count, double* pts) {
  if (count) *count = 0;
  const FileOffset p = current_offset();
  const uint64_t limit = p.value() + 2 * uint64_t(std::max(get_gop_bytes_estimate(), 2048));
  int found = 0;
  while (current_offset().value() < limit) {
    const int r = next_ps_packet(selected_only());
    if (!(r & kPesFound)) break;
    if (r & kHeaderError) {
      step_past_header_error("seek_next_pts");
      continue;
    }
    if (packet_is_of(key) && pkt_.payload_size > 0) {
      if (r & kHasPts) {
        if (pts) *pts = pkt_.pts;
        found = 1;
        break;
      }
      if (count) *count += get_payload_size();
    }
    if (!skip_packet()) break;
  }
  goto_offset(p);
  return found;
}

// One attempt at a GOP: the video packets appended so far, the picture
// collector over them and what the walk has found.
struct DeMuxerProgram::GopParse {
  GopParse(DeMuxerProgram& d, GOP* gop, int video, int step_back, FileOffset end, int bytes_estimate, double ticks)
      : g(gop), v(video), back_step(step_back), limit(end), estimate(bytes_estimate), field_ticks(ticks), col(d, gop) {}
  GOP* g;
  int v;
  int back_step;
  FileOffset limit;
  int estimate;
  double field_ticks;  // 90 kHz ticks of one field
  std::vector<Appended> appended;
  uint64_t total = 0;  // payload bytes appended in this parse
  uint64_t base = 0;   // running index of g->data[0]
  GopPictureCollector col;  // parsed: position in g->data; have: its bytes
  bool first_only = false;  // stop at the first picture: its headers are all that is wanted
  bool started = false, found_next = false, pts_from_parse = false, pts_at_first = false;
  int fields_before = 0;
  int stamped_pic = 0;  // the picture g->pts belongs to
  FileOffset cur;
  enum { kEndData, kStopped } why = kEndData;
};

DeMuxerProgram::GopParseBounds DeMuxerProgram::prepare_gop_parse(GOP* g, FileOffset limit, bool bounded) {
  pp_.picture_pts = pp_.last_pic_pts = kNoTime;
  skip_to_video_start();
  stop_at_limit_ = bounded ? 1 : 0;
  stop_offset_ = limit;
  const int estimate = get_gop_bytes_estimate();
  if (!g->data) g->resize_data_buffer(std::max(estimate / 4 * 3, 65536));
  const double fr = get_frame_rate();
  return {limit, estimate, fr > 0 ? 45000.0 / fr : 0.0};
}

void DeMuxerProgram::begin_gop_parse(std::optional<GopParse>& parse, GOP* g, int v, int back_step,
                                     const GopParseBounds& b) {
  g->reset_info();
  g->start = current_offset();
  g->data_valid = 0;
  next_gop_scr_ = kNoTime;
  parse.emplace(*this, g, v, back_step, b.limit, b.estimate, b.field_ticks);
}

int DeMuxerProgram::parse_gop(GOP* g, int v, int back_step, int bounded) {
  if (!g || !src_.file) return 0;
  parse_gop_calls_.fetch_add(1, std::memory_order_relaxed);
  if (!v) v = st_.video_id;
  const bool step = std::exchange(walk_step_, false);
  if ((step || split_) && !back_step && !bounded && WalkEveryGopScope::active()) {
    const int taken = take_from_split(g, v, step);
    if (taken >= 0) return taken;
  }
  const bool defer_touch = std::exchange(touch_.deferred, false);
  touch_.pending = false;
  const GopParseBounds bounds =
      prepare_gop_parse(g, bounded && !g->end.greater(src_.end_data) ? g->end : src_.end_data, bounded);
  std::optional<GopParse> parse;
  for (;;) {
    begin_gop_parse(parse, g, v, back_step, bounds);
    if (!parse_gop_packets(*parse)) break;
    // Stepped back to the packets before: once only.
    v = parse->v;
    back_step = 0;
  }
  GopParse& p = *parse;
  skip_count_ = 0;
  last_parse_have_ = p.col.have;
  if (tally_ && p.why == GopParse::kStopped) tally_->doubt = true;
  if (!p.started) {
    g->reset_info();
    g->byte_length = 0;
    g->end = current_offset();
    if (g->end.less_or_equal(g->start) && g->start.less(src_.end_data)) g->end = src_.end_data;
    g->no_pts = 1;
    stop_at_limit_ = bounded ? 1 : 0;
    return 0;
  }
  g->byte_length = p.col.parsed;
  if (p.found_next)
    end_gop_at_next(p);
  else
    end_gop_at_data_end(p);
  g->data_valid = g->byte_length;
  if (g->pic_count > 0) g->reset_temporal_reference();
  if (p.pts_from_parse && g->pts > kNoTime) place_gop_pts(p);
  g->no_pts = g->pts > kNoTime ? 0 : 1;
  continue_gop_pts(g, p.pts_at_first ? 1 : 0);
  continue_time_code(g);
  if (g->pic_count > 0) dump_gop_pts(g);
  if (defer_touch)
    touch_.pending = true;
  else
    blank_seq_end(g);
  return g->pic_count;
}

// parse_gop's steps up to the first picture. *opens_with_gop: the GOP's
// first header is its GOP header (no sequence header before it).
int DeMuxerProgram::peek_first_gop(FileOffset from, GOP* g, FileOffset* start, uint32_t* time_code,
                                   bool* opens_with_gop) {
  if (!g || !src_.file) return 0;
  goto_offset(from);
  std::optional<GopParse> parse;
  begin_gop_parse(parse, g, st_.video_id, 0, prepare_gop_parse(g, src_.end_data, false));
  GopParse& p = *parse;
  p.first_only = true;
  parse_gop_packets(p);
  // The walk stopped inside the GOP: nothing of it carries over.
  skip_count_ = 0;
  if (!p.started) return 0;
  *start = g->start;
  *time_code = g->time_code;
  *opens_with_gop = p.col.have >= 4 && g->data[3] == 0xB8;
  if (!time_code_readable(g->time_code)) return -1;  // the whole parse looks on to the next GOP
  // A sequence end before the first picture drops the GOP's pictures when
  // no next GOP ends it.
  const int first = std::min(g->get_pic_entry(0), p.col.have);
  uint32_t code = 0;
  const int64_t end_at = utils_next_usr_start_code(0x1B7, g->data, first, &code);
  return code && end_at < first ? -1 : 1;
}

int DeMuxerProgram::peek_gop_start(FileOffset from, GOP* g, FileOffset* start, uint32_t* time_code) {
  bool opens_with_gop = false;
  const int found = peek_first_gop(from, g, start, time_code, &opens_with_gop);
  if (found != 1) return found;
  // A walk from inside the headers that open a GOP misses those in the
  // packets before (its sequence header), and one from inside a pack header
  // takes the packet behind it alone: both take a later unit for the GOP's
  // start. Look again from further and further before, up to a GOP found
  // opening with its sequence header, or another GOP.
  constexpr uint64_t kPackLead = 64, kFirstLead = 2048, kLastLead = 16384;
  const uint64_t s = start->value(), f = from.value();
  bool look = f > 0 && s < f + kLastLead && (opens_with_gop || (s > f && s < f + kPackLead));
  for (uint64_t lead = kFirstLead; look && lead <= kLastLead; lead *= 2) {
    const uint64_t at = f > lead ? f - lead : 0;
    FileOffset again;
    uint32_t again_code = 0;
    if (peek_first_gop(FileOffset::from_u64(at), g, &again, &again_code, &opens_with_gop) != 1 ||
        again_code != *time_code || again.greater(*start))
      break;
    *start = again;
    look = opens_with_gop && at > 0;
  }
  return found;
}

void DeMuxerProgram::begin_gop(GopParse& p, uint64_t at) {
  const Appended* a = holder(p.appended, at);
  if (!a) return;
  GOP* g = p.g;
  const int m = int(at - a->first);
  g->start = a->offset;
  g->set_vbs_offset(m);
  first_packet_size_ = pkt_.packet_size - pkt_.start_code_offset;
  first_payload_size_ = pkt_.payload_size;
  if (a->pts > kNoTime) {
    g->pts = a->pts;
    p.pts_from_parse = p.pts_at_first = true;
    // The packet's time stamp belongs to the first picture that starts in
    // it: pictures of the previous GOP in front of the header move it.
    if (m > 9 && int(a->first - p.base) >= 0)
      p.fields_before = count_display_fields(g->data + (a->first - p.base), m, st_.progressive_sequence);
  }
}

bool DeMuxerProgram::parse_gop_packets(GopParse& p) {
  GOP* g = p.g;
  GopPictureCollector& col = p.col;
  int& P = col.parsed;
  for (;;) {
    const int r = next_ps_packet(selected_only());
    if (!(r & kPesFound)) break;
    if (r & kHeaderError) {
      step_past_header_error("parse_gop");
      continue;
    }
    const bool ours = p.v ? pkt_.stream_id == p.v : (pkt_.stream_id >= 0xE0 && pkt_.stream_id <= 0xEF);
    if (!ours) {
      if (!skip_packet()) break;
      continue;
    }
    if (!p.v) p.v = pkt_.stream_id;
    const int want = pkt_.payload_size;
    if (g->data_capacity - col.have < want) {
      g->byte_length = P;
      if (!resize_gop_data_buffer(g, std::max(p.estimate / 4, 2 * want)) || g->data_capacity - col.have < want) {
        p.why = GopParse::kStopped;
        p.cur = current_offset();
        break;
      }
    }
    p.cur = current_offset();
    double pts = (r & kHasPts) ? pkt_.pts : kNoTime;
    const int G = get_payload(g->data + col.have, g->data_capacity - col.have);
    Appended a{p.total, G, p.cur, pts};
    p.total += uint64_t(G);
    col.have += G;
    if (skip_count_) {
      if (p.cur.equals(skip_offset_)) {
        if (skip_count_ <= G) {
          P += skip_count_;
          a.pts = pts = kNoTime;  // it belongs to a picture of the previous GOP
        } else {
          trace("DeMuxerProgram::parse_gop (): skip record of %d bytes beyond the packet's %d\n", skip_count_, G);
        }
      }
      skip_count_ = 0;
    }
    p.appended.push_back(a);
    if (p.started && pts > kNoTime && !p.pts_from_parse) {
      // The first time stamp after the GOP's first picture: it belongs to
      // the next picture to start, whose display place is known once the
      // GOP is parsed.
      g->pts = pts;
      p.stamped_pic = g->pic_count;
      p.pts_from_parse = true;
    }
    for (;;) {
      int consumed = 0;
      const int st = col.parse(&consumed);
      P += consumed;
      if (st == GopPictureCollector::kSliceData) {
        if (col.slice_data_stops()) {
          p.why = GopParse::kStopped;
          break;
        }
        if (consumed == 0 || col.have - P <= 12) break;
        continue;
      }
      if (st == 2) {
        if (r & kPackBefore) next_gop_scr_ = pkt_.scr;
        p.found_next = true;
        break;
      }
      if (st != 1) break;
      // The GOP's first picture.
      const uint64_t at = p.base + uint64_t(P);
      const Appended* h = holder(p.appended, at);
      const int lead = h ? int(at - h->first) : 0;
      if (p.back_step && g->get_pic_entry(0) == 0 && lead < 8 && g->start.value() > 0) {
        // An I-picture without headers at the start of its packet: its
        // sequence header may sit in the packets before.
        const int64_t back = int64_t(g->start.value()) - 5 * int64_t(std::max(pkt_.packet_size, 2048));
        goto_offset(FileOffset::from_u64(uint64_t(std::max<int64_t>(0, back))));
        return true;
      }
      p.started = true;
      begin_gop(p, at);
      col.start_at(P);
      p.base = at;
      if (p.first_only) return false;
    }
    if (p.found_next || p.why == GopParse::kStopped) break;
    if (G < want) {
      p.why = GopParse::kStopped;
      break;
    }
    if (current_offset().greater_or_equal(p.limit)) break;
  }
  return false;
}

// The next GOP's first header was met: this one ends at the packet holding it.
void DeMuxerProgram::end_gop_at_next(GopParse& p) {
  GOP* g = p.g;
  const uint64_t at = p.base + uint64_t(p.col.parsed);
  const Appended* h = holder(p.appended, at);
  g->end = h ? h->offset : p.cur;
  if (g->end.equals(g->start)) {
    // The next GOP begins in the packet this one began in.
    skip_offset_ = g->end;
    skip_count_ = g->get_vbs_offset() + g->byte_length;
  }
  goto_offset(g->end);
}

void DeMuxerProgram::end_gop_at_data_end(GopParse& p) {
  GOP* g = p.g;
  GopPictureCollector& col = p.col;
  // The end of the data: pictures whose headers sit in the last unparsed
  // bytes belong to this GOP too.
  for (int guard = 0; p.why == GopParse::kEndData && col.have - col.parsed > 8 && guard < 64; ++guard) {
    int consumed = 0;
    const int st = col.parse(&consumed);
    if (consumed <= 0 || st == GopPictureCollector::kNextGop || st == GopPictureCollector::kSliceData) break;
    col.parsed += consumed;
  }
  g->byte_length = std::min(col.have, g->data_capacity);
  truncate_at_seq_end(g);
  if (p.why == GopParse::kStopped && p.cur.greater(g->start)) {
    g->end = p.cur;
    goto_offset(p.cur);
  } else if (current_offset().greater_or_equal(p.limit) && p.limit.less(src_.end_data)) {
    g->end = p.limit;
  } else {
    g->end = src_.size;
  }
}

// Back from the stamped picture's display place to the GOP's first
// displayed field, on the file's one time line.
void DeMuxerProgram::place_gop_pts(const GopParse& p) {
  GOP* g = p.g;
  const double field_ticks = p.field_ticks;
  const int stamped = p.stamped_pic < g->pic_count ? p.stamped_pic : 0;
  double t = g->pts - g->get_pic_display_field(stamped) * field_ticks;
  if (p.fields_before > 0 && stamped == 0) t = g->pts + p.fields_before * field_ticks;
  if (segments_.size() >= 2)
    t += segment_delta(g->start);
  else if (vro_delta_ > 0 && g->start.greater(vro_offset_))
    t += vro_delta_;
  if (t < 0) trace("ERROR (DemuxPS::parse_gop): negative PTS = %.0f\n", t);
  g->pts = t;
}

int DeMuxerProgram::read_gop(GOP* g, int v, int first_picture_only) {
  if (!g || !src_.file) return 0;
  if (!v) v = st_.video_id;
  stop_at_limit_ = 0;
  if (!current_offset().equals(g->start)) goto_offset(g->start);
  skip_to_video_start();
  const int vbs = g->get_vbs_offset();
  int wanted = g->byte_length;
  if (first_picture_only && g->pic_count >= 2) wanted = g->get_pic_entry(1);
  if (wanted <= 0) {
    g->data_valid = 0;
    return 0;
  }
  g->resize_data_buffer(wanted + vbs + 16);
  if (g->data_capacity < wanted + vbs) wanted = std::max(0, g->data_capacity - vbs);
  int w = 0, drop = vbs;
  while (w < wanted) {
    const int r = next_ps_packet(selected_only());
    if (!(r & kPesFound)) break;
    if (r & kHeaderError) {
      step_past_header_error("read_gop");
      continue;
    }
    if (v ? pkt_.stream_id != v : (pkt_.stream_id < 0xE0 || pkt_.stream_id > 0xEF)) {
      if (!skip_packet()) break;
      continue;
    }
    const int want = pkt_.payload_size;
    // The bytes of the previous GOP come first and are dropped, also when
    // they reach over more than one packet.
    int n = get_payload(g->data + w, wanted - w + drop);
    const bool short_copy = n < want;
    if (drop > 0) {
      const int d = std::min(drop, n);
      std::memmove(g->data + w, g->data + w + d, size_t(n - d));
      n -= d;
      drop -= d;
    }
    w += n;
    if (short_copy) break;
  }
  g->data_valid = w;
  if (w < wanted) trace("DeMuxerProgram::read_gop (): %d of %d bytes loaded\n", w, wanted);
  // The time-stamp prediction stays with the last parse: the caller's GOP
  // may carry its time on the caller's base (a list's), and predicting from
  // it would shift the next GOP parsed.
  blank_seq_end(g);
  if (!current_offset().equals(g->end)) goto_offset(g->end);
  if (!first_picture_only && w > 0) g->reset_temporal_reference();
  return w;
}
