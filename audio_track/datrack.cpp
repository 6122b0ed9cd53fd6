/*
 * Implements the audio track in three layers. DAEditor keeps the clip list, with per-clip facts
 * probed once per source and start times in which each transition overlaps the previous clip; its
 * edit calls turn seconds into edit frames with time_2_frame and recompute the times after each
 * change. TrackClipReader turns one clip into exactly its length of 16-bit PCM at the track's rate
 * and channels, resampling and padding with silence. DATrack reads the clips in order through one
 * or two readers, mixing transitions frame by frame, applying overlay operations and the gain
 * envelope, and calling back when the current clip changes.
 */
#include "audio_track/datrack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "clips/clip_list.h"
#include "clips/clip_streams.h"
#include "clips/mixer.h"
#include "foundation/trace.h"

namespace {

bool audio_only_type(StreamKind t) { return t == StreamKind::mpeg_audio || t == StreamKind::ac3 || t == StreamKind::lpcm; }

// Probes a copy of the clip with a DAPlayer over its whole stream. A stream that cannot be opened,
// or reports no sample rate, leaves default facts with audio false. When the clip has video, its
// period becomes the video frame period and audio_frames is false, so sample counts are derived
// from time rather than from audio frames.
TrackClipFacts probe_facts(MPEG_Clip* c) {
  TrackClipFacts f;
  DAPlayer p;
  // Clips with pictures are timed by their video frames; audio-only clips
  // keep their own frames.
  const bool video = !audio_only_type(c->clip_type) && Clip::is_mpeg_video_type(c->clip_type);
  const double vp = video ? clip_get_video_frame_period(c) : 0.0;
  Clip probe(*c);
  if (p.new_clip(probe, 0.0, 0.0) == 0 && p.get_sample_rate() > 0) {
    f.audio = true;
    f.rate = p.get_sample_rate();
    f.channels = p.get_channels();
    f.samples_per_frame = p.get_samples_per_frame();
    f.period = p.get_frame_period();
    f.bit_rate = p.get_bit_rate();
  }
  if (vp > 0) f.period = vp;
  f.audio_frames = f.audio && vp <= 0;
  return f;
}

}  // namespace

DAEditor::DAEditor() = default;
DAEditor::~DAEditor() = default;

// Only 32, 44.1 and 48 kHz and one or two channels are accepted, the same set the recorder's
// settings check allows.
int DAEditor::init(const EditList& list, int sample_rate, int channels) {
  if (list.empty()) return 1;
  if (sample_rate != 32000 && sample_rate != 44100 && sample_rate != 48000) return 1;
  if (channels != 1 && channels != 2) return 1;
  rate_ = sample_rate;
  channels_ = channels;
  list_ = list;
  return compute_times() > 0 || !list_.empty() ? 0 : 1;
}

// c must be a clip of list_ since the last compute_times, which sets the index both vectors are
// looked up by.
const TrackClipFacts& DAEditor::facts(const MPEG_Clip* c) const { return facts_[size_t(c->index)]; }
double DAEditor::clip_start_time(const MPEG_Clip* c) const { return starts_[size_t(c->index)]; }

// edits_ rises on every call so that enter can tell that a clip at the same address now has new
// contents.
int DAEditor::compute_times() {
  facts_.clear();
  starts_.clear();
  total_ = 0.0;
  ++edits_;
  if (list_.empty()) return 0;
  clip_update(list_);
  int with_audio = 0;
  double end = 0.0;
  for (MPEG_Clip& record : list_) {
    MPEG_Clip* c = &record;
    // Facts are cached by file, stream id, PID and stream kind, so each distinct stream is probed
    // once across all edits; choosing another stream gives a new key.
    const std::string key = c->file_name + "|" + std::to_string(c->audio_stream_id) + "|" +
                            std::to_string(c->audio_pid) + "|" + std::to_string(stream_kind_code(c->clip_type));
    auto it = known_.find(key);
    if (it == known_.end()) it = known_.emplace(key, probe_facts(c)).first;
    const TrackClipFacts& f = it->second;
    c->index = int(facts_.size());
    facts_.push_back(f);
    // A transition pulls the clip back by its transition frames so the two clips overlap. Example:
    // a 100-frame clip at 0.04 s ends at 4.0; the next clip with transition_length 25 starts at
    // 3.0. A start never goes below 0.
    const double start = std::max(0.0, end - c->transition_length * f.period);
    starts_.push_back(start);
    end = start + c->count * f.period;
    with_audio += f.audio ? 1 : 0;
  }
  total_ = end;
  return with_audio;
}

// Edit frames count each transition's overlap once: counts of 100 and 80 joined by a 25-frame
// transition give 155.
int DAEditor::total_frames() const {
  int n = 0;
  for (const MPEG_Clip& c : list_) n += c.count - c.transition_length;
  return n;
}

// The first clip whose end lies beyond t is taken, so a time inside a transition maps to the
// earlier clip. The 1e-9 keeps a time exactly on a frame border, such as 0.12 with 0.04 s frames
// whose quotient may come out as 2.9999999, on frame 3. Times past the last clip give
// total_frames().
int DAEditor::time_2_frame(double t) const {
  if (t <= 0) return 0;
  for (const MPEG_Clip& record : list_) {
    const MPEG_Clip* c = &record;
    const double p = facts(c).period, s = clip_start_time(c);
    if (t < s + c->count * p) {
      const int k = std::max(0, int(std::floor((t - s) / p + 1e-9)));
      return clip_first_edit_frame(c) + std::min(k, c->count);
    }
  }
  return total_frames();
}

// A length of 0 means up to the end of the track; the end is clamped to the total, and an empty
// frame range returns an empty list.
EditList DAEditor::copy(double start, double length) {
  if (length == 0) length = total_ - start;
  const double end = std::min(start + length, total_);
  const int f0 = time_2_frame(start), f1 = time_2_frame(end);
  if (list_.empty() || start < 0 || length < 0 || f1 <= f0) {
    trace("DAEditor::copy (ERROR: %.6f-%.6f:=%.6f): invalid range.\n", start, start + length, length);
    return {};
  }
  return clip_copy(list_, f0, f1 - f0);
}

int DAEditor::cut(double start, double length) {
  if (start == 0 && length == 0) {
    trace("DAEditor::cut (ERROR): won't allow to cut whole (0,0)\n");
    return 1;
  }
  // A length of 0 cuts to the end; an end past the track is traced and clamped rather than
  // refused.
  if (length == 0) length = total_ - start;
  double end = start + length;
  if (end > total_) {
    trace("DAEditor::cut (ERROR): end=%.6f > %.6f=total\n", end, total_);
    end = total_;
  }
  const int f0 = time_2_frame(start), f1 = time_2_frame(end);
  // Cutting every frame would leave no track.
  if (list_.empty() || start < 0 || f1 <= f0 || (f0 == 0 && f1 >= total_frames())) {
    trace("DAEditor::cut (ERROR: %.6f-%.6f:=%.6f): invalid range.\n", start, end, length);
    return 1;
  }
  clip_cut(list_, f0, f1 - f0);
  compute_times();
  return 0;
}

int DAEditor::paste(const EditList& clips, double t, int effect, double seconds) {
  if (list_.empty() || clips.empty() || t < 0) return 1;
  int frame = time_2_frame(t);
  int span = 0;
  // Within half a frame of the end the piece is appended.
  if (t >= total_ - facts(&list_.back()).period / 2) {
    frame = total_frames();
  } else if (effect > 0 && seconds > 0) {
    // The transition's frames are those of the clip after the pasted piece.
    const MPEG_Clip* at = &list_[clip_list_index_of_frame(list_, frame)];
    // The transition is rounded to whole frames of the clip at the paste point, with at least 1:
    // 1.0 s at 0.04 s frames gives 25.
    span = std::max(1, int(seconds / facts(at).period + 0.5));
  }
  // Without a positive span the piece goes in with no effect; the times are recomputed even when
  // the insert is refused.
  const bool taken = clip_insert(list_, clips, frame, span ? effect : 0, span);
  compute_times();
  return taken ? 0 : 1;
}

int DAEditor::add_transition(double start, int effect, double length) {
  const int f0 = time_2_frame(start), f1 = time_2_frame(start + length);
  if (list_.empty() || f1 <= f0 || clip_insert_transitions(list_, f0, effect, f1 - f0) <= 0) return 1;
  compute_times();
  return 0;
}

int DAEditor::add_effect(double start, int effect, double length) {
  MixerOp op = mixer_op_get_function(effect);
  // An operation on one input answers 1 to a call without samples.
  if (!op || op(0, 0, 0, nullptr, nullptr, nullptr, nullptr) != 1) return add_transition(start, effect, length);
  // Only operations on one input reach this point; any other effect, or an id with no operation,
  // is added as a transition between clips.
  const int f0 = time_2_frame(start), f1 = time_2_frame(start + length);
  if (list_.empty() || start < 0 || f1 <= f0 || !clip_add_overlay(list_, effect, f0, f1 - f0)) {
    trace("DAEditor::add_effect (ERROR: %.6f-%.6f): invalid range.\n", start, start + length);
    return 1;
  }
  compute_times();
  return 0;
}

int DAEditor::remove_effects(double start, double length) {
  if (list_.empty() || start < 0 || length < 0) return 1;
  const int f0 = time_2_frame(start);
  // f1 is exclusive: a positive length also takes in the frame at its end, and a zero length still
  // covers the single frame at start.
  const int f1 = std::max(f0 + 1, time_2_frame(start + length) + (length > 0 ? 1 : 0));
  int removed = 0;
  // A transition mixes the last transition_length frames before its clip.
  for (bool again = true; again;) {
    again = false;
    for (int i = 1; i < list_.size(); ++i) {
      const MPEG_Clip* c = &list_[i];
      const int l = clip_last_edit_frame(&list_[i - 1]);
      // The transition belongs at the previous clip's last edit frame l and is removed when its
      // frames reach into the range [f0, f1).
      if (c->transition_length > 0 && l - c->transition_length < f1 - 1 && l >= f0) {
        removed += clip_remove_transitions(list_, l) > 0 ? 1 : 0;
        again = true;  // the frames moved: walk again
        break;
      }
    }
  }
  for (MPEG_Clip& record : list_) {
    MPEG_Clip* c = &record;
    const int first = clip_first_edit_frame(c);
    // Overlays are walked from the back so erasing one does not skip the next; a maps the
    // overlay's source position to an edit frame through the clip's first edit frame and its
    // start.
    for (size_t i = c->overlays.size(); i-- > 0;) {
      const OverlayClip& o = c->overlays[i];
      const int a = first + o.position - c->start;
      if (o.kind == OverlayKind::none && a < f1 && a + o.length > f0) {
        c->overlays.erase(c->overlays.begin() + long(i));
        ++removed;
      }
    }
  }
  // Nothing removed counts as an error and leaves the times as they were.
  if (!removed) {
    trace("DAEditor::remove_effects (ERROR): no effect at %.6f-%.6f\n", start, start + length);
    return 1;
  }
  compute_times();
  return 0;
}

// The file is probed for up to 32 streams, and a pid of 0 or less matches the id on any PID. The
// choice applies to every clip of the same file, and compute_times then probes the new stream
// through its new cache key.
int DAEditor::select_stream(const MPEG_Clip* c, int stream_id, int pid) {
  if (list_.empty() || !c) return 1;
  const std::string file = c->file_name;
  DAList probe;
  int ids[32], pids[32];
  const int n = probe.init(file.c_str(), 0, 0) == 0 ? probe.get_stream_list(ids, pids, 32) : 0;
  bool have = false;
  for (int i = 0; i < n; ++i) have |= ids[i] == stream_id && (pid <= 0 || pids[i] == pid);
  if (!have) {
    trace("DAEditor::select_stream (ERROR): no stream 0x%02x (pid %d) in %s\n", stream_id, pid, file.c_str());
    return 1;
  }
  for (MPEG_Clip& k : list_)
    if (k.file_name == file) {
      k.audio_stream_id = stream_id;
      k.audio_pid = pid;
    }
  compute_times();
  return 0;
}

int DAEditor::replace(const EditList& clips) {
  if (clips.empty()) return 1;
  // An identical list returns 0 without recomputing, so edits_ stays as it was.
  if (!list_.empty() && !mpeg_clip_list_differs(list_, clips)) return 0;
  list_ = clips;
  compute_times();
  return 0;
}

// ---------------------------------------------------------------------------

int TrackClipReader::open(const MPEG_Clip& clip, const TrackClipFacts& f, int64_t total, int64_t pos, int rate,
                          int channels, const double* eq) {
  // Resets the reader for the clip, then skips pos interleaved samples. total is the clip's length
  // in track samples; reads past it give silence.
  if (eq) player_.set_equalizer(eq);
  f_ = f;
  rate_ = rate;
  channels_ = channels;
  fifo_.clear();
  ended_ = false;
  total_ = total;
  produced_ = 0;
  // The player is limited to the clip's own frames; a clip whose audio does not open still yields
  // total samples, all silent.
  audio_ = f.audio && player_.new_clip(clip, clip.start * f.period, clip.count * f.period) == 0;
  src_.reset();
  // A resampler is needed whenever the clip's rate or channel count differs from the track's.
  if (audio_ && (f.rate != rate || f.channels != channels)) src_ = std::make_unique<SampleRateConvertor>(rate, channels);
  // PCM starts at the clip's own sample, not at the start of the frame
  // holding it.
  if (audio_ && !f.audio_frames) pos += std::llround(player_.start_lead() * rate) * channels;
  if (pos <= 0) return 0;
  if (audio_) {
    // Start at the frame holding pos; the rest is read and dropped.
    const int64_t fs = src_ ? 0 : int64_t(f.samples_per_frame) * channels;
    const int64_t k = fs > 0 ? pos / fs : 0;
    // k counts audio frames, whatever frames the clip counts.
    if (k > 0) player_.goto_offset(double(k) * f.samples_per_frame / f.rate);
    // Example: 1152-sample frames in stereo give fs 2304; pos 5000 gives k 2, a jump to 2 × 1152 /
    // 44100 ≈ 0.0522 s, produced_ 4608, and 392 samples read and dropped. With a resampler fs is
    // 0, so everything from the start is read and dropped.
    produced_ = k * fs;
  }
  // Without audio, read only writes zeros and advances produced_, so this loop just moves the
  // position.
  std::vector<int16_t> skip(4096);
  while (produced_ < pos) read(skip.data(), int(std::min<int64_t>(4096, pos - produced_)));
  return 0;
}

bool TrackClipReader::fill(size_t want) {
  // At the stream's end the resampler is flushed once and ended_ stops further reads; the result
  // says whether want samples are buffered.
  while (fifo_.size() < want && !ended_) {
    int n = 0;
    const int16_t* s = player_.get_next_pcm_frame(&n);
    if (!s || n <= 0) {
      if (src_) {
        scratch_.resize(65536);
        const int k = src_->convert_rate(scratch_.data(), int(scratch_.size()), nullptr, 0, f_.rate, f_.channels, true);
        if (k > 0) fifo_.insert(fifo_.end(), scratch_.begin(), scratch_.begin() + k);
      }
      ended_ = true;
      break;
    }
    if (!src_) {
      fifo_.insert(fifo_.end(), s, s + n);
      continue;
    }
    scratch_.resize(size_t(n) * 4 + 8192);
    const int k = src_->convert_rate(scratch_.data(), int(scratch_.size()), s, n, f_.rate, f_.channels, false);
    if (k > 0) fifo_.insert(fifo_.end(), scratch_.begin(), scratch_.begin() + k);
  }
  return fifo_.size() >= want;
}

void TrackClipReader::read(int16_t* out, int n) {
  // real is what remains of the clip's total. produced_ always advances by the full n, so a clip
  // gives exactly total_ samples and then only zeros.
  const int64_t real = std::max<int64_t>(0, std::min<int64_t>(n, total_ - produced_));
  int got = 0;
  if (audio_ && real > 0) {
    fill(size_t(real));
    got = int(std::min<int64_t>(real, int64_t(fifo_.size())));
    std::copy(fifo_.begin(), fifo_.begin() + got, out);
    fifo_.erase(fifo_.begin(), fifo_.begin() + got);
  }
  // Past the clip's sound (or without any): silence, so the length holds.
  std::fill(out + got, out + n, int16_t(0));
  produced_ += n;
}

// ---------------------------------------------------------------------------

DATrack::DATrack() = default;
DATrack::~DATrack() = default;

int DATrack::init(const EditList& list, int sample_rate, int channels) {
  if (DAEditor::init(list, sample_rate, channels) != 0) return 1;
  seek(0.0);
  return 0;
}

// Exact integers when the clip counts audio frames of the track's format: 10 frames of 1152 in
// stereo are 23040 samples. Otherwise the time is rounded once for the whole count, so rounding
// never adds up: 3 frames of 1/25 s at 48000 Hz stereo give round(0.12 × 48000) × 2 = 11520.
int64_t DATrack::frame_samples(const MPEG_Clip* c, int frames) const {
  const TrackClipFacts& f = facts(c);
  if (f.audio_frames && f.rate == rate_ && f.channels == channels_)
    return int64_t(frames) * f.samples_per_frame * channels_;
  return std::llround(frames * f.period * rate_) * channels_;
}

int64_t DATrack::clip_samples(const MPEG_Clip* c) const { return frame_samples(c, c->count); }
// The next clip's transition frames in samples, capped at the previous clip's length; 0 for the
// first clip or a null clip.
int64_t DATrack::overlap_samples(const MPEG_Clip* next) const {
  const MPEG_Clip* prev = next ? prev_of(next) : nullptr;
  return prev ? std::min(frame_samples(next, next->transition_length), clip_samples(prev)) : 0;
}

int64_t DATrack::total_samples() const {
  int64_t n = 0;
  for (const MPEG_Clip& c : list_) n += clip_samples(&c) - overlap_samples(&c);
  return n;
}

// Starts from a division estimate, then corrects it against frame_samples so that
// frame_samples(fr) <= pos < frame_samples(fr + 1) within 0..count despite the rounding in
// frame_samples.
int DATrack::frame_of_sample(const MPEG_Clip* c, int64_t pos) const {
  const TrackClipFacts& f = facts(c);
  const double per = f.audio_frames && f.rate == rate_ && f.channels == channels_
                         ? double(f.samples_per_frame) * channels_
                         : f.period * rate_ * channels_;
  int fr = per > 0 ? int(std::clamp(double(pos) / per, 0.0, double(c->count))) : 0;
  while (fr < c->count && frame_samples(c, fr + 1) <= pos) ++fr;
  while (fr > 0 && frame_samples(c, fr) > pos) --fr;
  return fr;
}

// Applies overlay operations in place, one frame's run of samples at a time so the run gets one
// position. Per frame, only the first covering overlay of kind none with mixer kind 1 is applied;
// nothing happens unless audio ops were switched on.
void DATrack::apply_ops(const MPEG_Clip* c, int64_t pos, int16_t* buf, int n) const {
  if (!audio_ops_ || !c || c->overlays.empty()) return;
  for (int i = 0; i < n;) {
    const int fr = frame_of_sample(c, pos + i);
    // The run is clamped to at least 1 so the loop always advances.
    const int k = int(std::clamp<int64_t>(frame_samples(c, fr + 1) - (pos + i), 1, n - i));
    const int src = c->start + fr;
    for (const OverlayClip& o : c->overlays) {
      if (o.kind != OverlayKind::none || !o.covers(src) || mixer_op_get_kind(o.effect_id) != 1) continue;
      // One gain per frame: the operations use only the ratio of position to span.
      if (MixerOp op = mixer_op_get_function(o.effect_id))
        op(double(src - o.position + o.effect_offset), double(o.effect_span), k, buf + i, buf + i, nullptr, nullptr);
      break;
    }
    i += k;
  }
}

// Re-entering the same clip with no edit in between sends no callbacks. format_cb_ fires only when
// rate or channels differ from the previously shown clip, never for the first one.
void DATrack::enter(MPEG_Clip* c) {
  cur_ = c;
  if (!c || (c == shown_ && edits_ == shown_edits_)) return;
  shown_ = c;
  shown_edits_ = edits_;
  const int r = get_clip_sample_rate(), ch = get_clip_channels();
  const bool changed = shown_rate_ && (r != shown_rate_ || ch != shown_channels_);
  shown_rate_ = r;
  shown_channels_ = ch;
  if (clip_cb_) clip_cb_(c);
  if (changed && format_cb_) format_cb_(1);
}

// Any transition reader is dropped; the current clip's reader starts at pos.
void DATrack::open_current(int64_t pos) {
  pos_ = pos;
  b_.reset();
  a_ = std::make_unique<TrackClipReader>();
  if (cur_) a_->open(*cur_, facts(cur_), clip_samples(cur_), pos, rate_, channels_, eq_.empty() ? nullptr : eq_.data());
}

int DATrack::get_clip_sample_rate() const { return cur_ && facts(cur_).audio ? facts(cur_).rate : rate_; }
int DATrack::get_clip_channels() const { return cur_ && facts(cur_).audio ? facts(cur_).channels : channels_; }
int DATrack::get_clip_bit_rate() const { return cur_ && facts(cur_).audio ? facts(cur_).bit_rate : 0; }
// Without audio, the length of a 1152-sample frame at 44.1 kHz is returned.
double DATrack::get_clip_frame_period() const {
  if (!cur_ || !facts(cur_).audio) return 1152.0 / 44100;
  const TrackClipFacts& f = facts(cur_);
  return double(f.samples_per_frame) / f.rate;
}

// A pid of 0 or less matches any PID. The time is kept and sought again because select_stream
// recomputes the clip times and the reader must reopen on the new stream.
int DATrack::set_abs_id(int stream_id, int pid) {
  if (!cur_ || !facts(cur_).audio) return 1;
  if (cur_->audio_stream_id == stream_id && (pid <= 0 || cur_->audio_pid == pid)) return 0;
  const double at = get_time();
  if (select_stream(cur_, stream_id, pid) != 0) return 1;
  seek(at);
  return 0;
}

// Keeps 64 gains (2 × 32 subbands) for readers opened later and passes them to the open ones; 1
// when set, 0 without gains or a current clip.
int DATrack::set_equalizer(const double* gains) {
  if (!gains || !cur_) {
    trace("DAEditor::get_equalizer_filters (ERROR): _dap_curr=nil\n");
    return 0;
  }
  eq_.assign(gains, gains + 64);
  if (a_) a_->set_equalizer(gains);
  if (b_) b_->set_equalizer(gains);
  return 1;
}

// The last clip takes any time beyond its end. The sample position is clamped to the clip and
// moved past its entry transition, and t is recalculated from it in whole sample frames, so the
// returned time may differ from the one asked.
double DATrack::seek(double t) {
  t = std::clamp(t, 0.0, total_);
  MPEG_Clip* c = list_.empty() ? nullptr : &list_[0];
  while (c && next_of(c) && t >= clip_start_time(c) + c->count * facts(c).period) c = &list_[c->index + 1];
  enter(c);
  int64_t pos = 0;
  if (cur_) {
    pos = std::llround((t - clip_start_time(cur_)) * rate_) * channels_;
    pos = std::clamp<int64_t>(pos, 0, clip_samples(cur_));
    // A clip entered through a transition starts after its mixed frames.
    pos = std::max(pos, overlap_samples(cur_));
    t = clip_start_time(cur_) + double(pos / channels_) / rate_;
  }
  open_current(pos);
  // done_ is the interleaved sample count from the track's start, which scale_pcm turns into the
  // gain envelope's time.
  done_ = std::llround(t * rate_) * channels_;
  return t;
}

double DATrack::get_time() const { return double(done_ / channels_) / rate_; }

// Only the last clip can end the track, once its reader position reaches the clip's length.
bool DATrack::is_end() const { return !cur_ || (!next_of(cur_) && pos_ >= clip_samples(cur_)); }

// Always returns n samples: the buffer starts as zeros, and after the last clip ends the rest
// stays silent while count still says n. Each pass handles one state of pos_ in the current clip:
// before the next clip's overlap, inside it, or past the clip's end.
const int16_t* DATrack::get_pcm(int n, int* count) {
  if (!count || n <= 0) return nullptr;
  out_.assign(size_t(n), 0);
  tmp_a_.resize(size_t(n));
  tmp_b_.resize(size_t(n));
  int got = 0;
  while (got < n && cur_) {
    MPEG_Clip* nx = list_.next_of(cur_->index);
    const int64_t whole = clip_samples(cur_);
    const int64_t o = overlap_samples(nx);
    if (pos_ < whole - o) {
      const int k = int(std::min<int64_t>(n - got, whole - o - pos_));
      a_->read(out_.data() + got, k);
      apply_ops(cur_, pos_, out_.data() + got, k);
      pos_ += k;
      got += k;
      continue;
    }
    if (pos_ < whole) {
      // The transition: this clip's last frames with the next clip's first,
      // one gain per frame of the next clip.
      const int64_t in = pos_ - (whole - o);
      // The next clip's reader opens lazily at the matching sample, which is past 0 after a seek
      // into the transition.
      if (!b_) {
        b_ = std::make_unique<TrackClipReader>();
        b_->open(*nx, facts(nx), clip_samples(nx), in, rate_, channels_, eq_.empty() ? nullptr : eq_.data());
      }
      const int64_t fs = std::max<int64_t>(1, frame_samples(nx, 1));
      const int64_t frame = in / fs;
      // A chunk ends at the next frame border of the next clip, so each chunk gets one gain: with
      // 2304-sample frames and in = 3000, frame is 1 and at most 1608 samples are mixed.
      const int k = int(std::min<int64_t>(n - got, std::min(o, (frame + 1) * fs) - in));
      a_->read(tmp_a_.data(), k);
      apply_ops(cur_, pos_, tmp_a_.data(), k);
      b_->read(tmp_b_.data(), k);
      apply_ops(nx, in, tmp_b_.data(), k);
      // The operations use only the ratio of position to span: whole frames
      // keep each frame's gain exact.
      const double pos = double(frame), span = double(nx->transition_length);
      // Without an operation for the transition id, the old clip plays for the first half of the
      // transition frames and the new one for the rest.
      if (MixerOp op = mixer_op_get_function(nx->transition_id))
        op(pos, span, k, out_.data() + got, tmp_a_.data(), tmp_b_.data(), nullptr);
      else
        std::copy_n(pos < span / 2 ? tmp_a_.data() : tmp_b_.data(), k, out_.data() + got);
      pos_ += k;
      got += k;
      continue;
    }
    if (!nx) break;
    enter(nx);
    // The reader that mixed the transition already stands at o in the next clip and carries on;
    // otherwise a new reader opens there.
    if (b_) {
      a_ = std::move(b_);
      pos_ = o;
    } else {
      open_current(o);
    }
  }
  // The gain is applied before done_ moves, so scale_pcm sees the time of the buffer's first
  // sample.
  scale_pcm(out_.data(), n);
  done_ += n;
  *count = n;
  return out_.data();
}

void DATrack::set_pcm_scale(const std::vector<PCMScalePoint>& points) { scale_ = copy_pcm_scale(points); }

double DATrack::gain_at(double t) const { return pcm_scale_gain_at(scale_, t); }

namespace {

// Toward zero, and held in range: a gain above 1 must not wrap. Clamping
// before the conversion gives what truncating first would.
inline int16_t scaled_sample(int16_t s, double g) {
  const double v = std::clamp(s * g, -32768.0, 32767.0);
  return int16_t(v);
}

}  // namespace

void DATrack::scale_pcm(int16_t* buf, int n) {
  // An envelope of fewer than two points leaves the samples as they are.
  if (scale_.size() < 2 || n <= 0) return;
  // first is the index of the buffer's first sample frame; a partial last frame is counted as
  // whole by rounding frames up.
  const int64_t first = done_ / channels_;
  const int frames = (n + channels_ - 1) / channels_;
  if (gains_.size() < size_t(frames)) gains_.resize(size_t(frames));
  double* g = gains_.data();
  // The frames' times (first + f exactly, as a double), then their gains.
  const double base = double(first);
  // Example: at 44100 Hz with first = 44100, g[0] is 1.0 s; pcm_scale_gains then replaces each
  // time with its gain.
  for (int f = 0; f < frames; ++f) g[f] = (base + f) / rate_;
  pcm_scale_gains(scale_, g, frames);
  // Interleaved stereo with whole frames takes the unrolled path; any other layout walks channels
  // per frame and stops at n.
  if (channels_ == 2 && n == 2 * frames) {
    for (int f = 0; f < frames; ++f) {
      buf[2 * f] = scaled_sample(buf[2 * f], g[f]);
      buf[2 * f + 1] = scaled_sample(buf[2 * f + 1], g[f]);
    }
    return;
  }
  for (int f = 0, i = 0; f < frames; ++f)
    for (int c = 0; c < channels_ && i < n; ++c, ++i) buf[i] = scaled_sample(buf[i], g[f]);
}
