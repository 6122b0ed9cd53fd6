/*
 * Opens and reads one elementary stream file (MPEG audio, MPEG-1/2 video or AC-3) and answers
 * queries about its stream table, its selected streams and its cached measures. init probes the
 * type and bit rate when they are not given, opens the file, builds one ESData record with its
 * stream id and packet size, picks the default video and audio selection, measures the length and
 * parks at the start. Every read goes through buf_ and stops at src_.end_data; each fill, seek and
 * take then calls follow_file_end, so a file that shrank while being read lowers end_data and
 * size. A copy opens the file again by name and keeps the source's measures. The video and audio
 * selections fill the cached info and reset the start-time caches.
 */
#include "demux/demuxer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "demux/demuxer_cache.h"
#include "foundation/probe.h"
#include "foundation/trace.h"

namespace {

// Modification time in nanoseconds, or 0 when stat fails; e.g. 10 s and 5 ns give 10000000005.
int64_t file_time_ns(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return 0;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

DeMuxer::DeMuxer() = default;

// A non-zero *error is init's failure code; the object may then hold an open file and buffer
// without being usable.
DeMuxer::DeMuxer(const char* name, int* error, StreamKind stream_type, int bit_rate) {
  int e = init(name, stream_type, bit_rate);
  if (error) *error = e;
}

// video_version is 3 for MPEG-2, 2 for MPEG-1 and 0 otherwise; elementary is set so that the
// packet queries treat the object as an elementary stream.
DeMuxer::DeMuxer(StreamKind stream_type) {
  st_.type = stream_type;
  st_.elementary = 1;
  st_.video_version = stream_type == StreamKind::mpeg2_video ? 3 : stream_type == StreamKind::mpeg1_video ? 2 : 0;
}

DeMuxer::DeMuxer(const DeMuxer& other) { assign(other); }

DeMuxer& DeMuxer::operator=(const DeMuxer& other) {
  if (&other == this) {
    trace("DeMuxer::operator= (ERROR): copy to itself\n");
    return *this;
  }
  assign(other);
  return *this;
}

DeMuxer::~DeMuxer() = default;

// A source without a name is refused, and the new file is opened before any member changes, so
// every failure leaves the target as it was.
void DeMuxer::assign(const DeMuxer& o) {
  if (o.src_.name.empty()) {
    trace("ERROR (DeMuxer::operator=): invalid operand (BSFile)\n");
    return;
  }
  int err = 0;
  auto f = std::make_unique<BSFile>(o.src_.name.c_str(), 1, &err);
  if (err) {
    trace("ERROR (DeMuxer::operator=): invalid operand (BSFile)\n");
    return;
  }
  // Each group copies as its type says: the file handle and the buffer
  // contents stay behind, the picture parser starts afresh.
  src_ = o.src_;
  buf_ = o.buf_;
  st_ = o.st_;
  m_ = o.m_;
  audio_ = o.audio_;
  pp_ = o.pp_;
  // The Unshared assignment in src_ = o.src_ emptied the file pointer, so the fresh handle has to
  // go in after it.
  src_.file = std::move(f);
  // total_length is zeroed first because a value of 0 or less is what marks the length as not yet
  // measured.
  if (!src_.file->size().equals(src_.size)) {
    // The file grew (or shrank) since the source measured it.
    src_.size = src_.end_data = src_.file->size();
    m_.total_length = 0.0;
    find_bs_length();
  }
}

// Returns 0 on success and 1 on any failure.
int DeMuxer::init(const char* name, StreamKind stream_type, int bit_rate) {
  if (!name) return 1;
  st_.type = stream_type;
  st_.bit_rate = bit_rate;
  // If either the type or the bit rate is missing, the probe replaces both, including a value the
  // caller did give.
  if (stream_type == StreamKind::none || !bit_rate) {
    int br = 0;
    st_.type = mpegfile_get_stream_type_and_bit_rate(name, &br);
    st_.bit_rate = br;
    if (st_.type == StreamKind::none || !st_.bit_rate) return 1;
  }
  int err = 0;
  src_.file = std::make_unique<BSFile>(name, 1, &err);
  if (err || !src_.file->is_open()) {
    src_.file.reset();
    return 1;
  }
  init_bs_buffer(kReadBufferSize);
  if (!buf_.bytes) return 1;
  src_.name = name;
  src_.size = src_.end_data = src_.file->size();
  src_.time = file_time_ns(name);
  const bool es = st_.type == StreamKind::mpeg_audio || st_.type == StreamKind::mpeg1_video || st_.type == StreamKind::mpeg2_video || st_.type == StreamKind::ac3;
  // This failure path returns with the file open and the buffer allocated.
  if (!es) return 1;  // system streams have classes of their own
  ESData rec;
  int rec_err = 0;
  rec.open(name, &rec_err);
  if (rec_err) return 1;
  st_.elementary = 1;
  st_.vbr = rec.is_vbr();
  st_.es_data.push_back(rec);
  ESData& r = st_.es_data.back();
  switch (st_.type) {
    case StreamKind::mpeg1_video:
    case StreamKind::mpeg2_video:
      r.stream_id = 0xE0;
      r.max_packet_size = r.max_payload_size = 2048;
      break;
    case StreamKind::ac3: {
      st_.ac3 = 1;
      if (r.get_ac3_header()) st_.ac3_hdr = *r.get_ac3_header();
      const int sr = st_.ac3_hdr.sample_rate > 0 ? st_.ac3_hdr.sample_rate : 48000;
      // Ticks at 90 kHz for a frame of 1536 samples; at 48000 Hz, 1536 / 48000 * 90000 = 2880.
      audio_.frame_ticks = 1536.0 / sr * 90000.0;
      r.stream_id = 0x80;
      const int fs = st_.ac3_hdr.frame_size;
      // The packet size is 2*fs when that reaches 2048, otherwise 3*fs; e.g. fs 768 gives 2304 and
      // fs 1792 gives 3584; fs 0 gives 2048.
      r.max_packet_size = r.max_payload_size = fs == 0 ? 2048 : (2 * fs >= 2048 ? 2 * fs : 3 * fs);
      break;
    }
    default: {  // 1: MPEG audio
      if (r.get_audio_header()) st_.frm_hdr = *r.get_audio_header();
      if (st_.frm_hdr.valid && st_.frm_hdr.sample_rate > 0)
        audio_.frame_ticks = double(st_.frm_hdr.samples_per_frame()) / st_.frm_hdr.sample_rate * 90000.0;
      else
        audio_.frame_ticks = 0.026122448979591838 * 90000.0;
      r.stream_id = 0xC0;
      const int fs = st_.frm_hdr.valid ? st_.frm_hdr.frame_size : 731;
      // Follows the AC-3 rule with 1024 as the threshold; the fallback fs of 731 gives 1462.
      r.max_packet_size = r.max_payload_size = fs == 0 ? 1024 : (2 * fs >= 1024 ? 2 * fs : 3 * fs);
      break;
    }
  }
  // The selection comes before the length scan, because find_bs_length measures the selected
  // streams.
  select_default_es();
  if (SeqHdr* s = st_.es_data[0].get_video_header()) st_.seq = *s;
  find_bs_length();
  if (st_.bit_rate > 0) {
    // Seconds per byte; e.g. 224000 bit/s gives about 3.57e-5.
    audio_.sec_per_byte = 8.0 / st_.bit_rate;
  } else {
    trace("ERROR (DMX::init): get_bit_rate () = 0\n");
    audio_.sec_per_byte = 8.0 / 6000000.0;
  }
  park_at_start();
  return 0;
}

// Returns 0 at once when a file is already open.
int DeMuxer::open_file() {
  if (src_.file) return 0;
  if (src_.name.empty()) {
    trace("ERROR (DeMuxer::open_file): _fname=nil\n");
    return 1;
  }
  int err = 0;
  auto f = std::make_unique<BSFile>(src_.name.c_str(), 1, &err);
  if (err) {
    trace("ERROR (DeMuxer::open_file): BSFile::ctor (%s) failed\n", src_.name.c_str());
    return 1;
  }
  src_.file = std::move(f);
  empty_bs_buffer();
  // The buffer is dropped and its end zeroed, so the read position is no longer one left over from
  // the old handle.
  buf_.end.zero();
  return 0;
}

// Returns false when the stamp cannot be read, when the size is unchanged, or when reopening
// fails; in each of these cases the old handle stays.
bool DeMuxer::update_file_size() {
  // A list of files is measured by the stream it reads, not by its text.
  int64_t time = 0;
  FileOffset now;
  if (src_.name.empty() || !demux_file_stamp(src_.name.c_str(), &time, &now)) return false;
  if (now.equals(src_.size)) return false;
  // The file layer keeps the size it found at open: open it again.
  int err = 0;
  auto f = std::make_unique<BSFile>(src_.name.c_str(), 1, &err);
  if (err) return false;
  src_.file = std::move(f);
  src_.size = src_.end_data = src_.file->size();
  src_.time = file_time_ns(src_.name.c_str());
  empty_bs_buffer();
  buf_.end.zero();
  return true;
}

void DeMuxer::close_file() {
  // The file's own name is kept when none was recorded, so that open_file can open it again.
  if (src_.file && src_.name.empty() && src_.file->name()) src_.name = src_.file->name();
  src_.file.reset();
  empty_bs_buffer();
}

// ---- read buffer -------------------------------------------------------------

void DeMuxer::init_bs_buffer(int size) { buf_.init(size); }

void DeMuxer::fill_bs_buffer() {
  buf_.fill(src_.file.get(), src_.end_data);
  follow_file_end();
}

// Acts only once for each early end that was flagged; end_data can only come down here, never go
// up, and size drops only when it was past that end.
void DeMuxer::follow_file_end() {
  if (!buf_.ended_early) return;
  buf_.ended_early = false;
  const FileOffset end = buf_.end;
  if (!end.less(src_.end_data)) return;
  trace("ERROR (DeMuxer): <%s> ends at %.0f, short of its %.0f bytes at opening: read up to there\n",
        src_.name.c_str(), end.to_double(), src_.end_data.to_double());
  src_.end_data = end;
  if (end.less(src_.size)) src_.size = end;
}

void DeMuxer::goto_offset(FileOffset target) {
  // A target past the end of data is clamped to it.
  if (target.greater(src_.end_data)) target = src_.end_data;
  // last_seek moves only when the seek really went to the file rather than within the buffer.
  if (buf_.seek(src_.file.get(), target, src_.end_data)) src_.last_seek = target;
  follow_file_end();
}

void DeMuxer::park_at_start() {
  if (!is_es_video()) return goto_offset(FileOffset(0u));
  const FileOffset start(0u);
  // Elementary video sets the position without reading anything, unlike the goto_offset used for
  // other types.
  if (buf_.seek_unread(src_.file.get(), start)) src_.last_seek = start;
}

void DeMuxer::reread_from(FileOffset at) {
  empty_bs_buffer();
  buf_.end.zero();
  goto_offset(at);
}

int64_t DeMuxer::pass_bytes(BSFile* out, int64_t n) {
  if (!out || n <= 0 || !src_.file) return 0;
  const FileOffset here = current_offset();
  // The count is clamped to the bytes left before end_data; e.g. at offset 100 with the end at
  // 1000, a request of 2000 becomes 900.
  const uint64_t to_data = src_.end_data.greater(here) ? src_.end_data.value() - here.value() : 0;
  n = int64_t(std::min<uint64_t>(uint64_t(n), to_data));
  if (n <= 0) return 0;
  // The bytes the read buffer holds already, then file to file.
  int64_t done = 0;
  const int held = int(std::min<int64_t>(n, buf_.unread));
  if (held > 0) {
    // A short write returns -1 and leaves the buffer untouched.
    if (out->write(buf_.data(), size_t(held)) != size_t(held)) return -1;
    buf_.rd += held;
    buf_.unread -= held;
    done = held;
  }
  if (done < n) {
    const FileOffset at = FileOffset::from_u64(here.value() + uint64_t(done));
    const size_t want = size_t(n - done);
    const size_t got = out->copy_from(*src_.file, at, want);
    // The read position follows the copy (the buffer is empty now).
    empty_bs_buffer();
    // With the buffer empty, the buffer end is at + got, so current_offset reports the byte after
    // the copy.
    buf_.end = FileOffset::from_u64(at.value() + got);
    if (got != want) {
      // The end comes down only when the source really shrank; a failed write leaves end_data as
      // it was.
      buf_.ended_early = src_.file->plain() && src_.file->plain()->shrunk();  // the source ran out, not the write
      follow_file_end();
      return -1;
    }
    done += int64_t(got);
  }
  return done;
}

FileOffset DeMuxer::get_curr_offset(FileOffset* out) {
  FileOffset o = current_offset();
  if (out) *out = o;
  return o;
}

// ---- packets of an elementary stream -----------------------------------------

int DeMuxer::next_packet() {
  // 0 when the object is not an elementary stream or has no record; otherwise the stream id of its
  // one record.
  if (!st_.elementary || st_.es_data.empty()) return 0;
  return st_.es_data[0].stream_id;
}

int DeMuxer::get_payload_size() {
  // Falls back to 2048 when there is no usable record size.
  if (!st_.elementary || st_.es_data.empty() || st_.es_data[0].max_packet_size <= 0) return 2048;
  return st_.es_data[0].max_packet_size;
}

int DeMuxer::get_payload(uint8_t* out, int count) {
  if (!out || count <= 0) return 0;
  // A call returns at most one packet's worth of bytes.
  return take_bytes(out, std::min(count, get_payload_size()), false);
}

int DeMuxer::take_bytes(uint8_t* out, int n, bool direct) {
  const int got = buf_.take(src_.file.get(), src_.end_data, out, n, direct);
  follow_file_end();
  return got;
}

// ---- stream table and selection --------------------------------------------------

ESData* DeMuxer::get_es_data(int* count) {
  // With a null count, nothing is reported; an empty table sets *count to 0 and returns null.
  if (!count) return nullptr;
  *count = int(st_.es_data.size());
  return st_.es_data.empty() ? nullptr : st_.es_data.data();
}

// Video is stream ids 0xE0 to 0xEF. The return value counts every match, even those past max,
// which is how get_video_es_count works with max 0.
int DeMuxer::get_video_es_list(int* ids, int max, int* pids) {
  int n = 0;
  for (auto& r : st_.es_data) {
    if (r.stream_id < 0xE0 || r.stream_id > 0xEF) continue;
    if (ids && n < max) ids[n] = r.stream_id;
    if (pids && n < max) pids[n] = r.pid;
    ++n;
  }
  return n;
}

int DeMuxer::get_audio_es_list(int* ids, int max, int* pids) {
  int n = 0;
  for (auto& r : st_.es_data) {
    // Every stream id below 0xE0 counts as audio.
    if (r.stream_id >= 0xE0) continue;
    if (ids && n < max) ids[n] = r.stream_id;
    if (pids && n < max) pids[n] = r.pid;
    ++n;
  }
  return n;
}

int DeMuxer::get_es_list(int* ids, int* pids, int max) {
  int n = 0;
  for (auto& r : st_.es_data) {
    // Unlike the two lists above, this one stops counting at max.
    if (n >= max) break;
    if (ids) ids[n] = r.stream_id;
    if (pids) pids[n] = r.pid;
    ++n;
  }
  return n;
}

int DeMuxer::get_ts_audio_pids(int* pids, int max) {
  // Only a transport stream answers; every other type gives 0.
  if (st_.type != StreamKind::transport || !pids) return 0;
  int n = 0;
  for (auto& r : st_.es_data)
    if (!r.is_video() && n < max) pids[n++] = r.pid;
  return n;
}

void DeMuxer::mark_video_vbr() {
  for (auto& r : st_.es_data)
    if (r.is_video()) r.vbr = 1;
}

int DeMuxer::get_video_selection(int* pid) const {
  if (pid) *pid = st_.video_pid;
  return st_.video_id;
}

int DeMuxer::get_audio_selection(int* pid) const {
  if (pid) *pid = st_.audio_pid;
  return st_.audio_id;
}

// Returns the id when found and 0 otherwise, so an id of 0 gives 0 either way.
int DeMuxer::has_stream_id(int id) const {
  for (auto& r : st_.es_data)
    if (r.stream_id == id) return id;
  return 0;
}

namespace {

// The first header `get` gives among the records of stream id (as `same_id`
// judges it) and pid (0: any); id 0 stands for the selection sel_id/sel_pid.
template <class SameId, class Get>
auto first_header(std::vector<ESData>& records, int id, int pid, int sel_id, int sel_pid, SameId same_id, Get get)
    -> decltype(get(records.front())) {
  if (!id) {
    id = sel_id;
    pid = sel_pid;
  }
  for (auto& r : records)
    if (same_id(r, id) && (!pid || r.pid == pid) && get(r)) return get(r);
  return nullptr;
}

}  // namespace

FrmHdr* DeMuxer::get_audio_header(int id, int pid) {
  return first_header(
      st_.es_data, id, pid, st_.audio_id, st_.audio_pid, [](const ESData& r, int i) { return r.stream_id == i; },
      [](const ESData& r) { return r.get_audio_header(); });
}

AC3FrmHdr* DeMuxer::get_ac3_header(int id, int pid) {
  return first_header(
      st_.es_data, id, pid, st_.audio_id, st_.audio_pid,
      [](const ESData& r, int i) { return r.stream_id == i || i == 189; },
      [](const ESData& r) { return r.get_ac3_header(); });
}

SeqHdr* DeMuxer::find_video_header(int id, int pid) {
  SeqHdr* h = first_header(
      st_.es_data, id, pid, st_.video_id, st_.video_pid,
      [](const ESData& r, int i) { return r.is_video() && r.stream_id == i; },
      [](const ESData& r) { return r.get_video_header(); });
  if (h) return h;
  // Falls back to the sequence header copied at init, unless that header is marked invalid.
  return st_.seq.invalid ? nullptr : &st_.seq;
}

void DeMuxer::set_video_info(int id, int pid) {
  if (st_.es_data.empty()) {
    trace("ERROR (DeMuxer::set_video_info): _es_data=nil\n");
    return;
  }
  // Takes the first video record that matches (0 matches any id or pid) and has a sequence header;
  // when no record qualifies, the selection stays as it was.
  for (auto& r : st_.es_data) {
    if (!r.is_video()) continue;
    if ((id && r.stream_id != id) || (pid && r.pid != pid)) continue;
    const SeqHdr* s = r.get_video_header();
    if (!s) {
      trace("DeMuxer::set_video_info (): video stream %d without sequence header\n", r.stream_id);
      continue;
    }
    s->get_video_info(&st_.video_info);
    st_.video_info.mpeg2 = s->mpeg2;
    st_.video_info.vbr = r.is_vbr();
    st_.video_info.drop_frame = r.get_drop_frame_flag();
    st_.video_info.stream_id = r.stream_id;
    st_.video_info.pid = r.pid;
    st_.video_id = r.stream_id;
    st_.video_pid = r.pid;
    st_.video_selected = 1;
    const double fr = s->get_frame_rate();
    // A change of more than 0.01 in frame rate drops the cached video start time.
    if (std::fabs(fr - st_.frame_rate) > 0.01) {
      st_.frame_rate = fr;
      m_.video_start_pts = kNoTime;
    }
    return;
  }
}

void DeMuxer::set_audio_info(int id, int pid) {
  // The first matching record wins: MPEG audio headers are checked before AC-3, then LPCM; records
  // with none of them are skipped.
  for (auto& r : st_.es_data) {
    if (r.is_video()) continue;
    if ((id && r.stream_id != id) || (pid && r.pid != pid)) continue;
    if (r.get_audio_header()) {
      st_.frm_hdr = *r.get_audio_header();
      st_.frm_hdr.get_audio_info(&st_.audio_info);
      st_.audio_info.set_audio_type(StreamKind::mpeg_audio);
    } else if (r.get_ac3_header()) {
      st_.ac3_hdr = *r.get_ac3_header();
      st_.ac3_hdr.get_audio_info(&st_.audio_info);
      st_.audio_info.set_audio_type(StreamKind::ac3);
    } else if (r.lpcm) {
      r.get_audio_info(&st_.audio_info);
    } else {
      continue;
    }
    int br = r.get_audio_bit_rate();
    // Default rates: AC-3 384000; LPCM sample rate * channels * 16, e.g. 48000 * 2 * 16 = 1536000;
    // otherwise 224000.
    if (br <= 0) br = r.get_ac3_header() ? 384000 : r.lpcm ? r.sample_rate * r.get_channel_count() * 16 : 224000;
    st_.audio_info.bit_rate = br;
    st_.audio_info.pid = r.pid;
    // AC-3 and linear PCM ride in private stream 1.
    st_.audio_id = r.get_ac3_header() || r.lpcm ? 189 : r.stream_id;
    st_.audio_pid = r.pid;
    audio_.start_pts = kNoTime;
    get_audio_start_pts();
    return;
  }
}

int DeMuxer::select_video_es(int id, int pid) {
  const int prev = st_.video_id;
  // Returns the previous id; there is no work when the id is the same and pid is 0 or the same.
  if (id == st_.video_id && (pid == 0 || pid == st_.video_pid)) return prev;
  set_video_info(id, pid);
  // The length is measured again for the newly selected stream.
  m_.total_length = 0.0;
  find_bs_length();
  return prev;
}

int DeMuxer::select_audio_es(int id, int pid) {
  const int prev = st_.audio_id;
  if (id == st_.audio_id && (pid == 0 || pid == st_.audio_pid)) return prev;
  set_audio_info(id, pid);
  return prev;
}

// ---- cached facts -------------------------------------------------------------------

double DeMuxer::get_frame_rate() {
  // The cached rate is trusted only once a video stream is selected; otherwise it is taken from a
  // header or defaults to 30000/1001.
  if (st_.frame_rate > 0 && st_.video_selected) return st_.frame_rate;
  const SeqHdr* s = find_video_header(0, 0);
  st_.frame_rate = s && s->get_frame_rate() > 0 ? s->get_frame_rate() : 30000.0 / 1001.0;
  return st_.frame_rate;
}

double DeMuxer::get_total_length() {
  // The length is measured lazily, on the first call that finds it at 0 or less.
  if (m_.total_length <= 0) find_bs_length();
  return m_.total_length;
}

int DeMuxer::get_bit_rate() {
  if (!st_.vbr && st_.type != StreamKind::program) return st_.bit_rate;
  const double len = get_total_length();
  if (len <= 0) return st_.bit_rate;
  // e.g. 10,000,000 bytes of data over 10 s gives 8,000,000 bit/s; a result that is not positive
  // or does not fit an int falls back to the stored rate.
  const double r = (src_.end_data.to_double() - src_.data_start.to_double()) * 8.0 / len;
  if (r <= 0 || r > 2147483647.0) return st_.bit_rate;
  return int(r);
}

int DeMuxer::get_gop_bytes_estimate() {
  const int r = st_.bit_rate / 8;
  if (r < 1) return 786432;
  double e = 0;
  // Variable-rate streams use the measured bytes per second, which is kept only when below twice
  // the nominal rate; e.g. at 8 Mbit/s (r 1,000,000), 1.5M is kept but 2.5M gives 1,000,000.
  if (m_.total_length > 0 && st_.vbr) e = std::round((src_.end_data.to_double() - src_.data_start.to_double()) / m_.total_length);
  if (e > 0 && e < 2.0 * r) return int(e);
  return r > 0 ? r : 786432;
}

double DeMuxer::get_video_start_pts(int, int) {
  // Elementary streams carry no time stamps.
  if (!is_mpeg_video_kind(st_.type) || is_video_es_kind(st_.type)) return 0.0;
  return m_.video_start_pts > kNoTime ? m_.video_start_pts : 0.0;
}

double DeMuxer::get_audio_start_pts(int, int) {
  if (!is_mpeg_video_kind(st_.type) || is_video_es_kind(st_.type)) return 0.0;
  return audio_.start_pts > kNoTime ? audio_.start_pts : 0.0;
}

int DeMuxer::offset_to_field(FileOffset offset) {
  const double size = src_.size.to_double();
  if (size <= 0) return 0;
  // Fraction of the file, times the length, times the frame rate, gives frames, doubled to fields;
  // e.g. the middle of a 100 s file at 25 fps gives 1250 frames, so 2500.
  return int(std::round(offset.to_double() * get_total_length() / size * get_frame_rate())) * 2;
}

int DeMuxer::needs_time_fix() {
  // The length scan is what sets timecode_flag, so it is run first.
  get_total_length();
  return m_.timecode_flag;
}
