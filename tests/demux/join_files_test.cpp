// The forty joins as files: each clip cut from a tiny encoded clip of its
// kind, its time codes and header rate set as the plan says, its pictures
// padded with zero stuffing to the plan's pace (a sixteenth of its rate, so
// the forty stay small). An open counts the sum of the clips, the last
// frame is reached, and a save of the whole movie decodes as the join does,
// frame by frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demux/demuxer_cache.h"
#include "demux/goplist.h"
#include "demux/goplist_cache.h"
#include "demux/length_scan.h"
#include "foundation/file_stamp.h"
#include "foundation/timecode.h"
#include "support/ffmpeg_oracle.h"
#include "support/forty_joins.h"
#include "support/support.h"

namespace join_files {

using namespace tsupport;
using join_plan::JoinCase;
using join_plan::Part;

constexpr int kRateScale = 16;

bool start_code_at(const std::vector<uint8_t>& b, size_t i, uint8_t code) {
  return i + 4 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code;
}

// Offsets of every start code `code` in b.
std::vector<size_t> start_codes(const std::vector<uint8_t>& b, uint8_t code) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= b.size(); ++i)
    if (start_code_at(b, i, code)) at.push_back(i);
  return at;
}

struct Cut {
  std::vector<uint8_t> bytes;
  int frames = 0;
};

// The part's GOPs from its kind's clip: the first p.gops of them, each
// sequence header stating the part's rate, each GOP header the code of its
// first frame counted from the part's first code (an open clip's first GOP
// holds fewer pictures than the rest), each picture padded to the part's
// bytes a frame.
Cut cut_part(const std::vector<uint8_t>& clip, const Part& p, double fr, bool drop, bool gop_paced) {
  Cut c;
  int gops = 0;
  const std::vector<size_t> seqs = start_codes(clip, 0xB3);
  EXPECT_GT(seqs.size(), size_t(p.gops)) << "the clip holds too few GOPs";
  if (seqs.size() <= size_t(p.gops)) return c;
  const size_t end = seqs[size_t(p.gops)];
  const size_t pad_to = size_t(p.bytes_per_frame / kRateScale);
  const uint32_t rate = uint32_t(p.header_rate / kRateScale / 400);
  size_t picture = SIZE_MAX;  // where the picture being copied starts in c.bytes
  for (size_t i = 0; i < end;) {
    const bool code = i + 4 <= end && clip[i] == 0 && clip[i + 1] == 0 && clip[i + 2] == 1;
    // A picture ends at the next picture, GOP or sequence header.
    if (code && (clip[i + 3] == 0x00 || clip[i + 3] == 0xB3 || clip[i + 3] == 0xB8) && picture != SIZE_MAX) {
      if (c.bytes.size() - picture < pad_to) c.bytes.resize(picture + pad_to, 0);
      picture = SIZE_MAX;
    }
    if (code && clip[i + 3] == 0x00) {
      picture = c.bytes.size();
      ++c.frames;
    }
    const size_t at = c.bytes.size();
    c.bytes.push_back(clip[i++]);
    if (!code) continue;
    c.bytes.insert(c.bytes.end(), clip.begin() + long(i), clip.begin() + long(i + 3));
    i += 3;
    if (c.bytes[at + 3] == 0xB3 && i + 4 <= end) {
      // bit_rate_value: 18 bits from the fifth byte after the start code.
      c.bytes.insert(c.bytes.end(), clip.begin() + long(i), clip.begin() + long(i + 7));
      i += 7;
      uint8_t* r = &c.bytes[at + 8];
      r[0] = uint8_t(rate >> 10);
      r[1] = uint8_t(rate >> 2);
      r[2] = uint8_t((r[2] & 0x3F) | ((rate & 3) << 6));
    } else if (c.bytes[at + 3] == 0xB8 && i + 4 <= end) {
      const uint32_t old = uint32_t(clip[i]) << 24 | uint32_t(clip[i + 1]) << 16 | uint32_t(clip[i + 2]) << 8 | clip[i + 3];
      const int frame = p.first_code + (gop_paced ? gops * p.gop_frames : c.frames);
      ++gops;
      const uint32_t tc = tc25_word_from_frame(frame, fr, drop ? 1 : 0);
      const uint32_t w = (tc << 7) | (old & 0x7F);
      const uint8_t b[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
      c.bytes.insert(c.bytes.end(), b, b + 4);
      i += 4;
    }
  }
  if (picture != SIZE_MAX && c.bytes.size() - picture < pad_to) c.bytes.resize(picture + pad_to, 0);
  return c;
}

std::string clip_name(const JoinCase& c, int kind) {
  return "fj_" + std::string(c.fr > 29 ? "30" : "25") + "_" + std::to_string(kind) + ".m2v";
}

// The join's file in the test's folder; *frames: the sum of its clips.
std::string make_join(const JoinCase& c, int* frames) {
  std::vector<uint8_t> join;
  std::vector<size_t> gop_headers;
  *frames = 0;
  for (const Part& p : c.parts) {
    const Cut cut = cut_part(read_file(fixture(clip_name(c, p.kind))), p, c.fr, c.drop, c.gop_paced_codes);
    for (size_t at : start_codes(cut.bytes, 0xB8)) gop_headers.push_back(join.size() + at);
    join.insert(join.end(), cut.bytes.begin(), cut.bytes.end());
    *frames += cut.frames;
  }
  for (size_t g : c.damaged) std::memset(&join[gop_headers.at(g) + 4], 0, 4);
  const std::string path = test_dir() + "/" + c.name + ".m2v";
  EXPECT_TRUE(write_file(path, join));
  return path;
}

// The GOP index's count as an open (an editor window's when estimate) makes it.
int open_count(const std::string& path, bool estimate, bool* estimated) {
  std::unique_ptr<LengthEstimateScope> scope;
  if (estimate) scope = std::make_unique<LengthEstimateScope>();
  std::unique_ptr<DeMuxer> d(demuxer_create(path.c_str(), 0));
  if (!d) return -1;
  *estimated = d->is_length_estimated();
  GOPList list;
  return GoplistCache::take_from_cache(&list, path.c_str(), 0, 0) == 0 ? list.get_total_frames() : -1;
}

class JoinFiles : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinFiles, EveryFrameCountedReachedAndSavedOnce) {
  const JoinCase& c = GetParam();
  std::vector<std::string> clips;
  for (const Part& p : c.parts) clips.push_back(clip_name(c, p.kind));
  for (const std::string& name : clips) TSUPPORT_NEED_FIXTURES(name);
  if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  int want = 0;
  const std::string file = make_join(c, &want);
  ASSERT_GT(want, 0);

  // A tool's open, a window's open from samples and the walk after it.
  bool estimated = true;
  EXPECT_EQ(open_count(file, false, &estimated), want) << "tool's open";
  EXPECT_FALSE(estimated);
  forget(file.c_str());
  const int sampled = open_count(file, true, &estimated);
  EXPECT_TRUE(sampled == want || estimated) << "an estimate of " << sampled << " taken for exact";
  EXPECT_EQ(length_scan_exact(file.c_str()), estimated);
  EXPECT_EQ(open_count(file, true, &estimated), want) << "after the walk";
  EXPECT_FALSE(estimated);

  const std::string dir = test_dir();
  const auto ref = ffmpeg_raw(file, "", "yuv420p", dir + "/ref.yuv");
  const size_t frame = 32 * 32 * 3 / 2;
  ASSERT_EQ(ref.size(), frame * size_t(want)) << "ffmpeg decodes another count";
  ASSERT_EQ(dev("frame " + sh_quote(file) + " " + std::to_string(want - 1) + " --out " + sh_quote(dir + "/last.yuv"),
                nullptr),
            0);
  const auto last = read_file(dir + "/last.yuv");
  ASSERT_EQ(last.size(), frame);
  EXPECT_GE(psnr(last.data(), ref.data() + size_t(want - 1) * frame, 32 * 32), 40.0);

  const std::string saved = dir + "/whole.m2v";
  ASSERT_EQ(dev("save " + sh_quote(file) + " " + sh_quote(saved) + " --keep 0:" + std::to_string(want - 1), nullptr),
            0);
  const auto got = ffmpeg_raw(saved, "", "yuv420p", dir + "/got.yuv");
  ASSERT_EQ(got.size(), ref.size()) << "frames saved";
  for (int n = 0; n < want; ++n)
    ASSERT_EQ(std::memcmp(got.data() + size_t(n) * frame, ref.data() + size_t(n) * frame, frame), 0) << "frame " << n;
}

INSTANTIATE_TEST_SUITE_P(Joins, JoinFiles, ::testing::ValuesIn(join_plan::forty_joins()),
                         [](const ::testing::TestParamInfo<JoinCase>& i) { return i.param.name; });

// A join whose GOP header opening its second clip is damaged, where every
// open clip's codes jump two frames ahead at its second GOP: the GOP with
// no readable code runs on from the one before, and no jump is missed.
std::vector<JoinCase> paced_joins() {
  JoinCase c = join_plan::forty_joins().at(29);
  c.name += "_paced";
  c.gop_paced_codes = true;
  return {c};
}

INSTANTIATE_TEST_SUITE_P(DamagedAtJoin, JoinFiles, ::testing::ValuesIn(paced_joins()),
                         [](const ::testing::TestParamInfo<JoinCase>& i) { return i.param.name; });

}  // namespace join_files
