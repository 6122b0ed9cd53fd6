#include "app/audio/audio_save_job.h"

#include <cmath>

#include "app/shell/save_progress.h"

AudioSaveJob::~AudioSaveJob() {
  if (running()) stop_and_join(true);
  // Closed, not just dropped: a window that goes while shown would keep
  // the program waiting for its last window to close. Its callbacks come
  // back here, so it goes first.
  if (progress_ && !progress_gone_) progress_->Finish();
  progress_.reset();
}

bool AudioSaveJob::start(std::function<int()> work, const std::string& file, double expected_bytes) {
  if (running() || !work) return false;
  file_ = file;
  expected_ = expected_bytes;
  // A window still showing the last job's 100 % goes: each job has its own.
  if (progress_ && !progress_gone_) progress_->Finish();
  progress_.reset();
  progress_gone_ = false;
  // The writer reports its own end; one that does not failed silently.
  runner_.start([w = std::move(work)](JobControl& control) {
    w();
    if (!control.finished()) control.finish(JobOutcome::failed);
  });
  open_progress();
  return true;
}

int AudioSaveJob::status() const {
  const JobCommand c = runner_.control().command();
  if (c == JobCommand::stop_delete || c == JobCommand::stop_keep) return -1;
  return int(std::floor(runner_.progress()));
}

void AudioSaveJob::open_progress() {
  if (progress_ && !progress_gone_) return;
  progress_.reset();
  progress_gone_ = false;
  auto p = std::make_unique<CSaveProgressDlg>(int(expected_ > 2e9 ? 2e9 : expected_), 0,
                                              [this](ProgressCommand c) { on_command(c); });
  // The writer keeps or deletes on a stop but does not pause for long:
  // no Pause button.
  p->pausable = 0;
  p->job_name = "Audio saving";
  p->file_name = file_;
  p->percent = status() > 0 ? status() : 0;
  progress_ = std::move(p);
  if (!progress_->Create()) {
    progress_.reset();
    if (on_progress_failed) on_progress_failed();
  }
}

void AudioSaveJob::on_command(ProgressCommand command) {
  // Only flags and the runner's commands: the window is inside its own
  // handler.
  switch (command) {
    case ProgressCommand::pause: return runner_.pause();
    case ProgressCommand::resume: return runner_.resume();
    case ProgressCommand::stop_delete:
    case ProgressCommand::stop_keep: runner_.stop(command == ProgressCommand::stop_keep); break;
    case ProgressCommand::closed: break;
  }
  progress_gone_ = true;
}

void AudioSaveJob::show_progress() {
  if (running()) open_progress();
}

void AudioSaveJob::poll() {
  End e;
  if (runner_.collect(&e)) {
    end(e);
    return;
  }
  if (running() && progress_ && !progress_gone_) {
    const int s = status();
    if (s >= 0 && s < 100) progress_->SetPercent(s);
  }
}

void AudioSaveJob::stop_and_join(bool keep_output) {
  if (!running()) return;
  // A stop after the writer returned changes nothing.
  if (!runner_.returned()) runner_.stop(keep_output);
  End e;
  runner_.join(&e);
  end(e);
}

void AudioSaveJob::end(const End& e) {
  if (progress_ && !progress_gone_) {
    if (e.outcome == JobOutcome::done)
      progress_->SetPercent(100);
    else
      progress_->Finish();
  }
  runner_.control().reset();
  if (on_end) on_end(e);
}
