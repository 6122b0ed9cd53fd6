/*
 * Tests how the main window is sized around the editor window it holds. One test checks that only
 * the default stored rectangle counts as nothing stored. The first-run box is built from the
 * editor's size and the window chrome, centred in the available area and clipped to it. An
 * existing window grows right and down by what the placed editor lacks, shifts left or up at the
 * screen edge, and becomes the screen when it cannot fit. The ScreenBox printer lets failed
 * comparisons show boxes as left,top widthxheight.
 */
#include "app/shell/main_window_fit.h"

#include <gtest/gtest.h>

#include <ostream>

#include "app/shell/editor_app.h"
#include "app/shell/editor_settings.h"

std::ostream& operator<<(std::ostream& os, const ScreenBox& b) {
  return os << b.left << "," << b.top << " " << b.width << "x" << b.height;
}

namespace {

TEST(MainWindowFit, OnlyTheDefaultRectangleCountsAsNothingStored) {
  EditorSettings s;
  s.set_defaults();
  EXPECT_TRUE(main_window_rect_is_default(s));
  // Changing one entry of the default rectangle is enough for it to count as stored.
  s.window_rect[2] = 900;
  EXPECT_FALSE(main_window_rect_is_default(s));
}

// A PAL editor window: 728 x 682 outside (picture, tool bar, frame).
TEST(MainWindowFit, FirstRunHoldsAPalEditorAtTheCascadeStartWithinTheAvailableArea) {
  struct Case {
    const char* what;
    int editor_w, editor_h;
    ScreenBox available, expected;
  } cases[] = {
      // Area 848 (120 + 728) x 682, chrome 10 x 80: 858 x 762, centred.
      {"room to spare", 728, 682, {0, 0, 1280, 1024}, {211, 131, 858, 762}},
      {"panel at the top", 728, 682, {0, 40, 1280, 984}, {211, 151, 858, 762}},
      {"1024 x 768", 728, 682, {0, 0, 1024, 768}, {83, 3, 858, 762}},
      {"small screen: clipped to it", 728, 682, {5, 5, 640, 480}, {5, 5, 640, 480}},
      // A low editor: the area is what the picture needs to open at full
      // size (822 x 658), not less.
      {"full-size rule", 600, 300, {0, 0, 1280, 1024}, {224, 143, 832, 738}},
  };
  for (const Case& c : cases) {
    // The arguments are the editor size, the picture size 720 x 576, chrome 10 x 80 and the
    // available area. For 1280 x 1024, the 858 x 762 box is centred at (1280-858)/2 = 211 and
    // (1024-762)/2 = 131. With the panel, the top becomes 40 + (984-762)/2 = 151.
    const ScreenBox b = first_main_window_box(c.editor_w, c.editor_h, 720, 576, 10, 80, c.available);
    EXPECT_EQ(b, c.expected) << c.what;
  }
  // For the low editor the area is raised to 822 x 658. With the chrome that gives 832 x 738,
  // centred at (1280-832)/2 = 224 and (1024-738)/2 = 143.
  EXPECT_EQ(CEditorApp::client_room_for(720), 822);
  EXPECT_EQ(CEditorApp::client_room_for(576), 658);
}

// The 600 x 400 window of the old first run: its area 590 x 280.
TEST(MainWindowFit, EditorThatDoesNotFitGrowsTheWindowWithinTheScreen) {
  const ScreenBox screen{0, 0, 1280, 1024};
  struct Case {
    const char* what;
    ScreenBox current;
    bool maximised;
    int x, y;
    ScreenBox expected;
  } cases[] = {
      {"grows right and down", {100, 50, 600, 400}, false, 0, 0, {100, 50, 740, 820}},
      {"editor placed lower: grows by what it lacks", {100, 50, 600, 400}, false, 120, 18, {100, 50, 860, 838}},
      {"screen edge: moves left and up", {800, 500, 600, 400}, false, 0, 0, {540, 204, 740, 820}},
      {"already large enough: unchanged", {0, 0, 1000, 900}, false, 0, 0, {0, 0, 1000, 900}},
      {"maximised: unchanged", {0, 0, 600, 400}, true, 0, 0, {0, 0, 600, 400}},
      {"wide enough, too low: only the height grows", {0, 0, 1200, 400}, false, 0, 0, {0, 0, 1200, 820}},
      {"larger than the screen: the screen", {10, 10, 600, 400}, false, 700, 500, {0, 0, 1280, 1024}},
      {"user window wider than the screen: kept", {-20, 0, 1400, 500}, false, 0, 0, {-20, 0, 1400, 820}},
  };
  for (const Case& c : cases) {
    // The client area is the window less 10 x 120, and the editor is 730 x 700 at x,y. For 600 x
    // 400 at 0,0 the window grows by 730-590 = 140 and 700-280 = 420 to 740 x 820. At 800,500 that
    // overruns the screen, so the window moves to 1280-740 = 540 and 1024-820 = 204.
    const ScreenBox got = grown_main_window(c.current, c.maximised, c.current.width - 10, c.current.height - 120, c.x,
                                            c.y, 730, 700, screen);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

}  // namespace
