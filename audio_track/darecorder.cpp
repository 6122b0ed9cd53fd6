/*
 * Implements the recorder and the save job declared in darecorder.h. audio_record_check_settings
 * validates the settings and may adjust them. DARecorder::init then chooses between copying each
 * clip's frames through one DAPlayer and encoding the DATrack's scaled PCM, and encode_next_frame
 * yields one frame per call in either mode. AudioRecordWriter::record runs the job: checks,
 * OutputPath setup, fopen of the write name, then a loop of encode calls buffered up to 100 frames
 * with progress and stop checks, and finally commit or discard of the output.
 */
#include "audio_track/darecorder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clips/clip_list.h"
#include "foundation/audio_header.h"
#include "foundation/output_path.h"
#include "foundation/trace.h"

// Format errors are counted together so every bad field is traced in one call. The bit rate is
// looked at only when layer, channels and rate pass, since its valid set depends on the layer. A
// near bit rate is not an error: s is changed in place and 0 is returned, so the caller sees the
// rate that will be used.
int audio_record_check_settings(AudioRecordSettings* s) {
  int errors = 0;
  if (s->layer != 1 && s->layer != 2) {
    trace("DAEditor::record (ERROR): layer=%d not supported\n", s->layer);
    ++errors;
  }
  if (s->channels != 1 && s->channels != 2) {
    trace("DAEditor::record (ERROR): channels=%d is illegal\n", s->channels);
    ++errors;
  }
  if (s->sample_rate != 44100 && s->sample_rate != 48000 && s->sample_rate != 32000) {
    trace("DAEditor::record (ERROR): sample_rate=%.1f kHz not supported\n", s->sample_rate / 1000.0);
    ++errors;
  }
  if (errors) return errors;
  const int valid = mpeg_audio_nearest_bit_rate(s->bit_rate, s->layer);
  if (valid <= 0) {
    trace("DAEditor::record (ERROR): bit rate=%d not supported\n", s->bit_rate);
    return 1;
  }
  if (valid != s->bit_rate) {
    trace("DAEditor::record (Warning): valide bit rate=%.3f for %.3f kbs\n", valid / 1000.0, s->bit_rate / 1000.0);
    s->bit_rate = valid;
  }
  return 0;
}

DARecorder::DARecorder() = default;
DARecorder::~DARecorder() = default;

int DARecorder::init(const EditList& list, const std::vector<PCMScalePoint>& gain, const AudioRecordSettings& s) {
  s_ = s;
  track_.set_audio_ops(true);  // the audio editor's range
  if (track_.init(list, s.sample_rate, s.channels) != 0) return 1;
  track_.set_pcm_scale(gain);
  bool unity = true;
  // An empty gain envelope leaves unity true; any point further than 0.0001 from 1 forces
  // encoding.
  for (const PCMScalePoint& p : track_.get_pcm_scale()) unity = unity && std::fabs(p.gain - 1.0) < 0.0001;
  // Frames are copied only when nothing changes the sound and every clip
  // is already a stream of the asked format.
  copy_ = unity;
  for (const MPEG_Clip& record : track_.list()) {
    if (!copy_) break;
    const MPEG_Clip* c = &record;
    const TrackClipFacts& f = track_.facts(c);
    // A throwaway player is opened over the whole stream (length 0) only to read its format; the
    // clip's own start and count are applied later by open_clip.
    DAPlayer p;
    copy_ = f.audio && c->transition_length == 0 && !mpeg_clip_has_non_image_overlay(c) && c->clip_type != StreamKind::lpcm &&
            p.new_clip(*c, 0.0, 0.0) == 0 &&
            p.list() && !p.list()->is_ac3() && !p.list()->is_lpcm() && p.get_layer() == s.layer &&
            p.get_sample_rate() == s.sample_rate && p.get_channels() == s.channels && p.get_bit_rate() == s.bit_rate;
  }
  // Copy mode walks the clips itself, starting at the first one; the encoder path instead reads
  // the track's mixed PCM from time 0, and left_ counts interleaved samples (all channels), the
  // unit get_pcm uses.
  if (copy_) {
    clip_ = track_.list().empty() ? nullptr : &track_.list()[0];
    return open_clip() ? 0 : 1;
  }
  enc_ = std::make_unique<AudioEncoder>(s.sample_rate, s.channels, s.bit_rate, s.layer, 2);
  track_.seek(0.0);
  left_ = track_.total_samples();
  return 0;
}

// Places the shared player on clip_ over the clip's own frames (start and count times the clip's
// frame period) and skips clips with no frames. Returns false only when a clip's audio fails to
// open; running off the end leaves clip_ null and still returns true, which encode_next_frame
// reads as the end.
bool DARecorder::open_clip() {
  while (clip_) {
    const double p = track_.facts(clip_).period;
    if (player_.new_clip(*clip_, clip_->start * p, clip_->count * p) != 0) return false;
    clip_frames_left_ = clip_->count;
    if (clip_frames_left_ > 0) return true;
    clip_ = track_.next_of(clip_);
  }
  return true;
}

int DARecorder::get_max_frame_bytes() const {
  // An encoder's frames are bounded by its own figure; copied frames are bounded by the largest
  // frame in any clip's access-unit list, with a floor of 1 so a buffer sized from it is never
  // empty.
  if (enc_) return enc_->max_frame_bytes();
  int most = 0;
  for (const MPEG_Clip& c : track_.list()) {
    DAPlayer p;
    if (p.new_clip(c, 0.0, 0.0) == 0 && p.list()) most = std::max(most, p.list()->get_max_frame_size());
  }
  return std::max(most, 1);
}

double DARecorder::get_frame_duration() const {
  return (s_.layer == 1 ? 384.0 : 1152.0) / s_.sample_rate;
}

bool DARecorder::is_done() const { return done_; }

int DARecorder::encode_next_frame(uint8_t* out, int size) {
  if (done_) return 0;
  if (copy_) {
    // Moves to the next clip once the current one's frame budget is spent; a clip that fails to
    // open ends the job.
    while (clip_ && clip_frames_left_ <= 0) {
      clip_ = track_.next_of(clip_);
      if (!open_clip()) clip_ = nullptr;
    }
    if (!clip_) {
      done_ = true;
      return 0;
    }
    // A frame that does not fit in size, or the player's end, yields 0 and ends the job; the
    // clip's frame budget is spent either way.
    const int n = player_.get_next_frame(out, size);
    --clip_frames_left_;
    if (n <= 0) done_ = true;
    return std::max(n, 0);
  }
  if (left_ <= 0) {
    done_ = true;
    return 0;
  }
  // per is one encoder frame of interleaved samples, e.g. 1152 × 2 = 2304 for layer II stereo. The
  // last request is cut to left_, so the final frame may hold fewer samples, and the encoder is
  // told how many per channel.
  const int per = enc_->samples_per_frame() * s_.channels;
  int got = 0;
  const int16_t* pcm = track_.get_pcm(int(std::min<int64_t>(per, left_)), &got);
  left_ -= got;
  const int n = enc_->encode_next_frame(out, size, pcm, got / s_.channels);
  if (left_ <= 0) done_ = true;
  return n;
}

// ---------------------------------------------------------------------------

AudioRecordWriter::AudioRecordWriter(std::string file, EditList list, const std::vector<PCMScalePoint>& gain,
                                     const AudioRecordSettings& s, JobControl* control)
    : file_(std::move(file)), list_(std::move(list)), gain_(gain), s_(s), control_(control) {}

AudioRecordWriter::~AudioRecordWriter() = default;

int AudioRecordWriter::record() {
  JobControl own_control;
  // Without a caller's control, a local one takes the calls, so the rest of the job needs no null
  // checks.
  JobControl& ctl = control_ ? *control_ : own_control;
  std::string failure = "<" + file_ + ">: the audio save failed";
  // The system's cause of the first failed file operation goes into the
  // message (a full disk reads differently from a missing folder).
  int cause = 0;
  // Only the first failure's cause is kept; when errno is 0, EIO is used so that a noted failure
  // always has a cause.
  auto note_cause = [&] {
    if (!cause) cause = errno ? errno : EIO;
  };
  // Maps the result to the job outcome. Only a failure carries the message, with the system cause
  // appended when one was noted.
  auto finish = [&](int result) {
    if (cause) failure += std::string(": ") + std::strerror(cause);
    // Progress always ends at 100 so that a progress display closes.
    ctl.set_progress(100.0);
    ctl.finish(result == kRecordOk ? JobOutcome::done
               : result == kRecordCancelled ? JobOutcome::stopped
                                            : JobOutcome::failed,
               result, result == kRecordFailed ? failure : std::string());
    return result;
  };
  // Nothing is touched until the job is known to be able to run: a refused
  // record leaves an existing file as it was.
  int errors = audio_record_check_settings(&s_);
  // The clips' files are handed to OutputPath so it can refuse a target that is also one of the
  // sources.
  std::vector<std::string> sources;
  for (const MPEG_Clip& c : list_)
    if (c.get_file_name()) sources.emplace_back(c.get_file_name());
  OutputPath output;
  DARecorder rec;
  if (!errors && rec.init(list_, gain_, s_) != 0) ++errors;
  // errno is cleared so that a failure inside begin or fopen is not blamed on an earlier call.
  errno = 0;
  // begin returns nonzero on failure. A non-empty input() means the target is one of the sources,
  // which has no system cause; otherwise the cause comes from output.error().
  if (!errors && output.begin(file_.c_str(), sources)) {
    if (!output.input().empty()) {
      trace("AudioRecordWriter::record (ERROR): <%s> is one of its own sources\n", file_.c_str());
    } else {
      errno = output.error();
      note_cause();
      trace("AudioRecordWriter::record (ERROR): <%s>: %s\n", file_.c_str(), output.failure().c_str());
    }
    ++errors;
  }
  // Frames go to write_name, not to file_ itself, and the target is replaced only by commit.
  FILE* f = errors ? nullptr : std::fopen(output.write_name().c_str(), "wb");
  if (!f) {
    if (!errors) {
      note_cause();
      trace("AudioRecordWriter::record (ERROR): fopen (%s) failed\n", output.write_name().c_str());
    }
    return finish(kRecordFailed);
  }
  const int most = rec.get_max_frame_bytes();
  // The buffer holds 100 of the largest frames. It is flushed whenever less than one largest frame
  // of room is left, so every encode call has room for a whole frame.
  std::vector<uint8_t> buf(size_t(most) * 100);
  size_t fill = 0;
  bool write_ok = true, cancelled = false;
  // Expected frame count, rounded: 10 s of layer II at 44100 Hz is 10 / 0.026122 ≈ 382.8, so 383
  // frames and a step of about 0.261 percent each.
  const double total = std::trunc(rec.get_time() / rec.get_frame_duration() + 0.5);
  // An empty range has no steps: it goes straight to 100.
  const double step = total > 0 ? 100.0 / total : 0.0;
  int shown = 0;
  for (;;) {
    // The stop check comes before each frame, so a stop is seen within one frame of encoding.
    if (ctl.checkpoint()) {
      cancelled = true;
      break;
    }
    const int n = rec.encode_next_frame(buf.data() + fill, int(buf.size() - fill));
    if (n <= 0) break;
    fill += size_t(n);
    ++frames_;
    if (buf.size() - fill < size_t(most)) {
      write_ok = std::fwrite(buf.data(), 1, fill, f) == fill;
      fill = 0;
      if (!write_ok) {
        // Nothing more can land: stop encoding the rest.
        note_cause();
        break;
      }
    }
    // Progress stays below 100 until finish, even when more frames arrive than estimated, and it
    // is reported only when its whole part grows.
    double pct = double(frames_) * step;
    if (pct >= 100.0) pct = 99.9;
    if (int(pct) > shown) {
      shown = int(pct);
      ctl.set_progress(pct);
    }
    if (rec.is_done()) break;
  }
  // The tail of the buffer is written only if every earlier write succeeded.
  if (write_ok && fill && std::fwrite(buf.data(), 1, fill, f) != fill) {
    note_cause();
    write_ok = false;
  }
  // fclose can fail while flushing buffered data, so its result counts as a write failure, keeping
  // any earlier cause.
  if (std::fclose(f) != 0 && write_ok) {
    note_cause();
    write_ok = false;
  }
  // A write failure always discards the output; a stop discards it unless the control asks to keep
  // what was written.
  const bool remove = !write_ok || (cancelled && !ctl.keep_output());
  if (remove) {
    output.discard();
  } else if (output.commit()) {
    errno = output.error();
    note_cause();
    write_ok = false;
  }
  if (!write_ok) trace("AudioRecordWriter::record (ERROR): writing <%s> failed\n", file_.c_str());
  return finish(!write_ok ? kRecordFailed : cancelled ? kRecordCancelled : kRecordOk);
}
