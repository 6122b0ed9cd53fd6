// Copying a stretch of one file into another on a thread of its own while
// the caller still works out where the stretch ends (an index being built).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/job_control.h"

class BSFile;

// Copies in from byte `from` on into out at out's position, file to file,
// a piece at a time. The caller takes the copied bytes piece by piece, as
// it would copy them itself, and cuts the output back to what it took.
class CopyAhead {
 public:
  // Until the end is known the copy goes no further than lead bytes. A
  // pause of ctl holds the copy, a stop ends it.
  CopyAhead(BSFile& out, BSFile& in, JobControl& ctl, uint64_t lead, uint64_t from = 0);
  ~CopyAhead() { halt(); }
  CopyAhead(const CopyAhead&) = delete;
  CopyAhead& operator=(const CopyAhead&) = delete;

  // The copy goes no further than end bytes (counted from `from`).
  void set_limit(uint64_t end);
  // Waits until the bytes from `at` up to chunk more (and the limit) are
  // copied: their count, 0 at the limit, -1 when the copy ended short, -2
  // when it ended for a stop of the job. Counted from `from`.
  int64_t take(uint64_t at, uint64_t chunk);
  // A paused job writes nothing: hold waits for the piece in flight and
  // keeps the copy from starting another until go_on.
  void hold();
  void go_on();
  // Stops the copy and waits for it; the bytes it copied.
  uint64_t halt();

 private:
  void run();

  BSFile& out_;
  BSFile& in_;
  JobControl& ctl_;
  const uint64_t from_;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t copied_ = 0;
  uint64_t limit_ = UINT64_MAX;
  uint64_t lead_;
  bool quit_ = false;
  bool ended_ = false;
  bool stopped_ = false;
  bool held_ = false;
  bool busy_ = false;
  std::thread thread_;  // last: starts once the rest is set
};
