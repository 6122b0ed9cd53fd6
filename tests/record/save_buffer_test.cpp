// The decoder's buffer over a save: the model itself, frame-accurate DVD
// saves of constant-rate material whose re-encoded runs keep the buffer
// from running dry (the multiplexer finds no underflow) while staying
// close to their source, and a save whose stream does run dry finishing
// with its file and a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "record/recorder_vbv.h"
#include "support.h"

namespace {

using namespace tsupport;

TEST(OutputBufferModel, LevelsAndOverspend) {
  OutputBuffer b;
  b.init(8000000, 25, 1835008);  // 160000 bits a field
  ASSERT_TRUE(b.active());
  b.start(1000000);
  // A large I picture then small ones: it needs its own size in the buffer,
  // the next one what is left short of two fields' arrival.
  const std::vector<BufferedPicture> gop = {{700000, 2}, {100000, 2}, {500000, 2}, {50000, 2}};
  EXPECT_DOUBLE_EQ(b.least_level(gop), 700000);
  const std::vector<BufferedPicture> heavy = {{400000, 2}, {600000, 2}, {600000, 2}};
  EXPECT_DOUBLE_EQ(b.least_level(heavy), 1600000 - 640000);
  // From 1000000 the heavy run fits by itself, but not when it must leave
  // 900000 for what follows: 1600000 spent against 1000000 + 960000 - 900000.
  EXPECT_LE(b.overspend(heavy, 1000000, 0), 1.0);
  EXPECT_NEAR(b.overspend(heavy, 1000000, 900000), 1600000.0 / 1060000.0, 1e-9);
  EXPECT_GT(b.overspend(heavy, 300000, 0), 1.0);  // the first picture is not all there
  EXPECT_EQ(b.take(heavy), 0);
  EXPECT_EQ(b.take({{2000000, 2}}), 1);
  EXPECT_EQ(b.underflows(), 1);
  b.init(0, 25, 1835008);  // variable rate: no model
  EXPECT_FALSE(b.active());

  // vbv_delay in a picture header: 00 00 01 00, temporal_reference (10),
  // picture_coding_type (3), vbv_delay (16).
  uint8_t pic[8] = {0, 0, 1, 0, 0x00, 0x0F, 0xFF, 0xFF};
  EXPECT_EQ(picture_vbv_delay(pic, 8), 0xFFFF);
  ASSERT_TRUE(set_picture_vbv_delay(pic, 8, 12345));
  EXPECT_EQ(picture_vbv_delay(pic, 8), 12345);
  EXPECT_EQ(pic[5] & 0xF8, 0x08);  // the picture type is kept
  EXPECT_EQ(picture_vbv_delay(pic, 7), -1);
}

std::vector<uint8_t> gray(const std::string& file) {
  const std::string raw = temp_dir() + "/frames.gray";
  run("ffmpeg -nostdin -v error -y -i " + sh_quote(file) + " -f rawvideo -pix_fmt gray " + sh_quote(raw));
  return read_file(raw);
}

// Runs tamsel-dev save; the save line and everything it printed.
std::string save_line(const std::string& args, std::string* text) {
  EXPECT_EQ(run(sh_quote(dev_tool()) + " save " + args + " 2>&1", text), 0) << *text;
  std::string last;
  for (const std::string& l : split_lines(*text))
    if (l.rfind("save ", 0) == 0) last = l;
  return last;
}

// Constant 8 Mbit/s interlaced grain, as a DVD recorder writes it: GOPs of
// 12, two B pictures, each picture's vbv_delay set.
std::string cbr_source(const std::string& dir) {
  const std::string src = dir + "/cbr.m2v";
  run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=50 "
      "-vf noise=alls=12:allf=t,tinterlace=interleave_top -frames:v 75 -c:v mpeg2video -threads 1 -b:v 8M "
      "-minrate 8M -maxrate 8M -bufsize 1835008 -g 12 -bf 2 -flags +ilme+ildct -top 1 -sc_threshold 1000000000 "
      "-f mpeg2video " +
      sh_quote(src));
  return src;
}

TEST(SaveBuffer, FrameAccurateDvdSaveOfConstantRateKeepsTheBuffer) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const std::string dir = temp_dir();
  const std::string src = cbr_source(dir);
  const std::string keep = "5:40,52:70";
  // The re-encoded runs at both cuts of each range, and the join.
  std::string text;
  const std::string last =
      save_line(sh_quote(src) + " " + sh_quote(dir + "/cut.vob") + " --keep " + keep + " --kind dvd --no-audio", &text);
  EXPECT_EQ(field(last, "status"), "done") << text;
  EXPECT_EQ(field_int(last, "result"), 0) << text;
  EXPECT_GT(field_int(last, "reencoded"), 0) << text;
  EXPECT_EQ(text.find("warning:"), std::string::npos) << text;

  // The pictures coded again stay near their source frames.
  const std::string es = dir + "/cut.m2v";
  ASSERT_EQ(run(sh_quote(dev_tool()) + " save " + sh_quote(src) + " " + sh_quote(es) + " --keep " + keep +
                " --kind es >/dev/null"),
            0);
  const std::vector<uint8_t> got = gray(es), all = gray(src);
  const size_t size = 720 * 576;
  std::vector<int> wanted;
  for (int f = 5; f <= 40; ++f) wanted.push_back(f);
  for (int f = 52; f <= 70; ++f) wanted.push_back(f);
  ASSERT_EQ(got.size(), wanted.size() * size);
  ASSERT_GE(all.size(), 71 * size);
  int coded = 0;
  double worst = 99;
  for (size_t k = 0; k < wanted.size(); ++k) {
    const double p = psnr(got.data() + k * size, all.data() + size_t(wanted[k]) * size, size);
    if (p >= 99.0) continue;  // copied
    ++coded;
    worst = std::min(worst, p);
  }
  EXPECT_GT(coded, 0);
  EXPECT_GE(worst, 32.0) << coded << " pictures re-encoded";
}

TEST(SaveBuffer, AnUnderflowingSaveKeepsItsFileAndWarns) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  // Pictures far above any DVD rate: the multiplexer cannot bring them in
  // on time whatever it does.
  const std::string dir = temp_dir(), src = dir + "/hot.m2v", vob = dir + "/hot.vob";
  run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -vf noise=alls=60:allf=t -frames:v 24 "
      "-c:v mpeg2video -qmin 1 -q:v 1 -g 12 -bf 2 -f mpeg2video " +
      sh_quote(src));
  std::string text;
  const std::string last =
      save_line(sh_quote(src) + " " + sh_quote(vob) + " --keep 0:23 --kind dvd --no-audio --gop-only", &text);
  EXPECT_EQ(field(last, "status"), "done") << text;
  EXPECT_LT(field_int(last, "result"), 0) << text;
  EXPECT_GE(field_int(last, "warnings"), 1) << text;
  EXPECT_NE(text.find("may stall on a hardware player"), std::string::npos) << text;
  EXPECT_GT(read_file(vob).size(), 1000000u);
}

}  // namespace
