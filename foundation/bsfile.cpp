#include "foundation/bsfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "foundation/bsfile_list.h"
#include "foundation/trace.h"

namespace {

// A pipe for bytes whose pages do not line up with the output's: the
// system lends the source's pages to the pipe and copies each byte once,
// into the output, where a buffer takes two copies. Large: a small one's
// refills cost more than the second copy saves. One a thread, kept from
// copy to copy: callers copy a GOP or a run of GOPs at a time, thousands
// to a file, and a pipe made for each copy cost more system calls (make,
// size, close) than its copy.
class SplicePipe {
 public:
  static constexpr int kSize = 1 << 20;
  SplicePipe() {
    if (::pipe2(fd_, O_CLOEXEC) != 0) {
      fd_[0] = fd_[1] = -1;
      return;
    }
    if (::fcntl(fd_[1], F_SETPIPE_SZ, kSize) < kSize) close_all();  // not allowed so large: no gain
  }
  ~SplicePipe() { close_all(); }
  SplicePipe(const SplicePipe&) = delete;
  SplicePipe& operator=(const SplicePipe&) = delete;
  bool ok() const { return fd_[0] >= 0; }
  int read_end() const { return fd_[0]; }
  int write_end() const { return fd_[1]; }

 private:
  void close_all() {
    for (int& f : fd_)
      if (f >= 0) ::close(f), f = -1;
  }
  int fd_[2] = {-1, -1};
};

// Empty between copies: a copy that stops with bytes in it (a failed
// write) drops it, and the next copy makes a fresh one.
thread_local std::unique_ptr<SplicePipe> t_pipe;

SplicePipe& thread_pipe() {
  if (!t_pipe || !t_pipe->ok()) t_pipe = std::make_unique<SplicePipe>();
  return *t_pipe;
}

// Where the output's place within a page lies 1-127 bytes past the
// source's in the 256 bytes around it, the system's copy between pages
// runs backward.
bool copy_backward(uint64_t apart_in_page) {
  const uint64_t low = apart_in_page % 256;
  return low >= 1 && low <= 127;
}

// Which of the pipe and the mapping a long copy found faster, for places
// that copy forward [0] and backward [1]; the process keeps it.
constexpr int kUnknown = -1;
std::atomic<int> g_faster[2] = {kUnknown, kUnknown};

uint64_t thread_cpu_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}
std::atomic<BSCopyClock> g_copy_clock{thread_cpu_ns};

// The timing of the pipe and the mapping for one kind of place: a step of
// each in turn (a pipe's fill, or up to the flush interval from a mapping;
// compared per byte), from any long copies, until each has had kRounds;
// then the faster goes into g_faster.
class CopyTrial {
 public:
  explicit CopyTrial(int kind) : kind_(kind) {}
  static constexpr int kRounds = 2;
  static BSCopyWay way_of(int turn) { return turn % 2 ? BSCopyWay::mapped : BSCopyWay::pipe; }
  bool over() const { return g_faster[kind_].load(std::memory_order_relaxed) != kUnknown; }
  // The turn to time next, or -1 when all are taken or done.
  int take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return over() || taken_ >= 2 * kRounds ? -1 : taken_++;
  }
  void note(int turn, uint64_t ns, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (turn >= taken_) return;  // from before a restart
    ns_[turn % 2] += ns;
    bytes_[turn % 2] += bytes;
    if (++noted_ < 2 * kRounds || !bytes_[0] || !bytes_[1]) return;
    // Time per byte compared without division.
    using Wide = unsigned __int128;
    const bool map_faster = Wide(ns_[1]) * bytes_[0] < Wide(ns_[0]) * bytes_[1];
    g_faster[kind_].store(int(map_faster ? BSCopyWay::mapped : BSCopyWay::pipe), std::memory_order_relaxed);
  }
  void restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_ = noted_ = 0;
    ns_[0] = ns_[1] = bytes_[0] = bytes_[1] = 0;
  }
  void forget() {
    restart();
    g_faster[kind_].store(kUnknown, std::memory_order_relaxed);
  }

 private:
  const int kind_;
  std::mutex mutex_;
  int taken_ = 0, noted_ = 0;
  uint64_t ns_[2] = {}, bytes_[2] = {};
};
CopyTrial g_trial[2] = {CopyTrial(0), CopyTrial(1)};

std::atomic<uint64_t> g_copied_by[4] = {};

bool sync_enabled() {
  static const bool on = [] {
    const char* v = std::getenv("TAMSEL_FILE_SYNC");
    return !(v && std::strcmp(v, "0") == 0);
  }();
  return on;
}

// Starts of write-back go to one thread of their own: handing a window to
// the disk (allocating its blocks, building the requests) then costs the
// writer nothing. Each request holds a duplicate of the descriptor, so the
// writer may close its file at once.
class WriteBackStarter {
 public:
  static WriteBackStarter& instance() {
    static WriteBackStarter* const w = new WriteBackStarter;  // lives as long as the process
    return *w;
  }

  void start(int fd, uint64_t from, uint64_t bytes) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
      write_back(fd, from, bytes);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back({own, from, bytes});
      if (!running_) {
        running_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    wake_.notify_one();
  }

 private:
  struct Request {
    int fd;
    uint64_t from, bytes;
  };

  // A start blocks while the disk's queue is full, and the process's exit
  // waits for the call in progress: in pieces of the flush interval an exit
  // waits for one piece at most (a 1 GB cut whose data reached the kernel's
  // threshold midway, median of 11: 0.55 s in windows, 0.46 s in pieces).
  static void write_back(int fd, uint64_t from, uint64_t bytes) {
    for (uint64_t at = from; at < from + bytes; at += kBSFlushInterval) {
      const uint64_t n = std::min<uint64_t>(kBSFlushInterval, from + bytes - at);
      if (::sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE) != 0) {
        ::fdatasync(fd);  // file systems without ranged write-back
        return;
      }
    }
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      const Request r = queue_.front();
      queue_.pop_front();
      lock.unlock();
      write_back(r.fd, r.from, r.bytes);
      ::close(r.fd);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> queue_;
  bool running_ = false;
};

BSDirtyFigures read_vmstat() {
  // The counters come early in the file: a few kilobytes hold them.
  char text[16384];
  const int fd = ::open("/proc/vmstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  size_t got = 0;
  while (got < sizeof text) {
    const ssize_t n = ::read(fd, text + got, sizeof text - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  return bsfile_parse_vmstat(text, got);
}

std::atomic<BSDirtyFiguresFunction> g_figures{nullptr};

// Flush after a write ending at `end`. The whole windows at least one
// window behind it are ready for write-back; *started is the end of the
// write-back started so far and *seen where the machine's figures were last
// read (once a window).
//
// Starting write-back costs the writer although a thread of its own makes
// the calls: the pages under write-back contend with the ones being filled,
// a start blocks while the disk's queue is full, and the process's exit
// waits for the call in progress (a 1 GB cut at load 18: median 0.58 s with
// every window started, 0.39 s with none). cp leaves its pages to the
// kernel. So a file's data waits in the cache, as cp's does, while the
// machine's dirty data is below the kernel's background threshold, where
// the kernel starts writing back by itself. From there on every ready
// window is started: a file holds back no more than the room that was left
// below the threshold plus two windows, and above it keeps two windows
// dirty at most, where the kernel alone would let a long save's pages pile
// up towards its hard limit and throttle every writer. Without the
// kernel's figures a file holds back kBSWriteBackHold at most.
void default_flush(int fd, uint64_t end, uint64_t* started, uint64_t* seen) {
  const uint64_t to = end >= 2 * kBSWriteBackWindow ? (end / kBSWriteBackWindow - 1) * kBSWriteBackWindow : 0;
  if (to < *started) *started = to / kBSWriteBackWindow * kBSWriteBackWindow;  // written before: follow
  if (to <= *started || to == *seen) return;
  *seen = to;
  BSDirtyFiguresFunction figures_fn = g_figures.load();
  const BSDirtyFigures f = figures_fn ? figures_fn() : read_vmstat();
  const bool start = f.background > 0 ? f.dirty >= f.background : to - *started >= kBSWriteBackHold;
  if (!start) return;
  const uint64_t from = *started;
  *started = to;
  if (!sync_enabled()) return;
  WriteBackStarter::instance().start(fd, from, to - from);
}

std::atomic<BSFlushFunction> g_flush{nullptr};

std::mutex g_shrunk_mutex;
std::vector<std::string>& shrunk_names() {
  static std::vector<std::string> names;
  return names;
}

// A single pread/pwrite moves at most this much on Linux; larger requests loop.
constexpr size_t kMaxChunk = 0x40000000;
// Writes go to the system in pieces of at most this size, whatever the
// caller's buffer: one large write costs the kernel several times the time
// of the same bytes in 256 KiB writes (1 GB in 1 MiB writes: 1.2-3.5 s of
// system time; in 256 KiB writes: 0.4-0.5 s).
constexpr size_t kMaxWrite = 0x40000;

// The bytes of a write of `left` bytes at `at` that go in one call.
size_t write_piece(uint64_t at, size_t left) {
  return left <= kMaxWrite ? left : kMaxWrite - size_t(at % kMaxWrite);
}

// A stretch of a copy's source mapped for reading, its pages filled by the
// system in one call: page faults one at a time cost a virtual machine more
// than the copy itself.
struct MappedStretch {
  MappedStretch(int fd, uint64_t from, size_t bytes) {
    start = from / kBSPage * kBSPage;
    length = size_t(from - start) + bytes;
    void* m = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, static_cast<off_t>(start));
    base = m == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(m);
  }
  ~MappedStretch() {
    if (base) ::munmap(const_cast<uint8_t*>(base), length);
  }
  MappedStretch(const MappedStretch&) = delete;
  MappedStretch& operator=(const MappedStretch&) = delete;
  const uint8_t* at(uint64_t offset) const { return base + (offset - start); }
  const uint8_t* base = nullptr;
  uint64_t start = 0;
  size_t length = 0;
};

}  // namespace

BSFlushFunction bsfile_set_flush_function(BSFlushFunction fn) { return g_flush.exchange(fn); }

BSDirtyFiguresFunction bsfile_set_dirty_figures_function(BSDirtyFiguresFunction fn) {
  return g_figures.exchange(fn);
}

BSDirtyFigures bsfile_parse_vmstat(const char* text, size_t length) {
  // Lines "name value"; a name counts only at the start of a line and in
  // full, a value only as plain decimal digits.
  uint64_t dirty = 0, background = 0;
  unsigned found = 0;
  const char* const end = text + length;
  for (const char* line = text; line < end;) {
    const char* eol = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
    if (!eol) eol = end;
    const char* space = static_cast<const char*>(std::memchr(line, ' ', size_t(eol - line)));
    if (space && space + 1 < eol) {
      const std::string_view name(line, size_t(space - line));
      const int which = name == "nr_dirty" ? 0 : name == "nr_dirty_background_threshold" ? 1 : -1;
      uint64_t v = 0;
      bool digits = true;
      for (const char* p = space + 1; p < eol; ++p) {
        if (*p < '0' || *p > '9' || v > (UINT64_MAX - 9) / 10) {
          digits = false;
          break;
        }
        v = v * 10 + uint64_t(*p - '0');
      }
      if (which >= 0 && digits) {
        (which == 0 ? dirty : background) = v;
        found |= 1u << which;
      }
    }
    line = eol + 1;
  }
  if (found != 3 || background == 0) return {};
  return {dirty, background};
}

std::vector<std::string> bsfile_shrunk_files() {
  std::lock_guard<std::mutex> lock(g_shrunk_mutex);
  return shrunk_names();
}

// ---------------------------------------------------------------------------
// BSFBase

BSFBase::BSFBase(const char* name, int mode, int* error) {
  mode_ = mode;
  if (!error) return;
  if (!name || !*name) {
    *error = 1;
    return;
  }
  *error = sys_open(name);
}

BSFBase::~BSFBase() { close(); }

int BSFBase::sys_open(const char* name) {
  int flags;
  switch (mode_) {
    case 1: flags = O_RDONLY; break;
    // Emptied below only when it holds bytes: ext4 hands every page written
    // after a truncation to zero to the disk when the file is closed, and
    // outputs are made empty under a fresh name first (a 300 MB cut's close
    // stalled for 3 ms and more).
    case 2: flags = O_WRONLY | O_CREAT; break;
    case 3:
    case 4: flags = O_RDWR; break;
    default:
      trace("BSFBase::open (ERROR): mode %d not supported <%s>\n", mode_, name);
      return 5;
  }
  const int fd = ::open(name, flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    trace("BSFBase::open (ERROR): cannot open <%s> in mode %d: %s\n", name, mode_, std::strerror(errno));
    return 5;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // Close the descriptor here: the object is left without one.
    trace("BSFBase::open (ERROR): cannot query the size of <%s>\n", name);
    ::close(fd);
    return 5;
  }
  if (mode_ == 2 && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    trace("BSFBase::open (ERROR): cannot open <%s> in mode %d: %s\n", name, mode_, std::strerror(errno));
    ::close(fd);
    return 5;
  }
  fd_ = fd;
  name_ = name;
  size_ = FileOffset();
  position_ = FileOffset();
  unflushed_ = 0;
  if (mode_ == 2) return 0;
  size_ = FileOffset::from_u64(static_cast<uint64_t>(st.st_size));
  if (mode_ == 4) position_ = size_;
  written_back_ = position_.value() / kBSWriteBackWindow * kBSWriteBackWindow;
  write_back_seen_ = written_back_;
  return 0;
}

void BSFBase::close() {
  if (fd_ >= 0) ::close(fd_);
  reset();
}

void BSFBase::reset() {
  fd_ = -1;
  shrunk_ = false;
  name_.clear();
  unflushed_ = 0;
  written_back_ = 0;
  write_back_seen_ = 0;
}

void BSFBase::set_name(const char* name) { name_ = name ? name : ""; }

size_t BSFBase::read(void* buffer, size_t count) {
  if (fd_ < 0 || !buffer || count == 0) return 0;
  return sys_read(buffer, count);
}

size_t BSFBase::write(const void* buffer, size_t count) {
  if (fd_ < 0 || !buffer || count == 0) return 0;
  return sys_write(buffer, count);
}

size_t BSFBase::sys_read(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t want = count - done < kMaxChunk ? count - done : kMaxChunk;
    const ssize_t n = ::pread(fd_, p + done, want, static_cast<off_t>(position_.value() + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      trace("BSFBase::read (ERROR): <%s> at %.0f: %s\n", name_.c_str(), position_.to_double() + double(done),
            std::strerror(errno));
      break;
    }
    if (n == 0) {  // end of file
      note_end_found(position_.value() + done);
      break;
    }
    done += static_cast<size_t>(n);
  }
  position_.add(static_cast<int64_t>(done));
  return done;
}

void BSFBase::note_end_found(uint64_t at) {
  if (shrunk_ || at >= size_.value()) return;
  shrunk_ = true;
  trace("BSFBase::read (ERROR): <%s> ends at %llu, short of the %llu bytes it had when opened: it shrank while read\n",
        name_.c_str(), static_cast<unsigned long long>(at), static_cast<unsigned long long>(size_.value()));
  std::lock_guard<std::mutex> lock(g_shrunk_mutex);
  auto& names = shrunk_names();
  if (std::find(names.begin(), names.end(), name_) == names.end()) names.push_back(name_);
}

size_t BSFBase::sys_write(const void* buffer, size_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    // The pieces of a long write end where the file's pieces do: from a
    // place within a page the first would leave every later one there, and
    // the system then holds the output's cache in smaller runs of pages
    // (a 300 MB cut: three times the allocations, about 6 % more time).
    const uint64_t at = position_.value() + done;
    const ssize_t n = ::pwrite(fd_, p + done, write_piece(at, count - done), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      trace("BSFBase::write (ERROR): <%s> wrote %zu of %zu bytes at %.0f: %s\n", name_.c_str(), done, count,
            position_.to_double(), std::strerror(errno));
      break;
    }
    if (n == 0) {
      trace("BSFBase::write (ERROR): <%s> wrote %zu of %zu bytes at %.0f\n", name_.c_str(), done, count,
            position_.to_double());
      break;
    }
    done += static_cast<size_t>(n);
  }
  note_written(done);
  return done;
}

void BSFBase::note_written(size_t done) {
  position_.add(static_cast<int64_t>(done));
  const uint64_t pending = uint64_t(unflushed_) + done;
  if (pending >= kBSFlushInterval) {
    BSFlushFunction fn = g_flush.load();
    if (fn)
      fn(fd_);
    else
      default_flush(fd_, position_.value(), &written_back_, &write_back_seen_);
    unflushed_ = 0;
  } else {
    unflushed_ = static_cast<uint32_t>(pending);
  }
}

// A copy under way: its source, how far it got, and the buffer of its
// ways of copying, made on first use.
struct BSFBase::CopyState {
  CopyState(BSFBase& source, uint64_t offset, size_t bytes) : src(source), at(offset), count(bytes) {}
  BSFBase& src;
  uint64_t at;
  size_t count;
  size_t done = 0;
  std::unique_ptr<uint8_t[]> buf;
  uint64_t from() const { return at + done; }
  // Pieces that stay in the processor's cache between the read and the
  // write, each ending where the output's write pieces end: one write of
  // whole pages each (1 MiB pieces across those ends: 8 % more time).
  static constexpr size_t kPiece = kMaxWrite;
  uint8_t* buffer() {
    if (!buf) buf.reset(new (std::nothrow) uint8_t[kPiece]);
    return buf.get();
  }
};

BSCopyOrder bsfile_copy_order(uint64_t apart, size_t count) {
  // The system copies file to file where the source's bytes sit at the
  // same place within a page as the output's. Elsewhere its copy puts every
  // output page together from two pieces through a small pipe of its own,
  // which costs more than a copy through a buffer (300 MB: about a fifth
  // more time). A large pipe of ours copies each byte once, with the
  // system's copy between pages; written from a mapping of the source, the
  // system copies from a process's memory and maps and unmaps every page
  // besides. Which is faster depends on the places: the copy between pages
  // runs backward, to spare the processor loads that wait on stores to the
  // same place in another page, wherever the output's place lies 1-127
  // bytes past the source's in the 256 bytes around it, and backward it is
  // slower here. The copy from a mapping runs forward always and loses where
  // the places lie less than a cache line apart. 256 MB at each place,
  // processor time, least of 4: pipe 0.057-0.063 s forward and 0.068-0.090
  // backward, mapping 0.066-0.067 s from 40 bytes apart on and 0.076-0.095
  // below. A mapping's set-up costs more than the pipe's calls on small
  // copies (128 MB in copies of 128 KiB: pipe 0.040-0.046 s, mapping
  // 0.049-0.057), so only long copies take it first. The buffer is for
  // files that neither splice nor map. A way the files do not take hands
  // over to the next.
  // On other machines a mapping's faults and unmaps cost five times the
  // pipe's copy wherever the places lie (under a hypervisor that traps page
  // table changes): a long copy that would choose between the two times
  // both (copy_from), and the faster goes first from then on.
  BSCopyOrder order;
  const auto add = [&order](BSCopyWay w) { order.way[order.count++] = w; };
  apart %= kBSPage;
  const bool backward = copy_backward(apart);
  if (apart == 0) add(BSCopyWay::kernel);
  const int learned = g_faster[backward].load(std::memory_order_relaxed);
  const bool map_first = learned != kUnknown && apart != 0 && count >= kBSFlushInterval
                             ? learned == int(BSCopyWay::mapped)
                             : backward && apart >= 64 && count >= kBSFlushInterval;
  if (map_first) {
    add(BSCopyWay::mapped);
    add(BSCopyWay::pipe);
  } else {
    add(BSCopyWay::pipe);
    add(BSCopyWay::mapped);
  }
  add(BSCopyWay::buffer);
  return order;
}

BSCopyClock bsfile_set_copy_clock(BSCopyClock clock) {
  const BSCopyClock before = g_copy_clock.exchange(clock ? clock : thread_cpu_ns);
  return before == thread_cpu_ns ? nullptr : before;
}

void bsfile_forget_copy_trials() {
  for (auto& t : g_trial) t.forget();
}

uint64_t bsfile_copied_by(BSCopyWay way) { return g_copied_by[int(way)].load(std::memory_order_relaxed); }

size_t BSFBase::copy_from(BSFBase& src, const FileOffset& at, size_t count) {
  if (fd_ < 0 || src.fd_ < 0 || count == 0) return 0;
  const uint64_t apart = position_.value() - at.value();
  BSCopyOrder order = bsfile_copy_order(apart, count);
  CopyTrial& trial = g_trial[copy_backward(apart % kBSPage)];
  bool timing = apart % kBSPage != 0 && count >= kBSFlushInterval && !trial.over();
  CopyState c(src, at.value(), count);
  int way = 0;
  while (c.done < count && way < order.count) {
    // Chunks of the flush interval keep the write-back going as the copy goes.
    const size_t want = std::min<size_t>(count - c.done, kBSFlushInterval);
    BSCopyWay w = order.way[way];
    int turn = -1;
    if (timing && want == kBSFlushInterval && (w == BSCopyWay::pipe || w == BSCopyWay::mapped)) {
      turn = trial.take();
      if (turn >= 0) w = CopyTrial::way_of(turn);
    }
    const uint64_t t0 = turn >= 0 ? g_copy_clock.load()() : 0;
    const size_t before = c.done;
    CopyStep step = CopyStep::stop;
    switch (w) {
      case BSCopyWay::kernel: step = copy_in_kernel(c, want); break;
      case BSCopyWay::pipe: step = copy_through_pipe(c, want); break;
      case BSCopyWay::mapped: step = copy_from_mapping(c, want); break;
      case BSCopyWay::buffer: step = copy_through_buffer(c, want); break;
    }
    g_copied_by[int(w)].fetch_add(c.done - before, std::memory_order_relaxed);
    if (turn >= 0) {
      if (step == CopyStep::more) {
        trial.note(turn, g_copy_clock.load()() - t0, c.done - before);
        // Decided: the rest of this copy goes the faster way too (a 1 GB
        // cut went on from a mapping at ten times the pipe's time).
        if (trial.over()) {
          timing = false;
          order = bsfile_copy_order(apart, count - c.done);
          way = 0;
          continue;
        }
      } else {
        // These files do not take one of the two (or the copy ended): the
        // timing starts again with another copy, and this one goes on in
        // its own order.
        trial.restart();
        timing = false;
        if (step == CopyStep::other_way) continue;
      }
    }
    if (step == CopyStep::stop) break;
    if (step == CopyStep::other_way) ++way;
  }
  return c.done;
}

void BSFBase::trace_copy_error(const CopyState& c, const char* cause) const {
  trace("BSFBase::copy_from (ERROR): <%s> wrote %zu of %zu bytes at %.0f: %s\n", name_.c_str(), c.done, c.count,
        position_.to_double(), cause);
}

BSFBase::CopyStep BSFBase::copy_in_kernel(CopyState& c, size_t want) {
  loff_t in = static_cast<loff_t>(c.from());
  loff_t out = static_cast<loff_t>(position_.value());
  const ssize_t n = ::copy_file_range(c.src.fd_, &in, fd_, &out, want, 0);
  if (n > 0) {
    c.done += static_cast<size_t>(n);
    note_written(static_cast<size_t>(n));
    return CopyStep::more;
  }
  if (n == 0) {  // end of src
    c.src.note_end_found(c.from());
    return CopyStep::stop;
  }
  if (errno == EINTR) return CopyStep::more;
  if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
    return CopyStep::other_way;  // not between these files
  trace_copy_error(c, std::strerror(errno));
  return CopyStep::stop;
}

BSFBase::CopyStep BSFBase::copy_from_mapping(CopyState& c, size_t want) {
  // Only what the file holds now: a mapping reads the rest of its last page
  // as zeros. Past its end the other ways' reads find where it ends.
  struct stat st;
  if (::fstat(c.src.fd_, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) <= c.from())
    return CopyStep::other_way;
  const size_t bytes = size_t(std::min<uint64_t>(want, uint64_t(st.st_size) - c.from()));
  const MappedStretch map(c.src.fd_, c.from(), bytes);
  if (!map.base) return CopyStep::other_way;  // not a file that maps
  for (size_t done = 0; done < bytes;) {
    const uint64_t at = position_.value();
    const ssize_t n = ::pwrite(fd_, map.at(c.from()), write_piece(at, bytes - done), static_cast<off_t>(at));
    if (n > 0) {
      done += size_t(n);
      c.done += size_t(n);
      note_written(size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EFAULT) {
      return CopyStep::other_way;  // cut short inside the stretch: the reads find where
    } else {
      trace_copy_error(c, n < 0 ? std::strerror(errno) : "nothing written");
      return CopyStep::stop;
    }
  }
  // Cut short while written from: zeros may have stood in for its bytes.
  if (::fstat(c.src.fd_, &st) == 0 && uint64_t(st.st_size) < c.from()) {
    c.src.note_end_found(uint64_t(st.st_size));
    return CopyStep::stop;
  }
  return bytes == want ? CopyStep::more : CopyStep::other_way;
}

BSFBase::CopyStep BSFBase::copy_through_pipe(CopyState& c, size_t want) {
  SplicePipe& pipe = thread_pipe();
  if (!pipe.ok()) return CopyStep::other_way;
  loff_t in = static_cast<loff_t>(c.from());
  const ssize_t n =
      ::splice(c.src.fd_, &in, pipe.write_end(), nullptr, std::min<size_t>(want, SplicePipe::kSize), SPLICE_F_MOVE);
  if (n < 0) return errno == EINTR ? CopyStep::more : CopyStep::other_way;  // not from this file
  if (n == 0) {  // end of src
    c.src.note_end_found(c.from());
    return CopyStep::stop;
  }
  size_t left = static_cast<size_t>(n);
  // Bytes left in the pipe would lead the next copy's: such a pipe goes.
  struct DropUnlessEmpty {
    const size_t& left;
    ~DropUnlessEmpty() {
      if (left > 0) t_pipe.reset();
    }
  } drop{left};
  while (left > 0) {
    loff_t out = static_cast<loff_t>(position_.value());
    const ssize_t w = ::splice(pipe.read_end(), nullptr, fd_, &out, left, SPLICE_F_MOVE);
    if (w > 0) {
      left -= static_cast<size_t>(w);
      c.done += static_cast<size_t>(w);
      note_written(static_cast<size_t>(w));
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      break;  // not into this file: what the pipe holds goes out through the buffer
    } else {
      trace_copy_error(c, w < 0 ? std::strerror(errno) : "nothing written");
      return CopyStep::stop;
    }
  }
  if (left == 0) return CopyStep::more;
  uint8_t* const buf = c.buffer();
  while (left > 0 && buf) {
    const ssize_t r = ::read(pipe.read_end(), buf, std::min(left, CopyState::kPiece));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const size_t w = sys_write(buf, static_cast<size_t>(r));
    c.done += w;
    left -= static_cast<size_t>(r);
    if (w != static_cast<size_t>(r)) return CopyStep::stop;
  }
  return left == 0 ? CopyStep::other_way : CopyStep::stop;
}

BSFBase::CopyStep BSFBase::copy_through_buffer(CopyState& c, size_t want) {
  uint8_t* const buf = c.buffer();
  if (!buf) return CopyStep::stop;
  const size_t room = CopyState::kPiece - size_t(position_.value() % CopyState::kPiece);
  const ssize_t r = ::pread(c.src.fd_, buf, std::min(want, room), static_cast<off_t>(c.from()));
  if (r < 0 && errno == EINTR) return CopyStep::more;
  if (r == 0) c.src.note_end_found(c.from());
  if (r <= 0) return CopyStep::stop;
  const size_t w = sys_write(buf, static_cast<size_t>(r));
  c.done += w;
  return w == static_cast<size_t>(r) ? CopyStep::more : CopyStep::stop;
}

FileOffset BSFBase::seek(const FileOffset& offset, int whence) {
  if (fd_ < 0) return position_;
  // Positions are ours (pread/pwrite), so a seek cannot fail; a position
  // past the end is valid too, as lseek allows: a later write extends the file.
  position_ = whence == 2 ? FileOffset::minus(size_, offset) : offset;
  return position_;
}

// ---------------------------------------------------------------------------
// BSFile

BSFile::BSFile(const char* name, int mode, int* error) {
  int code = 1;
  if (name && *name && utils_is_mbs_file(name)) {
    const std::vector<std::string> names = read_mbs_file(name);
    if (names.size() > 1) {
      auto m = std::make_unique<BSMFile>();
      code = m->open(names);
      if (code == 0) {
        multi_ = std::move(m);
        kind_ = Kind::multi;
      }
    } else if (names.size() == 1) {
      std::string file;
      FileOffset start, end;
      if (read_mbs_file_segments(name, &file, &start, &end)) {
        auto g = std::make_unique<BSegFile>();
        code = g->open(file.c_str(), start, end);
        if (code == 0) {
          segment_ = std::move(g);
          kind_ = Kind::segment;
        }
      } else {
        trace("BSFile::open (ERROR): <%s> names one file without a valid segment\n", name);
      }
    }
  } else {
    auto base = std::make_unique<BSFBase>(name, mode, &code);
    if (code == 0) {
      plain_ = std::move(base);
      kind_ = Kind::plain;
    }
  }
  if (code == 0) name_ = name;
  if (error) *error = code;
}

BSFile::BSFile() = default;
BSFile::~BSFile() { close(); }

BSFile::BSFile(BSFile&& o) noexcept
    : kind_(o.kind_),
      plain_(std::move(o.plain_)),
      multi_(std::move(o.multi_)),
      segment_(std::move(o.segment_)),
      name_(std::move(o.name_)) {
  o.kind_ = Kind::none;
  o.name_.clear();
}

BSFile& BSFile::operator=(BSFile&& o) noexcept {
  if (this != &o) {
    close();
    kind_ = o.kind_;
    plain_ = std::move(o.plain_);
    multi_ = std::move(o.multi_);
    segment_ = std::move(o.segment_);
    name_ = std::move(o.name_);
    o.kind_ = Kind::none;
    o.name_.clear();
  }
  return *this;
}

void BSFile::close() {
  if (plain_) plain_->close();
  plain_.reset();
  multi_.reset();
  segment_.reset();
  kind_ = Kind::none;
  name_.clear();
}

size_t BSFile::read(void* buffer, size_t count) {
  switch (kind_) {
    case Kind::plain: return plain_->read(buffer, count);
    case Kind::multi: return multi_->read(buffer, count);
    case Kind::segment: return segment_->read(buffer, count);
    default: return 0;
  }
}

size_t BSFile::write(const void* buffer, size_t count) {
  // Lists are read-only.
  return kind_ == Kind::plain ? plain_->write(buffer, count) : 0;
}

size_t BSFile::copy_from(BSFile& src, const FileOffset& at, size_t count) {
  if (kind_ != Kind::plain || count == 0) return 0;
  if (src.kind_ == Kind::plain) return plain_->copy_from(*src.plain_, at, count);
  // Lists are read through their own layer, a buffer at a time.
  const size_t chunk = kBSFlushInterval;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[chunk]);
  if (!buf) return 0;
  const FileOffset keep = src.tell();
  src.seek(at, 0);
  size_t done = 0;
  while (done < count) {
    const size_t r = src.read(buf.get(), count - done < chunk ? count - done : chunk);
    if (r == 0) break;
    const size_t w = plain_->write(buf.get(), r);
    done += w;
    if (w != r) break;
  }
  src.seek(keep, 0);
  return done;
}

FileOffset BSFile::seek(const FileOffset& offset, int whence) {
  switch (kind_) {
    case Kind::plain: return plain_->seek(offset, whence);
    case Kind::multi: return multi_->seek(offset, whence);
    case Kind::segment: return segment_->seek(offset, whence);
    default: return FileOffset();
  }
}

FileOffset BSFile::tell() const {
  switch (kind_) {
    case Kind::plain: return plain_->tell();
    case Kind::multi: return multi_->tell();
    case Kind::segment: return segment_->tell();
    default: return FileOffset();
  }
}

FileOffset BSFile::size() const {
  switch (kind_) {
    case Kind::plain: return plain_->size();
    case Kind::multi: return multi_->size();
    case Kind::segment: return segment_->size();
    default: return FileOffset();
  }
}

void BSFile::set_name(const char* name) { name_ = name ? name : ""; }

std::vector<std::string> BSFile::member_names() const {
  switch (kind_) {
    case Kind::multi: return multi_->names();
    case Kind::segment: return {segment_->name() ? segment_->name() : ""};
    default: return {};
  }
}
