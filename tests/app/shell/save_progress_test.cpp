// The progress window's rules, headless (no window factory installed).
#include <gtest/gtest.h>

#include <vector>

#include "app/shell/save_progress.h"
#include "platform/fakes.h"

namespace {

// FakePlatform supplies the clock and prompter the dialog uses; codes collects each
// ProgressCommand the callback receives, in order.
struct ProgressTest : ::testing::Test {
  FakePlatform fakes;
  std::vector<ProgressCommand> codes;
  std::unique_ptr<CSaveProgressDlg> make(bool with_callback = true) {
    // Passing false gives an empty Callback, which changes what Stop does.
    auto d = std::make_unique<CSaveProgressDlg>(
        0, 0, with_callback ? CSaveProgressDlg::Callback([this](ProgressCommand c) { codes.push_back(c); })
                            : CSaveProgressDlg::Callback());
    // Set before Create so that Pause is available to the tests.
    d->pausable = 1;
    // Create returns 1 even though no window factory is installed.
    EXPECT_EQ(d->Create(), 1);
    return d;
  }
};

TEST_F(ProgressTest, TextsOfRunningAndPaused) {
  auto d = make();
  EXPECT_EQ(d->title(), "  Saving In Progress ......");
  EXPECT_EQ(d->job_text(), "Data Processed:");
  d->on_pause();
  EXPECT_EQ(d->title(), "  Saving Paused ............");
  EXPECT_EQ(d->pause_text(), "Resume");
  d->set_file_name("/x/out.mpg");
  d->set_job_name("Trimming");
  // Once a file name is set, it replaces the status text in the title.
  EXPECT_EQ(d->title(), "/x/out.mpg");
  EXPECT_EQ(d->job_text(), "Trimming has been paused ......");
  EXPECT_EQ(codes, std::vector<ProgressCommand>{ProgressCommand::pause});
  d->on_pause();
  // Pause toggles: the first press reports pause, the second reports resume.
  EXPECT_EQ(codes.back(), ProgressCommand::resume);
}

TEST_F(ProgressTest, NoInProgressTextAtOneHundredPercent) {
  auto d = make();
  d->SetPercent(99);
  EXPECT_EQ(d->title(), "  Saving In Progress ......");
  d->SetPercent(100);
  // At 100 percent the title switches from "In Progress" to "Completed".
  EXPECT_EQ(d->title(), "  Saving Completed ......");
  auto named = make();
  named->set_file_name("/x/out.mpg");
  named->set_job_name("Saving");
  named->SetPercent(100);
  EXPECT_EQ(named->job_text(), "Saving has completed.");
}

TEST_F(ProgressTest, PercentNeverMovesBackTimeAlwaysAdvances) {
  auto d = make();
  // The offset is added to the elapsed time: 3600 s plus 61 s gives 3661 s, shown as 1:01:01.
  d->time_offset = 3600;
  d->SetPercent(30);
  fakes.clock.advance(61000);
  // A lower percent is ignored, so 30 stays.
  d->SetPercent(20);
  EXPECT_EQ(d->percent, 30);
  EXPECT_EQ(d->percent_text(), "30 %");
  EXPECT_EQ(d->time_text(), "Time:   1:01:01");
  d->SetPercent(100);
  d->SetPercent(100);
  // The first 100 closes the dialog and reports closed; the second 100 reports nothing more.
  EXPECT_EQ(codes, std::vector<ProgressCommand>{ProgressCommand::closed});
  EXPECT_EQ(d->closed, 1);
}

TEST_F(ProgressTest, StopWhilePausedAsksAtOnceAndCancelKeepsPause) {
  auto d = make();
  d->on_pause();
  fakes.prompter.answers = {PromptAnswer::Cancel};
  // Stop while paused asks at once; Cancel reports nothing and leaves the pause on.
  d->on_stop();
  EXPECT_EQ(codes, std::vector<ProgressCommand>{ProgressCommand::pause});
  EXPECT_EQ(d->paused, 1);
  EXPECT_EQ(fakes.prompter.shown.back().caption, "Save Progress");
  fakes.prompter.answers = {PromptAnswer::No};
  // Answering No reports stop_keep and closes the dialog.
  d->on_stop();
  EXPECT_EQ(codes, (std::vector<ProgressCommand>{ProgressCommand::pause, ProgressCommand::stop_keep}));
  d->Finish();  // closed already: no second report
  EXPECT_EQ(codes.size(), 2u);
}

TEST_F(ProgressTest, StopWithoutCallbackOnlyCloses) {
  auto d = make(false);
  // With no callback to report to, Stop asks nothing and just closes.
  d->on_stop();
  EXPECT_TRUE(fakes.prompter.shown.empty());
  EXPECT_EQ(d->closed, 1);
}

TEST_F(ProgressTest, WindowThatCannotBeMadeFailsCreate) {
  // A factory that returns no window makes Create fail; it is reset afterwards so that later tests
  // run headless.
  set_save_progress_window_factory([](CSaveProgressDlg*) { return std::unique_ptr<SaveProgressWindow>(); });
  CSaveProgressDlg d(0, 0, nullptr);
  EXPECT_EQ(d.Create(), 0);
  set_save_progress_window_factory(nullptr);
}

}  // namespace
