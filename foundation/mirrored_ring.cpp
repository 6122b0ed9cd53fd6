/*
 * Builds the twice-mapped ring: one page-rounded memory file is mapped at two adjacent addresses,
 * so a write through either view shows in both. Any failure leaves the object empty with ok()
 * false; moves hand the mapping over and empty the source.
 */
#include "foundation/mirrored_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

MirroredRing::MirroredRing(size_t size) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  size = (size + page - 1) / page * page;
  if (size == 0) return;
  const int fd = memfd_create("tamsel-ring", MFD_CLOEXEC);
  if (fd < 0) return;
  // The PROT_NONE reservation of 2*size holds the addresses of both halves, so the fixed views
  // land back to back.
  void* whole = ftruncate(fd, off_t(size)) == 0
                    ? mmap(nullptr, 2 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : MAP_FAILED;
  if (whole != MAP_FAILED) {
    auto* b = static_cast<uint8_t*>(whole);
    // Both views' pages at once, not a fault for each (costly on a virtual
    // machine).
    constexpr int kFlags = MAP_SHARED | MAP_FIXED | MAP_POPULATE;
    if (mmap(b, size, PROT_READ | PROT_WRITE, kFlags, fd, 0) == b &&
        mmap(b + size, size, PROT_READ | PROT_WRITE, kFlags, fd, 0) == b + size) {
      base_ = b;
      size_ = size;
    } else {
      munmap(whole, 2 * size);
    }
  }
  // The mappings keep the file alive, so the descriptor is closed whether or not they were made.
  close(fd);
}

MirroredRing::~MirroredRing() {
  if (base_) munmap(base_, 2 * size_);
}

MirroredRing::MirroredRing(MirroredRing&& o) noexcept
    : size_(std::exchange(o.size_, 0)), base_(std::exchange(o.base_, nullptr)) {}

MirroredRing& MirroredRing::operator=(MirroredRing&& o) noexcept {
  if (this != &o) {
    if (base_) munmap(base_, 2 * size_);
    size_ = std::exchange(o.size_, 0);
    base_ = std::exchange(o.base_, nullptr);
  }
  return *this;
}
