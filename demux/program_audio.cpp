// Audio spans of a program stream: the bytes of one audio stream between
// two file offsets, stamped with the time of their first whole frame, on
// the file's continuous time line.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "demux/program.h"
#include "foundation/trace.h"

namespace {

// The two id ranges load_abs treats as sub-streams of private stream 1 (AbsLoad::sub); 0xBD itself
// is not one of them.
bool is_sub_stream_key(int key) { return (key >= 0x80 && key <= 0x87) || (key >= 0xA0 && key <= 0xA7); }

}  // namespace

// Picks the delta that puts this span's time stamp on the continuous line. It starts from the
// segment holding the span's start and takes the end's segment instead when the stamps fell inside
// the span, which shows as reference, the last PTS read, lying above s->time.
double DeMuxerProgram::adjust_span(ESBuffer* s, double reference) {
  double d = segment_delta(s->start);
  const double end_delta = segment_delta(s->end);
  if (reference > s->time && end_delta > d) d = end_delta;
  // The continuity check runs only for a span that starts exactly where the previous one ended.
  if (s->start.equals(last_span_end_)) {
    const double jump = d + s->time - last_span_pts_;
    // 450000 ticks is 5 s at 90 kHz. For example, last_span_pts_ 1000000 and s->time 100000 with d
    // 0 give a jump of -900000; if the end's which = 2 delta is 900000, j2 is 0 and that delta is
    // taken.
    if (jump < -450000.0 || jump > 450000.0) {
      const double next = segment_delta(s->end, 2);
      const double j2 = next + s->time - last_span_pts_;
      if (next > d && j2 > -450000.0 && j2 < 450000.0) d = next;
    }
  }
  // This is the reference for the next span's continuity check.
  last_span_pts_ = d + s->time;
  last_span_end_ = s->end;
  return d;
}

// Copies the payloads of s->stream_id packets from s->start up to s->end (cut to the file size)
// into s->data, at most s->size bytes. It stops at the first failed packet read, copy or skip, and
// returns the bytes copied.
int DeMuxerProgram::read_abs(ESBuffer* s) {
  if (!s || !src_.file) return 0;
  stop_at_limit_ = 0;
  // Grows the buffer to hold at least the byte count the span already records, so a reread of the
  // same span fits.
  if (s->size < uint32_t(std::max(s->bytes, 0))) s->resize(uint32_t(s->bytes));
  const int want = int(s->size);
  if (!current_offset().equals(s->start)) goto_offset(s->start);
  FileOffset end = s->end;
  if (end.greater(src_.size)) end = src_.size;
  int got = 0;
  while (current_offset().less(end) && got < want) {
    const int r = next_ps_packet(selected_only());
    if (!(r & kPesFound)) break;
    if (r & kHeaderError) {
      step_past_header_error("read_abs");
      continue;
    }
    if (packet_is_of(s->stream_id) && pkt_.payload_size > 0) {
      const int n = get_payload(s->data + got, want - got);
      if (n <= 0) break;
      got += n;
    } else if (!skip_packet()) {
      break;
    }
  }
  // The count is stored even when the loop broke early, so it always matches what is in s->data.
  s->bytes = got;
  // A DVD title's cells may carry audio of another sampling rate or mode:
  // the header held follows the stream when two frames agree on the new one.
  if (nav_segment_count_ >= 2 && st_.frm_hdr.valid && got > 0) {
    FrmHdr h;
    const int o = h.parse_buffer(s->data, got);
    // Requiring o < got leaves bytes after the header for check_frames to confirm two frames.
    if (h.valid && o < got && st_.frm_hdr.same_stream(h) != 0 && h.check_frames(s->data + o, got - o, 2, 0))
      st_.frm_hdr = h;
  }
  return got;
}

// Reads the pointer in bytes 2-3 of the sub-stream header. A pointer of 0 gives 0; otherwise it
// gives ptr - 1, and ptr - 4 for keys from 0xA0 when ptr is at least 4. For example, ptr 7 gives
// 6, or 3 for an 0xA0 key. It returns 0 when the four header bytes are not in the buffer.
int DeMuxerProgram::first_access_unit(int key, int payload) {
  if (buf_.unread < pkt_.payload_offset + 4) return 0;
  const uint8_t* h = buf_.data() + pkt_.payload_offset;
  const int ptr = h[2] << 8 | h[3];
  int a = ptr == 0 ? 0 : ptr - 1;
  if (key >= 0xA0 && ptr - 1 >= 3) a = ptr - 4;
  // An offset outside the payload is traced and replaced by 0, so callers never index past the
  // packet.
  if (a < 0 || a >= payload) {
    trace("DeMuxerProgram::load_abs (): first access unit %d beyond the payload of %d bytes\n", a, payload);
    a = 0;
  }
  return a;
}

// The key defaults to the selected audio id and is written back into the span. s->end is
// overwritten with where reading stopped. Returns kNoTime when no payload was read.
double DeMuxerProgram::load_abs(ESBuffer* s, int count, int end_flag) {
  if (!s || !src_.file) return kNoTime;
  stop_at_limit_ = 0;
  if (s->size == 0) s->resize(16384);
  AbsLoad l;
  l.key = s->stream_id ? s->stream_id : st_.audio_id;
  if (!s->stream_id) s->stream_id = l.key;
  l.sub = is_sub_stream_key(l.key);
  if (l.sub && !parse_sub_streams_) parse_sub_streams_ = 1;
  // A count of zero or less means the buffer's whole size.
  int c = count > 0 ? count : int(s->size);
  // Payloads are copied up to c bytes: a count beyond the buffer grows it.
  if (uint32_t(c) > s->size) {
    s->resize(uint32_t(c));
    // When resize could not reach c, the copy limit shrinks to the buffer actually held.
    if (uint32_t(c) > s->size) {
      trace("ERROR (DeMuxer::load_abs): abs->resize ()=%d < %d=bytes\n", int(s->size), c);
      c = int(s->size);
    }
  }
  read_abs_packets(s, c, end_flag, &l);
  s->end = current_offset();
  if (s->bytes <= 0) return kNoTime;
  return time_abs_span(s, l);
}

// The payloads of the stream's packets from the span's start into it, at
// most c bytes (a larger packet grows the buffer when it is the first).
void DeMuxerProgram::read_abs_packets(ESBuffer* s, int c, int end_flag, AbsLoad* l) {
  const int key = l->key;
  const bool sub = l->sub;
  const int c0 = c;
  const bool from_start = s->start.value() == 0;
  // The read bound is s->end less the start code offset of the packet held on entry.
  const int entry_sco = pkt_.start_code_offset;
  if (!current_offset().equals(s->start)) goto_offset(s->start);
  FileOffset end = src_.size;
  // An end at or before the start means reading to the end of the file.
  if (s->end.greater(s->start)) end = FileOffset::minus_int(s->end, entry_sco);
  if (end.greater(src_.size)) end = src_.size;
  s->bytes = 0;
  s->first_frame = 0;
  s->time_valid = 0;
  s->time = kNoTime;
  span_pack_scr_ = kNoTime;
  if (span_stamps_) span_stamps_->clear();
  bool stepped_back = false;
  for (;;) {
    const int r = next_ps_packet(selected_only());
    if (!(r & kPesFound)) break;
    if (r & kHeaderError) {
      trace("DeMuxerProgram::load_abs (): packet-header error\n\toffset = %.0f\n", current_offset().to_double());
      step_past_header_error("load_abs");
      continue;
    }
    const FileOffset here = current_offset();
    // Past the bound, the loop stops only once some bytes were taken or end_flag is set; otherwise
    // it reads on until the stream has a packet.
    if (here.greater_or_equal(end) && (s->bytes > 0 || end_flag)) break;
    const int pay = get_payload_size();
    int unit = -1;  // this packet's first access unit, once read
    if (!packet_is_of(key) || pay <= 0) {
      if (!skip_packet()) break;
      continue;
    }
    // A packet that does not fit ends a span that already holds bytes, and its PTS becomes
    // last_pts for adjust_span. As the first packet it grows the buffer to 1.5 times its size or
    // pay + 1024, whichever is larger. For example, a size of 16384 with pay 20000 grows to 24576.
    if (c < pay) {
      if (s->bytes > 0) {
        if (r & kHasPts) l->last_pts = pkt_.pts;
        break;
      }
      uint32_t n = s->size + s->size / 2;
      if (n < uint32_t(pay) + 1024) n = uint32_t(pay) + 1024;
      s->resize(n);
      c = int(s->size);
    }
    if (s->bytes == 0) {
      // A first packet found under 14 bytes past the start with no pack header before it makes the
      // walk step back 14 bytes, once only because of stepped_back, so the pack header ahead of it
      // joins the span.
      if (!(r & kPackBefore) && !stepped_back && here.value() >= 14 && here.value() - s->start.value() < 14 &&
          s->start.value() >= 14) {
        // The pack header in front of the packet is part of the span.
        stepped_back = true;
        goto_offset(FileOffset::from_u64(s->start.value() - 14));
        continue;
      }
      s->start = here;
      if (sub) unit = l->a = first_access_unit(key, pay);
    }
    if (pay > largest_audio_payload_) {
      largest_audio_payload_ = pay;
      largest_audio_packet_ = pkt_.packet_size - pkt_.start_code_offset;
    }
    // The first time stamp fixes the span's time. before_pts is the number of bytes copied ahead
    // of it, which time_abs_span uses to count frames back.
    if (r & kHasPts) {
      if (!s->time_valid) {
        s->time_valid = 1;
        s->time = pkt_.pts;
        s->first_frame = s->bytes;
        l->before_pts = s->bytes;
      } else if (from_start && l->last_pts > kNoTime && pkt_.pts < l->last_pts) {
        // The time base restarted: the span starts again here, with this
        // packet's time stamp.
        s->bytes = 0;
        c = c0;
        s->start = here;
        s->time = pkt_.pts;
        s->first_frame = 0;
        l->before_pts = 0;
      }
      l->last_pts = pkt_.pts;
    }
    if (sub && span_stamps_ && (r & kHasPts)) {
      if (s->bytes == 0) span_stamps_->clear();  // the time base restarted
      // Each stamp is placed at the stamped packet's first access unit, counted from the start of
      // the span.
      span_stamps_->push_back({s->bytes + (unit >= 0 ? unit : first_access_unit(key, pay)), pkt_.pts});
    }
    if (s->bytes == 0 && (r & kPackBefore)) span_pack_scr_ = pkt_.scr;
    const int n = get_payload(s->data + s->bytes, c);
    s->bytes += n;
    c -= n;
    if (n <= 0) break;
  }
}

// The span's time: that of its first frame, on the file's one time line.
double DeMuxerProgram::time_abs_span(ESBuffer* s, const AbsLoad& l) {
  const int key = l.key;
  const bool sub = l.sub;
  const double last_pts = l.last_pts;
  const int before_pts = l.before_pts;
  const ESData* rec = nullptr;
  // When several records carry the key, the last one is used.
  for (const ESData& r : st_.es_data)
    if (r.stream_id == key) rec = &r;
  FrmHdr ref = rec && rec->get_audio_header() ? *rec->get_audio_header() : st_.frm_hdr;
  const AC3FrmHdr* ac3ref = rec && rec->get_ac3_header() ? rec->get_ac3_header() : nullptr;
  // On the first load of plain MPEG audio without a valid header, the first sync found becomes the
  // stream's header and the span's first frame.
  if (audio_.load_count == 0 && !sub && key != 0xBD && !ref.valid) {
    FrmHdr h;
    const int o = h.find_sync(s->data, s->bytes);
    if (h.valid) {
      ref = h;
      st_.frm_hdr = h;
      s->first_frame = o;
    }
  }
  // The stream's start time comes from this span's stamp, else from the video start, else it is 0.
  // Spans without stamps are timed from this value.
  if (audio_.load_count == 0 || audio_.start_pts <= kNoTime) {
    if (s->time_valid)
      audio_.start_pts = s->time;
    else if (m_.video_start_pts > kNoTime)
      audio_.start_pts = m_.video_start_pts;
    else
      audio_.start_pts = 0.0;
  }
  ++audio_.load_count;
  const double ticks_per_byte = audio_.sec_per_byte * 90000.0;
  const double start_time = audio_.start_pts > kNoTime ? audio_.start_pts : 0.0;
  // Without a valid header, a fixed frame size and frame duration stand in for the estimates.
  int frame = ref.valid ? ref.frame_size : 731;
  double frame_ticks = ref.valid && ref.sample_rate > 0 ? double(ref.samples_per_frame()) / ref.sample_rate * 90000.0
                                                       : 0.026122448979591838 * 90000.0;
  if (ac3ref && ac3ref->valid && ac3ref->frame_size > 0) {
    frame = ac3ref->frame_size;
    // 1536 samples at 48000 Hz give 2880 ticks per AC-3 frame.
    frame_ticks = 1536.0 / (ac3ref->sample_rate > 0 ? ac3ref->sample_rate : 48000) * 90000.0;
  }
  // Sub-streams get no frame search. first_frame moves by the access unit offset, and every span
  // stamp shifts by the same change that was applied to the span's time.
  if (sub) {
    const double stamped = s->time;
    if (!s->time_valid) {
      s->time = s->start.to_double() * ticks_per_byte + start_time;
      s->first_frame = 0;
    } else if (segments_.size() >= 2) {
      s->time += adjust_span(s, last_pts);
    } else if (vro_delta_ > 0 && s->start.greater(vro_offset_)) {
      s->time += vro_delta_;
    }
    s->first_frame += l.a;
    if (s->first_frame > s->bytes) s->first_frame = 0;
    if (span_stamps_ && s->time_valid)
      for (SpanStamp& t : *span_stamps_) t.time += s->time - stamped;
    return s->time;
  }
  // The time stamp belongs to the first frame that begins in its packet;
  // the span's time is that of its own first frame.
  int o = 0;
  if (ref.valid && !ac3ref) {
    FrmHdr h;
    o = h.parse_buffer(s->data, s->bytes);
    if (h.valid && ref.same_stream(h) != 0) {
      if (nav_segment_count_ >= 2 && h.check_frames(s->data + o, s->bytes - o, 2, 0)) {
        ref = h;
        st_.frm_hdr = h;
      } else {
        FrmHdr m;
        o = m.find_matching(s->data, s->bytes, ref);
      }
    }
    if (!h.valid || o > ref.frame_size)
      trace("DeMuxerProgram::load_abs (!!!): offset = %d > %d = frame-size\n", o, h.valid ? ref.frame_size : 731);
    if (o > s->bytes) o = 0;
    const int f = ref.frame_size - (ref.padding ? ref.padding_slot() : 0);
    // Moves the stamp back from the frame it belongs to onto the span's first frame. With o 0,
    // before_pts 2000, a frame found at j 2090 and f 417, n is 5, so five frame durations are
    // subtracted.
    if (before_pts > 0 && s->time_valid && f > 0) {
      FrmHdr m;
      const int j = before_pts + m.find_matching(s->data + before_pts, s->bytes - before_pts, ref);
      const int n = (j - o) / f;
      if (n > 0) s->time -= n * frame_ticks;
    }
  } else if (ac3ref && ac3ref->valid) {
    AC3FrmHdr h;
    o = ac3_find_frame(*ac3ref, s->data, s->bytes, &h);
    if (!h.valid) o = 0;
    const int f = ac3ref->frame_size;
    if (before_pts > 0 && s->time_valid && f > 0) {
      AC3FrmHdr m;
      const int j = before_pts + ac3_find_frame(*ac3ref, s->data + before_pts, s->bytes - before_pts, &m);
      const int n = (j - o) / f;
      if (n > 0) s->time -= n * frame_ticks;
    }
  }
  if (o < 0 || o > s->bytes) o = 0;
  s->first_frame = o;
  // With two or more segments the delta comes from adjust_span; otherwise a recorder's reset adds
  // vro_delta_ past vro_offset_.
  if (s->time_valid) {
    if (segments_.size() >= 2)
      s->time += adjust_span(s, last_pts);
    else if (vro_delta_ > 0 && s->start.greater(vro_offset_))
      s->time += vro_delta_;
  } else if (s->bytes > frame && frame > 0) {
    // With no stamp in the span, the next stamp after its end is read. Counting frames back from
    // it, with bytes 4000, first_frame 100, n 0 and frame 768, gives 6 frames. This leaves the
    // read position past the span.
    goto_offset(s->end);
    int n = 0;
    double t = kNoTime;
    if (seek_next_pts(key, &n, &t)) {
      const int frames = (s->bytes - s->first_frame + frame - 1 + n) / frame;
      s->time = t - frames * frame_ticks;
    } else {
      // With no stamp found, the time is estimated from the span's byte offset.
      s->time = s->start.to_double() * ticks_per_byte + start_time;
    }
  }
  return s->time;
}
