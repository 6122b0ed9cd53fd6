// The walk over every pack clock of a program stream, on packs built here:
// where recordings joined by copying start their clocks again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "demux/pack_clock_walk.h"
#include "foundation/cached_read.h"
#include "foundation/mpeg_fields.h"
#include "support/support.h"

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

// A joined file with a damaged stretch at each join and pack headers alike
// in the payloads: every step of the walk has a case here.
std::vector<uint8_t> falls_test_file() {
  std::vector<uint8_t> f;
  const int packs[] = {40, 3, 1, 25, 60, 2};
  for (size_t r = 0; r < std::size(packs); ++r) {
    if (r > 0) f.insert(f.end(), 777 + 13 * r, 0x00);
    for (int k = 0; k < packs[r]; ++k) put_pack(&f, 90000.0 - 7.0 * double(r) + k * 300.0, k % 3 == 1);
  }
  return f;
}

void expect_same_walk(const PackClockWalk& a, const PackClockWalk& b) {
  EXPECT_EQ(a.complete, b.complete);
  EXPECT_DOUBLE_EQ(a.first_scr, b.first_scr);
  EXPECT_EQ(a.walked, b.walked);
  EXPECT_EQ(a.falls, b.falls);
}

TEST(PackClockFollower, RidingOnAReaderFindsWhatTheWalkFinds) {
  const std::vector<uint8_t> f = falls_test_file();
  const uint64_t n = f.size();
  const PackClockWalk want = walk(f, f.size());
  ASSERT_EQ(want.falls.size(), 5u);
  // The reader's reads, [at, at + length) in the order made.
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> reads;
    uint64_t own_at_most;  // bytes the follower may read itself
  };
  auto through = [&](uint64_t from, uint64_t step) {
    std::vector<std::pair<uint64_t, uint64_t>> v;
    for (uint64_t at = from; at < n; at += step) v.push_back({at, std::min(step, n - at)});
    return v;
  };
  std::vector<std::pair<uint64_t, uint64_t>> tail_first = {{n - 5000, 5000}, {n - 70000, 4096}};
  for (const auto& r : through(0, 65536)) tail_first.push_back(r);
  std::vector<std::pair<uint64_t, uint64_t>> back_and_on = through(0, 30000);
  back_and_on.insert(back_and_on.begin() + 3, {10000, 50000});
  std::vector<std::pair<uint64_t, uint64_t>> skipping = through(0, 20000);
  skipping.erase(skipping.begin() + 4, skipping.begin() + 9);
  const Case cases[] = {
      {"whole reads, cutting headers", through(0, 4093), 256 * (n / 4093 + 1)},
      {"reads of a byte less than a pack", through(0, 2047), 256 * (n / 2047 + 1)},
      {"one read", {{0, n}}, 0},
      {"the end read first, then front to back", tail_first, n},
      {"a read back over bytes seen", back_and_on, 256 * (n / 30000 + 2)},
      {"a stretch skipped", skipping, 5 * 20000 + 256 * (n / 20000 + 1) + (uint64_t(1) << 17)},
      {"no read at all", {}, n},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t own = 0;
    PackClockFollower follower(
        [&](uint64_t at, uint8_t* dst, int64_t k) -> int64_t {
          if (at >= n) return 0;
          const size_t m = std::min<size_t>(size_t(k), size_t(n - at));
          std::memcpy(dst, f.data() + at, m);
          own += m;
          return int64_t(m);
        },
        n);
    for (const auto& [at, len] : c.reads) follower.seen(at, f.data() + at, int64_t(len));
    expect_same_walk(follower.finish(), want);
    EXPECT_LE(own, c.own_at_most);
  }
}

// Packs whose clock rises or falls, between stretches of other bytes full of
// start codes of every kind (packet codes with lengths reaching over the
// packs, pack codes without their markers): where the walk breaks off a
// search and what it then takes for a packet depends on where its stretches
// end, which the follower must keep as the walk does.
std::vector<uint8_t> damaged_file(std::mt19937* rng) {
  std::vector<uint8_t> f;
  double scr = 90000.0;
  const size_t want = 300000 + (*rng)() % 200000;
  while (f.size() < want) {
    const uint32_t r = (*rng)() % 10;
    if (r < 6) {
      scr += (r == 0 ? -4000.0 : 300.0);
      put_pack(&f, scr, r == 1);
      continue;
    }
    const size_t n = (*rng)() % 40000;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t k = (*rng)() % 64;
      if (k == 0) {
        const uint8_t code[] = {0, 0, 1, uint8_t(0xB9 + (*rng)() % 0x47), uint8_t((*rng)()), uint8_t((*rng)())};
        f.insert(f.end(), code, code + 6);
      } else {
        f.push_back(k < 40 ? 0 : uint8_t((*rng)()));
      }
    }
  }
  return f;
}

// The walk as one plain loop over blocks read at the walk's position: what
// the walk and the follower must both give.
PackClockWalk plain_walk(const std::vector<uint8_t>& f) {
  constexpr uint64_t kBlockBytes = uint64_t(1) << 17;
  const uint64_t size = f.size();
  PackClockWalk out;
  uint64_t block = 0, block_end = 0, pos = 0;
  double prev = -1.0;
  bool scanned = false;
  auto at = [&](uint64_t p, uint64_t need, int64_t* avail) {
    if (p < block || p + need > block_end) {
      block = p;
      block_end = p + std::min(kBlockBytes, size - std::min(size, p));
    }
    *avail = int64_t(block_end - p);
    return f.data() + p;
  };
  while (pos + 4 <= size) {
    int64_t avail = 0;
    const uint8_t* p = at(pos, 16, &avail);
    if (avail < 4) break;
    const bool mpeg2 = (p[4] & 0xC0) == 0x40;
    if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA && avail >= 14 && ps_pack_markers_hold(p)) {
      const double scr = ps_pack_scr(p);
      if (out.first_scr < 0) out.first_scr = scr;
      if (prev >= 0 && scr < prev) out.falls.push_back({pos, prev, scr});
      prev = scr;
      pos += mpeg2 ? uint64_t(14 + (p[13] & 7)) : 12u;
      scanned = false;
      continue;
    }
    const bool code = p[0] == 0 && p[1] == 0 && p[2] == 1;
    if (code && p[3] >= 0xBB && !scanned && avail >= 6) {
      pos += 6 + uint64_t(p[4] << 8 | p[5]);
      continue;
    }
    if (code && p[3] == 0xB9 && !scanned) {
      pos += 4;
      continue;
    }
    const uint8_t* q = at(pos + 1, 4, &avail);
    if (avail < 4) break;
    int64_t k = -1;
    for (int64_t i = 0; i + 4 <= avail; ++i)
      if (q[i] == 0 && q[i + 1] == 0 && q[i + 2] == 1 && q[i + 3] == 0xBA) {
        k = i;
        break;
      }
    pos += 1 + uint64_t(k >= 0 ? k : avail - 3);
    scanned = k >= 0;
  }
  out.walked = std::min(pos, size);
  out.complete = true;
  return out;
}

TEST(PackClockFollower, DamagedFilesInReadsOfEverySize) {
  std::mt19937 rng(68);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::vector<uint8_t> f = damaged_file(&rng);
    const uint64_t n = f.size();
    PackClockFollower follower(
        [&](uint64_t at, uint8_t* dst, int64_t k) -> int64_t {
          const size_t m = at < n ? std::min<size_t>(size_t(k), size_t(n - at)) : 0;
          std::memcpy(dst, f.data() + at, m);
          return int64_t(m);
        },
        n);
    for (uint64_t at = 0; at < n;) {
      const uint64_t len = std::min<uint64_t>(1 + rng() % 90000, n - at);
      follower.seen(at, f.data() + at, int64_t(len));
      at += len;
    }
    EXPECT_GE(follower.position(), n - 16);
    const PackClockWalk want = plain_walk(f);
    expect_same_walk(walk(f, f.size()), want);
    expect_same_walk(follower.finish(), want);
  }
}

TEST(PackClockFollower, AReadFarAheadIsLeftToTheReader) {
  // A probe of the end before the reader reads the file through: the walk
  // waits for the reader rather than read the file up to the probe.
  std::vector<uint8_t> f;
  for (int k = 0; k < 12000; ++k) put_pack(&f, 90000.0 + (k % 7000) * 300.0, false);
  const uint64_t n = f.size();
  uint64_t own = 0;
  PackClockFollower follower(
      [&](uint64_t at, uint8_t* dst, int64_t k) -> int64_t {
        const size_t m = at < n ? std::min<size_t>(size_t(k), size_t(n - at)) : 0;
        std::memcpy(dst, f.data() + at, m);
        own += m;
        return int64_t(m);
      },
      n);
  follower.seen(n - 70000, f.data() + n - 70000, 70000);
  for (uint64_t at = 0; at < n; at += 1 << 20)
    follower.seen(at, f.data() + at, int64_t(std::min<uint64_t>(1 << 20, n - at)));
  expect_same_walk(follower.finish(), walk(f, f.size()));
  EXPECT_EQ(follower.finish().falls.size(), 1u);
  EXPECT_LE(own, 256u * (n / (1 << 20) + 1));
}

TEST(PackClockFollower, AFileThatShrankUnderTheReaderEndsIncomplete) {
  const std::vector<uint8_t> f = falls_test_file();
  const size_t visible = f.size() / 2 + 10;
  PackClockFollower follower(
      [&](uint64_t at, uint8_t* dst, int64_t k) -> int64_t {
        if (at >= visible) return 0;
        const size_t m = std::min<size_t>(size_t(k), visible - size_t(at));
        std::memcpy(dst, f.data() + at, m);
        return int64_t(m);
      },
      f.size());
  for (size_t at = 0; at < visible; at += 8192)
    follower.seen(at, f.data() + at, int64_t(std::min<size_t>(8192, visible - at)));
  expect_same_walk(follower.finish(), walk(f, visible));
  EXPECT_FALSE(follower.finish().complete);
}

// Packs alone, their clock falling now and then, some with a pack header
// alike in their payload.
std::vector<uint8_t> clean_packs(std::mt19937* rng, size_t packs) {
  std::vector<uint8_t> f;
  double scr = 90000.0;
  for (size_t k = 0; k < packs; ++k) {
    scr = (*rng)() % 23 == 0 ? 90000.0 + (*rng)() % 5000 : scr + 300.0;
    put_pack(&f, scr, (*rng)() % 5 == 0);
  }
  return f;
}

// Packs, then a long stretch of packet start codes with lengths and no
// pack, then packs on a lower clock: where the walk's search through the
// stretch ends, and so whether it lands on a code and leaps on, or on
// which pack behind the stretch it lands, depends on where its stretches
// end; the fall's offset with it.
std::vector<uint8_t> leaping_break(std::mt19937* rng) {
  std::vector<uint8_t> f = clean_packs(rng, 40 + (*rng)() % 120);
  const uint8_t code[] = {0, 0, 1, 0xE0, uint8_t(0xF0 + (*rng)() % 16), uint8_t((*rng)())};
  const size_t n = 150000 + (*rng)() % 300000;
  for (size_t i = (*rng)() % 6; f.size() % 2048 != 0 || i < n + 6; ++i) f.push_back(code[i % 6]);
  double scr = 1000.0;
  for (int k = 0; k < 150; ++k, scr += 300.0) put_pack(&f, scr, false);
  return f;
}

// Readers of their own for the pieces of a split walk, over f: each fails
// (nothing, or fewer bytes) from its `fail_after`-th read on.
PackClockOpen readers_of(const std::vector<uint8_t>& f, int fail_after, bool short_fail) {
  return [&f, fail_after, short_fail]() -> PackClockRead {
    auto reads = std::make_shared<int>(0);
    return [&f, fail_after, short_fail, reads](uint64_t at, uint8_t* dst, int64_t k) -> int64_t {
      const size_t m = at < f.size() ? std::min<size_t>(size_t(k), f.size() - size_t(at)) : 0;
      if (fail_after >= 0 && (*reads)++ >= fail_after) {
        if (!short_fail || m < 2) return -1;
        std::memcpy(dst, f.data() + at, m / 2);
        return int64_t(m / 2);
      }
      std::memcpy(dst, f.data() + at, m);
      return int64_t(m);
    };
  };
}

PackClockWalk split_walk(const std::vector<uint8_t>& f, int pieces, const PackClockOpen& open, int* taken) {
  PackClockWalk w;
  *taken = walk_pack_clocks_split(
      [&](uint64_t at, uint8_t* dst, int64_t k) -> int64_t {
        const size_t m = at < f.size() ? std::min<size_t>(size_t(k), f.size() - size_t(at)) : 0;
        std::memcpy(dst, f.data() + at, m);
        return int64_t(m);
      },
      f.size(), pieces, open, &w);
  return w;
}

// A walk cut into pieces read by other readers finds what one walk finds:
// on clean files (where the pieces are taken over), on damaged ones, on
// files clean up to a damaged stretch (where the first reader walks on
// from a piece taken over, in the stretches one walk would have), and
// where the other readers fail at once, part way or with short reads.
TEST(PackClockWalkSplit, PiecesReadAsOneWalk) {
  struct Readers {
    const char* what;
    int fail_after;
    bool short_fail;
  };
  const Readers readers[] = {
      {"readers that read", -1, false}, {"readers that fail at once", 0, false},
      {"readers that fail part way", 3, false}, {"readers that read short part way", 2, true}};
  std::mt19937 rng(64);
  int taken_all = 0, taken_then_walked = 0;
  for (int round = 0; round < 36; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> f;
    if (round % 4 == 0) f = damaged_file(&rng);
    if (round % 4 == 1 || round % 4 == 2) f = clean_packs(&rng, 100 + rng() % 300);
    if (round % 4 == 2) {
      const std::vector<uint8_t> bad = damaged_file(&rng);
      f.insert(f.end(), bad.begin(), bad.end());
    }
    if (round % 4 == 3) f = leaping_break(&rng);
    const PackClockWalk want = plain_walk(f);
    for (const int pieces : {1, 2, 3, 5}) {
      for (const Readers& r : readers) {
        SCOPED_TRACE(testing::Message() << pieces << " pieces, " << r.what);
        int taken = 0;
        expect_same_walk(split_walk(f, pieces, readers_of(f, r.fail_after, r.short_fail), &taken), want);
        if (r.fail_after == 0) EXPECT_EQ(taken, 0);
        if (r.fail_after < 0 && round % 4 == 1 && pieces > 1) EXPECT_EQ(taken, pieces - 1);
        taken_all += taken;
        if (round % 4 >= 2 && taken > 0 && taken < pieces - 1) ++taken_then_walked;
      }
    }
    int taken = 0;
    expect_same_walk(split_walk(f, 4, nullptr, &taken), want);
    EXPECT_EQ(taken, 0);
  }
  EXPECT_GT(taken_all, 50);
  EXPECT_GT(taken_then_walked, 5);
}

// The readers of a file on disk read what the file cache holds only: a
// 20 MB file walked in pieces finds what one walk finds, cached, dropped
// from the cache and with its second half dropped.
TEST(PackClockWalkSplit, CachedFileOnDisk) {
  std::mt19937 rng(68);
  const std::vector<uint8_t> f = clean_packs(&rng, 10240);
  const std::string path = tsupport::test_dir() + "/split_clock_walk.vob";
  ASSERT_TRUE(tsupport::write_file(path, f));
  const PackClockWalk want = plain_walk(f);
  ASSERT_GT(want.falls.size(), 100u);
  const PackClockOpen open = [&]() -> PackClockRead {
    auto file = std::make_shared<CachedReader>(path.c_str(), f.size());
    if (!file->ok()) return nullptr;
    return [file](uint64_t at, uint8_t* dst, int64_t n) { return file->read(at, dst, n); };
  };
  for (const off_t drop_from : {off_t(-1), off_t(0), off_t(f.size() / 2)}) {
    SCOPED_TRACE(drop_from);
    if (drop_from >= 0) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::fdatasync(fd), 0);
      EXPECT_EQ(::posix_fadvise(fd, drop_from, 0, POSIX_FADV_DONTNEED), 0);
      ::close(fd);
    }
    int taken = 0;
    expect_same_walk(split_walk(f, 4, open, &taken), want);
  }
  // A file of another size is another file: no reader.
  EXPECT_FALSE(CachedReader(path.c_str(), f.size() + 1).ok());
  std::remove(path.c_str());
}

}  // namespace

namespace {

// One 2048-byte MPEG-1 pack at clock scr: a 12-byte pack header, then one
// packet filling the rest.
void put_mpeg1_pack(std::vector<uint8_t>* f, double scr) {
  const size_t at = f->size();
  f->resize(at + 2048, 0xFF);
  uint8_t* p = f->data() + at;
  p[0] = 0, p[1] = 0, p[2] = 1, p[3] = 0xBA;
  encode_pts(scr, p + 4);
  p[4] = uint8_t((p[4] & 0x0E) | 0x21);
  p[9] = 0x80, p[10] = 0x01, p[11] = 0x01;  // mux rate with its markers
  uint8_t* q = p + 12;
  const int len = 2048 - 12 - 6;
  q[0] = 0, q[1] = 0, q[2] = 1, q[3] = 0xE0, q[4] = uint8_t(len >> 8), q[5] = uint8_t(len);
}

// The sampled search over f (as the file had `visible` bytes), and the
// bytes it read.
PackClockWalk sampled(const std::vector<uint8_t>& f, size_t visible, uint64_t* bytes_read = nullptr) {
  PackClockWalk w;
  uint64_t read = 0;
  sample_pack_clock_falls(
      [&](uint64_t at, uint8_t* dst, int64_t n) -> int64_t {
        if (at >= visible) return 0;
        const size_t k = std::min<size_t>(size_t(n), visible - size_t(at));
        std::memcpy(dst, f.data() + at, k);
        read += k;
        return int64_t(k);
      },
      f.size(), &w);
  if (bytes_read) *bytes_read = read;
  return w;
}

}  // namespace

// Recordings each on a clock below the one before, of one pack to a few
// thousand, some with pack headers alike in their payloads, some of MPEG-1
// packs: every sample behind a join shows the fall, and the search finds
// the walk's falls (the one-pack recordings at the start and the end too)
// reading a small part of the file.
TEST(PackClockSamples, FindWhatTheWalkFindsWhereEachRecordingRunsBelow) {
  std::mt19937 rng(70);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> f;
    double origin = 9.0e8;
    const int recordings = 1 + int(rng() % 12);
    for (int r = 0; r < recordings; ++r) {
      const bool edge = (r == 0 && round % 3 == 1) || (r == recordings - 1 && round % 3 == 2);
      const int packs = edge ? 1 : int(1 + rng() % (rng() % 2 ? 6000 : 40));
      origin -= 300.0 * packs + 1000.0 + double(rng() % 100000);
      const bool mpeg1 = rng() % 4 == 0;
      for (int k = 0; k < packs; ++k) {
        if (mpeg1)
          put_mpeg1_pack(&f, origin + k * 300.0);
        else
          put_pack(&f, origin + k * 300.0, rng() % 7 == 0);
      }
    }
    const PackClockWalk want = plain_walk(f);
    ASSERT_EQ(int(want.falls.size()), recordings - 1);
    uint64_t read = 0;
    const PackClockWalk got = sampled(f, f.size(), &read);
    EXPECT_TRUE(got.complete);
    EXPECT_DOUBLE_EQ(got.first_scr, want.first_scr);
    EXPECT_EQ(got.falls, want.falls);
    if (f.size() > (size_t(8) << 20)) EXPECT_LT(read, f.size() / 4);
  }
}

// Where the clock falls and rises again between two samples the search
// misses the fall (the caller checks against the walk); on damaged files
// and files shorter than their size it ends with falls in file order
// within the file, a short file incomplete.
TEST(PackClockSamples, MissedFallsDamageAndShortFiles) {
  std::vector<uint8_t> f;
  for (int k = 0; k < 400; ++k) put_pack(&f, 90000.0 + k * 300.0, false);
  put_pack(&f, 1000.0, false);  // one pack on a clock far below, then on
  for (int k = 0; k < 400; ++k) put_pack(&f, 90000.0 + (401 + k) * 300.0, false);
  EXPECT_EQ(plain_walk(f).falls.size(), 1u);
  EXPECT_TRUE(sampled(f, f.size()).falls.empty());

  std::mt19937 rng(71);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const std::vector<uint8_t> d = round % 2 ? damaged_file(&rng) : leaping_break(&rng);
    const size_t visible = round % 3 == 0 ? d.size() / 2 + rng() % 5000 : d.size();
    const PackClockWalk w = sampled(d, visible);
    EXPECT_EQ(w.complete, visible == d.size());
    for (size_t i = 0; i < w.falls.size(); ++i) {
      EXPECT_LT(w.falls[i].at, d.size());
      EXPECT_LT(w.falls[i].after, w.falls[i].before);
      if (i > 0) EXPECT_GT(w.falls[i].at, w.falls[i - 1].at);
    }
  }
  for (size_t n : {size_t(0), size_t(3), size_t(5000), size_t(1) << 20}) {
    std::vector<uint8_t> z(n, 0x00);
    for (size_t i = 2; i + 2 < n; i += 4099) z[i] = 1, z[i + 1] = 0xBA;
    const PackClockWalk w = sampled(z, n);
    EXPECT_LT(w.first_scr, 0.0);
    EXPECT_TRUE(w.falls.empty());
  }
}

// A clock that falls at every pack: narrowing every pair of samples would
// read the file about twice over, so the search gives up (incomplete)
// having read 32 MiB (an eighth of a file larger than 256 MiB).
TEST(PackClockSamples, GiveUpWhereTheClockFallsEverywhere) {
  std::vector<uint8_t> f;
  f.reserve(size_t(24) << 20);
  for (double scr = 9.0e8; f.size() < (size_t(24) << 20); scr -= 300.0) put_pack(&f, scr, false);
  uint64_t read = 0;
  const PackClockWalk w = sampled(f, f.size(), &read);
  EXPECT_FALSE(w.complete) << read;
  EXPECT_LT(read, (uint64_t(32) << 20) + (uint64_t(1) << 20));
}
