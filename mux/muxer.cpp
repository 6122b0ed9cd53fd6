/*
 * Writes multiplexed output through two 1 MiB buffers. Callers append bytes with mux_output, or
 * build them in place with output_room and commit_output. flush_output hands a full buffer to a
 * Writer thread while the other one fills. Large chunks, copy_output and patch_output wait for
 * that thread and write directly, after the held bytes are out, so the file keeps the order of the
 * calls. A short write sets write_error_, and every later output call then returns 0 or -1.
 * muxer_create picks PSMux, TSMux or the base class by output kind, and StreamIdTable hands out
 * stream ids and PIDs from fixed pools per kind.
 */
#include "mux/muxer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/trace.h"
#include "mux/dts_log.h"
#include "mux/psmux.h"
#include "mux/tsmux.h"

namespace {
// Size of each of the two output buffers; output_room refuses any request larger than this.
constexpr size_t kOutputBuffer = 1 << 20;
// Chunks of at least this size are written without passing the buffer.
constexpr size_t kDirectWrite = 1 << 16;
}

// Writes one buffer at a time on a thread of its own: the multiplexer fills
// its next buffer meanwhile, so the copy into the page cache costs the
// multiplexing thread nothing.
class Muxer::Writer {
 public:
  // The worker starts at construction and sleeps until start() hands it a buffer or the destructor
  // asks it to quit.
  explicit Writer(BSFile* out) : out_(out), thread_([this] { run(); }) {}
  ~Writer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // quit_ is honoured only when no write is pending: run() tests busy_ first, so a buffer
      // already handed over by start() is still written before the thread exits and join()
      // returns.
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Starts writing n bytes at data; the caller keeps them until wait().
  void start(const uint8_t* data, size_t n) {
    {
      // Only one write may be in flight, because these fields are simply overwritten; flush_output
      // therefore calls wait() before every start().
      std::lock_guard<std::mutex> lock(mutex_);
      data_ = data;
      n_ = n;
      busy_ = true;
    }
    wake_.notify_all();
  }
  // Waits for the write started last: the bytes written, their count
  // asked for and the system's error number of a failure.
  size_t wait(size_t* asked, int* err) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    *asked = n_;
    *err = errno_;
    const size_t got = got_;
    // Resetting n_ and got_ makes a second wait() with no start() in between report 0 of 0 bytes,
    // which wait_output counts as success.
    n_ = got_ = 0;
    return got;
  }

 private:
  void run() {
    // The lock is held except around the write itself, so start() and wait() never block for the
    // length of the I/O.
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return busy_ || quit_; });
      if (!busy_) return;
      const uint8_t* d = data_;
      const size_t n = n_;
      lock.unlock();
      // errno is per thread; clearing it first means the value read after a short write is this
      // write's error, or 0.
      errno = 0;
      const size_t got = out_->write(d, n);
      const int e = errno;
      lock.lock();
      got_ = got;
      // A full write clears the error number even if errno was set along the way.
      errno_ = got == n ? 0 : e;
      busy_ = false;
      done_.notify_all();
    }
  }

  BSFile* out_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const uint8_t* data_ = nullptr;
  size_t n_ = 0, got_ = 0;
  int errno_ = 0;
  bool busy_ = false, quit_ = false;
  std::thread thread_;  // last: it starts once the rest is set up
};

Muxer::Muxer(StreamKind type, int n_es, const ESData* es_list, const char* file_name, int* failed, int append)
    : type_(type) {
  // *failed stays 1 on every early return; only a fully built multiplexer clears it, and
  // muxer_create discards any object that did not.
  if (failed) *failed = 1;
  if (!file_name || !*file_name || n_es < 1 || !es_list) {
    trace("Muxer::Muxer (ERROR): no output name or no streams\n");
    return;
  }
  for (int i = 0; i < n_es; ++i) {
    // AC-3 is allowed only in program, svcd or transport outputs; one such stream rejects the
    // whole set before the file is opened.
    if ((es_list[i].ac3 || es_list[i].kind == StreamKind::ac3) && type != StreamKind::program &&
        type != StreamKind::svcd && type != StreamKind::transport) {
      trace("Muxer::Muxer (ERROR): AC-3 needs an MPEG-2 program or transport stream (type %d)\n", stream_kind_code(type));
      return;
    }
  }
  int err = 0;
  // append > 0 selects a different BSFile open mode. The second buffer is allocated only when the
  // Writer first starts.
  out_ = BSFile(file_name, append > 0 ? 4 : 2, &err);
  if (err || !out_.is_open()) {
    trace("Muxer::Muxer (ERROR): cannot open \"%s\"\n", file_name);
    return;
  }
  name_ = file_name;
  obuf_.allocate(kOutputBuffer);
  int next_private = 128;
  for (int i = 0; i < n_es; ++i) {
    const ESData& d = es_list[i];
    // A skipped stream leaves the accepted count short of n_es, so the check after the loop then
    // fails the constructor.
    if (d.stream_id < 128 || d.stream_id > 239) {
      trace("Muxer::Muxer: stream %d with id 0x%02x skipped\n", i, d.stream_id);
      continue;
    }
    int flag = 0;
    const StreamKind kind = d.lpcm ? StreamKind::lpcm : d.ac3 ? StreamKind::ac3 : d.kind;
    // An svcd output takes the program-stream payload size, with the svcd flag set.
    const int payload = get_es_payload_size(type == StreamKind::svcd ? StreamKind::program : type, type == StreamKind::svcd, kind, &flag);
    auto es = std::make_unique<ES>(type, d, payload, flag);
    if (es->error()) continue;
    // AC-3 ids outside 128..135 are renumbered from 128 upwards in list order. For example, two
    // AC-3 streams listed as 0xBD and 0xC0 get 128 and 129.
    if (kind == StreamKind::ac3 && !(d.stream_id >= 128 && d.stream_id <= 135)) es->set_abs_id(next_private++);
    if (es->is_video()) ++videos_;
    es_.push_back(std::move(es));
  }
  // One end-of-input flag per accepted stream, set by set_stream_end.
  fed_.assign(es_.size(), 0);
  if (static_cast<int>(es_.size()) != n_es) {
    trace("Muxer::Muxer (ERROR): %d of %d streams accepted\n", static_cast<int>(es_.size()), n_es);
    return;
  }
  failed_ = 0;
  if (failed) *failed = 0;
}

Muxer::~Muxer() {
  // finish() flushes and closes first; resetting writer_ afterwards joins the thread, which by
  // then has no write in flight.
  finish();
  writer_.reset();
}

int Muxer::find_stream(int stream_id, int sub_id) const {
  for (size_t i = 0; i < es_.size(); ++i) {
    if (es_[i]->stream_id() != stream_id) continue;
    // A sub id narrows the match only for private stream 1 (0xBD), and only when both the request
    // and the stream carry one. Otherwise the first stream with the id wins.
    if (sub_id > 0 && es_[i]->sub_id() && es_[i]->sub_id() != sub_id && stream_id == 0xBD) continue;
    return static_cast<int>(i);
  }
  return -1;
}

int Muxer::add_es_data(int stream_id, const uint8_t* data, int length, int sub_id) {
  if (write_error_ || failed_) return 0;
  // Only before any bytes are handed over, the first video stream is moved to index 0, so a video
  // stream, when there is one, stays first from then on.
  if (handed_ == 0 && es_.size() >= 2 && !es_[0]->is_video()) {
    for (size_t i = 1; i < es_.size(); ++i)
      if (es_[i]->is_video()) {
        std::swap(es_[0], es_[i]);
        break;
      }
  }
  const int i = find_stream(stream_id, sub_id);
  // The base class passes bytes straight through, so with two or more streams it refuses ids below
  // 224, the start of the video ids.
  if (es_.size() >= 2 && stream_id < 224) {
    trace("Muxer::add_es_data (ERROR): base class called with n_es=%d, id=0x%02x, bytes=%4d\n",
          static_cast<int>(es_.size()), stream_id, length);
    return 0;
  }
  if (i >= 0 && es_[size_t(i)]->is_video()) {
    // The pass-through rate becomes the video stream's own bit rate.
    mux_rate_ = es_[size_t(i)]->bit_rate();
  }
  // handed_ counts bytes as accepted even when a write error makes mux_output drop them.
  handed_ += length;
  return mux_output(data, length);
}

int Muxer::get_mux_rate() {
  // Falls back to the lone stream's rate; with several streams and no video data yet, the result
  // is 0.
  if (mux_rate_ > 0) return mux_rate_;
  return es_.size() == 1 ? es_[0]->bit_rate() : 0;
}

int Muxer::vbr_mux(int) { return 0; }

int Muxer::set_packet_size(bool video, int size) {
  // Sizes outside 256..10240 bytes, or a closed output, change nothing and return 0.
  if (!out_.is_open() || size < 256 || size > 10240) {
    trace("Muxer::set_%s_packet_size (ERROR): illegal %s packet size = %d\n", video ? "video" : "audio",
          video ? "video" : "audio", size);
    return 0;
  }
  int n = 0;
  for (auto& e : es_)
    if (e->is_video() == video) e->set_payload_size(size), ++n;
  return n;
}

int Muxer::set_video_packet_size(int size) { return set_packet_size(true, size); }
int Muxer::set_audio_packet_size(int size) { return set_packet_size(false, size); }

void Muxer::set_stream_end(int stream_id, int sub_id) {
  const int i = find_stream(stream_id, sub_id);
  if (i >= 0) {
    es_[size_t(i)]->set_end();
    fed_[size_t(i)] = 1;
  }
}

int Muxer::wait_output() {
  // With no writer yet, nothing was ever handed over, so only the sticky flag matters.
  if (!writer_) return write_error_ ? -1 : 0;
  size_t asked = 0;
  int err = 0;
  const size_t n = writer_->wait(&asked, &err);
  // Only the first failure logs and records its errno; later calls keep the earlier error number.
  if (n != asked && !write_error_) {
    write_errno_ = err;
    trace("Muxer::mux_output (ERROR): %zu of %zu bytes written to \"%s\"\n", n, asked, name_.c_str());
    write_error_ = 1;
  }
  return write_error_ ? -1 : 0;
}

int Muxer::flush_output() {
  // Waiting first is what makes the swap below safe, because obuf_out_ is in use until the
  // previous write returns. On failure the held bytes are dropped.
  if (wait_output() < 0) {
    ohave_ = 0;
    return -1;
  }
  if (ohave_ == 0) return 0;
  // The thread and the second buffer are made on the first flush that has bytes to write.
  if (!writer_) {
    writer_ = std::make_unique<Writer>(&out_);
    obuf_out_.allocate(obuf_.size());
  }
  // After the swap, obuf_ is the idle buffer and fills from offset 0 while the thread writes
  // obuf_out_.
  std::swap(obuf_, obuf_out_);
  writer_->start(obuf_out_.data(), ohave_);
  ohave_ = 0;
  return 0;
}

int Muxer::mux_output(const uint8_t* data, int length) {
  if (write_error_ || !out_.is_open()) return 0;
  if (!data || length <= 0) return 0;
  if (size_t(length) >= kDirectWrite) {
    // A whole GOP or picture of a copied stream: the bytes held go first,
    // then the chunk straight from the caller's memory, without a copy into
    // the buffer.
    if (flush_output() < 0 || wait_output() < 0) return 0;
    // The large chunk is written synchronously from the caller's memory, so the caller's data need
    // not outlive the call.
    const size_t n = out_.write(data, size_t(length));
    if (n != size_t(length)) {
      write_errno_ = errno;
      trace("Muxer::mux_output (ERROR): %zu of %d bytes written to \"%s\"\n", n, length, name_.c_str());
      write_error_ = 1;
      return 0;
    }
    written_ += length;
    return length;
  }
  size_t left = size_t(length);
  while (left > 0) {
    // Example: with ohave_ at 1048000 of 1048576 bytes and length 1000, 576 bytes fill the buffer,
    // it is flushed, and the other 424 bytes start the next buffer.
    if (ohave_ == obuf_.size() && flush_output() < 0) return 0;
    const size_t n = std::min(left, obuf_.size() - ohave_);
    std::memcpy(obuf_.data() + ohave_, data + (size_t(length) - left), n);
    ohave_ += n;
    left -= n;
  }
  // written_ counts bytes accepted into the buffer, before they reach the file.
  written_ += length;
  return length;
}

int64_t Muxer::copy_output(BSFile& src, const FileOffset& at, int64_t count) {
  if (write_error_ || !out_.is_open() || count <= 0) return 0;
  if (wait_output() < 0) return 0;
  // The few bytes held go out here, not through the writer thread: a copy
  // follows each picture's headers, and a hand-over each would cost more.
  if (ohave_ > 0) {
    // The writer was just waited for, so this write lands after its last buffer.
    const size_t n = out_.write(obuf_.data(), ohave_);
    if (n != ohave_) {
      write_errno_ = errno;
      trace("Muxer::copy_output (ERROR): %zu of %zu bytes written to \"%s\"\n", n, ohave_, name_.c_str());
      write_error_ = 1;
      ohave_ = 0;
      return 0;
    }
    ohave_ = 0;
  }
  const size_t n = out_.copy_from(src, at, size_t(count));
  if (n != size_t(count)) {
    write_errno_ = errno;
    trace("Muxer::copy_output (ERROR): %zu of %lld bytes copied to \"%s\"\n", n, (long long)count, name_.c_str());
    write_error_ = 1;
  }
  // A partial copy still advances written_ by the bytes that were copied.
  written_ += int64_t(n);
  return int64_t(n);
}

int Muxer::patch_output(int64_t back, const uint8_t* data, int n) {
  // Refused while bytes are held, since back counts from the file's current end, and when back <
  // n, which would run past that end.
  if (write_error_ || !out_.is_open() || n <= 0 || back < n || ohave_ > 0 || wait_output() < 0) return 0;
  const FileOffset end = out_.tell();
  // Example: back 100 and n 4 overwrite the bytes from end-100 to end-97. The position then
  // returns to end, so later writes append.
  out_.seek(FileOffset::minus_int(end, back), 0);
  const size_t w = out_.write(data, size_t(n));
  out_.seek(end, 0);
  if (w != size_t(n)) {
    write_errno_ = errno;
    trace("Muxer::patch_output (ERROR): %zu of %d bytes written to \"%s\"\n", w, n, name_.c_str());
    write_error_ = 1;
    return 0;
  }
  return n;
}

uint8_t* Muxer::output_room(size_t n) {
  if (write_error_ || !out_.is_open() || n > obuf_.size()) return nullptr;
  // A flush swaps in the empty buffer, so afterwards all n bytes fit, n having been checked
  // against the buffer size above.
  if (obuf_.size() - ohave_ < n && flush_output() < 0) return nullptr;
  return obuf_.data() + ohave_;
}

int Muxer::commit_output(int n) {
  // n must fit in the room still free. The bytes count as written now, though the file receives
  // them only at a later flush.
  if (write_error_ || n <= 0 || size_t(n) > obuf_.size() - ohave_) return 0;
  ohave_ += size_t(n);
  written_ += n;
  return n;
}

int Muxer::finish() {
  if (!finished_) {
    // Set before flushing, so repeated calls, the destructor's included, flush and close only once
    // and then just report the sticky error.
    finished_ = 1;
    flush_output();
    // flush_output only starts the last buffer; wait_output ensures that write has finished before
    // the file is closed.
    wait_output();
    out_.close();
  }
  return write_error_ ? -1 : 0;
}

int Muxer::set_start_delay(int stream_id, int sub_id, double ticks) {
  const int k = find_stream(stream_id, sub_id);
  // Only non-video streams take a start delay.
  if (k < 0 || es_[size_t(k)]->is_video()) return 0;
  es_[size_t(k)]->set_start_delay(ticks);
  return 1;
}

double Muxer::audio_lead() const {
  double lead = 0.0;
  for (const auto& e : es_)
    if (!e->is_video()) lead = std::max(lead, -e->start_delay());
  return lead;
}

void Muxer::add_dts_correction(double ticks) {
  for (auto& e : es_)
    if (e->is_video()) {
      // Only the first video stream in es_ is corrected. With none, the log still records the
      // correction, without a time.
      e->add_time_correction(ticks);
      const double pts = e->last_time();
      dts_log_correction(ticks, &pts);
      return;
    }
  dts_log_correction(ticks, nullptr);
}

int Muxer::total_overflows() const {
  int n = 0;
  for (auto& e : es_) n += e->overflows();
  return n;
}

int Muxer::total_underflows() const {
  int n = 0;
  for (auto& e : es_) n += e->underflows();
  return n;
}

Muxer* muxer_create(StreamKind type, int n_es, const ESData* es_list, const char* file_name, int pmt_pid, int nav_option) {
  // A lone video stream asked for any output other than a video kind, program or transport becomes
  // an MPEG-1 or MPEG-2 video output, following the stream's own syntax.
  if (n_es == 1 && es_list && es_list[0].is_video() && !is_video_es_kind(type) && type != StreamKind::program &&
      type != StreamKind::transport)
    type = es_list[0].is_video_mpeg2() ? StreamKind::mpeg2_video : StreamKind::mpeg1_video;
  int failed = 1;
  std::unique_ptr<Muxer> m;
  if (is_program_stream_kind(type)) {
    m = std::make_unique<PSMux>(type, n_es, es_list, file_name, &failed, nav_option);
  } else if (type == StreamKind::transport) {
    m = std::make_unique<TSMux>(n_es, es_list, file_name, &failed, pmt_pid);
  } else {
    m = std::make_unique<Muxer>(type, n_es, es_list, file_name, &failed);
  }
  // On failure the unique_ptr deletes the half-built multiplexer; on success the caller owns the
  // returned pointer.
  if (failed) return nullptr;
  return m.release();
}

// ---- StreamIdTable ------------------------------------------------------------

int StreamIdTable::take_slot(std::vector<uint8_t>& slots) {
  // Takes the lowest free slot and marks it used; -1 when the pool is full.
  for (size_t i = 0; i < slots.size(); ++i)
    if (!slots[i]) {
      slots[i] = 1;
      return static_cast<int>(i);
    }
  return -1;
}

int mux_input_code(StreamKind kind) {
  if (is_video_es_kind(kind)) return 1;
  return kind == StreamKind::mpeg_audio ? 2 : kind == StreamKind::ac3 ? 3 : kind == StreamKind::lpcm ? 4 : 0;
}

std::vector<uint8_t>* StreamIdTable::id_pool(StreamKind kind, int* base) {
  // Stream ids are base + slot: video from 0xE0 (16 slots), MPEG audio from 0xC0 (32), AC-3 from
  // 0x80 (8), LPCM from 0xA0 (8).
  if (is_video_es_kind(kind)) return *base = 0xE0, &video_ids_;
  if (kind == StreamKind::mpeg_audio) return *base = 0xC0, &mpa_ids_;
  if (kind == StreamKind::ac3) return *base = 0x80, &ac3_ids_;
  if (kind == StreamKind::lpcm) return *base = 0xA0, &pcm_ids_;
  return nullptr;
}

std::vector<uint8_t>& StreamIdTable::pid_pool(StreamKind kind, int* base) {
  // All non-video kinds share one PID pool from 0x40, so an AC-3 stream and an MPEG audio stream
  // never get the same PID here.
  if (is_video_es_kind(kind)) return *base = 0x20, video_pids_;
  return *base = 0x40, audio_pids_;
}

int StreamIdTable::add_es(const char* name, StreamKind kind) {
  int base = 0, pid_base = 0;
  std::vector<uint8_t>* ids = id_pool(kind, &base);
  if (!ids) {
    trace("StreamIdTable::add_es (ERROR): kind %d\n", stream_kind_code(kind));
    return 0;
  }
  std::vector<uint8_t>& pids = pid_pool(kind, &pid_base);
  const int slot = take_slot(*ids);
  if (slot < 0) {
    trace("StreamIdTable::add_es (ERROR): no free stream id for kind %d\n", stream_kind_code(kind));
    return 0;
  }
  const int pslot = take_slot(pids);
  if (pslot < 0) {
    (*ids)[size_t(slot)] = 0;
    trace("StreamIdTable::add_es (ERROR): no free PID for kind %d\n", stream_kind_code(kind));
    return 0;
  }
  Entry e;
  e.name = name ? name : "";
  e.kind = kind;
  // Example: the first MPEG audio gets id 0xC0 and PID 0x40; an AC-3 stream added next gets id
  // 0x80 and PID 0x41.
  e.stream_id = base + slot;
  e.pid = pid_base + pslot;
  entries_.push_back(e);
  return static_cast<int>(entries_.size());
}

int StreamIdTable::get_es_index(const char* name) const {
  if (!name) return -1;
  // Names may repeat; the first entry with the name wins.
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return static_cast<int>(i);
  return -1;
}

int StreamIdTable::get_es_id(const char* name, int* stream_id, int* pid) const {
  const int i = get_es_index(name);
  if (i < 0) return 0;
  if (stream_id) *stream_id = entries_[size_t(i)].stream_id;
  if (pid) *pid = entries_[size_t(i)].pid;
  return 1;
}

int StreamIdTable::set_es_stream_id(const char* name, int id) {
  const int i = get_es_index(name);
  if (!name || id < 1 || i < 0) return 0;
  Entry& e = entries_[size_t(i)];
  // Setting the current id again returns 0, just like a refusal.
  if (e.stream_id == id) return 0;
  for (const Entry& o : entries_)
    if (is_video_es_kind(o.kind) == is_video_es_kind(e.kind) && o.stream_id == id) return 0;
  auto release = [](std::vector<uint8_t>& slots, int base, int value) {
    // Ids outside the pool's range are stored without pool bookkeeping. Releasing the old slot
    // lets add_es hand it out again.
    if (value >= base && value < base + int(slots.size())) slots[size_t(value - base)] = 0;
  };
  auto mark = [](std::vector<uint8_t>& slots, int base, int value) {
    if (value >= base && value < base + int(slots.size())) slots[size_t(value - base)] = 1;
  };
  int base = 0;
  std::vector<uint8_t>& ids = *id_pool(e.kind, &base);  // entries hold only kinds with a pool
  release(ids, base, e.stream_id);
  mark(ids, base, id);
  e.stream_id = id;
  return 1;
}

int StreamIdTable::set_es_pid(const char* name, int pid) {
  const int i = get_es_index(name);
  if (!name || pid < 1 || i < 0) return 0;
  Entry& e = entries_[size_t(i)];
  if (e.pid == pid) return 0;
  for (const Entry& o : entries_)
    if (is_video_es_kind(o.kind) == is_video_es_kind(e.kind) && o.pid == pid) return 0;
  int base = 0;
  std::vector<uint8_t>& pids = pid_pool(e.kind, &base);
  // Same rules as set_es_stream_id, applied to the PID pool of the entry's class.
  if (e.pid >= base && e.pid < base + int(pids.size())) pids[size_t(e.pid - base)] = 0;
  if (pid >= base && pid < base + int(pids.size())) pids[size_t(pid - base)] = 1;
  e.pid = pid;
  return 1;
}
