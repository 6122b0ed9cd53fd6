// A clip re-encoded whole is one long run of the save: its sound joins the
// multiplexer GOP by GOP (the multiplexer never holds the whole run's
// video waiting for it, which failed runs of more than a few thousand
// frames), and progress, pause and stop follow the coding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using tsupport::field;
using tsupport::field_int;
using tsupport::run;
using tsupport::sh_quote;

constexpr int kFrames = 150;  // 6 s at 25 frames per second

// MPEG-2 (program stream) or MPEG-1 (system stream) video at 1.5 Mbit/s with
// MP2 sound; saved at another bit rate every frame is coded again.
std::string movie(bool mpeg2) {
  const std::string out = tsupport::test_dir() + (mpeg2 ? "/long.vob" : "/long.mpg");
  const std::string codec = mpeg2 ? "-c:v mpeg2video -f vob " : "-c:v mpeg1video -f mpeg ";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25:duration=6 -f lavfi -i "
                          "sine=r=48000:d=6 -threads 1 -b:v 1500k -maxrate 1500k -bufsize 1835k -g 12 -c:a mp2 "
                          "-b:a 192k " + codec + sh_quote(out);
  return run(cmd) == 0 ? out : std::string();
}

struct LongSaved {
  int rc = 0;
  std::string last;
  std::vector<int> progress;  // the percentages --progress printed
};

LongSaved long_save(const std::string& in, const std::string& out, const std::string& args) {
  std::vector<std::string> lines;
  LongSaved s;
  s.rc = tsupport::dev("save " + sh_quote(in) + " " + sh_quote(out) + " --keep 0:" + std::to_string(kFrames - 1) +
                           " --bit-rate 3000000 " + args,
                       &lines);
  for (const std::string& l : lines)
    if (l.rfind("progress ", 0) == 0) s.progress.push_back(std::atoi(l.c_str() + 9));
    else s.last = l;
  return s;
}

// Seconds of the file's first stream of the type ("video", "audio"), from
// its packets' time stamps.
double duration(const std::string& path, const char* type) {
  std::string out;
  run(std::string("ffprobe -v error -select_streams ") + type[0] + ":0 -show_entries packet=pts_time,duration_time " +
          "-of csv=p=0 " + sh_quote(path),
      &out);
  double first = 1e30, end = -1e30;
  for (const std::string& l : tsupport::split_lines(out)) {
    const size_t comma = l.find(',');
    if (comma == std::string::npos || l.compare(0, 3, "N/A") == 0) continue;
    const double pts = std::atof(l.c_str()), d = std::atof(l.c_str() + comma + 1);
    first = std::min(first, pts);
    end = std::max(end, pts + d);
  }
  return end - first;
}

TEST(SaveLongRun, ClipReencodedWholeInterleavesItsSoundAsItGoes) {
  if (!tsupport::have_program("ffmpeg") || !tsupport::have_program("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  struct Case {
    const char* kind;
    bool mpeg2;
  };
  const std::string mpeg2 = movie(true), mpeg1 = movie(false);
  ASSERT_FALSE(mpeg2.empty());
  ASSERT_FALSE(mpeg1.empty());
  for (const Case c : {Case{"ps", true}, Case{"ts", true}, Case{"mpeg1", false}}) {
    SCOPED_TRACE(c.kind);
    const std::string& in = c.mpeg2 ? mpeg2 : mpeg1;
    const std::string out = tsupport::test_dir() + "/out-" + c.kind;
    const LongSaved s = long_save(in, out, std::string("--kind ") + c.kind + " --progress 2>&1");
    ASSERT_EQ(s.rc, 0) << s.last;
    EXPECT_EQ(field(s.last, "status"), "done");
    // Progress rises GOP by GOP (12 of the 150 frames, 8 %), not from 0 to
    // 100 % at the end of the run.
    ASSERT_FALSE(s.progress.empty());
    EXPECT_EQ(s.progress.back(), 100);
    int before = 0, widest = 0;
    for (const int p : s.progress) {
      widest = std::max(widest, p - before);
      before = p;
    }
    EXPECT_LE(widest, 9) << testing::PrintToString(s.progress);
    EXPECT_EQ(field_int(s.last, "reencoded"), kFrames);
    // The whole run's video is some 2.2 MB; the multiplexer holds a few GOPs
    // of it at most.
    const long long bytes = field_int(s.last, "bytes"), held = field_int(s.last, "held");
    EXPECT_GT(bytes, 1800000);
    EXPECT_GT(held, 0);
    EXPECT_LT(held, bytes / 6) << s.last;
    const double video = duration(out, "video"), audio = duration(out, "audio");
    EXPECT_NEAR(video, kFrames / 25.0, 0.001);
    EXPECT_NEAR(audio, video, 1152 / 48000.0) << "video " << video << " s, audio " << audio << " s";
  }
}

// Stop and pause reach the save while the clip is coded: the stop at 40 %
// keeps what was written (a playable file of about that many frames); the
// pause is lifted after three of its polls and the save completes.
TEST(SaveLongRun, StopAndPauseReachARunReencodedWhole) {
  if (!tsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const std::string in = movie(true);
  ASSERT_FALSE(in.empty());
  const std::string stopped = tsupport::test_dir() + "/stopped.mpg";
  const LongSaved s = long_save(in, stopped, "--kind ps --stop -2@40");
  ASSERT_EQ(s.rc, 0) << s.last;
  EXPECT_EQ(field(s.last, "status"), "stopped");
  const long long frames = field_int(s.last, "frames");
  EXPECT_GE(frames, kFrames * 40 / 100);
  EXPECT_LT(frames, kFrames * 60 / 100);
  std::string errors;
  run("ffmpeg -v error -i " + sh_quote(stopped) + " -f null - 2>&1", &errors);
  EXPECT_EQ(errors, "");

  const std::string paused = tsupport::test_dir() + "/paused.mpg";
  const LongSaved p = long_save(in, paused, "--kind ps --stop -4@30");
  ASSERT_EQ(p.rc, 0) << p.last;
  EXPECT_EQ(field(p.last, "status"), "done");
  EXPECT_EQ(field_int(p.last, "frames"), kFrames);
}

}  // namespace
