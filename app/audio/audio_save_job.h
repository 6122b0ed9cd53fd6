// The audio window's save job over the job runner: one writer, built by
// the window on the runner's control, runs on the runner's thread. The
// window polls it on a slow timer and shows the percentage in a progress
// window that cannot pause; the job ends, and a new save may start, only
// once the thread has been joined.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/shell/job_runner.h"
#include "app/shell/save_progress.h"

class AudioSaveJob {
 public:
  static constexpr int kPollMs = 1500;

  using End = JobEnd;

  AudioSaveJob() = default;
  // Stops a running job, keeping what it wrote, and joins it.
  ~AudioSaveJob();
  AudioSaveJob(const AudioSaveJob&) = delete;
  AudioSaveJob& operator=(const AudioSaveJob&) = delete;

  // The control the writer is built on; reset for each job.
  JobControl& control() { return runner_.control(); }
  // Runs work (built on control()) on a thread and opens the progress
  // window for file; refused while a job exists.
  bool start(std::function<int()> work, const std::string& file, double expected_bytes);
  // A job exists: its thread has not been joined.
  bool running() const { return runner_.running(); }
  // The percentage the job reached (-1 after a stop).
  int status() const;
  // The timer's tick: shows the percentage; once the thread has returned
  // it is joined and the job ends.
  void poll();
  // The Save button while a job runs: the progress window again.
  void show_progress();
  // Stop (keep or delete the partial file) and wait for the thread; the
  // job ends now.
  void stop_and_join(bool keep_output);
  CSaveProgressDlg* progress() const { return progress_.get(); }

  // Called once per job after the join.
  std::function<void(const End&)> on_end;
  // A progress window could not be made.
  std::function<void()> on_progress_failed;

 private:
  void open_progress();
  void on_command(ProgressCommand command);
  void end(const End& e);

  JobRunner runner_;
  std::unique_ptr<CSaveProgressDlg> progress_;
  bool progress_gone_ = false;
  std::string file_;
  double expected_ = 0.0;
};
