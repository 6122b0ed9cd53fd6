// The player's feeding thread: decodes and queues the sound while the
// window thread only shows time, lyrics and levels. Every feed and every
// window-thread call that works on the track or output holds feed_mutex_,
// so the track is never decoded and edited at once.
#include "app/audio/player_feeder.h"

#include <chrono>

#include "platform/services.h"

namespace {

thread_local bool t_feeding = false;

}  // namespace

AudioTrackPort* AudioPlayer::track() {
  if (!track_) return nullptr;
  if (!deps_.feed_thread) return track_.get();
  if (!held_) held_ = std::make_unique<HeldTrack>(this);
  return held_.get();
}

bool AudioPlayer::feeding_here() { return t_feeding; }

std::unique_lock<std::recursive_mutex> AudioPlayer::hold_feed() const {
  if (t_feeding) return std::unique_lock(feed_mutex_);
  ++window_waiting_;
  std::unique_lock hold(feed_mutex_);
  --window_waiting_;
  return hold;
}

void AudioPlayer::StartFeeder() {
  if (!deps_.feed_thread || feeder_) return;
  feeder_ = std::make_unique<Feeder>();
  Feeder* f = feeder_.get();
  f->thread = std::thread([this, f] {
    t_feeding = true;
    std::unique_lock<std::mutex> lock(f->mutex);
    for (;;) {
      // Half the window's tick: a late wake-up still finds sound queued.
      f->wake.wait_for(lock, std::chrono::milliseconds(kInterval / 2), [f] { return f->stop; });
      if (f->stop) return;
      lock.unlock();
      FeedOnce();
      lock.lock();
    }
  });
}

void AudioPlayer::FeedOnce() {
  // One block per hold: the window thread never waits for more than one
  // block's decoding.
  for (int k = 0; k < 64; ++k) {
    auto hold = hold_feed();
    if (!playing_ || format_deferred_) return;
    if (!out_) {
      // Silent: the track catches up with the clock, a block or two.
      FeedBlocks(~0u);
      return;
    }
    const int written = FeedBlocks(1);
    fed_bytes_ += written;
    if (written <= 0 || window_waiting_.load() > 0) return;
  }
}

void AudioPlayer::StopFeeder() {
  if (!feeder_) return;
  {
    std::lock_guard<std::mutex> lock(feeder_->mutex);
    feeder_->stop = true;
  }
  feeder_->wake.notify_all();
  feeder_->thread.join();
  feeder_.reset();
}

void AudioPlayer::DeferFormatChange(int code) {
  format_deferred_ = true;
  std::weak_ptr<int> alive = alive_;
  platform().post->post([this, alive, code] {
    if (!alive.lock()) return;
    auto hold = hold_feed();
    format_deferred_ = false;
    OnFormatChanged(code);
  });
}
