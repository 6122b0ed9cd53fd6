/*
 * Checks FileStamp, which identifies one version of a file by its resolved real path, size and
 * modification time in nanoseconds, and StampedCache, which keeps values under such a stamp,
 * optionally per part key. A lookup whose stamp differs from the stored one for that path misses
 * and drops the stale entries. The free function forget(path) clears that path from every live
 * cache whatever its value type, also after the file is deleted. One test runs finds, puts,
 * forgets and cache construction from several threads at once.
 */
#include "foundation/file_stamp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

// Sets access and modification time to the same instant, down to the nanosecond, so two stamps can
// differ by 1 ns alone.
void stamp_set_mtime(const std::string& path, time_t sec, long nsec) {
  const struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

}  // namespace

TEST(FileStamp, RealPathSizeAndTime) {
  const std::string dir = tsupport::temp_dir();
  const std::string file = dir + "/a.mpg";
  ASSERT_TRUE(tsupport::write_file(file, std::vector<uint8_t>(100, 1)));
  stamp_set_mtime(file, 1000000000, 5);
  ASSERT_EQ(symlink(file.c_str(), (dir + "/link.mpg").c_str()), 0);
  // The symlink and the "./" are resolved, so the stamp carries the target's real path.
  const auto s = FileStamp::of((dir + "/./link.mpg").c_str());
  ASSERT_TRUE(s);
  char real[4096];
  ASSERT_NE(realpath(file.c_str(), real), nullptr);
  EXPECT_EQ(s->path, real);
  EXPECT_EQ(s->size, 100u);
  // mtime_ns is seconds * 10^9 + nanoseconds: 10^18 + 5 here.
  EXPECT_EQ(s->mtime_ns, 1000000000LL * 1000000000 + 5);
  stamp_set_mtime(file, 1000000000, 6);
  EXPECT_NE(*FileStamp::of(file.c_str()), *s);

  EXPECT_FALSE(FileStamp::of((dir + "/none.mpg").c_str()));
  EXPECT_FALSE(FileStamp::of(""));
  EXPECT_FALSE(FileStamp::of(nullptr));
  // A file that is gone still has a path to forget.
  char real_dir[4096];
  ASSERT_NE(realpath(dir.c_str(), real_dir), nullptr);
  // real_path resolves the directory and drops "sub/.." although neither sub nor none.mpg exists.
  EXPECT_EQ(FileStamp::real_path((dir + "/sub/../none.mpg").c_str()), std::string(real_dir) + "/none.mpg");
}

TEST(StampedCache, AnswersOnlyTheStampedVersionAndForgetReachesEveryCache) {
  const std::string file = tsupport::temp_dir() + "/b.mpg";
  ASSERT_TRUE(tsupport::write_file(file, std::vector<uint8_t>(10, 0)));
  StampedCache<int> numbers;
  StampedCache<std::string> words;
  const FileStamp s = *FileStamp::of(file.c_str());
  EXPECT_FALSE(numbers.find(s));
  numbers.put(s, 7);
  words.put(s, "seven");
  EXPECT_EQ(numbers.find(s), 7);

  // Another version of the file: the entry is stale and goes.
  FileStamp later = s;
  later.mtime_ns += 1;
  // The miss also removes the older entry, leaving the cache empty.
  EXPECT_FALSE(numbers.find(later));
  EXPECT_EQ(numbers.count(), 0);
  numbers.put(later, 8);
  numbers.put(later, 9);  // replaced, not added
  EXPECT_EQ(numbers.count(), 1);

  // One call clears both caches, though their value types differ.
  forget(file.c_str());
  EXPECT_EQ(numbers.count(), 0);
  EXPECT_EQ(words.count(), 0);
  // Deleted files are forgotten by the name they had.
  words.put(s, "again");
  ASSERT_EQ(unlink(file.c_str()), 0);
  forget(file.c_str());
  EXPECT_EQ(words.count(), 0);
}

TEST(StampedCache, ConcurrentFindPutAndForget) {
  const std::string dir = tsupport::temp_dir();
  std::vector<FileStamp> stamps;
  for (int i = 0; i < 4; ++i) {
    const std::string f = dir + "/c" + std::to_string(i) + ".mpg";
    ASSERT_TRUE(tsupport::write_file(f, std::vector<uint8_t>(size_t(i + 1), 0)));
    stamps.push_back(*FileStamp::of(f.c_str()));
  }
  StampedCache<std::vector<int>> cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 300; ++k) {
        const FileStamp& s = stamps[size_t((t + k) % 4)];
        // Each stored vector is as long as its file, so a hit returning another file's value would
        // fail the size check.
        if (auto v = cache.find(s))
          EXPECT_EQ(v->size(), s.size);
        else
          cache.put(s, std::vector<int>(s.size, t));
        // Thread t forgets at k = t, t + 50, and so on, six times in all, while other threads may
        // be filling the same path.
        if (k % 50 == t) forget(s.path.c_str());
      }
    });
  // Caches made and dropped meanwhile register and unregister safely.
  threads.emplace_back([] {
    for (int k = 0; k < 100; ++k) StampedCache<int> passing;
  });
  for (auto& th : threads) th.join();
  // The cache holds at most one entry per path, so four files bound it.
  EXPECT_LE(cache.count(), 4);
}

TEST(StampedCache, PartsOfOneFileAreKeptApartAndGoTogether) {
  const std::string dir = tsupport::temp_dir();
  ASSERT_TRUE(tsupport::write_file(dir + "/d.mpg", std::vector<uint8_t>(10, 0)));
  ASSERT_TRUE(tsupport::write_file(dir + "/e.mpg", std::vector<uint8_t>(20, 0)));
  const FileStamp d = *FileStamp::of((dir + "/d.mpg").c_str());
  const FileStamp e = *FileStamp::of((dir + "/e.mpg").c_str());
  StampedCache<std::string, int> streams;
  streams.put(d, 1, "one");
  streams.put(d, 2, "two");
  streams.put(e, 1, "other");
  streams.put(d, 1, "uno");  // replaced, not added
  EXPECT_EQ(streams.count(), 3);
  EXPECT_EQ(streams.find(d, 1), "uno");
  EXPECT_EQ(streams.find(d, 2), "two");
  EXPECT_FALSE(streams.find(d, 3));
  EXPECT_EQ(streams.find_if(d, [](int part) { return part > 1; }), "two");
  // A second build of a held part yields to the first.
  EXPECT_EQ(streams.find_or_put(d, 2, [](int part) { return part == 2; }, "late"), "two");
  EXPECT_EQ(streams.find_or_put(d, 3, [](int part) { return part == 3; }, "three"), "three");
  EXPECT_EQ(streams.count(), 4);

  // Another version of the file: every part of it is stale.
  FileStamp later = d;
  later.size += 1;
  // A size change alone makes the stamp differ; the miss drops all three of d's parts, leaving e's
  // one entry.
  EXPECT_FALSE(streams.find(later, 2));
  EXPECT_EQ(streams.count(), 1);
  streams.put(later, 2, "new");
  streams.put(later, 1, "new one");
  EXPECT_EQ(streams.count(), 3);

  // forget() drops all parts of one file and nothing of another.
  forget((dir + "/d.mpg").c_str());
  EXPECT_EQ(streams.count(), 1);
  EXPECT_EQ(streams.find(e, 1), "other");
}
