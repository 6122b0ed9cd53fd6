// The convertor window offscreen: its caption and controls per state, the
// inputs locked while its job runs, F4 opening it through the registry,
// and a conversion driven through its buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>

#include "app/shell/command_ids.h"
#include "app/shell/editor_app.h"
#include "app/shell/editor_settings.h"
#include "fake_editor.h"
#include "platform/fakes.h"
#include "named_child.h"
#include "support.h"
#include "ui/tools/convertor_dialog.h"
#include "ui/tools/tool_windows.h"

namespace {

using namespace tsupport;

TEST(ConvertorDialog, ControlsPerStateAndAConversionThroughTheButtons) {
  TSUPPORT_NEED_FIXTURES("cv_dvd.vob");
  FakePlatform fake;
  editor_settings() = EditorSettings();
  // Muxer type 3 in the settings is expected to check format_3 and hide Select PID.
  editor_settings().muxer_type = 3;
  bool closed = false;
  auto* d = new ConvertorDialog([&] { closed = true; });
  d->show();
  EXPECT_EQ(d->windowTitle(), QStringLiteral("  MPEG Systems Stream Convertor"));
  // With no input loaded, both Add and Convert start disabled.
  EXPECT_FALSE(child<QPushButton>(d, "add")->isEnabled());
  EXPECT_FALSE(child<QPushButton>(d, "convert")->isEnabled());
  EXPECT_FALSE(child<QPushButton>(d, "select_pid")->isVisible());  // format 3
  EXPECT_TRUE(child<QRadioButton>(d, "format_3")->isChecked());
  // The two file fields had no caption: empty, they said nothing of what they were for.
  EXPECT_EQ(child<QLineEdit>(d, "input_file")->placeholderText(), QStringLiteral("Input File"));
  EXPECT_EQ(child<QLineEdit>(d, "output_file")->placeholderText(), QStringLiteral("Output File"));

  // Loading the DVD fixture lists 2 streams in the input list.
  ASSERT_TRUE(d->load_input(fixture("cv_dvd.vob")));
  EXPECT_TRUE(child<QPushButton>(d, "add")->isEnabled());
  EXPECT_EQ(child<QTreeWidget>(d, "input_list")->topLevelItemCount(), 2);
  // All copies both input streams into the output list.
  QTest::mouseClick(child<QPushButton>(d, "all"), Qt::LeftButton);
  EXPECT_EQ(child<QTreeWidget>(d, "output_list")->topLevelItemCount(), 2);
  EXPECT_FALSE(child<QRadioButton>(d, "format_2")->isEnabled());  // MPEG-2 video: no Video CD
  // Choosing format_4 shows Select PID, and the first output row's third column is expected to
  // read 32.
  QTest::mouseClick(child<QRadioButton>(d, "format_4"), Qt::LeftButton);
  EXPECT_TRUE(child<QPushButton>(d, "select_pid")->isVisible());
  EXPECT_EQ(child<QTreeWidget>(d, "output_list")->topLevelItem(0)->text(2), QStringLiteral("32"));

  const std::string out = test_dir() + "/dialog.ts";
  // Setting an output path is what enables Convert.
  ASSERT_TRUE(d->set_output(out));
  ASSERT_TRUE(child<QPushButton>(d, "convert")->isEnabled());
  QTest::mouseClick(child<QPushButton>(d, "convert"), Qt::LeftButton);
  ASSERT_TRUE(d->is_busy());
  for (const char* locked : {"input_browse", "output_browse", "remove", "clear", "convert", "close"})
    EXPECT_FALSE(child<QPushButton>(d, locked)->isEnabled()) << locked;
  EXPECT_FALSE(child<QRadioButton>(d, "format_3")->isEnabled());
  // Close during the job is refused with a message.
  d->close();
  EXPECT_FALSE(closed);
  EXPECT_EQ(fake.prompter.last_text(), kPleaseStop);
  // Tick polls the job, and qWait lets queued events run between polls until the job ends.
  while (d->is_busy()) {
    d->tick();
    QTest::qWait(5);
  }
  EXPECT_TRUE(std::filesystem::file_size(out) > 0);
  // After a finished conversion the output field is cleared, so Convert is disabled again until a
  // new output is set.
  EXPECT_TRUE(child<QLineEdit>(d, "output_file")->text().isEmpty());
  EXPECT_FALSE(child<QPushButton>(d, "convert")->isEnabled());
  EXPECT_TRUE(child<QPushButton>(d, "close")->isEnabled());
  d->close();
  EXPECT_TRUE(closed);
  // Deferred deletions posted when the window closed are flushed, so the dialog is gone before the
  // settings are reset.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  editor_settings() = EditorSettings();
}

TEST(ConvertorDialog, FunctionKeyOpensItOnceThroughTheRegistry) {
  FakePlatform fake;
  editor_settings() = EditorSettings();
  std::vector<FakeEditor*> made;
  CEditorApp app(fake_editor_factory(&made));
  QWidget owner;
  register_tool_windows(&app, &owner);
  // The command is enabled while the window is closed and disabled once it is open, so a second
  // instance cannot be started.
  EXPECT_TRUE(app.tools().enabled(cmd::kStreamConvertor));
  ASSERT_TRUE(app.tools().run(cmd::kStreamConvertor));
  ToolWindow* w = app.tools().window(cmd::kStreamConvertor);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(app.tools().enabled(cmd::kStreamConvertor));
  auto* d = dynamic_cast<QWidget*>(w);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), QStringLiteral("  MPEG Systems Stream Convertor"));
  // A second run closes it (no job).
  app.tools().run(cmd::kStreamConvertor);
  EXPECT_FALSE(app.tools().is_open(cmd::kStreamConvertor));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  editor_settings() = EditorSettings();
}

TEST(ConvertorDialog, ColumnWidthsComeFromTheSettingsAndGoBackAtClose) {
  FakePlatform fake;
  editor_settings() = EditorSettings();
  // The input widths are all plausible. Among the output widths, 0 and 100000 must fall back to
  // the defaults of 40 and 85, while 90 is kept.
  const int32_t in[3] = {50, 60, 70}, out[3] = {0, 100000, 90};
  std::copy(in, in + 3, editor_settings().convertor_in_columns);
  std::copy(out, out + 3, editor_settings().convertor_out_columns);
  auto* d = new ConvertorDialog([] {});
  d->show();
  auto* in_list = child<QTreeWidget>(d, "input_list");
  auto* out_list = child<QTreeWidget>(d, "output_list");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(in_list->columnWidth(i), in[i]) << i;
  // A width of 0 or one wider than the list keeps the default.
  EXPECT_EQ(out_list->columnWidth(0), 40);
  EXPECT_EQ(out_list->columnWidth(1), 85);
  EXPECT_EQ(out_list->columnWidth(2), 90);
  // Widths changed in the window are written back to the settings at close. The output column that
  // fell back is written with its default of 85, not the rejected 100000.
  in_list->setColumnWidth(1, 77);
  out_list->setColumnWidth(0, 33);
  d->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(editor_settings().convertor_in_columns[1], 77);
  EXPECT_EQ(editor_settings().convertor_out_columns[0], 33);
  EXPECT_EQ(editor_settings().convertor_out_columns[1], 85);
  editor_settings() = EditorSettings();
}

}  // namespace
