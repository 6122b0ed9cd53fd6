// The demultiplexers' read buffer against the file it reads: any mix of
// seeks (inside the bytes held and outside them), small and direct large
// takes, takes past the buffer and bytes given back gives the file's own
// bytes, also once the buffer has grown, and also where a seek left the
// reading to the next take; a file that grows is read on into its new
// bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "demux/read_buffer.h"
#include "foundation/bsfile.h"
#include "support.h"

TEST(ReadBuffer, SeeksAndTakesGiveTheFilesBytes) {
  const std::string path = tsupport::temp_dir() + "/bytes.bin";
  // Long enough to be read through before the jumps start.
  const size_t through_bytes = size_t(ReadBuffer::kReadThroughFills + 4) * ReadBuffer::kSmallSize;
  std::vector<uint8_t> file(std::max(3 * size_t(ReadBuffer::kLargeSize), through_bytes) + 12345);
  std::mt19937 rng(7);
  for (uint8_t& b : file) b = uint8_t(rng());
  ASSERT_TRUE(tsupport::write_file(path, file));
  int err = 0;
  BSFile f(path.c_str(), 1, &err);
  ASSERT_EQ(err, 0);
  const FileOffset end_data = f.size();
  ReadBuffer buf;
  std::vector<uint8_t> got(ReadBuffer::kLargeSize * 2);
  uint64_t at = 0;
  // Read through first (the buffer grows only after its small fills), then
  // jump about.
  const int take_through = 7000;
  const int through_steps = (ReadBuffer::kReadThroughFills + 2) * ReadBuffer::kSmallSize / take_through;
  for (int step = 0; step < through_steps + 280; ++step) {
    const bool through = step < through_steps;
    if (through && at + take_through < uint64_t(ReadBuffer::kReadThroughFills - 1) * ReadBuffer::kSmallSize)
      ASSERT_EQ(buf.size, ReadBuffer::kSmallSize) << "step " << step;
    if (!through && step % 3 == 0) {
      // Near the position (likely held) or anywhere.
      // Every other one reads nothing: the next take does.
      const uint64_t to = step % 2 ? (at > 100 ? at - rng() % 100 : 0) : rng() % (file.size() + 10);
      const FileOffset target = FileOffset::from_u64(std::min<uint64_t>(to, file.size()));
      const bool held = buf.unread + buf.rd > 0 && target.value() < buf.end.value() &&
                        target.value() + uint64_t(buf.unread + buf.rd) >= buf.end.value();
      if (step % 6 == 0) {
        EXPECT_EQ(buf.seek_unread(&f, target), !held) << "step " << step;
        if (!held) EXPECT_EQ(buf.unread, 0) << "step " << step;
      } else {
        buf.seek(&f, target, end_data);
      }
      at = target.value();
      ASSERT_EQ(buf.position().value(), at);
    }
    const int n = through ? take_through : int(rng() % (step % 7 == 0 ? got.size() : 5000)) + 1;
    // Some takes go past the buffer into the caller's bytes; of those, some
    // give their tail back, to be read again.
    const bool past = !through && step % 4 == 1;
    const int k = past ? buf.take_through(&f, end_data, got.data(), n)
                       : buf.take(&f, end_data, got.data(), n, step % 5 == 0);
    const int expect = int(std::min<uint64_t>(uint64_t(n), file.size() - at));
    ASSERT_EQ(k, expect) << "step " << step;
    ASSERT_EQ(std::memcmp(got.data(), file.data() + at, size_t(k)), 0) << "step " << step;
    at += uint64_t(k);
    ASSERT_EQ(buf.position().value(), at);
    if (past && buf.unread == 0 && k > 0) {
      const int back = int(rng() % uint32_t(std::min(k, ReadBuffer::kLargeSize))) + 1;
      ASSERT_TRUE(buf.put_back(got.data() + (k - back), back)) << "step " << step;
      at -= uint64_t(back);
      ASSERT_EQ(buf.position().value(), at);
    }
    if (step == through_steps - 1) EXPECT_EQ(buf.size, ReadBuffer::kLargeSize);
  }
  // The file grows: a buffer that held its old end reads on into the new
  // bytes.
  {
    std::vector<uint8_t> more(200000);
    for (uint8_t& b : more) b = uint8_t(rng());
    file.insert(file.end(), more.begin(), more.end());
    FILE* app = std::fopen(path.c_str(), "ab");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(std::fwrite(more.data(), 1, more.size(), app), more.size());
    std::fclose(app);
    BSFile grown(path.c_str(), 1, &err);
    ASSERT_EQ(err, 0);
    const uint64_t from = file.size() - more.size() - 5000;
    ReadBuffer tail;
    tail.seek(&f, FileOffset::from_u64(from), end_data);
    ASSERT_EQ(tail.end.value(), end_data.value());
    std::vector<uint8_t> all;
    for (int k; (k = tail.take(&grown, grown.size(), got.data(), 3000, false)) > 0;)
      all.insert(all.end(), got.begin(), got.begin() + k);
    ASSERT_EQ(all.size(), file.size() - from);
    EXPECT_EQ(std::memcmp(all.data(), file.data() + from, all.size()), 0);
  }
  // A copy is empty and refills from its own position on.
  ReadBuffer copy(buf);
  EXPECT_EQ(copy.unread, 0);
  copy.seek(&f, FileOffset::from_u64(5), end_data);
  ASSERT_EQ(copy.take(&f, end_data, got.data(), 10, false), 10);
  EXPECT_EQ(std::memcmp(got.data(), file.data() + 5, 10), 0);
}
