// The one runner behind every long job a window starts (saves, GOP trim,
// batch saves, the stream tools, the MBS scan, audio saves): the work runs
// on a thread of its own over the runner's JobControl; the window polls
// (collect) on its timer and sends named commands. The window and the
// thread share only the control's atomics and the returned flag. A job is
// over only once its thread has been joined; its end carries the outcome,
// the job's result code and its message (why it failed or stopped, or a
// warning about a file it did write).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "foundation/job_control.h"

struct JobEnd {
  JobOutcome outcome = JobOutcome::failed;
  int64_t result = 0;
  std::string message;
  // The user's Stop (delete or keep) ended it; a window's close does not count.
  bool stopped_by_user = false;
  // Finished, the file written, with something to say about it.
  bool warned() const { return outcome == JobOutcome::done && !message.empty(); }
};

class JobRunner {
 public:
  using Work = std::function<void(JobControl& control)>;

  // The message of a job whose work returned without its end.
  static constexpr const char* kEndedIncomplete = "The job ended before it was complete.";

  // done_needs_full_progress: a job that says done below 100 % failed.
  explicit JobRunner(bool done_needs_full_progress = false) : done_needs_full_(done_needs_full_progress) {}
  // A job still running is stopped as a closing window stops it (its
  // output kept) and joined.
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Runs work on a thread over a reset control; refused while a job exists.
  bool start(Work work);
  // A job exists: its thread has not been joined.
  bool running() const { return thread_.joinable(); }
  // The work has returned: collect() will not wait.
  bool returned() const { return returned_.load(std::memory_order_acquire); }

  // ---- named commands (the window's thread)
  void pause() { control_.pause(); }
  void resume() { control_.resume(); }
  bool paused() const { return control_.command() == JobCommand::pause; }
  // The user's Stop: delete or keep the partial output.
  void stop(bool keep_output);
  // The owning window closes: stop, keep the output, not the user's stop.
  void stop_for_close() { control_.set_command(JobCommand::close); }

  // The poll: a returned job is joined and its end given (true); false
  // while the work runs or when no job exists.
  bool collect(JobEnd* end);
  // Waits for the work (stop it first) and ends the job; false when no
  // job existed.
  bool join(JobEnd* end);

  double progress() const { return control_.progress(); }
  JobControl& control() { return control_; }
  const JobControl& control() const { return control_; }
  // Job threads alive in the process.
  static int live_count();

 private:
  JobEnd end_of_job();

  bool done_needs_full_;
  JobControl control_;
  std::thread thread_;
  std::atomic<bool> returned_{false};
  bool stopped_by_user_ = false;
};
