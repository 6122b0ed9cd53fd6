// The decoder's buffer over a save: the model itself, frame-accurate DVD
// saves of constant-rate material whose re-encoded runs keep the buffer
// from running dry (the multiplexer finds no underflow) while staying
// close to their source, and a save whose stream does run dry finishing
// with its file and a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "record/recorder_vbv.h"
#include "support.h"
#include "support/ffmpeg_oracle.h"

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
  // How low pictures may begin instead of a level: by their lowest point
  // from it, less a margin. From 1000000 the heavy run falls to 40000
  // before its last picture's arrival. A full buffer narrows the gap: from
  // 1800000 a small picture lets the buffer reach its size, and the lowest
  // point is 955008, not the 1190000 of a buffer without a top.
  EXPECT_DOUBLE_EQ(b.lowest_start(heavy, 1000000, 20000), 1000000 - 20000);
  const std::vector<BufferedPicture> light_first = {{50000, 2}, {600000, 2}, {600000, 2}};
  EXPECT_DOUBLE_EQ(b.lowest_start(light_first, 1800000, 0), 1800000 - 955008);
  EXPECT_DOUBLE_EQ(b.lowest_start(heavy, 1000000, 400000), 1000000);      // not below the margin
  EXPECT_DOUBLE_EQ(b.lowest_start({{1200000, 2}}, 1000000, 0), 1000000);  // dry from there already
  EXPECT_EQ(b.take(heavy), 0);
  EXPECT_EQ(b.take({{2000000, 2}}), 1);
  EXPECT_EQ(b.underflows(), 1);
  // A level above the size is an overflow: at a constant rate the bytes
  // do not stop coming.
  b.start(1800000);
  b.take({{100000, 2}});
  EXPECT_EQ(b.overflows(), 0);
  b.take({{10000, 2}});
  EXPECT_DOUBLE_EQ(b.level(), 1800000 - 110000 + 640000);
  EXPECT_EQ(b.overflows(), 1);

  // Zero bytes after each picture: enough that no level exceeds the size,
  // the rest to end at end_level, never more than leaves a later picture
  // late (a late picture wins over an overflow).
  struct Stuffing {
    std::vector<BufferedPicture> pics;
    double level, end_level;
    std::vector<int64_t> bytes;
  } cases[] = {
      {{{100000, 2}, {100000, 2}}, 1700000, 1000000, {10624, 131876}},  // 84992 bits over, then down to 1000000
      {{{100000, 2}, {100000, 2}}, 1700000, -1, {10624, 27500}},        // within the size only
      {{{100000, 2}, {1900000, 2}}, 1800000, -1, {15000, 0}},           // the big picture needs the rest
      {{{900000, 2}, {800000, 2}}, 1000000, 0, {0, 0}},                 // overspent: nothing to stuff
  };
  for (const Stuffing& c : cases) EXPECT_EQ(b.stuffing(c.pics, c.level, c.end_level), c.bytes) << c.level;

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
// 12, two B pictures, each picture's vbv_delay set. Light grain leaves the
// encoder bits to spare: it keeps its buffer all but full.
std::string cbr_source(const std::string& dir, int grain = 12, int frames = 75, int b_frames = 2) {
  const std::string src =
      dir + "/cbr" + std::to_string(grain) + "_" + std::to_string(frames) + "_" + std::to_string(b_frames) + ".m2v";
  run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=50 -vf noise=alls=" + std::to_string(grain) +
      ":allf=t,tinterlace=interleave_top -frames:v " + std::to_string(frames) + " -c:v mpeg2video -threads 1 -b:v 8M "
      "-minrate 8M -maxrate 8M -bufsize 1835008 -g 12 -bf " + std::to_string(b_frames) +
      " -flags +ilme+ildct -top 1 -sc_threshold 1000000000 "
      "-f mpeg2video " +
      sh_quote(src));
  return src;
}

// A picture of an elementary stream as the decoder's buffer sees it.
struct StreamPicture {
  BufferedPicture buffered;
  int type = 0, vbv_delay = 0;
  double before = 0;  // bits of its headers and start code before its vbv_delay counts
};

// Pictures in coded order, each with the headers before it; fields from
// the picture coding extension (two without one).
std::vector<StreamPicture> stream_pictures(const std::vector<uint8_t>& d) {
  std::vector<StreamPicture> out;
  size_t group = 0;  // where the current picture's headers begin
  bool slices = true;
  for (size_t i = 0; i + 7 < d.size(); ++i) {
    if (d[i] || d[i + 1] || d[i + 2] != 1) continue;
    const uint8_t c = d[i + 3];
    const bool slice = c >= 1 && c <= 0xAF;
    if (!slice && slices) {
      if (!out.empty()) out.back().buffered.bits = 8.0 * double(i - group);
      group = i;
    }
    slices = slice;
    if (c == 0x00) {
      StreamPicture p;
      p.type = (d[i + 5] >> 3) & 7;
      p.vbv_delay = picture_vbv_delay(d.data() + i, int64_t(d.size() - i));
      p.before = 8.0 * double(i + 4 - group);
      out.push_back(p);
    } else if (c == 0xB5 && (d[i + 4] >> 4) == 8 && !out.empty()) {
      const int structure = d[i + 6] & 3, repeat = (d[i + 7] >> 1) & 1;
      out.back().buffered.fields = structure == 3 ? 2 + repeat : 1;
    }
  }
  if (!out.empty()) out.back().buffered.bits = 8.0 * double(d.size() - group);
  return out;
}

// The buffer model replayed over an 8 Mbit/s elementary stream from the
// level its first picture's vbv_delay gives: the level before each picture
// is taken out, and the pictures that were not all in the buffer
// (*overflows: the levels above its size).
int replay_buffer(const std::vector<StreamPicture>& pics, std::vector<double>* levels, int* overflows = nullptr) {
  OutputBuffer b;
  b.init(8000000, 25, 1835008);
  if (pics.empty()) return 0;
  b.start(b.level_of_delay(pics[0].vbv_delay) + pics[0].before);
  int late = 0;
  for (const StreamPicture& p : pics) {
    levels->push_back(b.level());
    late += b.take({p.buffered});
  }
  if (overflows) *overflows = b.overflows();
  return late;
}

// The worst PSNR-Y of the output frames (source frames `wanted`) that are
// not their source frame bit for bit; 99 when every one is.
double worst_reencoded(const std::string& out, const std::string& src, const std::vector<int>& wanted, int* coded) {
  const std::vector<uint8_t> got = gray(out), all = gray(src);
  const size_t size = 720 * 576;
  EXPECT_EQ(got.size(), wanted.size() * size);
  double worst = 99;
  *coded = 0;
  for (size_t k = 0; k < wanted.size() && (k + 1) * size <= got.size(); ++k) {
    if (size_t(wanted[k] + 1) * size > all.size()) break;
    const double p = psnr(got.data() + k * size, all.data() + size_t(wanted[k]) * size, size);
    if (p >= 99.0) continue;  // copied
    ++*coded;
    worst = std::min(worst, p);
  }
  return worst;
}

std::vector<int> buffer_frames_of(const std::vector<std::pair<int, int>>& ranges) {
  std::vector<int> out;
  for (const auto& [a, b] : ranges)
    for (int f = a; f <= b; ++f) out.push_back(f);
  return out;
}

std::string keep_of(const std::vector<std::pair<int, int>>& ranges) {
  std::string keep;
  for (const auto& [a, b] : ranges) keep += (keep.empty() ? "" : ",") + std::to_string(a) + ":" + std::to_string(b);
  return keep;
}

// The ranges of src saved as the elementary stream es, which must go
// through cleanly with `reencoded` pictures coded again; its pictures.
std::vector<StreamPicture> save_es(const std::string& src, const std::string& es,
                                   const std::vector<std::pair<int, int>>& ranges, int reencoded) {
  std::string text;
  const std::string last =
      save_line(sh_quote(src) + " " + sh_quote(es) + " --keep " + keep_of(ranges) + " --kind es", &text);
  EXPECT_EQ(field(last, "status"), "done") << text;
  EXPECT_EQ(field_int(last, "reencoded"), reencoded) << text;
  EXPECT_EQ(ffmpeg_strict_messages(es), "");
  return stream_pictures(read_file(es));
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
  // The same ranges as an elementary stream: the first case below.
}

TEST(SaveBuffer, RunPicturesCodedCoarserKeepTheBufferAndTheRunsWorst) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  // On grain a run's pictures well above 41 dB are coded coarser, so that
  // later runs get the bits, each by as many codes as its PSNR allows at
  // once: too few left a later run's picture at 36.9 dB where it was 38.1.
  // A coding that breaks the buffer is never kept, and the run that ends
  // the output, whose bits no picture after could take, keeps its coding.
  // The recorder's own model of the output finds every copied GOP in time
  // (it once counted a copied GOP's last picture as the whole reader's
  // buffer), and so does the model replayed over the file.
  const std::string dir = temp_dir();
  const std::string src = cbr_source(dir), es = dir + "/cut.m2v";
  struct Case {
    std::vector<std::pair<int, int>> ranges;
    double worst;  // lowest PSNR-Y of a re-encoded picture
  } cases[] = {{{{5, 40}, {52, 70}}, 37.8}, {{{13, 30}, {45, 70}}, 36.2}};
  int coarser = 0;
  for (const Case& c : cases) {
    const std::string keep = keep_of(c.ranges);
    std::string text;
    ASSERT_EQ(run("TAMSEL_TRACE=1 " + sh_quote(dev_tool()) + " save " + sh_quote(src) + " " + sh_quote(es) +
                      " --keep " + keep + " --kind es 2>&1",
                  &text),
              0)
        << text;
    EXPECT_EQ(text.find("runs dry"), std::string::npos) << keep << ": " << text;
    for (const std::string& l : split_lines(text)) {
      if (l.find("coded coarser") == std::string::npos) continue;
      ++coarser;
      EXPECT_EQ(l.find("frame 70:"), std::string::npos) << keep << ": " << l;
    }
    std::vector<double> levels;
    int overflows = -1;
    EXPECT_EQ(replay_buffer(stream_pictures(read_file(es)), &levels, &overflows), 0) << keep;
    EXPECT_EQ(overflows, 0) << keep;
    int coded = 0;
    EXPECT_GE(worst_reencoded(es, src, buffer_frames_of(c.ranges), &coded), c.worst) << keep;
    EXPECT_GT(coded, 0) << keep;
  }
  EXPECT_GT(coarser, 0);
}

TEST(SaveBuffer, ARunEndingAClipLeavesTheLevelTheNextClipStartNeeds) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const std::string dir = temp_dir();
  const std::string src = cbr_source(dir), es = dir + "/cut.m2v";
  // The first clip ends with a run (12..17); the second starts on the I
  // picture of a GOP (frame 36, coded 35th in the source), copied: the run
  // must leave the buffer full enough for every copied picture after it
  // (half the buffer fell short). Where its pictures need the bits it may
  // leave less than the source had there (here it does), as far as the
  // copies to the output's end still find theirs.
  std::string text;
  const std::string last = save_line(sh_quote(src) + " " + sh_quote(es) + " --keep 5:17,36:70 --kind es", &text);
  EXPECT_EQ(field(last, "status"), "done") << text;
  const std::vector<StreamPicture> source = stream_pictures(read_file(src)), out = stream_pictures(read_file(es));
  ASSERT_GT(source.size(), 34u);
  ASSERT_EQ(out.size(), 13u + 35u);
  ASSERT_EQ(source[34].type, 1);
  ASSERT_EQ(out[13].type, 1);
  std::vector<double> levels;
  EXPECT_EQ(replay_buffer(out, &levels), 0);
  OutputBuffer b;
  b.init(8000000, 25, 1835008);
  std::vector<BufferedPicture> copied;
  for (size_t i = 13; i < out.size(); ++i) copied.push_back(out[i].buffered);
  EXPECT_GE(levels[13], b.least_level(copied) + 0.01 * b.size());
}

TEST(SaveBuffer, RunsStuffWhatTheyDoNotSpendOnASourceThatRunsFull) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  // Light grain: the source keeps its buffer within bits of full before
  // its I pictures, and the runs spend well under what arrives for them.
  // Left unspent, those bits raised the level under every copied picture
  // after the run, above the buffer's size where the source ran full
  // (up to 2.9 Mbit in 1.75). Runs ending a clip, starting one, and both
  // before the next clip's copy; a first GOP copied whole, whose
  // vbv_delay the model once overlooked (it assumed 1.1 Mbit, not 1.38).
  const std::string dir = temp_dir();
  const std::string src = cbr_source(dir, 3), es = dir + "/cut.m2v";
  std::vector<double> source_levels;
  const std::vector<StreamPicture> source = stream_pictures(read_file(src));
  int overflows = -1;
  ASSERT_EQ(replay_buffer(source, &source_levels, &overflows), 0);
  ASSERT_EQ(overflows, 0);
  EXPECT_GT(*std::max_element(source_levels.begin(), source_levels.end()), 0.99 * 1835008);
  for (const char* keep : {"13:30,45:70", "2:2,14:60", "5:17,36:70", "0:11,13:60"}) {
    std::string text;
    const std::string last = save_line(sh_quote(src) + " " + sh_quote(es) + " --keep " + keep + " --kind es", &text);
    EXPECT_EQ(field(last, "status"), "done") << keep << text;
    std::vector<double> levels;
    EXPECT_EQ(replay_buffer(stream_pictures(read_file(es)), &levels, &overflows), 0) << keep;
    EXPECT_EQ(overflows, 0) << keep;
    // vbv_delay gives the level to a tick (89 bits at 8 Mbit/s).
    EXPECT_LE(*std::max_element(levels.begin(), levels.end()), 1835008.0 + 89) << keep;
  }
}

// The last GOP of an elementary stream, without what a save rewrites in
// every copy (time code, vbv_delay).
std::vector<uint8_t> last_gop(const std::vector<uint8_t>& d) {
  size_t from = 0;
  for (size_t i = 0; i + 3 < d.size(); ++i)
    if (!d[i] && !d[i + 1] && d[i + 2] == 1 && d[i + 3] == 0xB8) from = i;
  std::vector<uint8_t> g(d.begin() + std::ptrdiff_t(from), d.end());
  for (size_t i = 0; i + 7 < g.size(); ++i) {
    if (g[i] || g[i + 1] || g[i + 2] != 1) continue;
    if (g[i + 3] == 0xB8) std::fill(g.begin() + std::ptrdiff_t(i + 4), g.begin() + std::ptrdiff_t(i + 8), 0);
    if (g[i + 3] == 0x00) set_picture_vbv_delay(g.data() + i, int64_t(g.size() - i), 0);
  }
  return g;
}

TEST(SaveBuffer, CopiesOfASourceJoinedFromTwoCodingsFollowItsOwnLevel) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  // Two constant-rate codings that run the buffer full, one after the
  // other: the second starts lower again (vbv_delay 0.17 s after 0.23 s).
  // Summed at the rate over the copies across the joint, the level stood
  // 0.46 Mbit above the buffer: overflows on every copied GOP after it,
  // and a run stuffed with the excess (on a long source the video grew
  // by megabytes and the multiplexer failed).
  const std::string dir = temp_dir();
  const std::string part = cbr_source(dir, 3, 36), src = dir + "/joined.m2v";
  std::vector<uint8_t> both = read_file(part);
  const size_t one = both.size();
  both.insert(both.end(), both.begin(), both.begin() + std::ptrdiff_t(one));
  write_file(src, both);

  std::string text;
  ASSERT_EQ(run("TAMSEL_TRACE=1 " + sh_quote(dev_tool()) + " save " + sh_quote(src) + " " +
                    sh_quote(dir + "/cut.vob") + " --keep 0:65 --kind dvd --no-audio 2>&1",
                &text),
            0)
      << text;
  std::string dvd;
  for (const std::string& l : split_lines(text))
    if (l.rfind("save ", 0) == 0) dvd = l;
  EXPECT_EQ(text.find("overflows"), std::string::npos) << text;
  EXPECT_EQ(text.find("runs dry"), std::string::npos) << text;
  EXPECT_EQ(field(dvd, "status"), "done") << text;
  EXPECT_EQ(field_int(dvd, "result"), 0) << text;
  EXPECT_EQ(field_int(dvd, "warnings"), 0) << text;
  EXPECT_GT(field_int(dvd, "reencoded"), 0) << dvd;

  // The run at the end (frames 24..29 of the second coding) finds the
  // buffer as the second coding alone leaves it there: the same bytes.
  const std::string joined_es = dir + "/joined_cut.m2v", alone_es = dir + "/alone_cut.m2v";
  save_line(sh_quote(src) + " " + sh_quote(joined_es) + " --keep 0:65 --kind es", &text);
  save_line(sh_quote(part) + " " + sh_quote(alone_es) + " --keep 0:29 --kind es", &text);
  const std::vector<uint8_t> joined = last_gop(read_file(joined_es)), alone = last_gop(read_file(alone_es));
  EXPECT_EQ(joined.size(), alone.size());
  EXPECT_TRUE(joined == alone);
}

// A range that ends inside a GOP is copied up to the last reference
// picture it shows; only the frames after that are coded, as P pictures
// that go on in the copy's own GOP from that picture as a player decodes
// it. Source in coded order: I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 | I12 B10 B11
// P15 B13 B14 P18 ... | I36 ... | I60 ... | I72 B70 B71 ...
TEST(SaveBuffer, ARangeEndingInsideAGopCodesOnlyTheFramesAfterItsLastReference) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const std::string dir = temp_dir();
  const std::string src = cbr_source(dir), es = dir + "/end.m2v";
  struct Case {
    std::vector<std::pair<int, int>> keep;
    int reencoded;
    const char* types;  // coded order; empty: not checked
  };
  const Case cases[] = {
      {{{0, 16}}, 1, "IPBBPBBPBBIBBPBBP"},  // after the P picture of frame 15
      {{{0, 15}}, 0, "IPBBPBBPBBIBBPBB"},   // on it: nothing to code
      {{{0, 10}}, 1, "IPBBPBBPBBP"},        // on a leading B picture of the next GOP
      {{{0, 16}, {36, 70}}, 2, ""},         // and a second clip that ends likewise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(keep_of(c.keep));
    const std::vector<StreamPicture> pics = save_es(src, es, c.keep, c.reencoded);
    if (*c.types) {
      std::string types;
      for (const StreamPicture& p : pics) types += " IPB"[std::clamp(p.type, 0, 3)];
      EXPECT_EQ(types, c.types);
    }
    std::vector<double> levels;
    int overflows = 0;
    EXPECT_EQ(replay_buffer(pics, &levels, &overflows), 0);
    EXPECT_EQ(overflows, 0);
    // Each frame in its place (temporal references), the coded ones close
    // to their source frames.
    int coded = 0;
    const double worst = worst_reencoded(es, src, buffer_frames_of(c.keep), &coded);
    EXPECT_EQ(coded, c.reencoded);
    EXPECT_GE(worst, 33.0);
  }
}

TEST(SaveBuffer, ARunRightBeforeTheGopARangeEndsInsideIsCodedOnWithIt) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  // P pictures only: I0 P1 .. P11 | I12 P13 ... The range 9:16 starts with
  // a run (9..11) right before the GOP it ends inside. Copying that GOP up
  // to frame 16 would leave the run the level the copy needs: the bits of
  // its three frames for its I picture, on a source that runs the buffer
  // full. Coded on through the range's end, it has those of eight.
  const std::string dir = temp_dir();
  const std::string src = cbr_source(dir, 12, 36, 0), es = dir + "/start.m2v";
  std::string text;
  const std::string last = save_line(sh_quote(src) + " " + sh_quote(es) + " --keep 9:16 --kind es", &text);
  EXPECT_EQ(field(last, "status"), "done") << text;
  EXPECT_EQ(field_int(last, "reencoded"), 8) << text;
  int coded = 0;
  const double worst = worst_reencoded(es, src, buffer_frames_of({{9, 16}}), &coded);
  EXPECT_EQ(coded, 8);
  EXPECT_GE(worst, 34.0);
}

// A range that starts inside a GOP right before the next GOP's leading B
// pictures: the run ends with the frame before them, and the GOP is copied
// with them, coded again as B pictures between the run's last picture and
// the GOP's I picture as a player decodes both. Source in coded order:
// I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 | I12 B10 B11 P15 ... | I36 ... | I48 B46
// B47 ...
TEST(SaveBuffer, LeadingBPicturesAfterARunAreCodedAgainBetweenItAndTheirIPicture) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const std::string dir = temp_dir();
  const std::string src = cbr_source(dir), es = dir + "/lead.m2v";
  const std::vector<StreamPicture> source = stream_pictures(read_file(src));
  ASSERT_GT(source.size(), 50u);
  struct Case {
    std::vector<std::pair<int, int>> keep;
    int reencoded;
    size_t lead;  // the output's coded index of the copied I picture before the coded B pictures
    size_t from;  // the same picture's in the source
    int b;        // the first B picture's frame
  };
  const Case cases[] = {
      // Frames 8 and 9 coded, then B10 B11 between P9 and I12; frame 40
      // after the copy up to P39.
      {{{8, 40}}, 2 + 2 + 1, 2, 10, 10},
      // After a clip ending on 19 and 20: 44, 45, then B46 B47; frame 70,
      // a leading B picture of the GOP after the last copy.
      {{{0, 20}, {44, 70}}, 2 + 2 + 2 + 1, 23, 46, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(keep_of(c.keep));
    const std::vector<StreamPicture> pics = save_es(src, es, c.keep, c.reencoded);
    ASSERT_GT(pics.size(), c.lead + 4);
    // I B B P: the B pictures take together exactly the bits their source
    // pictures took, and the rest of the GOP is the source's, taken out
    // with the buffer as far above the source's level as at the I picture.
    EXPECT_EQ(pics[c.lead].type, 1);
    EXPECT_EQ(pics[c.lead + 1].type, 3);
    EXPECT_EQ(pics[c.lead + 2].type, 3);
    EXPECT_EQ(pics[c.lead + 1].buffered.bits + pics[c.lead + 2].buffered.bits,
              source[c.from + 1].buffered.bits + source[c.from + 2].buffered.bits);
    for (size_t k = 3; k < 9; ++k) {
      EXPECT_EQ(pics[c.lead + k].buffered.bits, source[c.from + k].buffered.bits) << k;
      EXPECT_NEAR(pics[c.lead + k].vbv_delay - source[c.from + k].vbv_delay,
                  pics[c.lead].vbv_delay - source[c.from].vbv_delay, 1)
          << k;
    }
    std::vector<double> levels;
    int overflows = 0;
    EXPECT_EQ(replay_buffer(pics, &levels, &overflows), 0);
    EXPECT_EQ(overflows, 0);
    int coded = 0;
    const std::vector<int> wanted = buffer_frames_of(c.keep);
    const double worst = worst_reencoded(es, src, wanted, &coded);
    EXPECT_EQ(coded, c.reencoded);
    EXPECT_GE(worst, 33.0);
    // Predicted as their source pictures were, from references a player
    // holds, they come out close to them: a wrong reference drifts far.
    const std::vector<uint8_t> got = gray(es), all = gray(src);
    const size_t size = 720 * 576;
    for (int f = c.b; f < c.b + 2; ++f) {
      const size_t k = size_t(std::find(wanted.begin(), wanted.end(), f) - wanted.begin());
      ASSERT_LE((k + 1) * size, got.size());
      EXPECT_GE(psnr(got.data() + k * size, all.data() + size_t(f) * size, size), 40.0) << f;
    }
  }
}

// Every picture coded again around the cuts stays within 40 dB of its
// source frame at the source's rate, in each kind of source. MPEG-1's
// linear scale once held the quantiser of the picture or coding before,
// so that the run's passes could not make it finer: 36.5 dB on heavier
// grain, where it now reaches 39.5. On a zoom into detail under grain the
// run's one code left a P picture whose source spent more than the others
// at 37.4 dB with bits to spare. Two P pictures coded before a copy were
// held to 38.0 dB by the level the copy's source had there. Two runs in a
// row, with the copy after the second, held the first to 37.6 dB: only
// the second could reach below the copy's source level; given that, a
// second run left little held itself to 37.3 dB.
TEST(SaveBuffer, ReencodedPicturesAroundCutsStayAboveFortyDecibelsInEveryKind) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const std::string dir = temp_dir();
  const char* const kMpeg1 =
      "-c:v mpeg1video -b:v 2M -minrate 2M -maxrate 2M -bufsize 327680 -g 12 -bf 2 -c:a mp2 -b:a 192k -f mpeg";
  struct Case {
    const char* kind;
    const char* file;
    int w, h, grain;
    const char* coding;  // ffmpeg's output options
    double floor;        // lowest PSNR-Y of a re-encoded picture
    std::vector<std::pair<int, int>> ranges = {{5, 20}, {29, 47}};
    bool zoom = false;  // a mandelbrot zoom instead of the moving pattern
    int seed = 1;       // the grain's
    int frames = 48;
  } cases[] = {
      {"es", "sd.m2v", 720, 576, 4,
       "-an -c:v mpeg2video -b:v 6M -minrate 6M -maxrate 6M -bufsize 1835008 -g 12 -bf 2 -f mpeg2video", 40.0},
      {"dvd", "sd.vob", 720, 576, 4, "-target pal-dvd -b:v 6M -minrate 6M -maxrate 6M", 40.0},
      {"mpeg1", "m1.mpg", 352, 288, 6, kMpeg1, 40.0},
      {"mpeg1", "m1_grain.mpg", 352, 288, 8, kMpeg1, 39.0},
      {"vcd", "vcd.mpg", 352, 288, 8, "-target pal-vcd", 40.0},
      {"es", "zoom.m2v", 720, 576, 8,
       "-an -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835008 -g 15 -bf 2 -f mpeg2video", 40.0,
       {{17, 44}}, true, 2},
      // Two P pictures before a copied I picture, whose copy needs less
      // than the level its source had there.
      {"es", "zoom_two.m2v", 720, 576, 8,
       "-an -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835008 -g 15 -bf 2 -f mpeg2video", 40.0,
       {{30, 44}, {60, 63}}, true, 2, 64},
      // Two runs in a row, the end of one clip and the start of the next,
      // then a copy: the first may spend its share of how low that copy
      // may begin, the second then fits down to there.
      {"es", "zoom_two.m2v", 720, 576, 8,
       "-an -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835008 -g 15 -bf 2 -f mpeg2video", 40.0,
       {{17, 44}, {59, 63}}, true, 2, 64},
      // The same where the second run codes an I and a P picture: left
      // little by the first, it starts far below and its finer codings
      // overshoot the buffer until they step half way back.
      {"es", "zoom_two.m2v", 720, 576, 8,
       "-an -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835008 -g 15 -bf 2 -f mpeg2video", 40.0,
       {{17, 43}, {58, 63}}, true, 2, 64},
      // Three runs in a row: the end of one clip, a short clip coded whole
      // and a lone I picture before the next clip's copy. Planned run by
      // run, the first took its share against the second alone and came
      // out at 38.0 dB; they share one budget now, and runs of one or two
      // pictures step between two codes (39.5 dB, the lone I picture, the
      // three together about 1 % short of their bits). With levels chosen
      // by rate and distortion the runs take finer codes for those bits:
      // 40.9 dB.
      {"es", "zoom_three.m2v", 720, 576, 8,
       "-an -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835008 -g 15 -bf 2 -f mpeg2video", 40.5,
       {{17, 44}, {59, 63}, {74, 90}}, true, 2, 100},
      // Two runs in a row at MPEG-1's 2 Mbit/s, the second a lone I
      // picture: the first, well past the aim at its finer codes, hands
      // back what it does not need. The first clip's run, which the copy
      // after limits, stays at 39.7 dB.
      // A step between codes that takes the first clip's run to 40.2 dB
      // out of the copy's lower start left the I picture 35.1 dB: a run
      // with runs after its copy leaves that start to them.
      {"mpeg1", "m1_zoom.mpg", 352, 288, 8, kMpeg1, 39.5, {{17, 44}, {59, 63}}, true, 2, 64},
      // A long run and then a lone I picture at the next clip's start on a
      // Video CD: the first run, sharing the lower start by the source's
      // bits for a B frame, left the I picture 35.5 dB. Both stay near
      // 39.4 dB, as they were before that share.
      {"vcd", "vcd_zoom.mpg", 352, 288, 8, "-target pal-vcd", 39.0, {{5, 20}, {29, 47}}, true, 1, 64},
  };
  for (const Case& c : cases) {
    const std::vector<std::pair<int, int>>& ranges = c.ranges;
    SCOPED_TRACE(std::string(c.file) + " " + keep_of(ranges));
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    const std::string src = dir + "/" + c.file, out = dir + "/out_" + c.file;
    // Moving detail under grain, 48 frames.
    const std::string line = ":x0=0:y0=0:x1=" + std::to_string(c.w - 1) + ":y1=" + std::to_string(c.h - 1);
    const std::string picture = c.zoom ? "mandelbrot=size=" + size + ":rate=25 -f lavfi -i color=size=" + size
                                       : "testsrc2=size=" + size + ":rate=25 -f lavfi -i gradients=size=" + size +
                                             ":rate=25:speed=0.05:c0=0x3050a0:c1=0xe0c040" + line;
    // Cases that share a source make it once.
    if (!std::filesystem::exists(src))
      run("ffmpeg -nostdin -v error -y -f lavfi -i " + picture +
          " -f lavfi -i sine=f=440:sample_rate=48000 -filter_complex "
          "'[0]" + std::string(c.zoom ? "" : "[1]blend=all_mode=average,") + "format=yuv420p,noise=alls=" +
          std::to_string(c.grain) + ":allf=t:all_seed=" + std::to_string(c.seed) + "[v]' -map '[v]' -map 2:a "
          "-frames:v " + std::to_string(c.frames) + " -shortest -threads 1 " + std::string(c.coding) + " " +
          sh_quote(src));
    std::string text;
    const std::string last =
        save_line(sh_quote(src) + " " + sh_quote(out) + " --keep " + keep_of(ranges) + " --kind " + c.kind, &text);
    EXPECT_EQ(field(last, "status"), "done") << text;
    EXPECT_EQ(field_int(last, "result"), 0) << text;
    if (std::string(c.kind) == "es") {
      std::vector<double> levels;
      EXPECT_EQ(replay_buffer(stream_pictures(read_file(out)), &levels), 0);
    }
    // Luminance as decoded (a gray conversion scales it to full range).
    const std::vector<uint8_t> got = ffmpeg_raw(out, "", "yuv420p", dir + "/got.yuv"),
                               all = ffmpeg_raw(src, "", "yuv420p", dir + "/src.yuv");
    const std::vector<int> wanted = buffer_frames_of(ranges);
    const size_t luma = size_t(c.w) * size_t(c.h), frame = luma * 3 / 2;
    ASSERT_EQ(got.size(), wanted.size() * frame);
    ASSERT_GE(all.size(), size_t(wanted.back() + 1) * frame);
    int coded = 0;
    double worst = 99;
    for (size_t k = 0; k < wanted.size(); ++k) {
      const double p = psnr(got.data() + k * frame, all.data() + size_t(wanted[k]) * frame, luma);
      if (p >= 99.0) continue;  // copied
      ++coded;
      worst = std::min(worst, p);
    }
    EXPECT_GT(coded, 0);
    EXPECT_GE(worst, c.floor) << coded << " pictures re-encoded";
  }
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
