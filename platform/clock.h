// Milliseconds and sleeps, behind a seam so that pacing (playback, sound
// written to a file, progress polls) runs on a manual clock in tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds from an arbitrary start.
  virtual int64_t now_ms() = 0;
  virtual void sleep_ms(int ms) = 0;
  // A sleep another thread can cut short: waits up to ms on wake (lock
  // held on entry and on return) and ends as soon as done() holds; whoever
  // makes done() true does so under the lock and then notifies wake.
  // Answers done(). Here a plain sleep when done() is false at the start;
  // the system clock waits on wake itself.
  virtual bool wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int ms,
                       const std::function<bool()>& done);
};

class SystemClock : public Clock {
 public:
  int64_t now_ms() override;
  void sleep_ms(int ms) override;
  bool wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int ms,
               const std::function<bool()>& done) override;
};
