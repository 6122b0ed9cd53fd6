// Memory mapped twice in a row: the bytes from any place in the first copy
// run on unbroken through the second, so a reader keeps what it holds where
// it lies and reads on behind it, moving nothing.
#pragma once

#include <cstddef>
#include <cstdint>

class MirroredRing {
 public:
  MirroredRing() = default;
  // size rounded up to whole pages; ok() is false where the system cannot
  // map it so (the caller keeps a plain buffer then).
  explicit MirroredRing(size_t size);
  ~MirroredRing();
  MirroredRing(MirroredRing&& o) noexcept;
  MirroredRing& operator=(MirroredRing&& o) noexcept;
  MirroredRing(const MirroredRing&) = delete;
  MirroredRing& operator=(const MirroredRing&) = delete;

  bool ok() const { return base_ != nullptr; }
  size_t size() const { return size_; }
  uint8_t* data() const { return base_; }
  // Where the byte at pos of a stream laid round the ring goes.
  uint8_t* at(uint64_t pos) const { return base_ + pos % size_; }

 private:
  size_t size_ = 0;
  uint8_t* base_ = nullptr;
};
