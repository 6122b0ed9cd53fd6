// The stream tool windows in the real program: each function key opens its
// window, found by its title.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e.h"
#include "support.h"

namespace {

using namespace tsupport;

// The program's main window, empty when the program did not start.
std::string main_window(const XServer& x, App& app) {
  return app.running() ? x.wait_window("^MPEG-Tamsel .*\\(MPEG-2\\) \\([^)]*\\)$") : std::string();
}

TEST(ToolWindows, FunctionKeysOpenThem) {
  TSUPPORT_NEED_E2E_TOOLS();
  TSUPPORT_NEED_APP();
  XServer x;
  ASSERT_TRUE(x.ok()) << x.error();
  App app(x, {}, {.settings = "Initial Window 10 1010 20 780\n"});
  const std::string main = main_window(x, app);
  ASSERT_FALSE(main.empty()) << app.log();
  const struct {
    const char* key;
    const char* title;
  } tools[] = {
      {"F4", "^  MPEG Systems Stream Convertor$"},
      {"F3", "^  MPEG DeMultiplexer$"},
      {"F2", "^  MPEG Multiplexer$"},
      {"F7", "^ MPEG Video GOP Fixer $"},
  };
  for (const auto& t : tools) {
    ASSERT_TRUE(x.focus(main));
    ASSERT_TRUE(x.key(t.key));
    EXPECT_FALSE(x.wait_window(t.title).empty()) << t.key << "\n" << app.log();
  }
  x.screenshot("tool_windows");
  EXPECT_EQ(app.stop(), 0) << app.log();
}

// A conversion driven by keys alone: the file dialogs take typed names,
// "All" moves the streams, the transport radio and "Convert" write the file
// with the PIDs the window showed. A SIGTERM while the output's file dialog
// is open ends the program cleanly (the windows once the dialog is gone),
// and the MBS Scan window opens from the Tools menu by its keys.
TEST(ToolWindows, KeysConvertAFileAndTheMenuOpensMbsScan) {
  TSUPPORT_NEED_E2E_TOOLS();
  TSUPPORT_NEED_APP();
  TSUPPORT_NEED_FIXTURES("cv_dvd.vob");
  if (!have_program("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  const std::string dir = test_dir();
  const std::string input = dir + "/in.vob", output = dir + "/out.ts";
  ASSERT_EQ(run("cp " + sh_quote(fixture("cv_dvd.vob")) + " " + sh_quote(input)), 0);
  XServer x;
  ASSERT_TRUE(x.ok()) << x.error();
  App app(x, {}, {.settings = "Initial Window 10 1010 20 780\n"});
  const std::string main = main_window(x, app);
  ASSERT_FALSE(main.empty()) << app.log();

  ASSERT_TRUE(x.focus(main));
  ASSERT_TRUE(x.key("F4"));
  const std::string conv = x.wait_window("^  MPEG Systems Stream Convertor$");
  ASSERT_FALSE(conv.empty()) << app.log();
  // Presses keys in the convertor and enters a path in the file dialog
  // they open.
  auto choose_file = [&](const std::string& keys, const std::string& title, const std::string& path) {
    if (!x.focus(conv) || !x.key(keys)) return false;
    const std::string d = x.wait_window(title);
    return !d.empty() && x.enter_path(d, title, path);
  };
  // Input "...", then from it: the input list, "Add", "All"; the output "...".
  ASSERT_TRUE(choose_file("Tab space", "^Open$", input)) << app.log();
  // The input is read in the background: "Add" and "All" take keys once
  // its streams are listed, which changes the screen (or it was quicker
  // than the first look).
  {
    const RgbImage before = x.screenshot("convert_reading");
    for (int i = 0; i < 60 && x.grab().px == before.px; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(x.focus(conv));
  ASSERT_TRUE(x.key("Tab Tab Tab Tab space Tab"));
  ASSERT_TRUE(choose_file("space", "^Output File$", output)) << app.log();
  // The format radios: transport; then past "Select PID", the estimate and
  // the disk list to "Convert".
  ASSERT_TRUE(x.focus(conv));
  ASSERT_TRUE(x.key("Tab Down Tab Tab Tab Tab space"));
  std::string probe;
  x.run("for i in $(seq 100); do ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + sh_quote(output) +
            " 2>/dev/null | grep -q mp2 && break; sleep 0.2; done; ffprobe -v error -show_entries "
            "format=format_name:stream=codec_name,id -of csv=p=0 " +
            sh_quote(output),
        &probe, 30);
  x.screenshot("convert_by_keys");
  EXPECT_NE(probe.find("mpegts"), std::string::npos) << probe << app.log();
  EXPECT_NE(probe.find("mpeg2video,0x20"), std::string::npos) << probe;
  EXPECT_NE(probe.find("mp2,0x21"), std::string::npos) << probe;
  // The job's end is told in a message box: OK closes it.
  const std::string told = x.wait_window("^MPEG-Tamsel$", 30);
  ASSERT_FALSE(told.empty()) << app.log();
  ASSERT_TRUE(x.focus(told));
  ASSERT_TRUE(x.key("Return"));

  ASSERT_TRUE(x.focus(main));
  ASSERT_TRUE(x.key("alt+t"));
  ASSERT_TRUE(x.key("Down Down Down Down Down Return"));
  const std::string scan = x.wait_window("^scan$", 5);
  x.screenshot("mbs_scan_from_the_menu");
  EXPECT_FALSE(scan.empty()) << app.log();

  // The input's file dialog open (its "..." at the window's top right),
  // then SIGTERM.
  ASSERT_TRUE(x.focus(conv));
  ASSERT_EQ(x.run("xdotool mousemove --window " + conv + " 598 21 click 1"), 0);
  EXPECT_FALSE(x.wait_window("^Open$").empty()) << app.log();
  EXPECT_EQ(app.stop(), 0) << app.log();
}

}  // namespace
