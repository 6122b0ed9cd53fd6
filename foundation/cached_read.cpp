#include "foundation/cached_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

CachedReader::CachedReader(const char* name, uint64_t size) : fd_(::open(name, O_RDONLY | O_CLOEXEC)) {
  struct stat st {};
  if (fd_ >= 0 && (fstat(fd_, &st) != 0 || uint64_t(st.st_size) != size)) {
    ::close(fd_);
    fd_ = -1;
  }
}

CachedReader::~CachedReader() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t CachedReader::read(uint64_t at, uint8_t* dst, int64_t n) {
  if (fd_ < 0) return -1;
  // A read that may not wait also stops at a cached page the kernel marked
  // to start its read-ahead from. Behind a good stretch read from the
  // cache, such a stop is taken for that mark and the rest read plainly:
  // one read at most a stretch, where the cache truly ends.
  constexpr int64_t kProof = int64_t(1) << 20;
  int64_t got = 0;
  while (got < n) {
    iovec v{dst + got, size_t(n - got)};
    const ssize_t r = preadv2(fd_, &v, 1, off_t(at + uint64_t(got)), RWF_NOWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      got += r;
      proven_ += r;
      continue;
    }
    if (r == 0 || proven_ < kProof) break;
    const ssize_t w = pread(fd_, dst + got, size_t(n - got), off_t(at + uint64_t(got)));
    proven_ = 0;
    if (w <= 0) break;
    got += w;
  }
  return got > 0 ? got : -1;
}
