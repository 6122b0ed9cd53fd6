// The walk over every pack header of a program stream (see the header).
#include "demux/pack_clock_walk.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/mpeg_fields.h"
#include "foundation/start_code.h"

namespace {

bool is_mpeg2_pack(const uint8_t* b) { return (b[4] & 0xC0) == 0x40; }

}  // namespace

// Where each step of a walk was taken, as distances from the one before:
// two bytes for most.
class PackStepLog {
 public:
  PackStepLog(uint64_t from, uint64_t bytes) : from_(from), last_(from) { d_.reserve(size_t(bytes / 600)); }
  void add(uint64_t at) {
    const uint64_t d = at - last_;
    last_ = at;
    if (d < kFar) {
      d_.push_back(uint16_t(d));
      return;
    }
    d_.push_back(kFar);
    for (int k = 3; k >= 0; --k) d_.push_back(uint16_t(d >> (16 * k)));
  }
  template <class F>
  void each(F f) const {
    uint64_t at = from_;
    for (size_t i = 0; i < d_.size(); ++i) {
      uint64_t d = d_[i];
      if (d == kFar) {
        d = 0;
        for (int k = 0; k < 4; ++k) d = d << 16 | d_[++i];
      }
      at += d;
      f(at);
    }
  }

 private:
  static constexpr uint16_t kFar = 0xFFFF;
  uint64_t from_, last_;
  std::vector<uint16_t> d_;
};

struct PackClockFollower::State {
  PackClockRead read;
  uint64_t size = 0;
  PackClockWalk out;
  double prev = -1.0;
  uint64_t pos = 0;
  bool scanned = false;  // pos was found by a scan: its pack must prove itself
  bool done = false;
  bool short_read = false;
  // The stretch the walk reads as one, [block, block_end): where the layout
  // breaks, the search for the next pack ends at its end and goes on from
  // a few bytes before it, so the walk's steps depend on it. Kept as the
  // walk over blocks read for it would have them, also where the bytes
  // come from a reader's reads.
  uint64_t block = 0, block_end = 0;
  // A search for the next pack under way: bytes [scan_from, scan_end) are
  // still to search.
  bool scanning = false;
  uint64_t scan_from = 0, scan_end = 0;
  // A piece of a split walk stops at its first step from here on.
  uint64_t stop_at = UINT64_MAX;
  // Where each step was taken (a piece's, for the stretches of the walk
  // that takes it over), and whether any search for a pack was made.
  PackStepLog* steps = nullptr;
  bool searched = false;
};

namespace {

using State = PackClockFollower::State;

// Small enough to stay in the cache between the copy and the look.
constexpr int64_t kBlock = int64_t(1) << 17;
// A stretch the reader skipped, up to this long, is read by the walk
// itself; a read farther on (a probe ahead) waits for the reader.
constexpr uint64_t kGap = uint64_t(16) << 20;

// The stretch holding [pos, pos + need), moved to pos where it does not.
void place_block(State& s, uint64_t pos, int64_t need) {
  if (pos >= s.block && pos + uint64_t(need) <= s.block_end) return;
  s.block = pos;
  s.block_end = pos + std::min<uint64_t>(uint64_t(kBlock), s.size - std::min(s.size, pos));
}

// Bytes read for the walk a stretch at a time, up to `limit` (where the
// reader's bytes take over).
class Blocks {
 public:
  Blocks(State& s, uint64_t limit) : s_(s), limit_(limit), bytes_(new (std::nothrow) uint8_t[kBlock + kOver]) {}
  bool ok() const { return bool(bytes_); }

  // At least `need` bytes from pos (fewer where the file ends); *have says
  // how many in one piece. Null from the limit on.
  const uint8_t* get(uint64_t pos, int64_t need, int64_t* have) {
    if (pos >= limit_) return nullptr;
    if (pos < pos_ || pos + uint64_t(std::max<int64_t>(need, 0)) > pos_ + uint64_t(len_)) {
      pos_ = pos;
      const uint64_t over = limit_ > UINT64_MAX - uint64_t(kOver) ? UINT64_MAX : limit_ + uint64_t(kOver);
      const uint64_t upto = std::min(s_.block_end, over);
      const int64_t want = int64_t(std::max(upto, pos) - pos);
      len_ = want > 0 ? std::max<int64_t>(s_.read(pos, bytes_.get(), want), 0) : 0;
      if (len_ < want) {
        s_.short_read = true;
        s_.block_end = pos + uint64_t(len_);
      }
    }
    *have = int64_t(pos_ + uint64_t(len_) - pos);
    return bytes_.get() + (pos - pos_);
  }

 private:
  // Bytes read past the limit: a header across it is read whole.
  static constexpr int64_t kOver = 256;
  State& s_;
  uint64_t limit_;
  std::unique_ptr<uint8_t[]> bytes_;
  uint64_t pos_ = 0;
  int64_t len_ = 0;
};

// The bytes a reader just read, [wpos, wend): null where the walk must wait
// for the next of them. A header cut by the start of these bytes is read
// again on its own (a few bytes).
class Seen {
 public:
  Seen(State& s, uint64_t wpos, const uint8_t* b, int64_t n) : s_(s), wpos_(wpos), wend_(wpos + uint64_t(n)), b_(b) {}

  const uint8_t* get(uint64_t pos, int64_t need, int64_t* have) {
    const uint64_t upto = pos + uint64_t(std::max<int64_t>(need, 0));
    if (pos >= wpos_ && pos <= wend_ && (upto <= wend_ || wend_ >= s_.size)) {
      *have = int64_t(wend_ - pos);
      return b_ + (pos - wpos_);
    }
    if (pos >= wpos_ || wpos_ - pos > uint64_t(kJoin) || upto > wend_) return nullptr;
    if (pos < join_pos_ || upto > join_pos_ + uint64_t(join_len_)) {
      join_pos_ = pos;
      const int64_t want = int64_t(std::min<uint64_t>(sizeof join_, s_.size - std::min(s_.size, pos)));
      join_len_ = want > 0 ? std::max<int64_t>(s_.read(pos, join_, want), 0) : 0;
      if (join_len_ < want) s_.short_read = true;
    }
    *have = int64_t(join_pos_ + uint64_t(join_len_) - pos);
    return join_ + (pos - join_pos_);
  }

 private:
  static constexpr int kJoin = 64;

  State& s_;
  uint64_t wpos_, wend_;
  const uint8_t* b_;
  uint8_t join_[4 * kJoin];
  uint64_t join_pos_ = 0;
  int64_t join_len_ = 0;
};

void end_walk(State& s) {
  s.done = true;
  s.out.walked = std::min(s.pos, s.size);
  s.out.complete = !s.short_read;
}

// The bytes from pos on within the stretch, at least `need` of them unless
// it ends first; *avail: how many the stretch holds from pos.
template <class Bytes>
const uint8_t* stretch_at(State& s, Bytes& bytes, uint64_t pos, int64_t need, int64_t* avail) {
  place_block(s, pos, need);
  int64_t have = 0;
  const uint8_t* p = bytes.get(pos, std::min<int64_t>(need, int64_t(s.block_end - pos)), &have);
  *avail = int64_t(s.block_end - std::min(s.block_end, pos));
  return p;
}

// Steps from pack to packet while bytes has what a step looks at.
template <class Bytes>
void walk_steps(State& s, Bytes& bytes) {
  PackClockWalk& out = s.out;
  while (!s.done) {
    if (!s.scanning) {
      if (s.pos >= s.stop_at) return;
      if (s.pos + 4 > s.size) return end_walk(s);
      if (s.steps) s.steps->add(s.pos);
      int64_t avail = 0;
      const uint8_t* p = stretch_at(s, bytes, s.pos, 16, &avail);
      if (!p) return;
      if (avail < 4) return end_walk(s);
      const int code = start_code_at(p, avail, 0);
      if (code == 0xBA && avail >= 14 && ps_pack_markers_hold(p)) {
        const double scr = ps_pack_scr(p);
        if (out.first_scr < 0) out.first_scr = scr;
        if (s.prev >= 0 && scr < s.prev) out.falls.push_back({s.pos, s.prev, scr});
        s.prev = scr;
        s.pos += is_mpeg2_pack(p) ? uint64_t(14 + (p[13] & 7)) : 12u;
        s.scanned = false;
        continue;
      }
      if (code >= 0xBB && !s.scanned && avail >= 6) {
        s.pos += 6 + uint64_t(p[4] << 8 | p[5]);
        continue;
      }
      if (code == 0xB9 && !s.scanned) {
        s.pos += 4;
        continue;
      }
      // The layout broke (damage, a stretch of other bytes): the next pack,
      // searched for up to the end of the stretch.
      s.searched = true;
      if (!stretch_at(s, bytes, s.pos + 1, 4, &avail)) return;
      if (avail < 4) return end_walk(s);
      s.scanning = true;
      s.scan_from = s.pos + 1;
      s.scan_end = s.block_end;
    }
    int64_t got = 0;
    const uint8_t* q = bytes.get(s.scan_from, std::min<int64_t>(4, int64_t(s.scan_end - s.scan_from)), &got);
    if (!q) return;
    got = std::min<int64_t>(got, int64_t(s.scan_end - s.scan_from));
    const int64_t k = got >= 4 ? start_code_scan(q, got, [](uint8_t c) { return c == 0xBA; }) : -1;
    if (k >= 0 || s.scan_from + uint64_t(got) >= s.scan_end || got < 4) {
      s.pos = k >= 0 ? s.scan_from + uint64_t(k) : s.scan_end - 3;
      s.scanned = k >= 0;
      s.scanning = false;
      continue;
    }
    // The bytes at hand end first: on from the last three of them.
    s.scan_from += uint64_t(got - 3);
  }
}

}  // namespace

double ps_pack_scr(const uint8_t* b) { return is_mpeg2_pack(b) ? decode_scr(b + 4) : decode_pts(b + 4); }

bool ps_pack_markers_hold(const uint8_t* b) {
  if (is_mpeg2_pack(b))
    return (b[4] & 0x04) && (b[6] & 0x04) && (b[8] & 0x04) && (b[9] & 0x01) && (b[12] & 0x03) == 0x03;
  return (b[4] & 0xF1) == 0x21 && (b[6] & 0x01) && (b[8] & 0x01) && (b[9] & 0x80) && (b[11] & 0x01);
}

PackClockFollower::PackClockFollower(PackClockRead read, uint64_t size) : s_(std::make_unique<State>()) {
  s_->read = std::move(read);
  s_->size = size;
}

PackClockFollower::~PackClockFollower() = default;

void PackClockFollower::seen(uint64_t at, const uint8_t* bytes, int64_t n) {
  if (s_->done || n <= 0) return;
  if (at > s_->pos && at - s_->pos <= kGap) {
    // The reader stepped over a stretch (records it had already): read here.
    Blocks skipped(*s_, at);
    if (skipped.ok()) walk_steps(*s_, skipped);
  }
  Seen window(*s_, at, bytes, n);
  walk_steps(*s_, window);
}

uint64_t PackClockFollower::position() const { return s_->pos; }

const PackClockWalk& PackClockFollower::finish() {
  if (!s_->done) {
    Blocks blocks(*s_, UINT64_MAX);
    if (blocks.ok()) {
      walk_steps(*s_, blocks);
    } else {
      s_->out = PackClockWalk();
      s_->done = true;
    }
  }
  return s_->out;
}

void walk_pack_clocks(const PackClockRead& read, uint64_t size, PackClockWalk* out) {
  PackClockFollower walk(read, size);
  *out = walk.finish();
}

namespace {

// How far from its share's start a piece's first pack is looked for.
constexpr int64_t kPieceLook = int64_t(1) << 16;

// Whether the pack header at b[k] leads by its packets' lengths to another
// within the n bytes: one and not payload bytes alike, which a walk would
// step over.
bool pack_leads_on(const uint8_t* b, int64_t n, int64_t k) {
  for (int64_t at = k + (is_mpeg2_pack(b + k) ? 14 + (b[k + 13] & 7) : 12); at + 16 <= n;) {
    const int code = start_code_at(b, n, at);
    if (code == 0xBA) return ps_pack_markers_hold(b + at);
    if (code < 0xBB) return false;
    at += 6 + (b[at + 4] << 8 | b[at + 5]);
  }
  return false;
}

// The first pack header of the n bytes at b that leads on to another; -1
// where there is none.
int64_t first_leading_pack(const uint8_t* b, int64_t n) {
  for (int64_t k = 0;; ++k) {
    const int64_t i = start_code_scan(b + k, n - k, [](uint8_t c) { return c == 0xBA; });
    if (i < 0) return -1;
    k += i;
    if (k + 16 > n) return -1;
    if (ps_pack_markers_hold(b + k) && pack_leads_on(b, n, k)) return k;
  }
}

// Where a piece may start: the first pack header within the look from `at`
// that leads on to another; 0 where there is none or the bytes are not at
// hand.
uint64_t piece_start(const PackClockRead& read, uint64_t at, uint64_t size, uint8_t* look) {
  if (at >= size) return 0;
  const int64_t want = int64_t(std::min<uint64_t>(uint64_t(kPieceLook), size - at));
  const int64_t got = read(at, look, want);
  if (got < want) return 0;
  const int64_t k = first_leading_pack(look, got);
  return k >= 0 ? at + uint64_t(k) : 0;
}

}  // namespace

struct PackClockPart {
  uint64_t from = 0;
  State s;
  std::unique_ptr<PackStepLog> steps;
  bool clean = false;  // read whole, and no search for a pack in it
  std::thread thread;
};

namespace {

// A piece to walk from its first pack up to its first step at or past `to`.
bool set_out_piece(PackClockPart* p, const PackClockRead& read, uint64_t size, uint64_t to) {
  State& s = p->s;
  s.read = read;
  s.size = size;
  s.pos = p->from;
  s.stop_at = to;
  try {
    p->steps = std::make_unique<PackStepLog>(p->from, std::min(to, size) - p->from);
  } catch (const std::bad_alloc&) {
    return false;
  }
  s.steps = p->steps.get();
  return true;
}

// The rest of a piece, read by itself.
void finish_piece(PackClockPart* p) {
  State& s = p->s;
  Blocks blocks(s, UINT64_MAX);
  if (!blocks.ok()) return;
  walk_steps(s, blocks);
  p->clean = !s.short_read && !s.searched && s.out.first_scr >= 0;
}

void walk_piece(PackClockPart* p, const PackClockRead& read, uint64_t size, uint64_t to) {
  if (set_out_piece(p, read, size, to)) finish_piece(p);
}

// The walk standing on a clean piece's first pack goes on as the piece's
// walk did: with no break in the layout, each step follows from the bytes
// at hand alone. Its stretches are its own, placed over the piece's steps.
void take_piece(State& s, const PackClockPart& p) {
  const State& w = p.s;
  PackClockWalk& out = s.out;
  if (out.first_scr < 0) out.first_scr = w.out.first_scr;
  if (s.prev >= 0 && w.out.first_scr < s.prev) out.falls.push_back({p.from, s.prev, w.out.first_scr});
  out.falls.insert(out.falls.end(), w.out.falls.begin(), w.out.falls.end());
  s.prev = w.prev;
  s.pos = w.pos;
  s.scanned = false;
  p.steps->each([&s](uint64_t at) { place_block(s, at, 16); });
  if (w.done) {
    s.done = true;
    out.walked = w.out.walked;
    out.complete = true;
  }
}

// The walk from the start by the first reader, which takes each clean
// piece over where it lands on the piece's first pack; a piece's thread is
// joined before the walk looks at it.
template <class Parts>
int join_pieces(const PackClockRead& read, uint64_t size, Parts& parts, PackClockWalk* out) {
  State s;
  s.read = read;
  s.size = size;
  Blocks blocks(s, UINT64_MAX);
  if (!blocks.ok()) {
    *out = PackClockWalk();
    return 0;
  }
  int taken = 0;
  for (auto& p : parts) {
    s.stop_at = p->from;
    walk_steps(s, blocks);
    if (p->thread.joinable()) p->thread.join();
    if (s.done) break;
    if (!s.scanning && s.pos == p->from && !s.short_read && p->clean) {
      take_piece(s, *p);
      ++taken;
    }
  }
  s.stop_at = UINT64_MAX;
  walk_steps(s, blocks);
  *out = std::move(s.out);
  return taken;
}

}  // namespace

int walk_pack_clocks_split(const PackClockRead& read, uint64_t size, int pieces, const PackClockOpen& open,
                           PackClockWalk* out) {
  std::vector<std::unique_ptr<PackClockPart>> parts;
  if (pieces > 1 && open) {
    const PackClockRead probe = open();
    std::unique_ptr<uint8_t[]> look(new (std::nothrow) uint8_t[kPieceLook]);
    for (int k = 1; probe && look && k < pieces; ++k) {
      const uint64_t at = piece_start(probe, size / uint64_t(pieces) * uint64_t(k), size, look.get());
      if (at > (parts.empty() ? 0 : parts.back()->from)) {
        parts.push_back(std::make_unique<PackClockPart>());
        parts.back()->from = at;
      }
    }
  }
  std::atomic<bool> stop{false};
  struct JoinAll {
    std::vector<std::unique_ptr<PackClockPart>>& parts;
    std::atomic<bool>& stop;
    ~JoinAll() {
      stop = true;
      for (auto& p : parts)
        if (p->thread.joinable()) p->thread.join();
    }
  } join_all{parts, stop};
  for (size_t i = 0; i < parts.size(); ++i) {
    PackClockRead own = open();
    if (!own) continue;
    PackClockRead guarded = [&stop, own = std::move(own)](uint64_t at, uint8_t* dst, int64_t n) -> int64_t {
      return stop.load(std::memory_order_relaxed) ? -1 : own(at, dst, n);
    };
    const uint64_t to = i + 1 < parts.size() ? parts[i + 1]->from : UINT64_MAX;
    // No thread to be had: the first reader walks that piece itself.
    try {
      parts[i]->thread = std::thread(walk_piece, parts[i].get(), std::move(guarded), size, to);
    } catch (const std::system_error&) {
    }
  }

  return join_pieces(read, size, parts, out);
}

PackClockPiece::PackClockPiece(PackClockRead read, uint64_t size, uint64_t from, uint64_t to)
    : p_(std::make_unique<PackClockPart>()) {
  p_->from = from;
  ok_ = set_out_piece(p_.get(), read, size, to);
}

PackClockPiece::~PackClockPiece() = default;

void PackClockPiece::seen(uint64_t at, const uint8_t* bytes, int64_t n) {
  State& s = p_->s;
  if (!ok_ || s.done || n <= 0 || s.pos >= s.stop_at) return;
  if (at > s.pos && at - s.pos <= kGap) {
    Blocks skipped(s, at);
    if (skipped.ok()) walk_steps(s, skipped);
  }
  Seen window(s, at, bytes, n);
  walk_steps(s, window);
}

void PackClockPiece::finish() {
  if (ok_) finish_piece(p_.get());
}

uint64_t pack_clock_piece_start(const PackClockRead& read, uint64_t at, uint64_t size) {
  std::unique_ptr<uint8_t[]> look(new (std::nothrow) uint8_t[kPieceLook]);
  return look ? piece_start(read, at, size, look.get()) : 0;
}

int walk_pack_clocks_joined(const PackClockRead& read, uint64_t size, const std::vector<PackClockPiece*>& pieces,
                            PackClockWalk* out) {
  std::vector<PackClockPart*> parts;
  for (PackClockPiece* p : pieces)
    if (p->ok_ && (parts.empty() || p->p_->from > parts.back()->from)) parts.push_back(p->p_.get());
  return join_pieces(read, size, parts, out);
}

namespace {

// A sample's read; a larger one where its pack is not found in it.
constexpr int64_t kSampleRead = 8192;
// Stretches this short between a sample above and one below are walked.
constexpr uint64_t kWalkBetween = 16384;

struct ClockSample {
  uint64_t at = 0;  // the pack's offset; UINT64_MAX: none found
  double scr = -1.0;
};

class ClockSampler {
 public:
  ClockSampler(const PackClockRead& read, uint64_t size, PackClockWalk* out)
      : read_(read), size_(size), out_(out), look_(new (std::nothrow) uint8_t[kPieceLook]) {
    // A clock that falls between most samples (damage, a clock that
    // wanders) would have the narrowing read the file over and over: past
    // an eighth of it the samples give up.
    budget_ = std::max<uint64_t>(uint64_t(32) << 20, size / 8);
  }
  bool ok() const { return bool(look_); }
  bool spent() const { return used_ > budget_; }
  bool short_read = false;

  // The first pack at or after `at` that leads on to another by its
  // packets' lengths, as piece_start finds it, from a short read first.
  ClockSample sample(uint64_t at) {
    ClockSample c;
    if (at >= size_) return c;
    for (const int64_t look : {kSampleRead, kPieceLook}) {
      const int64_t want = int64_t(std::min<uint64_t>(uint64_t(look), size_ - at));
      const int64_t got = read(at, look_.get(), want);
      if (got < want) short_read = true;
      const int64_t k = first_leading_pack(look_.get(), got);
      if (k >= 0) {
        c.at = at + uint64_t(k);
        c.scr = ps_pack_scr(look_.get() + k);
        return c;
      }
      if (want < look) break;
    }
    c.at = UINT64_MAX;
    return c;
  }

  // The falls after pack a up to pack b (below a's clock), in file order.
  void narrow(const ClockSample& a, const ClockSample& b) {
    if (spent()) return;
    if (b.at - a.at <= kWalkBetween) {
      walk_on(a.at, b.at);
      return;
    }
    const ClockSample m = sample(a.at + (b.at - a.at) / 2);
    if (m.at <= a.at || m.at >= b.at) {
      walk_on(a.at, b.at);
      return;
    }
    if (m.scr < a.scr) narrow(a, m);
    if (b.scr < m.scr) narrow(m, b);
  }

  // The walk from `from` (a pack, or the file's start) up to its step onto
  // the pack at `to` (or the file's end): the falls it meets behind `from`
  // are the one walk's where the layout between holds. The clock of the
  // first pack it met; -1 where none.
  double walk_on(uint64_t from, uint64_t to) {
    State s;
    // Read no further than the step onto `to` looks.
    s.read = [this, end = to + 64](uint64_t at, uint8_t* dst, int64_t n) -> int64_t {
      return at < end ? read(at, dst, std::min<int64_t>(n, int64_t(end - at))) : 0;
    };
    s.size = size_;
    s.pos = from;
    s.stop_at = to + 1;
    Blocks blocks(s, UINT64_MAX);
    if (!blocks.ok()) return -1.0;
    walk_steps(s, blocks);
    for (const PackClockFall& f : s.out.falls)
      if (f.at > from && f.at <= to) out_->falls.push_back(f);
    return s.out.first_scr;
  }

 private:
  int64_t read(uint64_t at, uint8_t* dst, int64_t n) {
    const int64_t got = std::max<int64_t>(read_(at, dst, n), 0);
    used_ += uint64_t(got);
    return got;
  }

  const PackClockRead& read_;
  uint64_t size_;
  PackClockWalk* out_;
  std::unique_ptr<uint8_t[]> look_;
  uint64_t used_ = 0, budget_ = 0;
};

}  // namespace

void sample_pack_clock_falls(const PackClockRead& read, uint64_t size, PackClockWalk* out) {
  *out = PackClockWalk();
  ClockSampler sampler(read, size, out);
  if (!sampler.ok()) return;
  // About 500 samples, none closer than 64 KiB.
  const uint64_t stride = std::max<uint64_t>(uint64_t(1) << 16, size / 512 & ~uint64_t(2047));
  ClockSample prev;
  prev.at = UINT64_MAX;
  for (uint64_t at = 0; at < size && !sampler.spent(); at += stride) {
    const ClockSample c = sampler.sample(at);
    if (c.at == UINT64_MAX || (prev.at != UINT64_MAX && c.at <= prev.at)) continue;
    if (prev.at == UINT64_MAX) {
      // The bytes ahead of the first sample, walked: its first pack and
      // falls are the one walk's there.
      out->first_scr = c.at > 0 ? sampler.walk_on(0, c.at) : c.scr;
    } else if (c.scr < prev.scr) {
      sampler.narrow(prev, c);
    }
    prev = c;
  }
  // Behind the last sample no other shows a fall: the rest is walked (the
  // whole file where no sample found a pack that leads on to another).
  if (!sampler.spent()) {
    const double first = sampler.walk_on(prev.at != UINT64_MAX ? prev.at : 0, size);
    if (prev.at == UINT64_MAX) out->first_scr = first;
  }
  out->walked = size;
  out->complete = !sampler.short_read && !sampler.spent();
}

