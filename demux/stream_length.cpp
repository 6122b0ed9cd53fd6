// How long a stream plays: from its audio frames, from its first and last
// GOPs (time codes, time stamps, bit rate), or from the streams' bit rates;
// the time-code scans and the restart search read it through
// DeMuxerScanSource.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "demux/demuxer.h"
#include "demux/demuxer_scan_source.h"
#include "demux/gop_headers.h"
#include "demux/length_scan.h"
#include "demux/restart_search.h"
#include "foundation/pic_header.h"
#include "foundation/seq_header.h"
#include "foundation/start_code.h"
#include "foundation/timecode.h"
#include "foundation/trace.h"

namespace {
constexpr int kAudioProbe = 65536;
}  // namespace

int DeMuxer::read_at(FileOffset at, uint8_t* dst, int n) {
  if (!src_.file || n <= 0) return 0;
  src_.file->seek(at, 0);
  int got = int(src_.file->read(dst, size_t(n)));
  // The read buffer no longer matches the file position.
  empty_bs_buffer();
  buf_.end = src_.file->tell();
  return got;
}

void DeMuxer::find_bs_length() {
  if (m_.total_length <= 0) {
    m_.walked_gops.reset();
    if (st_.type == StreamKind::mpeg_audio || st_.type == StreamKind::ac3)
      find_es_abs_length();
    else if (get_video_es_count() > 0)
      find_vbs_length();
    else
      estimate_length_from_es();
    if (m_.total_length <= 0) {
      trace("ERROR (DMX::find_bs_length): total_length <= 0\n");
      return;
    }
  }
  if (st_.bit_rate <= 0) {
    trace("ERROR (DMX::find_bs_length): bit_rate <= 0\n");
  }
}

void DeMuxer::estimate_length_from_es() {
  double sum = 0;
  for (auto& r : st_.es_data) {
    double w = 1.0138613861386139;
    if (r.max_packet_size > 0 && r.max_payload_size > 0) w = double(r.max_packet_size) / r.max_payload_size;
    sum += r.bit_rate * w;
  }
  if (sum > 0) m_.total_length = src_.size.to_double() * 8.0 / (sum * 1.01);
}

// First frame of the selected audio stream at or after `from`, within
// max_bytes. MPEG audio frames must match the stream's header.
bool DeMuxer::find_audio_frame(FileOffset from, int max_bytes, FileOffset* found, int* frame_size) {
  std::vector<uint8_t> b(size_t(std::max(max_bytes, 16)) + 8);
  int n = read_at(from, b.data(), max_bytes);
  if (n < 4) return false;
  if (st_.ac3) {
    AC3FrmHdr h;
    int o = ac3_find_frame(st_.ac3_hdr, b.data(), n, &h);
    if (!h.valid) return false;
    *found = FileOffset::from_u64(from.value() + uint64_t(o));
    *frame_size = h.frame_size;
    return true;
  }
  FrmHdr h;
  int o = h.find_matching(b.data(), n, st_.frm_hdr);
  if (!h.valid) return false;
  *found = FileOffset::from_u64(from.value() + uint64_t(o));
  *frame_size = h.frame_size;
  return true;
}

// End of the last whole frame, walking frame after frame from a frame start.
FileOffset DeMuxer::find_last_audio_frame(FileOffset from) {
  const uint64_t size = src_.size.value();
  uint64_t pos = from.value();
  std::vector<uint8_t> b(1 << 20);
  while (pos < size) {
    int n = read_at(FileOffset::from_u64(pos), b.data(), int(std::min<uint64_t>(b.size(), size - pos)));
    if (n < 4) break;
    int o = 0;
    bool progressed = false;
    while (o + 4 <= n) {
      int fs = 0, at = 0;
      if (st_.ac3) {
        AC3FrmHdr h;
        at = ac3_find_frame(st_.ac3_hdr, b.data() + o, n - o, &h);
        if (!h.valid || at != 0) break;
        fs = h.frame_size;
      } else {
        FrmHdr h;
        at = h.find_matching(b.data() + o, std::min(n - o, 8), st_.frm_hdr);
        if (!h.valid || at != 0) break;
        fs = h.frame_size;
      }
      if (fs <= 0 || o + fs > n) break;
      o += fs;
      progressed = true;
    }
    if (!progressed) break;
    pos += uint64_t(o);
    if (o + 4 <= n && uint64_t(n) < b.size()) break;  // a frame did not follow
    if (uint64_t(n) < b.size()) break;
  }
  return FileOffset::from_u64(pos);
}

void DeMuxer::find_es_abs_length() {
  if (!(st_.type == StreamKind::mpeg_audio || st_.type == StreamKind::ac3)) {
    trace("ERROR (DeMuxer::find_es_abs_length): NOT a valid audio ES file\n");
    if (st_.bit_rate > 0) m_.total_length = src_.size.to_double() * 8.0 / st_.bit_rate;
    return;
  }
  const uint64_t size = src_.size.value();
  const uint64_t second = uint64_t(std::max(st_.bit_rate / 8, 1));
  auto fallback = [&]() {
    if (st_.bit_rate > 0) m_.total_length = double(size) * 8.0 / st_.bit_rate;
  };
  FileOffset first;
  int fs = 0;
  bool ok = false;
  uint64_t at = 0;
  for (int miss = 0; miss < 10 && at < size; ++miss, at += second) {
    if (find_audio_frame(FileOffset::from_u64(at), kAudioProbe, &first, &fs)) {
      ok = true;
      break;
    }
  }
  if (!ok) {
    trace("ERROR (DeMuxer::find_es_abs_length): cannot find a valid frame\n");
    fallback();
    return;
  }
  const uint64_t span = 3 * second;
  uint64_t tail = size > span ? size - span : 0;
  FileOffset last;
  ok = false;
  for (int miss = 0; miss < 10; ++miss) {
    if (tail < first.value()) tail = first.value();
    if (find_audio_frame(FileOffset::from_u64(tail), int(std::min<uint64_t>(span + 8, 1 << 24)), &last, &fs)) {
      ok = true;
      break;
    }
    if (tail <= first.value()) break;
    const uint64_t back = span > 32 ? span - 32 : 1;
    tail = tail > back ? tail - back : 0;
  }
  if (!ok) {
    trace("ERROR (DeMuxer::find_es_abs_length): seek-end failed\n");
    fallback();
    return;
  }
  const FileOffset end = find_last_audio_frame(last);
  if (st_.bit_rate > 0 && end.value() > first.value())
    m_.total_length = double(end.value() - first.value()) * 8.0 / st_.bit_rate;
  else
    fallback();
}

bool DeMuxer::is_bit_rate_too_high() {
  // Beyond every MPEG-2 level: the header's rate cannot be the real one.
  return st_.video_info.bit_rate > 80000000;
}

int DeMuxer::sample_bit_rate(double bytes, double fields) {
  const double fr = get_frame_rate();
  const uint64_t size = src_.size.value();
  int samples = 8;
  if (size > (uint64_t(8) << 30)) samples = int(size >> 30);
  GOP g;
  double b = bytes, f = fields;
  const FileOffset keep = current_offset();
  for (int i = 1; i <= samples; ++i) {
    goto_offset(FileOffset::from_u64(size / uint64_t(samples + 1) * uint64_t(i)));
    if (parse_gop(&g, 0, 0, 0) > 0) {
      b += g.byte_length;
      f += g.total_fields;
    }
  }
  goto_offset(keep);
  keep_scan_buffer(&g);
  if (f <= 0 || fr <= 0) return st_.bit_rate;
  return int(b * 8.0 / (f * 0.5 / fr));
}

// What the length scan's walk over the GOPs measured.
struct DeMuxer::GopWalk {
  GOP first, g, spare;
  GOP* last = nullptr;  // the last GOP parsed (first when no other was)
  bool found = false;   // a GOP was found near the end
  double B = 0, F = 0;  // bytes and fields of the GOPs counted
  int gops = 0, decoded_headers = 0;
  uint32_t last_tc_seen = 0;
};

// The first GOP, then from three quarters of a second before the end every
// GOP to the end: the totals the length is judged by, and the average GOP
// length of the video.
void DeMuxer::walk_gops_for_length(GopWalk* w) {
  const uint64_t size = src_.size.value();
  GOP& first = w->first;
  GOP& g = w->g;
  goto_offset(FileOffset(0u));
  double& B = w->B;
  double& F = w->F;
  int& gops = w->gops;
  int& decoded_headers = w->decoded_headers;
  int pictures = 0;
  // Sums one GOP into the totals the length is judged by.
  auto count = [&](const GOP& x) {
    B += x.byte_length;
    F += x.total_fields;
    ++gops;
    pictures += x.pic_count;
    if (time_code_readable(x.time_code)) ++decoded_headers;
  };
  // The first GOP's bytes are parsed in the buffer the search below reuses.
  const int first_pictures = parse_gop(&g, 0, 0, 0);
  first.copy_info(g);
  keep_first_gop(g, first_pictures);
  g.reset_record();
  if (first_pictures > 0) {
    count(first);
    if (time_code_readable(first.time_code)) m_.first_gop_tc = first.time_code;
  }
  const uint64_t first_end = first.end.value();

  // The last GOP: start three quarters of a second of data before the end.
  const uint64_t second = uint64_t(std::max(st_.bit_rate / 8, 4096));
  uint64_t start = size > second * 3 / 4 ? size - second * 3 / 4 : 0;
  if (start < first_end) start = first_end;
  bool& found = w->found;
  uint64_t step = second / 2;
  for (int tries = 0; tries < 64 && first.pic_count > 0; ++tries) {
    goto_offset(FileOffset::from_u64(start));
    const FileOffset bound = FileOffset::from_u64(std::min(size, start + 3 * second));
    g.end = bound;
    if (parse_gop(&g, 0, 1, 1) > 0) {
      found = true;
      // The bound counts seconds at the header's rate, which may be the
      // first part's of a join far dearer at its end: a GOP the bound may
      // have cut (its last picture then dropped) is read again whole, or
      // its last pictures go uncounted.
      if (bound.less(src_.end_data)) {
        goto_offset(g.start);
        found = parse_gop(&g, 0, 0, 0) > 0;
      }
      break;
    }
    if (start <= first_end) break;
    start = start > first_end + step ? start - step : first_end;
    step += second;
  }
  // The walk to the end parses into two GOPs in turn: no GOP's bytes are
  // copied, and only their records are looked at, so the one buffer passes
  // on to each GOP parsed.
  GOP*& last = w->last;
  last = &first;
  if (found) {
    last = &g;
    GOP* next = &w->spare;
    int guard = 0;
    while (last->end.less(src_.end_data) && guard++ < 100000) {
      goto_offset(last->end);
      next->reset_record();
      if (!next->data) {
        std::swap(last->data, next->data);
        std::swap(last->data_capacity, next->data_capacity);
        last->data_valid = 0;
      }
      const FileOffset before = last->end;
      if (parse_gop(next, 0, 0, 0) <= 0) {
        if (!next->end.greater(before)) break;
        last->end = next->end;  // damaged stretch: keep walking behind it
        continue;
      }
      count(*last);
      if (time_code_readable(last->time_code)) w->last_tc_seen = last->time_code;
      std::swap(last, next);
    }
    if (!last->start.equals(first.start)) count(*last);
  }
  if (time_code_readable(last->time_code)) w->last_tc_seen = last->time_code;
  // The record only: copies of the demultiplexer copy it too.
  m_.last_gop.copy_info(*last);
  const int avg_gop_length = gops > 0 ? int(double(pictures) / gops + 0.5) : 0;
  for (auto& r : st_.es_data)
    if (r.is_video()) r.average_gop_length = avg_gop_length;
  st_.video_info.average_gop_length = avg_gop_length;
}

// Elementary video whose first GOP left the picture parser as a copy of
// this demultiplexer starts it: the index takes the GOP's record instead of
// parsing it again.
void DeMuxer::keep_first_gop(const GOP& g, int pictures) {
  // No field waits for its pair (its temporal reference then counts for
  // nothing), no time stamp was met, no I picture went without a GOP header.
  if (!is_es_video() || pictures <= 0 || !g.data || g.start.value() != 0 || pp_.field_toggle != 0 ||
      pp_.prev_field_structure != 0 || pp_.picture_pts > kNoTime || pp_.last_pic_pts > kNoTime ||
      m_.i_without_gop != 0)
    return;
  const int valid = g.valid_bytes();
  const int at = start_code_find(g.data, valid, 0xB8, 4);
  if (at >= 0) {
    // The GOP header reads on through its extension and user data to the
    // next start code, whose four bytes end them.
    GopHdr h;
    const int end = h.decode(g.data + at, valid - at);
    const int keep = end > 0 ? std::min(end + 4, valid - at) : valid - at;
    m_.first_gop_header.assign(g.data + at, g.data + at + keep);
  }
  m_.first_gop.copy_info(g);
}

void DeMuxer::find_vbs_length() {
  const double fr = get_frame_rate();
  const uint64_t size = src_.size.value();
  m_.first_gop_tc = 0.0;
  m_.tc_breaks.clear();
  m_.header_gops.clear();
  m_.length_estimated = false;
  m_.ends_only = is_es_video() && GopEndsOnlyScope::active();
  m_.first_gop.reset_record();
  m_.first_gop_header.clear();
  if (!is_es_video()) audio_.start_flag = 1;

  GopWalk w;
  walk_gops_for_length(&w);
  // Its buffer serves the samples and the restart search below, whose GOPs
  // would otherwise each fault in a fresh one.
  keep_scan_buffer(w.g.data ? &w.g : &w.spare);
  const GOP& first = w.first;
  const GOP* last = w.last;
  const double B = w.B, F = w.F;
  const int gops = w.gops, decoded_headers = w.decoded_headers;
  const bool found = w.found;
  const uint32_t last_tc_seen = w.last_tc_seen;
  // Length by bit rate.
  int r = st_.bit_rate;
  const int v = st_.video_info.bit_rate;
  if (st_.vbr && v > 0 && v < r) r = v;
  double br_len = r > 0 ? double(size) * 8.0 / r : 0.0;
  const int m = (F > 0 && fr > 0) ? int(B * 8.0 / (F * 0.5 / fr)) : 0;
  if (!st_.vbr || is_bit_rate_too_high()) {
    if (m > 0 && v > 3 * m) br_len = double(size) * 8.0 / m;
  } else if (is_es_video()) {
    if (v > 0 && m > 3 * v) br_len = double(size) * 8.0 / m;
  }
  m_.bit_rate_length = br_len;

  // Length by time codes: first time code to the end of the last GOP.
  const bool both_tc = time_code_readable(first.time_code) && time_code_readable(last->time_code) && found;
  double tc_len = br_len;
  if (both_tc)
    tc_len = (tc25_to_frame(last->time_code, fr) + last->frames() - tc25_to_frame(first.time_code, fr)) / fr;

  // Consistency of the time codes.
  auto quotient = [](double a, double b) {
    if (b <= 0) return 1e9;
    double q = (a - b) / b;
    if (q < 0) q = a > 0 ? b / a : 1e9;
    return q;
  };
  double q = quotient(tc_len, br_len);
  m_.tc_inconsistent = (tc_len <= 0 || q >= 5) ? 1 : 0;
  // A VBR stream's header rate says little, so mostly decodable GOP headers
  // win; but not against the rate measured on the GOPs themselves (a time
  // code that jumps ahead would otherwise make a stream hours long).
  const double m_len = m > 0 ? double(size) * 8.0 / m : 0.0;
  if (m_.tc_inconsistent && st_.elementary && st_.vbr && q >= 5 && decoded_headers >= gops / 2 + 1 &&
      (m_len <= 0 || quotient(tc_len, m_len) < 5))
    m_.tc_inconsistent = 0;
  m_.tc_present = (m_.first_gop_tc > 0 && last_tc_seen > 0) ? 1 : 0;
  if (m_.tc_present && !m_.tc_inconsistent && last_tc_seen < uint32_t(m_.first_gop_tc)) m_.tc_inconsistent = 1;
  // Codes that agree at both ends may still restart in between (joined
  // files whose parts all start at the same code).
  bool restarts = false;
  TcRestarts restart_search;
  bool walked = false;
  if (m_.tc_present && !m_.tc_inconsistent && st_.elementary && is_es_video() && both_tc && !m_.ends_only) {
    DeMuxerScanSource source(*this);
    bool estimated = false;
    const bool on =
        LengthScan(source).codes_run_on(first, *last, gops, B, &m_.header_gops, &restart_search, &walked, &estimated);
    if (source.walked()) m_.walked_gops = source.walked();
    m_.length_estimated = estimated;
    if (!on) {
      // An estimate's restarts come from the probes: the walk is what the
      // estimate spares.
      if (!walked) find_tc_restarts({first, *last}, &restart_search, !estimated);
      restarts = !restart_search.breaks.empty();
    }
  }
  if (st_.elementary && m_.tc_present && (m_.tc_inconsistent || restarts)) {
    const int s = sample_bit_rate(B, F);
    if (s > 0 && st_.bit_rate > 3 * s) br_len = double(size) * 8.0 / s;
    // Measured as above: a time-code length far below the bit-rate length is
    // no agreement either.
    if (tc_len > 0 && br_len > 0 && quotient(tc_len, br_len) < 5) m_.tc_inconsistent = 0;
    m_.bit_rate_length = br_len;
  }
  if (restarts) m_.tc_inconsistent = 1;

  // Elementary video carries no time stamps: its time codes decide.
  if (m_.tc_present && is_es_video()) {
    if (!m_.tc_inconsistent) {
      m_.total_length = tc_len;
      m_.timecode_flag = 0;
    } else {
      m_.total_length = br_len;
      m_.timecode_flag = 1;
    }
  } else if (both_tc) {
    if (m_.tc_inconsistent) {
      m_.timecode_flag = 1;
      m_.total_length = br_len;
    } else if (first.time_code != last->time_code) {
      m_.total_length = tc_len;
    } else if (st_.bit_rate > 0) {
      m_.total_length = double(size) * 8.0 / st_.bit_rate;
    }
  } else if (time_code_readable(first.time_code) && F > 0) {
    m_.total_length = F * 0.5 / fr;
  } else {
    trace("DeMuxer::find_vbs_length (error): failed\n");
    if (st_.bit_rate > 0) m_.total_length = double(size) * 8.0 / st_.bit_rate;
  }
  if (m_.total_length <= 0 && st_.bit_rate > 0) m_.total_length = double(size) * 8.0 / st_.bit_rate;
  if (st_.elementary && m_.tc_present && m_.tc_inconsistent && !m_.ends_only) {
    // Shifts the last GOP to the sum of the parts.
    if (restarts) {
      const std::vector<LGOP> ends = {first, *last};
      check_timecode(&ends, &restart_search);
    } else {
      // An open that may estimate takes the restarts from the probes, as
      // above; the walk that would make them exact comes later, if at all.
      const bool estimate = is_es_video() && LengthEstimateScope::active();
      if (estimate) m_.length_estimated = true;
      check_timecode(nullptr, nullptr, !estimate);
    }
  }

  fit_last_gop_field();
  keep_scan_buffer(w.g.data ? &w.g : &w.spare);
  park_at_start();
}

namespace {
// One buffer process-wide, of an SD GOP's size at most: a larger one is
// not kept waiting.
struct ScanBuffer {
  static constexpr int kMaxKept = 2 << 20;
  std::mutex mutex;
  GOP gop;
};
ScanBuffer& scan_buffer() {
  static ScanBuffer* b = new ScanBuffer;  // GOPs may be parsed at exit
  return *b;
}
void swap_data(GOP* a, GOP* b) {
  std::swap(a->data, b->data);
  std::swap(a->data_capacity, b->data_capacity);
  a->data_valid = b->data_valid = 0;
}
}  // namespace

void DeMuxer::keep_scan_buffer(GOP* g) {
  if (!is_es_video() || !g->data || g->data_capacity > ScanBuffer::kMaxKept) return;
  ScanBuffer& b = scan_buffer();
  std::lock_guard<std::mutex> lock(b.mutex);
  swap_data(&b.gop, g);  // g takes the one kept before, if any
}

bool DeMuxer::take_scan_buffer(GOP* g, int n) {
  if (g->data) return false;
  ScanBuffer& b = scan_buffer();
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    // Only one as large as a fresh one: the reads and the growth of the
    // buffer go as they would.
    if (!b.gop.data || size_t(b.gop.data_capacity) != GOP::capacity_for(n)) return false;
    swap_data(&b.gop, g);
  }
  // Zeros throughout, as a fresh buffer has them.
  std::memset(g->data, 0, size_t(g->data_capacity) + 32);
  return true;
}

void DeMuxer::fit_last_gop_field() {
  const double fr = get_frame_rate();
  if (m_.last_gop.pic_count <= 0) return;
  const int N = int(2 * fr * m_.total_length);
  const int base = m_.first_field > 0 ? m_.first_field : 0;
  const int want = base + N - m_.last_gop.total_fields;
  if (std::abs(want - m_.last_gop.first_field) > 2) m_.last_gop.first_field = want;
}

// The GOP after `from` that carries a time code (a few tries past GOPs
// without one); false when none is found.
bool DeMuxer::parse_gop_with_tc(FileOffset from, GOP* g) {
  goto_offset(from);
  for (int n = 0; n < 5; ++n) {
    // Only the headers are looked at: the bytes' last touch is left out,
    // and the bytes out of sight, so that nothing hands them on untouched.
    defer_gop_data_touch();
    const int pictures = parse_gop(g, 0, 0, 0);
    touch_.deferred = false;
    if (gop_data_touch_pending()) g->data_valid = 0;
    if (pictures > 0 && time_code_readable(g->time_code)) return true;
    if (g->end.greater_or_equal(src_.end_data) || !g->end.greater(from)) return false;
    from = g->end;
    goto_offset(from);
  }
  return false;
}

void DeMuxer::find_tc_restarts(const std::vector<LGOP>& given, TcRestarts* out, bool walk) {
  DeMuxerScanSource source(*this);
  const bool probed = RestartSearch(source).find(given, out, walk);
  if (source.walked()) m_.walked_gops = source.walked();
  if (probed) goto_offset(FileOffset(0u));
}

int DeMuxer::check_timecode(const std::vector<LGOP>* sampled, const TcRestarts* found, bool walk) {
  const double fr = get_frame_rate();
  m_.tc_breaks.clear();
  std::vector<LGOP> samples;
  if (sampled) samples = *sampled;
  if (samples.empty()) {
    DeMuxerScanSource source(*this);
    LGOP g;
    if (!source.parse_gop_with_tc(FileOffset(0u), &g)) {
      trace("ERROR (check_timecode): no timecode for a GOP\n");
      goto_offset(FileOffset(0u));
      return 1;
    }
    samples.push_back(g);
  }
  const LGOP first = samples.front();
  if (m_.last_gop.pic_count <= 0 || !time_code_readable(m_.last_gop.time_code)) {
    trace("ERROR (check_timecode): no timecode for the last GOP at %.0f byte\n", m_.last_gop.start.to_double());
    goto_offset(FileOffset(0u));
    return 1;
  }
  // Elementary video is probed between its ends by the search itself.
  if (samples.size() == 1) {
    if (is_es_video()) {
      samples.push_back(m_.last_gop);
    } else {
      DeMuxerScanSource source(*this);
      LengthScan(source).sampled_tc_goes_back(first, m_.last_gop, &samples);
    }
  }
  TcRestarts searched;
  if (!found) {
    find_tc_restarts(samples, &searched, walk);
    found = &searched;
  }
  if (found->breaks.empty()) return 1;
  RestartSearch::Corrected c;
  if (!RestartSearch::corrected_length(fr, first, m_.last_gop, *found, m_.bit_rate_length, src_.size.to_double(), &c)) {
    trace("ERROR (check_timecode): corrected length %.3f s disagrees with %.3f s\n", c.length, m_.bit_rate_length);
    return 1;
  }
  m_.tc_breaks = found->breaks;
  m_.last_gop.time_code = tc25_word_from_frame(c.last_frame, fr, (m_.last_gop.time_code >> 24) & 1);
  m_.last_gop.first_field = 2 * c.last_frame;
  m_.total_length = c.length;
  return 0;
}
