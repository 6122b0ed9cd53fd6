/*
 * Formats the ".mbs" segment lists and their Info text, and drives the time-stamp scan behind the
 * MBS Scan window. set_input opens a fresh scanner off the window thread and swaps it in, clearing
 * the old segments, only once its open succeeded. scan_or_pause starts the scan on the tool job,
 * or toggles its pause while it runs. When the job ends, its end handler turns the scanner's lists
 * into segments for kinds 1 to 3, writes each one's file beside the input, and selects the first
 * kind that has any. ok_files then hands over that kind's files, or the input itself.
 */
#include "app/tools/mbs_scan.h"

#include <cmath>
#include <cstdio>
#include <strings.h>

#include "app/shell/kept_file.h"
#include "app/tools/tool_text.h"
#include "demux/timestamp_scan.h"
#include "engine/tool_facades.h"
#include "platform/services.h"

const char* mbs_kind_name(int kind) {
  switch (kind) {
    case 1: return "timebase";
    case 2: return "video";
    case 3: return "audio";
    default: return "";
  }
}

// For example, input "a.mpg" with kind 2 and n 3 gives "a.mpg_video_3.mbs".
std::string mbs_segment_name(const std::string& input, int kind, int n) {
  return input + "_" + mbs_kind_name(kind) + "_" + std::to_string(n) + ".mbs";
}

// "%10.0f" prints each offset rounded to a whole number, right-aligned in ten columns; the input
// is listed as the only file.
std::string mbs_file_text(const std::string& input, double start, double end) {
  char seg[96];
  std::snprintf(seg, sizeof seg, "Segment= %10.0f %10.0f\n", start, end);
  return "[MBSFile]\nNumFile= 1\nFile= " + input + "\n" + seg + "\n";
}

std::string mbs_grouped(double n) {
  // Each group is truncated after adding 0.1. For 1234567: g = int(0.0012 + 0.1) = 0, m =
  // int(1.2346 + 0.1) = 1, k = int(234.567 + 0.1) = 234, u = 567, giving "1,234,567".
  const int g = int(n * 1e-9 + 0.1);
  const double rest = n - g * 1e9;
  const int m = int(rest * 1e-6 + 0.1);
  const int k = int((rest - m * 1e6) * 0.001 + 0.1);
  const int u = int(rest - m * 1e6 - k * 1000.0 + 0.1);
  // With billions, all four groups are printed. With no millions, two are printed, so 512 gives
  // "0,512". Otherwise three are printed.
  char t[64];
  if (g) std::snprintf(t, sizeof t, "%d,%03d,%03d,%03d", g, m, k, u);
  else if (!m) std::snprintf(t, sizeof t, "%d,%03d", k, u);
  else std::snprintf(t, sizeof t, "%d,%03d,%03d", m, k, u);
  return t;
}

// Always returns ten lines: the segment line, the offsets line, four video lines and four audio
// lines.
std::vector<std::string> mbs_info_lines(const MbsSegment& s, int index) {
  std::vector<std::string> out;
  char t[256];
  // index is zero-based; the dialog shows it from 1.
  std::snprintf(t, sizeof t, "Segment #%d: ", index + 1);
  out.push_back(t);
  out.push_back("File Offset (byte):  start = " + mbs_grouped(s.start) + "; end = " + mbs_grouped(s.end) +
                "; length = " + mbs_grouped(s.end - s.start) + " ");
  std::snprintf(t, sizeof t, "MPEG-%d video", s.video.mpeg2 ? 2 : 1);
  out.push_back(t);
  std::snprintf(t, sizeof t, "resolution: %d x %d ", s.video.width, s.video.height);
  out.push_back(t);
  std::snprintf(t, sizeof t, "frame rate: %.2f ", s.video.frame_rate);
  out.push_back(t);
  // Integer division: 6,000,000 bit/s gives kbs 6000, shown as "6,000"; 800,000 gives "800".
  const int kbs = s.video.bit_rate / 1000;
  if (kbs >= 1000) std::snprintf(t, sizeof t, "bit rate (kbs): %d,%03d ", kbs / 1000, kbs % 1000);
  else std::snprintf(t, sizeof t, "bit rate (kbs): %d ", kbs);
  out.push_back(t);
  // A zero sample rate counts as no audio: four empty strings keep the count at ten.
  if (!s.audio.sample_rate) {
    out.insert(out.end(), 4, std::string());
    return out;
  }
  const StreamKind type = s.audio.get_audio_type();
  if (type == StreamKind::ac3) std::snprintf(t, sizeof t, "Dolby AC-3 ");
  else if (type == StreamKind::lpcm) std::snprintf(t, sizeof t, "Linear PCM (uncompressed) ");
  else std::snprintf(t, sizeof t, "MPEG-1 Layer-%d ", s.audio.layer);
  out.push_back(t);
  std::snprintf(t, sizeof t, "sample rate: %.1f kHz ", s.audio.sample_rate / 1000.0);
  out.push_back(t);
  // AC-3 with six channels in either field reads "5.1". Otherwise any count other than 2 is
  // labelled mono.
  if (type == StreamKind::ac3 && (s.audio.full_channels == 6 || s.audio.channels == 6)) std::snprintf(t, sizeof t, "channels: 6 (5.1) ");
  else std::snprintf(t, sizeof t, "channels: %d (%s) ", s.audio.channels, s.audio.channels == 2 ? "stereo" : "mono");
  out.push_back(t);
  std::snprintf(t, sizeof t, "bit rate (kpbs): %d ", s.audio.bit_rate / 1000);
  out.push_back(t);
  return out;
}

// The scanner exists from construction, so scan_ is never null; the job gets a window factory that
// returns none.
MbsScan::MbsScan()
    : scan_(std::make_unique<TimeStampScanFacade>()),
      // The window shows the percentage in its own bar.
      job_([](CSaveProgressDlg*) { return std::unique_ptr<SaveProgressWindow>(); }) {
  scan_->create();
  // Runs on every end, stopped or finished, because the End is not looked at: whatever the scanner
  // listed becomes segments.
  job_.set_on_end([this](const ToolJob::End&) {
    percent_ = 100;
    paused_ = false;
    build_segments();
  });
}

// Joins the scan thread before any member goes, since the running scan uses scan_'s object through
// a raw pointer.
MbsScan::~MbsScan() { job_.stop_and_join(); }

bool MbsScan::set_input(const std::string& name, std::function<void(bool)> taken) {
  if (busy() || reading()) return false;
  // Case-insensitive suffix test, so ".MBS" is refused too.
  if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".mbs") == 0) return false;
  const auto read = [this, name]() -> std::function<bool()> {
    // Held through a shared_ptr because the returned std::function must be copyable, and a lambda
    // owning a unique_ptr is not.
    auto fresh = std::make_shared<std::unique_ptr<TimeStampScanFacade>>(std::make_unique<TimeStampScanFacade>());
    (*fresh)->create();
    // A failed open leaves the current input, scanner and segments as they were.
    if ((*fresh)->open(name.c_str()) != 0) return [] { return false; };
    // The swap replaces the old scanner and resets the segments, percentage and kind together.
    return [this, name, fresh] {
      scan_ = std::move(*fresh);
      for (auto& s : segments_) s.clear();
      input_ = name;
      percent_ = 0;
      kind_ = 1;
      return true;
    };
  };
  return read_input_then(reads_, read, std::move(taken));
}

void MbsScan::scan_or_pause() {
  if (!busy()) {
    if (input_.empty() || reading()) return;
    paused_ = false;
    percent_ = 0;
    for (auto& s : segments_) s.clear();
    // A raw pointer is safe to hand the thread only because set_input refuses while busy, so scan_
    // is not replaced during a scan.
    TimeStampScanFacade* f = scan_.get();
    job_.start([f](JobControl& c) { f->scan(&c); }, {"Scan", input_, 0, 0});
    return;
  }
  paused_ = !paused_;
  if (paused_) job_.pause();
  else job_.resume();
}

void MbsScan::stop() {
  if (busy()) job_.stop(true);
}

void MbsScan::poll() { job_.poll(); }

void MbsScan::build_segments() {
  int first = 0;
  for (int kind = 1; kind <= 3; ++kind) {
    segments_[kind].clear();
    const TimeStampEntry* e = nullptr;
    const int n = scan_->get_list(kind, &e);
    // A null list pointer ends the loop even when a count is returned.
    for (int i = 0; i < n && e; ++i) {
      MbsSegment s;
      // The number counts the segments kept so far. When a file cannot be written, the next
      // segment reuses its number, so the numbering has no gaps.
      s.file = mbs_segment_name(input_, kind, int(segments_[kind].size()) + 1);
      s.start = e[i].start;
      s.end = e[i].end;
      s.video = e[i].video;
      s.audio = e[i].audio;
      if (!write_kept_file(s.file, mbs_file_text(input_, s.start, s.end))) {
        // Reported: a segment the user cannot open is not silently lost.
        platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok,
                                     text_with_name("<%s>: cannot open to write\n", s.file));
        continue;
      }
      segments_[kind].push_back(std::move(s));
    }
    if (!first && !segments_[kind].empty()) first = kind;
  }
  // When no kind has segments, the selected kind stays as it was.
  if (first) kind_ = first;
}

void MbsScan::select_kind(int kind) {
  if (kind >= 1 && kind <= 3) kind_ = kind;
}

const std::vector<MbsSegment>& MbsScan::segments(int kind) const {
  // Kinds outside 1 to 3 map to slot 0, which build_segments never fills, so they get an empty
  // list.
  return segments_[kind >= 1 && kind <= 3 ? kind : 0];
}

std::vector<std::string> MbsScan::ok_files() const {
  std::vector<std::string> files;
  for (const MbsSegment& s : segments(kind_)) files.push_back(s.file);
  // Without segments of the current kind, the whole input is handed over unsplit.
  if (files.empty() && !input_.empty()) files.push_back(input_);
  return files;
}
