// The multiplexer's output layer: chunks of any size, held, written
// straight through or built in place in the buffer, reach the file whole
// and in order; a failed write fails the call and every later one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "mux/muxer.h"
#include "support/support.h"

namespace {

using namespace tsupport;

// The output's one stream (stream id 0 when the fixture did not open).
ESData video_es() {
  ESData video;
  int err = 0;
  video.open(fixture("pm_m2.m2v").c_str(), &err);
  video.stream_id = err ? 0 : 0xE0;
  return video;
}

TEST(MuxerOutput, ChunksOfEverySizeArriveInOrder) {
  const ESData video = video_es();
  ASSERT_GT(video.stream_id, 0);
  // Small chunks are held, chunks of 64 KiB and more go straight to the
  // file, negative sizes are built in place (room asked for, part of it
  // used): every mix of them, also where the room needs a flush first.
  const std::vector<std::vector<int>> cases = {
      {100, 300000, 5, 600000, 70000, 1},
      {262144, 262143, 262145, 1 << 20},
      {1, 1, 524288, 524287, 3},
      {65535, 65536, 10, 65537, 1048570, 65535},
      {-2048, 100, -2048, 70000, -1, -2048},
      {1048570, -2048, -2048, 5, 1 << 20, -300},
      {-(1 << 20), -2048, 65536, -1048575, 7},
  };
  for (const auto& sizes : cases) {
    const std::string out = temp_dir() + "/out.m2v";
    std::vector<uint8_t> want;
    {
      int failed = 1;
      Muxer m(StreamKind::mpeg2_video, 1, &video, out.c_str(), &failed);
      ASSERT_EQ(failed, 0);
      for (int size : sizes) {
        const int n = size < 0 ? -size : size;
        std::vector<uint8_t> chunk(static_cast<size_t>(n));
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(want.size() + i * 7);
        if (size < 0) {
          // More room asked for than used: what lies behind the committed
          // bytes is not written.
          const size_t asked = std::min<size_t>(size_t(n) + 4096, 1 << 20);
          uint8_t* room = m.output_room(asked);
          ASSERT_NE(room, nullptr) << n;
          std::fill(room, room + asked, uint8_t(0xEE));
          std::copy(chunk.begin(), chunk.end(), room);
          ASSERT_EQ(m.commit_output(n), n);
        } else {
          ASSERT_EQ(m.mux_output(chunk.data(), n), n);
        }
        want.insert(want.end(), chunk.begin(), chunk.end());
      }
      EXPECT_EQ(m.bytes_written(), int64_t(want.size()));
      EXPECT_EQ(m.output_room((1 << 20) + 1), nullptr) << "a room beyond the buffer";
      m.finish();
    }
    EXPECT_EQ(read_file(out), want) << sizes.size() << " chunks";
  }
}

TEST(MuxerOutput, FullDiskFailsLargeAndSmallChunks) {
  const ESData video = video_es();
  ASSERT_GT(video.stream_id, 0);
  for (int first : {100, 400000}) {
    int failed = 1;
    Muxer m(StreamKind::mpeg2_video, 1, &video, "/dev/full", &failed);
    ASSERT_EQ(failed, 0);
    std::vector<uint8_t> chunk(600000, 0x55);
    m.mux_output(chunk.data(), first);
    EXPECT_EQ(m.mux_output(chunk.data(), 600000), 0) << first;
    EXPECT_EQ(m.mux_output(chunk.data(), 10), 0) << first;
    EXPECT_EQ(m.output_room(2048), nullptr) << first;
    EXPECT_EQ(m.commit_output(10), 0) << first;
  }
  // Packs built in place: a full buffer goes to the writer thread, and its
  // failure refuses the room asked for once the next buffer is full too.
  int failed = 1;
  Muxer m(StreamKind::mpeg2_video, 1, &video, "/dev/full", &failed);
  ASSERT_EQ(failed, 0);
  int refused = -1;
  for (int i = 0; i < 4096; ++i) {
    uint8_t* room = m.output_room(2048);
    if (!room) {
      refused = i;
      break;
    }
    std::fill(room, room + 2048, uint8_t(0x47));
    ASSERT_EQ(m.commit_output(2048), 2048);
  }
  EXPECT_EQ(refused, 2 * (1 << 20) / 2048);
  EXPECT_EQ(m.finish(), -1);
  EXPECT_EQ(m.write_errno(), ENOSPC);
}

}  // namespace
