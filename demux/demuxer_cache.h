// demuxer_create: the demultiplexer of a file, by its stream type, through
// a process-wide cache of opened-and-measured demultiplexers (one per file),
// so that opening a file again costs a copy instead of a scan.
#pragma once

#include <memory>
#include <vector>

#include "demux/demuxer.h"
#include "foundation/file_stamp.h"

// A new demultiplexer the caller owns, or null.
DeMuxer* demuxer_create(const char* name, int flag);

// What the caches compare with a demultiplexer's measures: the file's
// modification time (ns) and its size as the file layer reads it (the
// stream's length for a list of files). False when the file is gone.
bool demux_file_stamp(const char* name, int64_t* time_ns, FileOffset* size);

// Entries are closed demultiplexers that never change once cached, held
// while their file keeps its stamp: a copy is made from one outside the
// lock, and files are stamped, opened and measured outside it too.
class DeMuxerCache {
 public:
  static DeMuxerCache& instance();
  // A copy of the entry of the file when it has not changed since, else
  // add().
  DeMuxer* find(const char* full_name, int flag);
  // Opens and measures the file, caches a closed copy and returns the
  // opened one (null when the file is refused).
  DeMuxer* add(const char* full_name, int flag);
  // Whether the file's cached measures answer its length from samples (an
  // estimate no walk has replaced yet); false when none are cached.
  bool estimated(const char* full_name);
  void clear() { entries_.clear(); }
  int count() { return entries_.count(); }
  // Entries of the file (tests: one entry per file).
  int count_of(const char* full_name) { return entries_.holds(full_name) ? 1 : 0; }

 private:
  DeMuxerCache() = default;
  DeMuxer* add(const FileStamp& stamp, const char* full_name);
  static DeMuxer* make_copy(const DeMuxer& entry);
  StampedCache<std::shared_ptr<const DeMuxer>> entries_;
};
