// One long job of a stream tool window over the job runner: the window
// polls the job's percentage on a timer (poll()) and shows it in a
// progress model (the one every job's window shows) whose Pause, Stop and
// close come back as named commands for the runner. A tool's call that
// does not reach 100 % failed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/shell/job_runner.h"
#include "app/shell/save_progress.h"

// What a job's progress view is made with.
struct ProgressViewSpec {
  std::string job_name;   // "Conversion", "Demultiplexing"...
  std::string file_name;  // the output (or input) the job works on
  double expected_size = 0.0;
  int percent = 0;
};

// Makes the window over a tool job's progress model; a factory that
// makes none leaves the job without a view, an empty one keeps the model
// headless.
using ProgressViewFactory = SaveProgressWindowFactory;

// The progress views every tool job makes unless given its own: the
// program installs its window's at start; until then headless models.
void install_tool_progress_views(ProgressViewFactory factory);
const ProgressViewFactory& tool_progress_views();

inline constexpr const char* kDeletePartialQuestion = "Delete the partially saved MPEG file ?";
inline constexpr const char* kSaveProgressCaption = "Save Progress";
// What a tool window asks when it is closed during its job.
inline constexpr const char* kStopCurrentProcess = "Stop the current process ?";

class ToolJob {
 public:
  using Work = JobRunner::Work;
  using End = JobEnd;

  // Timer periods of the windows' polls.
  static constexpr int kPollMs = 100;
  static constexpr int kAdapterPollMs = 150;

  // Without a factory the installed one makes the views.
  explicit ToolJob(ProgressViewFactory views = {});
  // Stops a running job as a closing window does and joins it.
  ~ToolJob();
  ToolJob(const ToolJob&) = delete;
  ToolJob& operator=(const ToolJob&) = delete;

  void set_on_end(std::function<void(const End&)> on_end) { on_end_ = std::move(on_end); }

  // Starts work on a thread; refused (false) while a job exists.
  bool start(Work work, const ProgressViewSpec& spec);
  // A job exists: its thread has not been joined yet.
  bool running() const { return runner_.running(); }
  // The timer's tick: shows a grown percentage; ends the job once its
  // thread has returned.
  void poll();
  // A command from the progress model.
  void view_command(ProgressCommand command);
  // The window's own Pause and Stop where it shows the job itself.
  void pause() { runner_.pause(); }
  void resume() { runner_.resume(); }
  void stop(bool keep_output) { runner_.stop(keep_output); }
  // The window closes during the job: the view goes, command 1; the job
  // ends on a later poll.
  void stop_for_close();
  // Stops with the keep code, waits for the thread and ends the job now
  // (the program's close check).
  void stop_and_join();

  int shown_percent() const { return shown_; }
  bool has_view() const { return view_ != nullptr; }
  CSaveProgressDlg* view() const { return view_.get(); }
  JobControl& control() { return runner_.control(); }
  const JobControl& control() const { return runner_.control(); }
  // Job threads alive in the process.
  static int live_count() { return JobRunner::live_count(); }

 private:
  void show(int percent);
  void end(const End& e);

  ProgressViewFactory views_;
  std::function<void(const End&)> on_end_;
  JobRunner runner_{true};
  std::unique_ptr<CSaveProgressDlg> view_;
  // A view that closed from inside its own handler, dropped later.
  std::unique_ptr<CSaveProgressDlg> retired_;
  ProgressViewSpec spec_;
  int shown_ = 0;
  bool view_gone_ = false;
};

// How a job the user did not stop ended, told in a box: "<name>: <what>
// has completed" (with a warning the job left on the next line) or "...
// has failed" with its cause.
void tell_job_end(const std::string& name, const std::string& what, const ToolJob::End& end);
