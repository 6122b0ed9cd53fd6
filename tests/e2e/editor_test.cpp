// The editor window as a user drives it: stepping and jumping keys, marks,
// a cut with undo and redo, a short silent playback and a snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e.h"
#include "support.h"

namespace {

using namespace tsupport;

class EditorKeys : public ::testing::Test {
 protected:
  // ffmpeg's decode of source frame n; the movie is decoded once.
  const RgbImage& frame(int n) {
    if (frames_.empty()) frames_ = decode_frames(movie_, 0, 250);
    return frames_.at(n);
  }
  // Waits until the window shows source frame `source` of the movie: found
  // on the whole screen the first time, then looked for where it was found
  // (the picture stays in its place; a look at it alone is cheap).
  void expect_frame(int source, const std::string& name) {
    const RgbImage& ref = frame(source);
    if (!where_.found()) {
      RgbImage shot;
      const Match m = x_->wait_picture(ref, 35.0, name, &shot, 20, {1});
      EXPECT_GE(m.psnr, 35.0) << name;
      EXPECT_EQ(read_frame_number(shot, m), source) << name;
      if (m.psnr >= 35.0) where_ = m;
      return;
    }
    double best = 0;
    for (int i = 0; i < 400; ++i) {  // up to 20 s
      const RgbImage pic = x_->grab(where_.x, where_.y, where_.w, where_.h);
      const double q = psnr_at(pic, ref, 0, 0);
      if (q >= 35.0) {
        EXPECT_EQ(read_frame_number(pic, whole_picture(pic)), source) << name;
        return;
      }
      best = std::max(best, q);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    x_->screenshot(name);
    ADD_FAILURE() << name << ": source " << source << " not shown, best " << best << " dB";
  }
  std::unique_ptr<XServer> x_;
  std::string movie_;
  std::vector<RgbImage> frames_;  // the movie's frames, decoded by ffmpeg
  Match where_;                   // where the editor shows its picture
};

TEST_F(EditorKeys, StepsMarksCutUndoPlayAndSnapshot) {
  TSUPPORT_NEED_E2E_TOOLS();
  TSUPPORT_NEED_APP();
  TSUPPORT_NEED_FIXTURES("ui.mpg");
  movie_ = fixture("ui.mpg");
  x_ = std::make_unique<XServer>();
  ASSERT_TRUE(x_->ok()) << x_->error();
  App app(*x_, {movie_}, {.settings = "Initial Window 0 1280 0 1024\n"});
  ASSERT_TRUE(app.running()) << app.log();
  const std::string win = x_->wait_window(" - (.*/)?ui\\.mpg$");
  ASSERT_FALSE(win.empty()) << app.log();
  x_->focus(win);
  expect_frame(0, "editor-opened");

  // 250 frames: jumps are a tenth (25).
  const struct {
    const char* keys;
    int frame;
    const char* name;
  } steps[] = {
      {"l l l l l", 5, "editor-l5"}, {"h", 4, "editor-h"},   {"e", 249, "editor-e"},
      {"f", 0, "editor-f"},          {"j", 25, "editor-j"},  {"k", 0, "editor-k"},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(x_->key(s.keys));
    expect_frame(s.frame, s.name);
  }
  // Marks 30..59, back to mark in, cut: the cut point shows source 60.
  x_->key("j l l l l l i");
  expect_frame(30, "editor-mark-in");
  x_->key("j l l l l o");
  expect_frame(59, "editor-mark-out");
  x_->key("3");
  expect_frame(30, "editor-goto-in");
  x_->key("x");
  expect_frame(60, "editor-cut");
  x_->key("u");
  expect_frame(30, "editor-undo");
  x_->key("n");
  expect_frame(60, "editor-redo");

  // Two seconds of silent play from the start (no sound device here).
  x_->key("f");
  expect_frame(0, "editor-before-play");
  x_->key("d");
  x_->run("sleep 2");
  x_->key("d");
  x_->run("sleep 0.5");
  RgbImage shot = x_->screenshot("editor-played");
  // The picture stays where it was: its number boxes name the frame, which
  // must then match ffmpeg's decode of that frame there.
  ASSERT_TRUE(where_.found());
  const int source = read_frame_number(shot, where_);
  ASSERT_GE(source, 20);
  ASSERT_LE(source, 140);
  EXPECT_GE(psnr_at(shot, frame(source), where_.x, where_.y), 35.0) << "source " << source;
  // Position p shows source p below 30, else p + 30.
  const int position = source < 30 ? source : source - 30;
  EXPECT_GE(position, 38) << "source " << source;
  EXPECT_LE(position, 62) << "source " << source;

  // Snapshot: the Save Image dialog, a name without extension.
  const std::string base = app.config_dir() + "/shot";
  x_->key("y");
  const std::string dlg = x_->wait_window("^Save Image$");
  ASSERT_FALSE(dlg.empty()) << app.log();
  ASSERT_TRUE(x_->enter_path(dlg, "^Save Image$", base)) << app.log();
  const std::string bmp = base + ".bmp";
  for (int i = 0; i < 100 && !std::filesystem::exists(bmp); ++i) x_->run("sleep 0.1");
  ASSERT_TRUE(std::filesystem::exists(bmp)) << app.log();
  x_->run("sleep 0.5");
  std::ifstream f(bmp, std::ios::binary);
  char magic[2] = {};
  f.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "BM");
  const RgbImage saved = decode_frame(bmp, 0);
  EXPECT_GE(psnr_at(saved, frame(source), 0, 0), 35.0);
  EXPECT_EQ(app.stop(), 0) << app.log();
}

}  // namespace
