// The main window as a user meets it: the Open command with a typed path,
// the editor limit, and the window's place kept at exit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "e2e.h"
#include "support.h"

namespace {

using namespace tsupport;

// Reads the whole file into one string. A file that cannot be opened gives an empty string, so the
// checks on the config below fail and print that empty text.
std::string read_shell_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(MainWindow, CtrlOOpensATypedPathAndExitKeepsThePlace) {
  TSUPPORT_NEED_E2E_TOOLS();
  TSUPPORT_NEED_APP();
  TSUPPORT_NEED_FIXTURES("ui.mpg");
  XServer x;
  ASSERT_TRUE(x.ok()) << x.error();
  // These settings seed the stored window place. After exit the test expects the same four numbers
  // to be written back to the config.
  App app(x, {}, {.settings = "Initial Window 10 1210 20 980\n"});
  ASSERT_TRUE(app.running()) << app.log();
  // Matches only the main window's title: "MPEG-Tamsel", then any text ending in "(MPEG-2)", then
  // a last parenthesised group with no ")" inside it.
  const std::string main = x.wait_window("^MPEG-Tamsel .*\\(MPEG-2\\) \\([^)]*\\)$");
  ASSERT_FALSE(main.empty()) << app.log();
  // Ctrl+O only reaches the program when its window has focus, so focus is set first.
  ASSERT_TRUE(x.focus(main));
  ASSERT_TRUE(x.key("ctrl+o"));
  const std::string dialog = x.wait_window("^Open MPEG Movie$");
  ASSERT_FALSE(dialog.empty()) << app.log();
  ASSERT_TRUE(x.enter_path(dialog, "^Open MPEG Movie$", fixture("ui.mpg")));
  // The editor for the typed file shows up as a window whose title ends in " - " and ui.mpg, with
  // or without a directory before the name.
  ASSERT_FALSE(x.wait_window(" - (.*/)?ui\\.mpg$").empty()) << app.log();
  RgbImage shot;
  // Waits until the screen matches frame 0 decoded from the same fixture at 35 dB or better. The
  // grabbed picture is kept in shot so that the frame number can be read off it.
  const Match m = x.wait_picture(decode_frame(fixture("ui.mpg"), 0), 35.0, "typed_path", &shot);
  EXPECT_GE(m.psnr, 35.0);
  EXPECT_EQ(read_frame_number(shot, m), 0);

  EXPECT_EQ(app.stop(), 0) << app.log();
  // The config is read only after stop, because it is checked for what the program wrote at exit.
  const std::string cfg = read_shell_text(app.config_dir() + "/MPEG-Tamsel.cfg");
  EXPECT_NE(cfg.find("Initial Window"), std::string::npos) << cfg;
  // The leading space keeps a longer number such as 110 from counting as a match for 10.
  EXPECT_NE(cfg.find(" 10 1210 20 980"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("Default Open Path"), std::string::npos) << cfg;
}

TEST(MainWindow, SeventeenthFileShowsTheLimit) {
  TSUPPORT_NEED_E2E_TOOLS();
  TSUPPORT_NEED_APP();
  TSUPPORT_NEED_FIXTURES("ui.mpg");
  XServer x;
  ASSERT_TRUE(x.ok()) << x.error();
  // Passes seventeen copies of one file, one more than the sixteen the message names.
  // TAMSEL_TRACE=1 makes the program log each message box's text, which the check below reads.
  App app(x, std::vector<std::string>(17, fixture("ui.mpg")),
          {.settings = "Initial Window 0 1280 0 1024\nImage Size 2\n", .env = {"TAMSEL_TRACE=1"}});
  ASSERT_TRUE(app.running()) << app.log();
  // The bare title belongs to the message box. Sixteen editors open before it appears, so the wait
  // is longer than the default.
  const std::string box = x.wait_window("^MPEG-Tamsel$", 60);
  ASSERT_FALSE(box.empty()) << app.log();
  x.screenshot("editor_limit");
  EXPECT_NE(app.log().find("message box: Maximum number of editors: 16"), std::string::npos) << app.log();
  ASSERT_TRUE(x.focus(box));
  ASSERT_TRUE(x.key("Return"));
  EXPECT_EQ(app.stop(), 0) << app.log();
}


// Counts the message boxes the program has shown (its trace names each).
size_t boxes_shown(const App& app) {
  // The search restarts one character past each hit, so each logged box counts once. The count
  // only grows while the program runs.
  const std::string log = app.log();
  size_t n = 0;
  for (size_t at = log.find("message box: "); at != std::string::npos; at = log.find("message box: ", at + 1)) ++n;
  return n;
}

TEST(MainWindow, BadArgumentsSayWhyAndTheRestOpen) {
  TSUPPORT_NEED_E2E_TOOLS();
  TSUPPORT_NEED_APP();
  TSUPPORT_NEED_FIXTURES("ui.mpg");
  const std::string dir = test_dir();
  const std::string missing = dir + "/missing.mpg", dangling = dir + "/dangling.mpg", empty = dir + "/empty.mpg";
  // Makes a symlink to a file that is never created, and an empty file of zero bytes.
  ASSERT_EQ(::symlink((dir + "/gone.mpg").c_str(), dangling.c_str()), 0);
  std::ofstream(empty).flush();
  XServer x;
  ASSERT_TRUE(x.ok()) << x.error();
  // The arguments run missing, dangling, the directory itself, empty, then a real movie. Each of
  // the first four should raise one box, and the fifth should still open.
  App app(x, {missing, dangling, dir, empty, fixture("ui.mpg")},
          {.settings = "Initial Window 0 1280 0 1024\n", .env = {"TAMSEL_TRACE=1"}});
  ASSERT_TRUE(app.running()) << app.log();
  // Each argument's box in turn, answered as a user would.
  for (size_t i = 1; i <= 4; ++i) {
    // Polls for up to 400 × 0.05 s (about 20 s) until the i-th box is logged. Counting first means
    // the window found is the new box, not the one just answered.
    for (int t = 0; t < 400 && boxes_shown(app) < i; ++t) x.run("sleep 0.05");
    ASSERT_EQ(boxes_shown(app), i) << app.log();
    const std::string box = x.wait_window("^MPEG-Tamsel$");
    ASSERT_FALSE(box.empty()) << app.log();
    ASSERT_TRUE(x.focus(box));
    ASSERT_TRUE(x.key("Return"));
  }
  ASSERT_FALSE(x.wait_window(" - (.*/)?ui\\.mpg$").empty()) << app.log();
  const std::string log = app.log();
  // A missing file, a dangling link and a directory all get "cannot open to read". Only the empty
  // file gets "not a valid input file".
  for (const std::string& p : {missing, dangling, dir})
    EXPECT_NE(log.find("message box: <" + p + ">: cannot open to read"), std::string::npos) << p << log;
  EXPECT_NE(log.find("message box: <" + empty + ">: not a valid input file"), std::string::npos) << log;
  EXPECT_EQ(app.stop(), 0) << app.log();
}

}  // namespace
