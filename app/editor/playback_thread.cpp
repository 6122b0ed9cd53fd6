#include "app/editor/playback_thread.h"

#include "platform/clock.h"

PlaybackThread::PlaybackThread(Clock* clock, int period_ms, std::function<void()> begin, std::function<int()> step,
                               std::function<void()> end)
    : clock_(clock), period_ms_(period_ms), begin_(std::move(begin)), end_(std::move(end)), step_(std::move(step)) {}

void PlaybackThread::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

PlaybackThread::~PlaybackThread() {
  if (!thread_.joinable()) return;
  request_stop();
  if (thread_.joinable()) thread_.join();
}

void PlaybackThread::request_stop() {
  int running = kRunning;
  if (!state_.compare_exchange_strong(running, kStopRequested)) return;
  // Under the lock: a wait that has just seen the old state is already
  // waiting when the wake comes.
  { std::lock_guard<std::mutex> hold(wake_mutex_); }
  wake_.notify_all();
}

bool PlaybackThread::stop_and_wait(int ms) {
  request_stop();
  std::unique_lock<std::mutex> lock(wake_mutex_);
  return clock_->wait_ms(lock, wake_, ms, [this] { return state_.load() == kEnded; });
}

void PlaybackThread::pause_for(int ms) {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  clock_->wait_ms(lock, wake_, ms, [this] { return state_.load() != kRunning; });
}

void PlaybackThread::run() {
  if (begin_) begin_();
  // Steps keep to a timeline of whole periods, so that oversleeping does
  // not add up (it would make the real-time step jump a frame now and then).
  int64_t next = clock_->now_ms();
  while (state_.load() == kRunning) {
    const int period = period_ms_.load();
    next += period;
    const int wait = step_();
    const int64_t now = clock_->now_ms();
    if (wait >= 0) {
      // The step knows when its next frame is due.
      next = now + wait;
      if (wait > 0) pause_for(wait);
      continue;
    }
    // Behind by more than a period, or a clock that went back: start afresh.
    if (now - next > period || next - now > 2 * period) next = now;
    if (now < next) pause_for(int(next - now));
  }
  if (end_) end_();
  {
    std::lock_guard<std::mutex> hold(wake_mutex_);
    state_.store(kEnded);
  }
  wake_.notify_all();
}
