/*
 * Asks the kernel, where MADV_POPULATE_WRITE exists, to fault in a fresh buffer's whole 4 KiB
 * pages in one madvise call; otherwise it does nothing.
 */
#include "foundation/fresh_pages.h"

#include <sys/mman.h>

#include <cstdint>

void populate_fresh_pages(void* p, size_t n, size_t min) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t kPage = 4096;
  if (!p || n < min) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(kPage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
  (void)min;
#endif
}
