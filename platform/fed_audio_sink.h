// A sink over a sound device that is fed from a thread of its own (the
// device's thread): each tick() there reads the play position, hands the
// device the ring's next bytes, at most max_lead() ahead of that position
// and never past what the ring's writer has written (set_written()), and
// publishes the position. The writer's side reads the published words
// only, so its calls never wait for the device; open, start, suspend and
// stop run on the device's thread and wait for it (on_device()).
//
// Bytes are handed over only below the written mark and the writer only
// writes past it, so the two threads never touch the same bytes at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/audio_sink.h"

class FedAudioSink : public AudioSink {
 public:
  bool open(int rate, int channels, int bits) override;
  void attach(const uint8_t* ring, int size) override;
  void start() override;
  void suspend() override;
  void stop() override;
  uint64_t bytes_consumed() override { return consumed_.load(std::memory_order_acquire); }
  int lead_bytes() override { return lead_.load(std::memory_order_acquire); }
  void set_written(uint64_t end) override { written_.store(end, std::memory_order_release); }

  // One turn of the device's thread; ticks come from the device's own
  // timer, and tick_now() asks for one at once.
  void tick();
  void tick_now();

  // Most bytes handed to the device ahead of the play position: 0.2 s.
  // The device's thread tops it up every few milliseconds, so a writer
  // late by a frame or two never starves it.
  int max_lead() const { return max_lead_; }
  bool running() const { return running_.load(); }

 protected:
  // Runs f on the device's thread and waits for it; here at once.
  virtual void on_device(const std::function<void()>& f) { f(); }
  // Starts or stops the device's ticks: on while it plays.
  virtual void ticking(bool) {}
  // The device, each called on its thread.
  virtual bool device_open_pcm(int rate, int channels, int bits, int buffer_bytes) = 0;
  virtual void device_close() = 0;
  virtual bool device_start() = 0;
  virtual void device_suspend() = 0;
  virtual void device_resume() = 0;
  virtual void device_stop() = 0;
  virtual int device_bytes_free() = 0;
  // Bytes taken (0 on failure).
  virtual int device_write(const uint8_t* bytes, int n) = 0;
  // Bytes played of the `taken` handed over since device_start().
  virtual uint64_t device_played(uint64_t taken) = 0;
  // Closes the device and forgets the ring: for the owner's destructor.
  void close_on_device();
  int rate() const { return rate_; }
  int block() const { return block_; }

 private:
  void feed(uint64_t written);
  void publish();
  // The device's thread's own.
  const uint8_t* ring_ = nullptr;
  int size_ = 0;
  bool opened_ = false, started_ = false;
  uint64_t taken_ = 0, consumed_seen_ = 0;
  // Set by open() before the device's thread first runs.
  int rate_ = 0, block_ = 0, max_lead_ = 0;
  // Shared: written by the writer, the rest by the device's thread.
  std::atomic<uint64_t> written_{0}, consumed_{0};
  std::atomic<int> lead_{0};
  std::atomic<bool> running_{false};
};
