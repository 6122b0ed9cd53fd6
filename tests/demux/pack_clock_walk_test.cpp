// The walk over every pack clock of a program stream, on packs built here:
// where recordings joined by copying start their clocks again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "demux/pack_clock_walk.h"
#include "foundation/mpeg_fields.h"

namespace {

// One 2048-byte DVD pack at clock scr: a 14-byte pack header, then one PES
// packet filling the rest whose payload is `fill` (00 00 01 BA among its
// bytes: a pack header alike, which the walk must step over).
void put_pack(std::vector<uint8_t>* f, double scr, bool fake_pack_in_payload) {
  const size_t at = f->size();
  f->resize(at + 2048, 0xFF);
  uint8_t* p = f->data() + at;
  p[0] = 0, p[1] = 0, p[2] = 1, p[3] = 0xBA;
  encode_scr(scr, p + 4);
  p[10] = 0x01, p[11] = 0x89, p[12] = 0xC3;  // mux rate with its markers
  p[13] = 0xF8;                                // no stuffing
  uint8_t* q = p + 14;
  const int len = 2048 - 14 - 6;
  q[0] = 0, q[1] = 0, q[2] = 1, q[3] = 0xE0, q[4] = uint8_t(len >> 8), q[5] = uint8_t(len);
  if (fake_pack_in_payload) {
    std::memcpy(q + 100, p, 14);
    encode_scr(1.0, q + 104);  // far below any clock here
  }
}

// Bytes [at, at + n) of f, as the file had `visible` bytes.
PackClockWalk walk(const std::vector<uint8_t>& f, size_t visible) {
  PackClockWalk w;
  walk_pack_clocks(
      [&](uint64_t at, uint8_t* dst, int64_t n) -> int64_t {
        if (at >= visible) return 0;
        const size_t k = std::min<size_t>(size_t(n), visible - size_t(at));
        std::memcpy(dst, f.data() + at, k);
        return int64_t(k);
      },
      f.size(), &w);
  return w;
}

TEST(PackClockWalk, FindsEveryFallOfTheClock) {
  // Recordings of packs (their count), each clock from a little below the
  // one before; between some of them a damaged stretch that breaks the
  // packet layout.
  struct Case {
    const char* what;
    std::vector<int> packs;
    bool damage_between;
  };
  const Case cases[] = {
      {"one recording", {40}, false},
      {"two recordings", {30, 30}, false},
      {"a one-pack part between long ones", {600, 1, 700}, false},
      {"many short parts", {3, 2, 5, 1, 4, 2, 3}, false},
      {"damaged bytes at each join", {20, 7, 33}, true},
  };
  auto origin = [](size_t r) { return 90000.0 - 7.0 * double(r); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> f;
    std::vector<uint64_t> joins;
    for (size_t r = 0; r < c.packs.size(); ++r) {
      if (r > 0) {
        if (c.damage_between) f.insert(f.end(), 777, 0x00);  // zeros: no start code's 01
        joins.push_back(f.size());
      }
      for (int k = 0; k < c.packs[r]; ++k) put_pack(&f, origin(r) + k * 300.0, k % 3 == 1);
    }
    const PackClockWalk w = walk(f, f.size());
    EXPECT_TRUE(w.complete);
    EXPECT_DOUBLE_EQ(w.first_scr, 90000.0);
    ASSERT_EQ(w.falls.size(), joins.size());
    for (size_t i = 0; i < joins.size(); ++i) {
      EXPECT_EQ(w.falls[i].at, joins[i]);
      EXPECT_DOUBLE_EQ(w.falls[i].before, origin(i) + (c.packs[i] - 1) * 300.0);
      EXPECT_DOUBLE_EQ(w.falls[i].after, origin(i + 1));
    }
  }
}

TEST(PackClockWalk, FileShorterThanItsSizeEndsIncomplete) {
  std::vector<uint8_t> f;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 600; ++k) put_pack(&f, 90000.0 + k * 300.0, false);
  // Shrunk to the first recording and the start of a pack header while
  // walked.
  const PackClockWalk w = walk(f, 600 * 2048 + 10);
  EXPECT_FALSE(w.complete);
  EXPECT_TRUE(w.falls.empty());
}

TEST(PackClockWalk, BytesWithoutPacksEndWithoutAFall) {
  for (size_t n : {size_t(0), size_t(3), size_t(5000), size_t(3) << 20}) {
    std::vector<uint8_t> f(n, 0x00);
    for (size_t i = 2; i + 2 < n; i += 4099) f[i] = 1, f[i + 1] = 0xBA;  // prefixes without a pack's markers
    const PackClockWalk w = walk(f, n);
    EXPECT_TRUE(w.complete);
    EXPECT_LT(w.first_scr, 0.0);
    EXPECT_TRUE(w.falls.empty());
  }
}

}  // namespace
