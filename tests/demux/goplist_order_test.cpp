// The GOP index as an ordered sequence of records: whatever order searches,
// steps and merges learn GOPs in, the records stay in file order, once each,
// and the cursor stays on the GOP it stood on.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "demux/goplist.h"
#include "support/support.h"

namespace {

using namespace tsupport;

// Consecutive records pass when each one ends at or before the start of the next, so any overlap
// or out-of-order pair fails; lists of zero or one record pass unchecked.
void expect_in_file_order(const GOPList& list) {
  const auto& r = list.records();
  for (size_t i = 1; i < r.size(); ++i)
    ASSERT_TRUE(r[i - 1].end.less_or_equal(r[i].start))
        << "record " << i << " at " << r[i].start.value() << " before the end of the one ahead of it";
}

// The records a fresh index holds after one walk from its first GOP.
std::vector<LGOP> records_of_a_walk(const std::string& file) {
  // The walk stops when next_gop returns 0 or less, having learnt every GOP, so the returned
  // records are the reference for the whole index in file order.
  GOPList list(file.c_str());
  EXPECT_EQ(list.build_index(), 0);
  GOP g;
  for (int n = list.get_first_gop(&g, 0); n > 0; n = list.next_gop(&g, 0)) {
  }
  return {list.records().begin(), list.records().end()};
}

TEST(GopListOrder, RecordsLearntInAnyOrderStaySortedAndTheCursorOnItsGop) {
  const std::string file = fixture("long60.m2v");
  const std::vector<LGOP> walked = records_of_a_walk(file);
  ASSERT_EQ(walked.size(), 126u);
  const int count = int(walked.size());
  std::map<uint64_t, int> place;
  // place maps a GOP's start offset to its position in the walk, turning a GOP found by search
  // into the index of its expected record.
  for (int i = 0; i < count; ++i) place[walked[size_t(i)].start.value()] = i;

  GOPList list(file.c_str());
  ASSERT_EQ(list.build_index(), 0);
  std::mt19937 rng(69);
  GOP g;
  for (int step = 0; step < 80; ++step) {
    // A search (both modes), then a few steps either way: steps back over
    // gaps insert records in front of the cursor.
    const int frame = int(rng() % 1500);
    // step % 2 alternates the last argument between 0 and 1, so both search modes are exercised.
    list.get_gop(frame, &g, 0, step % 2);
    ASSERT_TRUE(place.count(g.start.value())) << "step " << step << ": no GOP starts at " << g.start.value();
    int at = place[g.start.value()];
    EXPECT_TRUE(g.first_frame() <= frame && frame < g.end_frame()) << "step " << step << ", frame " << frame;
    // Zero to three steps follow each search, each one forward or back at random.
    for (int k = int(rng() % 4); k > 0; --k) {
      if (rng() & 1) {
        const int n = list.next_gop(&g, 0);
        // On the last GOP, next_gop's result is not checked and at stays put, so the assertion
        // below requires g to still hold the last GOP.
        if (at + 1 < count) {
          ASSERT_GT(n, 0) << "step " << step;
          ++at;
        }
      } else if (at > 0) {
        ASSERT_GT(list.prev_gop(&g, 0), 0) << "step " << step;
        --at;
      } else {
        // On the first GOP there is nothing before it, and get_first_gop puts the cursor and g
        // back on the first GOP.
        EXPECT_EQ(list.prev_gop(&g, 0), 0);
        list.get_first_gop(&g, 0);
      }
      ASSERT_EQ(g.start.value(), walked[size_t(at)].start.value()) << "step " << step;
    }
    ASSERT_NO_FATAL_FAILURE(expect_in_file_order(list));
    ASSERT_TRUE(list.is_curr_gop(&g)) << "step " << step;
    // equals returns 0 for a match, here and in every comparison below.
    EXPECT_EQ(walked[size_t(at)].equals(*list.current()), 0) << "step " << step;
  }
  GOP w;
  // A final walk fills every remaining gap; the index must then match the reference record for
  // record, with nothing added twice.
  for (int n = list.get_first_gop(&w, 0); n > 0; n = list.next_gop(&w, 0)) {
  }
  ASSERT_EQ(list.records().size(), walked.size());
  for (size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(list.records()[i].equals(walked[i]), 0) << i;
}

TEST(GopListOrder, MergedCopiesAddWhatEachLearntOnceAndInFileOrder) {
  const std::string file = fixture("long60.m2v");
  GOPList base(file.c_str());
  ASSERT_EQ(base.build_index(), 0);
  GOP g;
  base.get_gop(700, &g, 0, 0);
  ASSERT_TRUE(base.current());
  // The cursor's start is kept to check that records merged in front of it do not move it.
  const uint64_t cursor = base.current()->start.value();
  const size_t known = base.records().size();

  GOPList a, b;
  ASSERT_EQ(a.copy_list(base), 0);
  ASSERT_EQ(b.copy_list(base), 0);
  ASSERT_EQ(a.records().size(), known);
  // Both copies learn the GOP of frame 900, so the second merge meets a record already taken from
  // the first.
  for (int f : {100, 900, 1300}) a.get_gop(f, &g, 0, 0);
  for (int f : {50, 900, 1450}) b.get_gop(f, &g, 0, 1);
  std::set<uint64_t> all;
  for (const GOPList* l : {&base, &a, &b})
    for (const LGOP& r : l->records()) all.insert(r.start.value());
  ASSERT_GT(a.records().size(), known);
  ASSERT_GT(b.records().size(), known);

  const int from_a = base.update_list(a);
  EXPECT_EQ(size_t(from_a), a.records().size() - known);
  const int from_b = base.update_list(b);
  // from_b counts only the records neither base nor a had, so the shared GOP is counted once.
  EXPECT_EQ(known + size_t(from_a + from_b), all.size());
  ASSERT_NO_FATAL_FAILURE(expect_in_file_order(base));
  std::set<uint64_t> merged;
  for (const LGOP& r : base.records()) merged.insert(r.start.value());
  EXPECT_EQ(merged.size(), base.records().size()) << "a record merged twice";
  EXPECT_EQ(merged, all);
  ASSERT_TRUE(base.current());
  EXPECT_EQ(base.current()->start.value(), cursor) << "records merged in front moved the cursor off its GOP";
  // Each record as the copy that learnt it has it.
  std::map<uint64_t, const LGOP*> by_start;
  for (const LGOP& r : base.records()) by_start[r.start.value()] = &r;
  for (const GOPList* l : {&a, &b})
    for (const LGOP& r : l->records()) EXPECT_EQ(by_start.at(r.start.value())->equals(r), 0) << r.start.value();
  // Merging the same copy again finds every record known and returns 0.
  EXPECT_EQ(base.update_list(a), 0) << "a second merge of the same copy adds nothing";
  EXPECT_EQ(base.update_list(b), 0);
}

}  // namespace
