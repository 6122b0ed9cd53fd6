// The length scan and the restart search over a real demultiplexer: files
// joined from small encoded clips whose time codes each start again. The
// breaks found must lie at the joins and add each part's frames; a file
// cut short under the scan leaves the header walk unanswered.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "demux/demuxer.h"
#include "demux/demuxer_cache.h"
#include "demux/demuxer_scan_source.h"
#include "demux/length_scan.h"
#include "demux/restart_search.h"
#include "foundation/timecode.h"
#include "support/support.h"

namespace demuxer_scan_source {

using namespace tsupport;

struct Joined {
  std::string path;
  std::vector<uint64_t> starts;  // where each part after the first starts
  std::vector<int> frames;       // each part's frames
};

// The clips one after another, each with the codes it was encoded with.
Joined join_clips(const std::vector<std::string>& clips, const std::string& name) {
  Joined j;
  std::vector<uint8_t> bytes;
  for (const std::string& c : clips) {
    const std::vector<uint8_t> b = read_file(fixture(c));
    if (!bytes.empty()) j.starts.push_back(bytes.size());
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  j.path = test_dir() + "/" + name;
  EXPECT_TRUE(write_file(j.path, bytes));
  return j;
}

int clip_frames(const std::string& clip) {
  std::unique_ptr<DeMuxer> d(demuxer_create(fixture(clip).c_str(), 0));
  return d ? int(std::lround(d->get_total_length() * d->get_frame_rate())) : -1;
}

std::string print(const std::vector<RestartSearch::TcBreak>& breaks) {
  std::string s;
  for (const auto& b : breaks) s += std::to_string(b.at.value()) + ":" + std::to_string(b.frames) + " ";
  return s;
}

// The breaks a join must show: at each part's start, the frames of the
// part before it (every clip's codes start at the same frame, where the
// part before left them that many frames on).
std::string expected(const std::vector<std::string>& clips, const Joined& j) {
  std::vector<RestartSearch::TcBreak> want;
  for (size_t i = 0; i + 1 < clips.size(); ++i)
    want.push_back({FileOffset::from_u64(j.starts[i]), clip_frames(clips[i])});
  return print(want);
}

struct Ends {
  LGOP first, last;
};

// The join's first and last GOP as read, their codes uncorrected.
Ends ends(DeMuxer& d, DeMuxerScanSource& src) {
  Ends e;
  const GOP* last = d.get_last_gop_record();
  EXPECT_TRUE(last);
  EXPECT_TRUE(src.parse_gop_with_tc(FileOffset(0u), &e.first));
  if (last) EXPECT_TRUE(src.parse_gop_with_tc(last->start, &e.last));
  return e;
}

TEST(DeMuxerScanSource, RestartsFoundAtEveryJoin) {
  const std::vector<std::vector<std::string>> joins = {
      {"fj_25_0.m2v", "fj_25_0.m2v", "fj_25_0.m2v"},
      {"fj_25_1.m2v", "fj_25_2.m2v", "fj_25_0.m2v", "fj_25_1.m2v"},
  };
  TSUPPORT_NEED_FIXTURES("fj_25_0.m2v", "fj_25_1.m2v", "fj_25_2.m2v");
  int n = 0;
  for (const auto& clips : joins) {
    SCOPED_TRACE(n);
    const Joined j = join_clips(clips, "join" + std::to_string(n++) + ".m2v");
    const std::string want = expected(clips, j);
    std::unique_ptr<DeMuxer> d(demuxer_create(j.path.c_str(), 0));
    ASSERT_TRUE(d);
    int total = 0;
    for (const std::string& c : clips) total += clip_frames(c);
    EXPECT_EQ(std::lround(d->get_total_length() * d->get_frame_rate()), total);

    DeMuxerScanSource src(*d);
    const Ends e = ends(*d, src);
    std::vector<LGOP> samples;
    EXPECT_TRUE(LengthScan(src).sampled_tc_goes_back(e.first, e.last, &samples));
    // The probes alone, the search that may walk and the walk over every
    // header: the same breaks.
    RestartSearch::TcRestarts probed, searched, walked;
    RestartSearch(src).find({e.first, e.last}, &probed, false);
    EXPECT_EQ(print(probed.breaks), want);
    EXPECT_FALSE(src.walked());
    RestartSearch(src).find({e.first, e.last}, &searched);
    EXPECT_EQ(print(searched.breaks), want);
    ASSERT_TRUE(RestartSearch(src).walk_every_header({e.first, e.last}, &walked));
    EXPECT_EQ(print(walked.breaks), want);
    ASSERT_TRUE(src.walked());
    EXPECT_EQ(src.walked()->front().start, e.first.end.value());
    EXPECT_EQ(src.walked()->back().end, e.last.start.value());
    // The scans read the file's own codes and leave the demultiplexer's
    // corrections as they were.
    EXPECT_EQ(std::lround(d->get_total_length() * d->get_frame_rate()), total);
  }
}

// A file cut shorter than it was at the open: the header walk cannot
// answer, and the probes still end, placing no break past the ends given.
TEST(DeMuxerScanSource, FileCutShortUnderTheScan) {
  TSUPPORT_NEED_FIXTURES("fj_25_0.m2v");
  const Joined j = join_clips({"fj_25_0.m2v", "fj_25_0.m2v", "fj_25_0.m2v"}, "cut.m2v");
  std::unique_ptr<DeMuxer> d(demuxer_create(j.path.c_str(), 0));
  ASSERT_TRUE(d);
  DeMuxerScanSource src(*d);
  const Ends e = ends(*d, src);
  ASSERT_EQ(truncate(j.path.c_str(), off_t(j.starts[1])), 0);
  RestartSearch::TcRestarts walked, probed;
  EXPECT_FALSE(RestartSearch(src).walk_every_header({e.first, e.last}, &walked));
  EXPECT_FALSE(src.walked());
  RestartSearch(src).find({e.first, e.last}, &probed, false);
  for (const auto& b : probed.breaks) EXPECT_LE(b.at.value(), e.last.start.value());
}

TEST(RestartSearchCorrection, FramesOfTheBreaksBefore) {
  const std::vector<RestartSearch::TcBreak> breaks = {{FileOffset(100u), 50}, {FileOffset(200u), 30}};
  const struct {
    uint64_t at;
    int want;
  } cases[] = {{0, 0}, {99, 0}, {100, 50}, {199, 50}, {200, 80}, {1u << 30, 80}};
  for (const auto& c : cases) EXPECT_EQ(RestartSearch::correction_at(breaks, FileOffset::from_u64(c.at)), c.want) << c.at;
  EXPECT_EQ(RestartSearch::correction_at({}, FileOffset(5u)), 0);
}

}  // namespace demuxer_scan_source
