// The front of video read from inside a multiplex: stray bytes of the GOP
// before are left out, an open first GOP is marked broken_link, and the
// result does not depend on how the bytes arrive.
#include "demux/video_start_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

const Bytes kStray = {0x12, 0x00, 0x00, 0x01, 0x01, 0x55, 0x66, 0x00, 0x00, 0x01, 0x00, 0x01, 0x02, 0x77};
const Bytes kSeq = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
Bytes gop(uint8_t flags) { return {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, flags}; }
const Bytes kPic = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0x01, 0x11, 0x22};

struct Cut {
  Bytes out;
  int64_t dropped;
  bool marked;
};

// Feeds the input chunk bytes at a time (0: at once).
Cut run_cut(const Bytes& in, size_t chunk, bool active = true) {
  VideoStartCut c(active);
  Cut r;
  const size_t step = chunk ? chunk : std::max<size_t>(in.size(), 1);
  for (size_t i = 0; i < in.size(); i += step) c.feed(in.data() + i, int(std::min(step, in.size() - i)), &r.out);
  c.finish(&r.out);
  r.dropped = c.dropped();
  r.marked = c.marked_broken_link();
  return r;
}

TEST(VideoStartCut, DropsStrayBytesAndMarksAnOpenFirstGop) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes want;
    int64_t dropped;
    bool marked;
  };
  const Case cases[] = {
      {"open GOP behind stray bytes", cat({kStray, kSeq, gop(0x00), kPic, gop(0x00)}),
       cat({kSeq, gop(0x20), kPic, gop(0x00)}), int64_t(kStray.size()), true},
      {"closed GOP keeps its flags", cat({kStray, kSeq, gop(0x40), kPic}), cat({kSeq, gop(0x40), kPic}),
       int64_t(kStray.size()), false},
      {"broken_link already set", cat({kStray, kSeq, gop(0x20), kPic}), cat({kSeq, gop(0x20), kPic}),
       int64_t(kStray.size()), false},
      {"GOP header without a sequence header", cat({kStray, gop(0x80), kPic}), cat({gop(0xA0), kPic}),
       int64_t(kStray.size()), true},
      {"a picture before any GOP header", cat({kSeq, kPic, gop(0x00)}), cat({kSeq, kPic, gop(0x00)}), 0, false},
      // No header at all: the stream is kept as the file holds it.
      {"no header", cat({kStray, kPic, kStray}), cat({kStray, kPic, kStray}), 0, false},
      {"empty", {}, {}, 0, false},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t(0), size_t(1), size_t(3), size_t(5)}) {
      const Cut r = run_cut(c.in, chunk);
      EXPECT_EQ(r.out, c.want) << c.name << ", chunk " << chunk;
      EXPECT_EQ(r.dropped, c.dropped) << c.name << ", chunk " << chunk;
      EXPECT_EQ(r.marked, c.marked) << c.name << ", chunk " << chunk;
    }
  }
  // Inactive, everything passes from the first byte.
  const Bytes in = cat({kStray, kSeq, gop(0x00), kPic});
  const Cut r = run_cut(in, 4, false);
  EXPECT_EQ(r.out, in);
  EXPECT_EQ(r.dropped, 0);
}

// A stream that never shows a header is not held in memory without end.
TEST(VideoStartCut, GivesUpAfterTheLimitAndKeepsTheBytes) {
  VideoStartCut c;
  Bytes block(64 * 1024, 0x5A);
  Bytes out;
  size_t fed = 0;
  while (!c.passing() && fed < 2 * VideoStartCut::kGiveUpAt) {
    c.feed(block.data(), int(block.size()), &out);
    fed += block.size();
  }
  EXPECT_TRUE(c.passing());
  EXPECT_EQ(out.size(), fed);
  EXPECT_LE(fed, VideoStartCut::kGiveUpAt + block.size());
  const Bytes tail = cat({kSeq, gop(0x00)});
  c.feed(tail.data(), int(tail.size()), &out);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(),
                         out.end() - long(tail.size())));  // passed untouched
}

}  // namespace
