// The mapped file: its bytes, the zero bytes readable behind its end (at a
// page boundary too, where a plain mapping would fault), mapped in at once
// or faulted in as read, files that cannot be mapped, and errors that name
// their cause.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/mapped_file.h"
#include "support/support.h"

namespace {

TEST(MappedFile, BytesThenZerosBehindTheEndAtEverySize) {
  const std::string dir = tsupport::temp_dir();
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  for (size_t size : {size_t{0}, size_t{1}, page - 1, page, 3 * page, 3 * page + 17}) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(0x5A ^ (i * 7));
    const std::string path = dir + "/f" + std::to_string(size);
    ASSERT_TRUE(tsupport::write_file(path, bytes));
    // Mapped in at once, or faulted in as read: the same bytes.
    for (const bool populate : {true, false}) {
      MappedFile m;
      int error = -1;
      ASSERT_TRUE(m.open(path.c_str(), 64, &error, populate)) << size;
      EXPECT_EQ(error, 0);
      ASSERT_EQ(m.size(), size);
      if (size) EXPECT_EQ(std::memcmp(m.data(), bytes.data(), size), 0) << size;
      for (size_t i = 0; i < 64; ++i) ASSERT_EQ(m.data()[size + i], 0) << "byte " << i << " behind " << size;
    }
  }
}

// A prefix: the file's first bytes up to the limit, then zeros where the
// file goes on; a limit inside a page would show the file's bytes behind it.
TEST(MappedFile, PrefixEndsInZerosWhereTheFileGoesOn) {
  const std::string dir = tsupport::temp_dir();
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<uint8_t> bytes(5 * page + 33);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA5 ^ (i * 13) ^ 1);
  const std::string path = dir + "/prefix";
  ASSERT_TRUE(tsupport::write_file(path, bytes));
  struct Case {
    size_t limit;
    bool opens;
    size_t size;
  };
  for (const Case& c : {Case{2 * page, true, 2 * page}, Case{5 * page, true, 5 * page},
                        Case{8 * page, true, bytes.size()}, Case{bytes.size() + 1, true, bytes.size()},
                        Case{2 * page + 1, false, 0}}) {
    MappedFile m;
    int error = -1;
    ASSERT_EQ(m.open(path.c_str(), 16, &error, false, c.limit), c.opens) << c.limit;
    if (!c.opens) {
      EXPECT_EQ(error, EINVAL);
      continue;
    }
    ASSERT_EQ(m.size(), c.size) << c.limit;
    EXPECT_EQ(std::memcmp(m.data(), bytes.data(), c.size), 0) << c.limit;
    for (size_t i = 0; i < 16; ++i) ASSERT_EQ(m.data()[c.size + i], 0) << "byte " << i << " behind " << c.limit;
  }
  // Read, not mapped: no more than the limit is taken from a pipe.
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(tsupport::run("mkfifo " + tsupport::sh_quote(fifo) + " && (printf abcdef > " + tsupport::sh_quote(fifo) +
                          ") >/dev/null 2>&1 </dev/null &"),
            0);
  MappedFile pipe;
  int error = -1;
  ASSERT_TRUE(pipe.open(fifo.c_str(), 4, &error, false, 4));
  ASSERT_EQ(pipe.size(), 4u);
  EXPECT_EQ(std::memcmp(pipe.data(), "abcd\0\0\0\0", 8), 0);
}

TEST(MappedFile, PipeIsReadAndErrorsNameTheirCause) {
  MappedFile pipe;
  int error = -1;
  const std::string dir = tsupport::temp_dir();
  const std::string fifo = dir + "/fifo";
  // the writer waits for this reader in the background, its output detached
  ASSERT_EQ(tsupport::run("mkfifo " + tsupport::sh_quote(fifo) + " && (printf abc > " + tsupport::sh_quote(fifo) +
                          ") >/dev/null 2>&1 </dev/null &"),
            0);
  ASSERT_TRUE(pipe.open(fifo.c_str(), 8, &error));
  ASSERT_EQ(pipe.size(), 3u);
  EXPECT_EQ(std::memcmp(pipe.data(), "abc\0\0\0\0\0\0\0\0", 11), 0);
  MappedFile missing, folder;
  EXPECT_FALSE(missing.open((dir + "/none").c_str(), 8, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(folder.open(dir.c_str(), 8, &error));
  EXPECT_EQ(error, EISDIR);
}

}  // namespace

namespace {

// A file cut short while in use (a recording replaced or truncated): the
// bytes read stay as they were read and nothing faults the reader (a
// mapping took SIGBUS on the pages lost); one opened after the cut holds
// what is left.
TEST(MappedFile, FileThatShrinksWhileInUseNeverFaults) {
  const std::string path = tsupport::temp_dir() + "/shrinks.bin";
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<uint8_t> bytes(8 * page, 0x5A);
  ASSERT_TRUE(tsupport::write_file(path, bytes));
  MappedFile kept, cut;
  int error = 0;
  ASSERT_TRUE(kept.open(path.c_str(), 8, &error));
  ASSERT_EQ(::truncate(path.c_str(), long(page)), 0);
  size_t nonzero = 0;
  for (size_t i = 0; i < kept.size(); ++i) nonzero += kept.data()[i] != 0;
  EXPECT_EQ(nonzero, bytes.size());
  EXPECT_FALSE(kept.shrunk());

  ASSERT_TRUE(cut.open(path.c_str(), 8, &error));
  EXPECT_EQ(cut.size(), page);
  EXPECT_FALSE(cut.shrunk());
}

}  // namespace

// The window over a file walked front to back: wherever the walk stands,
// the bytes from there on are the file's, at least a look-ahead of them
// (or all that is left), zeros behind the last byte held, and the memory
// never more than two look-aheads whatever the file's size.
TEST(FileWindow, WalkHoldsTheFilesBytesALookAheadDeepWithZerosBehind) {
  const std::string dir = tsupport::temp_dir();
  constexpr size_t kAhead = 1000, kPad = 32;
  struct Case {
    size_t size, step;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{kAhead - 1, 7}, Case{2 * kAhead, kAhead},
                        Case{5 * kAhead + 3, 333}, Case{7 * kAhead + 1, kAhead + 1}, Case{6 * kAhead, 2 * kAhead},
                        // many refills: the held bytes run round the buffer's end again and again
                        Case{40 * kAhead + 5, 777}}) {
    std::vector<uint8_t> bytes(c.size);
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<uint8_t>(1 + (i * 31 + i / 251) % 255);
    const std::string path = dir + "/w" + std::to_string(c.size);
    ASSERT_TRUE(tsupport::write_file(path, bytes));
    FileWindow w;
    int error = -1;
    ASSERT_TRUE(w.open(path.c_str(), kPad, kAhead, &error)) << c.size;
    for (int64_t from = 0;; from += int64_t(c.step)) {
      ASSERT_TRUE(w.hold(from, &error));
      const int64_t want_end = std::min<int64_t>(int64_t(c.size), std::min<int64_t>(from, int64_t(c.size)) + kAhead);
      ASSERT_LE(w.base(), from);
      ASSERT_GE(w.end(), want_end) << c.size << " at " << from;
      ASSERT_LE(w.end() - w.base(), int64_t(2 * kAhead));
      const size_t held = size_t(w.end() - w.base());
      if (held) ASSERT_EQ(std::memcmp(w.data(), bytes.data() + w.base(), held), 0) << c.size << " at " << from;
      for (size_t i = 0; i < kPad; ++i) ASSERT_EQ(w.data()[held + i], 0) << c.size << " at " << from;
      if (from >= int64_t(c.size)) break;
    }
    EXPECT_TRUE(w.at_end());
    EXPECT_FALSE(w.shrunk());
  }
}

// A look-ahead asked behind a later offset (a picture found deep in the
// window), and a larger look-ahead set on the way: the window keeps the
// bytes from the first offset and reads on behind the second.
TEST(FileWindow, ReachAndLargerLookAheadReadOnKeepingTheStart) {
  const std::string dir = tsupport::temp_dir();
  std::vector<uint8_t> bytes(20000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::string path = dir + "/reach";
  ASSERT_TRUE(tsupport::write_file(path, bytes));
  FileWindow w;
  int error = -1;
  ASSERT_TRUE(w.open(path.c_str(), 16, 1000, &error));
  ASSERT_TRUE(w.hold(1500, &error, 2400));
  EXPECT_LE(w.base(), 1500);
  EXPECT_GE(w.end(), 3400);
  // a larger buffer keeps the bytes held and the zeros behind them
  const int64_t base = w.base(), end = w.end();
  w.set_ahead(4000);
  ASSERT_EQ(w.base(), base);
  ASSERT_EQ(w.end(), end);
  EXPECT_EQ(std::memcmp(w.data(), bytes.data() + base, size_t(end - base)), 0);
  for (size_t i = 0; i < 16; ++i) ASSERT_EQ(w.data()[end - base + int64_t(i)], 0);
  ASSERT_TRUE(w.hold(1600, &error));
  EXPECT_GE(w.end(), 5600);
  const size_t held = size_t(w.end() - w.base());
  EXPECT_EQ(std::memcmp(w.data(), bytes.data() + w.base(), held), 0);
  for (size_t i = 0; i < 16; ++i) ASSERT_EQ(w.data()[held + i], 0);
}

// A file cut short behind the window's first read: the walk ends where
// the file now ends and says it shrank.
TEST(FileWindow, FileCutShortWhileWalkedEndsThereAndSaysSo) {
  const std::string dir = tsupport::temp_dir();
  const std::string path = dir + "/cut";
  ASSERT_TRUE(tsupport::write_file(path, std::vector<uint8_t>(10000, 0x47)));
  FileWindow w;
  int error = -1;
  ASSERT_TRUE(w.open(path.c_str(), 8, 1000, &error));
  ASSERT_EQ(::truncate(path.c_str(), 2500), 0);
  int64_t from = 0;
  while (!w.at_end()) ASSERT_TRUE(w.hold(from += 500, &error));
  EXPECT_EQ(w.end(), 2500);
  EXPECT_TRUE(w.shrunk());
}
