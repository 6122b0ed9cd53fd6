// The progress window's widgets offscreen: they show the model's texts,
// close 1.5 s after 100 % on a timer (the user-interface thread goes on
// meanwhile) and report the close once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "platform/fakes.h"
#include "ui/shell/save_progress_window.h"

namespace {

TEST(SaveProgressWindow, ShowsModelAndClosesOnTimerAtHundred) {
  FakePlatform fakes;
  SaveProgressWidget::install();
  std::vector<ProgressCommand> codes;
  CSaveProgressDlg model(0, 0, [&](ProgressCommand c) { codes.push_back(c); });
  model.pausable = 1;
  model.set_file_name("/out/x.mpg");
  ASSERT_EQ(model.Create(), 1);
  QWidget* w = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "d123" && top->isVisible()) w = top;
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), "/out/x.mpg");
  EXPECT_EQ(w->findChild<QLabel*>("c1293")->text(), "Saving is in progress ......");

  model.SetPercent(40);
  EXPECT_EQ(w->findChild<QLabel*>("c1295")->text(), "40 %");
  EXPECT_EQ(w->findChild<QProgressBar*>("c1296")->value(), 40);
  QTest::mouseClick(w->findChild<QPushButton*>("c1294"), Qt::LeftButton);
  EXPECT_EQ(w->findChild<QPushButton*>("c1294")->text(), "Resume");
  EXPECT_EQ(w->findChild<QLabel*>("c1293")->text(), "Saving has been paused ......");

  // 100 %: back at once with the window still open; it closes later.
  model.SetPercent(100);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(codes, std::vector<ProgressCommand>{ProgressCommand::pause});
  QTRY_COMPARE_WITH_TIMEOUT(codes.size(), size_t(2), 5000);
  EXPECT_EQ(codes.back(), ProgressCommand::closed);
  EXPECT_FALSE(w->isVisible());
  set_save_progress_window_factory(nullptr);
}

// The main window closed while a finished job's progress window still
// shows (before its close timer): the program ends all the same.
TEST(SaveProgressWindow, AShowingProgressWindowDoesNotKeepTheProgramRunning) {
  FakePlatform fakes;
  SaveProgressWidget::install();
  CSaveProgressDlg model(0, 0, [](ProgressCommand) {});
  model.set_file_name("/out/y.mpg");
  ASSERT_EQ(model.Create(), 1);
  model.SetPercent(100);
  QWidget main;
  main.show();
  QSignalSpy last(qApp, &QGuiApplication::lastWindowClosed);
  // Told only while the event loop runs: closed from inside it.
  QTimer::singleShot(0, &main, [&main] { main.close(); });
  QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
  EXPECT_EQ(last.count(), 1);
  set_save_progress_window_factory(nullptr);
}

}  // namespace
