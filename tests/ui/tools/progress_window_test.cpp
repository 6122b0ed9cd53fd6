// A tool job's progress window offscreen: it shows the job's progress
// model, its Pause and Stop reach the job as named commands, and it goes
// when the job ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>

#include "app/tools/tool_job.h"
#include "platform/fakes.h"
#include "tests/support/job_gate.h"
#include "ui/tools/progress_window.h"

namespace {

// Returns the visible top-level widget named tool_progress as a dialog, or null when none is
// showing.
QDialog* shown_window() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "tool_progress" && top->isVisible()) return static_cast<QDialog*>(top);
  return nullptr;
}

TEST(ToolProgressWindow, ShowsTheJobAndSendsPauseAndStop) {
  FakePlatform fake;
  QWidget owner;
  ToolJob job(qt_progress_views(&owner));
  tsupport::Gate started;
  std::atomic<int32_t> seen{0};
  // The work reports 40%, opens the gate, blocks until a stop command arrives and records it, then
  // finishes as stopped.
  ASSERT_TRUE(job.start(
      [&](JobControl& c) {
        c.set_progress(40);
        started.open();
        seen = tsupport::wait_for_stop(c);
        c.set_progress(100);
        c.finish(JobOutcome::stopped);
      },
      {"Conversion", "/out/x.mpg", 0, 0}));
  started.wait();
  // The test waits for the gate, then polls once so the window picks up the 40% the worker has
  // reported.
  job.poll();
  QDialog* w = shown_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), "/out/x.mpg");
  const QList<QLabel*> labels = w->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels[0]->text(), "Conversion is in progress ......");
  EXPECT_EQ(labels[1]->text(), "40 %");
  EXPECT_EQ(w->findChild<QProgressBar*>()->value(), 40);

  auto* pause = w->findChild<QPushButton*>("pause");
  pause->click();
  EXPECT_EQ(job.control().command(), JobCommand::pause);
  EXPECT_EQ(pause->text(), "Resume");
  EXPECT_EQ(labels[0]->text(), "Conversion has been paused ......");
  pause->click();
  EXPECT_EQ(job.control().command(), JobCommand::run);

  // The fake prompter answers No to the question Stop asks, and the job then sees stop_keep. The
  // window hides and is detached from the job at once.
  fake.prompter.answers = {PromptAnswer::No};
  w->findChild<QPushButton*>("stop")->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(job.has_view());
  while (job.running()) job.poll();
  EXPECT_EQ(seen.load(), static_cast<int32_t>(JobCommand::stop_keep));
  EXPECT_EQ(shown_window(), nullptr);
}

}  // namespace
