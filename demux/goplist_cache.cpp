#include "demux/goplist_cache.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demux/demuxer_cache.h"
#include "foundation/read_stop.h"
#include "foundation/trace.h"

namespace {

// The file's stamp; only the real path when it cannot be looked at.
FileStamp file_key(const char* name) {
  if (std::optional<FileStamp> s = FileStamp::of(name)) return *s;
  FileStamp gone;
  gone.path = FileStamp::real_path(name);
  return gone;
}

GopIndexIds ids_of(const GOPList& list) {
  GopIndexIds ids;
  ids.stream_id = list.get_stream_id(&ids.pid);
  return ids;
}

}  // namespace

GoplistCache& GoplistCache::instance() {
  static GoplistCache cache;  // cleaned up at process exit
  return cache;
}

// Compares with what the list's demultiplexer measured when it opened. A
// copy whose entry is gone (the file forgotten or changed) matches no more.
bool goplist_matches(GOPList* list, const char* name, int stream_id, int pid) {
  DeMuxer* dm = list && name && *name ? list->get_demuxer() : nullptr;
  if (!dm || list->origin().expired()) return false;
  const FileStamp key = file_key(name);
  if (key.path != dm->get_file_name() || dm->get_file_time() != key.mtime_ns || dm->get_file_size().value() != key.size)
    return false;
  return ids_of(*list).answers({stream_id, pid});
}

int GoplistCache::resize(int new_capacity) {
  std::lock_guard<std::mutex> lock(capacity_mutex_);
  if (new_capacity <= capacity_) {
    trace("ERROR (GoplistCache::resize): new_size = %d <= %d (old size)\n", new_capacity, capacity_);
    return 1;
  }
  capacity_ = new_capacity;
  return 0;
}

std::shared_ptr<CachedGopIndex> GoplistCache::add(const FileStamp& key, const char* name, GopIndexIds asked) {
  auto entry = std::make_shared<CachedGopIndex>(name, asked.stream_id, asked.pid);
  GOPList& list = entry->list;
  if (!list.is_open() || list.build_index() != 0) return nullptr;
  // Repeated fields make time codes useless for numbering the GOPs between
  // the first and the last: the entry is walked once, so copies need not.
  if (list.get_extra_fields() > 0) goplist_scan(&list, 0, 0);
  // A walk stopped on its way numbered only part of the file.
  if (read_stopped()) return nullptr;
  if (list.get_demuxer()) list.get_demuxer()->close_file();
  ++built_;
  const int held = entries_.count();
  {
    std::lock_guard<std::mutex> lock(capacity_mutex_);
    if (held >= capacity_) capacity_ += 10;
  }
  // Another thread was faster: its entry stays, so that its copies merge
  // into the index later copies are made from.
  const GopIndexIds ids = ids_of(list);
  const auto answers = [&](const GopIndexIds& held_ids) { return held_ids.answers(asked); };
  return entries_.find_or_put(key, ids, answers, std::move(entry));
}

std::shared_ptr<CachedGopIndex> GoplistCache::find_or_add(const FileStamp& key, const char* name, GopIndexIds asked) {
  const auto answers = [&](const GopIndexIds& ids) { return ids.answers(asked); };
  if (std::optional<std::shared_ptr<CachedGopIndex>> found = entries_.find_if(key, answers)) return *found;
  return add(key, name, asked);
}

int GoplistCache::take_from_cache(GOPList* list, const char* name, int stream_id, int pid) {
  if (!list || !name) return 1;
  const FileStamp key = file_key(name);
  const std::shared_ptr<CachedGopIndex> entry = instance().find_or_add(key, name, {stream_id, pid});
  if (!entry) return 1;
  {
    std::lock_guard<std::mutex> lock(entry->mutex);
    if (list->copy_records(entry->list) != 0) return 1;
  }
  list->set_origin(entry);
  // The copy's own demultiplexer opens the file: outside the lock.
  return list->open_demuxer(key.path.c_str()) == 0 ? 0 : 1;
}

void GoplistCache::update(const GOPList* list) {
  if (!list) {
    trace("ERROR (GoplistCache::update): goplist=nil\n");
    return;
  }
  if (!const_cast<GOPList*>(list)->get_demuxer() || !list->first()) return;
  const std::shared_ptr<CachedGopIndex> entry = list->origin().lock();
  if (!entry || &entry->list == list) return;
  std::lock_guard<std::mutex> lock(entry->mutex);
  entry->list.update_list(*list);
}

void GoplistCache::remove(int index) {
  if (!entries_.erase(index)) trace("ERROR (GoplistCache::remove): index = %d\n", index);
}

void GoplistCache::clear() {
  entries_.clear();
  std::lock_guard<std::mutex> lock(capacity_mutex_);
  capacity_ = 0;
}

int goplist_scan(GOPList* list, int from_frame, int max_frames) {
  if (!list || !list->first()) return 0;
  const int64_t limit = max_frames < 1 ? INT64_MAX : 2 * int64_t(max_frames);
  DeMuxer* dm = list->get_demuxer();
  const bool renumber = !dm || !dm->get_pts_timing();
  GOP g;
  int64_t count = 0;
  if (from_frame > 0) {
    list->get_gop(from_frame, &g, 0, 1);
    count = list->current() ? list->current()->first_field : 0;
  } else {
    list->get_first_gop(&g, 0);
  }
  int prev_end = -1;
  int guard = 0;
  do {
    // Records belong to the list; the scan is the one place that renumbers.
    LGOP* rec = const_cast<LGOP*>(list->current());
    if (!rec) break;
    if (renumber) {
      rec->first_field = int(count);
    } else if (prev_end >= 0 && rec->first_field < prev_end) {
      rec->first_field = prev_end;
      count = prev_end;
    }
    count += rec->total_fields;
    prev_end = rec->first_field + rec->total_fields;
    if (count >= limit || read_stopped()) break;
  } while (list->next_gop(&g, 0) > 0 && ++guard < 10000000);
  if (renumber) return int(count / 2);
  const LGOP* last = list->last();
  return last ? (last->first_field + last->total_fields) >> 1 : 0;
}

int goplist_scan_to_time(GOPList* list, double seconds) {
  if (!list) return 0;
  const int frames = seconds > 0 ? int(list->get_frame_rate() * seconds + 0.5) : 0;
  return goplist_scan(list, 0, frames);
}
