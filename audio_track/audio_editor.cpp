/*
 * Wraps one DATrack behind edits given as time ranges in seconds, turning EClip projects into edit
 * lists and back. A project loads from a clip-list file or, failing that, as a single WAVE clip,
 * and create takes its rate and channel count from the first clip before checking them. Cut, paste
 * and effect edits check the range against the track length, note the play position, edit, then
 * restore the position moved by whatever length changed before it. Recording copies the range and
 * rebases the gain envelope so the writer owns its own data.
 */
#include "audio_track/audio_editor.h"

#include <algorithm>
#include <cmath>

#include "audio_codec/wave.h"
#include "clips/clip_list.h"
#include "clips/cliplist_file.h"
#include "clips/clip_streams.h"
#include "foundation/trace.h"

namespace {


}  // namespace

int AudioEditor::load_project(const char* file, EClip* out) {
  out->clear();
  // A clip-list file counts only when it parses and yields at least one clip; otherwise the record
  // is cleared again so nothing partial reaches the WAVE fallback.
  if (out->init(file, 0) == 0 && !out->clips.empty()) return 0;
  out->clear();
  Clip c;
  if (clip_of_wave_file(file, &c) != 0) return 1;
  out->clips.push_back(c);
  out->file_name = file;
  return 0;
}

void AudioEditor::get_default_format(const EClip& project, int* rate, int* channels) {
  *rate = 44100;
  *channels = 2;
  // 44100 Hz stereo stays when the project is empty or when the first clip's stream gives no
  // positive rate and channel count.
  if (project.clips.empty()) return;
  Clip c = project.clips.front();
  // An LPCM clip carries its format in the clip record itself; other kinds are probed from their
  // elementary stream.
  if (c.clip_type == StreamKind::lpcm) {
    *rate = c.sample_rate;
    *channels = c.channels;
    return;
  }
  ClipInfo info;
  if (clip_get_audio_es_info(&c, &info, 1) > 0 && info.sample_rate > 0 && info.channels > 0) {
    *rate = info.sample_rate;
    *channels = info.channels;
  }
}

int AudioEditor::check_sample_rate(int rate) {
  // Only 32000, 44100 and 48000 pass; any other rate falls back to 44100 with a trace rather than
  // failing.
  if (rate == 44100 || rate == 48000 || rate == 32000) return rate;
  trace("AudioEditor::ctor (ERROR): invalid sf value (%d)\n", rate);
  return 44100;
}

int AudioEditor::check_channels(int channels) {
  if (channels == 2 || channels == 1) return channels;
  trace("AudioEditor::ctor (ERROR): invalid ch value (%d)\n", channels);
  return 2;
}

void AudioEditor::create(const char* file, int* error, int sample_rate, int channels) {
  track_.reset();
  EClip project;
  if (load_project(file, &project) == 0) {
    int r = 0, ch = 0;
    get_default_format(project, &r, &ch);
    if (sample_rate == 0) sample_rate = r;
    if (channels == 0) channels = ch;
    const EditList list = eclip_2_mpeg_clip(project, 0);
    if (!list.empty()) {
      auto t = std::make_unique<DATrack>();
      t->set_audio_ops(true);
      // Both checks run after the 0 substitution, so a 0 argument with a 22050 Hz LPCM clip still
      // ends at 44100.
      if (t->init(list, check_sample_rate(sample_rate), check_channels(channels)) == 0) {
        t->set_pcm_scale(project.pcm_scale);
        track_ = std::move(t);
      }
    }
  }
  // track_ was reset first, so a failed load or init leaves no track and reports 1.
  if (error) *error = track_ ? 0 : 1;
}

void AudioEditor::create_empty() {
  track_ = std::make_unique<DATrack>();
  track_->set_audio_ops(true);
}

EClip* AudioEditor::copy(double start, double length) {
  const double total = get_length();
  // The 1e-9 slack lets a range ending exactly at the track's end pass despite rounding in start +
  // length.
  if (!track_ || start < 0 || length < 0 || start + length > total + 1e-9) {
    trace("AudioEditor::copy (ERROR): start=%.3f, length=%.3f, total=%.3f\n", start, length, total);
    return nullptr;
  }
  const EditList list = track_->copy(start, length);
  return list.empty() ? nullptr : mpeg_clip_2_eclip(list);
}

// Clamped because the shifted position can fall outside the new length; callers reach this only
// after checking track_.
void AudioEditor::restore(double at) { track_->seek(std::clamp(at, 0.0, track_->get_total())); }

int AudioEditor::cut(double start, double length) {
  const double total = get_length();
  if (!track_ || start < 0 || length < 0 || start + length > total + 1e-9) {
    trace("AudioEditor::cut (ERROR): start=%.3f, length=%.3f, total=%.3f\n", start, length, total);
    return 0;
  }
  const double at = track_->get_time();
  if (track_->cut(start, length) != 0) return 0;
  // After the cut the position moves back by what went; inside it, to its start.
  restore(at >= start + length ? at - (total - track_->get_total()) : std::min(at, start));
  return 1;
}

int AudioEditor::paste(const EClip& clips, double t, int effect, double seconds) {
  const double total = get_length();
  if (!track_ || t < 0 || t > total + 1e-9) {
    trace("AudioEditor::paste (ERROR): insert=%.3f, total=%.3f\n", t, total);
    return 0;
  }
  const EditList list = eclip_2_mpeg_clip(clips, 0);
  if (list.empty()) return 0;
  const double at = track_->get_time();
  if (track_->paste(list, t, effect, seconds) != 0) return 0;
  // Example: pasting 2 s at t = 4 into 10 s; a position at 5 s becomes 5 + 12 - 10 = 7 s, one at 3
  // s stays.
  restore(at >= t ? at + track_->get_total() - total : at);
  return 1;
}

int AudioEditor::replace(const EClip& project) {
  if (!track_) return 0;
  const EditList list = eclip_2_mpeg_clip(project, 0);
  if (list.empty() || track_->replace(list) != 0) return 0;
  // Old positions mean nothing in the new list, so playback restarts at 0.
  track_->seek(0.0);
  return 1;
}

int AudioEditor::add_effect(double start, int effect, double length) {
  if (!track_) return 0;
  const double at = track_->get_time();
  if (track_->add_effect(start, effect, length) != 0) return 0;
  restore(at);
  return 1;
}

int AudioEditor::remove_effects(double start, double length) {
  if (!track_) return 0;
  const double at = track_->get_time(), total = track_->get_total();
  if (track_->remove_effects(start, length) != 0) return 0;
  // A transition removed before the position lengthens the track by its frames.
  restore(at >= start ? at + track_->get_total() - total : at);
  return 1;
}

int AudioEditor::get_audio_streams(const char* file, double* duration, int* ids, int* pids, int max) {
  if (duration) *duration = 0.0;
  if (!file || max < 1) return 0;
  DAList list;
  // A demuxable file reports at most 32 streams, trimmed to max; otherwise a readable WAVE file
  // reports one stream with id 0xC0 and PID 0.
  if (list.init(file, 0, 0) == 0) {
    std::vector<int> i(32), p(32);
    const int n = std::min(list.get_stream_list(i.data(), p.data(), 32), max);
    for (int k = 0; k < n; ++k) {
      if (ids) ids[k] = i[size_t(k)];
      if (pids) pids[k] = p[size_t(k)];
    }
    if (duration) *duration = list.get_length();
    return n;
  }
  WaveFile w;
  if (w.open(file, 1) != 0) return 0;
  if (duration) *duration = w.get_duration();
  w.close();
  if (ids) ids[0] = 0xC0;
  if (pids) pids[0] = 0;
  return 1;
}

int AudioEditor::set_abs_id(int stream_id, int pid) { return track_ && track_->set_abs_id(stream_id, pid) == 0 ? 1 : 0; }

void AudioEditor::set_pcm_scale(const std::vector<PCMScalePoint>& points) {
  if (track_) track_->set_pcm_scale(points);
}

const int16_t* AudioEditor::get_pcm(int* count) {
  if (!track_) {
    if (count) *count = 0;
    return nullptr;
  }
  // Asks for one frame: 1152 samples for each output channel.
  return track_->get_pcm(track_->get_channels() * 1152, count);
}

std::unique_ptr<AudioRecordWriter> AudioEditor::make_record_writer(const char* file, const AudioRecordSettings& s,
                                                                  double start, double length, JobControl* control) {
  const double total = get_length();
  // A range running past the end is shortened to end there rather than refused.
  if (track_ && start + length > total) {
    trace("DAEditor::record (ERROR): start=%.3f, length=%.3f, total=%.3f\n", start, length, total);
    length = total - start;
  }
  EditList list = track_ && start >= 0 && length > 0 ? track_->copy(start, length) : EditList();
  if (list.empty()) {
    trace("DAEditor::record (ERROR): copy (%.3f, %.3f) failed\n", start, length);
    if (control) {
      control->set_progress(100.0);
      control->finish(JobOutcome::failed, kRecordFailed, "nothing to save in that range");
    }
    return nullptr;
  }
  // The envelope moves with the range: its time 0 is the range's start.
  std::vector<PCMScalePoint> gain = track_->get_pcm_scale();
  // Example: a gain point at 12.5 s in a range starting at 10 s lands at 2.5 s in the writer.
  for (PCMScalePoint& p : gain) p.time = float(p.time - start);
  return std::make_unique<AudioRecordWriter>(file ? file : "", std::move(list), gain, s, control);
}

int AudioEditor::record(const char* file, const AudioRecordSettings& s, double start, double length,
                        JobControl* control, int64_t* frames) {
  if (frames) *frames = 0;
  std::unique_ptr<AudioRecordWriter> w = make_record_writer(file, s, start, length, control);
  if (!w) return kRecordFailed;
  const int r = w->record();
  // The count is passed on even when record failed, as whatever the writer reached.
  if (frames) *frames = w->frames();
  return r;
}
