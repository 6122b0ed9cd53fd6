// Opens that may answer a file's length from samples (an editor window
// showing its first frame at once) and the walk after them that makes the
// length exact: the estimate is marked, the walk replaces it in the caches,
// and an open that needs the exact count never gets the estimate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "demux/demuxer_cache.h"
#include "demux/goplist.h"
#include "demux/goplist_cache.h"
#include "demux/length_scan.h"
#include "foundation/file_stamp.h"
#include "foundation/read_stop.h"
#include "support/oracle_cache.h"
#include "support/support.h"

namespace {

using namespace tsupport;

struct Opened {
  int frames = -1;
  bool estimated = false;
};

Opened open_counted(const std::string& path, bool estimate) {
  std::unique_ptr<LengthEstimateScope> scope;
  if (estimate) scope = std::make_unique<LengthEstimateScope>();
  Opened o;
  std::unique_ptr<DeMuxer> d(demuxer_create(path.c_str(), 0));
  if (!d) return o;
  o.estimated = d->is_length_estimated();
  GOPList list;
  if (GoplistCache::take_from_cache(&list, path.c_str(), 0, 0) == 0) o.frames = list.get_total_frames();
  return o;
}

std::string copy_fixture(const std::string& name) {
  const std::string path = temp_dir() + "/" + name;
  EXPECT_TRUE(write_file(path, read_file(fixture(name))));
  return path;
}

// Joins of three 240-frame parts whose codes jump ahead at each join (one
// with a GOP header's code damaged): the walk gives the sum of the parts.
TEST(LengthEstimate, WalkAfterAnEstimatedOpenGivesTheSumOfTheParts) {
  for (const char* name : {"jk_ahead20.m2v", "jk_ahead60.m2v", "jk_aheaddamaged.m2v"}) {
    SCOPED_TRACE(name);
    TSUPPORT_NEED_FIXTURES(name);
    const std::string path = copy_fixture(name);
    const Opened first = open_counted(path, true);
    EXPECT_TRUE(first.estimated);
    EXPECT_GT(first.frames, 0);
    EXPECT_TRUE(length_scan_exact(path.c_str()));
    const Opened after = open_counted(path, true);
    EXPECT_FALSE(after.estimated);
    EXPECT_EQ(after.frames, 3 * 240);
    // Nothing left to replace.
    EXPECT_FALSE(length_scan_exact(path.c_str()));
  }
}

// A cut to the end opens a join measuring its ends alone (GOP places, no
// count): the same last GOP as a full open finds, and nothing cached that
// an open needing the count would copy.
TEST(LengthEstimate, AnOpenOfTheEndsAloneFindsTheLastGopAndIsNotCached) {
  for (const char* name : {"jk_ahead20.m2v", "jk_ahead60.m2v"}) {
    SCOPED_TRACE(name);
    TSUPPORT_NEED_FIXTURES(name);
    const std::string path = copy_fixture(name);
    GOP ends_last, full_last;
    {
      GopEndsOnlyScope ends;
      GOPList list(path.c_str(), 0, 0);
      ASSERT_TRUE(list.is_open());
      ASSERT_EQ(list.build_index(), 0);
      ASSERT_GT(list.get_last_gop(&ends_last, 0), 0);
    }
    const Opened after = open_counted(path, false);
    EXPECT_FALSE(after.estimated);
    EXPECT_EQ(after.frames, 3 * 240);
    GOPList list(path.c_str(), 0, 0);
    ASSERT_EQ(list.build_index(), 0);
    ASSERT_GT(list.get_last_gop(&full_last, 0), 0);
    EXPECT_TRUE(ends_last.start.equals(full_last.start));
    EXPECT_TRUE(ends_last.end.equals(full_last.end));
  }
}

// Every join fixture (elementary joins of clips of several kinds, program
// streams and recorder files of several recordings) as an editor window
// opens it: its count is the decoder's or marked estimated, and once the
// walk has run, the decoder's.
TEST(LengthEstimate, WindowOpenOfEveryJoinIsExactOrMarkedUntilTheWalk) {
  const std::vector<const char*> joins = {
      "jk_ab.m2v",  "jk_cdb.m2v",  "jk_fadc.m2v",   "jk_eaecd.m2v",   "jk_bcdeabfd.m2v", "jk_dcbadcbadcba.m2v",
      "jk_faaaaaaaae.m2v", "jk_lowhead.m2v", "jk_dfDSD.m2v", "jk_dfNDSN.m2v", "jk_ahead20.m2v", "jk_ahead60.m2v",
      "jk_aheaddamaged.m2v", "rj_LH.mpg", "rj_abc.mpg", "rj_baaab.VRO", "rj_dcLcd.VRO", "pj_25x3.mpg",
      "pj_30x3.mpg", "pj_25x2.mpg", "ps_even.mpg"};
  if (!have_program("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  for (const char* name : joins) {
    SCOPED_TRACE(name);
    TSUPPORT_NEED_FIXTURES(name);
    std::string out;
    ASSERT_EQ(run_cached("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                         "-of csv=p=0 " + sh_quote(fixture(name)),
                         {fixture(name)}, &out),
              0);
    const int want = std::atoi(out.c_str());
    ASSERT_GT(want, 0);
    const std::string path = copy_fixture(name);
    const Opened first = open_counted(path, true);
    EXPECT_TRUE(first.frames == want || first.estimated) << first.frames << " of " << want << " taken for exact";
    EXPECT_EQ(length_scan_exact(path.c_str()), first.estimated);
    const Opened after = open_counted(path, true);
    EXPECT_FALSE(after.estimated);
    EXPECT_EQ(after.frames, want);
  }
}

// Until the walk, the opens of the file copy the estimate from the cache
// (the window's own opens on its thread must not walk); after it they copy
// the exact count.
TEST(LengthEstimate, CachedEstimateServesUntilTheWalkReplacesIt) {
  TSUPPORT_NEED_FIXTURES("jk_ahead20.m2v");
  const std::string path = copy_fixture("jk_ahead20.m2v");
  ASSERT_TRUE(open_counted(path, true).estimated);
  EXPECT_TRUE(open_counted(path, false).estimated);
  ASSERT_TRUE(length_scan_exact(path.c_str()));
  const Opened exact = open_counted(path, false);
  EXPECT_FALSE(exact.estimated);
  EXPECT_EQ(exact.frames, 3 * 240);
  // A devtool or a tool of a fresh process measures exactly at once.
  forget(path.c_str());
  const Opened fresh = open_counted(path, false);
  EXPECT_FALSE(fresh.estimated);
  EXPECT_EQ(fresh.frames, 3 * 240);
}

// The file changes between the estimated open and the walk: no crash, and
// the walk's count is what the file now holds.
TEST(LengthEstimate, FileShrinkingOrGrowingBeforeTheWalk) {
  TSUPPORT_NEED_FIXTURES("jk_ahead20.m2v");
  const std::vector<uint8_t> bytes = read_file(fixture("jk_ahead20.m2v"));
  struct Case {
    const char* what;
    size_t keep;  // bytes kept of the join, or all of it twice
    int min_frames, max_frames;
  } cases[] = {
      {"shrunk to a third", bytes.size() / 3, 1, 2 * 240},
      {"cut to nothing but a header", 200, -1, 4},
      {"grown by a second copy", 2 * bytes.size(), 3 * 240, 6 * 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = copy_fixture("jk_ahead20.m2v");
    forget(path.c_str());
    ASSERT_TRUE(open_counted(path, true).estimated);
    std::vector<uint8_t> changed(bytes.begin(), bytes.begin() + std::min(c.keep, bytes.size()));
    if (c.keep > bytes.size()) changed.insert(changed.end(), bytes.begin(), bytes.end());
    ASSERT_TRUE(write_file(path, changed));
    (void)length_scan_exact(path.c_str());
    const Opened after = open_counted(path, false);
    EXPECT_FALSE(after.estimated);
    EXPECT_GE(after.frames, c.min_frames);
    EXPECT_LE(after.frames, c.max_frames);
  }
}

// GOP headers whose time codes claim far more than the bytes hold (the
// last one at all ones: hours 31, minutes 63; one in the middle likewise):
// the estimate and the walk end, and the count stays near what the file
// holds.
TEST(LengthEstimate, TimeCodesClaimingAnEndlessFileAreNotBelieved) {
  TSUPPORT_NEED_FIXTURES("jk_ahead20.m2v");
  const std::vector<uint8_t> bytes = read_file(fixture("jk_ahead20.m2v"));
  std::vector<size_t> gops;
  for (size_t i = 0; i + 8 <= bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB8) gops.push_back(i);
  ASSERT_GT(gops.size(), 100u);
  for (const size_t at : {gops.back(), gops[gops.size() / 2]}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> claimed = bytes;
    claimed[at + 4] = claimed[at + 5] = claimed[at + 6] = 0xFF;
    claimed[at + 7] |= 0x80;
    const std::string path = temp_dir() + "/claimed.m2v";
    ASSERT_TRUE(write_file(path, claimed));
    forget(path.c_str());
    const Opened estimated = open_counted(path, true);
    (void)length_scan_exact(path.c_str());
    const Opened exact = open_counted(path, false);
    for (const Opened& o : {estimated, exact}) {
      EXPECT_GT(o.frames, 0);
      EXPECT_LE(o.frames, 4 * 3 * 240);
    }
  }
}

// The join eight times over: a walk of many pieces.
std::string long_join() {
  const std::string path = temp_dir() + "/long_join.m2v";
  EXPECT_TRUE(write_file(path, joined_running_on(read_file(fixture("jk_ahead20.m2v")), 8, 20)));
  char* real = realpath(path.c_str(), nullptr);
  const std::string full = real ? real : path;
  std::free(real);
  return full;
}

// The walk after an estimated open stopped (its editor window closed) at
// its first, second or third piece: it reads no further, leaves no count
// of the file in the caches, and the file's next exact open measures it
// whole.
TEST(LengthEstimate, WalkStoppedOnItsWayEndsAtOnceAndCachesNothing) {
  TSUPPORT_NEED_FIXTURES("jk_ahead20.m2v");
  const std::string path = long_join();
  forget(path.c_str());
  int whole_checks = 0;
  int exact_frames = -1;
  {
    ReadStopScope never([&] { return ++whole_checks < 0; });
    exact_frames = open_counted(path, false).frames;
  }
  ASSERT_GT(exact_frames, 8 * 240);
  ASSERT_GE(whole_checks, 16);
  for (int pieces : {0, 1, 2}) {
    SCOPED_TRACE(pieces);
    forget(path.c_str());
    ASSERT_TRUE(open_counted(path, true).estimated);
    int checks = 0;
    {
      ReadStopScope stop([&] { return ++checks > pieces; });
      EXPECT_FALSE(length_scan_exact(path.c_str()));
    }
    // The piece that saw the stop, the restart search's own try at the walk
    // (stopped before its first piece) and the cache's look: no more reads.
    EXPECT_LE(checks, pieces + 3);
    EXPECT_EQ(DeMuxerCache::instance().count_of(path.c_str()), 0);
    const Opened after = open_counted(path, false);
    EXPECT_FALSE(after.estimated);
    EXPECT_EQ(after.frames, exact_frames);
  }
}

}  // namespace

// Joins whose parts restart their codes: an open that may estimate finds
// the restarts by probing, not by a walk over every GOP header, and counts
// what the walk counts.
TEST(LengthEstimate, RestartedCodesOfAnEstimateCountAsTheWalk) {
  for (const char* name : {"join3.m2v", "joinmany.m2v", "jk_dcbadcbadcba.m2v"}) {
    SCOPED_TRACE(name);
    TSUPPORT_NEED_FIXTURES(name);
    const std::string path = copy_fixture(name);
    forget(path.c_str());
    const Opened estimated = open_counted(path, true);
    EXPECT_TRUE(estimated.estimated);  // the window's walk makes it exact later
    forget(path.c_str());
    const Opened exact = open_counted(path, false);
    EXPECT_FALSE(exact.estimated);
    EXPECT_EQ(estimated.frames, exact.frames);
  }
}
