// Audio spans of elementary audio files: the bytes between two offsets,
// stamped with the time of their first whole frame derived from the byte
// position (there are no packet time stamps).
#include <algorithm>
#include <cmath>

#include "audio_codec/audio_mute.h"
#include "demux/demuxer.h"
#include "foundation/output_path.h"
#include "foundation/trace.h"

// An elementary file has no packets to end a span early: end_flag is for
// the system-stream classes.
double DeMuxer::load_abs(ESBuffer* s, int count, int /*end_flag*/) {
  if (!s) return kNoTime;
  // A count of zero or less asks for the whole buffer's size.
  int n = count > 0 ? count : int(s->size);
  if (uint32_t(n) > s->size) {
    s->resize(uint32_t(n));
    // The buffer may not grow as far as asked: the span is then read only as far as the buffer
    // holds.
    if (uint32_t(n) > s->size) {
      trace("ERROR (DeMuxer::load_abs): abs->resize ()=%d < %d=bytes\n", int(s->size), n);
      n = int(s->size);
    }
  }
  // A span starting before the data is moved up to the data's start. A span at or past the end of
  // the data is emptied and keeps the time it already had.
  if (s->start.less(src_.data_start)) s->start = src_.data_start;
  if (s->start.greater_or_equal(src_.end_data)) {
    s->bytes = 0;
    return s->time;
  }
  // A set end (one past start) caps the request at the span's length. For example, start 1000, end
  // 1500 and a 4096-byte buffer request 500 bytes.
  if (s->end.greater(s->start)) n = int(std::min<uint64_t>(uint64_t(n), s->end.value() - s->start.value()));
  s->bytes = n;  // request for read_abs
  read_abs(s);
  // The end follows what was actually read, which can be short of the request near the end of the
  // data.
  s->end = FileOffset::from_u64(s->start.value() + uint64_t(s->bytes));
  calc_abs_pts(s);
  ++audio_.load_count;
  return s->time;
}

int DeMuxer::read_abs(ESBuffer* s) {
  if (!s || !src_.file) return 0;
  // The request is capped three times: by the buffer, by the span's end when set, and by the end
  // of the data. A start at or past the data's end reads nothing.
  int n = s->bytes > 0 ? s->bytes : int(s->size);
  if (uint32_t(n) > s->size) s->resize(uint32_t(n));
  if (uint32_t(n) > s->size) n = int(s->size);
  if (s->end.greater(s->start)) n = int(std::min<uint64_t>(uint64_t(n), s->end.value() - s->start.value()));
  if (src_.end_data.value() > s->start.value())
    n = int(std::min<uint64_t>(uint64_t(n), src_.end_data.value() - s->start.value()));
  else
    n = 0;
  // The file is seeked only when it is not already at the span's start, so back-to-back spans read
  // on without a seek.
  if (!src_.file->tell().equals(s->start)) src_.file->seek(s->start, 0);
  int got = n > 0 ? int(src_.file->read(s->data, size_t(n))) : 0;
  s->set_bytes(got);
  // The next buffered read starts behind the span.
  empty_bs_buffer();
  // Direct reads bypass the read buffer, which is emptied; its end is set to the file position so
  // the next buffered read continues from there.
  buf_.end = src_.file->tell();
  return got;
}

namespace {

// A span without a frame header: one too small to judge is left alone; any
// other is emptied and timed by its byte position alone.
void time_span_without_header(ESBuffer* s, int frame, double sec_per_byte, const char* who) {
  // The threshold is one frame plus 20 bytes; a span below it keeps its bytes and time unchanged.
  if (s->bytes < frame + 20) {
    trace("DeMuxer::%s (ended?]: very small DA found at (%.0f - %.0f) with %d bytes.\n", who,
          s->start.to_double(), s->end.to_double(), s->bytes);
    return;
  }
  trace("DeMuxer::%s (ended?]: no valid frame header, DA = %d (%.0f - %.0f)\n", who, s->bytes,
        s->start.to_double(), s->end.to_double());
  s->bytes = 0;
  s->first_frame = 0;
  // The time is in 90 kHz ticks from the byte offset. For example, offset 160000 at 1/16000 s per
  // byte gives 10 s, or 900000 ticks.
  s->time = s->start.to_double() * sec_per_byte * 90000.0;
  s->time_valid = 1;
}

// Stamps the span with frame k at offset o. A header found up to `back`
// bytes before o (and more than `frame` bytes into the span) means o was
// rounded past that frame: step back to it. find(data, n) gives the offset
// of the first valid header or -1.
template <class Find>
void time_span_at_frame(ESBuffer* s, int o, int64_t k, int frame, int back, double frame_ticks, Find find) {
  if (o > frame) {
    // The search covers only bytes before o, from `back` plus 4 bytes ahead of it. A header found
    // there replaces o and takes one frame off k.
    const int from = std::max(0, o - back - 4);
    const int o2 = find(s->data + from, o - from);
    if (o2 >= 0 && from + o2 < o) {
      o = from + o2;
      --k;
    }
  }
  s->time = double(k) * frame_ticks;
  s->time_valid = 1;
  s->first_frame = o;
}

}  // namespace

void DeMuxer::calc_abs_pts(ESBuffer* s) {
  if (st_.ac3) {
    calc_ac3_pts(s);
    return;
  }
  // Without a valid reference header, a fixed fallback frame size is used for the small-span test
  // and the step back.
  const int frame = st_.frm_hdr.valid ? st_.frm_hdr.frame_size : 731;
  FrmHdr h;
  const int o = h.find_matching(s->data, s->bytes, st_.frm_hdr);
  if (!h.valid) {
    time_span_without_header(s, frame, audio_.sec_per_byte, "calc_abs_pts");
    return;
  }
  // t counts seconds from the data's start to the first header. The frame index is t times frames
  // per second, rounded. For example, 48000 Hz with 1152 samples per frame gives 41.67 frames/s,
  // so t = 2.0 s gives frame 83.
  const double t = (s->start.to_double() + o - src_.data_start.to_double()) * audio_.sec_per_byte;
  const double f = double(h.sample_rate) / h.samples_per_frame();
  time_span_at_frame(s, o, int64_t(f * t + 0.5), frame, frame, audio_.frame_ticks, [&](const uint8_t* b, int n) {
    FrmHdr h2;
    const int o2 = h2.find_matching(b, n, st_.frm_hdr);
    return h2.valid ? o2 : -1;
  });
}

void DeMuxer::calc_ac3_pts(ESBuffer* s) {
  const int frame = st_.ac3_hdr.valid ? st_.ac3_hdr.frame_size : 0;
  AC3FrmHdr h;
  const int o = ac3_find_frame(st_.ac3_hdr, s->data, s->bytes, &h);
  if (!h.valid) {
    time_span_without_header(s, frame, audio_.sec_per_byte, "calc_ac3_pts");
    return;
  }
  const double t = (s->start.to_double() + o - src_.data_start.to_double()) * audio_.sec_per_byte;
  // An AC-3 frame carries 1536 samples. The step back looks up to one frame of the found header's
  // size.
  time_span_at_frame(s, o, int64_t(double(h.sample_rate) / 1536.0 * t + 0.5), frame, h.frame_size,
                     audio_.frame_ticks, [&](const uint8_t* b, int n) {
                       AC3FrmHdr h2;
                       const int o2 = ac3_find_frame(st_.ac3_hdr, b, n, &h2);
                       return h2.valid ? o2 : -1;
                     });
}

int DeMuxer::init_abs_scr_per_byte(int id, int pid) {
  if (st_.es_data.empty()) {
    trace("ERROR (DeMuxer::init_abs_scr_per_byte): es_data=nil\n");
    return 0;
  }
  // Without a PID, only ids 0x80 to 0x87 and 0xC0 to 0xDF are taken as audio.
  if (!pid && !((id >= 0x80 && id <= 0x87) || (id >= 0xC0 && id <= 0xDF))) {
    trace("ERROR (DeMuxer::init_abs_scr_per_byte): invlid audio stream id = %d\n", id);
    return 0;
  }
  // Returns 1 at the first matching record whose audio bit rate is positive; records with no rate
  // are skipped with a trace.
  for (auto& r : st_.es_data) {
    if (pid ? r.pid != pid : r.stream_id != id) continue;
    int br = r.get_audio_bit_rate();
    if (br <= 0) {
      trace("DeMuxer::init_abs_scr_per_byte (): bit rate %d of stream %d skipped\n", br, r.stream_id);
      continue;
    }
    return 1;
  }
  return 0;
}

double demux_job_end(JobControl& control, const DemuxReport& report, JobOutcome outcome, double result) {
  control.set_progress(100.0);
  // The result is passed on truncated to an integer. The message is empty unless an output failed,
  // then "<name>: reason", with "cannot write" when no reason was given.
  control.finish(outcome, int64_t(result),
                 report.failed_output.empty()
                     ? std::string()
                     : "<" + report.failed_output + ">: " + (report.why.empty() ? "cannot write" : report.why));
  return result;
}

bool demux_put_output(OutputPath& path, const char* name, DemuxReport& report) {
  // A commit result of zero is success; on failure the name and reason are recorded for
  // demux_job_end.
  if (path.commit() == 0) return true;
  trace("ERROR (demuxer): <%s>: %s\n", name, path.reason().c_str());
  report.failed_output = name;
  report.why = path.reason();
  return false;
}

bool demux_output_taken(const ESData* records, int i, DemuxReport& report) {
  const char* name = records[i].get_name();
  // Only earlier records are compared, so of two streams writing to one place, the later one is
  // reported.
  for (int j = 0; j < i; ++j) {
    const char* earlier = records[j].get_name();
    if (!earlier || !output_same_place(earlier, name)) continue;
    trace("ERROR (demuxer): <%s> is also the output of another stream <%s>\n", name, earlier);
    report.failed_output = name;
    report.why = std::string("another stream is written to it <") + earlier + ">";
    return true;
  }
  return false;
}

// The base class demultiplexes nothing: the report is reset, the job marked done and 0 returned.
double DeMuxer::demuxer(int, ESData*, JobControl* control, DemuxReport* report) {
  if (report) *report = DemuxReport();
  if (control) {
    control->set_progress(100.0);
    control->finish(JobOutcome::done);
  }
  return 0.0;
}

int DeMuxer::get_av_start_frames(ESData* r, int n, int* a) {
  if (!r || !a) return 0;
  const double v = get_video_start_pts();
  for (int i = 0; i < n; ++i) {
    a[i] = 0;
    if (r[i].is_video()) continue;
    // d is the video start minus the audio start, in seconds. It is converted to whole audio
    // frames only within ±3 s, truncated toward zero. For example, d = 0.1 s with 0.024 s frames
    // gives 4.
    const double d = (v - get_audio_start_pts(r[i].stream_id, r[i].pid)) / 90000.0;
    const double fd = r[i].get_audio_frame_duration();
    if (d > -3 && d < 3 && fd > 0) a[i] = int(d / fd);
  }
  return n;
}

int DeMuxer::write_silent_frames(const ESData& es, int n, const std::function<bool(const uint8_t*, int)>& put) {
  AudioMuteFrame mute;
  const StreamKind type = es.ac3 || es.get_ac3_header() ? StreamKind::ac3 : StreamKind::mpeg_audio;
  const int rate = es.get_audio_bit_rate() > 0 ? es.get_audio_bit_rate() : es.bit_rate;
  // A nonzero result from init means no silent frame can be made for this stream; none are
  // written.
  if (mute.init(type, es.get_audio_sample_rate(), es.get_channel_count(), rate, es.get_audio_layer())) {
    trace("DeMuxer::demuxer (): no silent frames for stream 0x%02X (PID %d)\n", es.stream_id, es.pid);
    return 0;
  }
  // The frame buffer holds at least 4096 bytes plus 64 spare.
  std::vector<uint8_t> frame(size_t(std::max(mute.get_frame_size(), 4096)) + 64);
  int written = 0;
  for (int i = 0; i < n; ++i) {
    const int len = mute.next_frame(frame.data(), int(frame.size()));
    if (len <= 0) break;
    // A failed write returns -1, apart from the count of frames already written.
    if (!put(frame.data(), len)) return -1;
    ++written;
  }
  return written;
}

int DeMuxer::skip_audio_frames(const uint8_t* b, int n, ESData* r, int* m) {
  if (!b || !r || !m) return 0;
  if (r->get_ac3_header()) {
    const AC3FrmHdr& ref = *r->get_ac3_header();
    AC3FrmHdr h;
    // AC-3 frames are stepped over at a fixed size, counted from the first header found. Only
    // frames ending within the n bytes are skipped.
    int o = ac3_find_frame(ref, b, n, &h);
    if (!h.valid) return 0;
    const int size = ref.frame_size > 0 ? ref.frame_size : h.frame_size;
    while (size > 0 && *m > 0 && o + size <= n) {
      o += size;
      --*m;
    }
    return o;
  }
  if (r->get_audio_header()) {
    const FrmHdr& ref = *r->get_audio_header();
    int o = 0, skipped = 0;
    // Each MPEG audio frame's header is looked up afresh. The loop stops at a missing header or a
    // frame running past n; *m keeps the frames left unskipped.
    while (skipped < *m && o < n) {
      FrmHdr h;
      int at = h.find_matching(b + o, n - o, ref);
      if (!h.valid || h.frame_size <= 0 || o + at + h.frame_size > n) break;
      o += at + h.frame_size;
      ++skipped;
    }
    *m -= skipped;
    return o;
  }
  *m = 0;
  return 0;
}
