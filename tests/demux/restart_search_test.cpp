// The restart search and the length scan's time-code looks over a synthetic
// source, without a file: elementary video laid out as a join of parts, each
// with its own time codes, GOP length, bytes a frame and header rate. The
// breaks found must be the joins, with the frames that continue each part's
// codes from the parts before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "demux/length_scan.h"
#include "demux/restart_search.h"
#include "demux/scan_source.h"
#include "foundation/timecode.h"
#include "support/forty_joins.h"

namespace restart_search_fake {

using join_plan::JoinCase;
using join_plan::Part;

struct FakeGop {
  uint64_t start = 0, end = 0;
  uint32_t time_code = 0;  // the code it should carry, damaged or not
  int frames = 0;
  bool damaged = false;  // its GOP header carries no readable code
};

// Elementary video whose bytes hold real sequence, GOP and picture headers
// (what the header peek reads) and whose GOP parse is answered from the
// table of GOPs (what a full parse would find).
class FakeSource : public ScanSource {
 public:
  FakeSource(double fr, bool drop) : fr_(fr), drop_(drop) {}

  void add(const Part& p) {
    for (int i = 0; i < p.gops; ++i)
      add_gop(p.first_code + i * p.gop_frames, p.gop_frames, p.bytes_per_frame, p.header_rate, !p.open_gops);
    parts_.push_back(p);
  }
  // GOP i keeps its bytes but loses its time code.
  void damage(size_t i) {
    gops_[i].damaged = true;
    const uint64_t at = gops_[i].start + 12;  // its GOP header
    std::memset(&bytes_[at + 4], 0, 4);
  }
  const std::vector<FakeGop>& gops() const { return gops_; }
  LGOP record(size_t i) const {
    const FakeGop& f = gops_[i];
    LGOP g;
    g.start = FileOffset::from_u64(f.start);
    g.end = FileOffset::from_u64(f.end);
    g.byte_length = int(f.end - f.start);
    g.total_fields = 2 * f.frames;
    g.pic_count = f.frames;
    g.time_code = f.time_code;
    return g;
  }
  // The breaks a walk over every GOP finds: where a readable code is not
  // the one the codes before run on to.
  std::vector<RestartSearch::TcBreak> expected_breaks() const {
    std::vector<RestartSearch::TcBreak> out;
    int expect = tc25_to_frame(gops_[0].time_code, fr_) + gops_[0].frames;
    for (size_t i = 1; i < gops_.size(); ++i) {
      const FakeGop& g = gops_[i];
      if (g.damaged) {
        expect += g.frames;
        continue;
      }
      const int got = tc25_to_frame(g.time_code, fr_);
      if (std::abs(got - expect) > 1) out.push_back({FileOffset::from_u64(g.start), expect - got});
      expect = got + g.frames;
    }
    return out;
  }
  int total_frames() const {
    int n = 0;
    for (const FakeGop& g : gops_) n += g.frames;
    return n;
  }

  bool walk_headers = false;  // headers_between answers from the table
  int parses = 0;
  const ByteWindow* lent = nullptr;

  uint64_t file_size() const override { return bytes_.size(); }
  uint64_t end_of_data() const override { return bytes_.size(); }
  int read_at(FileOffset at, uint8_t* dst, int n) override {
    if (at.value() >= bytes_.size() || n <= 0) return 0;
    const int got = int(std::min<uint64_t>(uint64_t(n), bytes_.size() - at.value()));
    std::memcpy(dst, bytes_.data() + at.value(), size_t(got));
    return got;
  }
  bool plain_file() const override { return false; }
  double frame_rate() override { return fr_; }
  bool elementary_video() const override { return true; }
  bool program_packets() const override { return false; }
  int video_version() const override { return 2; }
  int average_gop_length() const override { return parts_.empty() ? 0 : parts_[0].gop_frames; }
  int gop_bytes_estimate() override {
    return parts_.empty() ? 65536 : int(parts_[0].bytes_per_frame * fr_);
  }
  bool parse_gop_with_tc(FileOffset from, LGOP* g) override {
    ++parses;
    auto it = std::lower_bound(gops_.begin(), gops_.end(), from.value(),
                               [](const FakeGop& f, uint64_t at) { return f.start < at; });
    for (int n = 0; n < 5 && it != gops_.end(); ++n, ++it) {
      if (it->damaged) continue;
      *g = record(size_t(it - gops_.begin()));
      return true;
    }
    return false;
  }
  bool parse_carries_over() const override { return false; }
  int peek_gop_start(FileOffset, FileOffset*, uint32_t*) override { return -1; }
  bool headers_between(const LGOP& first, const LGOP& last, std::vector<HeaderGop>* out) override {
    out->clear();
    if (!walk_headers) return false;
    for (const FakeGop& f : gops_) {
      if (f.start < first.end.value() || f.start >= last.start.value()) continue;
      // A code the walk cannot read comes without its marker bit.
      out->push_back({f.start, f.end, f.damaged ? 0u : f.time_code, 2 * f.frames, {}, false});
    }
    return !out->empty();
  }
  void lend_window(const ByteWindow* window) override { lent = window; }

 private:
  void put_start_code(int code) {
    const uint8_t b[4] = {0, 0, 1, uint8_t(code)};
    bytes_.insert(bytes_.end(), b, b + 4);
  }
  // 352x288, aspect 1, the frame rate's code, the rate in 400 bit/s units
  // (0x3FFFF: variable), marker, VBV size 20, no matrices.
  void put_sequence_header(int header_rate) {
    put_start_code(0xB3);
    const uint32_t rate = header_rate > 0 ? uint32_t(header_rate / 400) : 0x3FFFFu;
    const uint8_t rate_code = fr_ > 29 ? 4 : 3;
    const uint32_t w = (rate << 14) | (1u << 13) | (20u << 3);
    const uint8_t b[8] = {0x16, 0x01, 0x20, uint8_t(0x10 | rate_code),
                          uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
    bytes_.insert(bytes_.end(), b, b + 8);
  }
  // time_code(25) closed_gop(1) broken_link(1) reserved(5)
  void put_gop_header(uint32_t code, bool closed) {
    put_start_code(0xB8);
    const uint32_t w = (code << 7) | (closed ? 1u << 6 : 0u);
    const uint8_t b[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
    bytes_.insert(bytes_.end(), b, b + 4);
  }
  // temporal_reference(10) picture_coding_type(3) vbv_delay(16), then a
  // slice start code and filler up to `size` bytes.
  void put_picture(int tr, int type, int size) {
    const size_t at = bytes_.size();
    put_start_code(0x00);
    const uint8_t b[4] = {uint8_t(tr >> 2), uint8_t(((tr & 3) << 6) | (type << 3) | 7), 0xFF, 0xF8};
    bytes_.insert(bytes_.end(), b, b + 4);
    put_start_code(0x01);
    bytes_.resize(at + size_t(std::max(size, 16)), 0xFF);
  }
  void add_gop(int code_frame, int frames, int bytes_per_frame, int header_rate, bool closed) {
    FakeGop g;
    g.start = bytes_.size();
    g.time_code = tc25_word_from_frame(code_frame, fr_, drop_ ? 1 : 0);
    g.frames = frames;
    put_sequence_header(header_rate);
    put_gop_header(g.time_code, closed);
    for (int i = 0; i < frames; ++i) put_picture(i, i == 0 ? 1 : 2, bytes_per_frame - (i == 0 ? 20 : 0));
    g.end = bytes_.size();
    gops_.push_back(g);
  }

  double fr_;
  bool drop_;
  std::vector<uint8_t> bytes_;
  std::vector<FakeGop> gops_;
  std::vector<Part> parts_;
};

std::string print_breaks(const std::vector<RestartSearch::TcBreak>& b) {
  std::string s;
  for (const auto& x : b) s += std::to_string(x.at.value()) + ":" + std::to_string(x.frames) + " ";
  return s;
}

void build(const JoinCase& c, FakeSource* src) {
  for (const Part& p : c.parts) src->add(p);
  for (size_t i : c.damaged) src->damage(i);
}

// The frames from the first GOP's code to the last GOP's end, its code
// continued by every break: the length the open takes from the codes.
int counted_frames(FakeSource& src, const std::vector<RestartSearch::TcBreak>& breaks, double fr) {
  const auto& g = src.gops();
  int correction = 0;
  for (const auto& b : breaks) correction += b.frames;
  return tc25_to_frame(g.back().time_code, fr) + correction + g.back().frames - tc25_to_frame(g.front().time_code, fr);
}

const std::vector<JoinCase>& join_cases() {
  static const std::vector<JoinCase> cases = {
      {"three_parts_from_zero", 25.0, false, {{20, 12, 3000}, {25, 12, 3000}, {18, 12, 3000}}, {}},
      {"drop_frame_past_a_minute", 30000.0 / 1001.0, true, {{130, 15, 300}, {140, 15, 300}, {40, 15, 300}}, {}},
      {"short_low_rate_part", 25.0, false, {{30, 12, 4000}, {2, 12, 900}, {30, 12, 4000}}, {}},
      {"first_header_rate_far_below", 25.0, false,
       {{20, 12, 1000, 0, 200000}, {30, 12, 9000, 0, 1800000}, {30, 12, 9000, 0, 1800000}}, {}},
      {"parts_at_rates_apart", 25.0, false, {{24, 15, 1500}, {24, 12, 7000}, {24, 15, 2500}}, {}},
      {"damaged_codes_inside_parts", 25.0, false, {{20, 12, 3000}, {20, 12, 3000}, {20, 12, 3000}}, {5, 27, 48}},
      {"ten_short_parts", 25.0, false,
       {{3, 12, 3000}, {4, 12, 3000}, {3, 12, 3000}, {5, 12, 3000}, {3, 12, 3000},
        {4, 12, 3000}, {3, 12, 3000}, {6, 12, 3000}, {3, 12, 3000}, {4, 12, 3000}},
       {}},
      {"parts_from_ten_hours", 25.0, false,
       {{20, 12, 3000, 900000}, {20, 12, 3000, 900000}, {20, 12, 3000, 900000}}, {}},
      {"parts_at_their_own_codes", 25.0, false,
       {{20, 12, 3000, 0}, {20, 12, 3000, 5000}, {20, 12, 3000, 300}, {20, 12, 3000, 90000}}, {}},
      {"one_gop_parts_between", 25.0, false,
       {{15, 12, 3000}, {1, 12, 3000}, {1, 15, 800}, {15, 12, 3000}}, {}},
      {"codes_jump_ahead_at_one_header_rate", 25.0, false,
       {{20, 12, 3000, 0, 600000}, {20, 12, 3000, 300, 600000}, {20, 12, 3000, 600, 600000}}, {}},
      {"one_recording", 25.0, false, {{60, 12, 3000}}, {}},
  };
  return cases;
}

class RestartSearchJoin : public ::testing::TestWithParam<JoinCase> {};

// The probes alone (no header walk): every join found where it is, with
// the frames that continue the codes, and the whole join counted.
TEST_P(RestartSearchJoin, ProbesFindEveryJoin) {
  const JoinCase& c = GetParam();
  FakeSource src(c.fr, c.drop);
  build(c, &src);
  const std::vector<LGOP> ends = {src.record(0), src.record(src.gops().size() - 1)};
  RestartSearch::TcRestarts found;
  EXPECT_TRUE(RestartSearch(src).find(ends, &found));
  const auto want = src.expected_breaks();
  EXPECT_EQ(print_breaks(found.breaks), print_breaks(want));
  EXPECT_EQ(counted_frames(src, found.breaks, c.fr), src.total_frames());
  EXPECT_EQ(src.lent, nullptr) << "the window lent to the parser outlives the search";
  EXPECT_GT(found.bytes_per_frame, 0);
}

// The length the open takes from the breaks found: every part's frames,
// trusted where it agrees with the header's rate or, where that rate
// misleads (a first part's header far below the rest), with the bytes a
// frame of the GOPs the search read; neither: the breaks are not trusted.
TEST_P(RestartSearchJoin, CorrectedLengthHoldsEveryPart) {
  const JoinCase& c = GetParam();
  FakeSource src(c.fr, c.drop);
  build(c, &src);
  const LGOP first = src.record(0), last = src.record(src.gops().size() - 1);
  RestartSearch::TcRestarts found;
  RestartSearch(src).find({first, last}, &found);
  const double seconds = src.total_frames() / c.fr;
  RestartSearch::Corrected got;
  for (const double rate_length : {0.0, seconds, seconds * 3, seconds / 3})
    EXPECT_TRUE(RestartSearch::corrected_length(c.fr, first, last, found, rate_length, double(src.file_size()), &got))
        << rate_length;
  EXPECT_NEAR(got.length * c.fr, src.total_frames(), 1e-6);
  EXPECT_EQ(got.last_frame + last.frames() - tc25_to_frame(first.time_code, c.fr), src.total_frames());
  // A header rate five times off: the bytes a frame vouch, or nothing does.
  EXPECT_TRUE(RestartSearch::corrected_length(c.fr, first, last, found, seconds * 6, double(src.file_size()), &got));
  RestartSearch::TcRestarts unread = found;
  unread.bytes_per_frame = 0;
  EXPECT_FALSE(RestartSearch::corrected_length(c.fr, first, last, unread, seconds * 6, double(src.file_size()), &got));
  EXPECT_FALSE(RestartSearch::corrected_length(c.fr, first, last, unread, seconds / 6, double(src.file_size()), &got));
}

// The header walk gives the same breaks without a parse, a GOP whose code
// cannot be read running on from the one before.
TEST_P(RestartSearchJoin, HeaderWalkAgreesWithProbes) {
  const JoinCase& c = GetParam();
  FakeSource src(c.fr, c.drop);
  build(c, &src);
  src.walk_headers = true;
  const std::vector<LGOP> ends = {src.record(0), src.record(src.gops().size() - 1)};
  RestartSearch::TcRestarts found;
  EXPECT_FALSE(RestartSearch(src).find(ends, &found));
  EXPECT_EQ(src.parses, 0);
  EXPECT_EQ(print_breaks(found.breaks), print_breaks(src.expected_breaks()));
  EXPECT_EQ(counted_frames(src, found.breaks, c.fr), src.total_frames());
}

// The length scan's looks: samples over a join whose codes start again
// see them go back and do not vouch for a run; one recording's run on.
TEST_P(RestartSearchJoin, LengthScanSeesRestarts) {
  const JoinCase& c = GetParam();
  FakeSource src(c.fr, c.drop);
  build(c, &src);
  const LGOP first = src.record(0), last = src.record(src.gops().size() - 1);
  // Parts whose codes start again (go back); a jump ahead within the
  // samples' pace spread is the search's to find, not the samples'.
  const auto breaks = src.expected_breaks();
  const bool joined = std::any_of(breaks.begin(), breaks.end(), [](const auto& b) { return b.frames > 0; });
  LengthScan scan(src);
  EXPECT_FALSE(joined && scan.sampled_tc_run_on(first, last));
  std::vector<LGOP> samples;
  const bool back = scan.sampled_tc_goes_back(first, last, &samples);
  if (!joined) EXPECT_FALSE(back);
  ASSERT_GE(samples.size(), 2u);
  EXPECT_EQ(samples.front().start.value(), first.start.value());
  EXPECT_EQ(samples.back().start.value(), last.start.value());
  for (size_t i = 1; i < samples.size(); ++i) EXPECT_TRUE(samples[i - 1].start.less(samples[i].start));
}

INSTANTIATE_TEST_SUITE_P(Joins, RestartSearchJoin, ::testing::ValuesIn(join_cases()),
                         [](const ::testing::TestParamInfo<JoinCase>& i) { return i.param.name; });

// The breaks an open finds: the length scan's look, then, where the codes
// do not run on and no header walk answered, the restart search's probes.
std::vector<RestartSearch::TcBreak> open_breaks(FakeSource& src, bool* estimated) {
  const LGOP first = src.record(0), last = src.record(src.gops().size() - 1);
  std::vector<HeaderGop> kept;
  RestartSearch::TcRestarts found;
  bool exact = false;
  if (LengthScan(src).codes_run_on(first, last, 1, double(first.byte_length), &kept, &found, &exact, estimated))
    return {};
  if (!exact) RestartSearch(src).find({first, last}, &found);
  return found.breaks;
}

class FortyJoins : public ::testing::TestWithParam<JoinCase> {};

// A tool's open (every GOP header walked where they read plainly), the
// same open when the headers cannot be walked (the probes alone), and an
// editor window's open from samples followed by the walk: each counts the
// sum of the clips, or the window's says its count is an estimate.
TEST_P(FortyJoins, CountTheSumOfTheirClipsAtOpenAndAfterTheWalk) {
  const JoinCase& c = GetParam();
  FakeSource src(c.fr, c.drop);
  build(c, &src);
  const int want = src.total_frames();
  src.walk_headers = true;
  bool estimated = true;
  EXPECT_EQ(counted_frames(src, open_breaks(src, &estimated), c.fr), want) << "open";
  EXPECT_FALSE(estimated);
  {
    LengthEstimateScope window;
    const int sampled = counted_frames(src, open_breaks(src, &estimated), c.fr);
    EXPECT_TRUE(sampled == want || estimated) << "an estimate of " << sampled << " taken for exact";
  }
  EXPECT_EQ(counted_frames(src, open_breaks(src, &estimated), c.fr), want) << "after the walk";
  src.walk_headers = false;
  EXPECT_EQ(counted_frames(src, open_breaks(src, &estimated), c.fr), want) << "probes";
}

INSTANTIATE_TEST_SUITE_P(Joins, FortyJoins, ::testing::ValuesIn(join_plan::forty_joins()),
                         [](const ::testing::TestParamInfo<JoinCase>& i) { return i.param.name; });

// The parts laid out, the header walk allowed or not; the GOPs made.
size_t add_parts(FakeSource* src, const std::vector<Part>& parts, bool walk) {
  for (const Part& p : parts) src->add(p);
  src->walk_headers = walk;
  return src->gops().size();
}

// A file of few GOPs is judged from every GOP's headers: 1 with the GOPs
// between kept, 0 at a join, -1 where the headers cannot tell.
TEST(LengthScanHeaders, FewGopsJudgedFromEveryHeader) {
  struct Case {
    const char* name;
    std::vector<Part> parts;
    bool walk;
    int want;
  };
  const std::vector<Case> cases = {
      {"one_recording", {{20, 12, 3000}}, true, 1},
      {"two_parts", {{10, 12, 3000}, {10, 12, 3000}}, true, 0},
      {"headers_unread", {{20, 12, 3000}}, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource src(25.0, false);
    const size_t n = add_parts(&src, c.parts, c.walk);
    std::vector<HeaderGop> kept;
    const int got = LengthScan(src).header_tc_run_on(src.record(0), src.record(n - 1), int(n),
                                                    double(src.file_size()), &kept);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(kept.size(), got == 1 ? n - 2 : 0u);
  }
}

// A file of many GOPs: every header walked where they read plainly (its
// breaks handed on, exact); under a LengthEstimateScope the samples answer
// instead and say so; headers the walk cannot read leave it to the search.
TEST(LengthScanHeaders, ManyGopsWalkedOrEstimated) {
  struct Case {
    const char* name;
    std::vector<Part> parts;
    bool walk, scope;
    bool want_on, want_exact, want_estimated;
  };
  const std::vector<Case> cases = {
      {"one_recording_walked", {{200, 12, 2000}}, true, false, true, true, false},
      {"jump_ahead_walked",
       {{40, 12, 3000, 0, 600000}, {40, 12, 3000, 500, 600000}, {40, 12, 3000, 1000, 600000}},
       true, false, false, true, false},
      // The samples' blind spot, which the background walk then mends.
      {"jump_ahead_estimated",
       {{40, 12, 3000, 0, 600000}, {40, 12, 3000, 500, 600000}, {40, 12, 3000, 1000, 600000}},
       true, true, true, false, true},
      {"headers_unread", {{40, 12, 3000}, {40, 12, 3000}}, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource src(25.0, false);
    const size_t n = add_parts(&src, c.parts, c.walk);
    const LGOP first = src.record(0), last = src.record(n - 1);
    std::vector<HeaderGop> kept;
    RestartSearch::TcRestarts walked;
    bool exact = true, estimated = true;
    bool on = false;
    {
      std::optional<LengthEstimateScope> scope;
      if (c.scope) scope.emplace();
      on = LengthScan(src).codes_run_on(first, last, 1, double(first.byte_length), &kept, &walked, &exact,
                                        &estimated);
    }
    EXPECT_EQ(on, c.want_on);
    EXPECT_EQ(exact, c.want_exact);
    EXPECT_EQ(estimated, c.want_estimated);
    EXPECT_TRUE(kept.empty());
    if (exact) EXPECT_EQ(print_breaks(walked.breaks), print_breaks(src.expected_breaks()));
  }
}

// A single recording's codes vouch for themselves from samples read up to
// their first picture only: no GOP is parsed.
TEST(LengthScanHeaders, OneRecordingRunsOnFromSamples) {
  FakeSource src(25.0, false);
  src.add({200, 12, 2000});
  const LGOP first = src.record(0), last = src.record(src.gops().size() - 1);
  EXPECT_TRUE(LengthScan(src).sampled_tc_run_on(first, last));
  EXPECT_EQ(src.parses, 0);
}

// The header peek over damaged bytes: a GOP header without a readable code
// is left to a full parse, a clean one is read up to its first picture.
TEST(ScanSourcePeek, ReadsCodesAndLeavesDamagedOnesToTheParse) {
  FakeSource src(25.0, false);
  src.add({4, 12, 3000, 100, 4000000});
  src.damage(1);
  ByteWindow window;
  FileOffset start;
  uint32_t code = 0;
  int rate = 0;
  ASSERT_EQ(src.peek_gop_time_code(FileOffset(0u), 1 << 20, &window, &start, &code, &rate), 1);
  EXPECT_EQ(start.value(), 0u);
  EXPECT_EQ(code, src.gops()[0].time_code);
  EXPECT_EQ(rate, 4000000);
  EXPECT_EQ(src.peek_gop_time_code(FileOffset::from_u64(100), 1 << 20, &window, &start, &code, &rate), -1);
  ASSERT_EQ(src.peek_gop_time_code(FileOffset::from_u64(src.gops()[2].start - 5), 1 << 20, &window, &start, &code),
            1);
  EXPECT_EQ(start.value(), src.gops()[2].start);
}

}  // namespace restart_search_fake
