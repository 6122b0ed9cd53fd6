#include "engine/gop_trim.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "demux/demuxer.h"
#include "demux/goplist.h"
#include "demux/length_scan.h"
#include "demux_write/stream_cut.h"
#include "engine/copy_ahead.h"
#include "foundation/bsfile.h"
#include "foundation/file_stamp.h"
#include "foundation/fresh_pages.h"
#include "foundation/gop.h"
#include "foundation/output_path.h"
#include "foundation/probe.h"
#include "foundation/seq_header.h"
#include "foundation/trace.h"

namespace {

constexpr int kCopyBuffer = 1 << 20;
// File-to-file copies go in steps of the buffer's size too: progress
// reports and stop checks come as often.
constexpr int64_t kDirectChunk = kCopyBuffer;

// The GOP of the index holding frame; false when none does.
bool gop_of(GOPList& list, int frame, GOP* g) {
  // A search reads only around the frame: the first and last GOPs are
  // known without any read.
  list.get_gop(frame, g, 0, 0);
  if (g->pic_count > 0 && g->first_frame() <= frame && frame < g->end_frame()) return true;
  for (int n = list.get_first_gop(g, 0); n > 0; n = list.next_gop(g, 0))
    if (g->first_frame() <= frame && frame < g->end_frame()) return true;
  return false;
}

// How far a copy from byte 0 may run before the index says where the range
// ends: count frames at the first sequence header's bit rate (the most a
// stream may spend), with room for headers; a small head when that header
// cannot be read. A short range of a long file then copies little for
// nothing.
uint64_t head_lead(BSFile& in, int count) {
  constexpr uint64_t kSlack = uint64_t(8) << 20;
  // Where the first sequence header is looked for.
  constexpr size_t kHeadBytes = 256 * 1024;
  // Rates vary about the stated one: a quarter more than it.
  constexpr double kRateMargin = 1.25;
  // Not cleared: only the bytes read are looked at. Its pages come in with
  // one call, as the copy ahead waits on this.
  std::unique_ptr<uint8_t[]> head(new uint8_t[kHeadBytes]);
  populate_fresh_pages(head.get(), kHeadBytes);
  const size_t got = in.read(head.get(), kHeadBytes);
  in.seek(FileOffset(), 0);
  SeqHdr seq;
  if (got == 0 || seq.decode(head.get(), int(got)) <= 0 || seq.get_bit_rate() <= 0 || seq.get_frame_rate() <= 0)
    return kSlack;
  const double bytes = double(count) / seq.get_frame_rate() * seq.get_bit_rate() / 8.0 * kRateMargin;
  return bytes >= 1e18 ? UINT64_MAX : uint64_t(bytes) + kSlack;
}

// A trim from frame 0 of a plain elementary video file: opens the output
// (under output's temporary name) and starts copying the input into it
// while the index is built. Null, with output given up, where the input is
// anything else or either file does not open: the trim opens the output
// itself later, so that any refusal reads the same.
std::unique_ptr<CopyAhead> start_head_copy(const char* in, const char* out, int count, JobControl& ctl,
                                          OutputPath& output, BSFile* file, BSFile* source) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(in, nullptr), &std::free);
  // The probe the index makes too (its result is kept).
  if (real && is_video_es_kind(mpegfile_get_stream_type(real.get())) && !output.begin(out, {in}) &&
      !output.direct()) {
    int out_err = 0, in_err = 0;
    BSFile o(output.write_name().c_str(), 2, &out_err);
    BSFile i(in, 1, &in_err);
    if (!out_err && !in_err && i.kind() == BSFile::Kind::plain) {
      *file = std::move(o);
      *source = std::move(i);
      return std::make_unique<CopyAhead>(*file, *source, ctl, head_lead(*source, count));
    }
  }
  output.discard();
  return nullptr;
}

// Drops from the caches, once the trim is done with it, a length the trim
// opened as an estimate: later opens in the process must measure exactly.
struct ForgetEstimate {
  const char* name = nullptr;
  ~ForgetEstimate() {
    if (name) forget(name);
  }
};

// The index the trim picks its GOPs from. The whole file from frame 0 is
// the same byte range whatever the exact frame count, so the open first
// estimates the length (no walk over every GOP header); any other range
// needs the exact count and the file is measured. Null where it does not
// index.
std::unique_ptr<GOPList> trim_index(const char* in, int start, int count, ForgetEstimate* forget_after) {
  const bool estimated_before = length_estimated_now(in);
  {
    LengthEstimateScope whole_file_only;
    auto list = std::make_unique<GOPList>(in);
    if (!list->is_open() || list->build_index()) return nullptr;
    DeMuxer* dmx = list->get_demuxer();
    const bool estimated = dmx && dmx->is_length_estimated();
    if (!estimated || (start == 0 && count >= list->get_total_frames())) {
      if (estimated && !estimated_before) forget_after->name = in;
      return list;
    }
  }
  // An editor window's estimate stays its own until its walk replaces it.
  if (!estimated_before) forget(in);
  auto list = std::make_unique<GOPList>(in);
  if (!list->is_open() || list->build_index()) return nullptr;
  return list;
}

}  // namespace

int64_t trim_packet(const char* in, const char* out, int start, int count, JobControl* control, TrimReport* report) {
  JobControl own_control;
  JobControl& ctl = control ? *control : own_control;
  TrimReport own_report;
  TrimReport& rep = report ? *report : own_report;
  rep.bytes = 0;
  int64_t written = 0;
  // Written under a temporary name, put in place by a run that ends well or
  // a stop that keeps; otherwise an earlier file of the name stays.
  OutputPath output;
  JobOutcome result = JobOutcome::failed;
  std::string why;
  // The output, and the input's head copied into it while the index is
  // built (a trim from frame 0 of an elementary stream copies from byte 0).
  BSFile file;
  BSFile source;
  bool file_open = false;
  std::unique_ptr<CopyAhead> ahead;
  auto finish = [&](int64_t r) {
    ahead.reset();
    if (result == JobOutcome::done || (result == JobOutcome::stopped && ctl.keep_output())) {
      if (output.commit()) {
        why = std::string("<") + out + ">: " + output.reason();
        trace("ERROR (trim_packet): %s\n", why.c_str());
        result = JobOutcome::failed;
      }
    }
    output.discard();
    ctl.set_progress(100.0);
    ctl.finish(result, r, why);
    return r;
  };
  auto write_failed = [&] {
    why = std::string("cannot write <") + out + ">";
    trace("ERROR (trim_packet): %s\n", why.c_str());
  };

  if (!in || !out || start < 0 || count < 1) {
    trace("ERROR (trim_packet): invalid frame numbers\n");
    trace("      offset = %d, frames = %d\n", start, count);
    why = "invalid frame numbers";
    return finish(0);
  }
  if (start == 0) {
    ahead = start_head_copy(in, out, count, ctl, output, &file, &source);
    file_open = ahead != nullptr;
  }
  ForgetEstimate forget_estimate;
  const std::unique_ptr<GOPList> index = trim_index(in, start, count, &forget_estimate);
  if (!index) {
    trace("ERROR (trim_packet): GOPList::ctor (%s) failed\n", in);
    why = std::string("<") + in + ">: no GOPs to trim";
    return finish(0);
  }
  GOPList& list = *index;
  const int total = list.get_total_frames();
  if (start >= total) {
    trace("ERROR (trim_packet): start = %d > %d = total\n", start, total);
    why = "the range starts after the last frame";
    return finish(0);
  }
  if (count > total - start) count = total - start;
  GOP first, last;
  if (!gop_of(list, start, &first) || !gop_of(list, start + count - 1, &last)) {
    trace("ERROR (trim_packet): GOPList::goto_gop (%d)\n", start);
    return finish(0);
  }
  // Frame 0 takes everything before the first GOP too.
  const FileOffset begin = start == 0 ? FileOffset() : first.start;
  const FileOffset end = last.end;
  rep.start_offset = int64_t(begin.value());
  rep.end_offset = int64_t(end.value());
  if (!end.greater(begin)) {
    trace("ERROR (trim_packet): empty range %lld - %lld\n", (long long)begin.value(), (long long)end.value());
    return finish(0);
  }
  DeMuxer* dmx = list.get_demuxer();
  if (!dmx) return finish(0);
  if (!file_open && output.begin(out, {in})) {
    why = std::string("<") + out + (output.input().empty() ? ">: " + output.reason() : "> is the input");
    trace("ERROR (trim_packet): %s\n", why.c_str());
    return finish(0);
  }
  int err = 0;
  if (!file_open) file = BSFile(output.write_name().c_str(), 2, &err);
  if (err) {
    trace("ERROR (trim_packet): cannot open <%s> for writing\n", out);
    why = std::string("cannot open <") + out + "> for writing";
    return finish(0);
  }
  const bool direct = dmx->is_elementary();
  if (ahead && !direct) {
    // Not the stream the probe said: the output starts afresh.
    ahead->halt();
    ahead.reset();
    if (::truncate(output.write_name().c_str(), 0) != 0) {
      write_failed();
      file.close();
      return finish(0);
    }
    file.seek(FileOffset(), 0);
  }
  // The copy ahead stops where the trim's own copy would: at the range's
  // end or the end of the stream's data, whichever comes first.
  if (ahead) ahead->set_limit(std::min(end.value(), dmx->get_end_of_data().value()));
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kCopyBuffer]);
  const double factor = 100.0 / double(end.value() - begin.value());
  double reported = 0;
  dmx->goto_offset(begin);
  StreamCutter cutter(*dmx);
  if (start > 0) {
    const int n = cutter.start(&file, buf.get(), kCopyBuffer, end);
    if (n < 0) {
      write_failed();
      file.close();
      return finish(written);
    }
    written += n;
    rep.bytes = written;
  }
  result = JobOutcome::done;
  for (;;) {
    if (ahead && ctl.command() == JobCommand::pause) ahead->hold();
    const bool stop = ctl.checkpoint();
    if (ahead) ahead->go_on();
    if (stop) {
      result = JobOutcome::stopped;
      break;
    }
    // The next piece: taken from the copy ahead, file to file (an
    // elementary stream's untouched rest) or through the buffer.
    int64_t n;
    if (ahead)
      n = ahead->take(uint64_t(written), uint64_t(kDirectChunk));
    else if (direct)
      n = cutter.copy_to(&file, kDirectChunk, end);
    else
      n = cutter.copy(buf.get(), kCopyBuffer, end);
    if (n == -2 && ahead) {
      result = JobOutcome::stopped;
      break;
    }
    if (n < 0) {
      // A file-to-file copy that falls short failed to write; the copy
      // through the buffer has traced its own failure.
      if (ahead || direct) write_failed();
      result = JobOutcome::failed;
      break;
    }
    if (n == 0) break;
    if (!direct && file.write(buf.get(), size_t(n)) != size_t(n)) {
      write_failed();
      result = JobOutcome::failed;
      break;
    }
    written += n;
    rep.bytes = written;
    const double p = double(written) * factor;
    if (p - reported >= 0.1) {
      reported = p;
      ctl.set_progress(p < 99.99 ? p : 99.99);
    }
  }
  // In a program stream the last picture's tail shares a packet with the
  // next GOP's header, after the range's end: append that packet with the
  // next GOP blanked.
  const StreamKind type = dmx->get_stream_type();
  if (result == JobOutcome::done && is_program_stream_kind(type)) {
    const int n = cutter.end(buf.get(), kCopyBuffer, &file);
    if (n < 0) {
      write_failed();
      result = JobOutcome::failed;
    } else {
      written += n;
      rep.bytes = written;
    }
  }
  if (ahead) {
    // The copy may have run past a stop: the output holds what was taken.
    const uint64_t copied = ahead->halt();
    ahead.reset();
    if (copied != uint64_t(written) && ::truncate(output.write_name().c_str(), written) != 0) {
      write_failed();
      result = JobOutcome::failed;
    }
  }
  if (result == JobOutcome::done && written == 0) result = JobOutcome::failed;
  file.close();
  return finish(written);
}
