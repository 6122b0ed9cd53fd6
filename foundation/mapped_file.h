// A whole file read for one pass over it, with zero bytes readable behind
// its end, so that a reader may peek past the last byte without an end
// test. Read into memory rather than mapped: a file cut short while in use
// cannot fault its reader.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/mirrored_ring.h"

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() = default;

  // Reads name with at least padding zero bytes after its end (a pipe or a
  // device too). False with *error set to the errno value when it cannot be
  // opened or read. populate is kept for callers; the bytes are all read.
  // limit: only the file's first limit bytes, zeros behind them as behind
  // a whole file; a limit inside the file is a multiple of the page size
  // (else EINVAL), so that no byte of the file shows past it.
  bool open(const char* name, size_t padding, int* error, bool populate = true, size_t limit = SIZE_MAX);
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // The file lost bytes while it was read (truncated or rewritten): what
  // it no longer held is not there.
  bool shrunk() const { return shrunk_.load(std::memory_order_acquire); }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::unique_ptr<uint8_t[]> read_;  // the data read from a regular file
  std::vector<uint8_t> copy_;        // from anything else
  std::atomic<bool> shrunk_{false};
};

// A file read front to back through a window over a stretch of it, zero
// bytes readable behind the stretch as behind a MappedFile: a pass over a
// file of any size holds about two look-aheads of it, never the whole.
class FileWindow {
 public:
  FileWindow() = default;
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;
  ~FileWindow();

  // Opens name (a pipe too) and reads its first ahead bytes. False with
  // *error set to the errno value when it cannot be opened or read.
  bool open(const char* name, size_t padding, size_t ahead, int* error);
  // Drops the bytes before from (at or after base()) and holds at least the
  // ahead bytes behind it, or behind reach when that lies further on (at
  // most ahead bytes behind from); fewer only at the end of the file. False
  // with *error set on a read error.
  bool hold(int64_t from, int* error, int64_t reach = 0);
  // A larger look-ahead for the refills from now on (a smaller one is kept).
  void set_ahead(size_t ahead);
  size_t ahead() const { return ahead_; }
  // The byte at file offset base(); end() is the offset behind the last
  // byte held.
  const uint8_t* data() const { return buf_.data() + start_; }
  int64_t base() const { return base_; }
  int64_t end() const { return base_ + int64_t(held_); }
  // The bytes held reach the end of the file.
  bool at_end() const { return eof_; }
  // The file ended before its size at opening.
  bool shrunk() const { return shrunk_; }

 private:
  // The buffer: a ring mapped twice in a row, so that the bytes from any
  // place in it run on unbroken, and a refill moves none of the bytes kept
  // (a look-ahead of megabytes at each); a plain block where the system
  // cannot map it so, whose refills move the bytes kept to its front.
  class Ring {
   public:
    // At least n bytes, their contents undefined.
    void make(size_t n);
    uint8_t* data() const { return mirror_.ok() ? mirror_.data() : plain_.get(); }
    size_t size() const { return mirror_.ok() ? mirror_.size() : plain_size_; }
    bool mirrored() const { return mirror_.ok(); }

   private:
    MirroredRing mirror_;
    std::unique_ptr<uint8_t[]> plain_;
    size_t plain_size_ = 0;
  };

  bool fill(int* error);

  int fd_ = -1;
  size_t padding_ = 0;
  size_t ahead_ = 0;
  int64_t base_ = 0;
  size_t start_ = 0;  // where base() lies in the ring
  size_t held_ = 0;
  int64_t size_at_open_ = -1;  // regular files only
  bool eof_ = false;
  bool shrunk_ = false;
  // Two look-aheads and the padding, left uninitialised: only the bytes
  // read and the zeros behind them are ever looked at.
  Ring buf_;
};
