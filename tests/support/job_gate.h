// Steps between a test and the fake work it runs on a job's thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/job_control.h"

namespace tsupport {

// A one-way step the test and the fake work wait on.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Waits (spinning) until the work sees a command other than run/pause;
// the command word it saw.
inline int32_t wait_for_stop(JobControl& c) {
  while (!c.stop_requested()) std::this_thread::yield();
  return c.command_word();
}

}  // namespace tsupport
