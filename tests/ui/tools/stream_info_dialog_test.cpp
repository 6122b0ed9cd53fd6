// The Stream Info window offscreen: its caption and lines over a real
// movie, edits read back in the form shown, list mode, and the Video Clip
// List's "Info" moving the list's selection to the clip chosen there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include "app/shell/editor_settings.h"
#include "clips/clip_verify.h"
#include "platform/fakes.h"
#include "support.h"
#include "ui/tools/clip_list_dialog.h"
#include "ui/tools/stream_info_dialog.h"

namespace {

// Builds a project from fixture files. A name whose clip_ctor returns nothing is skipped, so the
// project can hold fewer clips than names given. The test below asserts the count for that reason.
EClip project_of(std::initializer_list<const char*> names) {
  EClip p;
  for (const char* n : names)
    if (auto c = clip_ctor(tsupport::fixture(n).c_str(), 0, 0, 0, StreamKind::none)) p.clips.push_back(*c);
  return p;
}

TEST(StreamInfoDialog, ShowsTheClipAndReadsTheEditsInTheirForm) {
  TSUPPORT_NEED_FIXTURES("cv_dvd_2a.vob");
  FakePlatform fake;
  // At 25 frames a second, the start value of 1.0 second shows as "1:00". Typing "2:05" reads as 2
  // seconds plus 5 frames, which is 2 + 5/25 = 2.2.
  CStreamInfoDlg model(project_of({"cv_dvd_2a.vob"}));
  ASSERT_EQ(model.clip_count(), 1);
  model.frame_rate = 25.0;
  model.values[CStreamInfoDlg::kStart] = 1.0;
  StreamInfoDialog d(&model);
  EXPECT_EQ(d.windowTitle(), QStringLiteral("  MPEG Stream Info "));
  // With a single clip in the project there is nothing to choose, so the clip combo stays
  // disabled.
  EXPECT_FALSE(d.findChild<QComboBox*>("clips")->isEnabled());
  EXPECT_EQ(d.findChild<QGroupBox*>("clip_box")->title(),
            QStringLiteral("Stream Info:  clip 1/1 (MPEG-2 Program Stream)"));
  EXPECT_EQ(d.findChild<QGroupBox*>("audio_box")->title(), QStringLiteral("Audio (2)"));
  EXPECT_TRUE(d.findChild<QComboBox*>("audio")->isEnabled());
  EXPECT_FALSE(d.findChild<QComboBox*>("video")->isEnabled());
  auto* start = d.findChild<QLineEdit*>("start");
  EXPECT_EQ(start->text(), QStringLiteral("1:00"));
  start->setText(QStringLiteral("2:05"));
  EXPECT_NEAR(model.values[CStreamInfoDlg::kStart], 2.2, 1e-9);
  // Frames: the edits are refilled, and typed frame numbers read as such.
  d.findChild<QRadioButton*>("frame")->click();
  EXPECT_EQ(start->text(), QStringLiteral("55"));
  start->setText(QStringLiteral("1,250"));
  EXPECT_NEAR(model.values[CStreamInfoDlg::kStart], 50.0, 1e-9);
  start->setText(QStringLiteral("12:x"));
  EXPECT_NEAR(model.values[CStreamInfoDlg::kStart], 50.0, 1e-9);
  // Switching the edits to frames is not written back to the model's time_format.
  EXPECT_EQ(model.time_format, 0);
}

TEST(StreamInfoDialog, ClipListInfoOpensInListModeAndSelectsTheChosenClip) {
  TSUPPORT_NEED_FIXTURES("cv_vcd.mpg", "cv_es.m2v");
  FakePlatform fake;
  // Settings are reset here and again at the end, so no test inherits this program folder.
  editor_settings() = EditorSettings();
  editor_settings().program_folder = tsupport::test_dir();
  ClipListDialog list([](const EClip&) {}, [] {});
  ASSERT_TRUE(list.add_clip_file(tsupport::fixture("cv_vcd.mpg"), false, -1));
  ASSERT_TRUE(list.add_clip_file(tsupport::fixture("cv_es.m2v"), false, -1));
  list.select_row(0);
  auto* info = list.findChild<QPushButton*>("Info");
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(info->isEnabled());
  bool seen = false;
  // The zero-delay timer fires inside the modal loop that info->click() starts. The lambda
  // inspects the dialog and then presses OK to end that loop.
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    seen = d->windowTitle() == QStringLiteral("  MPEG Stream Info ");
    EXPECT_FALSE(d->findChild<QLineEdit*>("start")->isEnabled());
    EXPECT_FALSE(d->findChild<QRadioButton*>("timecode")->isEnabled());
    auto* clips = d->findChild<QComboBox*>("clips");
    EXPECT_TRUE(clips->isEnabled());
    EXPECT_EQ(clips->currentIndex(), 0);
    clips->setCurrentIndex(1);
    // setCurrentIndex alone does not emit activated, so the test emits it as a user's choice
    // would.
    emit clips->activated(1);
    EXPECT_EQ(d->findChild<QGroupBox*>("clip_box")->title(),
              QStringLiteral("Stream Info:  clip 2/2 (MPEG-2 Video Stream)"));
    d->findChild<QPushButton*>("ok")->click();
  });
  info->click();
  // seen proves the lambda ran and found the Stream Info window. The selection check then shows
  // the clip chosen there, index 1, became the list's selection.
  EXPECT_TRUE(seen);
  EXPECT_EQ(list.model().selected, 1);
  editor_settings() = EditorSettings();
}

}  // namespace
