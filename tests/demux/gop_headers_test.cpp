// GOPs read from their headers alone against the full GOP parse: where the
// header walk answers, it finds the same GOP starts and field counts, on
// whole streams and on damaged copies of them, and the records built from
// it are the parse's, field for field.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "demux/demuxer.h"
#include "demux/gop_headers.h"
#include "demux/goplist.h"
#include "demux/length_scan.h"
#include "foundation/start_code.h"
#include "foundation/timecode.h"
#include "support/support.h"

namespace {

using namespace tsupport;

struct FullGop {
  uint64_t start, end;
  uint32_t time_code;
  int fields;
  GOP record;  // as the parse left it, without its bytes
};

std::vector<FullGop> full_parse(DeMuxer& d) {
  std::vector<FullGop> out;
  GOP g;
  d.goto_offset(FileOffset(0u));
  for (int guard = 0; guard < 100000; ++guard) {
    const int pictures = d.parse_gop(&g, 0, 0, 0);
    if (pictures > 0) {
      out.push_back({g.start.value(), g.end.value(), g.time_code, g.total_fields, GOP()});
      out.back().record.copy_info(g);
    }
    if (!g.end.less(d.get_end_of_data()) || (pictures <= 0 && g.byte_length <= 0)) break;
    d.goto_offset(g.end);
  }
  return out;
}

// Walks the file from its first GOP to its last GOP's start, as the open
// does; where the walk answers, every GOP must be the full parse's. Returns
// whether it answered.
bool walk_agrees(const std::string& path, const std::string& what) {
  int err = 1;
  DeMuxer d(path.c_str(), &err, StreamKind::none, 0);
  if (err != 0 || !d.is_elementary() || d.get_video_es_count() <= 0) return false;
  const std::vector<FullGop> full = full_parse(d);
  if (full.size() < 2) return false;
  const std::vector<uint8_t> bytes = read_file(path);
  const StreamKind kind = d.get_stream_type();
  const int version = kind == StreamKind::mpeg2_video ? 3 : kind == StreamKind::mpeg1_video ? 2 : 0;
  if (version == 0) return false;
  // One GOP at a time, from its start to wherever the file ends, as the
  // restart search reads the GOPs it needs whole.
  std::vector<HeaderGop> one;
  for (size_t i = 0; i + 1 < full.size(); ++i) {
    const uint64_t at = full[i].start;
    if (!walk_gop_headers(bytes.data() + at, int64_t(bytes.size() - at), at, version, -1, &one, 1)) continue;
    EXPECT_EQ(one.size(), 1u) << what;
    if (one.size() != 1) continue;
    EXPECT_EQ(one[0].start, at) << what << " GOP " << i;
    EXPECT_EQ(one[0].end, full[i].end) << what << " GOP " << i;
    EXPECT_EQ(one[0].fields, full[i].fields) << what << " GOP " << i;
  }
  const uint64_t from = full.front().start, to = full.back().start;
  std::vector<HeaderGop> walked;
  const bool answered = walk_gop_headers(bytes.data() + from, int64_t(to - from), from, version, -1, &walked);
  // Read through a small buffer a stretch at a time, the walk reads the same.
  std::vector<HeaderGop> stretched;
  std::vector<uint8_t> buf(static_cast<size_t>(GopHeaderWalk::kMinStretch));
  auto read = [&](uint64_t at, uint8_t* dst, int64_t count) {
    const int64_t got = std::min<int64_t>(count, int64_t(bytes.size()) - int64_t(at));
    std::copy_n(bytes.data() + at, got, dst);
    return got;
  };
  EXPECT_EQ(walk_gop_headers_read(read, buf.data(), int64_t(buf.size()), from, int64_t(to - from), version, -1,
                                  &stretched),
            answered)
      << what;
  EXPECT_EQ(stretched.size(), walked.size()) << what;
  for (size_t i = 0; i < std::min(stretched.size(), walked.size()); ++i)
    EXPECT_TRUE(stretched[i].start == walked[i].start && stretched[i].end == walked[i].end &&
                stretched[i].fields == walked[i].fields && stretched[i].time_code == walked[i].time_code)
        << what << " GOP " << i;
  if (!answered) return false;
  EXPECT_EQ(walked.size(), full.size() - 1) << what;
  const double fr = d.get_frame_rate();
  int shift = 0;
  for (size_t i = 0; i < walked.size() && i + 1 < full.size(); ++i) {
    EXPECT_EQ(walked[i].start, full[i].start) << what << " GOP " << i;
    EXPECT_EQ(walked[i].end, full[i].end) << what << " GOP " << i;
    EXPECT_EQ(walked[i].fields, full[i].fields) << what << " GOP " << i;
    // The open shifts codes behind a restart: the shift may change only
    // where the walked codes do not run on.
    const int d_tc = tc25_to_frame(full[i].time_code, fr) - tc25_to_frame(walked[i].time_code, fr);
    if (i == 0 || d_tc != shift) {
      const bool runs_on = i > 0 && std::abs(tc25_to_frame(walked[i].time_code, fr) -
                                             tc25_to_frame(walked[i - 1].time_code, fr) - walked[i - 1].frames()) <= 1;
      EXPECT_TRUE(i == 0 ? d_tc == 0 : !runs_on) << what << " GOP " << i << " shift " << d_tc;
    }
    shift = d_tc;
  }
  return true;
}

TEST(GopHeaders, WalkAgreesWithTheFullParseOnEveryStream) {
  const std::string dir = fixtures_dir();
  std::string listing;
  run("ls " + sh_quote(dir) + " | grep -E '[.]m[12]v$'", &listing);
  for (const std::string& name : split_lines(listing)) walk_agrees(dir + "/" + name, name);
  // Plain GOPs of both MPEG versions, pulldown, interlace and joins read
  // from their headers: the walk is not merely giving up.
  for (const char* name : {"fa_sd.m2v", "m2c.m2v", "m1c.m1v", "pd.m2v", "il_tff.m2v", "join3.m2v", "hd.m2v"})
    EXPECT_TRUE(walk_agrees(fixture(name), name)) << name;
}

// A search of a fresh index goes straight to the GOP the open's header
// walk names (one parse beyond the index's build), and that GOP is the one
// a walk of the whole index finds for the frame.
TEST(GopHeaders, SearchParsesTheGopTheHeadersName) {
  struct Indexed {
    uint64_t start;
    int first_field, fields, pictures;
  };
  TSUPPORT_NEED_FIXTURES("m2c.m2v");
  // A time code one frame ahead still runs on, within the frame the open
  // allows: a walk numbers that GOP behind the one before, a parse of it
  // alone by its code.
  //   00 00 01 B8 | drop:1 hours:5 minutes:6 marker:1 seconds:6 pictures:6 closed:1 broken:1
  // A code that cannot be read (its marker bit lost) runs on as well.
  std::vector<uint8_t> ahead = read_file(fixture("m2c.m2v"));
  std::vector<uint8_t> lost = ahead;
  {
    StartCodeCursor c(ahead.data(), int64_t(ahead.size()));
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(c.find(0xB8));
    uint8_t* b = ahead.data() + c.offset() + 4;
    uint32_t w = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    ASSERT_LT((w >> 7) & 63, 24u);
    w += 1u << 7;
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(w >> (24 - 8 * i));
    std::memset(lost.data() + c.offset() + 4, 0, 4);
  }
  const std::string ahead_path = test_dir() + "/tc_ahead.m2v";
  const std::string lost_path = test_dir() + "/tc_lost.m2v";
  ASSERT_TRUE(write_file(ahead_path, ahead));
  ASSERT_TRUE(write_file(lost_path, lost));
  const std::vector<std::pair<std::string, std::string>> streams = {
      {"fa_sd.m2v", ""}, {"m2c.m2v", ""},   {"m1c.m1v", ""},   {"pd.m2v", ""},
      {"il_tff.m2v", ""}, {"join3.m2v", ""}, {"hd.m2v", ""},
      {"time code ahead", ahead_path},      {"time code lost", lost_path}};
  for (const auto& [name, made] : streams) {
    SCOPED_TRACE(name);
    if (made.empty()) TSUPPORT_NEED_FIXTURES(name);
    const std::string path = made.empty() ? fixture(name) : made;
    std::vector<Indexed> whole;
    {
      GOPList list(path.c_str());
      ASSERT_TRUE(list.is_open());
      ASSERT_EQ(list.build_index(), 0);
      GOP g;
      for (int n = list.get_first_gop(&g, 0), guard = 0; n > 0 && guard < 100000; ++guard) {
        whole.push_back({g.start.value(), g.first_field, g.total_fields, g.pic_count});
        n = list.next_gop(&g, 0);
      }
    }
    ASSERT_GE(whole.size(), 3u);
    const int frames = (whole.back().first_field + whole.back().fields + 1) >> 1;
    for (int mode : {0, 1}) {
      for (int n = 0; n < frames; n += 2) {
        GOPList list(path.c_str());
        ASSERT_TRUE(list.is_open());
        ASSERT_EQ(list.build_index(), 0);
        const bool named = !list.get_demuxer()->get_header_gops().empty() && n >= list.first()->end_frame() &&
                           n < list.last()->first_frame();
        const int parses = list.get_parse_count();
        GOP g;
        list.get_gop(n, &g, 1, mode);
        const auto holder = std::find_if(whole.begin(), whole.end(), [n](const Indexed& r) {
          return ((r.first_field + 1) >> 1) <= n && n < ((r.first_field + r.fields + 1) >> 1);
        });
        ASSERT_NE(holder, whole.end()) << "frame " << n;
        EXPECT_EQ(g.start.value(), holder->start) << "frame " << n << " mode " << mode;
        EXPECT_EQ(g.first_frame(), (holder->first_field + 1) >> 1) << "frame " << n << " mode " << mode;
        EXPECT_EQ(g.total_fields, holder->fields) << "frame " << n << " mode " << mode;
        EXPECT_EQ(g.pic_count, holder->pictures) << "frame " << n << " mode " << mode;
        if (named) {
          // Numbered as the walk numbers it, not by its time code alone.
          EXPECT_EQ(g.first_field, holder->first_field) << "frame " << n << " mode " << mode;
          EXPECT_EQ(list.get_parse_count(), parses + 1) << "frame " << n << " mode " << mode;
        }
      }
    }
  }
  // The plain streams keep the walk's GOPs: the search above was steered.
  for (const std::string& path : {fixture("fa_sd.m2v"), fixture("m1c.m1v"), ahead_path, lost_path}) {
    GOPList list(path.c_str());
    ASSERT_TRUE(list.is_open());
    EXPECT_FALSE(list.get_demuxer()->get_header_gops().empty()) << path;
  }
}

// Damage in and around the headers (bytes flipped right behind start
// codes, at random, stretches cut out): the walk gives up or agrees.
TEST(GopHeaders, DamagedStreamsGiveUpOrAgree) {
  const std::string dir = test_dir();
  int answered = 0;
  for (const char* name : {"m2c.m2v", "pd.m2v", "m1c.m1v", "join3.m2v"}) {
    const std::vector<uint8_t> clean = read_file(fixture(name));
    ASSERT_GT(clean.size(), 4096u) << name;
    std::vector<int64_t> codes;
    StartCodeCursor c(clean.data(), int64_t(clean.size()));
    while (c.find_if([](uint8_t x) { return x == 0x00 || x >= 0xB2; })) codes.push_back(c.offset());
    std::mt19937 rng(7);
    for (int round = 0; round < 24; ++round) {
      std::vector<uint8_t> b = clean;
      const int kind = round % 3;
      for (int k = 0; k < 4; ++k) {
        if (kind == 0) {
          const size_t at = size_t(codes[rng() % codes.size()]) + 4 + rng() % 6;
          if (at < b.size()) b[at] ^= uint8_t(1u << (rng() % 8));
        } else if (kind == 1) {
          b[rng() % b.size()] = uint8_t(rng());
        }
      }
      if (kind == 2) {
        const size_t at = rng() % (b.size() / 2), n = 1 + rng() % 5000;
        b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + n)));
      }
      const std::string path = dir + "/damaged_" + std::to_string(round) + "_" + name;
      ASSERT_TRUE(write_file(path, b));
      if (walk_agrees(path, path)) ++answered;
    }
  }
  EXPECT_GT(answered, 0);  // damage in the slices alone leaves the headers readable
}

// GOP records read from the headers alone (DeMuxer::walk_gops) against the
// full parse of the same GOPs: every field of the record, the picture table
// included, over streams of every shape the walk answers for and across the
// places it must leave to the parse.
void expect_same_record(const GOP& w, const GOP& p, const std::string& what) {
  EXPECT_EQ(w.start.value(), p.start.value()) << what;
  EXPECT_EQ(w.end.value(), p.end.value()) << what;
  EXPECT_EQ(w.byte_length, p.byte_length) << what;
  EXPECT_EQ(w.time_code, p.time_code) << what;
  EXPECT_EQ(w.total_fields, p.total_fields) << what;
  EXPECT_EQ(w.first_field, p.first_field) << what;
  EXPECT_EQ(w.pts, p.pts) << what;
  EXPECT_EQ(w.no_pts, p.no_pts) << what;
  EXPECT_EQ(w.vbs_offset, p.vbs_offset) << what;
  ASSERT_EQ(w.pic_count, p.pic_count) << what;
  for (int i = 0; i < w.pic_count; ++i) {
    EXPECT_EQ(w.get_pic_entry(i), p.get_pic_entry(i)) << what << " picture " << i;
    EXPECT_EQ(w.get_pic_type(i), p.get_pic_type(i)) << what << " picture " << i;
    EXPECT_EQ(w.get_pic_fields(i), p.get_pic_fields(i)) << what << " picture " << i;
    EXPECT_EQ(w.get_pic_flag(i), p.get_pic_flag(i)) << what << " picture " << i;
  }
}

// Small files keep the open's walk of their few GOPs, long ones the walk
// over every GOP header; opened for an editor window (a sampled length)
// a long one keeps none, and its GOPs are walked from the file.
TEST(GopHeaderRecords, EqualTheParsedRecordsFieldForField) {
  struct Case {
    const char* name;
    bool walks;  // plain GOPs: the walk must answer for most of them
  } cases[] = {
      {"sv_open.m2v", true},     {"sv_closed.m2v", true},  {"join2.m2v", true},   {"joinmany.m2v", true},
      {"pd.m2v", true},          {"sv_film.m2v", true},    {"il_bff.m2v", true},  {"m1c.m1v", true},
      {"fields_film.m2v", true}, {"tcr.m2v", true},        {"longgop.m2v", true}, {"sv_hd.m2v", true},
      {"long60.m2v", true},      {"fa_long.m2v", true},
      {"fields_cg.m2v", false},  {"jk_aheaddamaged.m2v", false}, {"odd.m2v", false}, {"cut_i2.m2v", false},
  };
  for (const Case& c : cases)
    for (const bool sampled : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (sampled ? " sampled" : ""));
      TSUPPORT_NEED_FIXTURES(c.name);
      const std::string path = fixture(c.name);
      int err = 1;
      // Both opened alike: the length scan decides the time-code restarts.
      std::unique_ptr<LengthEstimateScope> scope(sampled ? new LengthEstimateScope : nullptr);
      DeMuxer parsed(path.c_str(), &err, StreamKind::none, 0);
      ASSERT_EQ(err, 0);
      DeMuxer walked(path.c_str(), &err, StreamKind::none, 0);
      ASSERT_EQ(err, 0);
      scope.reset();
      const std::vector<FullGop> full = full_parse(parsed);
      ASSERT_GE(full.size(), 2u);
      // From the first GOP on in steps, as a forward walk of the index asks;
      // where a step gives nothing the parse reads that GOP.
      size_t i = 0, answered = 0;
      std::vector<GOP> step;
      GOP scratch;
      while (i < full.size()) {
        const int n = walked.walk_gops(FileOffset::from_u64(full[i].start), 5, &step);
        if (n <= 0) {
          // The parse takes the GOP: the demultiplexer's numbering goes on.
          walked.goto_offset(FileOffset::from_u64(full[i].start));
          ASSERT_GT(walked.parse_gop(&scratch, 0, 0, 0), 0) << "GOP " << i;
          ++i;
          continue;
        }
        for (int k = 0; k < n; ++k, ++i) {
          ASSERT_LT(i, full.size());
          expect_same_record(step[size_t(k)], full[i].record, "GOP " + std::to_string(i));
        }
        answered += size_t(n);
      }
      // The last GOP has no next one to end it: always the parse's.
      EXPECT_LT(answered, full.size());
      if (c.walks) EXPECT_GE(answered * 2, full.size()) << answered << " of " << full.size();
    }
}

// Past the end of the data, inside a GOP, or in a system stream the walk
// gives nothing and the parse decides.
TEST(GopHeaderRecords, GivesNothingWhereItCannotTell) {
  // An elementary stream walks from its first GOP, a program stream never.
  const struct {
    const char* name;
    int from_first;
  } files[] = {{"sv_open.m2v", 4}, {"sv_dvd.vob", 0}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    TSUPPORT_NEED_FIXTURES(f.name);
    GOPList list(fixture(f.name).c_str());
    ASSERT_TRUE(list.is_open());
    ASSERT_EQ(list.build_index(), 0);
    DeMuxer& d = *list.get_demuxer();
    std::vector<GOP> out;
    EXPECT_EQ(d.walk_gops(d.get_end_of_data(), 4, &out), 0);
    EXPECT_EQ(d.walk_gops(FileOffset(1u), 4, &out), 0);
    EXPECT_EQ(d.walk_gops(list.first()->start, 4, &out), f.from_first);
  }
  const std::string dir = temp_dir();
  const std::vector<uint8_t> bytes = read_file(fixture("sv_open.m2v"));
  ASSERT_GT(bytes.size(), 1000u);
  // Damage after the first GOP's pictures: the GOPs walked before it
  // stay as the parse reads them, none past it.
  std::vector<uint8_t> damaged = bytes;
  for (size_t k = bytes.size() / 2; k < bytes.size() / 2 + 64; ++k) damaged[k] = 0;
  damaged[bytes.size() / 2 + 61] = 1;
  damaged[bytes.size() / 2 + 62] = 0xC5;  // a system start code inside the video
  ASSERT_TRUE(write_file(dir + "/damaged.m2v", damaged));
  int err = 1;
  DeMuxer d((dir + "/damaged.m2v").c_str(), &err, StreamKind::none, 0);
  ASSERT_EQ(err, 0);
  std::vector<GOP> out;
  d.walk_gops(FileOffset(0u), 1000, &out);
  for (const GOP& g : out) EXPECT_LE(g.end.value(), bytes.size() / 2 + 64);
}

}  // namespace

// Where the open read the GOP headers, the index takes its first GOP from
// the length scan's parse instead of parsing it again: the record and the
// GOP header it keeps are what a parse of that GOP gives, and the GOP's
// bytes still come when it is read.
TEST(GopHeaders, IndexTakesTheFirstGopAsAParseGivesIt) {
  const std::string dir = fixtures_dir();
  std::string listing;
  run("ls " + sh_quote(dir) + " | grep -E '[.]m[12]v$'", &listing);
  int taken = 0;
  for (const std::string& name : split_lines(listing)) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    int err = 1;
    DeMuxer d(path.c_str(), &err, StreamKind::none, 0);
    if (err != 0 || !d.is_elementary() || d.get_video_es_count() <= 0) continue;
    GOP parsed;
    d.goto_offset(FileOffset(0u));
    if (d.parse_gop(&parsed, 0, 0, 0) <= 0) continue;
    GOPList list(path.c_str());
    if (!list.is_open() || list.build_index() != 0) continue;
    const bool from_scan = list.get_parse_count() == 0;
    taken += from_scan;
    GOP g;
    ASSERT_GT(list.get_first_gop(&g, 1), 0);
    EXPECT_EQ(g.start.value(), parsed.start.value());
    EXPECT_EQ(g.end.value(), parsed.end.value());
    EXPECT_EQ(g.byte_length, parsed.byte_length);
    EXPECT_EQ(g.time_code, parsed.time_code);
    EXPECT_EQ(g.total_fields, parsed.total_fields);
    ASSERT_EQ(g.pic_count, parsed.pic_count);
    for (int i = 0; i < g.pic_count; ++i) {
      EXPECT_EQ(g.get_pic_type(i), parsed.get_pic_type(i)) << i;
      EXPECT_EQ(g.get_pic_fields(i), parsed.get_pic_fields(i)) << i;
      EXPECT_EQ(g.get_pic_flag(i), parsed.get_pic_flag(i)) << i;
      EXPECT_EQ(g.get_pic_temporal_reference(i), parsed.get_pic_temporal_reference(i)) << i;
    }
    ASSERT_EQ(g.valid_bytes(), parsed.valid_bytes());
    EXPECT_TRUE(std::equal(g.data, g.data + g.valid_bytes(), parsed.data));
    const int at = start_code_find(parsed.data, parsed.valid_bytes(), 0xB8, 4);
    if (at >= 0) {
      GopHdr h;
      int pid = 0;
      const SeqHdr* seq = d.find_video_header(d.get_video_selection(&pid), pid);
      ASSERT_NE(seq, nullptr);
      h.set_frame_rate_code(seq->get_frame_rate_code());
      ASSERT_GT(h.decode(parsed.data + at, parsed.valid_bytes() - at), 0);
      EXPECT_EQ(list.get_time_code_word(), h.time_code);
      EXPECT_EQ(list.get_drop_frame_flag(), h.get_drop_frame_flag());
    }
  }
  // The plain streams whose headers the open reads take the record.
  EXPECT_GE(taken, 5);
}

// The walk fed a stretch at a time reads what it reads over the whole
// bytes: stretches that end on every kind of header, inside its prefix,
// inside its body, right behind it; and the reader over a small buffer
// with a file shorter than its buffer, or one that loses bytes while read.
TEST(GopHeaders, StretchesReadAsTheWholeBytes) {
  using State = GopHeaderWalk::State;
  auto same = [](const std::vector<HeaderGop>& a, const std::vector<HeaderGop>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].time_code != b[i].time_code ||
          a[i].fields != b[i].fields)
        return false;
    return true;
  };
  const int64_t min = GopHeaderWalk::kMinStretch;
  int stretched = 0;
  for (const char* name : {"m2c.m2v", "m1c.m1v", "il_tff.m2v", "join3.m2v", "pd.m2v", "hd.m2v"}) {
    SCOPED_TRACE(name);
    TSUPPORT_NEED_FIXTURES(name);
    const std::vector<uint8_t> bytes = read_file(fixture(name));
    const int version = std::string(name).find(".m1v") != std::string::npos ? 2 : 3;
    // GOPs start at their sequence header, if one leads, else their GOP header.
    std::vector<int64_t> gop_starts;
    {
      StartCodeCursor c(bytes.data(), int64_t(bytes.size()));
      int64_t seq = -1;
      while (c.next()) {
        if (c.code() == 0xB3) seq = c.offset();
        if (c.code() == 0xB8) gop_starts.push_back(seq >= 0 ? seq : c.offset());
        if (c.code() == 0x00 || (c.code() >= 0x01 && c.code() <= 0xAF) || c.code() == 0xB8) seq = -1;
      }
    }
    ASSERT_GE(gop_starts.size(), 3u);
    // From the first GOP to the last one's start, as the open walks them.
    const uint64_t from = uint64_t(gop_starts.front());
    const int64_t n = gop_starts.back() - int64_t(from);
    const uint8_t* b = bytes.data() + from;
    for (int max_gops : {0, 2}) {
      std::vector<HeaderGop> whole;
      const bool answered = walk_gop_headers(b, n, from, version, -1, &whole, max_gops);
      EXPECT_TRUE(answered || max_gops > 0);  // plain streams all read from their headers
      struct Cut {
        const char* what;
        int code;  // the code byte of the headers cut; -1 slices
        int64_t delta;  // from their prefix's first byte
      };
      const Cut cuts[] = {
          {"before a sequence header", 0xB3, 0},   {"in a sequence header's prefix", 0xB3, 2},
          {"before its code byte", 0xB3, 3},       {"in a sequence header", 0xB3, 9},
          {"before a GOP header", 0xB8, 0},        {"in a GOP header's prefix", 0xB8, 1},
          {"behind a GOP header's code", 0xB8, 4}, {"in a GOP header", 0xB8, 6},
          {"before a picture", 0x00, 0},           {"in a picture's prefix", 0x00, 2},
          {"before its code byte", 0x00, 3},       {"in a picture header", 0x00, 7},
          {"before an extension", 0xB5, 0},        {"in an extension", 0xB5, 5},
          {"before a first slice", 0x01, 0},       {"in a slice's prefix", 0x01, 2},
          {"behind a slice's code", 0x01, 4},
      };
      for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        std::vector<int64_t> ends;  // offsets from `from`
        StartCodeCursor c(b, n);
        while (c.find(cut.code)) ends.push_back(c.offset() + cut.delta);
        // A few walks, each with its first stretch ending at a header of
        // this kind, its later ones at the next such header a stretch on.
        const size_t step = std::max<size_t>(1, ends.size() / 6);
        for (size_t first = 0; first < ends.size(); first += step) {
          if (ends[first] < min || ends[first] >= n) continue;
          std::vector<HeaderGop> fed;
          GopHeaderWalk w(from, n, version, -1, &fed, max_gops);
          int64_t end = ends[first];
          State s = State::more;
          for (int guard = 0; s == State::more && guard < 10000; ++guard) {
            const int64_t at = int64_t(w.resume() - from);
            ASSERT_TRUE(at >= 0 && at < n);
            if (end < at + min) {
              const auto next = std::lower_bound(ends.begin(), ends.end(), at + min);
              end = next == ends.end() ? n : std::min(*next, n);
            }
            s = w.feed(b + at, end - at);
            ++stretched;
          }
          EXPECT_EQ(s, answered ? State::done : State::failed);
          EXPECT_TRUE(same(fed, whole)) << "first stretch to " << ends[first];
        }
      }
      // The reader: buffers of the shortest stretch, a few of them, and
      // more than the file holds.
      for (int64_t size : {min, 3 * min + 5, n + 4096}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> buf(static_cast<size_t>(size));
        int reads = 0;
        auto read = [&](uint64_t at, uint8_t* dst, int64_t count) {
          ++reads;
          EXPECT_GE(at, from);
          EXPECT_LE(at + uint64_t(count), bytes.size());
          std::copy_n(bytes.data() + at, count, dst);
          return count;
        };
        std::vector<HeaderGop> got;
        EXPECT_EQ(walk_gop_headers_read(read, buf.data(), size, from, n, version, -1, &got, max_gops), answered);
        EXPECT_TRUE(same(got, whole));
        if (size > n && max_gops == 0) EXPECT_EQ(reads, 1);
      }
    }
    // A file that loses its last bytes while read: the walk gives up
    // (what it read behind the new end would not be the file).
    std::vector<uint8_t> buf(static_cast<size_t>(min));
    for (int64_t keep : {n - 1, n / 2, min + 3}) {
      auto read = [&](uint64_t at, uint8_t* dst, int64_t count) {
        const int64_t got = std::clamp<int64_t>(int64_t(from) + keep - int64_t(at), 0, count);
        std::copy_n(bytes.data() + at, got, dst);
        return got;
      };
      std::vector<HeaderGop> got;
      EXPECT_FALSE(walk_gop_headers_read(read, buf.data(), min, from, n, version, -1, &got)) << keep;
    }
  }
  EXPECT_GT(stretched, 100);
}

namespace {

// The GOP header time codes of bytes[from, to) moved by `frames`.
void shift_time_codes(std::vector<uint8_t>* bytes, size_t from, size_t to, int frames, double fr) {
  StartCodeCursor c(bytes->data() + from, int64_t(to - from));
  while (c.find(0xB8)) {
    uint8_t* b = bytes->data() + from + size_t(c.offset()) + 4;
    const uint32_t w = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    const uint32_t code = tc25_word_from_frame(tc25_to_frame(w >> 7, fr) + frames, fr, int(w >> 31));
    const uint32_t moved = code << 7 | (w & 0x7F);
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(moved >> (24 - 8 * i));
  }
}

// full_parse of the file at path (nothing where it does not open).
std::vector<FullGop> full_parse_of(const std::string& path) {
  int err = 1;
  DeMuxer d(path.c_str(), &err, StreamKind::none, 0);
  EXPECT_EQ(err, 0) << path;
  return err == 0 ? full_parse(d) : std::vector<FullGop>();
}

// The index an open of path builds: full's GOPs and frame count, with at
// most most_parses GOPs parsed (-1: any number).
void expect_index_of_full_parse(const std::string& path, const std::vector<FullGop>& full, int most_parses) {
  GOPList list(path.c_str());
  ASSERT_TRUE(list.is_open());
  ASSERT_EQ(list.build_index(), 0);
  int fields = 0;
  for (const FullGop& g : full) fields += g.fields;
  EXPECT_EQ(list.get_total_frames(), fields / 2);
  if (most_parses >= 0) EXPECT_LE(list.get_parse_count(), most_parses);
  GOP g;
  size_t i = 0;
  for (int n = list.get_first_gop(&g, 0); n > 0 && i < full.size(); n = list.next_gop(&g, 0), ++i) {
    EXPECT_EQ(g.start.value(), full[i].start) << i;
    EXPECT_EQ(g.end.value(), full[i].end) << i;
    EXPECT_EQ(g.total_fields, full[i].fields) << i;
    EXPECT_EQ(g.pic_count, full[i].record.pic_count) << i;
  }
  EXPECT_EQ(i, full.size());
}

}  // namespace

// Recordings joined one after another whose first GOP is a lone I picture
// (what a recorder writes while its encoder starts): the open's walk keeps
// reading past such GOPs where the code behind runs on from them, and the
// count and the index are the full parse's. Where the code behind steps,
// the walk leaves the join to the search, with the same answer.
TEST(GopHeaders, JoinsOpeningWithALoneIPictureAreWalked) {
  TSUPPORT_NEED_FIXTURES("m2c.m2v");
  const std::vector<uint8_t> source = read_file(fixture("m2c.m2v"));
  const std::vector<FullGop> gops = full_parse_of(fixture("m2c.m2v"));
  ASSERT_GE(gops.size(), 3u);
  ASSERT_EQ(gops[0].start, 0u);
  // The first GOP cut behind its I picture: up to its second picture header.
  size_t lone_end = 0;
  {
    StartCodeCursor c(source.data(), int64_t(gops[0].end));
    ASSERT_TRUE(c.find(0x00));
    ASSERT_TRUE(c.find(0x00));
    lone_end = size_t(c.offset());
  }
  const double fr = 25;
  // A part: the lone I picture, then the source from its second GOP on.
  auto part = [&](bool runs_on, size_t gop_count) {
    std::vector<uint8_t> p(source.begin(), source.begin() + long(lone_end));
    const size_t rest = p.size();
    p.insert(p.end(), source.begin() + long(gops[1].start), source.begin() + long(gops[gop_count].end));
    if (runs_on) shift_time_codes(&p, rest, p.size(), 1 - gops[0].fields / 2, fr);
    return p;
  };
  for (const bool runs_on : {true, false}) {
    SCOPED_TRACE(runs_on ? "codes run on" : "codes step");
    // Three parts, then one of the lone I picture and a GOP: the walk meets
    // such GOPs in its middle and right before the last GOP.
    std::vector<uint8_t> joined;
    for (int k = 0; k < 3; ++k) {
      const std::vector<uint8_t> p = part(runs_on, gops.size() - 1);
      joined.insert(joined.end(), p.begin(), p.end());
    }
    const std::vector<uint8_t> tail = part(runs_on, 1);
    joined.insert(joined.end(), tail.begin(), tail.end());
    const std::string path = test_dir() + (runs_on ? "/lone_i_on.m2v" : "/lone_i_step.m2v");
    ASSERT_TRUE(write_file(path, joined));
    const std::vector<FullGop> full = full_parse_of(path);
    ASSERT_GE(full.size(), 4u);

    // The walk itself: it gives up at the first lone I picture unless told
    // to keep such GOPs, and then marks exactly those.
    const uint64_t from = full.front().end, to = full.back().start;
    std::vector<uint8_t> buf(static_cast<size_t>(GopHeaderWalk::kMinStretch));
    auto read = [&](uint64_t at, uint8_t* dst, int64_t count) {
      std::copy_n(joined.data() + at, count, dst);
      return count;
    };
    std::vector<HeaderGop> walked;
    EXPECT_FALSE(walk_gop_headers_read(read, buf.data(), int64_t(buf.size()), from, int64_t(to - from), 3, -1, &walked,
                                       0, true));
    ASSERT_TRUE(walk_gop_headers_read(read, buf.data(), int64_t(buf.size()), from, int64_t(to - from), 3, -1, &walked,
                                      0, true, true));
    ASSERT_EQ(walked.size(), full.size() - 2);
    int lone = 0;
    for (size_t i = 0; i < walked.size(); ++i) {
      const FullGop& g = full[i + 1];
      EXPECT_EQ(walked[i].start, g.start) << i;
      EXPECT_EQ(walked[i].end, g.end) << i;
      EXPECT_EQ(walked[i].fields, g.fields) << i;
      EXPECT_EQ(walked[i].intra_only, g.record.pic_count == 1) << i;
      EXPECT_EQ(walked[i].pictures.empty(), walked[i].intra_only) << i;
      lone += walked[i].intra_only;
    }
    EXPECT_EQ(lone, 3);

    // The open and the index: the full parse's GOPs and count; walked, only
    // the lone I pictures and the ends are parsed.
    expect_index_of_full_parse(path, full, runs_on ? lone + 2 : -1);
  }
}

// A walk split where gop_walk_split says, its halves walked apart, reads
// the GOPs one walk reads, on clean streams and on damaged copies (where
// the one walk gives up, a half does too); and the open's walk of a file
// long enough to be split on two threads, with the file cached and with it
// dropped from the cache (the second thread then gives up and the first
// reads on), gives the full parse's index.
TEST(GopHeaders, SplitWalksReadAsOneWalk) {
  auto walk = [](const std::vector<uint8_t>& b, uint64_t from, uint64_t to, int version,
                 std::vector<HeaderGop>* out) {
    GopHeaderWalk w(from, int64_t(to - from), version, -1, out, 0, false, true);
    return w.feed(b.data() + from, int64_t(to - from)) == GopHeaderWalk::State::done;
  };
  auto same = [](const HeaderGop& a, const HeaderGop& b) {
    return a.start == b.start && a.end == b.end && a.time_code == b.time_code && a.fields == b.fields &&
           a.intra_only == b.intra_only;
  };
  int splits = 0;
  for (const char* name : {"m2c.m2v", "m1c.m1v", "il_tff.m2v", "join3.m2v", "pd.m2v", "hd.m2v", "fa_sd.m2v"}) {
    SCOPED_TRACE(name);
    TSUPPORT_NEED_FIXTURES(name);
    const std::vector<uint8_t> clean = read_file(fixture(name));
    const int version = std::string(name).find(".m1v") != std::string::npos ? 2 : 3;
    std::mt19937 rng(11);
    for (int round = 0; round < 4; ++round) {
      std::vector<uint8_t> b = clean;
      // Rounds past the first flip bytes right behind start codes.
      for (int k = 0; round > 0 && k < 3; ++k) {
        StartCodeCursor c(b.data(), int64_t(b.size()));
        std::vector<int64_t> codes;
        while (c.find_if([](uint8_t x) { return x == 0x00 || x >= 0xB2; })) codes.push_back(c.offset());
        const size_t at = size_t(codes[rng() % codes.size()]) + 4 + rng() % 6;
        if (at < b.size()) b[at] ^= uint8_t(1u << (rng() % 8));
      }
      // From the first GOP header's sequence header to the last GOP's.
      StartCodeCursor c(b.data(), int64_t(b.size()));
      std::vector<int64_t> seqs;
      while (c.find(0xB3)) seqs.push_back(c.offset());
      ASSERT_GE(seqs.size(), 3u);
      const uint64_t from = uint64_t(seqs.front()), to = uint64_t(seqs.back());
      std::vector<HeaderGop> whole;
      const bool answered = walk(b, from, to, version, &whole);
      for (int probe = 1; probe < 16; ++probe) {
        const uint64_t at = from + (to - from) * uint64_t(probe) / 16;
        const int64_t s = gop_walk_split(b.data() + at, int64_t(to - at));
        if (s < 0 || at + uint64_t(s) >= to) continue;
        const uint64_t split = at + uint64_t(s);
        std::vector<HeaderGop> head, tail;
        const bool halves = walk(b, from, split, version, &head) && walk(b, split, to, version, &tail);
        EXPECT_TRUE(!halves || answered) << "split " << split;
        if (!halves || !answered) continue;
        ++splits;
        head.insert(head.end(), tail.begin(), tail.end());
        ASSERT_EQ(head.size(), whole.size()) << "split " << split;
        for (size_t i = 0; i < whole.size(); ++i) EXPECT_TRUE(same(head[i], whole[i])) << "split " << split << " GOP " << i;
      }
    }
  }
  EXPECT_GT(splits, 20);

  // The open's walk: a file of joined copies, long enough to be split.
  TSUPPORT_NEED_FIXTURES("join3.m2v");
  const std::vector<uint8_t> piece = read_file(fixture("join3.m2v"));
  std::vector<uint8_t> joined;
  while (joined.size() < (size_t(20) << 20)) joined.insert(joined.end(), piece.begin(), piece.end());
  const std::string path = test_dir() + "/split_walk.m2v";
  ASSERT_TRUE(write_file(path, joined));
  const std::vector<FullGop> full = full_parse_of(path);
  for (const bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "cached" : "dropped from the cache");
    if (!cached) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::fdatasync(fd), 0);
      EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
      ::close(fd);
    }
    // Read from the walk: no GOP between the ends is parsed.
    expect_index_of_full_parse(path, full, 2);
  }
  std::remove(path.c_str());
}
