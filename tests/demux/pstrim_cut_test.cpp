// cut, patch and vbv on program streams: cuts keep the source's sectors and
// decode to the source's pictures, patches reach every header also where
// packets split it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/support.h"
#include "cut_oracles.h"

namespace {

using namespace tsupport;
using namespace cut_oracles;
using Bytes = std::vector<uint8_t>;

// Tests the dev tool's cut, patch and vbv commands on program-stream fixtures. Each test runs the
// tool through dev, reads the result back and checks it against the source. The checks cover
// sector alignment, decoded frame hashes from frame_md5s, GOP time codes and header fields. Header
// fields come from the video elementary stream that ffmpeg extracts, scanned for sequence (0xB3),
// GOP (0xB8) and picture (0x00) start codes. Outputs go to fixed names under temp_dir, so each
// result is read before the next run overwrites it.
std::string cut_q(const std::string& s) { return sh_quote(s); }

// One "gop" line of dev's gops output: the field index the GOP starts at, its field count, and its
// picture-type string as passed to leading_b.
struct CutGop {
  int first_field, fields;
  std::string types;
};

// Lines that do not start with "gop " are skipped; a failed run is only an EXPECT, so the GOPs
// parsed from whatever lines came back are still returned.
std::vector<CutGop> cut_gops_of(const std::string& file) {
  std::vector<std::string> lines;
  EXPECT_EQ(dev("gops " + cut_q(file), &lines), 0) << file;
  std::vector<CutGop> out;
  for (const auto& l : lines)
    if (l.rfind("gop ", 0) == 0)
      out.push_back({int(field_int(l, "first_field")), int(field_int(l, "fields")), field(l, "types")});
  return out;
}


// The video elementary stream of a program stream, as ffmpeg copies it.
Bytes video_of(const std::string& file) {
  // The same output path is rewritten on every call, so the returned bytes are the only copy kept.
  const std::string out = temp_dir() + "/v.m2v";
  EXPECT_EQ(run("ffmpeg -nostdin -v error -y -i " + cut_q(file) + " -map 0:v -c copy -f mpeg2video " + cut_q(out)), 0);
  return read_file(out);
}

// Decodes the first GOP header's time code: 5 bits of hours, 6 of minutes, a marker bit, 6 of
// seconds and 6 of pictures, returned as "total seconds:pictures". For example, 0:01:02 picture 5
// gives "62:5". Returns an empty string when no header has four bytes after it.
std::string first_cut_time_code(const Bytes& b) {
  for (size_t i = 0; i + 8 <= b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB8) {
      const uint8_t* h = &b[i + 4];
      return std::to_string((((h[0] >> 2) & 31) * 60 + (((h[0] & 3) << 4) | (h[1] >> 4))) * 60 +
                            (((h[1] & 7) << 3) | (h[2] >> 5))) +
             ":" + std::to_string(((h[2] & 31) << 1) | (h[3] >> 7));
    }
  return "";
}

// Seconds:frames of a time code moved on by n frames at 25 frames a second.
std::string tc_plus(const std::string& tc, int n) {
  // A failed parse leaves both at 0. For example, "62:20" plus 7 gives f = 27 and returns "63:2".
  int s = 0, f = 0;
  std::sscanf(tc.c_str(), "%d:%d", &s, &f);
  f += n;
  return std::to_string(s + f / 25) + ":" + std::to_string(f % 25);
}

struct PsCutCase {
  const char* file;
  // Sector size: the cut must be a whole number of these, each starting with a pack header.
  int pack;
  bool dvd;  // with navigation packs: the authoring tool takes the cut
};

TEST(ProgramStreamCut, WholePacksOfTheSourceAndItsPictures) {
  const std::vector<PsCutCase> files = {
      {"pst_dvd.mpg", 2048, true},  {"pst_author.vob", 2048, true}, {"pst_svcd.mpg", 2324, false},
      {"pst_vcd.mpg", 2324, false}, {"pst_cg.vob", 2048, false},    {"ps_vob.vob", 2048, false},
  };
  for (const auto& c : files) {
    const std::string src = fixture(c.file);
    const auto gops = cut_gops_of(src);
    ASSERT_GT(gops.size(), 4u) << c.file;
    const auto src_md5 = frame_md5s(src);
    const Bytes src_video = video_of(src);
    const int n = int(gops.size());
    // Three ranges: GOPs 1..2, 1..3, and from the second-to-last GOP with last = -1, which upto
    // below maps to the final GOP.
    for (const auto& [first, last] : std::vector<std::pair<int, int>>{{1, 2}, {1, 3}, {n - 2, -1}}) {
      SCOPED_TRACE(std::string(c.file) + " " + std::to_string(first) + ".." + std::to_string(last));
      const std::string out = temp_dir() + "/cut.mpg";
      std::vector<std::string> lines;
      ASSERT_EQ(dev("cut " + cut_q(src) + " " + std::to_string(first) + " " + std::to_string(last) + " " + cut_q(out), &lines),
                0);
      const Bytes got = read_file(out);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.size() % size_t(c.pack), 0u) << got.size();
      // Every sector boundary must hold the pack start code 00 00 01 BA.
      for (size_t at = 0; at + 4 <= got.size(); at += size_t(c.pack))
        ASSERT_TRUE(got[at] == 0 && got[at + 1] == 0 && got[at + 2] == 1 && got[at + 3] == 0xBA) << "pack at " << at;
      EXPECT_EQ(oracle_errors(out), "");

      const int upto = last < 0 ? n - 1 : last;
      // Leading B pictures of the first cut GOP are expected to be dropped from the decode, except
      // in pst_cg.vob, where none are.
      const int blanked = c.file == std::string("pst_cg.vob") ? 0 : leading_b(gops[size_t(first)].types);
      size_t count = 0;
      // Two fields make one frame. For example, GOPs of 24 fields cut as 1..2 with 2 leading B
      // pictures give 12 + 12 - 2 = 22 frames.
      for (int k = first; k <= upto; ++k) count += size_t(gops[size_t(k)].fields / 2);
      count -= size_t(blanked);
      // Index of the first source frame the cut should decode to.
      const size_t from = size_t(gops[size_t(first)].first_field / 2 + blanked);
      const auto out_md5 = frame_md5s(out);
      ASSERT_EQ(out_md5.size(), count);
      ASSERT_LE(from + count, src_md5.size());
      // The cut's frames must be one contiguous run of the source's frames, starting at from.
      EXPECT_TRUE(std::equal(out_md5.begin(), out_md5.end(), src_md5.begin() + long(from)));

      // The first time code moves on by the blanked frames.
      const Bytes v = video_of(out);
      size_t seen = 0, at = 0;
      // Finds the GOP header with index first (counting from 0) in the source video. Its time code
      // is the one the cut continues from; at stays 0 if there are fewer headers.
      for (size_t i = 0; i + 4 <= src_video.size(); ++i)
        if (src_video[i] == 0 && src_video[i + 1] == 0 && src_video[i + 2] == 1 && src_video[i + 3] == 0xB8 &&
            seen++ == size_t(first)) {
          at = i;
          break;
        }
      // For example, a source code of "62:5" with 2 blanked frames must give "62:7".
      EXPECT_EQ(first_cut_time_code(v), tc_plus(first_cut_time_code(Bytes(src_video.begin() + long(at), src_video.end())),
                                            blanked));
      // Also a cut ending mid-file: the next video unit's navigation pack
      // must not trail it, or the authoring tool refuses the cut.
      if (c.dvd) {
        const std::string d = temp_dir() + "/dvd";
        // dvdauthor must accept the cut, that is, exit with 0.
        EXPECT_EQ(run("rm -rf " + cut_q(d) + " && VIDEO_FORMAT=PAL dvdauthor -o " + cut_q(d) + " -t " + cut_q(out) +
                      " >/dev/null 2>&1"),
                  0);
      }
    }
  }
}

TEST(ProgramStreamCut, ClosedGopStartBlanksThePreviousGopsTail) {
  // The GOP's first header starts inside a packet whose payload begins
  // with the end of the previous GOP: those bytes become zero.
  const std::string src = fixture("pst_cg.vob");
  const std::string out = temp_dir() + "/cg.mpg";
  ASSERT_EQ(dev("cut " + cut_q(src) + " 2 3 " + cut_q(out), nullptr), 0);
  const Bytes v = video_of(out);
  // The output video must begin with at least two zero bytes and then 01 B3, the sequence header's
  // start code.
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  ASSERT_GE(i, 2u);
  ASSERT_LT(i + 1, v.size());
  EXPECT_EQ(v[i], 1);
  EXPECT_EQ(v[i + 1], 0xB3);
}

TEST(ProgramStreamCut, DamagedStreamsGiveCleanCutsOrRefusals) {
  const Bytes all = read_file(fixture("pst_dvd.mpg"));
  // A fixed seed makes the damage the same on every run.
  std::mt19937 rng(5);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Bytes b = all;
    // Rounds 0 and 1 cut the file to a half or a third plus 17 bytes; rounds 2 to 5 flip 300
    // random bits.
    if (round < 2) b.resize(b.size() / (round + 2) + 17);
    else
      for (int i = 0; i < 300; ++i) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
    const std::string in = temp_dir() + "/bad.mpg";
    write_file(in, b);
    const int rc = dev("cut " + cut_q(in) + " 1 -1 " + cut_q(temp_dir() + "/o.mpg"), nullptr);
    // Damaged input may be cut or refused, but any other exit code fails the test.
    EXPECT_TRUE(rc == 0 || rc == 1) << rc;
  }
  // Writes to /dev/full fail with no space left, and the cut must then exit with 1.
  EXPECT_EQ(dev("cut " + cut_q(fixture("pst_dvd.mpg")) + " 1 2 /dev/full", nullptr), 1);
}

// ---- patch and vbv ---------------------------------------------------------------

struct Fields {
  // vbv_buffer_size_value of each sequence header and vbv_delay of each picture header, in stream
  // order.
  std::vector<int> sizes, delays;
};

Fields fields_of(const Bytes& b) {
  Fields f;
  for (size_t i = 0; i + 12 <= b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    const uint8_t* h = &b[i];
    // The 10-bit buffer size is the low 5 bits of byte 10 and the top 5 bits of byte 11; the
    // 16-bit delay spans bytes 5 to 7.
    if (h[3] == 0xB3) f.sizes.push_back(((h[10] & 0x1F) << 5) | (h[11] >> 3));
    if (h[3] == 0x00) f.delays.push_back(((h[5] & 7) << 13) | (h[6] << 5) | (h[7] >> 3));
  }
  return f;
}

// A picture header whose bytes lie in two video packets with other
// packets between exists in the fixture (else the test shows nothing).
bool has_split_picture_header(const Bytes& b) {
  // Walks video PES packets (stream 0xE0) by their 16-bit length and stops at a packet that runs
  // past the file.
  for (size_t i = 0; i + 4 <= b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || b[i + 3] != 0xE0) continue;
    const size_t len = size_t(b[i + 4] << 8 | b[i + 5]);
    const size_t end = i + 6 + len;
    if (end > b.size()) break;
    // A picture start code beginning in the payload's last 7 bytes leaves at least part of the
    // header's 4 following bytes in a later packet.
    for (size_t k = end - 7; k < end - 3; ++k)
      if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1 && b[k + 3] == 0) return true;
  }
  return false;
}

TEST(ProgramStreamPatch, EverySequenceAndPictureHeaderAlsoSplitOnes) {
  const std::string src = fixture("pst_cbr.vob");
  const std::string file = temp_dir() + "/p.vob";
  const Bytes before = read_file(src);
  write_file(file, before);
  EXPECT_TRUE(has_split_picture_header(before));
  const Fields old = fields_of(video_of(file));
  const auto md5 = frame_md5s(file);
  std::vector<std::string> lines;
  // The size is rounded up to 16384-bit units: (1000000 + 16383) / 16384 = 62. Delays gain 900 and
  // are capped at 0xFFFE, and 0xFFFF stays as it is; for example, 0xFF80 becomes 0xFFFE.
  ASSERT_EQ(dev("patch " + cut_q(file) + " --vbv-size 1000000 --vbv-delay-add 900", &lines), 0);
  // patch prints a single summary line; its pictures count must match the picture headers found.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(field_int(lines[0], "pictures"), int64_t(old.delays.size()));
  // The patch rewrites in place, so the file size cannot change.
  EXPECT_EQ(read_file(file).size(), before.size());
  const Fields now = fields_of(video_of(file));
  ASSERT_EQ(now.sizes.size(), old.sizes.size());
  for (int s : now.sizes) EXPECT_EQ(s, (1000000 + 16383) / 16384);
  ASSERT_EQ(now.delays.size(), old.delays.size());
  for (size_t i = 0; i < old.delays.size(); ++i)
    EXPECT_EQ(now.delays[i], old.delays[i] == 0xFFFF ? 0xFFFF : std::min(old.delays[i] + 900, 0xFFFE)) << i;
  EXPECT_EQ(frame_md5s(file), md5);
}

// --bit-rate on a program stream rewrites every sequence header of the
// video (it exited 0 and changed nothing); the pictures stay as they were.
TEST(ProgramStreamPatch, BitRateReachesEverySequenceHeader) {
  // The 18-bit bit_rate_value is bytes 8 and 9 plus the top 2 bits of byte 10; 7000000 / 400 =
  // 17500.
  const auto rates_of = [](const Bytes& b) {
    std::vector<int> r;
    for (size_t i = 0; i + 12 <= b.size(); ++i)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB3)
        r.push_back(b[i + 8] << 10 | b[i + 9] << 2 | b[i + 10] >> 6);
    return r;
  };
  for (const char* name : {"pst_cbr.vob", "ps_vob.vob"}) {
    SCOPED_TRACE(name);
    const std::string file = temp_dir() + "/rate.vob";
    const Bytes before = read_file(fixture(name));
    write_file(file, before);
    const Fields old = fields_of(video_of(file));
    const auto md5 = frame_md5s(file);
    const size_t headers = rates_of(video_of(file)).size();
    ASSERT_GT(headers, 1u);
    std::vector<std::string> lines;
    ASSERT_EQ(dev("patch " + cut_q(file) + " --bit-rate 7000000", &lines), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(field_int(lines[0], "sequence_headers"), int64_t(headers));
    EXPECT_EQ(read_file(file).size(), before.size());
    EXPECT_EQ(rates_of(video_of(file)), std::vector<int>(headers, 17500));
    const Fields now = fields_of(video_of(file));
    EXPECT_EQ(now.sizes, old.sizes);
    EXPECT_EQ(now.delays, old.delays);
    EXPECT_EQ(frame_md5s(file), md5);
    // The same rate again changes nothing.
    ASSERT_EQ(dev("patch " + cut_q(file) + " --bit-rate 7000000", &lines), 0);
    // sequence_headers counts only headers actually rewritten, so a repeat of the same rate
    // reports 0.
    EXPECT_EQ(field_int(lines[0], "sequence_headers"), 0);
  }
}

TEST(ProgramStreamPatch, VbrPicturesKeepTheirMarker) {
  const std::string file = temp_dir() + "/vbr.vob";
  write_file(file, read_file(fixture("ps_vob.vob")));
  const Fields old = fields_of(video_of(file));
  ASSERT_EQ(dev("patch " + cut_q(file) + " --vbv-delay-add 900", nullptr), 0);
  const Fields now = fields_of(video_of(file));
  ASSERT_EQ(now.delays.size(), old.delays.size());
  for (size_t i = 0; i < old.delays.size(); ++i)
    if (old.delays[i] == 0xFFFF) EXPECT_EQ(now.delays[i], 0xFFFF) << i;
}

TEST(ProgramStreamVbv, ModelRunsOverTheVideoOfAProgramStream) {
  std::vector<std::string> ps, es;
  // vbv must print the same lines for the program stream as for its extracted video alone.
  ASSERT_EQ(dev("vbv " + cut_q(fixture("pst_cbr.vob")), &ps), 0);
  const std::string v = temp_dir() + "/cbr.m2v";
  write_file(v, video_of(fixture("pst_cbr.vob")));
  ASSERT_EQ(dev("vbv " + cut_q(v), &es), 0);
  // The same pictures and the same model values as the video alone.
  EXPECT_EQ(ps, es);
}

}  // namespace
