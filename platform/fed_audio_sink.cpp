/*
 * Carries the sink's work onto the device's thread: each public call wraps its steps in
 * on_device(), and tick() runs there to read the play position, copy ring bytes up to the writer's
 * written_ mark into the device, and publish the lead and play position for the writer. taken_ and
 * consumed_seen_ count from the last fresh start.
 */
#include "platform/fed_audio_sink.h"

#include <algorithm>

#include "foundation/trace.h"

bool FedAudioSink::open(int rate, int channels, int bits) {
  if (rate < 1 || channels < 1 || bits < 8) return false;
  // Reopening first closes any device left open, which also forgets the ring, so attach() has to
  // follow each open().
  on_device([this] { close_on_device(); });
  rate_ = rate;
  block_ = channels * bits / 8;
  // A fifth of a second of frames, at least one block: 44100 Hz stereo 16-bit gives block 4 and
  // 8820 * 4 = 35280 bytes; at 1 Hz, 1 / 5 is 0 and the lead is one block.
  max_lead_ = std::max(block_, rate / 5 * block_);
  written_.store(0);
  bool ok = false;
  on_device([&] {
    ok = device_open_pcm(rate, channels, bits, max_lead_);
    opened_ = ok;
  });
  return ok;
}

void FedAudioSink::attach(const uint8_t* ring, int size) {
  on_device([&] {
    ring_ = ring;
    size_ = size;
  });
}

void FedAudioSink::start() {
  on_device([this] {
    if (!opened_ || running_.load()) return;
    if (started_) {
      device_resume();
    } else {
      taken_ = consumed_seen_ = 0;
      publish();
      if (!device_start()) {
        trace("FedAudioSink::start (): %s", "the device did not start");
        return;
      }
      started_ = true;
    }
    running_ = true;
    ticking(true);
    tick();
  });
}

void FedAudioSink::suspend() {
  on_device([this] {
    if (!running_.load()) return;
    ticking(false);
    device_suspend();
    running_ = false;
  });
}

void FedAudioSink::stop() {
  on_device([this] {
    ticking(false);
    if (started_) device_stop();
    started_ = false;
    running_ = false;
    taken_ = consumed_seen_ = 0;
    publish();
  });
  // Stopped, the ring counts from its start again (the writer's call).
  written_.store(0, std::memory_order_release);
}

void FedAudioSink::tick_now() {
  on_device([this] { tick(); });
}

void FedAudioSink::tick() {
  if (!started_) return;
  // Never backwards, never past what was handed over.
  consumed_seen_ = std::clamp(device_played(taken_), consumed_seen_, taken_);
  if (running_.load()) feed(written_.load(std::memory_order_acquire));
  // Published after the copy: the writer reuses only bytes before the
  // play position, all of them handed over by then.
  publish();
}

void FedAudioSink::feed(uint64_t written) {
  if (!ring_ || size_ <= 0 || written <= taken_) return;
  // Room is the lead still allowed, capped by device space, clamped at zero and by the unsent
  // written bytes, then rounded down to whole blocks.
  int room = std::min(max_lead_ - int(taken_ - consumed_seen_), device_bytes_free());
  room = int(std::min<uint64_t>(uint64_t(std::max(room, 0)), written - taken_));
  room -= room % block_;
  while (room > 0) {
    // Writes wrap at the ring's end: with size 1000, taken 900 and room 300, one write sends
    // 900..999 and the next 0..199.
    const int at = int(taken_ % uint64_t(size_));
    const int n = device_write(ring_ + at, std::min(room, size_ - at));
    if (n <= 0) break;
    taken_ += uint64_t(n);
    room -= n;
  }
}

void FedAudioSink::publish() {
  lead_.store(int(taken_ - consumed_seen_), std::memory_order_release);
  consumed_.store(consumed_seen_, std::memory_order_release);
}

void FedAudioSink::close_on_device() {
  ticking(false);
  if (started_) device_stop();
  if (opened_) device_close();
  opened_ = started_ = false;
  running_ = false;
  taken_ = consumed_seen_ = 0;
  ring_ = nullptr;
  size_ = 0;
  publish();
}
