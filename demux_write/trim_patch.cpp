// In-place patches of a finished elementary stream: bit rate and VBV buffer
// size of the sequence headers, vbv_delay of the picture headers. One
// sequential pass over the file; only the header bytes that change are
// written, so a file of gigabytes is patched without a copy.
#include <algorithm>
#include <cstring>
#include <vector>

#include "demux/demuxer.h"
#include "demux_write/cutters.h"
#include "demux_write/header_patch.h"
#include "foundation/bsfile.h"
#include "foundation/trace.h"
#include "foundation/utils.h"
#include "foundation/video_finders.h"

namespace {

constexpr uint32_t kSequenceHeader = 0x1B3;
constexpr uint32_t kPictureHeader = 0x100;
constexpr int kSeqBytes = HeaderPatch::kSeqBytes;
constexpr int kPicBytes = HeaderPatch::kPicBytes;

// One sequential pass over a file with a window that always holds the
// bytes a header needs behind its start code (when the file has them).
class HeaderWalk {
 public:
  explicit HeaderWalk(BSFile* f) : f_(f), size_(f->size().value()), w_(kWindow + 8) {}

  // Calls visit(offset in file, bytes at it, bytes held behind it, code) for
  // every start code that find reports; visit returns the bytes to step
  // over, or -1 to stop. False when a read failed.
  template <class Find, class Visit>
  bool run(Find find, Visit visit) {
    for (;;) {
      if (len_ - pos_ < kRefillBelow && next_ < size_) {
        if (!refill()) return false;
      }
      const int avail = len_ - pos_;
      if (avail <= 4 && next_ >= size_) return true;
      int code = 0;
      const int rel = find(w_.data() + pos_, avail, &code);
      if (code == 0) {  // none: keep the last bytes that may begin a code
        if (next_ >= size_) return true;
        pos_ = std::max(pos_, len_ - 4);
        if (!refill()) return false;
        continue;
      }
      const int at = pos_ + rel;
      const int behind = len_ - at;
      // Enough of the header to judge, or all the file has.
      if (behind < kNeedBehind && next_ < size_) {
        pos_ = at;
        if (!refill()) return false;
        continue;
      }
      const int step = visit(FileOffset::from_u64(base_ + uint64_t(at)), w_.data() + at, behind, code);
      if (step < 0) return true;
      pos_ = at + std::max(step, 4);
      if (pos_ > len_) pos_ = len_;
    }
  }

 private:
  static constexpr int kWindow = 1 << 20;
  static constexpr int kRefillBelow = 1024;
  static constexpr int kNeedBehind = 128;

  bool refill() {
    if (pos_ > 0) {
      std::memmove(w_.data(), w_.data() + pos_, size_t(len_ - pos_));
      base_ += uint64_t(pos_);
      len_ -= pos_;
      pos_ = 0;
    }
    const uint64_t want = std::min<uint64_t>(uint64_t(kWindow - len_), size_ - next_);
    if (want == 0) return true;
    f_->seek(FileOffset::from_u64(next_), 0);
    const size_t got = f_->read(w_.data() + len_, size_t(want));
    if (got != want) {
      trace("ERROR (DeMuxer modifier): read %zu of %llu bytes at %llu\n", got, (unsigned long long)want,
            (unsigned long long)next_);
      return false;
    }
    next_ += got;
    len_ += int(got);
    return true;
  }

  BSFile* f_;
  uint64_t size_;
  std::vector<uint8_t> w_;
  uint64_t base_ = 0;  // file offset of w_[0]
  uint64_t next_ = 0;  // file offset of the next read
  int len_ = 0;
  int pos_ = 0;
};

int find_sequence(const uint8_t* b, int n, int* code) {
  uint32_t found = 0;
  const int64_t at = utils_next_usr_start_code(kSequenceHeader, b, n, &found);
  *code = found ? int(found) : 0;
  return int(at);
}

int find_header(const uint8_t* b, int n, int* code) {
  const int at = find_next_header_start(b, n, code);
  if (*code == 0xFFF) *code = 0;
  return at;
}

}  // namespace

int EsCutter::patch_bit_rate(int /*stream_id*/, int bit_rate) {
  PatchedFile u(d_, "seqhdr_modifier");
  if (!u) return -1;
  const int v = HeaderPatch::to_bit_rate_value(bit_rate);
  int count = 0;
  bool failed = false;
  HeaderWalk walk(u.get());
  // Every header is visited: a file joined from several cuts may carry the rate in
  // its first header and not in later ones.
  const bool read_ok = walk.run(find_sequence, [&](FileOffset at, const uint8_t*, int behind, int) {
    if (behind < kSeqBytes) return -1;
    const int r = HeaderPatch::set_seqhdr_bit_rate(u.get(), v, at);
    if (r < 0) {
      failed = true;
      return -1;
    }
    count += r;
    return 32;
  });
  return failed || !read_ok ? -1 : count;
}

int EsCutter::patch_vbv(int stream_id, int vbv_size, int increment) {
  if (stream_id < 0xE0 || stream_id > 0xEF) {
    trace("DeMuxer::vbv_modifier (ERROR): vbs_stream_id=%d\n", stream_id);
    return -1;
  }
  const int code = vbv_size ? HeaderPatch::to_vbv_size_code(vbv_size) : 0;
  PatchedFile u(d_, "vbv_modifier");
  if (!u) return -1;
  int pictures = 0;
  bool failed = false;
  HeaderWalk walk(u.get());
  const bool read_ok = walk.run(find_header, [&](FileOffset at, const uint8_t*, int behind, int c) {
    if (c == int(kSequenceHeader)) {
      if (code && behind >= kSeqBytes && HeaderPatch::set_vbv_buffer_size(u.get(), code, at) < 0) failed = true;
      return failed ? -1 : 4;
    }
    if (c != int(kPictureHeader)) return 4;
    if (behind < kPicBytes) return -1;
    if (increment && HeaderPatch::add_vbv_delay(u.get(), increment, at) < 0) {
      failed = true;
      return -1;
    }
    ++pictures;
    return kPicBytes;
  });
  return failed || !read_ok ? -1 : pictures;
}
