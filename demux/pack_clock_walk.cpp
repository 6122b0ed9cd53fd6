// The walk over every pack header of a program stream (see the header).
#include "demux/pack_clock_walk.h"

#include <algorithm>
#include <memory>
#include <new>

#include "foundation/mpeg_fields.h"
#include "foundation/start_code.h"

namespace {

bool is_mpeg2_pack(const uint8_t* b) { return (b[4] & 0xC0) == 0x40; }

// The bytes read from the file, kBlock at a time from where the walk needs.
class Blocks {
 public:
  // Small enough to stay in the cache between the copy and the look.
  static constexpr int64_t kBlock = int64_t(1) << 17;

  Blocks(const std::function<int64_t(uint64_t, uint8_t*, int64_t)>& read, uint64_t size)
      : read_(read), size_(size), bytes_(new (std::nothrow) uint8_t[kBlock]) {}
  bool ok() const { return bool(bytes_); }
  bool short_read() const { return short_; }

  // The bytes from pos on, at least `need` of them unless the file ends
  // first (*avail says how many there are).
  const uint8_t* at(uint64_t pos, int64_t need, int64_t* avail) {
    if (pos < pos_ || pos + uint64_t(need) > pos_ + uint64_t(len_)) {
      pos_ = pos;
      const int64_t want = int64_t(std::min<uint64_t>(uint64_t(kBlock), size_ - std::min(size_, pos)));
      len_ = want > 0 ? std::max<int64_t>(read_(pos, bytes_.get(), want), 0) : 0;
      if (len_ < want) short_ = true;
    }
    *avail = int64_t(pos_ + uint64_t(len_) - pos);
    return bytes_.get() + (pos - pos_);
  }

 private:
  const std::function<int64_t(uint64_t, uint8_t*, int64_t)>& read_;
  uint64_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
  uint64_t pos_ = 0;
  int64_t len_ = 0;
  bool short_ = false;
};

}  // namespace

double ps_pack_scr(const uint8_t* b) { return is_mpeg2_pack(b) ? decode_scr(b + 4) : decode_pts(b + 4); }

bool ps_pack_markers_hold(const uint8_t* b) {
  if (is_mpeg2_pack(b))
    return (b[4] & 0x04) && (b[6] & 0x04) && (b[8] & 0x04) && (b[9] & 0x01) && (b[12] & 0x03) == 0x03;
  return (b[4] & 0xF1) == 0x21 && (b[6] & 0x01) && (b[8] & 0x01) && (b[9] & 0x80) && (b[11] & 0x01);
}

void walk_pack_clocks(const std::function<int64_t(uint64_t, uint8_t*, int64_t)>& read, uint64_t size,
                      PackClockWalk* out) {
  *out = PackClockWalk();
  Blocks blocks(read, size);
  if (!blocks.ok()) return;
  double prev = -1.0;
  uint64_t pos = 0;
  bool scanned = false;  // pos was found by a scan: its pack must prove itself
  while (pos + 4 <= size) {
    int64_t avail = 0;
    const uint8_t* p = blocks.at(pos, 16, &avail);
    if (avail < 4) break;
    const int code = start_code_at(p, avail, 0);
    if (code == 0xBA && avail >= 14 && ps_pack_markers_hold(p)) {
      const double scr = ps_pack_scr(p);
      if (out->first_scr < 0) out->first_scr = scr;
      if (prev >= 0 && scr < prev) out->falls.push_back({pos, prev, scr});
      prev = scr;
      pos += is_mpeg2_pack(p) ? uint64_t(14 + (p[13] & 7)) : 12u;
      scanned = false;
      continue;
    }
    if (code >= 0xBB && !scanned && avail >= 6) {
      pos += 6 + uint64_t(p[4] << 8 | p[5]);
      continue;
    }
    if (code == 0xB9 && !scanned) {
      pos += 4;
      continue;
    }
    // The layout broke (damage, a stretch of other bytes): the next pack.
    const uint8_t* q = blocks.at(pos + 1, 4, &avail);
    if (avail < 4) break;
    const int64_t k = start_code_scan(q, avail, [](uint8_t c) { return c == 0xBA; });
    pos += 1 + uint64_t(k >= 0 ? k : avail - 3);
    scanned = k >= 0;
  }
  out->walked = std::min(pos, size);
  out->complete = !blocks.short_read();
}
