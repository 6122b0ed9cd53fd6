// Process-wide cache of built GOP indexes, one per (file, video stream id,
// PID). Users get copies; what a copy learns is merged back into the entry
// it came from when it is released, so later copies start from a denser
// index. Files are looked at and indexes built outside every lock; each
// entry's own lock guards its records while they are copied or merged.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "demux/goplist.h"
#include "foundation/file_stamp.h"

// Which video stream of a file an index covers.
struct GopIndexIds {
  int stream_id = 0;
  int pid = 0;
  bool operator==(const GopIndexIds&) const = default;
  // An index answers a request whose nonzero ids are its own.
  bool answers(const GopIndexIds& asked) const {
    return (!asked.stream_id || asked.stream_id == stream_id) && (!asked.pid || asked.pid == pid);
  }
};

// An index as the cache holds it; the lock guards its records while a copy
// is made from them or a copy's records are merged in.
struct CachedGopIndex {
  CachedGopIndex(const char* name, int stream_id, int pid) : list(name, stream_id, pid) {}
  std::mutex mutex;
  GOPList list;
};

class GoplistCache {
 public:
  static GoplistCache& instance();

  // Fills list as a copy of the cached index of the file (built first when
  // none matches): 0 when filled, 1 when no index exists or can be built.
  static int take_from_cache(GOPList* list, const char* name, int stream_id, int pid);
  // Merges a list that is about to be destroyed into the entry it was copied
  // from (nothing happens when that entry was dropped or the file forgotten).
  void update(const GOPList* list);

  void remove(int index);
  int resize(int new_capacity);
  void clear();
  // Indexes built from a file since start (tests: a copy must not build).
  int built_count() { return built_; }

 private:
  GoplistCache() = default;
  // The first entry, in entry order, that answers; else add().
  std::shared_ptr<CachedGopIndex> find_or_add(const FileStamp& key, const char* name, GopIndexIds asked);
  // Builds and stores an index; null when building fails.
  std::shared_ptr<CachedGopIndex> add(const FileStamp& key, const char* name, GopIndexIds asked);
  StampedCache<std::shared_ptr<CachedGopIndex>, GopIndexIds> entries_;
  std::mutex capacity_mutex_;
  int capacity_ = 0;
  std::atomic<int> built_{0};
};

// Whether a copy taken from the cache still stands for the file: its entry
// is held, the same file name, file time and size, and the ids when the
// asked ones are nonzero.
bool goplist_matches(GOPList* list, const char* name, int stream_id, int pid);

// Walks the index from a frame (0: the first GOP) over at most max_frames
// frames (below 1: to the end), reading GOPs where it has gaps. Without
// time-stamp timing the GOPs' first fields are renumbered from the running
// count (repeated fields make time codes useless for this); otherwise only
// overlaps are closed. Returns the frames counted (renumbering) or the end
// frame of the last record.
int goplist_scan(GOPList* list, int from_frame, int max_frames);
// The same up to a time in seconds (0: the whole stream).
int goplist_scan_to_time(GOPList* list, double seconds);
