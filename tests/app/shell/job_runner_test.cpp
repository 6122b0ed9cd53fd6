// The job runner against fake work that scripts its progress and reads
// the command word as an engine loop does.
#include <gtest/gtest.h>

#include <thread>

#include "app/shell/job_runner.h"
#include "tests/support/job_gate.h"

namespace {

using tsupport::Gate;
using tsupport::wait_for_stop;

// Polls as a window's timer does until the job is over.
JobEnd poll_to_end(JobRunner& runner) {
  JobEnd e;
  // collect returns false until the work has returned. Each poll before that checks the runner
  // still reports running, so a job never looks over before its end can be collected.
  while (!runner.collect(&e)) {
    EXPECT_TRUE(runner.running());
    std::this_thread::yield();
  }
  EXPECT_FALSE(runner.running());
  return e;
}

TEST(JobRunner, OneJobAtATimeEndsOnlyAfterItsWorkReturned) {
  JobRunner runner;
  Gate reported, release;
  // The work reports 100% and then blocks on release, like a job still closing its files after its
  // progress is full.
  ASSERT_TRUE(runner.start([&](JobControl& c) {
    c.set_progress(100.0);
    reported.open();
    release.wait();  // still closing its files
    c.finish(JobOutcome::done, 7);
  }));
  // A second start is refused while one job is live.
  EXPECT_FALSE(runner.start([](JobControl&) {}));
  reported.wait();
  EXPECT_EQ(runner.progress(), 100.0);
  JobEnd e;
  // Five polls while the work is blocked all return nothing: full progress alone does not end a
  // job.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(runner.collect(&e));
  EXPECT_TRUE(runner.running());
  // live_count is static and counts jobs across every runner. It is 1 now and back to 0 once the
  // end is collected.
  EXPECT_EQ(JobRunner::live_count(), 1);
  release.open();
  e = poll_to_end(runner);
  EXPECT_EQ(e.outcome, JobOutcome::done);
  EXPECT_EQ(e.result, 7);
  EXPECT_FALSE(e.stopped_by_user);
  EXPECT_FALSE(e.warned());
  EXPECT_EQ(JobRunner::live_count(), 0);
  // The next job starts on a fresh control.
  ASSERT_TRUE(runner.start([](JobControl& c) { c.finish(JobOutcome::failed, 0, "again"); }));
  EXPECT_EQ(poll_to_end(runner).message, "again");
  EXPECT_FALSE(runner.collect(&e));  // nothing left to collect
}

TEST(JobRunner, EndsTellOutcomeMessageAndWarning) {
  struct Case {
    const char* name;
    bool needs_full;
    std::function<void(JobControl&)> work;
    JobOutcome outcome;
    std::string message;
    bool warned;
  };
  // A job that returns without finish fails as incomplete. With needs_full set, a done below 100
  // also fails. A done carrying a message counts as warned, while a failure's message does not.
  const Case cases[] = {
      {"returned silently", false, [](JobControl& c) { c.set_progress(40); }, JobOutcome::failed,
       JobRunner::kEndedIncomplete, false},
      {"says failed", false, [](JobControl& c) { c.finish(JobOutcome::failed, 0, "no room"); }, JobOutcome::failed,
       "no room", false},
      {"done below 100 where that counts", true,
       [](JobControl& c) {
         c.set_progress(40);
         c.finish(JobOutcome::done);
       },
       JobOutcome::failed, JobRunner::kEndedIncomplete, false},
      {"done below 100 where it does not", false,
       [](JobControl& c) {
         c.set_progress(40);
         c.finish(JobOutcome::done);
       },
       JobOutcome::done, "", false},
      {"done with a warning", true,
       [](JobControl& c) {
         c.set_progress(100);
         c.finish(JobOutcome::done, 0, "players may stall");
       },
       JobOutcome::done, "players may stall", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    JobRunner runner(k.needs_full);
    ASSERT_TRUE(runner.start(k.work));
    const JobEnd e = poll_to_end(runner);
    EXPECT_EQ(e.outcome, k.outcome);
    EXPECT_EQ(e.message, k.message);
    EXPECT_EQ(e.warned(), k.warned);
  }
}

TEST(JobRunner, PauseHoldsTheWorkAtItsCheckpointAndResumeGoesOn) {
  JobRunner runner;
  std::atomic<bool> waiting{false};
  // The paused checkpoint's wait: seen, not slept.
  runner.control().set_sleep([&](int) {
    waiting = true;
    std::this_thread::yield();
  });
  std::atomic<int> steps{0};
  ASSERT_TRUE(runner.start([&](JobControl& c) {
    c.set_progress(10);
    while (c.command() != JobCommand::pause) std::this_thread::yield();
    for (int i = 0; i < 100; ++i) {
      // checkpoint returns true only when the work must stop. While paused it keeps calling the
      // sleep hook instead of returning.
      if (c.checkpoint()) return;
      ++steps;
    }
    c.set_progress(100);
    c.finish(JobOutcome::done);
  }));
  runner.pause();
  EXPECT_TRUE(runner.paused());
  while (!waiting.load()) std::this_thread::yield();
  // Extra yields give the work a chance to advance if the pause did not hold. steps must still be
  // 0 afterwards.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(steps.load(), 0);
  EXPECT_FALSE(runner.returned());
  EXPECT_EQ(runner.progress(), 10.0);
  runner.resume();
  const JobEnd e = poll_to_end(runner);
  EXPECT_EQ(e.outcome, JobOutcome::done);
  EXPECT_EQ(steps.load(), 100);
}

TEST(JobRunner, StopsReachTheWorkAsTheirWords) {
  struct Case {
    const char* name;
    std::function<void(JobRunner&)> stop;
    int32_t word;
    bool by_user;
    bool keep;
  };
  // The command words seen by the work: stop(false) is -1 and drops the output, stop(true) is -2
  // and keeps it, and a closing window is 1, keeps the output and is not by the user. A stop while
  // paused still delivers -1.
  const Case cases[] = {
      {"stop and delete", [](JobRunner& r) { r.stop(false); }, -1, true, false},
      {"stop and keep", [](JobRunner& r) { r.stop(true); }, -2, true, true},
      {"window closes", [](JobRunner& r) { r.stop_for_close(); }, 1, false, true},
      {"stop while paused", [](JobRunner& r) { r.pause(), r.stop(false); }, -1, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    JobRunner runner;
    Gate started;
    std::atomic<int32_t> seen{0};
    std::atomic<bool> kept{false};
    ASSERT_TRUE(runner.start([&](JobControl& c) {
      c.set_progress(5);
      started.open();
      seen = wait_for_stop(c);
      kept = c.keep_output();
      c.finish(JobOutcome::stopped);
    }));
    started.wait();
    k.stop(runner);
    const JobEnd e = poll_to_end(runner);
    EXPECT_EQ(seen.load(), k.word);
    EXPECT_EQ(kept.load(), k.keep);
    EXPECT_EQ(e.outcome, JobOutcome::stopped);
    EXPECT_EQ(e.stopped_by_user, k.by_user);
  }
}

TEST(JobRunner, JoinWaitsForAStoppedJob) {
  JobRunner runner;
  JobEnd e;
  // join with no job started returns false at once.
  EXPECT_FALSE(runner.join(&e));
  ASSERT_TRUE(runner.start([](JobControl& c) {
    while (!c.checkpoint()) std::this_thread::yield();
    c.finish(JobOutcome::stopped);
  }));
  runner.stop(true);
  // join blocks until the work returns and fills the end without any polling.
  ASSERT_TRUE(runner.join(&e));
  EXPECT_FALSE(runner.running());
  EXPECT_EQ(e.outcome, JobOutcome::stopped);
  EXPECT_EQ(JobRunner::live_count(), 0);
}

// Leaving the scope destroys the runner mid-job. The work sees the close word 1, and the
// destructor joins first, so seen is set and live_count is 0 afterwards.
TEST(JobRunner, DestroyedDuringAJobStopsKeepingItsOutputAndJoins) {
  std::atomic<int32_t> seen{0};
  {
    JobRunner runner;
    ASSERT_TRUE(runner.start([&](JobControl& c) { seen = wait_for_stop(c); }));
    EXPECT_EQ(JobRunner::live_count(), 1);
  }
  EXPECT_EQ(seen.load(), 1);
  EXPECT_EQ(JobRunner::live_count(), 0);
  // A paused job is woken by the close too.
  {
    JobRunner runner;
    Gate paused;
    ASSERT_TRUE(runner.start([&](JobControl& c) {
      while (c.command() != JobCommand::pause) std::this_thread::yield();
      paused.open();
      // A paused checkpoint returns true when the runner is destroyed, with the close word 1.
      seen = c.checkpoint() ? c.command_word() : 0;
    }));
    runner.pause();
    paused.wait();
  }
  EXPECT_EQ(seen.load(), 1);
}

}  // namespace
