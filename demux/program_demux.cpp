// Full demultiplexing of a program stream: every chosen stream into its
// own file (video through the elementary-stream filter, LPCM as WAVE).
// Audio keeps every frame of the source; audio that starts after the video
// gets silent frames in front.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio_codec/wave.h"
#include "demux/program.h"
#include "demux/video_es_filter.h"
#include "demux/video_start_cut.h"
#include "foundation/bsfile.h"
#include "foundation/output_path.h"
#include "foundation/rewriters.h"
#include "foundation/trace.h"

namespace {

// One output of the job.
struct Output {
  ESData* record = nullptr;
  OutputPath path;  // written under its temporary until the job ends well
  std::unique_ptr<BSFile> file;
  std::unique_ptr<WaveFile> wave;
  bool video = false;

  // Bytes wait in a large buffer: one system write per megabyte, not per
  // packet.
  std::vector<uint8_t> pending;
  static constexpr size_t kFlushAt = 1 << 20;

  bool flush() {
    if (pending.empty()) return true;
    const bool ok = file && file->write(pending.data(), pending.size()) == pending.size();
    pending.clear();
    return ok;
  }
  // All bytes or failure.
  bool write(const uint8_t* b, int n) {
    if (n <= 0) return true;
    if (wave) return wave->write_pcm(const_cast<uint8_t*>(b), n, 1) > 0;
    if (pending.capacity() < kFlushAt + 65536) pending.reserve(kFlushAt + 65536);
    pending.insert(pending.end(), b, b + n);
    return pending.size() < kFlushAt || flush();
  }
};

// Opens an output for each record that names one, under a temporary name.
// False when one cannot be opened or is the input itself (the report names
// it and says why).
bool open_outputs(int n, ESData* r, const char* input, std::vector<Output>* outs, DemuxReport* rep) {
  for (int i = 0; i < n; ++i) {
    if (!r[i].get_name()) continue;
    Output o;
    o.record = &r[i];
    o.video = r[i].is_video();
    const char* name = r[i].get_name();
    if (demux_output_taken(r, i, *rep)) return false;
    if (o.path.begin(name, {input})) {
      trace("ERROR (DeMuxerProgram::demuxer): <%s>: %s\n", name, o.path.reason().c_str());
      rep->failed_output = name;
      rep->why = o.path.reason();
      return false;
    }
    const char* write_name = o.path.write_name().c_str();
    bool bad = false;
    if (r[i].kind == StreamKind::lpcm) {
      o.wave = std::make_unique<WaveFile>();
      o.wave->set_sample_rate(r[i].sample_rate);
      o.wave->set_channels(r[i].get_channel_count());
      o.wave->set_bits(16);
      if (o.wave->open(write_name, 0) != 0) bad = true;
      o.wave->set_sample_rate(r[i].sample_rate);
      o.wave->set_channels(r[i].get_channel_count());
      o.wave->set_bits(16);
    } else {
      int err = 0;
      o.file = std::make_unique<BSFile>(write_name, 2, &err);
      if (err || !o.file->is_open()) bad = true;
    }
    if (bad) {
      trace("ERROR (DeMuxerProgram::demuxer): cannot open <%s>\n", name);
      rep->failed_output = name;
      return false;
    }
    outs->push_back(std::move(o));
  }
  return true;
}

bool put_video(Output* out, VideoESFilter* filter, const uint8_t* b, int n) {
  if (n <= 0) return true;
  int len = 0;
  const uint8_t* ready = filter->filter_data(b, n, &len);
  return ready && out->write(ready, len);
}

// One packet's payload into its output, video through the start cut (until
// the stream's start is found) and the filter. False when a write failed.
bool put_payload(Output* out, VideoESFilter* filter, VideoStartCut* cut, const uint8_t* b, int got) {
  if (!out->video) return out->write(b, got);
  if (cut->passing()) return put_video(out, filter, b, got);
  std::vector<uint8_t> front;
  cut->feed(b, got, &front);
  return put_video(out, filter, front.data(), int(front.size()));
}

}  // namespace

// Time of the first whole frame of one audio stream.
double DeMuxerProgram::first_audio_time(int key) {
  ESBuffer s(16384);
  s.stream_id = key;
  const double t = load_abs(&s, 0, 0);
  return s.time_valid ? t : kNoTime;
}

int DeMuxerProgram::get_start_frames(const ESData& r) {
  // A late start writes the video from its GOP on.
  const double video_start =
      late_video_start_ && video_start_pts_late_ > kNoTime ? video_start_pts_late_ : m_.video_start_pts;
  if (r.is_video() || !r.is_audio() || r.lpcm || video_start <= kNoTime) return 0;
  const double a = first_audio_time(r.stream_id);
  const double fd = r.get_audio_frame_duration();
  if (a <= kNoTime || fd <= 0) return 0;
  const double d = (video_start - a) / 90000.0;
  if (d <= -3 || d >= 3) return 0;
  return int(d / fd);
}

double DeMuxerProgram::demuxer(int n, ESData* r, JobControl* control, DemuxReport* report) {
  JobControl own_control;
  JobControl& ctl = control ? *control : own_control;
  DemuxReport own_report;
  DemuxReport& rep = report ? *report : own_report;
  rep = DemuxReport();
  // Outputs not put in place by then are closed and removed with their
  // temporaries before the end is told; an earlier file of their name stays.
  std::vector<Output> outs;
  auto end = [&](JobOutcome outcome, double result) {
    outs.clear();
    return demux_job_end(ctl, rep, outcome, result);
  };
  if (!r || n <= 0 || src_.size.value() == 0 || !src_.file) {
    trace("ERROR (DeMuxerProgram::demuxer): nil input parameters\n");
    return end(JobOutcome::failed, 0.0);
  }
  bool failed = !open_outputs(n, r, src_.name.c_str(), &outs, &rep);
  if (failed) return end(JobOutcome::failed, -1.0);

  // Start alignment: audio that starts after the video gets silent frames
  // in front; audio that starts before it keeps its first frames, as every
  // frame of the source is kept.
  for (Output& o : outs) {
    const int align = std::min(get_start_frames(*o.record), 0);
    const int silent =
        align < 0 && !failed
            ? write_silent_frames(*o.record, -align, [&o](const uint8_t* b, int len) { return o.write(b, len); })
            : 0;
    o.record->set_audio_offset(-std::max(silent, 0));
    if (silent < 0) {
      failed = true;
      rep.failed_output = o.record->get_name();
    }
  }

  const double percent_per_byte = 100.0 / src_.size.to_double();
  goto_offset(FileOffset(0u));
  stop_at_limit_ = 0;
  VideoESFilter filter;
  if (const SeqHdr* s = find_video_header(0, 0)) filter.set_seqhdr(*s);
  // Video read from a late start begins inside the GOP before it; any
  // other is written from its first byte.
  VideoStartCut start_cut(late_video_start_ != 0);
  int video_id = 0;
  int stop = 0;
  double written = 0.0;
  long packets = 0;
  int last_percent = -1;
  std::vector<uint8_t> payload(65536 + 16);
  while (!failed) {
    if (ctl.checkpoint()) {
      stop = ctl.command_word();
      break;
    }
    const int res = next_ps_packet(selected_only());
    if (!(res & kPesFound)) break;
    if (++packets % 100 == 0) {
      // Progress by the position reached, over every packet read.
      const double p = current_offset().to_double() * percent_per_byte;
      if (int(p) != last_percent) {
        last_percent = int(p);
        ctl.set_progress(int(p) > 99 ? 99.0 : p);
      }
    }
    if (res & kHeaderError) {
      trace("DeMuxerProgram::demuxer (): packet-header error\n\toffset = %.0f\n", current_offset().to_double());
      step_past_header_error("demuxer");
      ++rep.skipped_pes;
      continue;
    }
    Output* out = nullptr;
    if (pkt_.payload_size > 0)
      for (Output& o : outs)
        if (packet_is_of(o.record->stream_id)) {
          out = &o;
          break;
        }
    if (!out || (out->video && !video_id && before_video_start())) {
      if (!skip_packet()) break;
      continue;
    }
    const int want = get_payload_size();
    if (want > int(payload.size())) payload.resize(size_t(want) + 16);
    const int got = get_payload(payload.data(), want);
    if (got <= 0) continue;
    if (out->video && !video_id) video_id = out->record->stream_id;
    failed = !put_payload(out, &filter, &start_cut, payload.data(), got);
    if (failed) rep.failed_output = out->record->get_name();
    written += got;
  }
  if (failed) {
    trace("ERROR (DeMuxerProgram::demuxer): write failed\n");
    return end(JobOutcome::failed, -1.0);
  }
  for (Output& o : outs) {
    if (o.video && video_id) {
      std::vector<uint8_t> front;
      start_cut.finish(&front);
      int len = 0;
      failed = !put_video(&o, &filter, front.data(), int(front.size()));
      const uint8_t* rest = filter.take_output(&len);
      if (!failed && !o.write(rest, len)) failed = true;
    }
  }
  written -= double(start_cut.dropped());
  for (Output& o : outs) {
    if (!o.flush()) {
      failed = true;
      rep.failed_output = o.record->get_name();
    }
    if (o.wave && o.wave->close() != 0) failed = true;
    if (o.file) o.file->close();
  }
  if (failed) return end(JobOutcome::failed, -1.0);
  if (stop && !ctl.keep_output()) return end(JobOutcome::stopped, written);
  for (Output& o : outs)
    if (o.video) check_sequence_end(o.path.write_name().c_str());
  for (Output& o : outs)
    if (!demux_put_output(o.path, o.record->get_name(), rep)) return end(JobOutcome::failed, -1.0);
  return end(stop ? JobOutcome::stopped : JobOutcome::done, written);
}
