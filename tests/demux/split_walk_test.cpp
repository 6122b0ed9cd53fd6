// The index walk over every GOP of a program stream in pieces on threads
// (DeMuxerProgram::split_walk_settings, pieces made small here so that a
// small fixture has many) lists what the one walk lists, GOP for GOP, on
// clean files and on files damaged where the pieces meet: cut short, bytes
// flipped, packs dropped, stretches zeroed or of other bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demux/demuxer_cache.h"
#include "demux/goplist.h"
#include "demux/pack_clock_walk.h"
#include "demux/program.h"
#include "foundation/file_stamp.h"
#include "support/support.h"

namespace {

using namespace tsupport;

struct SplitSettings {
  explicit SplitSettings(const DeMuxerProgram::SplitWalkSettings& s) : was(DeMuxerProgram::split_walk_settings()) {
    DeMuxerProgram::split_walk_settings() = s;
  }
  ~SplitSettings() { DeMuxerProgram::split_walk_settings() = was; }
  DeMuxerProgram::SplitWalkSettings was;
};

DeMuxerProgram::SplitWalkSettings one_walk() {
  DeMuxerProgram::SplitWalkSettings s;
  s.from = UINT64_MAX;
  return s;
}

DeMuxerProgram::SplitWalkSettings pieces(uint64_t piece, uint64_t overlap, int threads) {
  DeMuxerProgram::SplitWalkSettings s;
  s.from = 0;
  s.piece = piece;
  s.overlap = overlap;
  s.threads = threads;
  return s;
}

// Every GOP of a walk from the first one, as `tamsel-dev gops` walks (the
// file opened again where the joins taken from samples did not hold), and
// how many GOPs the walk took from pieces.
std::string walk_listing(const std::string& file, const DeMuxerProgram::SplitWalkSettings& s, int* taken) {
  SplitSettings use(s);
  WalkEveryGopScope one_read;
  std::string out;
  *taken = 0;
  for (int attempt = 0;; ++attempt) {
    DeMuxerCache::instance().clear();
    GOPList list(file.c_str());
    if (!list.is_open() || list.build_index()) return "no index";
    out.clear();
    GOP g;
    char line[256];
    for (int n = list.get_first_gop(&g, 0); n > 0; n = list.next_gop(&g, 0)) {
      std::snprintf(line, sizeof line, "%llu-%llu %d %d %d %u %.0f ", (unsigned long long)g.start.value(),
                    (unsigned long long)g.end.value(), g.byte_length, g.first_field, g.total_fields, g.time_code,
                    g.pts);
      out += line;
      for (int i = 0; i < g.pic_count; ++i) out += picture_type_letter(g.pic_type(i));
      out += '\n';
    }
    out += "frames " + std::to_string(list.get_total_frames());
    if (auto* d = dynamic_cast<DeMuxerProgram*>(list.get_demuxer())) *taken += d->split_walk_taken();
    const bool confirmed = list.get_demuxer()->clock_falls_confirmed();
    if (attempt > 0 || confirmed) break;
    forget(file.c_str());
  }
  forget(file.c_str());
  return out;
}

// Damage at each place where a piece of `piece` bytes starts.
enum class Damage { cut_short, flipped, packs_dropped, zeroed, other_bytes, stamps_off };

// The time stamp of MPEG-2 video packets moved by ticks: the walk puts the
// GOPs behind such a packet where the GOP before says.
void move_stamps(std::vector<uint8_t>* b) {
  std::vector<uint8_t>& v = *b;
  int n = 0;
  for (size_t i = 0; i + 14 < v.size(); ++i) {
    if (v[i] || v[i + 1] || v[i + 2] != 1 || v[i + 3] != 0xE0 || (v[i + 6] & 0xC0) != 0x80 || v[i + 7] < 0x80 ||
        v[i + 8] < 5)
      continue;
    if (n++ % 3 != 1) continue;
    uint8_t* p = &v[i + 9];
    uint64_t t = (uint64_t(p[0] >> 1 & 7) << 30) | (uint64_t(p[1]) << 22) | (uint64_t(p[2] >> 1) << 15) |
                 (uint64_t(p[3]) << 7) | uint64_t(p[4] >> 1);
    t = (t + 1801 * uint64_t(n % 5 + 1)) & ((uint64_t(1) << 33) - 1);
    p[0] = uint8_t((p[0] & 0xF1) | ((t >> 29) & 0x0E));
    p[1] = uint8_t(t >> 22);
    p[2] = uint8_t(((t >> 14) & 0xFE) | 1);
    p[3] = uint8_t(t >> 7);
    p[4] = uint8_t(((t << 1) & 0xFE) | 1);
  }
}

std::vector<uint8_t> damaged(std::vector<uint8_t> b, Damage d, size_t piece) {
  std::vector<uint8_t> out;
  switch (d) {
    case Damage::cut_short:
      b.resize(b.size() / piece / 2 * piece + 777);
      return b;
    case Damage::flipped:
      for (size_t at = piece; at + 64 < b.size(); at += piece)
        for (size_t k : {size_t(0), size_t(13), size_t(2048 + 5), size_t(3000)})
          if (at + k < b.size()) b[at + k] ^= 0x5A;
      return b;
    case Damage::packs_dropped:
      // The pack holding each piece's start, and every seventh pack.
      for (size_t at = 0, n = 0; at < b.size(); at += 2048, ++n)
        if (at / piece == (at + 2048) / piece && n % 7 != 3)
          out.insert(out.end(), b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 2048)));
      return out;
    case Damage::zeroed:
      for (size_t at = piece; at + 64 < b.size(); at += piece)
        for (size_t k = at - 700; k < std::min(b.size(), at + 1500); ++k) b[k] = 0;
      return b;
    case Damage::stamps_off:
      move_stamps(&b);
      return b;
    case Damage::other_bytes:
      for (size_t at = 0, n = 0; at < b.size(); at += piece, ++n) {
        out.insert(out.end(), b.begin() + long(at), b.begin() + long(std::min(b.size(), at + piece)));
        for (int k = 0; k < 1000 + int(n) * 37; ++k) out.push_back(uint8_t(k * 73 + n));
      }
      return out;
  }
  return b;
}

TEST(SplitGopWalk, ListsWhatTheOneWalkLists) {
  const std::string names[] = {"ps_vob.vob", "cv_dvd_mix.vob", "pst_svcd.mpg", "ps_rec.VRO", "ps_many1.vob"};
  const DeMuxerProgram::SplitWalkSettings splits[] = {pieces(24576, 0, 3), pieces(65536, 300000, 2),
                                                      pieces(150000, 1 << 20, 4)};
  constexpr size_t kDamagePiece = 65536;
  int taken_clean = 0;
  for (const std::string& name : names) {
    const std::vector<uint8_t> clean = read_file(fixture(name));
    ASSERT_FALSE(clean.empty()) << name;
    struct Variant {
      const char* what;
      std::vector<uint8_t> bytes;
    };
    const Variant variants[] = {
        {"clean", clean},
        {"cut short", damaged(clean, Damage::cut_short, kDamagePiece)},
        {"bytes flipped", damaged(clean, Damage::flipped, kDamagePiece)},
        {"packs dropped", damaged(clean, Damage::packs_dropped, kDamagePiece)},
        {"stretches zeroed", damaged(clean, Damage::zeroed, kDamagePiece)},
        {"other bytes between", damaged(clean, Damage::other_bytes, kDamagePiece)},
        {"time stamps moved", damaged(clean, Damage::stamps_off, kDamagePiece)},
    };
    for (const Variant& v : variants) {
      SCOPED_TRACE(name + ", " + v.what);
      const std::string path = test_dir() + "/split_" + name;
      ASSERT_TRUE(write_file(path, v.bytes));
      forget(path.c_str());
      int taken = 0;
      const std::string want = walk_listing(path, one_walk(), &taken);
      EXPECT_EQ(taken, 0);
      for (const auto& s : splits) {
        SCOPED_TRACE("pieces of " + std::to_string(s.piece));
        EXPECT_EQ(walk_listing(path, s, &taken), want);
        if (v.bytes.size() == clean.size() && v.bytes == clean) taken_clean += taken;
      }
    }
  }
  // The pieces did the walk's work, not the walk itself.
  EXPECT_GT(taken_clean, 40);
}

}  // namespace
