// A whole file read for one pass over it, with zero bytes readable behind
// its end, so that a reader may peek past the last byte without an end
// test. Read into memory rather than mapped: a file cut short while in use
// cannot fault its reader.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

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
  std::vector<uint8_t> copy_;  // the data read
  std::atomic<bool> shrunk_{false};
};
