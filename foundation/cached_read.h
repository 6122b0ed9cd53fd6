// A file handle of its own that reads only what the file cache holds:
// a second reader of a file another reader walks, which on a file not in
// the cache (or a slow disk) gives up at once instead of making the disk
// seek between the two.
#pragma once

#include <cstdint>

class CachedReader {
 public:
  // size: the file's at the caller's open; another size is another file.
  CachedReader(const char* name, uint64_t size);
  ~CachedReader();
  CachedReader(const CachedReader&) = delete;
  CachedReader& operator=(const CachedReader&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Up to n bytes at `at`: fewer where the cache ends first (or the file),
  // -1 where it holds none of them or the read failed.
  int64_t read(uint64_t at, uint8_t* dst, int64_t n);

 private:
  int fd_ = -1;
  // Bytes read from the cache since the last read that could wait.
  int64_t proven_ = 0;
};
