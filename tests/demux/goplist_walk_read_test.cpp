// A forward walk over a GOP index hands out each GOP's bytes from the parse
// that found it (elementary streams: from one read of the GOP whose record
// the headers gave): the same bytes a read of the indexed GOP gives, without
// reading the file a second time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demux/goplist.h"
#include "support/support.h"

namespace {

using namespace tsupport;

struct Walked {
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<uint64_t> starts;
};

// GOP by GOP from the first, each read (read = 1).
Walked read_walk(GOPList* list) {
  Walked w;
  GOP g;
  int n = list->get_first_gop(&g, 1);
  for (int guard = 0; n > 0 && guard < 100000; ++guard) {
    w.bytes.emplace_back(g.data, g.data + g.valid_bytes());
    w.starts.push_back(g.start.value());
    n = list->next_gop(&g, 1);
  }
  return w;
}

TEST(GopListWalk, ParsedBytesEqualAReadOfTheIndexedGop) {
  // Elementary (one small, one large enough for the long-read buffer),
  // program and transport streams.
  const struct {
    const char* name;
    bool elementary;
  } files[] = {{"sv_open.m2v", true}, {"bench_sd.m2v", true}, {"sv_dvd.vob", false}, {"st_ts.ts", false}};
  for (const auto& f : files) {
    const char* name = f.name;
    SCOPED_TRACE(name);
    TSUPPORT_NEED_FIXTURES(name);
    GOPList first(fixture(name).c_str());
    ASSERT_TRUE(first.is_open());
    ASSERT_EQ(first.build_index(), 0);
    const int known = int(first.records().size());
    const Walked parsed = read_walk(&first);
    ASSERT_GE(parsed.bytes.size(), 4u);
    if (f.elementary) {
      // The walk takes its records from the GOP headers and reads each GOP
      // once, whole; the parse reads only what the headers cannot tell
      // (the last GOP, which no next one ends).
      EXPECT_LE(first.get_reread_count(), int(parsed.bytes.size()));
      EXPECT_LT(first.get_parse_count(), int(parsed.bytes.size()) / 2);
    } else {
      // The walk parsed its GOPs; only records known before it are read.
      EXPECT_LE(first.get_reread_count(), known);
    }

    // A copy of the complete index finds every GOP as a record and reads it.
    GOPList second;
    ASSERT_EQ(second.copy_list(first), 0);
    const int parses = second.get_parse_count();
    const Walked read = read_walk(&second);
    EXPECT_EQ(second.get_parse_count(), parses);
    EXPECT_GE(second.get_reread_count(), int(read.bytes.size()) - 1);
    ASSERT_EQ(read.bytes.size(), parsed.bytes.size());
    for (size_t i = 0; i < read.bytes.size(); ++i) {
      EXPECT_EQ(read.starts[i], parsed.starts[i]) << "GOP " << i;
      EXPECT_TRUE(read.bytes[i] == parsed.bytes[i]) << "GOP " << i << " at " << read.starts[i];
    }
  }
}

// A sequence end code inside a program stream's GOP stops a decoder: the
// bytes a walk hands out have it blanked, as a read of the GOP has, also
// when the walk only indexed the GOP before a search came back for it.
TEST(GopListWalk, ProgramStreamSequenceEndInsideAGopIsBlankedInTheBytesHandedOut) {
  TSUPPORT_NEED_FIXTURES("sv_dvd.vob");
  std::vector<uint8_t> file = read_file(fixture("sv_dvd.vob"));
  // Into the slice data of a picture of the third GOP or later (the first
  // one a walk parses rather than reads), inside one packet's payload.
  const uint8_t picture[4] = {0, 0, 1, 0x00}, slice[4] = {0, 0, 1, 0x01}, end_code[4] = {0, 0, 1, 0xB7};
  auto find = [&](const uint8_t* code, size_t from) {
    return size_t(std::search(file.begin() + long(from), file.end(), code, code + 4) - file.begin());
  };
  size_t at = 0;
  for (int i = 0; i < 40; ++i) at = find(picture, at + 4);
  at = find(slice, at) + 24;
  ASSERT_LT(at + 4, file.size());
  const uint8_t pack[4] = {0, 0, 1, 0xBA};
  ASSERT_GT(find(pack, at), at + 8);
  std::copy(end_code, end_code + 4, file.begin() + long(at));
  const std::string name = temp_dir() + "/seq_end.vob";
  ASSERT_TRUE(write_file(name, file));

  auto holds_end_code = [&](const std::vector<uint8_t>& b) {
    return std::search(b.begin(), b.end(), end_code, end_code + 4) != b.end();
  };
  GOPList walked(name.c_str());
  ASSERT_TRUE(walked.is_open());
  ASSERT_EQ(walked.build_index(), 0);
  const Walked w = read_walk(&walked);
  GOPList records;
  ASSERT_EQ(records.copy_list(walked), 0);
  const Walked r = read_walk(&records);
  ASSERT_EQ(r.bytes.size(), w.bytes.size());
  int gop = -1;
  for (size_t i = 0; i < w.bytes.size(); ++i) {
    if (w.starts[i] <= at && (i + 1 == w.starts.size() || at < w.starts[i + 1])) gop = int(i);
    EXPECT_FALSE(holds_end_code(w.bytes[i])) << "GOP " << i;
    EXPECT_TRUE(w.bytes[i] == r.bytes[i]) << "GOP " << i;
  }
  ASSERT_GE(gop, 2);

  // A search that parses the GOP on its way, then hands it out.
  GOPList searched(name.c_str());
  ASSERT_TRUE(searched.is_open());
  ASSERT_EQ(searched.build_index(), 0);
  ASSERT_LT(size_t(gop), walked.records().size());
  const LGOP* rec = &walked.records()[size_t(gop)];
  GOP g;
  searched.get_gop(rec->first_frame() + 1, &g, 1, 0);
  ASSERT_EQ(g.start.value(), w.starts[size_t(gop)]);
  const std::vector<uint8_t> found(g.data, g.data + g.valid_bytes());
  EXPECT_FALSE(holds_end_code(found));
  EXPECT_TRUE(found == w.bytes[size_t(gop)]);
}

TEST(GopListWalk, GopsFarLargerOrSmallerThanTheLastKeepTheirBytes) {
  // Leading zeros, then GOPs of about 64 KiB, of about 450 KiB, and small
  // again: each GOP's reads are sized by the one before, so the walk reads
  // far past small GOPs and in several pieces through large ones.
  TSUPPORT_NEED_FIXTURES("sv_open.m2v", "bench_sd.m2v");
  const std::vector<uint8_t> small = read_file(fixture("sv_open.m2v"));
  const std::vector<uint8_t> large = read_file(fixture("bench_sd.m2v"));
  std::vector<uint8_t> file(200000, 0);
  for (const auto* part : {&small, &large, &small}) file.insert(file.end(), part->begin(), part->end());
  const std::string name = test_dir() + "/mixed.m2v";
  ASSERT_TRUE(write_file(name, file));
  auto gops_of = [](const std::string& path) {
    GOPList l(path.c_str());
    return l.is_open() && l.build_index() == 0 ? read_walk(&l).bytes.size() : 0u;
  };
  const size_t small_gops = gops_of(fixture("sv_open.m2v")), large_gops = gops_of(fixture("bench_sd.m2v"));
  ASSERT_GT(small_gops, 2u);

  GOPList list(name.c_str());
  ASSERT_TRUE(list.is_open());
  ASSERT_EQ(list.build_index(), 0);
  const Walked w = read_walk(&list);
  EXPECT_EQ(w.bytes.size(), 2 * small_gops + large_gops);
  for (size_t i = 0; i < w.bytes.size(); ++i) {
    ASSERT_LE(w.starts[i] + w.bytes[i].size(), file.size()) << "GOP " << i;
    EXPECT_TRUE(std::equal(w.bytes[i].begin(), w.bytes[i].end(), file.begin() + long(w.starts[i])))
        << "GOP " << i << " at " << w.starts[i];
    if (i > 0) EXPECT_EQ(w.starts[i], w.starts[i - 1] + w.bytes[i - 1].size()) << "GOP " << i;
  }
}

}  // namespace
