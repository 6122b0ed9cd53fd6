// The editor driven by the mouse alone: every command is a menu item of
// the main window clicked where it is drawn (found on the screen, not
// remembered as coordinates); only file names are typed into the file
// dialogs. Each step is judged by the picture shown (its frame number
// boxes) or by the written file (ffprobe's count, the frames it holds).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "e2e.h"
#include "support.h"

namespace {

using namespace tsupport;

// The main window's menus, left to right, and the items this test clicks,
// counted from the top (negative: from the bottom, past the recent files).
// kContext: the editor window's own menu, a right click on its picture.
enum Menu { kContext = -1, kFile = 0, kEdit = 1, kView = 2, kWindow = 4 };
struct Item {
  Menu menu;
  int index;
  const char* name;
};
constexpr Item kOpen{kFile, 0, "open"};
constexpr Item kSave{kFile, -5, "save"};
constexpr Item kGopTrim{kFile, -4, "gop-trim"};
constexpr Item kMarkIn{kEdit, 2, "mark-in"};
constexpr Item kMarkOut{kEdit, 3, "mark-out"};
constexpr Item kGotoMarkIn{kEdit, 5, "goto-mark-in"};
constexpr Item kUndo{kEdit, 8, "undo"};
constexpr Item kRedo{kEdit, 9, "redo"};
constexpr Item kCut{kEdit, 10, "cut"};
constexpr Item kMerge{kEdit, 14, "merge"};
constexpr Item kPlay{kView, 6, "play"};
constexpr Item kStepBackward{kView, 8, "step-backward"};
constexpr Item kStepForward{kView, 9, "step-forward"};
constexpr Item kGoStart{kView, 11, "go-start"};
constexpr Item kJumpForward{kView, 13, "jump-forward"};
constexpr Item kContextStepForward{kContext, 3, "context-step-forward"};
constexpr Item kContextStepBackward{kContext, 2, "context-step-backward"};
// The open windows close the Window menu: with two editors open, the first.
constexpr Item kFirstWindow{kWindow, -2, "first-window"};

bool dark(const RgbImage& s, int x, int y, int limit) {
  const uint8_t* p = s.at(x, y);
  return p[0] + p[1] + p[2] < 3 * limit;
}

// Runs of columns (or rows) holding ink, joined over gaps up to `gap`:
// (first, last) of each.
std::vector<std::pair<int, int>> runs(const std::vector<bool>& ink, int gap) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < int(ink.size()); ++i) {
    if (!ink[i]) continue;
    if (!out.empty() && i - out.back().second <= gap)
      out.back().second = i;
    else
      out.emplace_back(i, i);
  }
  return out;
}

class MouseOnly : public ::testing::Test {
 protected:
  // Centres of the menu bar's titles: the words in its top band.
  // A bar not painted yet (a dark band, one long run) is read again, for
  // up to 30 s.
  std::vector<int> menu_titles() {
    std::vector<int> centres;
    for (int attempt = 0; attempt < 300; ++attempt) {
      const RgbImage s = x_->grab(0, 0, 600, 16);
      std::vector<bool> ink(600, false);
      for (int x = 0; x < 600 && x < s.w; ++x)
        for (int y = 3; y < 16; ++y) ink[x] = ink[x] || dark(s, x, y, 100);
      centres.clear();
      bool words = true;
      for (const auto& [a, b] : runs(ink, 8)) {
        centres.push_back((a + b) / 2);
        words = words && b - a < 80;
      }
      if (words && centres.size() > size_t(kWindow)) return centres;
      pause(0.1);
    }
    x_->screenshot("mouse-menubar");
    return centres;
  }

  // The test's own pace; the program runs on meanwhile.
  static void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  }

  // The program's visible windows without a title of their own: its
  // pop-up menus (Qt maps each as a window named after the program).
  std::vector<XWindow> popups() const {
    std::vector<XWindow> out;
    for (XWindow& w : x_->windows())
      if (w.viewable && w.klass == "tamsel" && w.name == "tamsel") out.push_back(std::move(w));
    return out;
  }
  // The open pop-up menu's rectangle, the topmost one's; up to 20 s.
  bool popup(int* px, int* py, int* pw, int* ph) {
    for (int i = 0; i < 200; ++i) {
      const std::vector<XWindow> open = popups();
      if (!open.empty()) {
        const XWindow& w = open.back();
        *px = w.x, *py = w.y, *pw = w.w, *ph = w.h;
        return true;
      }
      pause(0.1);
    }
    return false;
  }

  // The rows of a menu's items: lines of text more than 6 rows tall;
  // separators are one. Disabled items' grey text counts.
  static std::vector<int> text_lines(const RgbImage& s, int top) {
    std::vector<bool> ink(s.h, false);
    for (int y = 2; y < s.h - 2; ++y)
      for (int x = 24; x < s.w / 2; ++x) ink[y] = ink[y] || dark(s, x, y, 200);
    std::vector<int> lines;
    for (const auto& [a, b] : runs(ink, 1))
      if (b - a >= 6) lines.push_back(top + (a + b) / 2);
    return lines;
  }

  // Clicks a title, finds the items' text lines in the menu that drops
  // down (grey disabled ones too) and clicks the one asked for.
  void click(const Item& item) {
    SCOPED_TRACE(item.name);
    if (item.menu == kContext) {
      ASSERT_TRUE(x_->click(where_.x + where_.w / 2, where_.y + where_.h / 2, 3));
    } else {
      if (titles_.empty()) titles_ = menu_titles();
      ASSERT_GT(int(titles_.size()), int(item.menu)) << "menu bar titles";
      ASSERT_TRUE(x_->click(titles_[item.menu], 9));
    }
    int px = 0, py = 0, pw = 0, ph = 0;
    // A click that met a window still busy starting is given once more.
    if (!popup(&px, &py, &pw, &ph)) {
      if (item.menu == kContext)
        ASSERT_TRUE(x_->click(where_.x + where_.w / 2, where_.y + where_.h / 2, 3));
      else
        ASSERT_TRUE(x_->click(titles_[item.menu], 9));
    }
    ASSERT_TRUE(popup(&px, &py, &pw, &ph)) << "no menu dropped down";
    // A menu of the same place and size as before has the same items.
    Dropped& d = dropped_[item.menu];
    if (d.x != px || d.y != py || d.w != pw || d.h != ph || d.lines.empty()) {
      // Drawn after mapping, maybe in parts on a busy machine: read until
      // two looks agree.
      std::vector<int> last;
      for (int look = 0; look < 50; ++look) {
        pause(0.2);
        std::vector<int> now = text_lines(grab(px, py, pw, ph), py);
        if (!now.empty() && now == last) break;
        last = std::move(now);
      }
      d = {px, py, pw, ph, last};
    }
    const std::vector<int>& lines = d.lines;
    const int at = item.index >= 0 ? item.index : int(lines.size()) + item.index;
    ASSERT_TRUE(at >= 0 && at < int(lines.size())) << lines.size() << " items";
    ASSERT_TRUE(x_->click(px + 40, lines[at]));
    for (int i = 0; i < 50 && !popups().empty(); ++i) pause(0.1);
  }

  RgbImage grab(int x, int y, int w, int h) { return x_->grab(x, y, w, h); }
  // What the editor shows now, read where the picture was found.
  int shown() {
    const RgbImage pic = grab(where_.x, where_.y, where_.w, where_.h);
    return read_frame_number(pic, whole_picture(pic));
  }
  // Waits until the editor shows `source` (its number boxes), then
  // compares the picture with ffmpeg's decode of it.
  void expect_frame(int source, const std::string& name) {
    ASSERT_LT(source, int(frames_.size()));
    int last = -1;
    for (int i = 0; i < 300; ++i) {  // up to 30 s
      const RgbImage pic = grab(where_.x, where_.y, where_.w, where_.h);
      last = read_frame_number(pic, whole_picture(pic));
      if (last == source) {
        EXPECT_GE(psnr_at(pic, frames_[source], 0, 0), 35.0) << name;
        return;
      }
      pause(0.1);
    }
    x_->screenshot("mouse-" + name);
    ADD_FAILURE() << name << ": shows " << last << ", not " << source;
  }
  void click_and_expect(const Item& item, int source) {
    click(item);
    expect_frame(source, item.name);
  }

  // A written movie's frames in display order as the numbers they carry,
  // and ffprobe's count of them.
  static std::vector<int> numbers_in(const std::string& file, int* counted) {
    std::string text;
    run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
            sh_quote(file),
        &text);
    *counted = std::atoi(text.c_str());
    std::vector<int> out;
    for (const RgbImage& f : decode_frames(file, 0, 400)) out.push_back(read_frame_number(f, whole_picture(f)));
    return out;
  }
  std::unique_ptr<XServer> x_;
  std::string movie_;
  std::vector<int> titles_;
  struct Dropped {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<int> lines;
  };
  std::map<int, Dropped> dropped_;  // by menu
  std::vector<RgbImage> frames_;  // the movie's first frames, decoded by ffmpeg
  Match where_;                   // where the editor shows its picture
};

TEST_F(MouseOnly, OpenPlayStepMarkTrimCutUndoRedoMergeSave) {
  TSUPPORT_NEED_E2E_TOOLS();
  TSUPPORT_NEED_APP();
  TSUPPORT_NEED_FIXTURES("ui.mpg");
  // ui.mpg is a DVD program stream (VOB) of 250 frames; jumps are 25.
  movie_ = fixture("ui.mpg");
  x_ = std::make_unique<XServer>();
  ASSERT_TRUE(x_->ok()) << x_->error();
  App app(*x_, {}, {.settings = "Initial Window 0 1280 0 1024\n"});
  ASSERT_TRUE(app.running()) << app.log();
  ASSERT_FALSE(x_->wait_window("^MPEG-Tamsel .*\\(MPEG-2\\) \\([^)]*\\)$").empty()) << app.log();

  click(kOpen);
  const std::string open = x_->wait_window("^Open MPEG Movie$");
  ASSERT_FALSE(open.empty()) << app.log();
  ASSERT_TRUE(x_->enter_path(open, "^Open MPEG Movie$", movie_)) << app.log();
  ASSERT_FALSE(x_->wait_window(" - (.*/)?ui\\.mpg$").empty()) << app.log();
  frames_ = decode_frames(movie_, 0, 80);
  RgbImage opened;
  where_ = x_->wait_picture(frames_.at(0), 35.0, "mouse-opened", &opened, 20, {1});
  ASSERT_GE(where_.psnr, 35.0);
  ASSERT_EQ(read_frame_number(opened, where_), 0);

  // Play, then the same item stops: the picture moved on and stays.
  click(kPlay);
  pause(1.5);
  click(kPlay);
  pause(0.5);
  const int stopped = shown();
  EXPECT_GT(stopped, 5);
  pause(0.5);
  EXPECT_EQ(shown(), stopped) << "still playing after Stop";

  click_and_expect(kGoStart, 0);
  for (int i = 1; i <= 2; ++i) click_and_expect(kStepForward, i);
  click_and_expect(kStepBackward, 1);
  click_and_expect(kContextStepForward, 2);
  click_and_expect(kContextStepBackward, 1);

  // Marks 25..49 in the one clip: GOP Trim writes whole GOPs around them.
  click_and_expect(kGoStart, 0);
  click_and_expect(kJumpForward, 25);
  click(kMarkIn);
  click_and_expect(kJumpForward, 50);
  click_and_expect(kStepBackward, 49);
  click(kMarkOut);
  click(kGopTrim);
  const std::string trim_dialog = x_->wait_window("^Save Trim File$");
  ASSERT_FALSE(trim_dialog.empty()) << app.log();
  const std::string trimmed = app.config_dir() + "/trimmed.mpg";
  ASSERT_TRUE(x_->enter_path(trim_dialog, "^Save Trim File$", trimmed)) << app.log();
  // The written file opens in an editor of its own; the Window menu
  // brings the first back.
  ASSERT_FALSE(x_->wait_window(" - (.*/)?trimmed\\.mpg$", 60).empty()) << app.log();
  {
    int counted = 0;
    const std::vector<int> got = numbers_in(trimmed, &counted);
    EXPECT_EQ(counted, int(got.size()));
    ASSERT_FALSE(got.empty());
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[0] + int(i)) << "frame " << i;
    EXPECT_LE(got.front(), 25);
    EXPECT_GE(got.back(), 49);
    EXPECT_LT(got.size(), 25u + 3 * 12) << "more than the GOPs around the marks";
  }

  click_and_expect(kFirstWindow, 49);

  // Cut the marked 25..49: the cut point shows source 50; undo, redo.
  click_and_expect(kGotoMarkIn, 25);
  click_and_expect(kCut, 50);
  click_and_expect(kUndo, 25);
  click_and_expect(kRedo, 50);

  // Two clips now (0..24, 50..249; position p shows p below 25, else
  // p + 25) and jumps of 22 (a tenth of 225). Marks 1..45 across the join:
  // Merge keeps both parts' marked frames, 1..24 and 50..70, and drops the
  // rest.
  click_and_expect(kGoStart, 0);
  click_and_expect(kStepForward, 1);
  click(kMarkIn);
  click_and_expect(kJumpForward, 23);
  click_and_expect(kJumpForward, 70);
  click(kMarkOut);
  click_and_expect(kMerge, 70);

  click(kSave);
  const std::string save_dialog = x_->wait_window("^MPEG-Tamsel: Save$");
  ASSERT_FALSE(save_dialog.empty()) << app.log();
  const std::string saved = app.config_dir() + "/saved.mpg";
  x_->focus(save_dialog);
  ASSERT_TRUE(x_->type(saved));
  ASSERT_TRUE(x_->key("Return"));
  ASSERT_FALSE(x_->wait_window(" - (.*/)?saved\\.mpg$", 60).empty()) << app.log();
  {
    std::vector<int> want;
    for (int f = 1; f <= 24; ++f) want.push_back(f);
    for (int f = 50; f <= 70; ++f) want.push_back(f);
    int counted = 0;
    EXPECT_EQ(numbers_in(saved, &counted), want);
    EXPECT_EQ(counted, int(want.size()));
  }
  EXPECT_EQ(app.stop(), 0) << app.log();
}

}  // namespace
