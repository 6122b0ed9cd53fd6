// The player's playback thread: calls a step, waits as long as the step
// asks (or what is left of one frame period when it does not say), and
// ends when asked: a wait ends at once, the step it is in runs to its end
// (nothing is ever killed). Only single atomic words are shared with the
// user-interface thread; the mutex guards only the wake-ups.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class Clock;

class PlaybackThread {
 public:
  enum State : int { kEnded = 0, kRunning = 1, kStopRequested = 2 };

  // begin runs first on the thread, then step until stopped, then end. The
  // step answers the milliseconds to wait before the next one, or a
  // negative number for the rest of the period.
  PlaybackThread(Clock* clock, int period_ms, std::function<void()> begin, std::function<int()> step,
                 std::function<void()> end);
  // Starts the thread (apart from construction, so that the owner has
  // stored the object before the thread can ask for it).
  void start();
  // Asks the thread to stop and joins it.
  ~PlaybackThread();
  PlaybackThread(const PlaybackThread&) = delete;
  PlaybackThread& operator=(const PlaybackThread&) = delete;

  void set_period(int ms) { period_ms_ = ms; }
  int period() const { return period_ms_; }
  // Asks the thread to end after its current step (also from the thread);
  // a wait between steps ends at once.
  void request_stop();
  // Asks the thread to end and waits up to ms of the clock for it; true
  // once it has ended (never from the thread itself).
  bool stop_and_wait(int ms);
  int state() const { return state_.load(); }
  bool ended() const { return state_.load() == kEnded; }
  bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();
  // Waits ms of the clock unless a stop is asked meanwhile.
  void pause_for(int ms);
  Clock* clock_;
  std::atomic<int> period_ms_;
  std::atomic<int> state_{kRunning};
  std::function<void()> begin_, end_;
  std::function<int()> step_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};
