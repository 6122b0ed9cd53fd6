// The editor window's widgets offscreen: keys on the real engine land on
// the frames the rules give (by picture and by the frame number the
// fixture draws), typed positions and slider clicks, and the display of
// 8, 16 and 24-bit bitmaps fitted by the aspect modes with a grey border.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include "app/editor/player_commands.h"
#include "app/editor/player_view.h"
#include "app/shell/editor_app.h"
#include "app/shell/editor_settings.h"
#include "app/shell/ieditor.h"
#include "app/shell/mpeg_editor_adapter.h"
#include "e2e.h"
#include "fake_editor.h"
#include "platform/fakes.h"
#include "support.h"
#include "ui/editor/player_pane.h"
#include "ui/shell/main_window.h"

namespace {

// Copies the grab into a tight RGB buffer one row at a time. QImage pads each scan line to a
// multiple of 4 bytes. A 352-pixel row is 1056 bytes with no padding, but a width of 350 would
// give 1050 bytes of colour in a 1052-byte line. A single block copy would then carry the 2
// padding bytes into the next row.
tsupport::RgbImage rgb_of(const QImage& shot) {
  const QImage img = shot.convertToFormat(QImage::Format_RGB888);
  tsupport::RgbImage out;
  out.w = img.width();
  out.h = img.height();
  out.px.resize(size_t(out.w) * size_t(out.h) * 3);
  for (int y = 0; y < out.h; ++y)
    std::memcpy(out.px.data() + size_t(y) * size_t(out.w) * 3, img.constScanLine(y), size_t(out.w) * 3);
  return out;
}

class PlayerWidgets : public ::testing::Test {
 protected:
  // Takes ownership of the editor and builds a fresh pane on it. The model gets only the raw
  // pointer, so the editor must outlive the pane (see TearDown). The pane is sized to its own
  // hint, made the active window, and its view given focus so that QTest key clicks reach the
  // view. The wait makes activation finish before any key is sent.
  void open(std::unique_ptr<IEditor> e) {
    editor = std::move(e);
    pane = std::make_unique<PlayerPane>(nullptr);
    ASSERT_EQ(pane->model()->attach_editor(editor.get(), 1), 1);
    pane->model()->run_command(pcmd::kAspectFit);
    pane->resize(pane->sizeHint());
    pane->show();
    QApplication::setActiveWindow(pane.get());
    pane->view()->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
  }
  // Drains the fake platform's post queue first, so work the model posted has run before the view
  // is grabbed.
  QImage shot() {
    fake.post.drain();
    return pane->view()->grab().toImage();
  }
  // The pane goes first because its model holds the editor by raw pointer. The global settings are
  // put back so one test's changes do not reach the next.
  void TearDown() override {
    pane.reset();
    editor.reset();
    editor_settings() = EditorSettings();
  }

  FakePlatform fake;
  std::unique_ptr<IEditor> editor;
  std::unique_ptr<PlayerPane> pane;
};

// Runs the real MPEG engine on ui.mpg (250 frames, 352 x 288 after fit) with 24-bit bitmaps. Marks
// are set at 100 and 140 and the insert point at 70. Each key is then checked both by the model's
// current frame and by the picture on screen.
TEST_F(PlayerWidgets, KeysOnTheEngineLandOnTheirFrames) {
  TSUPPORT_NEED_FIXTURES("ui.mpg");
  const std::string movie = tsupport::fixture("ui.mpg");
  auto e = MpegEditorAdapter::open(movie, 0);
  ASSERT_NE(e, nullptr);
  e->set_bmp_depth(24);
  open(std::move(e));
  CQuarvelPlayerView* m = pane->model();
  ASSERT_EQ(m->total_frames, 250);
  ASSERT_EQ(pane->view()->size(), QSize(352, 288));
  m->mark_in = 100;
  m->mark_out = 140;
  m->insert_point = 70;
  struct Case {
    const char* name;
    int from;
    int key;
    int expected;
  };
  // Jumps are the tenth of the movie (the 150-frame default is capped).
  const Case cases[] = {
      {"L", 10, Qt::Key_L, 11},         {"H", 10, Qt::Key_H, 9},          {"Right", 10, Qt::Key_Right, 11},
      {"Left", 30, Qt::Key_Left, 29},    {"Home", 50, Qt::Key_Home, 0},    {"End", 50, Qt::Key_End, 249},
      {"F", 50, Qt::Key_F, 0},          {"E", 50, Qt::Key_E, 249},        {"Page Up", 60, Qt::Key_PageUp, 35},
      {"K", 60, Qt::Key_K, 35},         {"Page Down", 60, Qt::Key_PageDown, 85},
      {"J", 60, Qt::Key_J, 85},         {"Up", 10, Qt::Key_Up, 0},        {"Down", 240, Qt::Key_Down, 249},
      {"L wraps", 249, Qt::Key_L, 0},   {"H wraps", 0, Qt::Key_H, 249},   {"1", 5, Qt::Key_1, 70},
      {"2", 5, Qt::Key_2, 140},         {"3", 5, Qt::Key_3, 100},         {"[", 5, Qt::Key_BracketLeft, 100},
      {"]", 5, Qt::Key_BracketRight, 140}, {"\\", 5, Qt::Key_Backslash, 70},
  };
  // Each case starts with a goto to its own from frame, so the cases do not depend on each other.
  // With 250 frames a jump is 25: Page Up or K from 60 gives 35, and Page Down or J gives 85. Up
  // from 10 and Down from 240 stop at the ends, 0 and 249, and L and H wrap round them. 1 and
  // backslash go to the insert point 70, 2 and ] to mark_out 140, and 3 and [ to mark_in 100.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m->post_command(kCodeGoto, c.from);
    QTest::keyClick(pane->view(), Qt::Key(c.key));
    ASSERT_EQ(m->current_frame, c.expected);
    // The picture is located in the grab and must match the decoded frame at 35 dB PSNR or more.
    // The frame number the fixture draws into the picture is then read back at that place.
    const tsupport::RgbImage got = rgb_of(shot());
    const tsupport::RgbImage want = tsupport::decode_frame(movie, c.expected);
    const tsupport::Match at = tsupport::find_picture(got, want, {1});
    EXPECT_GE(at.psnr, 35.0);
    EXPECT_EQ(tsupport::read_frame_number(got, at), c.expected);
    // A neighbouring frame must match worse at the same place: frame 1 for frame 0, otherwise the
    // frame before. A picture that is merely close to the right one therefore does not pass.
    const int other = c.expected > 0 ? c.expected - 1 : c.expected + 1;
    EXPECT_LT(tsupport::psnr_at(got, tsupport::decode_frame(movie, other), at.x, at.y), at.psnr);
  }
  // Play Segment: F and E keep to the marks.
  m->post_command(kCodeGoto, 120);
  // With Q pressed at 120, F and E land on mark_in 100 and mark_out 140 instead of the ends 0 and
  // 249 that they give in the table.
  QTest::keyClick(pane->view(), Qt::Key_Q);
  QTest::keyClick(pane->view(), Qt::Key_F);
  EXPECT_EQ(m->current_frame, 100);
  QTest::keyClick(pane->view(), Qt::Key_E);
  EXPECT_EQ(m->current_frame, 140);
  // The wheel: forward steps back.
  QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  // A positive vertical delta of 120, one notch forward, moves one frame back from 140 to 139. The
  // picture is then checked to show 139.
  QApplication::sendEvent(pane->view(), &up);
  EXPECT_EQ(m->current_frame, 139);
  const tsupport::RgbImage got = rgb_of(shot());
  EXPECT_EQ(tsupport::read_frame_number(got, tsupport::find_picture(got, tsupport::decode_frame(movie, 139), {1})),
            139);
}

// Each entry form, a plain frame number or a timecode, is typed over the cleared field starting
// from frame 0 and must land on frame 50. After Return the field shows the editor's own timecode
// for frame 50, whatever form was typed.
TEST_F(PlayerWidgets, TypedPositionsAndTheField) {
  TSUPPORT_NEED_FIXTURES("ui.mpg");
  auto e = MpegEditorAdapter::open(tsupport::fixture("ui.mpg"), 0);
  ASSERT_NE(e, nullptr);
  IEditor* ed = e.get();
  open(std::move(e));
  PositionField* field = pane->toolbar()->field();
  for (const char* typed : {"50", "0:00:02:00"}) {
    SCOPED_TRACE(typed);
    pane->model()->post_command(kCodeGoto, 0);
    field->setFocus();
    field->clear();
    QTest::keyClicks(field, QString::fromLatin1(typed));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(pane->model()->current_frame, 50);
    EXPECT_EQ(field->text().toStdString(), ed->get_frame_offset_timecode(50));
  }
  // Letters and ";" do not go in.
  field->clear();
  // The field filters keystrokes: of 1, a, ; and 2, only the two digits are kept.
  QTest::keyClicks(field, "1a;2");
  EXPECT_EQ(field->text(), "12");
}

// Uses a fake editor of 100 frames at 25 fps. The field keeps focus throughout, yet a goto posted
// to the model still rewrites its text once the posted work is drained.
TEST_F(PlayerWidgets, PositionFieldFollowsEveryMoveFocusedOrNot) {
  open(std::make_unique<FakeEditor>(100, 64, 48, 25.0));
  PositionField* field = pane->toolbar()->field();
  auto shows = [&] { return field->text().toStdString(); };
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  pane->model()->post_command(kCodeGoto, 50);
  fake.post.drain();
  EXPECT_EQ(shows(), pane->model()->toolbar().field_text(50));
  // Home, End and select-all edit the field.
  QTest::keyClick(field, Qt::Key_Home);
  EXPECT_EQ(field->cursorPosition(), 0);
  QTest::keyClick(field, Qt::Key_End);
  EXPECT_EQ(field->cursorPosition(), field->text().size());
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(field->selectedText(), field->text());
  // A position being typed stays until Enter or Escape.
  QTest::keyClicks(field, "7");
  pane->model()->post_command(kCodeGoto, 60);
  fake.post.drain();
  EXPECT_EQ(shows(), "7");
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(shows(), pane->model()->toolbar().field_text(60));
  // A display-format change shows at once.
  pane->model()->toolbar().set_show_time_code(false);
  // With timecode off, the frame number is right-aligned in eight characters: six spaces, then 60.
  EXPECT_EQ(shows(), "      60");
}

// Each entry of player_command_items() must have a visible tool button named b plus its id, with
// an icon and a tooltip. The button must lie inside the pane and end no lower than the view's top,
// so the bar never covers the picture.
TEST_F(PlayerWidgets, ToolBarHasEveryCommandLabelledAndNothingClipped) {
  open(std::make_unique<FakeEditor>(100, 352, 288, 25.0));
  pane->update_actions();
  const QRect inside = pane->rect();
  for (const PlayerCommandItem& item : player_command_items()) {
    SCOPED_TRACE(item.text);
    auto* button = pane->findChild<QToolButton*>(QStringLiteral("b%1").arg(item.id));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_FALSE(button->toolTip().isEmpty());
    const QRect r(button->mapTo(pane.get(), QPoint(0, 0)), button->size());
    EXPECT_TRUE(inside.contains(r)) << r.x() << "," << r.y();
    EXPECT_LE(r.bottom(), pane->view()->geometry().top());
  }
  const QRect field(pane->toolbar()->field()->mapTo(pane.get(), QPoint(0, 0)), pane->toolbar()->field()->size());
  EXPECT_TRUE(inside.contains(field));
  // The picture keeps its size under the bar.
  EXPECT_EQ(pane->view()->size(), QSize(352, 288));

  // The window's menu lists every command with its key, then the aspects.
  QMenu menu;
  // Menu texts put the key after a tab, so each expected entry is the label, a tab and the key
  // letter.
  pane->fill_context_menu(&menu);
  QStringList texts;
  for (QAction* a : menu.actions()) texts << a->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Merge\tG")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Cut\tX")));
  EXPECT_TRUE(texts.contains(QStringLiteral("GOP Trim...\tT")));
  EXPECT_NE(menu.findChild<QAction*>("a32857"), nullptr);
}

// Undo starts disabled, since nothing has been edited yet. Marks at 10 and 49 enclose 49 - 10 + 1
// = 40 frames, and Merge leaves a total of 40. update_actions is called again before Undo's state
// is read, and Undo brings back all 100 frames.
TEST_F(PlayerWidgets, ButtonsFollowTheRulesAndMergeByItsButton) {
  auto e = std::make_unique<FakeEditor>(100, 64, 48, 25.0);
  open(std::move(e));
  CQuarvelPlayerView* m = pane->model();
  auto button = [&](int id) { return pane->findChild<QToolButton*>(QStringLiteral("b%1").arg(id)); };
  pane->update_actions();
  EXPECT_FALSE(button(pcmd::kUndo)->isEnabled());
  EXPECT_TRUE(button(pcmd::kCut)->isEnabled());
  m->post_command(kCodeGoto, 10);
  QTest::mouseClick(button(pcmd::kMarkIn), Qt::LeftButton);
  m->post_command(kCodeGoto, 49);
  QTest::mouseClick(button(pcmd::kMarkOut), Qt::LeftButton);
  QTest::mouseClick(button(pcmd::kMerge), Qt::LeftButton);
  EXPECT_EQ(m->total_frames, 40);
  pane->update_actions();
  EXPECT_TRUE(button(pcmd::kUndo)->isEnabled());
  QTest::mouseClick(button(pcmd::kUndo), Qt::LeftButton);
  EXPECT_EQ(m->total_frames, 100);
  // Play Segment and Toggle Audio show their checked states.
  QTest::mouseClick(button(pcmd::kPlaySegment), Qt::LeftButton);
  EXPECT_TRUE(button(pcmd::kPlaySegment)->isChecked());
  // Toggle Audio's check mark is compared with the model's audio state rather than a fixed value.
  EXPECT_EQ(button(pcmd::kToggleAudio)->isChecked(), m->audio_enabled());
  // The play state's bitmap: the play button and the speed.
  m->toolbar().set_bitmap(147);
  EXPECT_EQ(pane->toolbar()->property("play_state").toInt(), 1);
  EXPECT_EQ(pane->toolbar()->property("speed").toInt(), 1);
  m->toolbar().set_bitmap(140);
  EXPECT_EQ(pane->toolbar()->property("play_state").toInt(), 0);
}

// Uses a fake movie of 301 frames. Each click is placed at x_of(pos), half-way down the slider,
// and the slider's value must come within 10 of pos. The model's frame is that value over scale,
// rounded to the nearest frame by the + 0.5, so 166.6 gives 167.
TEST_F(PlayerWidgets, SliderClicksAndDragsLandOnPositionOverScale) {
  open(std::make_unique<FakeEditor>(301, 352, 288, 25.0));
  PlayerSlider* slider = pane->toolbar()->slider();
  CQuarvelPlayerView* m = pane->model();
  const double scale = m->toolbar().scale();
  for (int pos : {250, 500, 900}) {
    const int x = slider->x_of(pos);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, slider->height() / 2));
    const int v = slider->value();
    EXPECT_NEAR(v, pos, 10);
    EXPECT_EQ(m->current_frame, int(v / scale + 0.5));
  }
  // A drag of the thumb.
  const QPoint from(slider->x_of(slider->value()), slider->height() / 2);
  // Pressing on the thumb's own position, then moving and releasing over x_of(100), drags the
  // thumb there. The frame follows by the same rounding.
  QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(slider, QPoint(slider->x_of(100), from.y()));
  QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->x_of(100), from.y()));
  EXPECT_NEAR(slider->value(), 100, 10);
  EXPECT_EQ(m->current_frame, int(slider->value() / scale + 0.5));
}

// Each depth gets its own editor showing frame 17. A grid of samples, every ninth row and every
// seventh column, must equal the fake editor's own colours exactly, so the 8, 16 and 24-bit paths
// are each checked.
TEST_F(PlayerWidgets, BitmapsShowTheirColours) {
  for (int depth : {8, 16, 24}) {
    SCOPED_TRACE(depth);
    auto e = std::make_unique<FakeEditor>(50, 352, 288, 25.0);
    e->depth = depth;
    e->current = 17;
    FakeEditor* f = e.get();
    open(std::move(e));
    const QImage img = shot();
    ASSERT_EQ(img.size(), QSize(352, 288));
    int differ = 0;
    for (int y = 0; y < 288; y += 9)
      for (int x = 0; x < 352; x += 7) {
        const FakeRgb want = f->rgb_at(x, y);
        const QColor got = img.pixelColor(x, y);
        differ += got.red() != want.r || got.green() != want.g || got.blue() != want.b;
      }
    EXPECT_EQ(differ, 0);
    // Pane and editor are dropped here, pane first. The next open() replaces the editor before it
    // replaces the pane, which would leave the old pane pointing at a freed editor.
    pane.reset();
    editor.reset();
  }
}

TEST_F(PlayerWidgets, AspectModesFitWithAGreyBorder) {
  struct Case {
    int mode, w, h;
    QRect rect;
  };
  // A 352 x 288 picture.
  const Case cases[] = {
      {3, 600, 300, QRect(0, 0, 600, 300)},   {1, 600, 300, QRect(33, 0, 534, 300)},
      {2, 600, 300, QRect(100, 0, 400, 300)}, {0, 600, 300, QRect(117, 0, 366, 300)},
      {1, 400, 400, QRect(0, 87, 400, 226)},  {2, 400, 400, QRect(0, 50, 400, 300)},
      {0, 400, 400, QRect(0, 36, 400, 328)},
  };
  open(std::make_unique<FakeEditor>(50, 352, 288, 25.0));
  const QColor grey(0x80, 0x80, 0x80);
  // At 600 x 300 the height is the limit. Mode 2 gives 300 * 4 / 3 = 400 wide, centred at (600 -
  // 400) / 2 = 100. Mode 0 keeps the picture's 352:288, about 366 wide at 117, and mode 3 fills
  // the whole view.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.w << "x" << c.h);
    pane->model()->set_aspect_mode(c.mode);
    // A separate view on the pane's model is sized for each case, leaving the pane's own view
    // untouched. The pixel just outside each side of the picture is checked for grey only where
    // the case leaves a margin on that axis.
    QtPlayerView view(pane->model());
    view.resize(c.w, c.h);
    EXPECT_EQ(view.picture_rect(), c.rect);
    const QImage img = view.grab().toImage();
    if (c.rect.left() > 0) {
      EXPECT_EQ(img.pixelColor(c.rect.left() - 1, c.h / 2), grey);
      EXPECT_EQ(img.pixelColor(c.rect.right() + 1, c.h / 2), grey);
    }
    if (c.rect.top() > 0) {
      EXPECT_EQ(img.pixelColor(c.w / 2, c.rect.top() - 1), grey);
      EXPECT_EQ(img.pixelColor(c.w / 2, c.rect.bottom() + 1), grey);
    }
  }
  // The stream's aspect picks the mode.
  EXPECT_EQ(aspect_mode_for(1, 2, 3), 2);
  EXPECT_EQ(aspect_mode_for(1, 3, 0), 1);
  EXPECT_EQ(aspect_mode_for(0, 8, 3), 2);
  EXPECT_EQ(aspect_mode_for(0, 12, 3), 2);
  EXPECT_EQ(aspect_mode_for(1, 4, 0), 0);
}

}  // namespace

namespace {

// Movie a is far longer than b, so playback started with D on a is still running when b is opened
// in the same app.
TEST(PlayerInMainWindow, OpeningAnotherMovieStopsPlayback) {
  FakePlatform fake;
  editor_settings() = EditorSettings();
  std::vector<FakeEditor*> made;
  CEditorApp app(fake_editor_factory(&made));
  app.init_instance();
  MainWindow main(&app);
  main.resize(900, 700);
  main.show();
  const std::string a = tsupport::test_dir() + "/a.mpg", b = tsupport::test_dir() + "/b.mpg";
  ASSERT_TRUE(write_fake_movie(a, 1000000, 64, 48));
  ASSERT_TRUE(write_fake_movie(b, 100, 64, 48));
  ASSERT_EQ(app.open_input_file(a, 0, 0, 0), 1);
  auto* pane = qobject_cast<PlayerPane*>(main.mdi_area()->activeSubWindow()->widget());
  ASSERT_NE(pane, nullptr);
  QTest::keyClick(pane->view(), Qt::Key_D);
  EXPECT_TRUE(pane->model()->playback_thread_alive());
  ASSERT_EQ(app.open_input_file(b, 0, 0, 0), 1);
  // Stopped at once, or once the step in progress ended.
  while (pane->model()->command_pending()) {
    while (!pane->model()->playback_thread_ended()) QTest::qWait(1);
    // The retry is run by hand as soon as the playback thread has ended, rather than waiting for
    // its timer, until no command is left pending.
    pane->model()->on_retry_timer();
  }
  // playing_forward back at 0 shows that the model itself stopped playing, not only its thread.
  EXPECT_FALSE(pane->model()->playback_thread_alive());
  EXPECT_EQ(pane->model()->playing_forward, 0);
  main.close();
  editor_settings() = EditorSettings();
}

}  // namespace
