/*
 * Keeps the play list, the open track and its sound output, and moves the play position, segment,
 * loop mode and lyrics along with the heard time. Files are probed and tracks opened through the
 * probes_ queue: each job works on copies (the lister or opener, the entry) and returns a function
 * that applies its result through TakeTracks, TakeOpened or InstallTrack, the latter after finding
 * the entry again. Sound is written by FeedBlocks, either from PlayTick on the timer or from the
 * feeding thread, and hold_feed guards the track and output between the two. Without an output
 * device the track is decoded along with the clock so that the time still runs.
 */
#include "app/audio/audio_player.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/audio/equalizer.h"
#include "app/audio/player_feeder.h"
#include "app/shell/sound_output.h"
#include "platform/services.h"

namespace {

// Cap on the streams listed for one file: probe_file sizes its id arrays to it and clamps the
// lister's count to it.
constexpr int kMaxStreams = 32;

// The path up to its last '/', e.g. "a/b/c.mp3" gives "a/b"; a path without '/' gives an empty
// folder.
std::string folder_of(const std::string& path) {
  const size_t p = path.find_last_of('/');
  return p == std::string::npos ? std::string() : path.substr(0, p);
}

}  // namespace

AudioPlayer::AudioPlayer() : AudioPlayer(Deps{}) {}

AudioPlayer::AudioPlayer(Deps deps) : deps_(std::move(deps)) {
  // Null dependencies get their defaults here, so the rest of the class calls them without checks.
  if (!deps_.make_sink) deps_.make_sink = [] { return make_audio_sink(); };
  if (!deps_.random) deps_.random = default_random15();
  if (!deps_.open_track) deps_.open_track = open_engine_track;
  if (!deps_.list_streams) deps_.list_streams = list_engine_streams;
  // Both queues' busy changes ask for a redraw, so the widget sees busy() flip.
  probes_.set_busy_observer([this](bool) { changed(); });
  writes_.set_busy_observer([this](bool) { changed(); });
  const int v = audio_volume.load();
  // A stored volume outside 0..80 (e.g. -1 or 95) falls back to 40.
  volume_ = v >= 0 && v <= 80 ? v : 40;
  // Bit 1 is the left channel, bit 2 the right; neither stored means both (3).
  channel_sel_ = (audio_channel_left.load() ? 1 : 0) | (audio_channel_right.load() ? 2 : 0);
  if (channel_sel_ == 0) channel_sel_ = 3;
}

AudioPlayer::~AudioPlayer() { Shutdown(); }

void AudioPlayer::Shutdown() {
  // What is being probed or opened no longer reaches the player.
  probes_.cancel();
  // Joined first: the feeding thread waits for the hold taken below.
  StopFeeder();
  auto hold = hold_feed();
  if (playing_) StopPlay();
  track_.reset();
  // The output was made over the raw sink pointer, so it is closed and freed before the sink goes.
  if (out_) out_->close();
  out_.reset();
  sink_.reset();
}

int64_t AudioPlayer::now_ms() const {
  // An injected clock wins over the platform's; with neither, every time reads 0.
  Clock* c = deps_.clock ? deps_.clock : platform().clock;
  return c ? c->now_ms() : 0;
}

void AudioPlayer::changed() {
  if (on_changed) on_changed();
}

// ---- play list ----

AudioPlayer::Probed AudioPlayer::probe_file(const AudioStreamLister& list, const std::string& path) {
  // Static and given the lister by value, so it can run in a queue job without touching the
  // player.
  Probed found;
  found.path = path;
  found.ids.assign(kMaxStreams, 0);
  found.pids.assign(kMaxStreams, 0);
  // A lister reporting more streams than kMaxStreams is cut to kMaxStreams; unused ids and pids
  // stay 0.
  found.count = std::min(list(path, &found.duration, found.ids.data(), found.pids.data(), kMaxStreams), kMaxStreams);
  return found;
}

int AudioPlayer::listed_index(const std::string& path) const {
  // Matches by same_track against an entry holding only the path; the first match wins.
  AudioTrackEntry probe;
  probe.path = path;
  for (size_t i = 0; i < list_.size(); ++i)
    if (same_track(list_[i], probe)) return int(i);
  return -1;
}

int AudioPlayer::entry_index(const AudioTrackEntry& entry) const {
  // Unlike listed_index, the stream id and pid must match too, so of a file's several stream
  // entries exactly this one is found.
  for (size_t i = 0; i < list_.size(); ++i)
    if (same_track(list_[i], entry) && list_[i].stream_id == entry.stream_id && list_[i].pid == entry.pid)
      return int(i);
  return -1;
}

// Probes on the calling thread; a listed path returns its index without a probe and leaves *added
// at 0.
int AudioPlayer::AddFileToPlayList(const std::string& path, int* added) {
  if (added) *added = 0;
  const int listed = listed_index(path);
  if (listed >= 0) return listed;
  return AddProbed(probe_file(deps_.list_streams, path), added);
}

// One entry per stream. With a single stream the entry keeps stream 0 and stands for the whole
// file; with several, each gets its id, pid and place 1..n. E.g. three streams added to a
// five-entry list become entries 5, 6, 7 and 5 is returned. A count of 0 adds nothing and returns
// -1.
int AudioPlayer::AddProbed(const Probed& found, int* added) {
  if (added) *added = 0;
  // Listed while the probe ran: the entry there stays.
  const int listed = listed_index(found.path);
  if (listed >= 0) return listed;
  const int n = found.count;
  if (n < 1) return -1;
  const int first = int(list_.size());
  for (int k = 0; k < n; ++k) {
    AudioTrackEntry e;
    e.path = found.path;
    // A negative or zero duration is stored as 0; a positive one is truncated to whole seconds.
    e.duration = found.duration > 0 ? int(found.duration) : 0;
    if (n > 1) {
      e.stream_id = found.ids[size_t(k)];
      e.pid = found.pids[size_t(k)];
      e.place = k + 1;
    }
    list_.push_back(std::move(e));
  }
  if (added) *added = 1;
  // The track folder moves only when entries were really added.
  folders.track = folder_of(found.path);
  return first;
}

bool AudioPlayer::AppendEntry(const AudioTrackEntry& e) {
  // Not probed or opened: an entry whose file same_track already matches is refused.
  for (const AudioTrackEntry& x : list_)
    if (same_track(x, e)) return false;
  list_.push_back(e);
  return true;
}

void AudioPlayer::AddTracks(const std::vector<std::string>& paths) {
  // One job probes all paths in order and hands every result to TakeTracks at once; the lister is
  // copied so the job never reads deps_.
  probes_.add([this, paths, list = deps_.list_streams]() -> std::function<void()> {
    auto found = std::make_shared<std::vector<Probed>>();
    for (const std::string& p : paths) found->push_back(probe_file(list, p));
    return [this, found] { TakeTracks(*found); };
  });
}

void AudioPlayer::TakeTracks(const std::vector<Probed>& found) {
  // Playback stops while the list changes and resumes below when nothing was added.
  auto hold = hold_feed();
  const bool was_playing = playing_;
  if (playing_) StopPlay();
  bool any = false;
  for (const Probed& f : found) {
    int added = 0;
    // A file with no sound at all says so rather than nothing.
    if (AddProbed(f, &added) < 0) report_failure(f.path, true);
    any |= added != 0;
  }
  if (!any) {
    if (was_playing) StartPlay();
    changed();
    return;
  }
  // The list's last entry, i.e. the last stream of the last file added, opens in the background;
  // its failure is only reported.
  OpenPlayTrackLater(int(list_.size()) - 1, true, true);
  PlayOnWhileOpening(was_playing);
  changed();
}

void AudioPlayer::PlayOnWhileOpening(bool was_playing) {
  // The old track plays on only while an open is queued and a track is still there; an open
  // already finished has started its own play.
  if (was_playing && busy() && track_ && !playing_) StartPlay();
}

void AudioPlayer::OpenTrack(const std::string& path) {
  const int listed = listed_index(path);
  // While something is queued, even a listed path goes through the queue so that it lands after
  // the work before it.
  if (listed >= 0 && !busy()) {
    // Listed: no probe needed, it opens at once.
    Probed found;
    found.path = path;
    // The bare Probed has count 0, but AddProbed returns the listed index before it looks at the
    // count.
    TakeOpened(found);
    return;
  }
  probes_.add([this, path, list = deps_.list_streams]() -> std::function<void()> {
    auto found = std::make_shared<Probed>(probe_file(list, path));
    return [this, found] { TakeOpened(*found); };
  });
}

void AudioPlayer::TakeOpened(const Probed& found) {
  auto hold = hold_feed();
  const bool was_playing = playing_;
  if (playing_) StopPlay();
  int added = 0;
  const int i = AddProbed(found, &added);
  if (i < 0) {
    report_failure(found.path, true);
    if (was_playing) StartPlay();
  } else {
    // A newly added file that fails to open is only reported; an entry already listed asks whether
    // to remove it.
    OpenPlayTrackLater(added ? int(list_.size()) - 1 : i, true, added != 0);
    PlayOnWhileOpening(was_playing);
  }
  changed();
}

void AudioPlayer::DropPending() {
  // The queue holds probes and background opens alike, so cancelling it drops both, along with a
  // pending editor request and the configuration restore.
  editor_wanted_ = false;
  probes_.cancel();
  restoring_.reset();
}

void AudioPlayer::Remove(int index) {
  if (index < 0 || index >= int(list_.size())) return;
  list_.erase(list_.begin() + index);
  // Removing the current entry or one before it moves current_ back one, e.g. current 3 and index
  // 1 gives 2. With current 0 the index stays 0 unless the list is now empty, then it is -1.
  if (index <= current_ && current_ >= 1) --current_;
  else if (index == current_ && current_ == 0 && list_.empty()) current_ = -1;
  // Only an emptied list closes the track.
  if (list_.empty()) CloseTrack();
}

void AudioPlayer::RemoveEntry(int index) {
  auto hold = hold_feed();
  Remove(index);
  changed();
}

void AudioPlayer::ClearList() {
  auto hold = hold_feed();
  // Adds asked for before the list went go with it.
  DropPending();
  list_.clear();
  CloseTrack();
  changed();
}

bool AudioPlayer::any_unticked() const {
  return std::any_of(list_.begin(), list_.end(), [](const AudioTrackEntry& e) { return e.play == 0; });
}

void AudioPlayer::TickAll() {
  for (AudioTrackEntry& e : list_) e.play = 1;
  changed();
}

void AudioPlayer::SetPlayFlag(int index, int play) {
  if (index >= 0 && index < int(list_.size())) list_[size_t(index)].play = play ? 1 : 0;
  changed();
}

void AudioPlayer::SetLabel(int index, const std::string& label) {
  // An empty or unchanged label is ignored; for the current entry the shown text is rebuilt from
  // the new label.
  if (index < 0 || index >= int(list_.size()) || label.empty() || label == list_[size_t(index)].label) return;
  list_[size_t(index)].label = label;
  if (index == current_) display_ = strip_list_time(track_list_text(list_[size_t(index)]));
  changed();
}

void AudioPlayer::PlayEntry(int index) {
  auto hold = hold_feed();
  if (index < 0 || index >= int(list_.size())) return;
  list_[size_t(index)].play = 1;
  // Another entry, no track or a queued open all go through the queue, so the play follows what is
  // being opened.
  if (index != current_ || !track_ || busy()) {
    // Opened after whatever is being opened now.
    OpenPlayTrackLater(index, true, false);
  } else {
    // Stopped first because StartPlay returns at once while playing; rewind_ makes it start from
    // 0.
    if (playing_) StopPlay();
    rewind_ = true;
    StartPlay();
  }
  changed();
}

// ---- track and output ----

bool AudioPlayer::report_failure(const std::string& path, bool report_only) {
  // With report_only it shows an Ok message and returns true; otherwise it returns true only when
  // the user answers Yes to removing the entry.
  std::string text = "File:\n      <" + path + ">:\n   has no sound or data error found\n\n";
  if (report_only) {
    platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok, text);
    return true;
  }
  text += "Remove it from the play list ?\n";
  return platform().prompter->message(PromptIcon::Stop, PromptButtons::YesNo, text) == PromptAnswer::Yes;
}

AudioPlayer::Opened AudioPlayer::open_entry(const AudioTrackOpener& open, const AudioTrackEntry& entry) {
  Opened o;
  o.track = open(entry.path);
  // Stream id 0 means the whole file; a stream that cannot be selected counts as a failed open.
  if (o.track && entry.stream_id != 0 && !o.track->set_abs_id(entry.stream_id, entry.pid)) o.track.reset();
  if (o.track) o.length = o.track->get_length();
  return o;
}

int AudioPlayer::OpenPlayTrack(int index, bool play, bool report_only) {
  auto hold = hold_feed();
  if (index < 0 || index >= int(list_.size())) return 0;
  return InstallTrack(index, open_entry(deps_.open_track, list_[size_t(index)]), play, report_only);
}

void AudioPlayer::OpenPlayTrackLater(int index, bool play, bool report_only) {
  if (index < 0 || index >= int(list_.size())) return;
  // Copied by value: the list may change before the job's result lands.
  const AudioTrackEntry entry = list_[size_t(index)];
  probes_.add([this, entry, open = deps_.open_track, play, report_only]() -> std::function<void()> {
    auto opened = std::make_shared<Opened>(open_entry(open, entry));
    return [this, entry, opened, play, report_only] {
      // The result is applied under the hold, like every other change to the track.
      auto hold = hold_feed();
      // The entry may have moved, or gone, while its file was opened.
      const int now = entry_index(entry);
      if (now >= 0) InstallTrack(now, std::move(*opened), play, report_only);
    };
  });
}

int AudioPlayer::InstallTrack(int index, Opened opened, bool play, bool report_only) {
  const AudioTrackEntry entry = list_[size_t(index)];
  // A failure with report_only still removes the entry, since report_failure then returns true;
  // otherwise the user decides.
  std::unique_ptr<AudioTrackPort> t = std::move(opened.track);
  if (!t) {
    const bool was_playing = playing_;
    if (playing_) StopPlay();
    if (report_failure(entry.path, report_only)) {
      // The entry may have moved while the question was open.
      Remove(entry_index(entry));
    }
    // The old track resumes if it was playing or play was asked for, provided a track is still
    // open after the removal.
    if ((was_playing || play) && track_) StartPlay();
    changed();
    return 0;
  }
  // A format change met on the feeding thread is deferred to the window thread; elsewhere the
  // output is reopened at once.
  t->set_format_callback([this](int code) {
    if (feeding_here())
      DeferFormatChange(code);
    else
      OnFormatChanged(code);
  });
  folders.track = folder_of(entry.path);
  if (playing_) StopPlay();
  ClearOutput();
  track_ = std::move(t);
  // SetLength comes before the duration update below, which reads rounded_.
  SetLength(opened.length);
  AudioTrackEntry& e = list_[size_t(index)];
  // The entry's listed duration becomes the opened track's rounded length.
  if (e.duration != rounded_) e.duration = rounded_;
  OpenSoundOutput();
  current_ = index;
  slider_ = 0;
  SeekSeconds(0);
  display_ = strip_list_time(track_list_text(e));
  OpenLyrics(e.lyrics);
  // Makes the next StartPlay pre-fill the output for this track.
  first_feed_ = true;
  if (play) StartPlay();
  // Honours an EnterEditor pressed while this track was still being opened.
  if (editor_wanted_) EnterEditor();
  changed();
  return 1;
}

void AudioPlayer::SetLength(double seconds) {
  // E.g. 180 s gives unit_ 0.18 s per slider unit, inverse_ 5.56 units per second and rounded_
  // 180; zero or negative lengths count as 60 s.
  length_ = seconds > 0 ? seconds : 60.0;
  unit_ = length_ * 0.001;
  inverse_ = 1000.0 / length_;
  rounded_ = int(length_ + 0.5);
}

void AudioPlayer::OpenSoundOutput() {
  if (!track_) return;
  ApplyEqualizer();
  if (on_output_open) on_output_open(track_.get());
  const int rate = track_->get_output_sample_rate(), ch = track_->get_output_channels();
  // The output is kept across tracks with the same rate and channel count and reopened only when
  // they differ.
  if (out_ && (out_rate_ != rate || out_channels_ != ch)) {
    out_->close();
    out_.reset();
    sink_.reset();
  }
  if (!out_) {
    sink_ = deps_.make_sink();
    if (!sink_) return;  // no device: silent, the time still runs
    auto o = std::make_unique<DSAudio>(sink_.get());
    // Starts at 1 so that only an open that clears it counts as success.
    int error = 1;
    o->open(rate, ch, 16, &error);
    if (error) {
      sink_.reset();
      return;
    }
    out_ = std::move(o);
    out_rate_ = rate;
    out_channels_ = ch;
  }
  // Reapplies the saved volume to a new or kept output.
  SetVolume(volume_);
}

void AudioPlayer::OnFormatChanged(int code) {
  // Only code 1 acts; without a track there is nothing to reopen for.
  if (code != 1 || !track_) return;
  const bool was_playing = playing_;
  if (playing_) StopPlay();
  ClearOutput();
  // The new sink and output are built before the old ones go, so a failed open leaves the old
  // output in place.
  std::unique_ptr<AudioSink> sink = deps_.make_sink();
  if (sink) {
    auto o = std::make_unique<DSAudio>(sink.get());
    int error = 1;
    o->open(track_->get_output_sample_rate(), track_->get_output_channels(), track_->get_bits_per_sample(), &error);
    if (!error) {
      if (out_) out_->close();
      out_ = std::move(o);
      sink_ = std::move(sink);
      out_rate_ = track_->get_output_sample_rate();
      out_channels_ = track_->get_output_channels();
      SetVolume(volume_);
    } else {
      o.reset();
    }
  }
  changed();
  if (was_playing) {
    // The next start pre-fills the reopened output.
    first_feed_ = true;
    StartPlay();
  }
}

void AudioPlayer::ClearOutput() {
  // Stops and empties the output but keeps it open for the next play.
  if (out_) out_->stop();
}

void AudioPlayer::CloseTrack() {
  if (playing_) StopPlay();
  ClearOutput();
  track_.reset();
  current_ = -1;
  SetLength(60.0);
  slider_ = 0;
  last_pos_ = 0;
  time_ = TimeRecord();
  display_.clear();
  OpenLyrics(std::string());
  // A segment or mark ends with the track, restoring the loop mode saved when the segment began.
  if (mark_state_) {
    mark_state_ = 0;
    mark_start_ = 0;
    mark_end_ = kSlider;
    loop_ = segment_loop_;
  }
}

// ---- feeding and the timer ----

int AudioPlayer::FeedSound() {
  auto hold = hold_feed();
  // No block limit beyond FeedBlocks' own per-tick count.
  return FeedBlocks(~0u);
}

int AudioPlayer::FeedBlocks(unsigned most) {
  if (!track_) return 0;
  if (!out_) {
    // Silent: the track moves with the clock so that the time still runs.
    if (playing_) {
      // The time due since the play started; the loop decodes and discards blocks until the track
      // reaches it, at most `most` blocks.
      const double due = start_offset_ + double(now_ms() - start_tick_) / 1000.0;
      int count = 0;
      for (unsigned k = 0; k < most && track_->get_time() < due && track_->get_pcm(&count) && count > 0; ++k) {
      }
    }
    return 0;
  }
  // get_pcm hands out blocks of 1152 samples a channel whatever the
  // layer, so the tick counts those blocks (a layer I frame period would
  // write three times too much and fill the ring).
  const int rate = std::max(1, track_->get_output_sample_rate());
  // E.g. 44100 Hz: 26 ms per block, n = (13 + 100) / 26 = 4, so 5 blocks a tick (6 when the buffer
  // state is 3); at 22050 Hz 52 ms, n = 2, 3 blocks.
  const unsigned period = std::max(1u, unsigned(1152.0 / rate * 1000.0));
  const unsigned n = (period / 2 + unsigned(kInterval)) / period;
  unsigned frames = n + 1;
  // One block's bytes: stereo gives 2 x 1152 x 2 = 4608; buffer state 1 stops writing in the loop
  // below.
  const int bytes = track_->get_output_channels() * 1152 * 2;
  if (out_->get_buffer_state(bytes) == 3) frames = n + 2;
  frames = std::min(frames, most);
  int written = 0;
  for (unsigned k = 0; k < frames; ++k) {
    if (out_->get_buffer_state(bytes) == 1) break;
    int count = 0;
    const int16_t* pcm = track_->get_pcm(&count);
    // A block in a new format waits for the output reopened for it.
    if (!pcm || count < 1 || format_deferred_) break;
    // count counts 16-bit values, hence twice as many bytes.
    written += out_->write(reinterpret_cast<const uint8_t*>(pcm), count * 2);
  }
  return written;
}

void AudioPlayer::PreFill() {
  if (!out_) return;
  // Old queued sound is dropped before the new position is written.
  out_->stop();
  if (feeder_) {
    // A start for the device; the feeding thread fills the rest.
    for (int k = 0; k < kPreFillBlocks && FeedBlocks(1) > 0; ++k) {
    }
  } else {
    while (FeedSound() > 0) {
    }
  }
  if (playing_) out_->play();
}

double AudioPlayer::heard_time() const {
  auto hold = hold_feed();
  // Without a track the time comes from the clock alone.
  if (!track_) return start_offset_ + double(now_ms() - start_tick_) / 1000.0;
  double t = track_->get_time() - (out_ ? out_->get_queued_time() : 0.0);
  if (t < 0) t = 0;
  // Track time minus what is still queued, floored at 0; e.g. 12.4 s decoded with 0.3 s queued is
  // 12.1 s. Only a whole part above rounded_ is capped.
  if (int(t) > rounded_) t = rounded_;
  return t;
}

void AudioPlayer::StartPlay() {
  auto hold = hold_feed();
  if (playing_) return;
  if (list_.empty()) return;
  // Set when the list ran out: play begins again at the first entry picked, Random picking as All.
  // A different entry is opened in the background and this call returns without playing.
  if (restart_) {
    restart_ = false;
    const int old = current_;
    const int first = next_track_index(list_, -1, loop_ == LoopMode::Random ? LoopMode::All : loop_, deps_.random);
    if (first >= 0 && first != old) {
      OpenPlayTrackLater(first, true, false);
      return;
    }
  }
  if (!track_) return;
  StartFeeder();
  playing_ = true;
  if (on_timer) on_timer(true);
  // At the end or asked to rewind, the track starts from 0.
  if (rewind_ || slider_ >= kSlider) {
    rewind_ = false;
    first_feed_ = false;
    track_->goto_offset(0.0);
    slider_ = 0;
    if (on_insert_time) on_insert_time(0.0);
    SeekLyric(0);
    PreFill();
  } else if (first_feed_) {
    first_feed_ = false;
    PreFill();
  }
  last_pos_ = slider_;
  // Taken after the pre-fill so the silent clock counts from the real start.
  start_offset_ = slider_ * unit_;
  start_tick_ = now_ms();
  if (out_) out_->play();
  changed();
}

void AudioPlayer::StopPlay() {
  auto hold = hold_feed();
  if (!playing_) return;
  if (on_timer) on_timer(false);
  playing_ = false;
  // Paused, not stopped: the queued sound is kept for the resume.
  if (out_) out_->pause();
  changed();
}

void AudioPlayer::TogglePlay() {
  auto hold = hold_feed();
  if (list_.empty()) return;
  if (playing_)
    StopPlay();
  else
    StartPlay();
}

void AudioPlayer::SeekSeconds(int p) {
  // p is in slider units; e.g. on a 180 s track p = 500 is 90 s.
  const double seconds = p * unit_;
  time_ = TimeRecord::from_seconds(seconds);
  start_offset_ = seconds;
  if (on_insert_time) on_insert_time(seconds);
  start_tick_ = now_ms();
  slider_ = p;
  last_pos_ = p;
  rewind_ = false;
  // Drops queued sound so heard_time starts at the new offset.
  ClearOutput();
  if (track_) track_->goto_offset(seconds);
  // Every jump of the sound moves the lyrics with it (a segment's repeat too).
  SeekLyric(int(seconds));
}

void AudioPlayer::EndSegment() {
  mark_state_ = 0;
  mark_start_ = 0;
  mark_end_ = kSlider;
  // The segment's loop mode One gives way to the mode saved at MarkButton.
  loop_ = segment_loop_;
}

void AudioPlayer::Seek(int p) {
  auto hold = hold_feed();
  p = std::clamp(p, 0, kSlider);
  // A seek outside the segment ends it; in the editor only the segment play ends and the marks
  // stay.
  if (mark_state_ == 2 && (p < mark_start_ || p > mark_end_)) {
    if (editor_mode_) {
      // The editor's marks stay for its edits: only segment play ends.
      mark_state_ = 0;
      loop_ = segment_loop_;
    } else {
      EndSegment();
    }
  }
  SeekSeconds(p);
  // SeekSeconds stopped the output, so a playing output restarts and is fed at once.
  if (playing_ && out_) {
    out_->play();
    FeedSound();
  }
  changed();
}

void AudioPlayer::PlayTick() {
  auto hold = hold_feed();
  if (!track_) {
    StopPlay();
    return;
  }
  const double t = heard_time();
  int p = int(t * inverse_);
  // The slider only moves forward here; jumps back go through SeekSeconds.
  if (p > slider_) {
    slider_ = std::min(p, kSlider);
    if (on_insert_time) on_insert_time(t);
  }
  const TimeRecord before = time_;
  time_ = TimeRecord::from_seconds(t);
  // With a feeding thread the tick only reads what it wrote meanwhile.
  const int written = feeder_ ? std::exchange(fed_bytes_, 0) : FeedSound();
  // Still going while anything was written, the position moved or the track has not reached its
  // end.
  const bool going = written > 0 || p != last_pos_ || !track_->is_end();
  if (mark_state_ == 2) {
    // The segment repeats at its end mark or when the sound has stopped.
    if (!(p < mark_end_ && going)) {
      // The segment repeats from its start while the timer runs.
      SeekSeconds(mark_start_);
      if (out_) {
        PreFill();
      }
      p = mark_start_;
    }
  } else if (!(p < kSlider && going)) {
    StopPlay();
    const int n = int(list_.size());
    // Loop One, or All or Random with a single entry, replays this track from 0.
    if (loop_ == LoopMode::One || ((loop_ == LoopMode::All || loop_ == LoopMode::Random) && n == 1)) {
      rewind_ = true;
      p = 0;
      StartPlay();
    } else {
      const int next = next_track_index(list_, current_, loop_, deps_.random);
      if (next >= 0) {
        // The next track opens off the window thread and plays once there.
        OpenPlayTrackLater(next, true, false);
        return;
      }
      ClearOutput();
      // Nothing to play next: parked at the end with rewind_, and with two or more entries
      // restart_ makes the next start go back to the list's first pick.
      p = kSlider;
      slider_ = kSlider;
      time_ = TimeRecord::from_seconds(length_);
      rewind_ = true;
      if (n >= 2) restart_ = true;
    }
  }
  last_pos_ = p;
  const std::string lyric = lyric_text_;
  UpdateLyric();
  // Only a new time or a new lyric line asks for a redraw.
  if (!(time_ == before) || lyric != lyric_text_) changed();
}

// ---- controls ----

void AudioPlayer::CycleLoop() {
  auto hold = hold_feed();
  // Locked during a segment, whose mode is One while segment_loop_ holds the saved one; otherwise
  // the four modes cycle.
  if (mark_state_ == 2) return;
  loop_ = LoopMode((int(loop_) + 1) % 4);
  changed();
}

void AudioPlayer::MarkButton() {
  auto hold = hold_feed();
  // mark_state_ 0 no mark, 1 start marked, 2 segment.
  if (mark_state_ == 0) {
    mark_state_ = 1;
    mark_start_ = slider_;
  } else if (mark_state_ == 1) {
    int a = mark_start_, b = slider_;
    if (a > b) std::swap(a, b);
    // E.g. with unit_ 0.18, marks 300 and 310 give 1.8 s: ignored and the start mark stays.
    if ((b - a) * unit_ < 2.0) return;  // under two seconds: no segment
    mark_start_ = a;
    mark_end_ = b;
    mark_state_ = 2;
    segment_loop_ = loop_;
    loop_ = LoopMode::One;
  } else {
    EndSegment();
  }
  changed();
}

void AudioPlayer::RestoreSegment(int start, int end, int position) {
  auto hold = hold_feed();
  // The start is set directly, Seek(end) keeps it because the state is 1, and MarkButton then
  // makes the segment if it spans 2 s or more.
  mark_state_ = 1;
  mark_start_ = start;
  Seek(end);
  MarkButton();
  // A position of 0 starts at the segment's start.
  Seek(position ? position : mark_start_);
}

void AudioPlayer::SetVolume(int volume) {
  auto hold = hold_feed();
  volume = std::clamp(volume, 0, 80);
  volume_ = volume;
  // Stored for the next run; the constructor reads it back.
  audio_volume = volume;
  if (out_) out_->set_volume(volume);
  changed();
}

void AudioPlayer::SetChannel(int left, int right) {
  auto hold = hold_feed();
  // Both channels off is refused.
  if (!left && !right) return;
  channel_sel_ = (left ? 1 : 0) | (right ? 2 : 0);
  audio_channel_left = left ? 1 : 0;
  audio_channel_right = right ? 1 : 0;
  if (out_) out_->set_channel_mode(left, right);
  changed();
}

void AudioPlayer::ToggleLeft() {
  auto hold = hold_feed();
  const int left = (channel_sel_ & 1) ? 0 : 1;
  int right = (channel_sel_ & 2) ? 1 : 0;
  // E.g. left only (1): turning left off brings right on, giving 2.
  if (!left && !right) right = 1;
  SetChannel(left, right);
}

void AudioPlayer::ToggleRight() {
  auto hold = hold_feed();
  int left = (channel_sel_ & 1) ? 1 : 0;
  const int right = (channel_sel_ & 2) ? 0 : 1;
  if (!left && !right) left = 1;
  SetChannel(left, right);
}

bool AudioPlayer::EnterEditor() {
  auto hold = hold_feed();
  // No track yet while one is being opened: the request is kept and InstallTrack honours it.
  if (!track_ && !editor_mode_ && busy()) {
    editor_wanted_ = true;
    return false;
  }
  editor_wanted_ = false;
  if (!track_ || editor_mode_) return false;
  // The player's loop mode is saved for LeaveEditor; the editor plays with One.
  player_loop_ = loop_;
  loop_ = LoopMode::One;
  editor_mode_ = true;
  changed();
  return true;
}

void AudioPlayer::LeaveEditor() {
  auto hold = hold_feed();
  if (!editor_mode_) return;
  editor_mode_ = false;
  // Marks moved off the full range in the editor, with end after start, become the player's
  // segment.
  if (mark_state_ != 2 && (mark_start_ > 0 || mark_end_ < kSlider) && mark_end_ > mark_start_) {
    // Marks set in the editor become the player's segment.
    mark_state_ = 2;
    segment_loop_ = player_loop_;
    if (slider_ < mark_start_ || slider_ > mark_end_) Seek(mark_start_);
  } else {
    loop_ = player_loop_;
  }
  changed();
}

// ---- status ----

std::vector<std::string> AudioPlayer::info_lines(bool with_bit_rate) const {
  auto hold = hold_feed();
  if (!track_) return {};
  std::vector<std::string> out;
  out.push_back(track_->get_channels() == 2 ? "Stereo" : "Mono");
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f kHz", track_->get_sample_rate() / 1000.0);
  out.push_back(buf);
  if (with_bit_rate) {
    std::snprintf(buf, sizeof buf, "%d kbps", track_->get_bit_rate() / 1000);
    out.push_back(buf);
  }
  return out;
}

std::string AudioPlayer::status_text() const {
  if (mark_state_ == 1) return "MarkIn";
  if (mark_state_ == 2) return "Segment";
  switch (loop_) {
    case LoopMode::One: return "Loop-One";
    case LoopMode::All: return "Loop-All";
    case LoopMode::Random: return "Shuffle";
    default: return {};
  }
}

std::string AudioPlayer::index_text() const {
  if (list_.empty()) return {};
  char buf[64];
  const int n = int(list_.size()), d = rounded_;
  // The track length is shown only with lyrics loaded; e.g. 245 s gives "[4:05]", 3725 s gives
  // "[1:02:05]".
  if (!lyric_count_)
    std::snprintf(buf, sizeof buf, "%d/%d", current_ + 1, n);
  else if (d < 3600)
    std::snprintf(buf, sizeof buf, "%d/%d [%d:%02d]", current_ + 1, n, d / 60, d % 60);
  else
    std::snprintf(buf, sizeof buf, "%d/%d [%d:%02d:%02d]", current_ + 1, n, d / 3600, d / 60 % 60, d % 60);
  return buf;
}

bool AudioPlayer::StoreEqualizerGains(const EqualizerSelection& sel) {
  // True when any value differs; the selection is stored either way.
  const bool changed_any = !(sel == equalizer);
  equalizer = sel;
  return changed_any;
}

void AudioPlayer::ApplyEqualizer() {
  auto hold = hold_feed();
  if (!track_) return;
  // 64 filter values from the gains and preamp are handed to the open track.
  const std::array<double, 64> f = equalizer_filters(equalizer.gains, equalizer.preamp);
  track_->get_equalizer_filters(f.data());
}

void AudioPlayer::HandleEqualizerEvent(const EqualizerSelection& sel, int event) {
  auto hold = hold_feed();
  // Cancel (2) changes nothing; OK and Apply store and, on a change, apply.
  if (event != 2 && StoreEqualizerGains(sel)) ApplyEqualizer();
}

// ---- lyrics ----

void AudioPlayer::OpenLyrics(const std::string& path) {
  lyrics_.clear();
  lyric_count_ = 0;
  lyric_text_.clear();
  // Without lyrics the due time is the track's end.
  lyric_due_ = rounded_;
  if (path.empty()) return;
  int error = 0;
  // The load error is not read: a file with no lines just leaves the count at 0.
  lyrics_.load(path, &error);
  lyric_count_ = lyrics_.count();
  if (!lyric_count_) return;
  folders.lyrics = folder_of(path);
  lyric_text_ = lyrics_.lines()[0].text;
  // The first line shows at once; the next change is due at the second line's time, or at the end
  // with one line.
  lyric_due_ = lyric_count_ > 1 ? lyrics_.lines()[1].time : rounded_;
}

void AudioPlayer::SeekLyric(int seconds) {
  if (!lyric_count_) return;
  lyrics_.seek(seconds);
  const int c = lyrics_.cursor();
  lyric_text_ = lyrics_.current() ? lyrics_.current()->text : std::string();
  // The due time becomes the start of the line after the cursor.
  lyric_due_ = c + 1 < lyric_count_ ? lyrics_.lines()[size_t(c) + 1].time : rounded_;
}

void AudioPlayer::UpdateLyric() {
  auto hold = hold_feed();
  if (!lyric_count_) return;
  double t = heard_time();
  t = std::clamp(t, 0.0, double(rounded_));
  // Advances at most one line per call.
  if (int(t) < lyric_due_) return;
  const int c = lyrics_.cursor() + 1;
  if (c < lyric_count_) {
    lyrics_.seek(lyrics_.lines()[size_t(c)].time);
    lyric_text_ = lyrics_.lines()[size_t(c)].text;
    lyric_due_ = c + 1 < lyric_count_ ? lyrics_.lines()[size_t(c) + 1].time : rounded_;
  } else {
    // Past the last line the due time rises above any clamped heard time, so no line follows.
    lyric_due_ = rounded_ + 1;
  }
}

int AudioPlayer::LoadLyricsText(const std::string& path) {
  auto hold = hold_feed();
  LyricsList probe;
  // Checked in a separate list first, so a bad file leaves the current lyrics untouched.
  if (probe.read(path) == 0) {
    platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok, "<" + path + ">: Not a valid lyrics file");
    return 0;
  }
  if (current_ < 0 || current_ >= int(list_.size())) {
    platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok, "Failed to find the current play track");
    return 0;
  }
  // Kept on the entry so that InstallTrack reopens the lyrics with the track.
  list_[size_t(current_)].lyrics = path;
  OpenLyrics(path);
  // The new lyrics start at the line for the time heard now.
  SeekLyric(int(heard_time()));
  changed();
  return lyric_count_;
}
