// Stream Info in the real program: "0" on the editor opens it, and what it
// shows (read off the screen by OCR) agrees with ffprobe's view of the
// movie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "e2e.h"
#include "support.h"

namespace {

using namespace tsupport;

// "KEY=value" lines of ffprobe's flat output for one stream kind.
std::map<std::string, std::string> probe(const std::string& movie, const char* kind) {
  std::string out;
  run(std::string("ffprobe -v error -count_frames -select_streams ") + kind +
          ":0 -show_entries stream=codec_name,width,height,r_frame_rate,sample_rate,channels,bit_rate,nb_read_frames "
          "-of default=nw=1 " +
          sh_quote(movie),
      &out);
  std::map<std::string, std::string> v;
  for (const std::string& l : split_lines(out)) {
    const size_t eq = l.find('=');
    if (eq != std::string::npos) v[l.substr(0, eq)] = l.substr(eq + 1);
  }
  return v;
}

// The window's area of the screen, read by OCR at twice its size;
// lower case without blanks, so that OCR's spacing does not matter.
std::string read_window(const XServer& x, const std::string& id, const std::string& dir) {
  std::string geo;
  x.run("xdotool getwindowgeometry --shell " + id, &geo);
  int wx = 0, wy = 0, ww = 0, wh = 0;
  for (const std::string& l : split_lines(geo)) {
    std::sscanf(l.c_str(), "X=%d", &wx);
    std::sscanf(l.c_str(), "Y=%d", &wy);
    std::sscanf(l.c_str(), "WIDTH=%d", &ww);
    std::sscanf(l.c_str(), "HEIGHT=%d", &wh);
  }
  const RgbImage screen = x.screenshot("stream-info");
  if (ww <= 0 || wh <= 0 || screen.empty()) return {};
  RgbImage win;
  win.w = std::min(ww, screen.w - wx);
  win.h = std::min(wh, screen.h - wy);
  win.px.resize(size_t(win.w) * win.h * 3);
  for (int y = 0; y < win.h; ++y)
    std::copy_n(screen.at(wx, wy + y), size_t(win.w) * 3, win.px.begin() + size_t(y) * win.w * 3);
  const std::string ppm = dir + "/info.ppm", png = dir + "/info.png";
  if (!write_ppm(ppm, win)) return {};
  run("convert " + sh_quote(ppm) + " -colorspace Gray -resize 200% " + sh_quote(png));
  std::string text;
  // One thread: its OpenMP threads spin for seconds on a busy machine.
  run("OMP_THREAD_LIMIT=1 tesseract " + sh_quote(png) + " - 2>/dev/null", &text);
  std::string flat;
  for (const char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) flat += char(std::tolower(static_cast<unsigned char>(c)));
  return flat;
}

TEST(StreamInfoWindow, KeyZeroShowsTheStreamsFfprobeFinds) {
  TSUPPORT_NEED_E2E_TOOLS();
  TSUPPORT_NEED_APP();
  TSUPPORT_NEED_FIXTURES("ui.mpg");
  if (!have_program("ffprobe") || !have_program("tesseract")) GTEST_SKIP() << "ffprobe or tesseract missing";
  const std::string movie = fixture("ui.mpg");
  EditorSession s(movie);
  ASSERT_TRUE(s.ok()) << s.error();
  const XServer& x = s.x;
  App& app = *s.app;
  ASSERT_TRUE(x.key("0"));
  const std::string info = x.wait_window("^  MPEG Stream Info $");
  ASSERT_FALSE(info.empty()) << app.log();
  const auto v = probe(movie, "v");
  const auto a = probe(movie, "a");
  const std::string version = v.at("codec_name") == "mpeg1video" ? "mpeg-1" : "mpeg-2";
  int num = 0, den = 1;
  std::sscanf(v.at("r_frame_rate").c_str(), "%d/%d", &num, &den);
  const int frames = std::atoi(v.at("nb_read_frames").c_str());
  char clip[96], fps[32], mbs[32], khz[32], kbs[32];
  std::snprintf(clip, sizeof clip, "total:%.2f(%d);file:%.3fmb", frames * double(den) / num, frames,
                double(std::filesystem::file_size(movie)) / 1e6);
  std::snprintf(fps, sizeof fps, "%.2ffps", double(num) / den);
  std::snprintf(mbs, sizeof mbs, "%.6fmbs", std::atof(v.at("bit_rate").c_str()) / 1e6);
  std::snprintf(khz, sizeof khz, "%.2fkhz", std::atoi(a.at("sample_rate").c_str()) / 1000.0);
  std::snprintf(kbs, sizeof kbs, "%.0fkbs", std::atof(a.at("bit_rate").c_str()) / 1000.0);
  const std::string want[] = {
      "mpeg-2programstream",
      clip,
      "video(1)",
      version,
      "resolution:" + v.at("width") + "x" + v.at("height"),
      std::string("framerate:") + fps,
      std::string("bitrate:") + mbs,
      "audio(1)",
      "mpeglayer-2",
      "channels:" + a.at("channels"),
      std::string("samplerate:") + khz,
      std::string("bitrate:") + kbs,
  };
  // The window fills in when its background read of the file comes back:
  // read until everything is there, or for about 30 s.
  std::string seen;
  const auto all_seen = [&] {
    return std::all_of(std::begin(want), std::end(want),
                       [&](const std::string& w) { return seen.find(w) != std::string::npos; });
  };
  for (int look = 0; look < 30 && (seen.empty() || !all_seen()); ++look) {
    x.run("sleep 0.5");
    seen = read_window(x, info, test_dir());
  }
  ASSERT_FALSE(seen.empty());
  for (const std::string& w : want) EXPECT_NE(seen.find(w), std::string::npos) << w << " in\n" << seen;

  // OK closes it; the editor is still there.
  x.focus(info);
  x.key("Escape");
  for (int i = 0; i < 50 && !x.wait_window("^  MPEG Stream Info $", 0.1).empty(); ++i) x.run("sleep 0.1");
  EXPECT_TRUE(x.wait_window("^  MPEG Stream Info $", 0.2).empty());
  EXPECT_EQ(app.stop(), 0) << app.log();
}

}  // namespace
