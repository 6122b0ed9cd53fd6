// An index walk over a program stream whose open took the joins of its
// recordings from samples (WalkEveryGopScope): the walk over every pack
// rides on the index walk's reads and confirms them, and what it lists is
// what an open that walked every pack first lists, also where the samples
// missed a join and the file is opened again; such an open is not cached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "demux/demuxer_cache.h"
#include "demux/goplist.h"
#include "demux/pack_clock_walk.h"
#include "foundation/file_stamp.h"
#include "foundation/mpeg_fields.h"
#include "support/support.h"

namespace {

using namespace tsupport;

// Every record of a walk from the first GOP, as text; confirmed: what the
// demultiplexer said of its samples afterwards.
std::string index_listing(const std::string& file, bool* confirmed) {
  GOPList list(file.c_str());
  EXPECT_TRUE(list.is_open()) << file;
  if (!list.is_open() || list.build_index()) return "no index";
  std::string out;
  GOP g;
  char line[256];
  for (int n = list.get_first_gop(&g, 0); n > 0; n = list.next_gop(&g, 0)) {
    std::snprintf(line, sizeof line, "%llu-%llu %d %d %d %d %u %.0f\n", (unsigned long long)g.start.value(),
                  (unsigned long long)g.end.value(), g.byte_length, g.first_field, g.total_fields, g.pic_count,
                  g.time_code, g.pts);
    out += line;
  }
  out += "frames " + std::to_string(list.get_total_frames());
  if (confirmed) *confirmed = list.get_demuxer()->clock_falls_confirmed();
  return out;
}

std::string pieces_joined(const std::string& name, const std::vector<std::string>& pieces) {
  std::vector<uint8_t> all;
  for (const std::string& p : pieces) {
    const std::vector<uint8_t> b = read_file(p[0] == '/' ? p : fixture(p));
    all.insert(all.end(), b.begin(), b.end());
  }
  const std::string path = test_dir() + "/" + name;
  EXPECT_TRUE(write_file(path, all));
  return path;
}

// A fixture whose pack clocks all run `by` ticks later, written to the
// test folder: its path.
std::string clocks_later(const std::string& name, const std::string& piece, double by) {
  std::vector<uint8_t> b = read_file(fixture(piece));
  for (size_t i = 0; i + 14 <= b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xBA && ps_pack_markers_hold(&b[i]) &&
        (b[i + 4] & 0xC0) == 0x40) {
      const uint8_t ext = b[i + 8] & 0x03, ext_low = b[i + 9];
      encode_scr(ps_pack_scr(&b[i]) + by, &b[i + 4]);
      b[i + 8] = uint8_t((b[i + 8] & 0xFC) | ext), b[i + 9] = ext_low;
    }
  const std::string path = test_dir() + "/" + name;
  EXPECT_TRUE(write_file(path, b));
  return path;
}

TEST(WalkEveryGop, ListsWhatAWalkOverEveryPackFirstLists) {
  std::vector<std::string> twenty(20, "ps_many1.vob");
  const std::string later = clocks_later("later.mpg", "ps_join1.mpg", 4.0e6);
  struct Case {
    const char* what;
    std::string file;
    bool samples_hold;
  };
  const Case cases[] = {
      {"twenty short recordings", pieces_joined("many.mpg", twenty), true},
      {"three recordings", pieces_joined("three.mpg", {"ps_rec1.vob", "ps_rec2.vob", "ps_rec3.vob"}), true},
      {"one recording", fixture("ps_t1.mpg"), true},
      {"a one-second recording between long ones",
       pieces_joined("short.mpg", {"ps_join1.mpg", "ps_many1.vob", "ps_join1.mpg", "ps_join1.mpg"}), true},
      {"three packs of a recording the samples miss: the clock behind them runs on above the one before",
       pieces_joined("missed.mpg", {"ps_join1.mpg", "ps_tiny.vob", later, "ps_join1.mpg"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeMuxerCache::instance().clear();
    const std::string want = index_listing(c.file, nullptr);
    forget(c.file.c_str());
    WalkEveryGopScope one_read;
    bool confirmed = false;
    const std::string first = index_listing(c.file, &confirmed);
    EXPECT_EQ(confirmed, c.samples_hold);
    // Joins from samples serve that walk only: no other open takes them.
    char* full = realpath(c.file.c_str(), nullptr);
    ASSERT_TRUE(full);
    EXPECT_EQ(DeMuxerCache::instance().count_of(full), 0);
    std::free(full);
    if (confirmed) {
      EXPECT_EQ(first, want);
      continue;
    }
    // Opened again, the file takes the falls the walk found.
    forget(c.file.c_str());
    EXPECT_EQ(index_listing(c.file, &confirmed), want);
    EXPECT_TRUE(confirmed);
  }
}

// The falls a walk keeps for the second open belong to that file: another
// file written under the same name and size later is walked for its own.
TEST(WalkEveryGop, KeptFallsServeOnlyTheFileThatFoundThem) {
  const std::string later = clocks_later("later2.mpg", "ps_join1.mpg", 4.0e6);
  const std::string missed = pieces_joined("same.mpg", {"ps_join1.mpg", "ps_tiny.vob", later, "ps_join1.mpg"});
  DeMuxerCache::instance().clear();
  {
    WalkEveryGopScope one_read;
    bool confirmed = true;
    index_listing(missed, &confirmed);
    ASSERT_FALSE(confirmed);
  }
  // The same size in another order, with a later time.
  const std::string other = pieces_joined("same.mpg", {"ps_join1.mpg", "ps_join1.mpg", "ps_join1.mpg", "ps_tiny.vob"});
  ASSERT_EQ(other, missed);
  const std::optional<FileStamp> was = FileStamp::of(other.c_str());
  ASSERT_TRUE(was);
  const timespec times[2] = {{0, UTIME_OMIT}, {time_t(was->mtime_ns / 1000000000) + 5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  forget(other.c_str());
  DeMuxerCache::instance().clear();
  const std::string want = index_listing(other, nullptr);
  forget(other.c_str());
  WalkEveryGopScope one_read;
  EXPECT_EQ(index_listing(other, nullptr), want);
}

}  // namespace
