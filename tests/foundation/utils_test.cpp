/*
 * Tests the general helpers: start-code scans, string and file-name helpers, file size, time and
 * path queries, TS sync search, PES header length, picture counting and video-info comparison. The
 * two scans are checked against simple byte-by-byte reference functions, both on hand-made cases
 * and on seeded random buffers. Scan inputs are often held in UtilsExact heap copies sized to the
 * data, so a sanitizer reports any read past the end. Files come from tsupport fixtures or are
 * written to tsupport::temp_dir, and picture counts are checked against ffprobe run on the same
 * fixtures.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "foundation/utils.h"
#include "foundation/video_info.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Byte-by-byte references for the scans.
int64_t ref_next_start_code(const Bytes& b, int* code) {
  *code = 0;
  // Under four bytes there is no room for prefix plus id byte, so the result is offset 0 with code
  // 0, as in the {0, 0, 1} case.
  if (b.size() < 4) return 0;
  // The bound i + 3 < size keeps the id byte inside the buffer, so a prefix in the last three
  // bytes is never matched.
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      *code = 0x100 + b[i + 3];
      return int64_t(i);
    }
  // With no start code the result is length minus 3: six bytes give 3, as in the {1, 2, 3, 4, 5,
  // 6} and {7, 7, 7, 0, 0, 1} cases.
  return int64_t(b.size()) - 3;
}

// Matches any big-endian 32-bit word, not only 00 00 01 xx, and reports a miss as the full length
// rather than length minus 3.
int64_t ref_usr(uint32_t code, const Bytes& b, uint32_t* out) {
  *out = 0;
  if (b.size() < 4) return 0;
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if ((uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3]) == code) {
      *out = code;
      return int64_t(i);
    }
  return int64_t(b.size());
}

// Each case gives the expected offset and code; offsets count from the buffer start, so zero
// stuffing before the prefix shifts the offset.
TEST(StartCodeScan, NextStartCodeCases) {
  struct Case {
    Bytes bytes;
    int64_t offset;
    int code;
  } cases[] = {
      {{}, 0, 0},
      {{0, 0, 1}, 0, 0},                       // fewer than 4 bytes
      {{0, 0, 1, 0xB3}, 0, 0x1B3},
      {{0, 0, 0, 1, 0xB8}, 1, 0x1B8},          // zero stuffing before the prefix
      {{9, 0, 0, 1, 0x00, 7}, 1, 0x100},       // picture start code
      {{1, 2, 3, 4, 5, 6}, 3, 0},              // none: length - 3
      {{7, 7, 7, 0, 0, 1}, 3, 0},              // prefix without its id byte at the end
      {{1, 0, 1, 0, 0, 1, 0xB5}, 3, 0x1B5},    // a lone 01 and 00 01 before it
      {{0, 1, 0, 0, 1, 0xFF}, 2, 0x1FF},
  };
  for (const auto& c : cases) {
    // Starting at -1 shows that the scan writes the code on every path, including misses.
    int code = -1;
    EXPECT_EQ(utils_next_start_code(c.bytes.data(), int64_t(c.bytes.size()), &code), c.offset);
    EXPECT_EQ(code, c.code);
  }
  const uint8_t sc[] = {0, 0, 1, 0xB3};
  // A null code pointer is accepted and only the offset is returned.
  EXPECT_EQ(utils_next_start_code(sc, 4, nullptr), 0);
  int code = -1;
  // Null data or a negative length both give offset 0 and reset the code to 0.
  EXPECT_EQ(utils_next_start_code(nullptr, 4, &code), 0);
  EXPECT_EQ(utils_next_start_code(sc, -5, &code), 0);
  EXPECT_EQ(code, 0);
}

TEST(StartCodeScan, UserCodeCases) {
  const Bytes b = {0xB3, 0, 0, 1, 0xB8, 0, 0, 1, 0xB3, 0x11};
  uint32_t out = 7;
  // Bytes 5 to 8 are 00 00 01 B3; the leading lone B3 at 0 does not match the word.
  EXPECT_EQ(utils_next_usr_start_code(0x1B3, b.data(), int64_t(b.size()), &out), 5);
  EXPECT_EQ(out, 0x1B3u);
  EXPECT_EQ(utils_next_usr_start_code(0x1B8, b.data(), int64_t(b.size()), nullptr), 1);
  // A missing word returns the full length, 10 here, and clears out.
  EXPECT_EQ(utils_next_usr_start_code(0x1B7, b.data(), int64_t(b.size()), &out), int64_t(b.size()));
  EXPECT_EQ(out, 0u);
  // B3 00 00 01 at offset 0 matches, so the searched word needs no start-code prefix.
  EXPECT_EQ(utils_next_usr_start_code(0xB3000001, b.data(), int64_t(b.size()), &out), 0);  // any 32-bit word
  EXPECT_EQ(out, 0xB3000001u);
  out = 7;
  // Three bytes cannot hold a word: offset 0, out cleared from 7 to 0.
  EXPECT_EQ(utils_next_usr_start_code(0x1B3, b.data(), 3, &out), 0);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(utils_next_usr_start_code(0x1B3, nullptr, 10, &out), 0);
}

// Random data dense in 00 and 01 bytes, so that near-misses of the prefix are
// common, against the byte-by-byte references; each buffer is an exact-size
// heap block so the sanitizer catches any read past it.
TEST(StartCodeScan, MatchesByteByByteReference) {
  // A fixed seed makes a failing round reproducible from its printed number.
  std::mt19937 rng(5);
  // Includes words that are not start codes, such as 0x01000000 and 0xFFFFFFFF, to exercise the
  // general search.
  const uint32_t codes[] = {0x1B3, 0x100, 0x1B8, 0x1FF, 0x00000100, 0x01000000, 0xFFFFFFFF};
  for (int round = 0; round < 5000; ++round) {
    // Lengths 0 to 63 cover empty and under-four-byte buffers too.
    Bytes b(rng() % 64);
    for (auto& x : b) {
      const uint32_t r = rng() % 8;
      // r of 0 to 3 gives a 00 byte (half the bytes), 4 or 5 gives 01 (a quarter), the rest are
      // random.
      x = r < 4 ? 0 : r < 6 ? 1 : uint8_t(rng());
    }
    // Half the rounds plant a B3 so that 00 00 01 B3 matches happen often.
    if (!b.empty() && rng() % 2) b[rng() % b.size()] = 0xB3;
    int code, ref_code;
    const int64_t got = utils_next_start_code(b.data(), int64_t(b.size()), &code);
    ASSERT_EQ(got, ref_next_start_code(b, &ref_code)) << round << " " << ::testing::PrintToString(b);
    ASSERT_EQ(code, ref_code) << round;
    for (uint32_t c : codes) {
      uint32_t out, ref_out;
      ASSERT_EQ(utils_next_usr_start_code(c, b.data(), int64_t(b.size()), &out), ref_usr(c, b, &ref_out))
          << round << " code " << c;
      ASSERT_EQ(out, ref_out);
    }
  }
}

// Both ends are trimmed in the result; source_after shows the source loses its trailing whitespace
// in place while its leading spaces stay.
TEST(Utils, StripSpaces) {
  struct Case {
    const char* in;
    const char* out;
    const char* source_after;
  } cases[] = {
      {"  name.mpg \t\r\n", "name.mpg", "  name.mpg"},
      {"x", "x", "x"},
      {"", "", ""},
      {" \t ", "", ""},
      {"a b  ", "a b", "a b"},
  };
  for (const auto& c : cases) {
    std::string src = c.in;
    std::vector<char> text(src.begin(), src.end());
    text.push_back(0);
    char out[64];
    utils_strip_spaces(out, text.data());
    EXPECT_STREQ(out, c.out) << '"' << c.in << '"';
    EXPECT_STREQ(text.data(), c.source_after);
  }
  // Output and input may be the same buffer.
  char in_place[] = "  both  ";
  utils_strip_spaces(in_place, in_place);
  EXPECT_STREQ(in_place, "both");
}

TEST(Utils, FileSizeAndSequenceEnd) {
  const std::string dir = tsupport::temp_dir();
  const std::string path = dir + "/s.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs("0123456789", f);
  // The end code is four bytes, so 10 text bytes plus 4 give the 14 checked below.
  EXPECT_EQ(utils_write_sequence_end_code(f), 4);
  std::fclose(f);
  EXPECT_EQ(utils_get_file_size(path.c_str()), 14);
  const Bytes data = tsupport::read_file(path);
  EXPECT_EQ(Bytes(data.end() - 4, data.end()), (Bytes{0, 0, 1, 0xB7}));
  // A missing file and a null name both report size 0.
  EXPECT_EQ(utils_get_file_size((dir + "/none").c_str()), 0);
  EXPECT_EQ(utils_get_file_size(nullptr), 0);
  EXPECT_EQ(utils_write_sequence_end_code(nullptr), 0);
}

// Exact-size heap copy, so the sanitizer sees any read past the end.
struct UtilsExact {
  // At least one byte is allocated so an empty input still gets a block for delete[], while n
  // keeps the true length 0.
  explicit UtilsExact(const Bytes& b) : p(new uint8_t[b.size() ? b.size() : 1]), n(int64_t(b.size())) {
    std::copy(b.begin(), b.end(), p);
  }
  ~UtilsExact() { delete[] p; }
  uint8_t* p;
  int64_t n;
};

TEST(PacketScan, FindTsSyncOnRealTransportStream) {
  const Bytes ts = tsupport::read_file(tsupport::fixture("rw.ts"));
  ASSERT_GT(ts.size(), 1000u * 188);
  // 100 junk bytes in front.
  Bytes junk(100, 0x00);
  junk.insert(junk.end(), ts.begin(), ts.begin() + 400 * 188);
  UtilsExact a(junk);
  // Both modes land on offset 100, the first byte of the real packets after the junk.
  EXPECT_EQ(utils_find_ts_sync(a.p, a.n, 200, 0), 100);
  EXPECT_EQ(utils_find_ts_sync(a.p, a.n, 200, 1), 100);
  // 57 bytes inserted after packet 300: from inside packet 299 the next
  // whole run starts after the insertion.
  Bytes mid(ts.begin(), ts.begin() + 300 * 188);
  // The inserted bytes are all 0x47, so a sync-byte value alone does not mark a packet start; the
  // spacing of the run decides.
  mid.insert(mid.end(), 57, 0x47);
  mid.insert(mid.end(), ts.begin() + 300 * 188, ts.begin() + 600 * 188);
  const int64_t from = 299 * 188 + 5;
  UtilsExact b(Bytes(mid.begin() + from, mid.end()));
  // Starting 5 bytes into packet 299, packet 300 begins 188 - 5 = 183 bytes on, and the 57
  // inserted bytes push the answer to 240.
  EXPECT_EQ(utils_find_ts_sync(b.p, b.n, 10, 1), 188 - 5 + 57);
}

TEST(PacketScan, FindTsSyncLimits) {
  // 500 bytes asked for 200 packets: (500 - 188) / 188 = 1 packet checked.
  Bytes b(500, 0);
  b[30] = 0x47;
  UtilsExact one(b);
  // Only one packet is checked, so the lone 0x47 at 30 is accepted.
  EXPECT_EQ(utils_find_ts_sync(one.p, one.n, 200, 0), 30);
  b[30] = 0;
  b[200] = 0x47;  // beyond the first 188 candidates
  UtilsExact two(b);
  // Mode 0 gives -1 for a sync byte at 200, while mode 1 still finds it there.
  EXPECT_EQ(utils_find_ts_sync(two.p, two.n, 200, 0), -1);
  EXPECT_EQ(utils_find_ts_sync(two.p, two.n, 200, 1), 200);
  // Asking for zero packets finds nothing.
  EXPECT_EQ(utils_find_ts_sync(two.p, two.n, 0, 1), -1);
  EXPECT_EQ(utils_find_ts_sync(two.p, 375, 1, 1), -1);  // shorter than two packets
  EXPECT_EQ(utils_find_ts_sync(nullptr, 1000, 1, 1), -1);
}

// The result is the full PES header size, or 0 when the header is refused.
TEST(PacketScan, PesHeaderLength) {
  struct Case {
    Bytes b;
    int want;
  } cases[] = {
      {{0, 0, 1, 0xBE, 0x07, 0xEC, 0xFF, 0xFF, 0xFF}, 0},           // MPEG-1 style padding
      {{0, 0, 1, 0xBE, 0x07, 0xEC, 0x80, 0xFF, 0xFF}, 6},           // padding, '10' bits
      {{0, 0, 1, 0xE0, 0x00, 0x00, 0x81, 0x80, 0x05, 0x21}, 14},   // video with a PTS
      {{0, 0, 1, 0xBD, 0x07, 0xEC, 0x81, 0x80, 0x00}, 9},
      {{0, 0, 1, 0xC0, 0x07, 0xEC, 0x40, 0x80, 0x05}, 0},           // not '10'
      {{0, 0, 1, 0xBA, 0x44, 0x00, 0x84, 0x80, 0x05}, 0},           // pack header: id below BC
      {{0, 0, 1, 0xF2, 0x00, 0x10, 0x80, 0x80, 0x05}, 6},
      {{0, 0, 1, 0xE0, 0x00, 0x00, 0x81, 0x80}, 0},                 // 8 bytes
      {{0, 1, 1, 0xE0, 0x00, 0x00, 0x81, 0x80, 0x05}, 0},           // no prefix
  };
  // For example 0xE0 with flag bytes 81 80 and header_data_length 5 gives 9 + 5 = 14; 0xBD with
  // length 0 gives 9.
  for (const auto& c : cases) {
    UtilsExact e(c.b);
    EXPECT_EQ(pes_header_length(e.p, e.n), c.want) << ::testing::PrintToString(c.b);
  }
  EXPECT_EQ(pes_header_length(nullptr, 20), 0);
}

TEST(PacketScan, CountPicturesAgreesWithFfprobe) {
  for (const char* name : {"rw_m2i.m2v", "rw_pd.m2v"}) {
    const std::string path = tsupport::fixture(name);
    const Bytes b = tsupport::read_file(path);
    std::string out;
    // nb_read_frames is ffprobe's count of decoded video frames, the reference for the picture
    // count.
    ASSERT_EQ(tsupport::run("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                            "-of default=nw=1:nk=1 " + tsupport::sh_quote(path), &out), 0);
    EXPECT_EQ(utils_count_pictures(b.data(), int64_t(b.size())), std::stoi(out)) << name;
  }
  // 00 00 01 00 at offset 1 is one picture start code; cut to 4 bytes its id byte is missing and
  // none is counted.
  const Bytes tail = {7, 0, 0, 1, 0};
  UtilsExact e(tail);
  EXPECT_EQ(utils_count_pictures(e.p, e.n), 1);
  EXPECT_EQ(utils_count_pictures(e.p, 4), 0);
  EXPECT_EQ(utils_count_pictures(nullptr, 100), 0);
}

// The function returns 1 when the infos differ in coding format; bit rate, vbr, drop frame,
// progressive, stream id, pid and stream_word are ignored.
TEST(Utils, SameVideoInfoComparesCodingFormatOnly) {
  VideoInfo base;
  base.video_type = StreamKind::mpeg2_video;
  base.mpeg2 = 1;
  base.width = 720;
  base.height = 576;
  base.frame_rate = 25.0;
  base.bit_rate = 6000000;
  struct Case {
    const char* what;
    void (*change)(VideoInfo&);
    int differs;
  } cases[] = {
      {"same", [](VideoInfo&) {}, 0},
      {"kind", [](VideoInfo& v) { v.video_type = StreamKind::mpeg1_video; }, 1},
      {"mpeg2", [](VideoInfo& v) { v.mpeg2 = 0; }, 1},
      {"width", [](VideoInfo& v) { v.width = 704; }, 1},
      {"height", [](VideoInfo& v) { v.height = 480; }, 1},
      {"chroma", [](VideoInfo& v) { v.chroma_format = 2; }, 1},
      {"aspect", [](VideoInfo& v) { v.aspect_ratio_information = 3; }, 1},
      {"rate", [](VideoInfo& v) { v.frame_rate = 25.00011; }, 1},
      {"rate within", [](VideoInfo& v) { v.frame_rate = 25.00009; }, 0},
      {"bit rate", [](VideoInfo& v) { v.bit_rate = 1; }, 0},
      {"vbr", [](VideoInfo& v) { v.vbr = 1; }, 0},
      {"drop", [](VideoInfo& v) { v.drop_frame = 0; }, 0},
      {"progressive", [](VideoInfo& v) { v.progressive_sequence = 0; }, 0},
      {"stream id", [](VideoInfo& v) { v.stream_id = 0xE1; }, 0},
      {"pid", [](VideoInfo& v) { v.pid = 0x100; }, 0},
      {"after pid", [](VideoInfo& v) { v.stream_word = 5; }, 0},
  };
  // Both argument orders are checked so the comparison is symmetric.
  for (const auto& c : cases) {
    VideoInfo other = base;
    c.change(other);
    EXPECT_EQ(utils_same_video_info(base, other), c.differs) << c.what;
    EXPECT_EQ(utils_same_video_info(other, base), c.differs) << c.what;
  }
}

TEST(Utils, FileNames) {
  struct Ext {
    const char* name;
    const char* ext;
  } exts[] = {{"a.mpg", "mpg"}, {"a.b.M2V", "M2V"}, {"noext", nullptr}, {"dot.", nullptr},
              {"/dir.d/file", nullptr}, {"/dir.d/file.ts", "ts"}, {".mbs", "mbs"}, {nullptr, nullptr}};
  // The extension is the text after the last dot of the last path component; a dot only in a
  // directory name or a trailing dot gives null, while ".mbs" gives "mbs".
  for (const auto& e : exts) {
    const char* got = utils_get_extension(e.name);
    if (e.ext)
      EXPECT_STREQ(got, e.ext) << e.name;
    else
      EXPECT_EQ(got, nullptr) << (e.name ? e.name : "(null)");
  }
  // Matching ignores case, and the leading dot on the wanted extension is optional.
  EXPECT_EQ(utils_has_extension("clip.MBS", ".mbs"), 1);
  EXPECT_EQ(utils_has_extension("clip.mbs", "MBS"), 1);
  EXPECT_EQ(utils_has_extension("clip.mbsx", "mbs"), 0);
  EXPECT_EQ(utils_has_extension("clip", "mbs"), 0);

  // The result is 0 for equal strings and 1 otherwise, with no ordering sign.
  EXPECT_EQ(utils_compare_no_case("Movie.MPG", "movie.mpg"), 0);
  EXPECT_EQ(utils_compare_no_case("", ""), 0);
  EXPECT_EQ(utils_compare_no_case("abc", "abcd"), 1);
  EXPECT_EQ(utils_compare_no_case("abc", "abd"), 1);

  // A null old block gets a fresh copy; a new text that fits is written into the old block, a null
  // text returns the old block unchanged, and a longer one returns a new pointer released with
  // std::free.
  char* s = utils::replace_string("longer text", nullptr);
  ASSERT_STREQ(s, "longer text");
  char* same = utils::replace_string("short", s);  // fits: reused
  EXPECT_EQ(same, s);
  EXPECT_STREQ(same, "short");
  EXPECT_EQ(utils::replace_string(nullptr, same), same);
  char* grown = utils::replace_string("a much longer text than before", same);
  EXPECT_STREQ(grown, "a much longer text than before");
  std::free(grown);
}

TEST(Utils, FullPathname) {
  const std::string dir = tsupport::temp_dir();
  tsupport::write_file(dir + "/clip.m2v", Bytes{1});
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // Relative names resolve against the current directory, restored before the absolute-name
  // checks.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  char out[4096] = "unchanged";
  // "sub" does not exist, yet the name resolves to the file in the temp dir.
  EXPECT_EQ(utils_get_full_pathname("./sub/../clip.m2v", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), dir + "/clip.m2v");
  std::strcpy(out, "unchanged");
  // A failed call leaves the output buffer untouched.
  EXPECT_EQ(utils_get_full_pathname("missing.m2v", out, sizeof out), 0);  // must open
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(utils_get_full_pathname("clip.m2v", out, 8), 0);  // does not fit
  EXPECT_STREQ(out, "unchanged");
  ASSERT_EQ(chdir(cwd), 0);
  // An absolute name is taken as it is, existing or not.
  EXPECT_EQ(utils_get_full_pathname("/no/such/file.mpg", out, sizeof out), 1);
  EXPECT_STREQ(out, "/no/such/file.mpg");
  EXPECT_EQ(utils_get_full_pathname(nullptr, out, sizeof out), 0);
  EXPECT_EQ(utils_get_full_pathname("x", nullptr, 10), 0);
}

TEST(Utils, FileQueries) {
  const std::string path = tsupport::temp_dir() + "/f.bin";
  tsupport::write_file(path, Bytes(12345, 7));
  // A missing file gives a value of 0 rather than an empty result.
  EXPECT_EQ(utils_get_file_size64(path.c_str()).value(), 12345u);
  EXPECT_EQ(utils_get_file_size64((path + "x").c_str()).value(), 0u);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(utils_get_file_time(path.c_str()), int64_t(st.st_mtime));
  EXPECT_EQ(utils_get_file_time((path + "x").c_str()), 0);
  // Delete returns 1 for a removed file and 0 when it is already gone.
  EXPECT_EQ(utils_delete_file(path.c_str()), 1);
  EXPECT_EQ(utils_delete_file(path.c_str()), 0);

  const std::string date = utils_get_date_string();
  // 25 characters fit the "%a %b %d %H:%M:%S %Y" layout plus a final newline, which strptime
  // parses back.
  ASSERT_EQ(date.size(), 25u);
  EXPECT_EQ(date.back(), '\n');
  std::tm tm {};
  EXPECT_NE(strptime(date.c_str(), "%a %b %d %H:%M:%S %Y", &tm), nullptr) << date;
}

}  // namespace
