#include "foundation/mapped_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace {

bool read_all(int fd, size_t padding, size_t limit, std::vector<uint8_t>* out, int* error) {
  out->clear();
  uint8_t chunk[1 << 16];
  while (out->size() < limit) {
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return false;
    }
    if (n == 0) break;
    out->insert(out->end(), chunk, chunk + n);
  }
  out->resize(out->size() + padding, 0);
  return true;
}

// Read, not mapped: a file cut short under a mapping faults (SIGBUS) on the
// pages it lost, a read just ends early. What the file no longer holds is
// left out and *shrunk says so.
bool read_regular(int fd, size_t size, size_t padding, std::vector<uint8_t>* out, bool* shrunk, int* error) {
  out->assign(size + padding, 0);
  size_t have = 0;
  while (have < size) {
    const ssize_t n = ::pread(fd, out->data() + have, size - have, off_t(have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return false;
    }
    if (n == 0) break;
    have += size_t(n);
  }
  *shrunk = have < size;
  if (*shrunk) out->resize(have + padding);
  return true;
}

}  // namespace

bool MappedFile::open(const char* name, size_t padding, int* error, bool /*populate*/, size_t limit) {
  *error = 0;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    ::close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    *error = EISDIR;
    return false;
  }
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (S_ISREG(st.st_mode) && limit < static_cast<uint64_t>(st.st_size) && limit % page != 0) {
    ::close(fd);
    *error = EINVAL;
    return false;
  }
  bool ok = false;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    bool shrunk = false;
    ok = read_regular(fd, std::min(static_cast<size_t>(st.st_size), limit), padding, &copy_, &shrunk, error);
    shrunk_.store(shrunk, std::memory_order_release);
  } else {
    ok = read_all(fd, padding, limit, &copy_, error);
  }
  if (ok) {
    data_ = copy_.data();
    size_ = copy_.size() - padding;
  }
  ::close(fd);
  return ok;
}
