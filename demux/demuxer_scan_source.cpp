#include "demux/demuxer_scan_source.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/cached_read.h"
#include "foundation/fresh_pages.h"
#include "foundation/read_stop.h"
#include "foundation/stream_kind.h"

namespace {


// One reader of a walk: its own buffer, used again for every stretch.
// Cheaper than mapping the file's pages in, and a walk that gives up early
// reads no more.
bool walk_stretch(const std::function<int64_t(uint64_t, uint8_t*, int64_t)>& read, uint64_t from, int64_t length,
                  int video_version, std::vector<HeaderGop>* gops) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kGopWalkStretch]);
  if (!buffer) return false;
  populate_fresh_pages(buffer.get(), size_t{kGopWalkStretch});  // every read fills it
  // The last GOP's sequence header may not be the one in force behind the
  // first: the walk takes it from the headers it meets. GOPs of I pictures
  // alone (a recording's first, in many joins) are left to the callers.
  return walk_gop_headers_read(read, buffer.get(), kGopWalkStretch, from, length, video_version, -1, gops, 0, true,
                               true) &&
         !gops->empty() && gops->front().start == from;
}

// Where a second reader may take a walk over [from, from + length) on: see
// gop_walk_split. 0: none close behind the middle.
uint64_t walk_split_point(BSFBase& file, uint64_t from, int64_t length) {
  constexpr int kLook = 1 << 20;
  const uint64_t mid = from + uint64_t(length / 2);
  std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[kLook]);
  if (!b) return 0;
  file.seek(FileOffset::from_u64(mid), 0);
  const int64_t at = gop_walk_split(b.get(), int64_t(file.read(b.get(), size_t(kLook))));
  return at < 0 ? 0 : mid + uint64_t(at);
}

// The second reader's walk of [from, from + length) on its own thread,
// reading only what the file cache holds: where the file is not there
// (a cold file, a slow disk) it gives up at once, and two readers never
// make a disk seek between them.
class CachedHalfWalk {
 public:
  // size: the file's at open; another size is another file.
  CachedHalfWalk(const char* name, uint64_t size, uint64_t from, int64_t length, int video_version)
      : file_(name, size) {
    if (!file_.ok()) return;
    // No thread to be had: the first reader reads on alone.
    try {
      start(from, length, video_version);
    } catch (const std::system_error&) {
    }
  }
  ~CachedHalfWalk() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  CachedHalfWalk(const CachedHalfWalk&) = delete;
  CachedHalfWalk& operator=(const CachedHalfWalk&) = delete;

  // Waits for the walk (stopping it where this thread's reads are asked to
  // stop): its GOPs moved into *gops, or false.
  bool take(std::vector<HeaderGop>* gops) {
    if (!thread_.joinable()) return false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!done_) {
        if (read_stopped()) stop_ = true;
        wake_.wait_for(lock, std::chrono::milliseconds(20));
      }
    }
    thread_.join();
    if (!ok_) return false;
    *gops = std::move(gops_);
    return true;
  }

 private:
  void start(uint64_t from, int64_t length, int video_version) {
    thread_ = std::thread([this, from, length, video_version] {
      auto read = [this](uint64_t at, uint8_t* dst, int64_t count) -> int64_t {
        if (stop_.load(std::memory_order_relaxed)) return int64_t(-1);
        return file_.read(at, dst, count);
      };
      const bool ok = walk_stretch(read, from, length, video_version, &gops_);
      std::lock_guard<std::mutex> lock(mutex_);
      ok_ = ok;
      done_ = true;
      wake_.notify_all();
    });
  }

  CachedReader file_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false, ok_ = false;
  std::vector<HeaderGop> gops_;
  std::thread thread_;
};

// The GOPs between first and last from their headers alone. False where
// the headers cannot tell (see walk_gop_headers) or the file changed. A
// long walk is split in two at a GOP start, the second half read on a
// thread of its own while it is in the file cache; the halves give the
// GOPs one walk gives.
bool walk_headers_between(const BSFile* source, uint64_t size, int video_version, const LGOP& first, const LGOP& last,
                          std::vector<HeaderGop>* gops) {
  if (!source || source->kind() != BSFile::Kind::plain || !source->name() || !first.end.less(last.start)) return false;
  int error = 0;
  BSFBase file(source->name(), 1, &error);
  if (error != 0 || file.size().value() != size || last.start.value() > size) return false;
  const uint64_t from = first.end.value();
  const int64_t length = int64_t(last.start.value() - from);
  auto read = [&](uint64_t at, uint8_t* dst, int64_t count) {
    if (read_stopped()) return int64_t(-1);
    file.seek(FileOffset::from_u64(at), 0);
    return int64_t(file.read(dst, size_t(count)));
  };
  constexpr int64_t kSplitFrom = int64_t(16) << 20;
  const uint64_t split = length >= kSplitFrom ? walk_split_point(file, from, length) : 0;
  if (split <= from || split >= from + uint64_t(length)) return walk_stretch(read, from, length, video_version, gops);
  const int64_t tail = int64_t(from + uint64_t(length) - split);
  std::vector<HeaderGop> behind;
  CachedHalfWalk second(source->name(), size, split, tail, video_version);
  if (!walk_stretch(read, from, int64_t(split - from), video_version, gops)) return false;
  if (!second.take(&behind) && !walk_stretch(read, split, tail, video_version, &behind)) return false;
  gops->insert(gops->end(), std::make_move_iterator(behind.begin()), std::make_move_iterator(behind.end()));
  return true;
}

}  // namespace

// The scratch GOP's buffer serves the next scan's parses.
DeMuxerScanSource::~DeMuxerScanSource() { d_.keep_scan_buffer(&scratch_); }

uint64_t DeMuxerScanSource::file_size() const { return d_.src_.size.value(); }
uint64_t DeMuxerScanSource::end_of_data() const { return d_.src_.end_data.value(); }
int DeMuxerScanSource::read_at(FileOffset at, uint8_t* dst, int n) { return d_.read_at(at, dst, n); }
bool DeMuxerScanSource::plain_file() const { return d_.src_.file && d_.src_.file->kind() == BSFile::Kind::plain; }
double DeMuxerScanSource::frame_rate() { return d_.get_frame_rate(); }
bool DeMuxerScanSource::elementary_video() const { return d_.is_es_video(); }
bool DeMuxerScanSource::program_packets() const { return is_program_stream_kind(d_.st_.type); }
int DeMuxerScanSource::video_version() const { return d_.st_.video_version; }
int DeMuxerScanSource::average_gop_length() const { return d_.st_.video_info.average_gop_length; }
int DeMuxerScanSource::gop_bytes_estimate() { return d_.get_gop_bytes_estimate(); }
bool DeMuxerScanSource::parse_carries_over() const { return d_.parse_carries_over(); }
void DeMuxerScanSource::lend_window(const ByteWindow* window) { d_.buf_.window = window; }

// The file's own codes: the corrections the demultiplexer's parses apply
// behind restarts it knows stay out of the scans.
bool DeMuxerScanSource::parse_gop_with_tc(FileOffset from, LGOP* g) {
  std::vector<RestartSearch::TcBreak> corrections;
  std::swap(corrections, d_.m_.tc_breaks);
  const bool found = d_.parse_gop_with_tc(from, &scratch_);
  std::swap(corrections, d_.m_.tc_breaks);
  if (!found) return false;
  *g = scratch_;  // the record only: the next parse reuses the bytes
  return true;
}

int DeMuxerScanSource::peek_gop_start(FileOffset from, FileOffset* start, uint32_t* time_code) {
  return d_.peek_gop_start(from, &scratch_, start, time_code);
}

bool DeMuxerScanSource::headers_between(const LGOP& first, const LGOP& last, std::vector<HeaderGop>* gops) {
  if (!walk_headers_between(d_.src_.file.get(), d_.src_.size.value(), d_.st_.video_version, first, last, gops))
    return false;
  walked_ = std::make_shared<const std::vector<HeaderGop>>(*gops);
  return true;
}
