#include "foundation/mapped_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "foundation/fresh_pages.h"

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
// left out and *shrunk says so. The buffer is not cleared first: its pages
// come in with one call (a fault each on first touch cost a probe of a
// file's first megabyte more than its read) and only the bytes behind
// those read are zeroed. *got: the bytes read.
bool read_regular(int fd, size_t size, size_t padding, std::unique_ptr<uint8_t[]>* out, size_t* got, bool* shrunk,
                  int* error) {
  out->reset(new uint8_t[size + padding]);
  populate_fresh_pages(out->get(), size + padding);
  size_t have = 0;
  while (have < size) {
    const ssize_t n = ::pread(fd, out->get() + have, size - have, off_t(have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return false;
    }
    if (n == 0) break;
    have += size_t(n);
  }
  std::memset(out->get() + have, 0, size - have + padding);
  *shrunk = have < size;
  *got = have;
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
    size_t got = 0;
    ok = read_regular(fd, std::min(static_cast<size_t>(st.st_size), limit), padding, &read_, &got, &shrunk, error);
    shrunk_.store(shrunk, std::memory_order_release);
    if (ok) {
      data_ = read_.get();
      size_ = got;
    }
  } else {
    ok = read_all(fd, padding, limit, &copy_, error);
    if (ok) {
      data_ = copy_.data();
      size_ = copy_.size() - padding;
    }
  }
  ::close(fd);
  return ok;
}

void FileWindow::Ring::make(size_t n) {
  mirror_ = MirroredRing(n);
  plain_.reset(mirror_.ok() ? nullptr : new uint8_t[n]);
  plain_size_ = n;
}

FileWindow::~FileWindow() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileWindow::open(const char* name, size_t padding, size_t ahead, int* error) {
  *error = 0;
  fd_ = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    *error = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = EISDIR;
    return false;
  }
  if (S_ISREG(st.st_mode)) size_at_open_ = int64_t(st.st_size);
  padding_ = padding;
  ahead_ = std::max<size_t>(ahead, 1);
  // Two look-aheads: a refill reads one while the other is kept. Not
  // cleared: zeroing megabytes that a short file never reaches cost a
  // small decode several per cent.
  buf_.make(2 * ahead_ + padding_);
  return fill(error);
}

bool FileWindow::hold(int64_t from, int* error, int64_t reach) {
  *error = 0;
  from = std::clamp(from, base_, end());
  reach = std::clamp(reach, from, from + int64_t(ahead_));
  if (eof_ || end() - reach >= int64_t(ahead_)) return true;
  const size_t skip = size_t(from - base_);
  held_ -= skip;
  base_ = from;
  if (buf_.mirrored()) {
    start_ = (start_ + skip) % buf_.size();
  } else {
    std::memmove(buf_.data(), buf_.data() + skip, held_);  // start_ stays 0
  }
  return fill(error);
}

void FileWindow::set_ahead(size_t ahead) {
  if (ahead <= ahead_) return;
  ahead_ = ahead;
  Ring larger;
  larger.make(2 * ahead_ + padding_);
  if (buf_.data()) std::memcpy(larger.data(), data(), held_ + padding_);  // the zeros behind the bytes too
  buf_ = std::move(larger);
  start_ = 0;
}

bool FileWindow::fill(int* error) {
  const size_t room = 2 * ahead_;
  while (held_ < room) {
    const ssize_t n = ::read(fd_, buf_.data() + start_ + held_, room - held_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      shrunk_ = size_at_open_ >= 0 && end() < size_at_open_;
      break;
    }
    held_ += size_t(n);
  }
  std::memset(buf_.data() + start_ + held_, 0, padding_);
  return true;
}
