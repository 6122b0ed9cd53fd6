/*
 * Builds the text of a stream info window for a copy of a project. The constructor derives the
 * marked segment's End, Insert and Offset. init() picks the clip that holds the offset frame and
 * shows it. show_clip() either shows a clip's cached streams or clears the fields and queues a
 * read through read_current(). That read runs the reader on a copy of the clip off the window
 * thread, then returns a closure that puts the clip and its streams back into project_ and read_
 * and redraws. Choosing another video or audio stream re-reads a copy with that stream selected.
 * value_text() and set_value_text() convert the segment's seconds to and from time codes or
 * grouped frame numbers.
 */
#include "app/tools/stream_info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "clips/clip_streams.h"
#include "clips/clip_verify.h"
#include "clips/file_info.h"
#include "foundation/ac3.h"
#include "foundation/es_data.h"
#include "foundation/timecode.h"

namespace {

constexpr size_t kMaxStreams = 8;

template <typename... A>
std::string format(const char* fmt, A... args) {
  // snprintf truncates output longer than 511 characters, so the caller gets a shortened string
  // rather than an overrun.
  char text[512];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// Rounds to the nearest frame by adding half a frame and truncating: 1.0 s at 29.97 fps gives
// 29.97 + 0.5 = 30.47, which becomes 30.
int to_frame(double seconds, double rate) { return int(seconds * rate + 0.5); }

// The line of one stream in its selector.
std::string selector_line(const StreamRecord& r, int programs) {
  // A stream of a program stream has pid 0 and shows its id in decimal and hex, as "224 (0xe0)". A
  // transport stream shows its PID instead.
  const ClipInfo& i = r.info;
  if (programs < 2)
    return i.pid == 0 ? format("%3d (0x%02x)", i.stream_id, i.stream_id) : format("%3d (%d)", i.stream_id, i.pid);
  // With two or more programs, every line gets the 1-based program number in front, so that equal
  // stream ids in different programs stay apart.
  return i.pid == 0 ? format("%d - %3d (0x%02x)", r.program + 1, i.stream_id, i.stream_id)
                    : format("%d - %3d (%d)", r.program + 1, i.stream_id, i.pid);
}

// The selector's lines, and the line of the clip's chosen stream (else 0).
void selector_lines(const std::vector<StreamRecord>& records, int stream_id, int pid, std::vector<std::string>* lines,
                    int* chosen) {
  // The program count is the highest program index plus one, and at least 1. A prefix therefore
  // appears only when some record has program 1 or more.
  int programs = 1;
  for (const StreamRecord& r : records) programs = std::max(programs, r.program + 1);
  lines->clear();
  *chosen = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    lines->push_back(selector_line(records[i], programs));
    // If several records match, the last one wins, because the loop keeps overwriting.
    if (records[i].info.stream_id == stream_id && records[i].info.pid == pid) *chosen = int(i);
  }
}

}  // namespace

// For example, 1234567 gives "1,234,567" and 12345 gives "12,345". Negative values fall through to
// plain "%d".
std::string grouped_frames(int f) {
  if (f >= 1000000) return format("%d,%03d,%03d", f / 1000000, f / 1000 % 1000, f % 1000);
  if (f >= 1000) return format("%d,%03d", f / 1000, f % 1000);
  return format("%d", f);
}

void clip_stream_records(Clip* c, std::vector<StreamRecord>* video, std::vector<StreamRecord>* audio) {
  video->clear();
  audio->clear();
  // MPEG multiplexes are queried for up to 24 elementary streams. The two queries are matched by
  // index.
  if (Clip::is_mpeg_video_type(c->clip_type)) {
    // Both lists come from the same demultiplexer in the same order: the
    // descriptions from one, the programs from the other.
    constexpr int kCap = 24;
    std::vector<ClipInfo> info(kCap);
    const int n = clip_get_es_info(c, info.data(), kCap);
    std::vector<ESData> es(kCap);
    MPEG_Clip m(*c);
    const int k = mpeg_clip_get_es_data(&m, es.data(), kCap);
    for (int i = 0; i < n; ++i) {
      // The program comes from the ES data at the same index only when that query returned that
      // many entries. Negative program indexes are clamped to 0.
      StreamRecord r{info[size_t(i)], i < k ? std::max(0, int(es[size_t(i)].program_index)) : 0};
      // Records with a nonzero MPEG version count as video, and all others as audio.
      std::vector<StreamRecord>* to = r.info.mpeg_version > 0 ? video : audio;
      if (to->size() < kMaxStreams) to->push_back(r);
    }
    return;
  }
  // Single-stream clips yield at most one record, in program 0. Audio-only kinds go to the audio
  // list, and every other kind to the video list, but only when its info query succeeds.
  ClipInfo one;
  if (c->clip_type == StreamKind::mpeg_audio || c->clip_type == StreamKind::ac3) {
    if (clip_get_audio_es_info(c, &one, 1)) audio->push_back({one, 0});
  } else if (clip_get_video_es_info(c, &one, 1)) {
    video->push_back({one, 0});
  }
}

// End is the total minus one frame at the last clip's rate. For example, 10.0 s at 25 fps gives
// 9.96. The max() keeps End at 0 for an empty or one-frame project. Insert starts at the midpoint.
// Offset reads header[1] as a frame count and converts it at the frame_rate the member holds when
// the constructor runs.
CStreamInfoDlg::CStreamInfoDlg(const EClip& project) : project_(project) {
  const double total = project_.get_total_time();
  // The last frame's time: the total itself lies one frame past the movie.
  const double last_rate = project_.clips.empty() ? 0.0 : project_.clips.back().frame_rate;
  values[kEnd] = std::max(0.0, total - (last_rate > 0 ? 1.0 / last_rate : 0.0));
  values[kInsert] = total / 2;
  values[kOffset] = frame_rate > 0 ? project_.header[1] / frame_rate : 0.0;
}

std::vector<std::string> CStreamInfoDlg::clip_names() const {
  std::vector<std::string> names;
  // A clip with no file name gets an empty string, so the names stay index-aligned with the clips.
  for (const Clip& c : project_.clips) names.push_back(c.get_file_name() ? c.get_file_name() : "");
  return names;
}

int CStreamInfoDlg::pmt_pid(int i) const {
  return i >= 0 && i < int(read_.size()) && read_[size_t(i)] ? read_[size_t(i)]->pmt : 0;
}

Clip* CStreamInfoDlg::clip() {
  // Null when current is out of range, for example in an empty project.
  return current >= 0 && current < clip_count() ? &project_.clips[size_t(current)] : nullptr;
}

// Works on its own copy of the clip. The PMT PID is filled in only for transport clips with a file
// name whose open() returns 0, and stays 0 otherwise. The stream lists are built before the clip
// is moved into the result.
ClipStreams read_clip_streams(Clip c) {
  ClipStreams r;
  if (c.clip_type == StreamKind::transport && c.get_file_name()) {
    FileInfoFacade info;
    if (info.open(c.get_file_name()) == 0) r.streams.pmt = info.get_ts_info();
  }
  clip_stream_records(&c, &r.streams.video, &r.streams.audio);
  // The clip line's times need the video facts, which may read the file.
  clip_get_video_frame_period(&c);
  r.clip = std::move(c);
  return r;
}

void CStreamInfoDlg::init() {
  // One empty slot per clip, so every clip is read again the first time it is shown.
  read_.assign(project_.clips.size(), std::nullopt);
  const int offset = to_frame(values[kOffset], frame_rate);
  int sum = 0;
  for (size_t i = 0; i < project_.clips.size(); ++i) {
    const Clip& c = project_.clips[i];
    // Runs only while current is still unset, so a caller's choice is kept. It picks the clip
    // whose range [sum, sum+count) holds the offset frame: counts 100 and 200 with offset frame
    // 150 give clip 1.
    if (current < 0 && offset >= sum && offset < sum + c.count) current = int(i);
    sum += c.count;
  }
  // Falls back to the first clip when no range held the offset or the caller's index was out of
  // range.
  if (current < 0 || current >= clip_count()) current = 0;
  show_clip();
}

void CStreamInfoDlg::choose_clip(int index) {
  // Out-of-range indexes and choices made during a pending read are ignored.
  if (index < 0 || index >= clip_count() || reading()) return;
  current = index;
  show_clip();
}

void CStreamInfoDlg::read_current(std::function<void(Clip*)> change, std::function<void()> shown) {
  // The index is captured, not re-read, so the result lands on the clip that was read even if the
  // user has since moved on. The reader is copied into the task, so the worker never reads
  // this->reader.
  const int index = current;
  // Nothing of the window is touched off its thread: the reader goes along.
  reads_.add([this, index, copy = project_.clips[size_t(index)], change = std::move(change), shown = std::move(shown),
              read_file = reader]() mutable -> std::function<void()> {
    if (change) change(&copy);
    // The shared_ptr lets the returned closure be copied as std::function requires without copying
    // the read clip.
    auto read = std::make_shared<ClipStreams>(read_file(std::move(copy)));
    return [this, index, read, shown] {
      project_.clips[size_t(index)] = std::move(read->clip);
      read_[size_t(index)] = std::move(read->streams);
      // Redraws only if the read clip is still the shown one. on_read fires in every case, after
      // the clip and streams have been stored.
      if (index == current) shown();
      if (on_read) on_read();
    };
  });
}

void CStreamInfoDlg::show_clip_line() {
  Clip* c = clip();
  if (!c) return;
  const double start = clip_get_video_start_time(c);
  const double length = clip_get_video_time_of(c);
  // The file time is the total frames over the rate: 300 frames at 25 fps show 12.00. The file
  // size is shown in decimal megabytes (bytes × 0.000001).
  const double file_time = c->frame_rate > 0 ? c->video_frame_total / c->frame_rate : 0.0;
  clip_line = format("   (%d) clip: [%.2f - %.2f] (%d - %d);   total: %.2f (%d);   file: %.3f MB", current + 1, start,
                     start + length, c->start, c->start + c->count, file_time, c->video_frame_total,
                     c->file_size * 0.000001);
}

void CStreamInfoDlg::show_clip() {
  Clip* c = clip();
  if (!c) return;
  // A clip read before is shown from its cache without another read.
  if (size_t(current) < read_.size() && read_[size_t(current)]) return show_streams();
  // Nothing of the clip until its file is read.
  clip_group = clip_line = video_group = video_format = video_text = audio_group = audio_format = audio_text = {};
  video_lines.clear();
  audio_lines.clear();
  video_.clear();
  audio_.clear();
  video_line = audio_line = 0;
  read_current(nullptr, [this] { show_streams(); });
}

// Requires a current clip whose read_ slot is filled. It is reached only from show_clip()'s cached
// branch and from a finished read.
void CStreamInfoDlg::show_streams() {
  Clip* c = clip();
  const char* kind = Clip::get_clip_name(c->clip_type);
  const int pmt = pmt_pid(current);
  clip_group = pmt ? format("Stream Info:  clip %d/%d (%s), PMT-PID: %d", current + 1, clip_count(), kind, pmt)
                   : format("Stream Info:  clip %d/%d (%s)", current + 1, clip_count(), kind);
  show_clip_line();
  // The records are copied into video_ and audio_ so that the choose_* line numbers index the same
  // lists the selector lines were built from.
  video_ = read_[size_t(current)]->video;
  audio_ = read_[size_t(current)]->audio;

  selector_lines(video_, c->video_stream_id, c->video_pid, &video_lines, &video_line);
  show_video_info(c->video_stream_id, c->video_pid);
  selector_lines(audio_, c->audio_stream_id, c->audio_pid, &audio_lines, &audio_line);
  show_audio_info(c->audio_stream_id, c->audio_pid);
}

void CStreamInfoDlg::choose_video(int line) {
  Clip* c = clip();
  // A line outside the list is ignored, as is any choice made while a read is pending.
  if (!c || reading() || line < 0 || line >= int(video_.size())) return;
  video_line = line;
  const ClipInfo r = video_[size_t(line)].info;
  // The line is marked as chosen even when it is already the clip's stream. In that case no read
  // is started.
  if (r.stream_id == c->video_stream_id && r.pid == c->video_pid) return;
  // Another stream's index may have to be walked: off the window thread.
  read_current([r](Clip* copy) { clip_select_video_stream(copy, r.stream_id, r.pid); },
               [this, r] {
                 // After the read, only the clip line and the video description are redrawn. The
                 // selector lines stay as they were.
                 show_clip_line();
                 show_video_info(r.stream_id, r.pid);
               });
}

void CStreamInfoDlg::choose_audio(int line) {
  Clip* c = clip();
  if (!c || reading() || line < 0 || line >= int(audio_.size())) return;
  audio_line = line;
  const ClipInfo r = audio_[size_t(line)].info;
  // Unlike choose_video, this always re-reads, even for the stream already selected. Only the
  // audio description is redrawn afterwards.
  read_current([r](Clip* copy) { clip_select_audio_stream(copy, r.stream_id, r.pid); },
               [this, r] { show_audio_info(r.stream_id, r.pid); });
}

void CStreamInfoDlg::show_video_info(int stream_id, int pid) {
  Clip* c = clip();
  video_format.clear();
  video_text.clear();
  // The group title and its count are set even when there are no video streams, and the format and
  // text stay empty then.
  video_group = format("Video (%d)", int(video_.size()));
  if (!c || video_.empty()) return;
  // The first record is the fallback when none matches. A record with PID 0 matches any requested
  // PID.
  const ClipInfo* r = &video_[0].info;
  for (const StreamRecord& s : video_)
    if (s.info.stream_id == stream_id && (s.info.pid == 0 || s.info.pid == pid)) {
      r = &s.info;
      break;
    }
  // A chroma value of 2 is shown with the "(422)" suffix.
  const bool yuv422 = r->chroma == 2;
  if (Clip::is_still_image_type(c->clip_type)) {
    video_format = c->clip_type == StreamKind::bitmap_image ? "Bitmap" : "JPEG";
    video_text = format(yuv422 ? "\n    resolution: %d x %d (422)" : "\n    resolution: %d x %d", r->width, r->height);
  } else {
    // The bit rate is shown in Mb/s: 8000000 gives 8.000000.
    video_format = format(r->vbr ? "MPEG-%d (VBR)" : "MPEG-%d", r->mpeg_version);
    video_text = format(yuv422 ? "\n    resolution: %d x %d (422)\n    frame rate: %.2f fps\n    bit rate:   %.6f mbs"
                               : "\n    resolution: %d x %d\n    frame rate: %.2f fps\n    bit rate:   %.6f mbs",
                        r->width, r->height, r->frame_rate, r->video_bit_rate * 0.000001);
  }
  // The PID is added to the title only for transport clips whose chosen record has a positive PID.
  if (c->clip_type == StreamKind::transport && r->pid > 0) video_group = format("Video (%d), PID: %d", int(video_.size()), r->pid);
}

void CStreamInfoDlg::show_audio_info(int stream_id, int pid) {
  Clip* c = clip();
  audio_format.clear();
  audio_text.clear();
  audio_group = format("Audio (%d)", int(audio_.size()));
  if (!c || audio_.empty()) return;
  const ClipInfo* r = &audio_[0].info;
  for (const StreamRecord& s : audio_)
    if (s.info.stream_id == stream_id && (pid == 0 || s.info.pid == pid)) {
      r = &s.info;
      break;
    }
  // For example, 48000 Hz shows as 48.00 kHz and 192000 b/s as 192 kbs.
  const double khz = r->sample_rate / 1000.0, kbs = r->audio_bit_rate / 1000.0;
  // A nonzero layer marks MPEG audio. Otherwise the stream is AC-3 or linear PCM.
  if (r->audio_layer) {
    audio_format = format("MPEG Layer-%d", r->audio_layer);
    audio_text = format("\n    channels:    %d\n    sample rate: %.2f kHz\n    bit rate:    %.0f kbs", r->channels, khz, kbs);
  } else {
    const bool ac3 = r->get_audio_type() == StreamKind::ac3;
    audio_format = ac3 ? "Dolby AC-3" : "Linear PCM";
    // AC-3 takes its channel count from the AC-3 field. A language name is appended whenever the
    // lookup returns one.
    const int channels = ac3 ? r->ac3_channels : r->channels;
    const char* name = ac3_language_name(r->ac3_language);
    audio_text = name ? format("\n    channels: %d (%s)\n    sample rate: %.2f kHz\n    bit rate:    %.0f kbs", channels,
                               name, khz, kbs)
                      : format("\n    channels: %d\n    sample rate: %.2f kHz\n    bit rate:    %.0f kbs", channels, khz,
                               kbs);
  }
  if (c->clip_type == StreamKind::transport && r->pid > 0) audio_group = format("Audio (%d), PID: %d", int(audio_.size()), r->pid);
}

std::string CStreamInfoDlg::value_text(int which) const {
  // Any index outside 0..3 yields empty text.
  if (which < 0 || which > 3) return {};
  const double s = values[which];
  // In frame mode the value is rounded to a frame and grouped, so 60.0 s at 25 fps shows "1,500".
  if (!time_format) return grouped_frames(to_frame(s, frame_rate));
  SMPTE_TimeCode tc;
  tc.set_frame_rate(frame_rate);
  tc.set_seconds(s);
  char text[SMPTE_TEXT_SIZE];
  return tc.to_string(text, 1);
}

bool CStreamInfoDlg::set_value_text(int which, const std::string& text) {
  if (which < 0 || which > 3 || frame_rate <= 0) return false;
  if (time_format) {
    SMPTE_TimeCode tc;
    tc.set_frame_rate(frame_rate);
    // A nonzero parse result rejects the text and leaves the value unchanged.
    if (tc.string_2_time(text.c_str()) != 0) return false;
    values[which] = tc.get_seconds();
    return true;
  }
  // Frame numbers, with or without their group separators.
  std::string digits;
  for (const char ch : text) {
    if (ch == ',' || ch == ' ') continue;
    // Any character other than a digit, comma or space rejects the text. So does a tenth digit,
    // which keeps atoi within int: at most 999,999,999.
    if (ch < '0' || ch > '9' || digits.size() >= 9) return false;
    digits += ch;
  }
  if (digits.empty()) return false;
  // For example, "1,500" at 25 fps stores 60.0 seconds.
  values[which] = std::atoi(digits.c_str()) / frame_rate;
  return true;
}

std::string CStreamInfoDlg::segment_caption() {
  const double total = project_.get_total_time();
  const int frames = project_.get_total_frames();
  // The offset frame is added to the caption only when time codes are shown.
  if (time_format)
    return format("Marked Segment:   (total = %.2f (%d)), offset = %d", total, frames,
                  to_frame(values[kOffset], frame_rate));
  return format("Marked Segment:   (total = %.2f (%d))", total, frames);
}
