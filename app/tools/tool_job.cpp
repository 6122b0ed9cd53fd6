/*
 * Runs a tool's work on a JobRunner thread that the window polls on a timer. poll() first collects
 * a finished job and ends it. Otherwise it shows a grown percentage in a progress view created on
 * first need. The view's commands come back through view_command() as pause, resume or stop. A
 * view that closes from inside its own handler is parked in retired_ and freed at the next poll,
 * start or end. end() dismisses the view, sets the shown percentage to 100 and calls the end
 * callback.
 */
#include "app/tools/tool_job.h"

#include <algorithm>
#include <cmath>

#include "platform/services.h"

namespace {
ProgressViewFactory& installed_views() {
  // A function-local static, so the installed factory exists on first use.
  static ProgressViewFactory f;
  return f;
}
}  // namespace

void install_tool_progress_views(ProgressViewFactory factory) { installed_views() = std::move(factory); }

const ProgressViewFactory& tool_progress_views() { return installed_views(); }

ToolJob::ToolJob(ProgressViewFactory views) : views_(std::move(views)) {}

ToolJob::~ToolJob() {
  if (!running()) return;
  // The callback is cleared first, so no end notice reaches a window that is being destroyed with
  // the job.
  on_end_ = nullptr;
  runner_.stop_for_close();
  End ignored;
  runner_.join(&ignored);
}

bool ToolJob::start(Work work, const ProgressViewSpec& spec) {
  // The per-job view state is reset only after the refusal checks pass.
  if (running() || !work) return false;
  retired_.reset();
  spec_ = spec;
  shown_ = 0;
  view_gone_ = false;
  return runner_.start(std::move(work));
}

void ToolJob::poll() {
  retired_.reset();
  End e;
  if (runner_.collect(&e)) {
    end(e);
    return;
  }
  if (!running()) return;
  // Truncated toward zero: 99.99 shows 99; 100 waits for the thread.
  const int p = std::min(99, static_cast<int>(std::floor(runner_.progress())));
  if (p > shown_) show(p);
  else if (!view_ && !view_gone_) show(shown_);
}

void ToolJob::show(int percent) {
  shown_ = percent;
  if (view_gone_) return;
  if (!view_) {
    // The expected size is capped at 2e9 so that it fits the int the view takes.
    auto v = std::make_unique<CSaveProgressDlg>(static_cast<int>(std::min(spec_.expected_size, 2e9)), 0,
                                                [this](ProgressCommand c) { view_command(c); });
    v->pausable = 1;
    v->set_job_name(spec_.job_name);
    v->set_file_name(spec_.file_name);
    // The view starts at the larger of the spec's percentage and the one already shown.
    v->percent = std::max(spec_.percent, shown_);
    const ProgressViewFactory& make = views_ ? views_ : tool_progress_views();
    if (!v->Create(&make)) {
      // If creation fails, the view is not retried, and the job continues without one.
      view_gone_ = true;
      return;
    }
    view_ = std::move(v);
  }
  view_->SetPercent(percent);
}

void ToolJob::view_command(ProgressCommand command) {
  if (command == ProgressCommand::pause) return runner_.pause();
  if (command == ProgressCommand::resume) return runner_.resume();
  // Any other command, stop or close, drops the view for good.
  view_gone_ = true;
  // The model is inside its own handler: it goes on the next poll.
  retired_ = std::move(view_);
  if (!running()) return;
  if (command == ProgressCommand::stop_delete || command == ProgressCommand::stop_keep) {
    runner_.stop(command == ProgressCommand::stop_keep);
  } else if (runner_.paused()) {
    // A close that is not a stop resumes a paused job, so that it can run on to its end.
    runner_.resume();
  }
}

void ToolJob::stop_for_close() {
  if (!running()) return;
  view_gone_ = true;
  if (view_) {
    view_->Dismiss();
    view_.reset();
  }
  runner_.stop_for_close();
}

void ToolJob::stop_and_join() {
  if (!running()) return;
  stop_for_close();
  End e;
  runner_.join(&e);
  end(e);
}

void ToolJob::end(const End& e) {
  view_gone_ = true;
  if (view_) {
    view_->Dismiss();
    view_.reset();
  }
  retired_.reset();
  shown_ = 100;
  if (on_end_) on_end_(e);
}

void tell_job_end(const std::string& name, const std::string& what, const ToolJob::End& e) {
  // No box appears when the user stopped the job. A failure shows Stop, a clean completion
  // Information, and a completion with a message Exclamation.
  if (e.stopped_by_user || e.outcome == JobOutcome::stopped) return;
  const bool done = e.outcome == JobOutcome::done;
  std::string text = "<" + name + ">: " + what + (done ? " has completed" : " has failed");
  if (!e.message.empty()) text += "\n" + e.message;
  const PromptIcon icon = !done ? PromptIcon::Stop : e.message.empty() ? PromptIcon::Information : PromptIcon::Exclamation;
  platform().prompter->message(icon, PromptButtons::Ok, text);
}
