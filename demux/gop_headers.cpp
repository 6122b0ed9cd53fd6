#include "demux/gop_headers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/gop.h"
#include "foundation/gop_header.h"
#include "foundation/mirrored_ring.h"
#include "foundation/pic_header.h"
#include "foundation/seq_header.h"
#include "foundation/start_code.h"

namespace {
// A picture header, its extensions and user data before the first slice.
constexpr int64_t kFirstSliceReach = 2048;

constexpr int64_t kPage = 4096;

// The thread's ring of that size, kept for its next walk: a file joined
// from many recordings walks each one apart, and making and unmapping a
// ring for each (its pages, page tables and the unmap's TLB flush) took a
// sixth of such a walk's time.
// Each byte lies at the offset in its page it has in the file (size is
// whole pages): the kernel copies fastest so.
const MirroredRing& ring_of(int64_t size) {
  static const MirroredRing none;
  if (size <= 0 || size % kPage != 0) return none;
  thread_local std::unique_ptr<MirroredRing> kept;
  if (!kept || int64_t(kept->size()) != size || !kept->ok()) {
    kept.reset();  // the old one's memory first
    kept = std::make_unique<MirroredRing>(size_t(size));
  }
  return *kept;
}

}  // namespace

GopHeaderWalk::GopHeaderWalk(uint64_t at, int64_t n, int video_version, int progressive_sequence,
                             std::vector<HeaderGop>* out, int max_gops, bool pictures, bool intra_gops)
    : at_(at),
      length_(std::max<int64_t>(n, 0)),
      video_version_(video_version),
      progressive_sequence_(progressive_sequence),
      out_(out),
      max_gops_(max_gops),
      pictures_(pictures),
      intra_gops_(intra_gops) {
  out_->clear();
}

GopHeaderWalk::State GopHeaderWalk::feed(const uint8_t* bytes, int64_t n) {
  if (state_ != State::more) return state_;
  const int64_t base = resume_;
  n = std::clamp<int64_t>(n, 0, length_ - base);
  const bool last = base + n >= length_;
  // Not the last stretch: too short to read the next header from.
  if (!last && n < kMinStretch) return state_ = State::failed;
  StartCodeCursor c(bytes, n);
  while (c.next()) {
    const int64_t k = c.offset();
    const int code = c.code();
    // A header the stretch may cut short: read from the next one. Slices,
    // user data and extensions are stepped over unread, so only headers
    // hold the rest of the stretch back for the next.
    if (!last && k + kHeaderReach > n && (code == 0x00 || code == 0xB3 || code == 0xB8)) {
      resume_ = base + k;
      return state_;
    }
    const int64_t o = base + k;
    const uint8_t* h = bytes + k;
    const int reach = int(std::min(n - k, kHeaderReach));
    if (code == 0xB2 || code == 0xB5) continue;  // user data, extensions
    if (picture_ >= 0) {
      // Every picture opens with a slice on the first row, close behind its
      // header: one lost to damage makes the header's reach decide.
      if (code != 0x01 || o - picture_ > kFirstSliceReach) return state_ = State::failed;
      picture_ = -1;
    }
    // Slices, and a sequence end where parts were joined: the picture's.
    if ((code >= 0x01 && code <= 0xAF) || code == 0xB7) {
      if (group_ >= 0) return state_ = State::failed;  // right behind the headers
      continue;
    }
    if (code == 0xB3) {
      SeqHdr s;
      if (group_gop_ || s.decode(h, reach) <= 0) return state_ = State::failed;
      if (s.seq_ext) progressive_sequence_ = s.get_progressive_sequence();
      if (group_ < 0) group_ = o;
      continue;
    }
    if (code == 0xB8) {
      GopHdr g;
      // A code without its marker bit (damage) is kept as read: the GOP
      // runs on from the one before, as the full parse counts it.
      if (group_gop_ || g.decode(h, reach) <= 0) return state_ = State::failed;
      if (group_ < 0) group_ = o;
      group_gop_ = true;
      group_tc_ = g.time_code;
      continue;
    }
    if (code != 0x00) return state_ = State::failed;  // system codes
    PicHdr p;
    if (p.decode(h, reach) <= 0 || p.errors != 0) return state_ = State::failed;
    const PictureType type = p.type();
    if (type < PictureType::I || type > PictureType::B || p.get_picture_structure() != 3) return state_ = State::failed;
    // extra_bit_picture is 0 in every stream ever coded: set, it is damage
    // that runs the header over the next start code, which a full parse
    // given fewer bytes reads otherwise.
    const int extra_bit = 29 + (type >= PictureType::P ? 4 : 0) + (type == PictureType::B ? 4 : 0);
    if ((h[4 + extra_bit / 8] >> (7 - extra_bit % 8)) & 1) return state_ = State::failed;
    if (group_ >= 0) {
      if (!group_gop_ || type != PictureType::I || (open_ && all_intra_ && !intra_gops_))
        return state_ = State::failed;
      if (open_) {
        close_gop(group_);
        if (int(out_->size()) == max_gops_) return state_ = State::done;
      }
      cur_ = HeaderGop{};
      cur_.start = at_ + uint64_t(group_);
      cur_.time_code = group_tc_;
      open_ = true;
      all_intra_ = true;
      group_ = -1;
      group_gop_ = false;
    } else if (!open_ || type == PictureType::I) {
      return state_ = State::failed;  // no GOP header before it
    }
    picture_ = o;
    all_intra_ = all_intra_ && type == PictureType::I;
    const bool mpeg2 = video_version_ == 3 && p.mpeg2 && p.coding_ext;
    // Repeated fields of a progressive frame count by the sequence's kind.
    if (mpeg2 && progressive_sequence_ < 0 && p.get_repeat_first_field() && p.get_progressive_frame())
      return state_ = State::failed;
    const int fields = mpeg2 ? p.get_field_count(progressive_sequence_) : 2;
    cur_.fields += fields;
    if (pictures_) {
      const uint32_t offset = uint32_t(at_ + uint64_t(o) - cur_.start) & kPicOffsetMask;
      const int packed = LGOP::pack_field_count(fields, mpeg2 ? p.coding_ext->top_field_first : 0);
      cur_.pictures.push_back(offset | uint32_t(picture_type_number(type) & 3) << 30 | uint32_t(packed & 7) << 27);
    }
  }
  if (last) return state_ = finish();
  // Every prefix that begins before the last three bytes was found: one
  // there may have its code byte in the next stretch.
  resume_ = base + n - 3;
  return state_;
}

GopHeaderWalk::State GopHeaderWalk::finish() {
  resume_ = length_;
  if (group_ >= 0 || picture_ >= 0 || !open_ || (all_intra_ && !intra_gops_) || max_gops_ > 0) return State::failed;
  close_gop(length_);
  return State::done;
}

void GopHeaderWalk::close_gop(int64_t end) {
  cur_.end = at_ + uint64_t(end);
  if (all_intra_) {
    cur_.intra_only = true;
    cur_.pictures.clear();
  }
  out_->push_back(std::move(cur_));
}

bool walk_gop_headers(const uint8_t* bytes, int64_t n, uint64_t at, int video_version, int progressive_sequence,
                      std::vector<HeaderGop>* out, int max_gops) {
  GopHeaderWalk w(at, n, video_version, progressive_sequence, out, max_gops);
  return w.feed(bytes, n) == GopHeaderWalk::State::done;
}

bool walk_gop_headers_read(const std::function<int64_t(uint64_t, uint8_t*, int64_t)>& read, uint8_t* buf,
                           int64_t buf_size, uint64_t at, int64_t n, int video_version, int progressive_sequence,
                           std::vector<HeaderGop>* out, int max_gops, bool pictures, bool intra_gops) {
  GopHeaderWalk w(at, n, video_version, progressive_sequence, out, max_gops, pictures, intra_gops);
  const uint64_t end = at + uint64_t(std::max<int64_t>(n, 0));
  // Stretches of buf_size in a ring of that size where one can be made;
  // else in buf, what a stretch leaves unread moved to its front. A read
  // into memory at the same offset in its page as its bytes in the file
  // copies at the kernel's full pace, where one a few bytes ahead of its
  // source copies a third slower: buf holds the bytes from its offset
  // that matches, where it has a page to spare.
  // A walk over few stretches is not worth the ring's making.
  const bool long_walk = n > 4 * buf_size && buf_size >= GopHeaderWalk::kMinStretch;
  const MirroredRing& ring = ring_of(long_walk ? buf_size : 0);
  const bool match_pages = buf_size >= GopHeaderWalk::kMinStretch + kPage;
  auto front_for = [&](uint64_t pos) {
    if (ring.ok()) return ring.at(pos);
    uint8_t* const matched = buf + ((pos - reinterpret_cast<uintptr_t>(buf)) & uint64_t(kPage - 1));
    // A rest that fits the buffer is still read at once.
    const int64_t rest = int64_t(end - pos);
    return !match_pages || (rest <= buf_size && rest > buf_size - (matched - buf)) ? buf : matched;
  };
  // The bytes held: [held_at, held_at + held) from data on.
  uint8_t* data = buf;
  uint64_t held_at = at;
  int64_t held = 0;
  while (w.state() == GopHeaderWalk::State::more) {
    const uint64_t from = w.resume();
    uint8_t* const front = front_for(from);
    if (from >= held_at && from <= held_at + uint64_t(held)) {
      const int64_t skip = int64_t(from - held_at);
      if (!ring.ok()) std::memmove(front, data + skip, size_t(held - skip));
      held -= skip;
    } else {
      held = 0;
    }
    data = front;
    held_at = from;
    const int64_t room = ring.ok() ? buf_size : buf_size - (front - buf);
    const int64_t want = std::min<int64_t>(room, int64_t(end - from));
    if (held < want) {
      const int64_t got = read(from + uint64_t(held), data + held, want - held);
      if (got != want - held) return false;
      held = want;
    }
    w.feed(data, held);
  }
  return w.state() == GopHeaderWalk::State::done;
}

int64_t gop_walk_split(const uint8_t* bytes, int64_t n) {
  StartCodeCursor c(bytes, n);
  int before = -1;  // the code before, user data and extensions aside
  while (c.next()) {
    const int code = c.code();
    if (code == 0xB2 || code == 0xB5) continue;
    if (code == 0xB3 && ((before >= 0x01 && before <= 0xAF) || before == 0xB7)) return c.offset();
    before = code;
  }
  return -1;
}
