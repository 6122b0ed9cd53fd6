// A sliding window over a file for the commands that walk frame by frame:
// at() makes the bytes from pos on available, reading again only when fewer
// than want bytes are held (and the file goes on). Named apart from the
// file layer's FileWindow: two classes of one name broke the one-definition
// rule, and the commands' windows were destroyed by the other's destructor.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/bsfile.h"

class FrameWindow {
 public:
  explicit FrameWindow(BSFile& f) : file_(f), size_(f.size().value()), buf_(new uint8_t[kCapacity]) {}

  uint64_t size() const { return size_; }

  const uint8_t* at(uint64_t pos, size_t want, int* avail) {
    const bool holds_end = base_ + held_ >= size_;
    if (pos < base_ || (pos + want > base_ + held_ && !holds_end)) {
      file_.seek(FileOffset::from_u64(pos), 0);
      base_ = pos;
      held_ = file_.read(buf_.get(), kCapacity);
    }
    const uint64_t end = base_ + held_;
    *avail = pos >= end ? 0 : static_cast<int>(std::min<uint64_t>(end - pos, INT_MAX));
    return buf_.get() + (pos >= end ? 0 : pos - base_);
  }

 private:
  // Four times the callers' want; left uninitialised, since fresh pages are
  // dear to touch and a short-lived command would clear more than it reads.
  static constexpr size_t kCapacity = 256 * 1024;
  BSFile& file_;
  uint64_t size_;
  std::unique_ptr<uint8_t[]> buf_;
  uint64_t base_ = 0;
  size_t held_ = 0;
};
