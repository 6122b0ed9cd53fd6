// Constant-rate streams against a decoder-buffer simulation of their own
// headers, and the GOP structure of coded streams (types, temporal
// references, closed GOPs, two-stage coding).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

using tsupport::run;
using tsupport::sh_quote;

struct Pic {
  size_t start = 0;     // first byte of the picture with the headers before it
  size_t code = 0;      // its picture start code
  int tr = 0, type = 0, vbv_delay = 0;
  int f_code00 = -1;    // forward horizontal f_code of the coding extension
  bool gop = false, closed = false;
};

struct Stream {
  long long bit_rate = 0, vbv_bits = 0;
  std::vector<Pic> pics;
  size_t size = 0;
};

// The start codes of an elementary stream, read without our parsers.
Stream scan(const std::vector<uint8_t>& d) {
  Stream s;
  s.size = d.size();
  size_t header_start = std::string::npos;
  for (size_t i = 0; i + 8 < d.size(); ++i) {
    if (d[i] || d[i + 1] || d[i + 2] != 1) continue;
    const uint8_t c = d[i + 3];
    const uint8_t* p = &d[i + 4];
    if (c == 0xB3) {
      if (header_start == std::string::npos) header_start = i;
      s.bit_rate = ((p[4] << 10) | (p[5] << 2) | (p[6] >> 6)) * 400LL;
      s.vbv_bits = (((p[6] & 0x1F) << 5) | (p[7] >> 3)) * 16384LL;
    } else if (c == 0xB8) {
      if (header_start == std::string::npos) header_start = i;
      Pic next;
      next.gop = true;
      next.closed = (p[3] >> 6) & 1;
      s.pics.push_back(next);  // completed by the picture header below
      s.pics.back().type = -1;
    } else if (c == 0x00) {
      if (s.pics.empty() || s.pics.back().type != -1) s.pics.emplace_back();
      Pic& q = s.pics.back();
      q.start = header_start == std::string::npos ? i : header_start;
      header_start = std::string::npos;
      q.code = i;
      q.tr = (p[0] << 2) | (p[1] >> 6);
      q.type = (p[1] >> 3) & 7;
      q.vbv_delay = ((p[1] & 7) << 13) | (p[2] << 5) | (p[3] >> 3);
    } else if (c == 0xB5 && (p[0] >> 4) == 8 && !s.pics.empty()) {
      s.pics.back().f_code00 = p[0] & 15;
    }
  }
  return s;
}

std::string make_clip(const std::string& dir, const char* source, int frames) {
  const std::string clip = dir + "/src.y4m";
  EXPECT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i " + sh_quote(source) + " -frames:v " +
                std::to_string(frames) + " -pix_fmt yuv420p " + sh_quote(clip)),
            0);
  return clip;
}

struct RateCase {
  const char* name;
  const char* source;
  const char* options;
  long long bit_rate;
  int frames;
};

const RateCase kRates[] = {
    {"video_cd", "mandelbrot=s=352x288:r=25", "--mpeg 1 --bit-rate 1150000 --vbv 20", 1150000, 75},
    {"m2_4m", "testsrc2=s=720x576:r=25", "--bit-rate 4000000 --vbv 112", 4000000, 75},
    {"m2_baseline", "mandelbrot=s=352x288:r=25", "--bit-rate 2000000 --vbv 56 --baseline", 2000000, 75},
};

class EncRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(EncRate, BufferNeverUnderflowsOrOverflows) {
  const RateCase& c = GetParam();
  const std::string dir = tsupport::temp_dir();
  const std::string clip = make_clip(dir, c.source, c.frames), es = dir + "/out.m2v";
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("encode " + sh_quote(clip) + " " + sh_quote(es) + " " + c.options, &lines), 0);
  const std::vector<uint8_t> data = tsupport::read_file(es);
  const Stream s = scan(data);
  ASSERT_EQ(static_cast<int>(s.pics.size()), c.frames);
  EXPECT_EQ(s.bit_rate, (c.bit_rate + 399) / 400 * 400);
  // The rate over the clip (the sequence end code aside).
  const double seconds = c.frames / 25.0;
  const double rate = 8.0 * static_cast<double>(data.size()) / seconds;
  EXPECT_NEAR(rate / static_cast<double>(c.bit_rate), 1.0, 0.05) << rate;
  // By default each GOP gets the bits of the pictures it codes (the first
  // has no leading B pictures) and no stuffing pads small pictures: the
  // stream keeps to the rate, not 2-3% over on the decoder's first buffer.
  if (!std::strstr(c.options, "--baseline"))
    EXPECT_NEAR(rate / static_cast<double>(c.bit_rate), 1.0, 0.015) << "GOP budgets over the rate: " << rate;
  EXPECT_EQ(tsupport::field_int(lines.back(), "bit_rate"), std::llround(rate));
  // The clips end two pictures into a GOP: the trailing P picture those
  // leave has its share of the rate, not the crumbs of a spent budget.
  std::vector<double> p_quant;
  for (const std::string& l : lines)
    if (tsupport::field(l, "type") == "P") p_quant.push_back(std::stod(tsupport::field(l, "mquant")));
  ASSERT_GE(p_quant.size(), 2u);
  double mean = 0;
  for (size_t i = 0; i + 1 < p_quant.size(); ++i) mean += p_quant[i] / static_cast<double>(p_quant.size() - 1);
  EXPECT_LE(p_quant.back(), 2 * mean);
  // Bits enter from byte 0 at the header rate; each picture leaves whole at
  // its picture start code's arrival plus its vbv_delay.
  const double R = static_cast<double>(s.bit_rate);
  double removed = 0, previous = -1;
  for (size_t i = 0; i < s.pics.size(); ++i) {
    const Pic& p = s.pics[i];
    ASSERT_NE(p.vbv_delay, 0xFFFF);
    const size_t end = i + 1 < s.pics.size() ? s.pics[i + 1].start : s.size - 4;
    const double t = 8.0 * static_cast<double>(p.code + 4) / R + p.vbv_delay / 90000.0;
    const double arrived = R * t;
    EXPECT_LE(8.0 * static_cast<double>(end), arrived + 8) << "underflow at picture " << i;
    EXPECT_LE(arrived - removed, static_cast<double>(s.vbv_bits) + 8) << "overflow at picture " << i;
    removed = 8.0 * static_cast<double>(end);
    if (previous >= 0) EXPECT_NEAR((t - previous) * 90000.0, 3600.0, 10.0) << "picture " << i;
    previous = t;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EncRate, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

// B pictures are coded coarser than P pictures only as far as the P
// pictures' quality carries on: on grain that no picture predicts they are
// coded finer (their mean of two references halves the grain), on a slow
// zoom much coarser. I pictures are finer than P pictures, but not on such
// grain: their GOP predicts little of it. Detail that the prediction misses
// is not grain. At low rates B pictures stay well coarser than P pictures
// even where these predict little.
TEST(EncRateTypes, TypeRatiosFollowWhatPredictionsCarry) {
  struct Case {
    const char* source;
    int bit_rate;
    double b_low, b_high;  // bounds of the mean B over P quantiser
    double i_low, i_high;  // the same of I pictures
  };
  const Case cases[] = {
      // Starved this much, the pictures swing between the finest and the
      // coarsest quantiser, and the two I pictures measured came out from
      // 0.9 to 1.1 of the P pictures with the clip's length.
      {"color=c=gray:s=352x288:r=25,noise=alls=60:allf=t", 1500000, 0.7, 0.95, 0.85, 1.25},
      {"mandelbrot=s=352x288:r=25", 1500000, 1.3, 2.1, 0.7, 0.95},
      // Deep in the zoom, under grain: P pictures miss as much of their I
      // picture as on grain, but unevenly over the macroblocks. Taken for
      // grain, B pictures came out at 0.90 and I pictures at 1.0.
      {"mandelbrot=s=176x144:r=25,trim=start_frame=900,setpts=PTS-STARTPTS,noise=alls=8:allf=t", 1500000, 0.98, 1.6, 0.5, 0.9},
      // The same zoom without grain at 0.14 bits a pixel: B pictures came
      // out at 1.02 of the P pictures when they followed the prediction
      // alone, and the P pictures were starved.
      {"mandelbrot=s=176x144:r=25,trim=start_frame=900,setpts=PTS-STARTPTS", 90000, 1.15, 1.6, 0.4, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string dir = tsupport::temp_dir();
    const std::string clip = make_clip(dir, c.source, 45), es = dir + "/out.m2v";
    std::vector<std::string> lines;
    const std::string rate = " --bit-rate " + std::to_string(c.bit_rate);
    ASSERT_EQ(tsupport::dev("encode " + sh_quote(clip) + " " + sh_quote(es) + rate + " --gop 15 3", &lines), 0);
    double sum[3] = {}, n[3] = {};  // P, B, I
    // The second GOP on: the first plans before the errors are known.
    for (const std::string& l : lines) {
      const std::string type = tsupport::field(l, "type");
      if ((type != "P" && type != "B" && type != "I") || std::stoi(tsupport::field(l, "n")) < 15) continue;
      const int t = type == "P" ? 0 : type == "B" ? 1 : 2;
      sum[t] += std::stod(tsupport::field(l, "mquant"));
      n[t] += 1;
    }
    for (const double count : n) ASSERT_GT(count, 0);
    const double p = sum[0] / n[0], b = sum[1] / n[1] / p, i = sum[2] / n[2] / p;
    EXPECT_GE(b, c.b_low);
    EXPECT_LE(b, c.b_high);
    EXPECT_GE(i, c.i_low);
    EXPECT_LE(i, c.i_high);
  }
}

// At constant rate an I picture of a detailed still may take up to 8
// average pictures (every picture after it predicts from it); the plain
// scheme re-codes it coarser above 4.5.
TEST(EncRateTypes, IPictureCeilingOfEachScheme) {
  const std::string dir = tsupport::temp_dir();
  const std::string clip = make_clip(dir, "mandelbrot=s=352x288:r=25,loop=loop=-1:size=1:start=0", 30);
  const double average = 1000000 / 25.0 / 8;
  for (const bool baseline : {false, true}) {
    SCOPED_TRACE(baseline);
    const std::string es = dir + "/out.m2v";
    std::vector<std::string> lines;
    ASSERT_EQ(tsupport::dev("encode " + sh_quote(clip) + " " + sh_quote(es) + " --bit-rate 1000000 --gop 15 3" +
                                (baseline ? " --baseline" : ""),
                            &lines),
              0);
    double largest = 0;
    for (const std::string& l : lines)
      if (tsupport::field(l, "type") == "I") largest = std::max(largest, std::stod(tsupport::field(l, "bytes")));
    EXPECT_LE(largest, (baseline ? 4.5 : 8.0) * average);
    if (!baseline) EXPECT_GT(largest, 4.5 * average);
  }
}

// Cells of flat blocks that come and go (life over a scrolling automaton):
// intra coding is cheap, prediction poor. The first I picture must not
// take the bits its GOP's P pictures then lack: it waits for the next
// reference and measures what that costs predicted from it. Before, the
// I picture came out at quantiser 10 and the P pictures after it at 27-48.
TEST(EncRateTypes, FirstIPictureLeavesItsGopTheBits) {
  const std::string dir = tsupport::temp_dir();
  const std::string clip = dir + "/cells.y4m", es = dir + "/out.m2v";
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i "
                "'life=s=44x36:r=25:mold=10:ratio=0.3:seed=7:death_color=#203040:life_color=#e0e0a0,"
                "scale=352:288:flags=neighbor,format=yuv420p' -f lavfi -i "
                "'cellauto=rule=90:s=88x72:r=25:scroll=1:seed=7,scale=352:288:flags=neighbor,format=yuv420p' "
                "-filter_complex '[0][1]blend=all_mode=average' -frames:v 16 -pix_fmt yuv420p " +
                sh_quote(clip)),
            0);
  std::vector<std::string> lines;
  ASSERT_EQ(tsupport::dev("encode " + sh_quote(clip) + " " + sh_quote(es) + " --bit-rate 1500000 --gop 15 3", &lines),
            0);
  double i_quant = 0, p_sum = 0;
  int p_count = 0;
  for (const std::string& l : lines) {
    const std::string type = tsupport::field(l, "type");
    if (type == "I" && std::stoi(tsupport::field(l, "n")) == 0) i_quant = std::stod(tsupport::field(l, "mquant"));
    if (type == "P" && std::stoi(tsupport::field(l, "n")) < 15) p_sum += std::stod(tsupport::field(l, "mquant")), ++p_count;
  }
  ASSERT_GT(i_quant, 0);
  ASSERT_EQ(p_count, 4);
  EXPECT_LE(p_sum / p_count, 2.5 * i_quant) << "I picture at " << i_quant;
}

// The first picture of a constant-rate run waits for the reference after
// it; runs that end before there is one still code every picture, in
// order.
TEST(EncGop, ShortConstantRateRuns) {
  const std::string dir = tsupport::temp_dir();
  const std::string clip = make_clip(dir, "testsrc2=s=176x144:r=25", 5);
  const struct {
    int frames;
    const char* order;
  } cases[] = {{1, "I"}, {2, "IP"}, {3, "IBP"}, {4, "IBBP"}, {5, "IBBPP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    const std::string es = dir + "/short.m2v";
    std::vector<std::string> lines;
    ASSERT_EQ(tsupport::dev("encode " + sh_quote(clip) + " " + sh_quote(es) + " --bit-rate 1000000 --gop 15 3 --frames " +
                                std::to_string(c.frames),
                            &lines),
              0);
    const Stream s = scan(tsupport::read_file(es));
    ASSERT_EQ(s.pics.size(), static_cast<size_t>(c.frames));
    std::string by_display(static_cast<size_t>(c.frames), '?');
    for (const Pic& p : s.pics) {
      ASSERT_LT(p.tr, c.frames);
      by_display[static_cast<size_t>(p.tr)] = "?IPB"[p.type & 3];
    }
    EXPECT_EQ(by_display, c.order);
    EXPECT_EQ(s.pics[0].type, 1);
  }
}

TEST(EncGop, TypesReferencesAndClosedGops) {
  const std::string dir = tsupport::temp_dir();
  const std::string clip = make_clip(dir, "testsrc2=s=352x288:r=25", 20);
  for (const bool closed : {false, true}) {
    const std::string es = dir + "/gop.m2v", two = dir + "/two.m2v";
    const std::string opts = std::string(" --quant 6 --gop 6 3") + (closed ? " --closed-gop" : "");
    std::vector<std::string> lines;
    ASSERT_EQ(tsupport::dev("encode " + sh_quote(clip) + " " + sh_quote(es) + opts, &lines), 0);
    ASSERT_EQ(tsupport::dev("encode " + sh_quote(clip) + " " + sh_quote(two) + opts + " --two-stage", &lines), 0);
    const std::vector<uint8_t> data = tsupport::read_file(es);
    EXPECT_TRUE(data == tsupport::read_file(two)) << "two-stage coding differs";
    const Stream s = scan(data);
    ASSERT_EQ(s.pics.size(), 20u);
    // Display number of each picture from its GOP and temporal reference.
    std::string by_display(20, '?');
    int gop_first = 0, gop_count = 0;
    for (size_t i = 0; i < s.pics.size(); ++i) {
      const Pic& p = s.pics[i];
      if (p.gop) {
        gop_first += gop_count;
        gop_count = 0;
        EXPECT_EQ(p.type, 1);
        EXPECT_EQ(p.closed, closed || i == 0) << i;
      }
      ++gop_count;
      const int n = gop_first + p.tr;
      ASSERT_GE(n, 0);
      ASSERT_LT(n, 20);
      EXPECT_EQ(by_display[static_cast<size_t>(n)], '?') << "display " << n << " twice";
      by_display[static_cast<size_t>(n)] = "?IPB"[p.type & 3];
      EXPECT_EQ(p.vbv_delay, 0xFFFF);
      // Leading B pictures of a closed GOP look backward only.
      const bool leading_b = p.type == 3 && i > 0 && s.pics[i - 1].gop;
      if (p.type == 3 && (leading_b || (i > 1 && s.pics[i - 2].gop && s.pics[i - 1].type == 3)))
        EXPECT_EQ(p.f_code00 == 15, closed) << "picture " << i;
    }
    // N 6, M 3; the last picture (19) has no later reference: P.
    EXPECT_EQ(by_display, "IBBPBBIBBPBBIBBPBBIP") << (closed ? "closed" : "open");
    std::string msg;
    EXPECT_EQ(run("ffmpeg -nostdin -hide_banner -v error -err_detect +crccheck+buffer+explode -i " + sh_quote(es) +
                      " -f null - 2>&1",
                  &msg),
              0);
    EXPECT_EQ(msg, "");
  }
}

}  // namespace
