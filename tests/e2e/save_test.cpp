// Saving from an editor window as a user does it: marks, Save (Z), a name
// typed into the dialog, Enter; the progress window, then an editor on
// the written file. The same dialog's Batch button queues the save for the
// Batch Save Manager instead. Kinds and video setups no clip has are
// chosen in the dialog by keys and coded again into the output's stream.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e.h"
#include "ffmpeg_oracle.h"
#include "support.h"

namespace {

using namespace tsupport;

// Frames 5..31 of ui.mpg marked in the editor window (l steps one frame,
// j jumps 25), then Save (Z): the Save dialog's window id, focus in its
// File Name ("" when it did not come).
std::string mark_and_open_save(const XServer& x, const std::string& editor,
                               const std::string& marks = "l l l l l i j l o") {
  x.focus(editor);
  if (!x.key(marks) || !x.key("z")) return {};
  return x.wait_window("^MPEG-Tamsel: Save$");
}

int video_frames(const std::string& file) {
  std::string frames;
  run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
          sh_quote(file),
      &frames);
  return std::atoi(frames.c_str());
}

TEST(SaveE2E, MarksZNameEnterOpensTheOutput) {
  TSUPPORT_NEED_E2E_TOOLS();
  TSUPPORT_NEED_APP();
  TSUPPORT_NEED_FIXTURES("ui.mpg");
  const std::string movie = fixture("ui.mpg");
  EditorSession s(movie);
  ASSERT_TRUE(s.ok()) << s.error();
  const XServer& x = s.x;
  App& app = *s.app;
  const std::string& win = s.window;
  const std::string dialog = mark_and_open_save(x, win);
  ASSERT_FALSE(dialog.empty()) << app.log();
  x.screenshot("save-dialog");
  const std::string out = test_dir() + "/saved.mpg";
  x.focus(dialog);
  ASSERT_TRUE(x.type(out));
  ASSERT_TRUE(x.key("Return"));
  // The progress window carries the output's path; the written file then
  // opens in an editor window of its own.
  EXPECT_FALSE(x.wait_window("^" + out + "$").empty()) << app.log();
  const std::string saved = x.wait_window(" - (.*/)?saved\\.mpg$", 60);
  ASSERT_FALSE(saved.empty()) << app.log();
  x.screenshot("save-opened");
  EXPECT_EQ(video_frames(out), 27);
  EXPECT_EQ(app.stop(), 0) << app.log();
}

TEST(SaveE2E, BatchButtonQueuesTheSaveAndSaveAllWritesIt) {
  TSUPPORT_NEED_E2E_TOOLS();
  TSUPPORT_NEED_APP();
  TSUPPORT_NEED_FIXTURES("ui.mpg");
  const std::string movie = fixture("ui.mpg");
  EditorSession s(movie);
  ASSERT_TRUE(s.ok()) << s.error();
  const XServer& x = s.x;
  App& app = *s.app;
  const std::string& win = s.window;
  const std::string dialog = mark_and_open_save(x, win);
  ASSERT_FALSE(dialog.empty()) << app.log();
  const std::string out = test_dir() + "/batch.mpg";
  x.focus(dialog);
  ASSERT_TRUE(x.type(out));
  // Backwards from File Name: Help, then Batch (Select PID is hidden for
  // a program stream).
  ASSERT_TRUE(x.key("shift+Tab shift+Tab space"));
  const std::string project = out + ".rec";
  for (int i = 0; i < 100 && !std::filesystem::exists(project); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(std::filesystem::exists(project)) << app.log();
  // The manager opens by itself with the queued row; the Save dialog stays
  // until it is dismissed.
  const std::string title = "^ MPEG-Tamsel Batch Save Manager $";
  std::string manager = x.wait_window(title);
  ASSERT_FALSE(manager.empty()) << app.log();
  x.screenshot("batch-queued");
  // Queuing saves nothing yet.
  EXPECT_FALSE(std::filesystem::exists(out));
  x.focus(dialog);
  ASSERT_TRUE(x.key("Escape"));
  // Cancel (backwards from Input: Help, Cancel) closes it; F5 brings it
  // back with the kept row.
  x.focus(manager);
  ASSERT_TRUE(x.key("shift+Tab shift+Tab space"));
  for (int i = 0; i < 50 && !x.wait_window(title, 0.1).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(x.wait_window(title, 0.1).empty()) << app.log();
  x.focus(win);
  ASSERT_TRUE(x.key("F5"));
  manager = x.wait_window(title);
  ASSERT_FALSE(manager.empty()) << app.log();
  x.focus(manager);
  x.screenshot("batch-manager");
  // Backwards from Input: Help, Cancel, Close, then Save All.
  ASSERT_TRUE(x.key("shift+Tab shift+Tab shift+Tab shift+Tab space"));
  // The output gets its name only once the save has finished.
  for (int i = 0; i < 600 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(std::filesystem::exists(out)) << app.log();
  x.screenshot("batch-saved");
  EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
  EXPECT_EQ(video_frames(out), 27);
  EXPECT_EQ(app.stop(), 0) << app.log();
}

// A save whose stream no clip has, chosen by keys in the Save dialog; the
// output is judged by ffprobe and ffmpeg against the source scaled the way
// the save scales it (the centre kept).
struct ConversionCase {
  const char* source;
  // From the File Name past "...", Start, Length and All to the first kind,
  // then down to the kind wanted and checked.
  const char* kind_keys;
  // In the Video setup, from OK (which has the focus) round to MPEG-1,
  // then to MPEG-2 (null: the setup is left alone).
  const char* setup_keys;
  const char* video;  // ffprobe: codec, size, rate
  const char* scale;  // ffmpeg filters from the source's picture to the output's
  long long video_bit_rate, audio_bit_rate;  // 0: not judged
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.source << " " << c.video; }

const ConversionCase kConversions[] = {
    // A DVD with the Video CD and the SVCD button.
    {"cv_dvd.vob", "Tab Tab Tab Tab Tab Down Down Down space", nullptr, "mpeg1video 352 288 25/1",
     "scale=360:288,crop=352:288:4:0", 1150000, 224000},
    {"cv_dvd.vob", "Tab Tab Tab Tab Tab Down Down Down Down Down space", nullptr, "mpeg2video 480 576 25/1",
     "scale=480:576", 0, 0},
    // An MPEG-1 system stream as an MPEG-2 program stream (the clip list
    // and Reset are off for one clip).
    {"st_sys.mpg", "Tab Tab Tab Tab Tab Down Down Down Down space", "Tab Tab Tab Tab Tab Tab Right",
     "mpeg2video 352 288 25/1", "", 0, 0},
};

class SaveConversionE2E : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(SaveConversionE2E, KindChosenByKeysIsCodedAgainIntoItsStream) {
  TSUPPORT_NEED_E2E_TOOLS();
  TSUPPORT_NEED_APP();
  TSUPPORT_NEED_FIXTURES("cv_dvd.vob", "st_sys.mpg");
  const ConversionCase& c = GetParam();
  const std::string movie = fixture(c.source);
  EditorSession s(movie);
  ASSERT_TRUE(s.ok()) << s.error();
  const XServer& x = s.x;
  App& app = *s.app;
  // Frames 5..24: in, then 19 steps to out.
  std::string marks = "l l l l l i";
  for (int i = 0; i < 19; ++i) marks += " l";
  const int first = 5, frames = 20, middle = frames / 2;
  const std::string dialog = mark_and_open_save(x, s.window, marks + " o");
  ASSERT_FALSE(dialog.empty()) << app.log();
  const std::string out = test_dir() + "/converted.mpg";
  x.focus(dialog);
  ASSERT_TRUE(x.type(out));
  ASSERT_TRUE(x.key(c.kind_keys));
  if (c.setup_keys) {
    // From the kind past Disk, Save and Cancel to Video.
    ASSERT_TRUE(x.key("Tab Tab Tab Tab space"));
    const std::string setup = x.wait_window("^ MPEG Video Encoder Setup$");
    ASSERT_FALSE(setup.empty()) << app.log();
    x.focus(setup);
    ASSERT_TRUE(x.key(c.setup_keys));
    x.screenshot("conversion-setup");
    ASSERT_TRUE(x.key("Return"));
    ASSERT_TRUE(x.wait_gone("^ MPEG Video Encoder Setup$")) << app.log();
    x.focus(dialog);
  }
  x.screenshot("conversion-dialog");
  ASSERT_TRUE(x.key("Return"));
  const std::string saved = x.wait_window(" - (.*/)?converted\\.mpg$", 120);
  ASSERT_FALSE(saved.empty()) << app.log();
  const Conversion got = read_conversion(out, movie, middle, first + middle, c.scale);
  EXPECT_EQ(got.video, c.video);
  EXPECT_EQ(got.errors, "");
  EXPECT_EQ(got.frames, frames);
  EXPECT_GE(got.psnr, 30.0);
  if (c.video_bit_rate) EXPECT_EQ(got.video_bit_rate, c.video_bit_rate);
  if (c.audio_bit_rate) {
    EXPECT_EQ(got.audio, "mp2 44100");
    EXPECT_EQ(got.audio_bit_rate, c.audio_bit_rate);
  }
  EXPECT_EQ(app.stop(), 0) << app.log();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SaveConversionE2E, ::testing::ValuesIn(kConversions));

}  // namespace
