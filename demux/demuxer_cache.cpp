#include "demux/demuxer_cache.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>

#include "demux/program.h"
#include "demux/transport_demuxer.h"
#include "foundation/bsfile.h"
#include "foundation/bsfile_list.h"
#include "foundation/probe.h"
#include "foundation/read_stop.h"
#include "foundation/trace.h"

namespace {

// Multi-file lists are read as one stream by the program-stream class.
bool is_mbs_name(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot && strcasecmp(dot, ".mbs") == 0;
}

// A list member is any file the factory accepts.
bool factory_accepts(const char* name) {
  std::unique_ptr<DeMuxer> d(demuxer_create(name, 0));
  return d != nullptr;
}

[[maybe_unused]] const bool member_check_registered = (bsfile_set_member_check(factory_accepts), true);

}  // namespace

DeMuxerCache& DeMuxerCache::instance() {
  static DeMuxerCache cache;  // destroyed at exit with its entries
  return cache;
}

DeMuxer* DeMuxerCache::make_copy(const DeMuxer& entry) {
  switch (entry.get_stream_type()) {
    case StreamKind::mpeg_audio:
    case StreamKind::mpeg1_video:
    case StreamKind::mpeg2_video:
    case StreamKind::ac3:
      return new DeMuxer(entry);
    case StreamKind::mpeg1_system:
    case StreamKind::vcd:
    case StreamKind::program:
    case StreamKind::svcd:
      return new DeMuxerProgram(static_cast<const DeMuxerProgram&>(entry));
    case StreamKind::transport:
      return new DeMuxerTransport(static_cast<const DeMuxerTransport&>(entry));
    default:
      return nullptr;
  }
}

bool demux_file_stamp(const char* name, int64_t* time_ns, FileOffset* size) {
  const std::optional<FileStamp> s = FileStamp::of(name);
  if (!s) return false;
  *time_ns = s->mtime_ns;
  *size = FileOffset::from_u64(s->size);
  return true;
}

DeMuxer* DeMuxerCache::find(const char* name, int /*flag*/) {
  const std::optional<FileStamp> stamp = FileStamp::of(name);
  if (!stamp) return nullptr;
  // The copy reopens the file; the entry stays closed.
  if (std::optional<std::shared_ptr<const DeMuxer>> e = entries_.find(*stamp)) return make_copy(**e);
  return add(*stamp, name);
}

bool DeMuxerCache::estimated(const char* name) {
  const std::optional<FileStamp> stamp = FileStamp::of(name);
  if (!stamp) return false;
  const std::optional<std::shared_ptr<const DeMuxer>> e = entries_.find(*stamp);
  return e && *e && (*e)->is_length_estimated();
}

DeMuxer* DeMuxerCache::add(const char* name, int /*flag*/) {
  const std::optional<FileStamp> stamp = FileStamp::of(name);
  return stamp ? add(*stamp, name) : nullptr;
}

// Stamped before opening: a file that changes meanwhile leaves a stale entry.
DeMuxer* DeMuxerCache::add(const FileStamp& stamp, const char* name) {
  int bit_rate = 0;
  const StreamKind type = mpegfile_get_stream_type_and_bit_rate(name, &bit_rate);
  if (!is_mpeg_video_kind(type) && type != StreamKind::mpeg_audio && type != StreamKind::ac3) return nullptr;
  int err = 0;
  std::unique_ptr<DeMuxer> first;
  if (is_program_stream_kind(type))
    first = std::make_unique<DeMuxerProgram>(name, &err, type, bit_rate);
  else if (type == StreamKind::transport)
    first = std::make_unique<DeMuxerTransport>(name, &err, bit_rate);
  else
    first = std::make_unique<DeMuxer>(name, &err, type, bit_rate);
  // A read stopped on its way measured nothing sound: nothing is cached or
  // returned.
  if (err || read_stopped()) return nullptr;
  // Joins taken from samples hold for this walk only, once it confirms them.
  if (first->opened_from_samples()) return first.release();
  std::shared_ptr<DeMuxer> entry(make_copy(*first));
  if (!entry) return nullptr;
  entry->close_file();
  entries_.put(stamp, std::move(entry));
  return first.release();
}

DeMuxer* demuxer_create(const char* name, int flag) {
  if (!name || !*name) return nullptr;
  char* full = realpath(name, nullptr);
  if (!full) return nullptr;
  std::unique_ptr<char, decltype(&std::free)> hold(full, &std::free);
  {
    int err = 0;
    BSFile f(full, 1, &err);
    if (err) return nullptr;
  }
  if (flag == 0 && is_mbs_name(full)) flag = 1;
  return DeMuxerCache::instance().find(full, flag);
}
