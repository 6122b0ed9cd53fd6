// The MBS Scan rules: names and bytes of the segment lists, grouped
// numbers, and a scan of two joined recordings whose segment lists read
// back as exactly their byte ranges of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/tools/mbs_scan.h"
#include "platform/fakes.h"
#include "support.h"

namespace {

using namespace tsupport;

TEST(MbsScanRules, NamesBytesAndNumbers) {
  // The segment file name keeps the whole input name, extension included, and appends a kind word
  // and a number.
  EXPECT_EQ(mbs_segment_name("/m/movie.mpg", 2, 2), "/m/movie.mpg_video_2.mbs");
  EXPECT_EQ(mbs_segment_name("/m/movie.mpg", 1, 1), "/m/movie.mpg_timebase_1.mbs");
  // One file, one segment: start and end are padded to a fixed width.
  EXPECT_EQ(mbs_file_text("/m/a.mpg", 0, 2048),
            "[MBSFile]\nNumFile= 1\nFile= /m/a.mpg\nSegment=          0       2048\n\n");
  const struct {
    double n;
    const char* text;
  } numbers[] = {{512, "0,512"}, {1234567, "1,234,567"}, {1000, "1,000"}, {0, "0,000"}, {2000000001, "2,000,000,001"}};
  for (const auto& c : numbers) EXPECT_EQ(mbs_grouped(c.n), c.text) << c.n;
  MbsSegment s;
  s.start = 512;
  s.end = 1234567;
  s.video.mpeg2 = 1;
  s.video.bit_rate = 4500000;
  // Index 0 shows as "Segment #1"; the length is 1234567 − 512 = 1234055, and the bit rate is
  // shown in thousands.
  const std::vector<std::string> lines = mbs_info_lines(s, 0);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Segment #1: ");
  EXPECT_EQ(lines[1], "File Offset (byte):  start = 0,512; end = 1,234,567; length = 1,234,055 ");
  EXPECT_EQ(lines[2], "MPEG-2 video");
  EXPECT_EQ(lines[5], "bit rate (kbs): 4,500 ");
  EXPECT_EQ(lines[6], "");  // no audio
}

TEST(MbsScan, JoinedRecordingsBecomeSegmentsThatReadAsTheirRanges) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  FakePlatform fake;
  // Two program streams of different picture sizes, joined.
  const std::string a = test_dir() + "/a.mpg", b = test_dir() + "/b.mpg", joined = test_dir() + "/joined.mpg";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=1 -c:v mpeg2video -f vob " +
                sh_quote(a)),
            0);
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=1 -c:v mpeg2video -f vob " +
                sh_quote(b)),
            0);
  ASSERT_EQ(run("cat " + sh_quote(a) + " " + sh_quote(b) + " > " + sh_quote(joined)), 0);

  MbsScan m;
  // x.MBS, which does not exist in the test directory, is refused as input.
  EXPECT_FALSE(m.set_input(test_dir() + "/x.MBS"));
  ASSERT_TRUE(m.set_input(joined));
  // Before any scan, ok_files offers the input itself.
  EXPECT_EQ(m.ok_files(), std::vector<std::string>{joined});  // before a scan: the input itself
  m.scan_or_pause();
  ASSERT_TRUE(m.busy());
  // The tool cannot close while the scan runs.
  EXPECT_FALSE(m.can_close());
  while (m.busy()) {
    m.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(m.percent(), 100);
  const std::vector<MbsSegment>& video = m.segments(2);
  ASSERT_GE(video.size(), 2u);
  // After a scan the shown kind is timebase (1) when it found timebase segments, otherwise video
  // (2).
  EXPECT_EQ(m.kind(), m.segments(1).empty() ? 2 : 1);
  // Choosing video makes ok_files list one segment file per video segment.
  m.select_kind(2);
  const std::vector<std::string> files = m.ok_files();
  ASSERT_EQ(files.size(), video.size());
  const std::vector<uint8_t> input = read_file(joined);
  for (const MbsSegment& s : video) {
    SCOPED_TRACE(s.file);
    std::ifstream f(s.file);
    std::stringstream text;
    text << f.rdbuf();
    // Each list file holds exactly the text mbs_file_text builds for its range.
    EXPECT_EQ(text.str(), mbs_file_text(joined, s.start, s.end));
    // The file layer reads the list as exactly that byte range.
    const std::string out = test_dir() + "/range.bin";
    // dev_tool reads end − start bytes from offset 0 of the list, so the list must map onto that
    // slice of the input.
    ASSERT_EQ(run(sh_quote(dev_tool()) + " read " + sh_quote(s.file) + " 0 " + std::to_string(long(s.end - s.start)) + " " + sh_quote(out) + " >/dev/null 2>&1"), 0);
    const std::vector<uint8_t> got = read_file(out);
    // This bound check keeps the slice below inside the input.
    ASSERT_LE(s.end, double(input.size()));
    EXPECT_TRUE(got == std::vector<uint8_t>(input.begin() + long(s.start), input.begin() + long(s.end)));
  }
  EXPECT_EQ(ToolJob::live_count(), 0);

  // A segment list that cannot be written is reported, not silently left out.
  const std::string long_name = test_dir() + "/" + std::string(240, 'j') + ".mpg";
  std::filesystem::copy_file(joined, long_name);
  ASSERT_TRUE(m.set_input(long_name));
  fake.prompter.shown.clear();
  m.scan_or_pause();
  while (m.busy()) {
    m.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A failed list write leaves no video segments and shows a prompt.
  EXPECT_TRUE(m.segments(2).empty());
  ASSERT_FALSE(fake.prompter.shown.empty());
  EXPECT_NE(fake.prompter.last_text().find(">: cannot open to write"), std::string::npos);
}

TEST(MbsScan, TimeBaseSegmentShowsItsOwnFormatNotTheFirstPartsOne) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  FakePlatform fake;
  // Two recordings of other formats joined: both clocks start near 0.
  struct Part {
    const char* size;
    int rate, channels;
  };
  // The parts differ in picture size, sample rate and channel count, so each segment's format
  // shows which part it came from.
  const Part parts[] = {{"720x576", 48000, 2}, {"352x288", 44100, 1}};
  const std::string joined = test_dir() + "/joined.mpg";
  std::string cat = "cat";
  for (const Part& p : parts) {
    const std::string name = test_dir() + "/" + p.size + ".mpg";
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::string(p.size) +
                  ":rate=25:duration=1 -f lavfi -i sine=sample_rate=" + std::to_string(p.rate) +
                  ":duration=1 -c:v mpeg2video -c:a mp2 -ac " + std::to_string(p.channels) + " -f vob " +
                  sh_quote(name)),
              0);
    cat += " " + sh_quote(name);
  }
  ASSERT_EQ(run(cat + " > " + sh_quote(joined)), 0);
  MbsScan m;
  ASSERT_TRUE(m.set_input(joined));
  m.scan_or_pause();
  while (m.busy()) {
    m.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::vector<MbsSegment>& timebase = m.segments(1);
  // Both clocks restart near 0 at the join, which makes two timebase segments.
  ASSERT_EQ(timebase.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(parts[i].size);
    const MbsSegment& s = timebase[i];
    EXPECT_EQ(std::to_string(s.video.width) + "x" + std::to_string(s.video.height), parts[i].size);
    EXPECT_EQ(s.audio.sample_rate, parts[i].rate);
    EXPECT_EQ(s.audio.channels, parts[i].channels);
  }
  // Index 1 takes the info lines of the second segment, which must show its own 352 x 288 size and
  // 44.1 kHz rate.
  const std::vector<std::string> lines = mbs_info_lines(timebase[1], 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "resolution: 352 x 288 "), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "sample rate: 44.1 kHz "), lines.end());
}

}  // namespace
