// The sound device fed from a thread of its own: it never takes a byte of
// the ring that has not been written, it is never starved through a minute
// of playback on a manual clock, and the writer and the device's thread
// share the ring without a race.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dsaudio.h"
#include "platform/fed_audio_sink.h"
#include "player_fixture.h"

namespace {

struct Loudest {
  Loudest() { audio_volume = 80; }
  ~Loudest() { audio_volume = 40; }
};

// A device that plays what it was handed at the pace the test sets: every
// byte it takes is checked against the writer's mark and kept in order.
class MarkedDevice : public FedAudioSink {
 public:
  std::vector<uint8_t> heard;
  uint64_t handed = 0, played = 0;
  std::atomic<uint64_t> mark{0};  // the writer's
  int past_mark = 0, underruns = 0;
  bool started = false;

  void set_written(uint64_t end) override {
    mark = end;
    FedAudioSink::set_written(end);
  }
  // Plays n bytes; short of them, the device ran dry.
  void play(uint64_t n) {
    if (!started || !running()) return;
    if (handed - played < n) ++underruns;
    played = std::min(handed, played + n);
  }

 protected:
  bool device_open_pcm(int, int, int, int buffer_bytes) override {
    buffer_ = buffer_bytes;
    return true;
  }
  void device_close() override {}
  bool device_start() override {
    started = true;
    handed = played = 0;
    return true;
  }
  void device_suspend() override {}
  void device_resume() override {}
  void device_stop() override { started = false; }
  int device_bytes_free() override { return buffer_ - int(handed - played); }
  int device_write(const uint8_t* bytes, int n) override {
    if (handed + uint64_t(n) > mark) ++past_mark;
    heard.insert(heard.end(), bytes, bytes + n);
    handed += uint64_t(n);
    return n;
  }
  uint64_t device_played(uint64_t) override { return played; }

 private:
  int buffer_ = 0;
};

// An editor whose sound counts up a sample at a time: a skipped, repeated
// or stale byte breaks the count.
struct CountingEditor : FakeEditor {
  CountingEditor() : FakeEditor(3000, 64, 48, 25.0) { audio = true; }
  const int16_t* get_audio_samples(int* bytes) override {
    block.resize(size_t(1152 * channels));
    for (int i = 0; i < 1152; ++i, ++next)
      for (int c = 0; c < channels; ++c) block[size_t(i * channels + c)] = next;
    *bytes = int(block.size() * 2);
    return block.data();
  }
  std::vector<int16_t> block;
  int16_t next = 0;
};

// A minute of play: the run's steps when they ask to be woken, the device
// playing a millisecond at a time and topped up every 5 ms by its own
// ticks. It never runs dry, never takes what was not written, and plays
// the editor's sound in order.
TEST(SoundFeed, NoUnderrunInAMinuteAndNothingTakenPastTheWrittenMark) {
  Loudest loud;
  FakePlatform fake;
  EditorSettings settings;
  CountingEditor editor;
  MarkedDevice* device = nullptr;
  CQuarvelPlayerView view(&settings);
  view.set_audio_sink_factory([&]() -> std::unique_ptr<AudioSink> {
    auto d = std::make_unique<MarkedDevice>();
    device = d.get();
    return d;
  });
  ASSERT_EQ(view.attach_editor(&editor, 1), 1);
  view.begin_run();
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(view.audio_started, 1);
  constexpr int kBytesPerMs = 48000 * 4 / 1000;
  int64_t wake = fake.clock.now_ms();
  for (int ms = 0; ms < 60000; ++ms) {
    if (fake.clock.now_ms() >= wake) {
      const int wait = view.play_step();
      ASSERT_NE(view.playing_forward, 0) << ms;
      wake = fake.clock.now_ms() + (wait >= 0 ? wait : 40);
    }
    fake.clock.advance(1);
    device->play(kBytesPerMs);
    if (ms % 5 == 4) device->tick();
  }
  EXPECT_EQ(device->underruns, 0);
  EXPECT_EQ(device->past_mark, 0);
  EXPECT_NEAR(double(device->played), 60000.0 * kBytesPerMs, kBytesPerMs);
  // Frames kept pace with the sound.
  EXPECT_NEAR(editor.current, 1500, 3);
  const std::vector<uint8_t>& heard = device->heard;
  ASSERT_GE(heard.size(), device->played);
  int bad = 0;
  for (size_t i = 0; i + 4 <= heard.size(); i += 4) {
    const int16_t left = int16_t(heard[i] | heard[i + 1] << 8), right = int16_t(heard[i + 2] | heard[i + 3] << 8);
    if (left != int16_t(i / 4) || right != left) ++bad;
  }
  EXPECT_EQ(bad, 0);
  view.end_run();
  view.detach_editor();
}

// The device's calls on a thread of its own, as the sound device's are:
// calls from the writer wait for that thread, ticks run there between
// them, and the device plays everything it holds at each turn.
class ThreadedDevice : public MarkedDevice {
 public:
  ThreadedDevice() : thread_([this] { run(); }) {}
  ~ThreadedDevice() override {
    on_device([this] { close_on_device(); });
    {
      std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  std::atomic<int> ticks{0};

 protected:
  void on_device(const std::function<void()>& f) override {
    if (std::this_thread::get_id() == thread_.get_id()) return f();
    std::unique_lock<std::mutex> hold(lock_);
    bool done = false;
    jobs_.push_back([&] {
      f();
      std::lock_guard<std::mutex> g(lock_);
      done = true;
      wake_.notify_all();
    });
    wake_.notify_all();
    wake_.wait(hold, [&] { return done; });
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> hold(lock_);
        if (quit_) return;
        if (!jobs_.empty()) {
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
      }
      if (job) {
        job();
        continue;
      }
      tick();
      ++ticks;
      play(handed - played);
      std::this_thread::yield();
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool quit_ = false;
  std::thread thread_;
};

TEST(SoundFeed, WriterAndDeviceThreadShareTheRing) {
  Loudest loud;
  ThreadedDevice device;
  {
    DSAudio ds(&device);
    int error = 1;
    ds.open(8000, 1, 16, &error);
    ASSERT_EQ(error, 0);
    // Four turns of the ring, a count in every sample.
    constexpr int kSamples = 64000;
    std::vector<int16_t> block(400);
    int16_t next = 0;
    int sent = 0;
    ds.play();
    for (int spins = 0; sent < kSamples; ++spins) {
      ASSERT_LT(spins, 50000000);
      if (ds.get_free_space() < int(block.size() * 2)) {
        std::this_thread::yield();
        continue;
      }
      for (int16_t& s : block) s = next++;
      ASSERT_EQ(ds.write(reinterpret_cast<const uint8_t*>(block.data()), int(block.size() * 2)), int(block.size() * 2));
      if (!ds.is_playing()) ds.play();
      sent += int(block.size());
    }
    // Until the device has taken the last byte.
    for (int spins = 0; device.bytes_consumed() < uint64_t(kSamples) * 2; ++spins) {
      ASSERT_LT(spins, 50000000);
      std::this_thread::yield();
    }
    ds.stop();
    ds.close();
  }
  // Read once the device has stopped: its thread no longer writes them.
  EXPECT_EQ(device.past_mark, 0);
  EXPECT_GT(device.ticks.load(), 0);
  ASSERT_EQ(device.heard.size(), 128000u);
  int bad = 0;
  for (size_t i = 0; i < 64000; ++i)
    if (int16_t(device.heard[2 * i] | device.heard[2 * i + 1] << 8) != int16_t(i)) ++bad;
  EXPECT_EQ(bad, 0);
}

}  // namespace
