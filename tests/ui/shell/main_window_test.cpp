// The main window over fake editors and fake dialogs: its title, editor
// windows that show their frame in the bitmap's own colours, Ctrl+O, the
// function keys, and closing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <fstream>
#include <iterator>

#include "app/editor/player_view.h"
#include "app/shell/command_ids.h"
#include "app/shell/editor_settings.h"
#include "app/shell/program_title.h"
#include "fake_editor.h"
#include "platform/fakes.h"
#include "support.h"
#include "ui/editor/player_pane.h"
#include "ui/shell/dib_image.h"
#include "ui/shell/editor_window.h"
#include "ui/shell/function_keys.h"
#include "ui/shell/main_window.h"

namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() : app_(fake_editor_factory(&made_)) {
    editor_settings() = EditorSettings();
    app_.init_instance();
    main_ = std::make_unique<MainWindow>(&app_);
    main_->resize(900, 700);
    main_->show();
    QApplication::setActiveWindow(main_.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(main_.get()));
  }
  ~MainWindowTest() override {
    main_->close();
    main_.reset();
    editor_settings() = EditorSettings();
  }

  std::string movie(const std::string& name, int frames = 100, int width = 352, int height = 288) {
    const std::string path = tsupport::test_dir() + "/" + name;
    EXPECT_TRUE(write_fake_movie(path, frames, width, height));
    return path;
  }

  EditorWindow* active_editor() const {
    return qobject_cast<EditorWindow*>(main_->mdi_area()->activeSubWindow());
  }

  FakePlatform platform_;
  std::vector<FakeEditor*> made_;
  CEditorApp app_;
  std::unique_ptr<MainWindow> main_;
};

TEST_F(MainWindowTest, TitleNamesProgramAndActiveEditor) {
  const QString title = main_->windowTitle();
  EXPECT_TRUE(title.startsWith("MPEG-Tamsel ")) << title.toStdString();
  EXPECT_TRUE(title.contains(" (MPEG-2) (")) << title.toStdString();
  EXPECT_EQ(title.toStdString(), program_title());

  const std::string a = movie("first.mpg"), b = movie("second.mpg");
  ASSERT_EQ(app_.open_input_file(a, 0, 0, 0), 1);
  ASSERT_EQ(app_.open_input_file(b, 0, 0, 0), 1);
  EXPECT_EQ(main_->windowTitle().toStdString(), program_title() + " - " + b);
  ASSERT_NE(active_editor(), nullptr);
  EXPECT_EQ(active_editor()->windowTitle().toStdString(), b);
  // The new window is active and its picture has the focus.
  EXPECT_EQ(QApplication::focusWidget(), active_editor()->widget()->focusProxy());

  main_->mdi_area()->setActiveSubWindow(main_->editor_window(app_.entry(0)));
  EXPECT_EQ(main_->windowTitle().toStdString(), program_title() + " - " + a);
  main_->mdi_area()->closeAllSubWindows();
  EXPECT_EQ(app_.editor_count(), 0);
  EXPECT_EQ(main_->windowTitle().toStdString(), program_title());
}

// Ctrl+F4 closes the active editor and the next editor takes its place (not
// a child window such as the Video Clipboard, opened first), so pressing it
// again closes that one.
TEST_F(MainWindowTest, CtrlF4ClosesEditorsOneAfterAnother) {
  main_->add_child_window(new QWidget, QStringLiteral("Video Clipboard"));
  for (const char* name : {"one.mpg", "two.mpg", "three.mpg"})
    ASSERT_EQ(app_.open_input_file(movie(name), 0, 0, 0), 1);
  for (int left = 2; left >= 0; --left) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : main_.get(), Qt::Key_F4, Qt::ControlModifier);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    EXPECT_EQ(app_.editor_count(), left);
    if (left > 0) {
      ASSERT_NE(active_editor(), nullptr) << left;
      EXPECT_TRUE(main_->windowTitle().contains(" - ")) << main_->windowTitle().toStdString();
    }
  }
  EXPECT_EQ(main_->windowTitle().toStdString(), program_title());
}

// Closing an editor window (Ctrl+F4, Close All, Exit) with unsaved edits
// asks first: Cancel keeps the window, No discards the edits.
TEST_F(MainWindowTest, ClosingWithUnsavedEditsAsksFirst) {
  const std::string path = movie("edited.mpg");
  ASSERT_EQ(app_.open_input_file(path, 0, 0, 0), 1);
  auto* pane = qobject_cast<PlayerPane*>(active_editor()->widget());
  ASSERT_NE(pane, nullptr);
  pane->model()->mark_in = 10;
  pane->model()->mark_out = 19;
  ASSERT_TRUE(main_->run_command(pcmd::kCut));  // through the main window's route
  ASSERT_EQ(made_.back()->frames, 90);
  const std::string question =
      "The edits of <" + path + "> have not been saved.\nDo you want to save them before closing?";
  auto settle = [] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  };
  const struct {
    const char* how;
    std::function<void()> close;
  } ways[] = {
      {"Ctrl+F4",
       [&] {
         QWidget* focus = QApplication::focusWidget();
         QTest::keyClick(focus ? focus : main_.get(), Qt::Key_F4, Qt::ControlModifier);
       }},
      {"Close All", [&] { main_->mdi_area()->closeAllSubWindows(); }},
      {"Exit", [&] { main_->run_command(cmd::kExit); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    platform_.prompter.shown.clear();
    platform_.prompter.answers = {PromptAnswer::Cancel};
    way.close();
    settle();
    EXPECT_EQ(app_.editor_count(), 1);
    EXPECT_TRUE(main_->isVisible());
    ASSERT_EQ(platform_.prompter.shown.size(), 1u);
    EXPECT_EQ(platform_.prompter.shown[0].text, question);
  }
  platform_.prompter.answers = {PromptAnswer::No};
  main_->mdi_area()->closeAllSubWindows();
  settle();
  EXPECT_EQ(app_.editor_count(), 0);
}

TEST_F(MainWindowTest, WindowMenuListsTheOpenWindows) {
  ASSERT_EQ(app_.open_input_file(movie("one.mpg"), 0, 0, 0), 1);
  ASSERT_EQ(app_.open_input_file(movie("two.mpg"), 0, 0, 0), 1);
  QMenu* window = nullptr;
  for (QAction* a : main_->menuBar()->actions())
    if (a->text() == "&Window") window = a->menu();
  ASSERT_NE(window, nullptr);
  emit window->aboutToShow();
  QAction* first = window->findChild<QAction*>("window_1");
  QAction* second = window->findChild<QAction*>("window_2");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->text().endsWith("one.mpg")) << first->text().toStdString();
  EXPECT_TRUE(second->isChecked());
  first->trigger();
  EXPECT_TRUE(active_editor()->windowTitle().endsWith("one.mpg"));
  emit window->aboutToShow();  // rebuilt, not added to
  EXPECT_EQ(window->findChildren<QAction*>("window_1").size(), 1);
}

TEST_F(MainWindowTest, EditAndViewMenusRunTheActiveEditorsCommands) {
  auto* merge = main_->findChild<QAction*>("a32799");
  ASSERT_NE(merge, nullptr);
  EXPECT_EQ(merge->text().toStdString(), "Merge\tG");
  main_->update_commands();
  EXPECT_FALSE(merge->isEnabled());  // no editor window
  ASSERT_EQ(app_.open_input_file(movie("m.mpg"), 0, 0, 0), 1);
  auto* pane = qobject_cast<PlayerPane*>(active_editor()->widget());
  main_->update_commands();
  EXPECT_TRUE(merge->isEnabled());
  pane->model()->mark_in = 10;
  pane->model()->mark_out = 49;
  merge->trigger();
  EXPECT_EQ(made_.back()->frames, 40);
  pane->model()->forget_unsaved_edits();
  for (int id : {32817, 32826, 32798, 32787, 32821, 32845}) EXPECT_NE(main_->findChild<QAction*>(
      QString::fromStdString(action_name(id))), nullptr) << id;
}

TEST_F(MainWindowTest, CtrlOOpensTheChosenMovie) {
  const std::string path = movie("chosen.mpg");
  platform_.dialogs.push_path(path);
  QTest::keyClick(main_.get(), Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(platform_.dialogs.requests.size(), 1u);
  EXPECT_EQ(platform_.dialogs.requests[0].title, "Open MPEG Movie");
  ASSERT_NE(active_editor(), nullptr);
  EXPECT_EQ(active_editor()->windowTitle().toStdString(), path);
  EXPECT_EQ(app_.editor_count(), 1);
  // The action carries the command's object name.
  EXPECT_NE(main_->findChild<QAction*>("a32780"), nullptr);

  // The File menu lists it; its item opens it again.
  QAction* first = main_->findChild<QAction*>("a57616");
  QAction* second = main_->findChild<QAction*>("a57617");
  ASSERT_TRUE(first && second);
  QMenu* file = main_->menuBar()->actions().at(0)->menu();
  ASSERT_NE(file, nullptr);
  emit file->aboutToShow();
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->text().toStdString(), "&1 " + path);
  EXPECT_FALSE(second->isVisible());
  first->trigger();
  EXPECT_EQ(app_.editor_count(), 2);
}

TEST_F(MainWindowTest, EditorWindowShowsItsFrame) {
  auto editor = std::make_unique<FakeEditor>(200, 352, 288);
  editor->current = 137;
  FakeEditor* fake = editor.get();
  ASSERT_EQ(app_.open_editor_window(std::move(editor), "frame 137", 0, 0), 1);
  auto* pane = qobject_cast<PlayerPane*>(active_editor()->widget());
  ASSERT_NE(pane, nullptr);
  QtPlayerView* view = pane->view();
  // The window is sized to the picture, so the view shows it 1:1.
  EXPECT_EQ(view->size(), QSize(352, 288));
  const QImage shot = view->grab().toImage();
  ASSERT_EQ(shot.size(), QSize(352, 288));
  int differ = 0;
  for (int y = 0; y < 288; y += 7)
    for (int x = 0; x < 352; x += 5) {
      const FakeRgb want = fake->rgb_at(x, y);
      const QColor got = shot.pixelColor(x, y);
      differ += got.red() != want.r || got.green() != want.g || got.blue() != want.b;
    }
  EXPECT_EQ(differ, 0);
  // The frame number is drawn in white at the top left (the stem of its
  // first digit, a 1, in cells of 8 pixels from (8, 8)).
  EXPECT_EQ(fake->rgb_at(20, 12), (FakeRgb{255, 255, 255}));
  EXPECT_EQ(shot.pixelColor(20, 12), QColor(255, 255, 255));
}

// On a screen too small for a movie's window the main window cannot grow
// enough: a scroll bar reaches the rest of it.
TEST_F(MainWindowTest, AWindowLargerThanTheClientAreaCanBeScrolledTo) {
  platform_.screen.area = {0, 0, 600, 400};
  main_->setGeometry(0, 0, 600, 400);
  ASSERT_EQ(app_.open_editor_window(std::make_unique<FakeEditor>(200, 352, 288), "tall", 0, 0), 1);
  QApplication::processEvents();
  ASSERT_GT(active_editor()->frameGeometry().bottom(), main_->mdi_area()->viewport()->height());
  EXPECT_TRUE(main_->mdi_area()->verticalScrollBar()->isVisible());
}

// The first run (no stored rectangle) makes room for a PAL movie's window
// with its whole tool bar; a smaller window grows when such a movie opens.
TEST_F(MainWindowTest, APalEditorFitsTheFirstRunWindowAndGrowsASmallerOne) {
  platform_.screen.area = {0, 0, 1280, 1024};
  for (const bool first_run : {true, false}) {
    SCOPED_TRACE(first_run ? "first run" : "small window");
    if (first_run) {
      main_->restore_geometry_from_settings();
    } else {
      main_->setGeometry(10, 10, 600, 400);
    }
    QApplication::processEvents();
    if (first_run) {
      // Room for the picture to open at full size.
      int cw = 0, ch = 0;
      main_->client_size(&cw, &ch);
      EXPECT_GE(cw, CEditorApp::client_room_for(720));
      EXPECT_GE(ch, CEditorApp::client_room_for(576));
    }
    ASSERT_EQ(app_.open_editor_window(std::make_unique<FakeEditor>(200, 720, 576), "pal", 0, 0), 1);
    QApplication::processEvents();
    EditorWindow* w = active_editor();
    const QRect area = main_->mdi_area()->viewport()->rect();
    EXPECT_TRUE(area.contains(w->geometry())) << area.width() << "x" << area.height();
    auto* pane = qobject_cast<PlayerPane*>(w->widget());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->view()->size(), QSize(720, 576));  // the picture whole, under the whole bar
    EXPECT_LE(main_->frameGeometry().height(), 1024);
    w->close();
    QApplication::processEvents();
  }
}

// File Information ('0'): the Stream Info window on the editor's list; a
// start typed there becomes the mark in after OK.
TEST_F(MainWindowTest, FileInformationKeyOpensStreamInfo) {
  ASSERT_EQ(app_.open_editor_window(std::make_unique<FakeEditor>(200, 352, 288), "info", 0, 0), 1);
  auto* pane = qobject_cast<PlayerPane*>(active_editor()->widget());
  ASSERT_NE(pane, nullptr);
  pane->model()->mark_in = 5;
  pane->model()->mark_out = 150;
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    seen = d->windowTitle() == QStringLiteral("  MPEG Stream Info ");
    auto* start = d->findChild<QLineEdit*>("start");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), QStringLiteral("0:05"));  // 5 frames at 25 a second
    start->setText(QStringLiteral("1:00"));
    d->accept();
  });
  QTest::keyClick(pane->view(), Qt::Key_0);
  EXPECT_TRUE(seen);
  EXPECT_EQ(pane->model()->mark_in, 25);
  EXPECT_EQ(pane->model()->mark_out, 150);
  // The accepted information replaced the clip list: closing would ask.
  EXPECT_TRUE(pane->model()->has_unsaved_edits());
  pane->model()->forget_unsaved_edits();
}

// "Options...": what OK or Apply stores is in "MPEG-Tamsel.cfg" at once;
// Cancel writes nothing.
TEST_F(MainWindowTest, OptionsStoredByOkAreWrittenAtOnce) {
  const std::string cfg = platform_.paths.config + "/" + kSettingsFileName;
  auto run_sheet = [&](QDialogButtonBox::StandardButton which) {
    QTimer::singleShot(0, [&, which] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      d->findChild<QAbstractButton*>("c2_size_1")->click();
      d->findChild<QDialogButtonBox*>()->button(which)->click();
    });
    ASSERT_TRUE(main_->run_command(cmd::kOptions));
  };
  std::remove(cfg.c_str());
  run_sheet(QDialogButtonBox::Cancel);
  EXPECT_FALSE(std::ifstream(cfg).good());
  run_sheet(QDialogButtonBox::Ok);
  std::ifstream in(cfg);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Image Size 1"), std::string::npos) << text;
}

TEST_F(MainWindowTest, FunctionKeysReachTheToolsAndGoOn) {
  FunctionKeyFilter filter(main_.get());
  qApp->installEventFilter(&filter);
  struct Tool : ToolWindow {
    std::function<void()> closed;
    void close() override { closed(); }
  } tool;
  int opened = 0;
  app_.tools().add(
      cmd::kGopFixer,
      [&](std::function<void()> closed) -> ToolWindow* {
        ++opened;
        tool.closed = std::move(closed);
        return &tool;
      },
      ToolRerun::CloseUnlessBusy);
  ASSERT_EQ(app_.open_input_file(movie("a.mpg"), 0, 0, 0), 1);
  QWidget* view = active_editor()->widget()->focusProxy();
  ASSERT_EQ(QApplication::focusWidget(), view);
  // Counts the function keys that reach the view after the filter.
  struct Seen : QObject {
    int keys = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      keys += e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F7;
      return false;
    }
  } seen;
  view->installEventFilter(&seen);

  QTest::keyClick(view, Qt::Key_F7);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(seen.keys, 1);  // passed on
  EXPECT_TRUE(app_.tools().is_open(cmd::kGopFixer));
  QTest::keyClick(view, Qt::Key_F7);  // an idle tool closes
  EXPECT_FALSE(app_.tools().is_open(cmd::kGopFixer));
  QTest::keyClick(view, Qt::Key_F7, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  EXPECT_EQ(opened, 1);
  QTest::keyClick(view, Qt::Key_F7, Qt::ControlModifier);
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(seen.keys, 4);
  view->removeEventFilter(&seen);
  qApp->removeEventFilter(&filter);
  app_.tools().close_all();  // before the tool goes
}

TEST_F(MainWindowTest, ClosingReleasesEditorsAndKeepsTheRectangle) {
  ASSERT_EQ(app_.open_input_file(movie("a.mpg"), 0, 0, 0), 1);
  ASSERT_EQ(app_.open_input_file(movie("b.mpg"), 0, 0, 0), 1);
  main_->setGeometry(40, 50, 800, 600);
  EXPECT_TRUE(main_->close());
  EXPECT_EQ(app_.editor_count(), 0);
  const EditorSettings& s = editor_settings();
  EXPECT_EQ(s.window_zoomed, 0);
  EXPECT_EQ(s.window_rect[0], 40);
  EXPECT_EQ(s.window_rect[1], 50);
  EXPECT_EQ(s.window_rect[2], 840);
  EXPECT_EQ(s.window_rect[3], 650);
}

TEST_F(MainWindowTest, ToolItemsFollowTheirRegistry) {
  main_->update_commands();
  auto* gop = main_->findChild<QAction*>("a32831");
  ASSERT_NE(gop, nullptr);
  EXPECT_FALSE(gop->isEnabled());  // no factory yet
  struct Tool : ToolWindow {
    std::function<void()> closed;
    void close() override { closed(); }
  } tool;
  app_.tools().add(
      cmd::kGopFixer,
      [&](std::function<void()> closed) -> ToolWindow* {
        tool.closed = std::move(closed);
        return &tool;
      },
      ToolRerun::CloseUnlessBusy);
  main_->update_commands();
  EXPECT_TRUE(gop->isEnabled());
  gop->trigger();
  main_->update_commands();
  EXPECT_FALSE(gop->isEnabled());  // open: disabled
  app_.tools().close_all();
}

// Every pixel of a bitmap at each depth comes out in the colour the bitmap
// holds, rows top-down.
TEST(DibImage, PixelsAreTheBitmapsColours) {
  for (int depth : {8, 16, 24}) {
    SCOPED_TRACE(depth);
    FakeEditor e(10, 101, 37);  // odd width: padded rows
    e.current = 5;
    e.depth = depth;
    const QImage image = dib_to_image(e.get_decoded_image_dib_header(), e.get_decoded_image_dib_data());
    ASSERT_EQ(image.size(), QSize(101, 37));
    int differ = 0;
    for (int y = 0; y < 37; ++y)
      for (int x = 0; x < 101; ++x) {
        const FakeRgb want = e.rgb_at(x, y);
        const QColor got = image.pixelColor(x, y);
        differ += got.red() != want.r || got.green() != want.g || got.blue() != want.b;
      }
    EXPECT_EQ(differ, 0);
  }
}

TEST(DibImage, RefusesWhatItCannotShow) {
  EXPECT_TRUE(dib_to_image(nullptr, nullptr).isNull());
  FakeEditor e(10, 64, 48);
  BitmapInfo info = *e.get_decoded_image_dib_header();
  info.header.biBitCount = 4;
  EXPECT_TRUE(dib_to_image(&info, e.get_decoded_image_dib_data()).isNull());
  info = *e.get_decoded_image_dib_header();
  info.header.biWidth = 0;
  EXPECT_TRUE(dib_to_image(&info, e.get_decoded_image_dib_data()).isNull());
  // Top-down rows (negative height) are taken as they come.
  info = *e.get_decoded_image_dib_header();
  info.header.biHeight = -48;
  const QImage flipped = dib_to_image(&info, e.get_decoded_image_dib_data());
  const FakeRgb bottom = e.rgb_at(0, 47);
  EXPECT_EQ(flipped.pixelColor(0, 0), QColor(bottom.r, bottom.g, bottom.b));
}

}  // namespace
