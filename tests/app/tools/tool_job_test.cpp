// The tool job against fake engine calls that script their
// progress and read the command word as an engine loop does.
#include <gtest/gtest.h>

#include <thread>

#include "app/tools/tool_job.h"
#include "platform/fakes.h"
#include "tests/support/job_gate.h"

namespace {

using tsupport::Gate;
using tsupport::wait_for_stop;

// A window that shows nothing: the test reads and presses the model.
struct NoWindow : SaveProgressWindow {
  // Each override does nothing: the test calls poll itself, so no timer runs and nothing is drawn
  // or torn down.
  void refresh() override {}
  void start_close_timer(int) override {}
  void destroy() override {}
};

// Holds a fake platform, a job whose view factory records the model it is given, and the ends the
// job reports. The fake platform is declared first, so it is built before the job and destroyed
// after it.
struct JobRig {
  FakePlatform fake;
  CSaveProgressDlg* view = nullptr;
  int views_made = 0;
  std::vector<ToolJob::End> ends;
  // The factory is how the job gets a view. view keeps the model pointer so a test can press
  // on_pause or on_stop on it, and views_made lets a test check that no second view is made.
  ToolJob job{[this](CSaveProgressDlg* model) -> std::unique_ptr<SaveProgressWindow> {
    view = model;
    ++views_made;
    return std::make_unique<NoWindow>();
  }};
  // Every reported end is kept, so each test can check there is exactly one per job.
  JobRig() {
    job.set_on_end([this](const ToolJob::End& e) { ends.push_back(e); });
  }
  // Polls until the job is over (its thread returns by itself).
  void poll_to_end() {
    // Only poll moves the job's state forward here; yield gives the job thread room to run between
    // polls.
    while (job.running()) {
      job.poll();
      std::this_thread::yield();
    }
  }
};

// The call reports 99.99, waits, then reports 100 and finishes with result 7. The shown percent is
// cut, not rounded, so 99.99 shows as 99.
TEST(ToolJob, ShowsTruncatedPercentAndEndsOnlyAfterTheThreadReturned) {
  JobRig r;
  Gate reported, release;
  ASSERT_TRUE(r.job.start(
      [&](JobControl& c) {
        c.set_progress(99.99);
        reported.open();
        release.wait();
        c.set_progress(100.0);
        c.finish(JobOutcome::done, 7);
        reported.open();
      },
      {"Conversion", "out.mpg", 1e6, 0}));
  EXPECT_FALSE(r.job.start([](JobControl&) {}, {}));  // one job at a time
  // Poll only after the call has reported, so the view exists and holds the 99.
  reported.wait();
  r.job.poll();
  EXPECT_EQ(r.job.shown_percent(), 99);
  ASSERT_NE(r.view, nullptr);
  EXPECT_EQ(r.view->percent, 99);
  EXPECT_EQ(r.view->job_text(), "Conversion is in progress ......");
  // The end is checked only after poll_to_end, because it comes through poll once the call's
  // thread has returned.
  release.open();
  r.poll_to_end();
  ASSERT_EQ(r.ends.size(), 1u);
  EXPECT_EQ(r.ends[0].outcome, JobOutcome::done);
  EXPECT_EQ(r.ends[0].result, 7);
  EXPECT_FALSE(r.ends[0].stopped_by_user);
  // live_count is read on the class, so it counts jobs across all ToolJob objects, and none is
  // left.
  EXPECT_FALSE(r.job.has_view());
  EXPECT_EQ(ToolJob::live_count(), 0);
}

// Progress of 100 alone does not end the job. While the call is held, five polls leave it running
// with no end and a shown percent below 100.
TEST(ToolJob, HundredThenBusyKeepsTheJobUntilItReturns) {
  JobRig r;
  Gate reported, release;
  ASSERT_TRUE(r.job.start(
      [&](JobControl& c) {
        c.set_progress(100.0);
        reported.open();
        release.wait();  // still closing its files
        c.finish(JobOutcome::done);
      },
      {"Multiplexing", "x.mpg", 0, 0}));
  reported.wait();
  for (int i = 0; i < 5; ++i) r.job.poll();
  EXPECT_TRUE(r.job.running());
  EXPECT_TRUE(r.ends.empty());
  EXPECT_LT(r.job.shown_percent(), 100);
  release.open();
  r.poll_to_end();
  ASSERT_EQ(r.ends.size(), 1u);
  EXPECT_EQ(r.ends[0].outcome, JobOutcome::done);
}

// A call that reports done at 40 percent ends as failed, with a message.
TEST(ToolJob, ClaimingDoneBelowHundredFails) {
  JobRig r;
  ASSERT_TRUE(r.job.start(
      [](JobControl& c) {
        c.set_progress(40);
        c.finish(JobOutcome::done);
      },
      {}));
  r.poll_to_end();
  ASSERT_EQ(r.ends.size(), 1u);
  EXPECT_EQ(r.ends[0].outcome, JobOutcome::failed);
  EXPECT_FALSE(r.ends[0].message.empty());
}

// The call behaves like an engine loop: it waits for the pause word, then counts any change of
// progress while the word stays pause.
TEST(ToolJob, PauseHoldsProgressAndResumeGoesOn) {
  JobRig r;
  Gate started, paused_seen;
  std::atomic<int> steps_while_paused{0};
  ASSERT_TRUE(r.job.start(
      [&](JobControl& c) {
        c.set_progress(10);
        started.open();
        while (c.command() != JobCommand::pause) std::this_thread::yield();
        paused_seen.open();
        // An engine loop: no progress while paused.
        while (c.command() == JobCommand::pause) {
          if (c.progress() != 10) ++steps_while_paused;
          std::this_thread::yield();
        }
        c.set_progress(100);
        c.finish(JobOutcome::done);
      },
      {"Conversion", "o", 0, 0}));
  started.wait();
  r.job.poll();
  ASSERT_NE(r.view, nullptr);
  // on_pause toggles: this press pauses and changes the job text, and the second press below
  // resumes.
  r.view->on_pause();
  EXPECT_EQ(r.view->job_text(), "Conversion has been paused ......");
  paused_seen.wait();
  EXPECT_EQ(r.job.control().command(), JobCommand::pause);
  r.job.poll();
  // While paused, a poll still shows the last progress, 10.
  EXPECT_EQ(r.job.shown_percent(), 10);
  r.view->on_pause();
  EXPECT_NE(r.job.control().command(), JobCommand::pause);
  r.poll_to_end();
  EXPECT_EQ(steps_while_paused.load(), 0);
  ASSERT_EQ(r.ends.size(), 1u);
  EXPECT_EQ(r.ends[0].outcome, JobOutcome::done);
}

// Yes and No to the delete question reach the call as -1 and -2, and closing the window as 1. Only
// the two answers count as a stop by the user.
TEST(ToolJob, StopAnswersAndCloseReachTheCallAsTheirWords) {
  struct Case {
    const char* name;
    PromptAnswer answer;  // Cancel: the window closes instead
    bool close;
    int32_t word;
    bool by_user;
  };
  const Case cases[] = {
      {"Stop, Yes", PromptAnswer::Yes, false, -1, true},
      {"Stop, No", PromptAnswer::No, false, -2, true},
      {"window closes", PromptAnswer::Cancel, true, 1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    JobRig r;
    Gate started;
    std::atomic<int32_t> seen{0};
    ASSERT_TRUE(r.job.start(
        [&](JobControl& c) {
          c.set_progress(5);
          started.open();
          seen = wait_for_stop(c);
          c.set_progress(100);
          c.finish(JobOutcome::stopped);
        },
        {"Demultiplexing", "in.vob", 0, 0}));
    started.wait();
    r.job.poll();
    ASSERT_NE(r.view, nullptr);
    if (k.close) {
      // Closing stops without asking the question.
      r.job.stop_for_close();
    } else {
      r.fake.prompter.answers = {k.answer};
      r.view->on_stop();
      EXPECT_EQ(r.fake.prompter.last_text(), kDeletePartialQuestion);
    }
    // The view is dropped at once, before the call has returned.
    EXPECT_FALSE(r.job.has_view());
    r.poll_to_end();
    EXPECT_EQ(seen.load(), k.word);
    ASSERT_EQ(r.ends.size(), 1u);
    EXPECT_EQ(r.ends[0].outcome, JobOutcome::stopped);
    EXPECT_EQ(r.ends[0].stopped_by_user, k.by_user);
    EXPECT_EQ(r.views_made, 1);  // a stopped job's view is not made again
  }
}

// Cancel on the stop question puts back the command as it was: run if the job was running, pause
// if it was paused.
TEST(ToolJob, StopCancelledResumesWhatItPaused) {
  JobRig r;
  Gate started;
  ASSERT_TRUE(r.job.start(
      [&](JobControl& c) {
        c.set_progress(1);
        started.open();
        wait_for_stop(c);
        c.set_progress(100);
        c.finish(JobOutcome::stopped);
      },
      {}));
  started.wait();
  r.job.poll();
  ASSERT_NE(r.view, nullptr);
  r.fake.prompter.answers = {PromptAnswer::Cancel};
  r.view->on_stop();
  EXPECT_EQ(r.job.control().command(), JobCommand::run);
  EXPECT_FALSE(r.view->paused);
  // Stop while paused asks at once; Cancel leaves it paused.
  r.view->on_pause();
  r.fake.prompter.answers = {PromptAnswer::Cancel};
  r.view->on_stop();
  EXPECT_EQ(r.job.control().command(), JobCommand::pause);
  // The single end is there without any poll, so stop_and_join has delivered it by the time it
  // returns.
  r.job.stop_and_join();  // the program's close check
  EXPECT_FALSE(r.job.running());
  ASSERT_EQ(r.ends.size(), 1u);
  EXPECT_EQ(ToolJob::live_count(), 0);
}

// The rig is destroyed while the call still waits. The job is stopped with the close word 1 and
// joined, so seen is 1 and no job is left live.
TEST(ToolJob, DestroyedDuringAJobStopsAndJoins) {
  std::atomic<int32_t> seen{0};
  {
    JobRig r;
    ASSERT_TRUE(r.job.start([&](JobControl& c) { seen = wait_for_stop(c); }, {}));
    EXPECT_EQ(ToolJob::live_count(), 1);
  }
  EXPECT_EQ(seen.load(), 1);
  EXPECT_EQ(ToolJob::live_count(), 0);
}

}  // namespace
