#include "demux/demuxer_scan_source.h"

#include <memory>
#include <new>
#include <utility>

#include "foundation/fresh_pages.h"
#include "foundation/read_stop.h"
#include "foundation/stream_kind.h"

namespace {

// The GOPs between first and last from their headers alone, read through
// a small buffer used again for every stretch: cheaper than mapping the
// file's pages in, and a walk that gives up early reads no more. False
// where the headers cannot tell (see walk_gop_headers) or the file changed.
bool walk_headers_between(const BSFile* source, uint64_t size, int video_version, const LGOP& first, const LGOP& last,
                          std::vector<HeaderGop>* gops) {
  if (!source || source->kind() != BSFile::Kind::plain || !source->name() || !first.end.less(last.start)) return false;
  int error = 0;
  BSFBase file(source->name(), 1, &error);
  if (error != 0 || file.size().value() != size || last.start.value() > size) return false;
  constexpr int64_t kStretch = int64_t(256) << 10;
  const uint64_t from = first.end.value();
  const int64_t length = int64_t(last.start.value() - from);
  auto read = [&](uint64_t at, uint8_t* dst, int64_t count) {
    if (read_stopped()) return int64_t(-1);
    file.seek(FileOffset::from_u64(at), 0);
    return int64_t(file.read(dst, size_t(count)));
  };
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kStretch]);
  if (!buffer) return false;
  populate_fresh_pages(buffer.get(), size_t{kStretch});  // every read fills it
  // The last GOP's sequence header may not be the one in force behind the
  // first: the walk takes it from the headers it meets. GOPs of I pictures
  // alone (a recording's first, in many joins) are left to the callers.
  return walk_gop_headers_read(read, buffer.get(), kStretch, from, length, video_version, -1, gops, 0, true, true) &&
         !gops->empty() && gops->front().start == from;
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
