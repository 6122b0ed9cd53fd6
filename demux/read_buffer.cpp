/*
 * Holds the bytes just before `end` in a file and hands them out from `rd` on. `fill` moves the
 * unread bytes to the front, then tops up from the window or the file, and grows the buffer once a
 * run of fills passes without a seek. `seek` and `seek_unread` reposition inside the held bytes
 * when they can; otherwise they drop everything and restart the streak at the target. `take`
 * copies out and refills as it goes, or reads large rests straight from the file. `take_through`
 * never refills. `put_back` works only on an empty buffer.
 */
#include "demux/read_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/bsfile.h"
#include "foundation/trace.h"

namespace {
// Only the spare bytes behind the buffer are cleared: what fills write need
// not be, and a fresh process pays a page fault for every page it touches.
uint8_t* new_bytes(int n) {
  uint8_t* p = new (std::nothrow) uint8_t[size_t(n) + 8];
  if (p) std::memset(p + n, 0, 8);
  return p;
}
}  // namespace

void ReadBuffer::init(int bytes_size) {
  bytes.reset(new_bytes(bytes_size));
  if (!bytes) {
    trace("ERROR (DeMuxer::init_bs_buffer): new [%d] failed\n", bytes_size);
    size = 0;
  } else {
    size = bytes_size;
  }
  empty();
}

uint64_t ReadBuffer::from_window(uint8_t* out, uint64_t want) const {
  if (!window || window->len <= 0 || end.value() < window->pos ||
      end.value() >= window->pos + uint64_t(window->len))
    return 0;
  // The window must hold the byte at `end`. With pos 100, len 50, end 120 and want 40, k is
  // min(40, 30) = 30, copied from window offset 20.
  const uint64_t k = std::min<uint64_t>(want, window->pos + uint64_t(window->len) - end.value());
  std::memcpy(out, window->data() + (end.value() - window->pos), size_t(k));
  return k;
}

void ReadBuffer::fill(BSFile* file, FileOffset end_data) {
  if (!bytes) init(kSmallSize);
  // A buffer full of unread bytes has no room to fill.
  if (!bytes || unread >= size) return;
  if (rd > 0 && unread > 0) {
    std::memmove(bytes.get(), bytes.get() + rd, size_t(unread));
  }
  rd = 0;
  // Reaching end_data does not count toward the streak.
  if (!file || end.greater_or_equal(end_data)) return;
  // Growth is tried only when the streak equals kReadThroughFills. When the allocation fails, the
  // buffer stays at its size.
  if (++streak == kReadThroughFills && size < kLargeSize) {
    // Fills without a seek: the file is being read through.
    std::unique_ptr<uint8_t[]> large(new_bytes(kLargeSize));
    if (large) {
      if (unread > 0) std::memcpy(large.get(), bytes.get(), size_t(unread));
      bytes = std::move(large);
      size = kLargeSize;
    }
  }
  // Until the reads run on without a seek, they stay small: a reader that
  // jumps about would read most of a large buffer for nothing.
  const int room = (streak < kReadThroughFills ? std::min(size, kSmallSize) : size) - unread;
  if (room <= 0) return;
  uint64_t want = std::min<uint64_t>(uint64_t(room), end_data.value() - end.value());
  // Bytes copied from the window are not passed to on_read; only file bytes are.
  if (const uint64_t k = from_window(bytes.get() + unread, want)) {
    unread += int(k);
    end.add(int64_t(k));
    want -= k;
    if (want == 0) return;
  }
  // The file is repositioned only when its position differs from `end`.
  if (!file->tell().equals(end)) file->seek(end, 0);
  const size_t got = file->read(bytes.get() + unread, size_t(want));
  // A short read keeps the bytes it got.
  if (got < want) ended_early = true;
  if (on_read && got > 0) on_read(end.value(), bytes.get() + unread, int64_t(got));
  unread += int(got);
  end.add(int64_t(got));
}

bool ReadBuffer::seek(BSFile* file, FileOffset target, FileOffset end_data) {
  if (!seek_unread(file, target)) return false;
  fill(file, end_data);
  return true;
}

bool ReadBuffer::seek_unread(BSFile* file, FileOffset target) {
  const uint64_t held = uint64_t(rd + unread);
  const uint64_t range_start = end.value() >= held ? end.value() - held : 0;
  // With end 1000, rd 200 and unread 300, the range held is [500, 1000). A target of 600 gives rd
  // 100 and unread 400 with no read.
  if (bytes && held > 0 && target.value() >= range_start && target.value() < end.value() &&
      target.value() - range_start < uint64_t(size)) {
    rd = int(target.value() - range_start);
    unread = int(held) - rd;
    return false;
  }
  if (file) file->seek(target, 0);
  empty();
  streak = 0;
  // The next fill reads from the target.
  end = target;
  return true;
}

int ReadBuffer::take(BSFile* file, FileOffset end_data, uint8_t* out, int n, bool direct) {
  int done = 0;
  while (done < n) {
    if (unread <= 0) {
      // Large copies go straight from the file into the caller's buffer.
      const uint64_t left = end_data.value() > end.value() ? end_data.value() - end.value() : 0;
      // Only when the buffer is empty and the rest is at least `size`. The bytes bypass the
      // buffer, so `end` moves past bytes it does not hold.
      if (direct && file && n - done >= size && left > 0) {
        const size_t want = size_t(std::min<uint64_t>(uint64_t(n - done), left));
        if (!file->tell().equals(end)) file->seek(end, 0);
        const size_t got = file->read(out + done, want);
        if (got < want) ended_early = true;
        if (got == 0) break;
        rd = 0;
        end.add(int64_t(got));
        done += int(got);
        continue;
      }
      fill(file, end_data);
      // Neither the window nor the file gave bytes, so a short count is returned.
      if (unread <= 0) break;
    }
    const int got = std::min(n - done, unread);
    std::memcpy(out + done, data(), size_t(got));
    rd += got;
    unread -= got;
    done += got;
  }
  return done;
}

int ReadBuffer::take_through(BSFile* file, FileOffset end_data, uint8_t* out, int n) {
  int done = std::min(n, unread);
  if (done > 0) {
    std::memcpy(out, data(), size_t(done));
    rd += done;
    unread -= done;
  }
  while (done < n && file && end.less(end_data)) {
    // Any held bytes were all taken above.
    rd = 0;  // the buffer is empty
    const uint64_t want = std::min<uint64_t>(uint64_t(n - done), end_data.value() - end.value());
    size_t got = size_t(from_window(out + done, want));
    if (got == 0) {
      if (!file->tell().equals(end)) file->seek(end, 0);
      got = file->read(out + done, size_t(want));
      if (got < want) ended_early = true;
      if (got == 0) break;
      // Copies from the window do not add to the streak.
      ++streak;
    }
    end.add(int64_t(got));
    done += int(got);
  }
  return done;
}

bool ReadBuffer::put_back(const uint8_t* b, int n) {
  if (unread > 0 || n < 0) return false;
  // Reallocation drops any held bytes. A request above kSmallSize gets at least kLargeSize.
  if (!bytes || n > size) init(n > kSmallSize ? std::max(n, kLargeSize) : kSmallSize);
  if (!bytes || n > size) return false;
  if (n > 0) std::memcpy(bytes.get(), b, size_t(n));
  rd = 0;
  unread = n;
  return true;
}
