// A bit reader over a BS's range for the audio decoders' sample loops: the
// cache holds the next `held` bits from its top and is topped up to 56 or
// more from whole bytes by refill(), so that reading a field needs no load
// of the stream and the loads do not wait on the fields' lengths. Bits past
// the end read as zeros, as from BS; sync() moves the BS past what was
// used.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "foundation/big_endian.h"
#include "foundation/bitstream.h"

class BitCache {
 public:
  explicit BitCache(const BS& bs)
      : data_(bs.start()), at_(bs.bit_position() >> 3), length_(bs.length()), start_(bs.bit_position()) {
    refill();
    take(static_cast<unsigned>(start_ & 7));
    used_ = 0;
  }

  // At least 56 bits ahead in cache().
  void refill() {
    const uint64_t next = at_ + 8 <= length_ ? load_be64(data_ + at_) : tail();
    cache_ |= next >> held_;
    at_ += (63 - held_) >> 3;
    held_ |= 56;
  }
  uint64_t cache() const { return cache_; }
  void take(unsigned n) {
    cache_ <<= n;
    held_ -= n;
    used_ += n;
  }
  // n bits (1..32) from the cache; refill() must have left them there.
  uint32_t get(unsigned n) {
    const uint32_t v = static_cast<uint32_t>(cache_ >> (64 - n));
    take(n);
    return v;
  }
  // Stops at the end, as BS's position does.
  uint64_t position() const { return std::min<uint64_t>(start_ + used_, uint64_t{length_} * 8); }
  void sync(BS& bs) const {
    for (uint64_t left = used_; left > 0;) {
      const unsigned step = left > 57 ? 57u : static_cast<unsigned>(left);
      bs.skip_long(step);
      left -= step;
    }
  }

 private:
  uint64_t tail() const {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | (at_ + i < length_ ? data_[at_ + i] : 0u);
    return v;
  }

  const uint8_t* data_;
  size_t at_;  // the byte after the last one in the cache
  size_t length_;
  uint64_t start_;
  uint64_t cache_ = 0;
  unsigned held_ = 0;
  uint64_t used_ = 0;
};
