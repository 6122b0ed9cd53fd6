#pragma once

// A flag of the calling thread, set while one of these lives there: how a
// caller asks the opens below it, through every layer, how to measure.
template <class Tag>
class ThreadFlagScope {
 public:
  ThreadFlagScope() : was_(on_) { on_ = true; }
  ~ThreadFlagScope() { on_ = was_; }
  ThreadFlagScope(const ThreadFlagScope&) = delete;
  ThreadFlagScope& operator=(const ThreadFlagScope&) = delete;
  static bool active() { return on_; }

 private:
  static inline thread_local bool on_ = false;
  bool was_;
};
