// The GOP index against ffprobe: GOP starts, picture types, field counts and
// field numbering of whole streams, the coded bytes of GOPs, and searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "demux/goplist.h"
#include "support/ffmpeg_oracle.h"
#include "support/support.h"

namespace {

using namespace tsupport;

struct ProbePacket {
  long long pos;
  bool key;
};

struct Oracle {
  std::vector<ProbePacket> packets;      // coded order
  std::map<long long, char> type_at;     // packet pos -> picture type
  std::map<long long, int> field_at;     // packet pos -> first display field
  std::map<long long, int> fields_of;    // packet pos -> 2 + repeat_pict
  int total_fields = 0;
};

std::vector<std::string> csv(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(item);
  return out;
}

Oracle ffprobe_rows(const std::string& file) {
  Oracle o;
  std::string out;
  run("ffprobe -v error -select_streams v -show_entries packet=pos,flags -of csv=p=0 " + sh_quote(file), &out);
  for (const auto& l : split_lines(out)) {
    auto f = csv(l);
    if (f.size() >= 2) o.packets.push_back({std::stoll(f[0]), f[1].find('K') != std::string::npos});
  }
  // Frames come in display order.
  run("ffprobe -v error -select_streams v -show_entries frame=pkt_pos,pict_type,repeat_pict -of csv=p=0 " +
          sh_quote(file),
      &out);
  for (const auto& l : split_lines(out)) {
    auto f = csv(l);
    if (f.size() < 3) continue;
    long long pos = std::stoll(f[0]);
    o.type_at[pos] = f[1][0];
    o.field_at[pos] = o.total_fields;
    o.fields_of[pos] = 2 + std::stoi(f[2]);
    o.total_fields += 2 + std::stoi(f[2]);
  }
  return o;
}

struct DevGop {
  long long start, end;
  int bytes, first_field, fields, pictures;
  std::string types;
};

std::vector<DevGop> dev_gops(const std::string& file, int* total_frames) {
  std::vector<std::string> lines;
  EXPECT_EQ(dev("gops " + sh_quote(file), &lines), 0);
  std::vector<DevGop> g;
  for (const auto& l : lines) {
    if (l.rfind("gop ", 0) == 0)
      g.push_back({field_int(l, "start"), field_int(l, "end"), int(field_int(l, "bytes")), int(field_int(l, "first_field")),
                   int(field_int(l, "fields")), int(field_int(l, "pictures")), field(l, "types")});
    else if (l.rfind("total ", 0) == 0)
      *total_frames = int(field_int(l, "frames"));
  }
  return g;
}

// Cold searches (gop-of) for frames land on the GOP of the walk whose
// display frames hold them, parsing at most max_parses GOPs each.
void expect_gop_of_lands(const std::string& file, const std::vector<DevGop>& gops, const std::vector<int>& frames,
                         int max_parses) {
  std::string args;
  for (int f : frames) args += " " + std::to_string(f);
  std::vector<std::string> lines;
  ASSERT_EQ(dev("gop-of " + sh_quote(file) + args, &lines), 0);
  ASSERT_EQ(lines.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const int f = frames[i];
    auto it = std::find_if(gops.begin(), gops.end(), [&](const DevGop& g) {
      return (g.first_field + 1) / 2 <= f && f < (g.first_field + g.fields + 1) / 2;
    });
    ASSERT_NE(it, gops.end()) << f;
    EXPECT_EQ(field_int(lines[i], "gop_start"), it->start) << lines[i];
    EXPECT_EQ(field_int(lines[i], "first_frame"), (it->first_field + 1) / 2) << lines[i];
    EXPECT_LE(field_int(lines[i], "parses"), max_parses) << lines[i];
  }
}

class GopWalk : public ::testing::TestWithParam<const char*> {};

TEST_P(GopWalk, AgreesWithFfprobe) {
  const std::string file = fixture(GetParam());
  Oracle o = ffprobe_rows(file);
  int total = -1;
  auto gops = dev_gops(file, &total);
  std::vector<long long> keys;
  for (auto& p : o.packets)
    if (p.key) keys.push_back(p.pos);
  ASSERT_EQ(gops.size(), keys.size());
  for (size_t k = 0; k < gops.size(); ++k) {
    SCOPED_TRACE("GOP " + std::to_string(k));
    EXPECT_EQ(gops[k].start, keys[k]);
    const long long next = k + 1 < keys.size() ? keys[k + 1] : (1LL << 62);
    std::string types;
    int fields = 0, first = 1 << 30;
    for (auto& p : o.packets) {
      if (p.pos < keys[k] || p.pos >= next) continue;
      types += o.type_at[p.pos];
      fields += o.fields_of[p.pos];
      first = std::min(first, o.field_at[p.pos]);
    }
    EXPECT_EQ(gops[k].types, types);
    EXPECT_EQ(gops[k].pictures, int(types.size()));
    EXPECT_EQ(gops[k].fields, fields);
    EXPECT_EQ(gops[k].first_field, first);
    if (k + 1 < gops.size()) {
      EXPECT_EQ(gops[k].end, gops[k + 1].start);
    }
  }
  EXPECT_EQ(total, o.total_fields / 2);
}

INSTANTIATE_TEST_SUITE_P(Streams, GopWalk,
                         ::testing::Values("m1c.m1v", "m2c.m2v", "cg.m2v", "m2v.m2v", "il_tff.m2v", "il_bff.m2v",
                                           "422.m2v", "hd.m2v", "pd.m2v", "df.m2v", "tcr.m2v", "join2.m2v",
                                           "join3.m2v", "joinlow.m2v", "m1slices.m1v"),
                         [](const auto& p) {
                           std::string n = p.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// Clips joined with cat whose time codes restart at each join: every frame
// must be counted and searchable by its place in the whole file.
struct JoinCase {
  const char* name;
  std::vector<int> part_frames;
};

class TimeCodeRestart : public ::testing::TestWithParam<JoinCase> {};

TEST_P(TimeCodeRestart, EveryFrameIsCountedAndFound) {
  const std::string file = fixture(GetParam().name);
  std::string out;
  run("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " +
          sh_quote(file),
      &out);
  const int want = std::stoi(out);
  int sum = 0;
  for (int n : GetParam().part_frames) sum += n;
  ASSERT_EQ(want, sum);

  std::vector<std::string> info;
  ASSERT_EQ(dev("info " + sh_quote(file), &info), 0);
  EXPECT_EQ(field_int(info[0], "frames"), want);
  EXPECT_NEAR(std::stod(field(info[0], "length")), want / 25.0, 1.0 / 25);
  int total = 0;
  auto gops = dev_gops(file, &total);
  EXPECT_EQ(total, want);

  // Both sides of every join, the ends, and random frames.
  std::vector<int> frames = {0, want - 1};
  int join = 0;
  for (size_t k = 0; k + 1 < GetParam().part_frames.size(); ++k) {
    join += GetParam().part_frames[k];
    for (int d : {-13, -1, 0, 1, 13})
      if (join + d >= 0 && join + d < want) frames.push_back(join + d);
  }
  std::mt19937 rng(11);
  for (int i = 0; i < 50; ++i) frames.push_back(int(rng() % unsigned(want)));
  expect_gop_of_lands(file, gops, frames, 1 << 30);
}

INSTANTIATE_TEST_SUITE_P(Joins, TimeCodeRestart,
                         ::testing::Values(JoinCase{"join2.m2v", {175, 100}}, JoinCase{"join3.m2v", {175, 100, 125}},
                                           JoinCase{"joinlow.m2v", {175, 100}}, JoinCase{"tcr.m2v", {50, 50}},
                                           JoinCase{"join24.m2v", std::vector<int>(24, 25)},
                                           JoinCase{"joinmix.m2v", {25, 10, 10, 10, 10, 25, 25, 50, 10, 25, 10, 10,
                                                                    50, 25, 10, 25, 10, 10, 10, 25}},
                                           JoinCase{"joinrate.m2v", {50, 25, 75, 50, 10, 75, 100}},
                                           JoinCase{"joinhigh.m2v", {50, 75, 100, 10, 50, 75}},
                                           // Codes that jump on about as far as the bytes
                                           // reach, restarts by less than a GOP between
                                           // parts of one rate, light and short GOPs at
                                           // the joins.
                                           JoinCase{"jcf.m2v", {125, 100}}, JoinCase{"jhd.m2v", {75, 50}},
                                           JoinCase{"jea.m2v", {10, 75}}, JoinCase{"jebh.m2v", {10, 25, 75}},
                                           JoinCase{"jgc.m2v", {50, 125}}, JoinCase{"jbfb.m2v", {25, 100, 25}},
                                           JoinCase{"jggbgehehca.m2v", {50, 50, 25, 50, 10, 75, 10, 75, 125, 75}},
                                           JoinCase{"jcbgchda.m2v", {125, 25, 50, 125, 75, 50, 75}},
                                           JoinCase{"joinmany.m2v", [] {
                                                      std::vector<int> parts;
                                                      for (int i = 0; i < 300; ++i) parts.insert(parts.end(), {25, 50});
                                                      return parts;
                                                    }()}),
                         [](const auto& p) {
                           std::string n = p.param.name;
                           return n.substr(0, n.find('.'));
                         });

// Joins of separately encoded clips of several kinds (GOPs of 12 and 15,
// open and closed, drop-frame and non-drop codes, a short low-rate part, a
// first part whose header rate is far below the last's, codes that jump
// ahead at each join in a file of many GOPs, one GOP code of it damaged):
// the open counts every frame, the last one is shown, and a save of the
// whole movie writes each frame once.
class JoinedKinds : public ::testing::TestWithParam<const char*> {};

// ffprobe's count of the file's frames, which the open (`info`) and the
// GOP index (`gops`) must both give.
int expect_open_counts_decoded_frames(const std::string& file) {
  std::string out;
  run("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " +
          sh_quote(file),
      &out);
  const int want = std::atoi(out.c_str());
  std::vector<std::string> info;
  EXPECT_EQ(dev("info " + sh_quote(file), &info), 0);
  EXPECT_EQ(info.empty() ? -1 : field_int(info[0], "frames"), want);
  int total = 0;
  dev_gops(file, &total);
  EXPECT_EQ(total, want);
  return want;
}

TEST_P(JoinedKinds, OpenCountsEveryFrameOfEveryPart) {
  const std::string file = fixture(GetParam());
  const int want = expect_open_counts_decoded_frames(file);
  ASSERT_GT(want, 0);
  // The last frame and every frame of the whole movie saved are ffmpeg's
  // decode of the join, frame by frame.
  const std::string dir = temp_dir();
  const auto ref = ffmpeg_raw(file, "", "yuv420p", dir + "/ref.yuv");
  ASSERT_EQ(ref.size() % size_t(want), 0u);
  const size_t frame = ref.size() / size_t(want), luma = frame * 2 / 3;
  ASSERT_GT(frame, 0u);
  ASSERT_EQ(dev("frame " + sh_quote(file) + " " + std::to_string(want - 1) + " --out " + sh_quote(dir + "/last.yuv"),
                nullptr),
            0);
  const auto last = read_file(dir + "/last.yuv");
  ASSERT_EQ(last.size(), frame);
  EXPECT_GE(psnr(last.data(), ref.data() + (want - 1) * frame, luma), 40.0);
  const std::string saved = dir + "/whole.m2v";
  ASSERT_EQ(dev("save " + sh_quote(file) + " " + sh_quote(saved) + " --keep 0:" + std::to_string(want - 1), nullptr),
            0);
  const auto got = ffmpeg_raw(saved, "", "yuv420p", dir + "/got.yuv");
  ASSERT_EQ(got.size(), ref.size());
  for (int n = 0; n < want; ++n)
    ASSERT_GE(psnr(got.data() + n * frame, ref.data() + n * frame, luma), 40.0) << "frame " << n;
}

// Joins whose GOP header at a join has lost its time code (zeroed, as
// damage leaves it): the frames of that GOP were lost to the count (75
// frames opened as 62). The open counts what the pictures hold, and the
// last frame is reached.
TEST(JoinedKindsDamaged, GopHeaderAtAJoinUnreadable) {
  for (const char* name : {"jk_ab.m2v", "jk_cdb.m2v", "jk_fadc.m2v"}) {
    SCOPED_TRACE(name);
    TSUPPORT_NEED_FIXTURES(name);
    std::vector<uint8_t> data = read_file(fixture(name));
    // The second GOP header whose code reads 00:00:00:00 opens the second
    // clip; its time code bytes are zeroed.
    int zero_codes = 0;
    for (size_t i = 0; i + 8 <= data.size(); ++i) {
      if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0xB8) continue;
      const uint32_t code = (uint32_t(data[i + 4]) << 24 | uint32_t(data[i + 5]) << 16 | uint32_t(data[i + 6]) << 8 |
                             data[i + 7]) >> 7;
      if ((code & ~(1u << 12)) == 0 && ++zero_codes == 2) {
        std::fill(data.begin() + long(i) + 4, data.begin() + long(i) + 8, uint8_t(0));
        break;
      }
    }
    ASSERT_EQ(zero_codes, 2);
    const std::string file = temp_dir() + "/damaged_" + name;
    ASSERT_TRUE(write_file(file, data));
    const int want = expect_open_counts_decoded_frames(file);
    ASSERT_GT(want, 0);
    EXPECT_EQ(dev("frame " + sh_quote(file) + " " + std::to_string(want - 1) + " --out " +
                      sh_quote(temp_dir() + "/last.yuv"),
                  nullptr),
              0);
  }
}

INSTANTIATE_TEST_SUITE_P(Joins, JoinedKinds,
                         ::testing::Values("jk_ab.m2v", "jk_cdb.m2v", "jk_fadc.m2v", "jk_eaecd.m2v",
                                           "jk_bcdeabfd.m2v", "jk_dcbadcbadcba.m2v", "jk_faaaaaaaae.m2v",
                                           "jk_lowhead.m2v", "jk_dfDSD.m2v", "jk_dfNDSN.m2v", "jk_ahead20.m2v",
                                           "jk_ahead60.m2v", "jk_aheaddamaged.m2v"),
                         [](const auto& p) {
                           std::string n = p.param;
                           return n.substr(3, n.find('.') - 3);
                         });

// Streams of one recording whose GOP sizes swing (loaded matrices, a
// variable rate): the open must not take a swing for a restart of the codes.
TEST(TimeCodeRestart, OneRecordingKeepsItsCount) {
  for (const char* name : {"dc10.m2v", "longgop.m2v", "m2v.m2v"}) {
    const std::string file = fixture(name);
    std::string out;
    run("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " +
            sh_quote(file),
        &out);
    std::vector<std::string> info;
    ASSERT_EQ(dev("info " + sh_quote(file), &info), 0) << name;
    EXPECT_EQ(field_int(info[0], "frames"), std::stoi(out)) << name;
  }
}

TEST(GopRead, BytesAreTheFileSlice) {
  for (const char* name : {"m2c.m2v", "pd.m2v", "m1c.m1v"}) {
    const std::string file = fixture(name);
    int total = 0;
    auto gops = dev_gops(file, &total);
    const auto whole = read_file(file);
    for (size_t k = 0; k < gops.size(); ++k) {
      const std::string out = temp_dir() + "/g.bin";
      ASSERT_EQ(dev("readgop " + sh_quote(file) + " " + std::to_string(k) + " " + sh_quote(out), nullptr), 0);
      const auto bytes = read_file(out);
      ASSERT_EQ(bytes.size(), size_t(gops[k].end - gops[k].start)) << name << " GOP " << k;
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin() + gops[k].start)) << name << " GOP " << k;
    }
  }
}

TEST(GopRead, LoadDataRebuildsTheTable) {
  GOPList list(fixture("il_tff.m2v").c_str());
  ASSERT_TRUE(list.is_open());
  ASSERT_EQ(list.build_index(), 0);
  GOP g, rebuilt;
  for (int n = list.get_first_gop(&g, 1); n > 0; n = list.next_gop(&g, 1)) {
    ASSERT_EQ(g.valid_bytes(), g.byte_length);
    ASSERT_EQ(gop_load_data(rebuilt, g.data, g.byte_length, StreamKind::mpeg2_video), g.pic_count);
    for (int i = 0; i < g.pic_count; ++i) EXPECT_EQ(rebuilt.pic_table[i], g.pic_table[i]) << i;
    EXPECT_EQ(rebuilt.total_fields, g.total_fields);
  }
}

TEST(GopSearch, ColdSearchesLandOnTheRightGop) {
  const std::string file = fixture("long60.m2v");
  int total = 0;
  auto gops = dev_gops(file, &total);
  ASSERT_EQ(total, 1500);
  std::mt19937 rng(60);
  std::vector<int> frames;
  for (int i = 0; i < 300; ++i) frames.push_back(int(rng() % unsigned(total)));
  expect_gop_of_lands(file, gops, frames, 12);
}

TEST(GopSearch, ForwardAndBackwardWalksVisitEveryGopOnce) {
  const std::string file = fixture("long60.m2v");
  std::vector<long long> forward, backward;
  {
    GOPList list(file.c_str());
    ASSERT_TRUE(list.is_open());
    ASSERT_EQ(list.build_index(), 0);
    GOP g;
    for (int n = list.get_first_gop(&g, 0); n > 0; n = list.next_gop(&g, 0)) forward.push_back(g.start.value());
  }
  {
    // A fresh index knows only both ends: the backward walk fills the gap.
    GOPList list(file.c_str());
    ASSERT_TRUE(list.is_open());
    ASSERT_EQ(list.build_index(), 0);
    GOP g;
    for (int n = list.get_last_gop(&g, 0); n > 0; n = list.prev_gop(&g, 0)) backward.push_back(g.start.value());
  }
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward.size(), 126u);
  EXPECT_EQ(backward, forward);
}

TEST(GopSearch, SearchModesAgree) {
  const std::string file = fixture("long60.m2v");
  for (int frame : {0, 11, 400, 777, 1200, 1497, 1499}) {
    int first[2];
    long long start[2];
    for (int mode = 0; mode < 2; ++mode) {
      GOPList list(file.c_str());
      ASSERT_TRUE(list.is_open());
      ASSERT_EQ(list.build_index(), 0);
      GOP g;
      const int before = list.get_parse_count();
      first[mode] = list.get_gop(frame, &g, 0, mode);
      EXPECT_LE(list.get_parse_count() - before, 12) << frame << " mode " << mode;
      start[mode] = (long long)g.start.value();
      EXPECT_LE(first[mode], frame);
      EXPECT_LT(frame, g.end_frame());
    }
    EXPECT_EQ(first[0], first[1]) << frame;
    EXPECT_EQ(start[0], start[1]) << frame;
  }
}

}  // namespace
