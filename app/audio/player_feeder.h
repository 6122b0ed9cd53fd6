// The audio player's feeding thread and the track as others see it while
// that thread runs (AudioPlayer's private parts, for its two files).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include "app/audio/audio_player.h"

// Shared by StartFeeder's thread and StopFeeder. stop is set under mutex before wake is notified,
// so a thread just checking the predicate cannot miss it. Its timed wait then ends at once, and
// thread can be joined.
struct AudioPlayer::Feeder {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};

// The track as others see it: each call waits for the feed under way.
class AudioPlayer::HeldTrack : public AudioTrackPort {
 public:
  // Keeps only the player, not the track: each call reads p_->track_ afresh under the hold.
  // track() builds one of these and hands out the same one afterwards.
  explicit HeldTrack(const AudioPlayer* player) : p_(player) {}

  int set_abs_id(int stream_id, int pid) override {
    return held([&](AudioTrackPort& t) { return t.set_abs_id(stream_id, pid); });
  }
  double get_length() const override { return held([](AudioTrackPort& t) { return t.get_length(); }); }
  double get_time() const override { return held([](AudioTrackPort& t) { return t.get_time(); }); }
  double goto_offset(double t0) override { return held([&](AudioTrackPort& t) { return t.goto_offset(t0); }); }
  bool is_end() const override { return held([](AudioTrackPort& t) { return t.is_end(); }); }
  const int16_t* get_pcm(int* count) override { return held([&](AudioTrackPort& t) { return t.get_pcm(count); }); }
  int get_output_sample_rate() const override {
    return held([](AudioTrackPort& t) { return t.get_output_sample_rate(); });
  }
  int get_output_channels() const override { return held([](AudioTrackPort& t) { return t.get_output_channels(); }); }
  int get_bits_per_sample() const override { return held([](AudioTrackPort& t) { return t.get_bits_per_sample(); }); }
  int get_sample_rate() const override { return held([](AudioTrackPort& t) { return t.get_sample_rate(); }); }
  int get_channels() const override { return held([](AudioTrackPort& t) { return t.get_channels(); }); }
  int get_bit_rate() const override { return held([](AudioTrackPort& t) { return t.get_bit_rate(); }); }
  int get_equalizer_filters(const double* gains) override {
    return held([&](AudioTrackPort& t) { return t.get_equalizer_filters(gains); });
  }
  // cb is moved into the track inside the hold, so the callback is set while no feed runs.
  void set_format_callback(std::function<void(int)> cb) override {
    held([&](AudioTrackPort& t) { t.set_format_callback(std::move(cb)); });
  }
  std::unique_ptr<EClip> copy(double start, double length) override {
    return held([&](AudioTrackPort& t) { return t.copy(start, length); });
  }
  int cut(double start, double length) override {
    return held([&](AudioTrackPort& t) { return t.cut(start, length); });
  }
  int paste(const EClip& clip, double at, int effect, double seconds) override {
    return held([&](AudioTrackPort& t) { return t.paste(clip, at, effect, seconds); });
  }
  int replace(const EClip& clip) override { return held([&](AudioTrackPort& t) { return t.replace(clip); }); }
  int add_effect(double at, int effect, double seconds) override {
    return held([&](AudioTrackPort& t) { return t.add_effect(at, effect, seconds); });
  }
  int remove_effects(double start, double length) override {
    return held([&](AudioTrackPort& t) { return t.remove_effects(start, length); });
  }
  // Only building the returned function is held; running it later takes no hold here.
  std::function<int()> make_save(const std::string& file, const AudioRecordSettings& settings, double start,
                                 double length, JobControl& control) override {
    return held([&](AudioTrackPort& t) { return t.make_save(file, settings, start, length, control); });
  }

 private:
  // hold_feed lasts for the whole call. On the feeding thread it only relocks the recursive mutex.
  // On any other thread it raises window_waiting_ while waiting, which makes FeedOnce give up the
  // lock after its current block.
  template <class F>
  std::invoke_result_t<F, AudioTrackPort&> held(F f) const {
    auto hold = p_->hold_feed();
    // track_ is read only after the lock is taken, so a track swapped by another call under
    // feed_mutex_ is never used half-way.
    return f(*p_->track_);
  }
  const AudioPlayer* p_;
};
