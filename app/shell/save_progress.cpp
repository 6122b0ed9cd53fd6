/*
 * Drives one job's progress model. Create clamps the starting state, stamps the clock and asks a
 * factory for a window. SetPercent, the button handlers and the close timer then change that
 * state, and most changes are pushed to the window through refresh. Closing goes through
 * close_window, which sets closed once, reports the closed command and destroys the window.
 * on_stop instead reports its own stop command before destroying the window. Once closed is set,
 * percent updates, pause and stop do nothing.
 */
#include "app/shell/save_progress.h"

#include <cstdio>

#include "platform/services.h"

namespace {
// A function-local static, so the installed factory exists at first use whatever the order of
// static initialisation.
SaveProgressWindowFactory& window_factory() {
  static SaveProgressWindowFactory factory;
  return factory;
}
}  // namespace

void set_save_progress_window_factory(SaveProgressWindowFactory factory) { window_factory() = std::move(factory); }

CSaveProgressDlg::CSaveProgressDlg(int value1, int value2, Callback cb)
    : callback(std::move(cb)), value1_(value1), value2_(value2) {}

CSaveProgressDlg::~CSaveProgressDlg() = default;

int CSaveProgressDlg::Create(const SaveProgressWindowFactory* own) {
  if (job_name.empty()) job_name = "Saving";
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  elapsed = 0;
  start_ms_ = platform().clock->now_ms();
  // A factory passed in wins over the installed one. An empty factory leaves the model without a
  // window, and Create still succeeds.
  const SaveProgressWindowFactory& factory = own ? *own : window_factory();
  if (factory) {
    window_ = factory(this);
    // A factory that yields null makes Create fail: it returns 0 and there is no refresh.
    if (!window_) return 0;
  }
  refresh();
  return 1;
}

void CSaveProgressDlg::refresh() {
  if (window_ && !closed) window_->refresh();
}

void CSaveProgressDlg::update_elapsed() {
  const int64_t ms = platform().clock->now_ms() - start_ms_;
  // Whole seconds, truncated: 2999 ms shows 2. A clock reading earlier than the start gives 0.
  elapsed = ms > 0 ? static_cast<int>(ms / 1000) : 0;
}

std::string CSaveProgressDlg::title() const {
  if (!file_name.empty()) return file_name;
  const bool p = pausable && paused;
  if (percent >= 100) return "  Saving Completed ......";
  return p ? "  Saving Paused ............" : "  Saving In Progress ......";
}

std::string CSaveProgressDlg::job_text() const {
  if (file_name.empty()) return "Data Processed:";
  char buf[400];
  const bool p = pausable && paused;
  // At 100 % the window stays a moment: it must not say the job still runs.
  const char* form = percent >= 100 ? "%s has completed." : p ? "%s has been paused ......" : "%s is in progress ......";
  std::snprintf(buf, sizeof buf, form, job_name.c_str());
  return buf;
}

std::string CSaveProgressDlg::percent_text() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d %%", percent);
  return buf;
}

std::string CSaveProgressDlg::time_text() const {
  // A negative offset never shows a negative time. Example: 3725 s is 3725/3600 = 1 hour,
  // 3725/60%60 = 2 minutes, 3725%60 = 5 seconds, giving " 1:02:05".
  const int s = shown_seconds() < 0 ? 0 : shown_seconds();
  char buf[64];
  std::snprintf(buf, sizeof buf, "Time:  %2d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

void CSaveProgressDlg::SetPercent(int p) {
  if (closed) return;
  if (p > 100) p = 100;
  // The bar never goes back: 40 after 60 leaves 60, yet the elapsed time and the window are still
  // refreshed.
  if (p > percent) percent = p;
  update_elapsed();
  refresh();
  // The window stays 1.5 s at 100 % before it closes; a timer, not a
  // sleep, so the user-interface thread goes on.
  if (percent >= 100 && !close_timer_started_) {
    // Set first so that later calls at 100 % start no second timer and no second close.
    close_timer_started_ = true;
    if (window_) window_->start_close_timer(kCloseDelayMs);
    else close_window();
  }
}

void CSaveProgressDlg::DisableButton(int flag) {
  if (flag) close_enabled_ = false;
  else stop_enabled_ = false;
  refresh();
}

void CSaveProgressDlg::on_pause() {
  if (closed) return;
  paused = !paused;
  refresh();
  if (callback) callback(paused ? ProgressCommand::pause : ProgressCommand::resume);
}

void CSaveProgressDlg::on_stop() {
  if (closed) return;
  if (!callback) {
    close_window();
    return;
  }
  bool paused_here = false;
  // The job is paused while the question is up. paused_here lets Cancel resume only a pause made
  // here.
  if (!paused) {
    on_pause();
    paused_here = true;
  }
  const PromptAnswer a = platform().prompter->message(PromptIcon::Question, PromptButtons::YesNoCancel,
                                                      "Delete the partially saved MPEG file ?", "Save Progress");
  // If the model was closed while the prompt ran, nothing more is reported.
  if (closed) return;
  if (a == PromptAnswer::Yes || a == PromptAnswer::No) {
    // closed is set before the callback, so anything the callback calls back into finds the model
    // closed, and no closed command follows the stop.
    closed = 1;
    callback(a == PromptAnswer::Yes ? ProgressCommand::stop_delete : ProgressCommand::stop_keep);
    if (window_) window_->destroy();
    return;
  }
  if (paused_here) on_pause();
}

void CSaveProgressDlg::close_window() {
  if (closed) return;
  closed = 1;
  if (callback) callback(ProgressCommand::closed);
  if (window_) window_->destroy();
}
