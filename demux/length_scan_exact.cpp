// The exact length of a file an editor window opened from an estimate.
#include <cstdlib>
#include <memory>

#include "demux/demuxer_cache.h"
#include "demux/length_scan.h"
#include "foundation/file_stamp.h"

bool length_scan_exact(const char* name) {
  {
    LengthEstimateScope as_opened;
    std::unique_ptr<DeMuxer> d(demuxer_create(name, 0));
    if (!d || !d->is_length_estimated()) return false;
  }
  // The indexes built on the estimate go with it; outside the scope the
  // file is measured afresh with every GOP header read, and cached.
  forget(name);
  std::unique_ptr<DeMuxer> d(demuxer_create(name, 0));
  return d != nullptr;
}

bool length_estimated_now(const char* name) {
  if (!name || !*name) return false;
  std::unique_ptr<char, decltype(&std::free)> full(realpath(name, nullptr), &std::free);
  return full && DeMuxerCache::instance().estimated(full.get());
}
