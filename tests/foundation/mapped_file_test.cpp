// The mapped file: its bytes, the zero bytes readable behind its end (at a
// page boundary too, where a plain mapping would fault), mapped in at once
// or faulted in as read, files that cannot be mapped, and errors that name
// their cause.
#include <gtest/gtest.h>
#include <unistd.h>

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
