// Holds a worker thread at a point until the test lets it go, so that a
// test can look at a window while a file is "being read".
#pragma once

#include <condition_variable>
#include <mutex>

namespace tsupport {

class ThreadGate {
 public:
  // The worker's side: waits until open().
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Until `count` workers have reached pass().
  void wait_for_arrivals(int count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int arrived_ = 0;
};

}  // namespace tsupport
