#include "app/tools/tool_job.h"

#include <cmath>

#include "platform/services.h"

namespace {
ProgressViewFactory& installed_views() {
  static ProgressViewFactory f = [](const ProgressViewSpec& spec, JobProgressView::Report report) {
    return std::make_unique<ProgressStandIn>(spec, std::move(report));
  };
  return f;
}
}  // namespace

void install_tool_progress_views(ProgressViewFactory factory) {
  if (factory) installed_views() = std::move(factory);
}

const ProgressViewFactory& tool_progress_views() { return installed_views(); }

ProgressStandIn::ProgressStandIn(const ProgressViewSpec& spec, Report report)
    : spec_(spec), report_(std::move(report)), percent_(spec.percent) {}

void ProgressStandIn::set_percent(int percent) {
  if (closed_) return;
  if (percent > percent_) percent_ = percent;
  if (percent >= 100) close_with(kProgressClosed);
}

std::string ProgressStandIn::job_text() const {
  const std::string name = spec_.job_name.empty() ? std::string("Saving") : spec_.job_name;
  return name + (paused_ ? " has been paused ......" : " is in progress ......");
}

void ProgressStandIn::press_pause() {
  if (closed_) return;
  paused_ = !paused_;
  if (report_) report_(kProgressPause);
}

void ProgressStandIn::press_stop() {
  if (closed_) return;
  const bool paused_here = !paused_;
  if (paused_here) press_pause();
  const PromptAnswer a = platform().prompter->message(PromptIcon::Question, PromptButtons::YesNoCancel,
                                                      kDeletePartialQuestion, kSaveProgressCaption);
  if (a == PromptAnswer::Yes) {
    close_with(kProgressStopDelete);
  } else if (a == PromptAnswer::No) {
    close_with(kProgressStopKeep);
  } else if (paused_here) {
    press_pause();
  }
}

void ProgressStandIn::press_close() {
  if (!closed_) close_with(kProgressClosed);
}

void ProgressStandIn::close_with(int code) {
  closed_ = true;
  // The report may destroy this view: nothing after it.
  if (report_) report_(code);
}

ToolJob::ToolJob(ProgressViewFactory views) : views_(std::move(views)) {}

ToolJob::~ToolJob() {
  if (!running()) return;
  on_end_ = nullptr;
  runner_.stop_for_close();
  End ignored;
  runner_.join(&ignored);
}

bool ToolJob::start(Work work, const ProgressViewSpec& spec) {
  if (running() || !work) return false;
  spec_ = spec;
  shown_ = 0;
  view_gone_ = false;
  return runner_.start(std::move(work));
}

void ToolJob::poll() {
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
  const ProgressViewFactory& make = views_ ? views_ : tool_progress_views();
  if (!view_ && make) {
    ProgressViewSpec spec = spec_;
    spec.percent = shown_;
    view_ = make(spec, [this](int code) { view_code(code); });
    if (!view_) {
      view_gone_ = true;
      return;
    }
  }
  if (view_) view_->set_percent(percent);
}

void ToolJob::view_code(int code) {
  if (code == kProgressPause) {
    if (view_ && view_->paused()) runner_.pause();
    else runner_.resume();
    return;
  }
  view_gone_ = true;
  // A closing report is the view's last act: it may go now.
  view_.reset();
  if (!running()) return;
  if (code == kProgressStopDelete || code == kProgressStopKeep) {
    runner_.stop(code == kProgressStopKeep);
  } else if (runner_.paused()) {
    runner_.resume();
  }
}

void ToolJob::stop_for_close() {
  if (!running()) return;
  view_gone_ = true;
  if (view_) {
    view_->finish();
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
  // Taken first: a view closing at 100 reports back into view_code.
  view_gone_ = true;
  if (std::unique_ptr<JobProgressView> v = std::move(view_)) {
    v->set_percent(100);
    v->finish();
  }
  shown_ = 100;
  if (on_end_) on_end_(e);
}

void tell_job_end(const std::string& name, const std::string& what, const ToolJob::End& e) {
  if (e.stopped_by_user || e.outcome == JobOutcome::stopped) return;
  const bool done = e.outcome == JobOutcome::done;
  std::string text = "<" + name + ">: " + what + (done ? " has completed" : " has failed");
  if (!e.message.empty()) text += "\n" + e.message;
  const PromptIcon icon = !done ? PromptIcon::Stop : e.message.empty() ? PromptIcon::Information : PromptIcon::Exclamation;
  platform().prompter->message(icon, PromptButtons::Ok, text);
}
