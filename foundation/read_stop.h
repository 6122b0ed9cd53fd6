// A long read off the window thread (an index walk, a background open)
// asks read_stopped() between pieces of a few hundred KiB: the window that
// wanted its result has gone, so it gives up rather than hold the
// program's exit. Set per thread; a read on a thread without a scope never
// stops.
#pragma once

#include <functional>

class ReadStopScope {
 public:
  // stopped: asked from this thread only, between pieces; once true it
  // must stay true.
  explicit ReadStopScope(std::function<bool()> stopped);
  ~ReadStopScope();
  ReadStopScope(const ReadStopScope&) = delete;
  ReadStopScope& operator=(const ReadStopScope&) = delete;

 private:
  friend bool read_stopped();
  std::function<bool()> stopped_;
  const ReadStopScope* outer_;
};

// Whether this thread's reads should end now (any scope around them said so).
bool read_stopped();

// Run at every read_stopped() on any thread, before it answers (tests slow
// or hold the long reads with it); set only while no such read runs.
void set_read_stop_hook(std::function<void()> hook);
