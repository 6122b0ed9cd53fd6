// The Batch Save Manager window offscreen: F5 opens it with the kept
// list, a batch locks the list's controls and shows its percentage, Close
// writes the list back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <atomic>
#include <fstream>
#include <thread>

#include "app/shell/command_ids.h"
#include "app/shell/editor_settings.h"
#include "app/shell/file_utils.h"
#include "app/shell/kept_file.h"
#include "app/shell/mpeg_editor_adapter.h"
#include "platform/fakes.h"
#include "named_child.h"
#include "support.h"
#include "ui/shell/main_window.h"
#include "ui/tools/batch_save_dialog.h"
#include "ui/tools/tool_windows.h"

namespace {

using namespace tsupport;

// The kept list holds two jobs, with sizes written as 2.25 and 1. The test expects the first row's
// size column to read " 2.2 MB" and the input field to show the second job's input, which matches
// BatchInitSelect: 1 picking the row at zero-based index 1.
TEST(BatchSaveDialog, F5ShowsTheKeptListAndCloseWritesItBack) {
  FakePlatform fp;
  editor_settings() = EditorSettings();
  const std::string dir = test_dir();
  // BatchSav.cfg is written into a per-test directory so the dialog reads and rewrites a file that
  // no other test touches.
  const std::string cfg = dir + "/BatchSav.cfg";
  ASSERT_TRUE(write_kept_file(cfg, "BatchInitSelect: 1\nBatchSave:\n    /p/a.rec\n    /o/a.mpg\n    2.25\n"
                                   "BatchSave:\n    /p/b.rec\n    /o/b.mpg\n    1\n"));
  CEditorApp app(&MpegEditorAdapter::open);
  app.init_instance();
  // The program folder is pointed at the test directory after init_instance and before the window
  // opens, since the manager looks for BatchSav.cfg there.
  editor_settings().program_folder = dir;
  {
    MainWindow main(&app);
    // Registering the tool windows against the main window lets run_command(kBatchSave) open the
    // manager through app.tools(), the same route F5 takes.
    register_tool_windows(&app, &main);
    main.show();
    ASSERT_TRUE(main.run_command(cmd::kBatchSave));
    // The registry hands back a ToolWindow, and the dynamic_cast checks that this one is the batch
    // manager.
    auto* d = dynamic_cast<BatchSaveDialog*>(app.tools().window(cmd::kBatchSave));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral(" MPEG-Tamsel Batch Save Manager "));
    auto* list = child<QTreeWidget>(d, "list");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral(" 2.2 MB"));
    EXPECT_EQ(child<QLineEdit>(d, "input")->text(), QStringLiteral("/p/b.rec"));
    // With no batch running the progress bar stays hidden, and Add starts disabled even though the
    // input field is filled.
    EXPECT_FALSE(child<QProgressBar>(d, "progress")->isVisible());
    EXPECT_FALSE(child<QPushButton>(d, "add")->isEnabled());
    // Help opens the manager's own page, which is installed with the program.
    child<QPushButton>(d, "help")->click();
    // The fake platform records each help page it is asked to show, so exactly one request for
    // kBatchHelp must have been made.
    EXPECT_EQ(fp.help.pages, std::vector<std::string>{kBatchHelp});
    // The requested page must also exist as a file under the source tree's ui folder.
    const std::string page = help_page_file(source_dir() + "/ui", kBatchHelp);
    EXPECT_TRUE(std::ifstream(page).good()) << page;
    child<QPushButton>(d, "close")->click();
    // Events are processed so the close finishes before the registry is asked whether the window
    // is still open.
    QApplication::processEvents();
    EXPECT_FALSE(app.tools().is_open(cmd::kBatchSave));
    main.close();
  }
  // The file is read only after the scope ends and the main window is destroyed, so everything
  // written at close is on disk by then.
  std::string text;
  ASSERT_TRUE(read_kept_file(cfg, &text));
  // rfind with a start position of 0 is a starts-with check: the file must open with the batch job
  // comment header followed by a BatchWindow line.
  EXPECT_EQ(text.rfind("//\n// multiple save project batch job\n//\nBatchWindow: ", 0), 0u) << text;
  EXPECT_NE(text.find("BatchInitSelect: 1\n"), std::string::npos);
  // The second job's size 1 comes back in three-decimal form as 1.000, and a footer carrying the
  // job count of 2 follows the last job.
  EXPECT_NE(text.find("    /p/b.rec\n    /o/b.mpg\n    1.000\n//\n// total: 2\n//\n"), std::string::npos) << text;
  // The global settings are reset so later tests start from defaults.
  editor_settings() = EditorSettings();
}

TEST(BatchSaveDialog, ABatchLocksTheListAndShowsItsPercentage) {
  FakePlatform fp;
  editor_settings() = EditorSettings();
  // The flag is atomic because the work spins on it while the test thread keeps ticking the
  // dialog, which would deadlock if both ran on one thread.
  std::atomic<bool> release{false};
  auto* d = new BatchSaveDialog(
      [] {}, nullptr,
      [](const std::string& p, EditorRecordData* r) {
        // The third callback fills the record's second file name from the input path and reports
        // success.
        r->second_file_name = p + ".mpg";
        return true;
      },
      [&](const EditorRecordData&, std::string*) -> ToolJob::Work {
        // The fourth callback supplies the job's work: it reports 40%, holds there until release
        // is set, then reports 100% and finishes as done.
        return [&](JobControl& c) {
          c.set_progress(40);
          while (!release) std::this_thread::yield();
          c.set_progress(100);
          c.finish(JobOutcome::done);
        };
      });
  d->show();
  const std::string dir = test_dir();
  ASSERT_TRUE(d->model().add_row(dir + "/a.rec", dir + "/a.mpg", 1, true));
  d->refresh();
  // Clicking Save All starts the batch, and the dialog must report busy at once.
  child<QPushButton>(d, "save_all")->click();
  ASSERT_TRUE(d->is_busy());
  // Each tick polls the model. The loop is capped at 2000 rounds so a stalled job fails the check
  // below instead of hanging the test.
  for (int i = 0; i < 2000 && d->model().percent() < 40; ++i) {
    d->tick();
    std::this_thread::yield();
  }
  EXPECT_EQ(child<QLabel>(d, "percent")->text(), QStringLiteral("40%"));
  EXPECT_TRUE(child<QProgressBar>(d, "progress")->isVisible());
  EXPECT_EQ(child<QPushButton>(d, "save_all")->text(), QStringLiteral("Stop"));
  EXPECT_FALSE(child<QPushButton>(d, "save_one")->isEnabled());
  // While the batch runs, every list and file control is disabled; only the Save All button, now
  // reading Stop, is left out of this check.
  for (const char* name : {"input", "output", "input_browse", "output_browse", "add", "update", "delete", "encoders",
                           "cancel", "close", "load_list", "save_list", "help", "clear_list"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(child<QWidget>(d, name)->isEnabled());
  }
  release = true;
  // After the release the loop ticks until the dialog is no longer busy, again capped. The extra
  // tick afterwards lets the window show the finished state before it is checked.
  for (int i = 0; i < 200000 && d->is_busy(); ++i) d->tick();
  d->tick();
  EXPECT_FALSE(d->is_busy());
  EXPECT_EQ(child<QPushButton>(d, "save_all")->text(), QStringLiteral("Save All"));
  EXPECT_FALSE(child<QProgressBar>(d, "progress")->isVisible());
  EXPECT_TRUE(child<QPushButton>(d, "close")->isEnabled());
  // The model's worker is stopped and joined before the dialog is deleted, because the work lambda
  // refers to this test's local release flag.
  d->model().stop_and_join();
  delete d;
}

// The selected row in the highlight colours, the others in the two
// swapped; a cell's text starts 6 pixels into the first column.
TEST(BatchSaveDialog, RowsDrawnInSwappedHighlightColoursWithTheirInsets) {
  FakePlatform fp;
  editor_settings() = EditorSettings();
  auto* d = new BatchSaveDialog([] {}, nullptr, [](const std::string&, EditorRecordData*) { return true; },
                                [](const EditorRecordData&, std::string*) { return ToolJob::Work(); });
  d->resize(700, 400);
  d->show();
  // Only the second row is added with the last argument true, and the check at 199 expects that
  // row to be the selected one.
  ASSERT_TRUE(d->model().add_row("Mmm.rec", "Mmm.mpg", 1, false));
  ASSERT_TRUE(d->model().add_row("Nnn.rec", "Nnn.mpg", 2, true));
  d->refresh();
  auto* list = child<QTreeWidget>(d, "list");
  list->setFocus();
  QApplication::processEvents();
  const QImage shot = list->viewport()->grab().toImage();
  const QPalette pal = list->palette();
  // The colour group follows whether the list's window is active, because offscreen the window may
  // not be active, and the palette differs by group.
  const QPalette::ColorGroup g = list->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
  const QRgb highlight = pal.color(g, QPalette::Highlight).rgb();
  const QRgb highlight_text = pal.color(g, QPalette::HighlightedText).rgb();
  // If the two colours were equal, the swapped-colour checks below could not tell the rows apart.
  ASSERT_NE(highlight, highlight_text);
  const QRect plain = list->visualItemRect(list->topLevelItem(0));
  const QRect chosen = list->visualItemRect(list->topLevelItem(1));
  ASSERT_TRUE(list->topLevelItem(1)->isSelected());
  // One pixel inside each row's top-left corner samples its background: HighlightedText for the
  // unselected row, Highlight for the selected one.
  EXPECT_EQ(shot.pixel(plain.left() + 1, plain.top() + 1), highlight_text);
  EXPECT_EQ(shot.pixel(chosen.left() + 1, chosen.top() + 1), highlight);
  // The first inked column of the unselected row's first cell.
  int first_ink = -1;
  // Columns are scanned left to right, up to 40 pixels, for the first pixel that differs from the
  // unselected row's background, which gives the text's inset from the row's left edge.
  for (int x = plain.left(); x < plain.left() + 40 && first_ink < 0; ++x)
    for (int y = plain.top(); y <= plain.bottom(); ++y)
      if (shot.pixel(x, y) != highlight_text) {
        first_ink = x - plain.left();
        break;
      }
  // A range of 6 to 9 allows for the glyph's own blank edge after the 6-pixel inset.
  EXPECT_GE(first_ink, 6);
  EXPECT_LE(first_ink, 9);
  delete d;
}

}  // namespace
