/*
 * Clock timing: the base wait sleeps with the lock released and checks done() only before and
 * after, while the system clock reads steady_clock and waits on the condition variable itself.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

bool Clock::wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable&, int ms,
                    const std::function<bool()>& done) {
  if (done()) return true;
  lock.unlock();
  sleep_ms(ms);
  lock.lock();
  return done();
}

int64_t SystemClock::now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool SystemClock::wait_ms(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int ms,
                          const std::function<bool()>& done) {
  // A zero or negative wait only answers done(), without blocking.
  if (ms <= 0) return done();
  return wake.wait_for(lock, std::chrono::milliseconds(ms), done);
}
