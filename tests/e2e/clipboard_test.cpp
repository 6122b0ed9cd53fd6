// The Video Clipboard as a user meets it: a marked range copied with the
// editor's key shows as a row, and the row dragged with the mouse onto the
// main window's empty area opens as a new editor on its thumbnail frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e.h"
#include "support.h"

namespace {

using namespace tsupport;

// Bounding box of the pixels that differ between two screenshots inside
// [0, right) x [top, bottom); empty (w == 0) when none do.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
};

Box changed(const RgbImage& a, const RgbImage& b, int right, int top, int bottom) {
  Box box;
  for (int y = top; y < std::min({bottom, a.h, b.h}); ++y)
    for (int x = 0; x < std::min({right, a.w, b.w}); ++x)
      if (!std::equal(a.at(x, y), a.at(x, y) + 3, b.at(x, y))) {
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x);
        box.y1 = std::max(box.y1, y);
      }
  return box;
}

TEST(VideoClipboard, CopiedRangeDraggedOntoTheMainWindowOpensAnEditor) {
  TSUPPORT_NEED_E2E_TOOLS();
  TSUPPORT_NEED_APP();
  TSUPPORT_NEED_FIXTURES("ui.mpg");
  const std::string movie = fixture("ui.mpg");
  EditorSession s(movie);
  ASSERT_TRUE(s.ok()) << s.error();
  XServer& x = s.x;
  App& app = *s.app;
  RgbImage shot;
  ASSERT_GE(x.wait_picture(decode_frame(movie, 0), 35.0, "clipboard-opened", &shot, 20, {1}).psnr, 35.0);
  const RgbImage before = x.screenshot("clipboard-empty");

  // Frames 10..20 marked and copied from frame 20: the row's thumbnail.
  ASSERT_TRUE(x.key("l l l l l l l l l l i l l l l l l l l l l o"));
  ASSERT_GE(x.wait_picture(decode_frame(movie, 20), 35.0, "clipboard-marked", nullptr, 20, {1}).psnr, 35.0);
  ASSERT_TRUE(x.key("c"));
  // The clipboard window stands at the main window's top-left corner, left
  // of the editor: its new row is what changes there.
  Box row;
  for (int i = 0; i < 200 && row.empty(); ++i) {
    x.run("sleep 0.1");
    row = changed(before, x.grab(0, 0, 110, 400), 110, 60, 400);
  }
  x.screenshot("clipboard-row");
  ASSERT_FALSE(row.empty()) << "no row appeared in the Video Clipboard";
  // Back to frame 0, so only the new editor can show frame 20.
  ASSERT_TRUE(x.key("f"));
  ASSERT_GE(x.wait_picture(decode_frame(movie, 0), 35.0, "clipboard-back", nullptr, 20, {1}).psnr, 35.0);

  const int sx = (row.x0 + row.x1) / 2, sy = (row.y0 + row.y1) / 2;
  const std::string at = " mousemove --sync ";
  auto pos = [](int px, int py) { return std::to_string(px) + " " + std::to_string(py); };
  ASSERT_EQ(x.run("xdotool" + at + pos(sx, sy) + " mousedown 1"), 0);
  // Moved in steps, as a hand would: the drag starts after a few pixels.
  // Dropped high enough that the new window's picture, below its tool
  // bar's rows, shows whole.
  for (const auto& [px, py] : {std::pair{sx + 20, sy + 20}, {500, 400}, {800, 410}, {820, 430}}) {
    x.run("sleep 0.2");
    ASSERT_EQ(x.run("xdotool" + at + pos(px, py)), 0);
  }
  x.run("sleep 0.2");
  ASSERT_EQ(x.run("xdotool mouseup 1"), 0);

  const Match m = x.wait_picture(decode_frame(movie, 20), 35.0, "clipboard-dropped", &shot, 20, {1});
  EXPECT_GE(m.psnr, 35.0) << app.log();
  EXPECT_EQ(read_frame_number(shot, m), 20);
  // Where it was dropped, clear of the first editor.
  EXPECT_GE(m.x, 700);
  EXPECT_GE(m.y, 550);
  EXPECT_EQ(app.stop(), 0) << app.log();
}

}  // namespace
