// Work a window starts that reads files (opens, probes, index walks) runs
// here, off the window thread, one piece at a time in the order given; what
// a piece returns is then run on the window thread through UiPost, as the
// Video Clipboard's thumbnails are. The window stays responsive meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <thread>

class BackgroundQueue {
 public:
  // Runs off the window thread; returns what then runs on it (may be empty).
  using Work = std::function<std::function<void()>()>;

  // synchronous: each piece and its result run at once inside add() (for
  // callers and tests that have no window thread to post to).
  explicit BackgroundQueue(bool synchronous);
  // The process-wide choice below.
  BackgroundQueue();
  // Cancels without waiting: a piece under way ends its long reads at their
  // next piece (read_stopped(), foundation/read_stop.h) on its thread, which
  // join_retired() joins; nothing of it reaches a window.
  ~BackgroundQueue();
  BackgroundQueue(const BackgroundQueue&) = delete;
  BackgroundQueue& operator=(const BackgroundQueue&) = delete;

  // Window thread only, like everything below.
  void add(Work work);
  // Drops the waiting pieces and the results of those under way, whose
  // long reads stop as above.
  void cancel();
  // Pieces added whose results have neither run nor been dropped.
  int pending() const { return pending_; }
  // Told true when the queue becomes busy, false when it is idle again.
  void set_busy_observer(std::function<void(bool)> observer) { busy_observer_ = std::move(observer); }

  // Whether queues made without a choice read in the background: the
  // program turns it on at start; tests without a window thread keep the
  // synchronous default.
  static void set_background_default(bool on);
  // Joins the threads of queues gone (at the program's end, before the
  // process-wide caches their reading may use go).
  static void join_retired();

 private:
  struct Shared;
  // The thread; owner is only reached through results that find it alive.
  static void run(BackgroundQueue* owner, std::shared_ptr<Shared> s);
  void set_pending(int n);

  bool synchronous_;
  int pending_ = 0;
  std::function<void(bool)> busy_observer_;
  // Shared with the thread; a result posted after the queue went finds it
  // marked gone.
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// A window's input read on reads: read runs off the window thread and
// returns what takes its result on the window thread (true when the input
// was taken); loaded is then told that. True when the input was taken or
// its read is under way.
bool read_input_then(BackgroundQueue& reads, std::function<std::function<bool()>()> read,
                     std::function<void(bool taken)> loaded);
// Run before each such read, on its thread (tests slow the reads with it);
// window thread only, and taken by a read when it is asked for.
void set_input_read_hook(std::function<void()> hook);
