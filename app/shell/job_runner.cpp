/*
 * Runs one job's work on its own thread and builds its JobEnd from what the work reported through
 * the shared control, once the thread is joined. A process-wide count rises at each start and
 * falls at each join.
 */
#include "app/shell/job_runner.h"

namespace {
std::atomic<int> g_live{0};
}

JobRunner::~JobRunner() {
  if (!running()) return;
  stop_for_close();
  // The end is thrown away, but joining here keeps a joinable std::thread from being destroyed,
  // which would terminate the program.
  JobEnd ignored;
  join(&ignored);
}

int JobRunner::live_count() { return g_live.load(); }

bool JobRunner::start(Work work) {
  if (running() || !work) return false;
  control_.reset();
  returned_.store(false, std::memory_order_release);
  stopped_by_user_ = false;
  ++g_live;
  thread_ = std::thread([this, work = std::move(work)] {
    work(control_);
    returned_.store(true, std::memory_order_release);
  });
  return true;
}

void JobRunner::stop(bool keep_output) {
  if (!running()) return;
  stopped_by_user_ = true;
  control_.stop(keep_output);
}

bool JobRunner::collect(JobEnd* end) {
  if (!running() || !returned()) return false;
  return join(end);
}

bool JobRunner::join(JobEnd* end) {
  if (!running()) return false;
  thread_.join();
  --g_live;
  *end = end_of_job();
  return true;
}

JobEnd JobRunner::end_of_job() {
  JobEnd e;
  if (control_.finished()) {
    e.outcome = control_.outcome();
    e.result = control_.result();
    e.message = control_.message();
  }
  // With done_needs_full_ set, a job that reports done at 99.5 % progress is turned into a failure
  // below.
  const bool short_of_full = done_needs_full_ && control_.progress() < 100.0;
  // Work that returned without reporting its end failed, whatever it says.
  if (!control_.finished() || (e.outcome == JobOutcome::done && short_of_full)) {
    e.outcome = JobOutcome::failed;
    if (e.message.empty()) e.message = kEndedIncomplete;
  }
  e.stopped_by_user = stopped_by_user_;
  return e;
}
