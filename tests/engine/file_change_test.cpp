// A file edited on disk while a clip list holds it: every cache keyed by the
// file answers for the new version on the next query.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demux/goplist.h"
#include "demux/goplist_cache.h"
#include "clips/clip_list.h"
#include "clips/cliplist_file.h"
#include "clips/file_info.h"
#include "foundation/file_stamp.h"
#include "foundation/probe.h"
#include "support.h"

namespace {

// What the caches say about a file.
struct Facts {
  uint64_t probed_size = 0;
  double info_size = 0;
  int clip_frames = 0;
  int index_frames = 0;
};

Facts facts_of(const std::string& path) {
  Facts f;
  if (auto rec = MPEGFileList::instance().find(path.c_str())) f.probed_size = rec->size.value();
  FileInfoFacade info;
  if (info.open(path.c_str()) == 0) f.info_size = info.info()->file_size;
  if (std::optional<MPEG_Clip> c = mpeg_clip_of_file(path.c_str(), 0, 0)) f.clip_frames = c->video_frame_total;
  auto list = std::make_unique<GOPList>();
  if (GoplistCache::take_from_cache(list.get(), path.c_str(), 0, 0) == 0) f.index_frames = goplist_scan(list.get(), 0, 0);
  return f;
}

void set_mtime(const std::string& path, time_t sec) {
  const struct timespec t[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

int records(const GOPList& l) { return int(l.records().size()); }

int records_of_a_copy(const std::string& path) {
  GOPList l;
  return GoplistCache::take_from_cache(&l, path.c_str(), 0, 0) == 0 ? records(l) : -1;
}

// Offsets of the sequence headers that start GOPs.
std::vector<size_t> sequence_starts(const std::vector<uint8_t>& s) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB3) at.push_back(i);
  return at;
}

// Offset of the sequence header that starts the middle GOP.
size_t middle_sequence_start(const std::vector<uint8_t>& s) {
  const std::vector<size_t> at = sequence_starts(s);
  return at.size() < 3 ? 0 : at[at.size() / 2];
}

}  // namespace

TEST(FileChange, ShorterFileUnderAnOpenClipListAnswersAfterForget) {
  const std::string path = tsupport::temp_dir() + "/movie.m2v";
  const std::vector<uint8_t> whole = tsupport::read_file(tsupport::fixture("clips_v.m2v"));
  const size_t cut = middle_sequence_start(whole);
  ASSERT_GT(cut, 0u) << "the fixture needs several GOPs";
  ASSERT_TRUE(tsupport::write_file(path, whole));
  set_mtime(path, 1000000000);
  std::optional<MPEG_Clip> open_list = mpeg_clip_of_file(path.c_str(), 0, 0);
  ASSERT_TRUE(open_list.has_value());
  const Facts before = facts_of(path);
  EXPECT_EQ(before.probed_size, whole.size());
  EXPECT_EQ(before.info_size, double(whole.size()));
  EXPECT_EQ(before.clip_frames, open_list->video_frame_total);
  ASSERT_GT(before.clip_frames, 0);
  ASSERT_GT(before.index_frames, 0);

  // The second half blanked, size and time as before: no stamp can tell,
  // forget() must.
  std::vector<uint8_t> blanked = whole;
  std::memset(blanked.data() + cut, 0, whole.size() - cut);
  ASSERT_TRUE(tsupport::write_file(path, blanked));
  set_mtime(path, 1000000000);
  ASSERT_EQ(facts_of(path).clip_frames, before.clip_frames) << "the stamps should not see this change";
  forget(path.c_str());
  const Facts blank = facts_of(path);
  EXPECT_EQ(blank.probed_size, whole.size());
  EXPECT_LT(blank.clip_frames, before.clip_frames);
  EXPECT_GT(blank.clip_frames, 0);
  EXPECT_LT(blank.index_frames, before.index_frames);

  // Shorter, same modification time: the size alone tells.
  const std::vector<uint8_t> half(whole.begin(), whole.begin() + long(cut));
  ASSERT_TRUE(tsupport::write_file(path, half));
  set_mtime(path, 1000000000);
  const Facts shorter = facts_of(path);
  EXPECT_EQ(shorter.probed_size, half.size());
  EXPECT_EQ(shorter.info_size, double(half.size()));
  EXPECT_EQ(shorter.clip_frames, blank.clip_frames);
  EXPECT_EQ(shorter.index_frames, blank.index_frames);

  // The list opened at the start keeps the record it was given.
  EXPECT_EQ(open_list->video_frame_total, before.clip_frames);
}

TEST(FileChange, IndexCopyHeldAcrossAChangeMergesOnlyIntoItsOwnEntry) {
  const std::string path = tsupport::temp_dir() + "/held.m2v";
  const std::vector<uint8_t> whole = tsupport::read_file(tsupport::fixture("clips_v.m2v"));
  const std::vector<size_t> at = sequence_starts(whole);
  ASSERT_GE(at.size(), 5u) << "the fixture needs several GOPs";
  ASSERT_TRUE(tsupport::write_file(path, whole));
  set_mtime(path, 1000000000);
  // A window's copy of the index learns a GOP in the middle.
  GOPList held;
  ASSERT_EQ(GoplistCache::take_from_cache(&held, path.c_str(), 0, 0), 0);
  const int initial = records(held);
  GOP g;
  ASSERT_GT(held.get_gop(held.get_total_frames() / 2, &g, 0, 1), 0);
  ASSERT_GT(records(held), initial);

  // The second GOP cut out and the length padded, time as before: the GOPs
  // after it now start elsewhere.
  std::vector<uint8_t> moved(whole.begin(), whole.begin() + long(at[1]));
  moved.insert(moved.end(), whole.begin() + long(at[2]), whole.end());
  moved.resize(whole.size(), 0);
  ASSERT_TRUE(tsupport::write_file(path, moved));
  set_mtime(path, 1000000000);
  ASSERT_TRUE(goplist_matches(&held, path.c_str(), 0, 0));
  forget(path.c_str());
  EXPECT_FALSE(goplist_matches(&held, path.c_str(), 0, 0)) << "a player holding the copy must reopen the file";
  const int fresh = records_of_a_copy(path);
  ASSERT_GT(fresh, 0);
  // Released after forget(): the GOP it learnt is not in the new file.
  GoplistCache::instance().update(&held);
  EXPECT_EQ(records_of_a_copy(path), fresh);
}
