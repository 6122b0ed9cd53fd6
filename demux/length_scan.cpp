// How long a stream plays: from its audio frames, from its first and last
// GOPs (time codes, time stamps, bit rate), or from the streams' bit rates;
// and the search for a restart of the GOP time codes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "demux/demuxer.h"
#include "demux/gop_headers.h"
#include "foundation/fresh_pages.h"
#include "foundation/pic_header.h"
#include "foundation/seq_header.h"
#include "foundation/start_code.h"
#include "foundation/timecode.h"
#include "foundation/trace.h"

namespace {
constexpr int kAudioProbe = 65536;

// The points of a file where the time codes are sampled: 16, or one a GiB
// in larger files.
int tc_sample_count(uint64_t size) { return size > (uint64_t(16) << 30) ? int(size >> 30) : 16; }
FileOffset tc_sample_point(uint64_t size, int count, int i) {
  return FileOffset::from_u64(size / uint64_t(count + 1) * uint64_t(i));
}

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
    file.seek(FileOffset::from_u64(at), 0);
    return int64_t(file.read(dst, size_t(count)));
  };
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kStretch]);
  if (!buffer) return false;
  populate_fresh_pages(buffer.get(), size_t{kStretch});  // every read fills it
  // The last GOP's sequence header may not be the one in force behind the
  // first: the walk takes it from the headers it meets.
  return walk_gop_headers_read(read, buffer.get(), kStretch, from, length, video_version, -1, gops) &&
         !gops->empty() && gops->front().start == from;
}

// Each break of the codes along first, gops, last, as on_break(where,
// frames): where a GOP's code is not the one the GOP before it runs on to,
// by more than a frame, and the frames it must gain to run on.
template <class OnBreak>
void for_each_tc_break(double fr, const LGOP& first, const std::vector<HeaderGop>& gops, const LGOP& last,
                       OnBreak on_break) {
  int expect = tc25_to_frame(first.time_code, fr) + first.frames();
  auto step = [&](uint64_t start, uint32_t code, int frames) {
    const int got = tc25_to_frame(code, fr);
    if (std::abs(got - expect) > 1) on_break(start, expect - got);
    expect = got + frames;
  };
  for (const HeaderGop& g : gops) step(g.start, g.time_code, g.frames());
  step(last.start.value(), last.time_code, last.frames());
}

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

const uint8_t* DeMuxer::window_bytes(ByteWindow* w, uint64_t pos, int n, int* got) {
  constexpr int kSize = ByteWindow::kSize;
  n = std::clamp(n, 0, kSize);
  if (!w->bytes) {
    w->bytes.reset(new uint8_t[kSize]);
    w->len = 0;
  }
  uint8_t* b = w->bytes.get();
  const uint64_t end = w->pos + uint64_t(w->len);
  auto read = [&](uint64_t at, uint8_t* dst, uint64_t count) {
    return std::max(read_at(FileOffset::from_u64(at), dst, int(count)), 0);
  };
  // A stretch of its own starts in the middle: room before it for scans
  // back, and after it for reads on.
  auto start_afresh = [&]() {
    w->off = std::min(kSize / 2, kSize - n);
    w->pos = pos;
    w->len = read(pos, b + w->off, uint64_t(n));
  };
  if (w->len > 0 && pos >= w->pos && pos <= end) {
    const uint64_t want_end = pos + uint64_t(n);
    if (want_end > end) {
      if (uint64_t(w->off) + (want_end - w->pos) > uint64_t(kSize)) {
        // No room behind: to the front, dropping what no longer fits.
        const uint64_t keep_from = want_end > w->pos + uint64_t(kSize) ? want_end - uint64_t(kSize) : w->pos;
        std::memmove(b, b + w->off + (keep_from - w->pos), size_t(end - keep_from));
        w->len = int(end - keep_from);
        w->pos = keep_from;
        w->off = 0;
      }
      w->len += read(end, b + w->off + w->len, want_end - end);
    }
  } else if (w->len > 0 && pos < w->pos && pos + uint64_t(n) >= w->pos) {
    const int head = int(w->pos - pos);
    if (head > w->off) {
      // No room before: to the back, keeping what fits behind the new bytes.
      const int keep = int(std::min<uint64_t>(end, pos + uint64_t(kSize)) - w->pos);
      std::memmove(b + head, b + w->off, size_t(keep));
      w->off = 0;
      w->len = keep;
    } else {
      w->off -= head;
    }
    if (read(pos, b + w->off, uint64_t(head)) == head) {
      w->len += head;
      w->pos = pos;
    } else {
      start_afresh();  // the file is shorter than it was
    }
  } else {
    start_afresh();
  }
  const uint64_t have = w->pos + uint64_t(w->len);
  *got = have > pos ? int(std::min<uint64_t>(uint64_t(n), have - pos)) : 0;
  return b + w->off + (pos - w->pos);
}

void DeMuxer::find_bs_length() {
  if (m_.total_length <= 0) {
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
    if (x.time_code >= 4096) ++decoded_headers;
  };
  // The first GOP's bytes are parsed in the buffer the search below reuses.
  const int first_pictures = parse_gop(&g, 0, 0, 0);
  first.copy_info(g);
  keep_first_gop(g, first_pictures);
  g.reset_record();
  if (first_pictures > 0) {
    count(first);
    if (first.time_code >= 4096) m_.first_gop_tc = first.time_code;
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
      if (last->time_code >= 4096) w->last_tc_seen = last->time_code;
      std::swap(last, next);
    }
    if (!last->start.equals(first.start)) count(*last);
  }
  if (last->time_code >= 4096) w->last_tc_seen = last->time_code;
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
  const bool both_tc = first.time_code >= 4096 && last->time_code >= 4096 && found;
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
  if (m_.tc_present && !m_.tc_inconsistent && st_.elementary && is_es_video() && both_tc &&
      header_tc_run_on(first, *last, gops, B) != 1 && !sampled_tc_run_on(first, *last)) {
    find_tc_restarts({first, *last}, &restart_search);
    restarts = !restart_search.breaks.empty();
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
  } else if (first.time_code >= 4096 && F > 0) {
    m_.total_length = F * 0.5 / fr;
  } else {
    trace("DeMuxer::find_vbs_length (error): failed\n");
    if (st_.bit_rate > 0) m_.total_length = double(size) * 8.0 / st_.bit_rate;
  }
  if (m_.total_length <= 0 && st_.bit_rate > 0) m_.total_length = double(size) * 8.0 / st_.bit_rate;
  if (st_.elementary && m_.tc_present && m_.tc_inconsistent) {
    // Shifts the last GOP to the sum of the parts.
    if (restarts) {
      const std::vector<LGOP> ends = {first, *last};
      check_timecode(&ends, &restart_search);
    } else {
      check_timecode();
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
    if (pictures > 0 && g->time_code >= 4096) return true;
    if (g->end.greater_or_equal(src_.end_data) || !g->end.greater(from)) return false;
    from = g->end;
    goto_offset(from);
  }
  return false;
}

// Finds the time-code breaks between two GOPs a and b (a before b). Where
// the codes between them do not run on frame for frame at the pace of the
// bytes between, probes in between until each break lies between two
// neighbours. A break adds the frames its neighbours' codes lose (or gain)
// to `breaks`, in file order. With s.peek the probes read only GOP headers,
// aimed where a restart is likely, and a GOP's bytes are read only where its
// length or end decides: fewer reads when restarts are dense.
void DeMuxer::find_tc_breaks(TcNode& a, TcNode& b, TcSearch& s, std::vector<TcBreak>* breaks, int* budget) {
  if (--*budget < 0 || s.failed) return;
  const int got = tc25_to_frame(b.g.time_code, s.fr);
  auto between = [&](const TcNode& m) { return m.g.start.greater(a.g.start) && m.g.start.less(b.g.start); };
  TcNode m;
  const int code_a = tc25_to_frame(a.g.time_code, s.fr);
  if (s.peek && got <= code_a) {
    // Codes that do not run on ask for a probe whatever a's length, and a
    // GOP found between a and b shows they are not neighbours.
    const uint64_t mid = a.g.start.value() + (b.g.start.value() - a.g.start.value()) / 2;
    if ((probe_toward_restart(a.g.start, b, s, &m) && between(m)) ||
        (probe_tc_node(FileOffset::from_u64(mid), s, &m) && between(m))) {
      find_tc_breaks(a, m, s, breaks, budget);
      find_tc_breaks(m, b, s, breaks, budget);
      return;
    }
  }
  if (!complete_tc_node(s, &a)) return;
  const LGOP& ga = a.g;
  const int expect = tc25_to_frame(ga.time_code, s.fr) + ga.frames();
  auto add_break = [&]() {
    if (std::abs(got - expect) > 1) breaks->push_back({b.g.start, expect - got});
  };
  if (ga.end.equals(b.g.start)) {
    add_break();
    return;
  }
  // A system stream's GOPs carry no header rates and mix in other streams'
  // packets: its codes are held to the sampled pace only.
  if (is_es_video() ? runs_at_header_rate(a, b, s) || runs_at_pace(a, b, s) : runs_at_sampled_pace(a, b, s)) return;
  // Probe where b's part would start, the middle, or the GOP behind a when
  // the middle holds no other GOP start.
  // A part's first GOP where b's code puts it is taken; any other GOP
  // found there is not: the middle splits more evenly.
  bool ok = s.peek && probe_toward_restart(ga.end, b, s, &m) && between(m) &&
            tc25_to_frame(m.g.time_code, s.fr) == s.restart_code;
  if (!ok)
    ok = probe_tc_node(FileOffset::from_u64(ga.end.value() + (b.g.start.value() - ga.end.value()) / 2), s, &m) &&
         between(m);
  if (!ok) ok = probe_tc_node(ga.end, s, &m) && between(m);
  if (!ok) {
    // No coded GOP between them: a and b are neighbours across a damaged
    // stretch (in a system stream, one step at b).
    if (is_es_video())
      add_break();
    else
      breaks->push_back({b.g.start, expect - got});
    return;
  }
  find_tc_breaks(a, m, s, breaks, budget);
  find_tc_breaks(m, b, s, breaks, budget);
}

// Codes that run on at about the pace of the bytes between are taken as
// one run: a restart hides where they gain far less (or far more) than the
// bytes hold. bytes_per_frame 0: only codes that run backwards count.
bool DeMuxer::runs_at_sampled_pace(const TcNode& a, TcNode& b, TcSearch& s) {
  const LGOP& ga = a.g;
  const int got = tc25_to_frame(b.g.time_code, s.fr);
  const int expect = tc25_to_frame(ga.time_code, s.fr) + ga.frames();
  if (got < expect - 1) return false;
  const double bpf = s.bytes_per_frame;
  const double gap = double(b.g.start.value() - ga.end.value());
  const double span_frames = bpf > 0 ? gap / bpf : 0;
  // Parts of a lower rate than the samples' average hold more frames in
  // the same bytes: a short one hides from the average, not from the rate
  // of the GOP just read.
  const double own = ga.frames() > 0 ? double(ga.byte_length) / ga.frames() : 0;
  const double low = own > 0 && own < bpf ? own : bpf;
  bool off_pace = bpf > 0 && got - expect < gap / low / 2;
  // The slack takes the longer of the two GOPs: b's length only matters
  // when a's alone does not settle it.
  if (!off_pace && bpf > 0 && got - expect > 4 * span_frames + ga.frames() + 1) {
    if (!complete_tc_node(s, &b)) return true;
    off_pace = got - expect > 4 * span_frames + std::max(ga.frames(), b.g.frames()) + 1;
  }
  return !off_pace;
}

// Whether the codes from a (read whole) to b gain the frames the bytes
// from a's end to b hold at the constant rate both their sequence headers
// state: the GOPs between need not be read to vouch for them. A restart
// shows as frames lost (a part's first GOP, lighter while the decoder's
// buffer fills, gives back only a few): the slack is tight.
bool DeMuxer::runs_at_header_rate(const TcNode& a, const TcNode& b, const TcSearch& s) const {
  if (a.header_rate <= 0 || a.header_rate != b.header_rate || s.fr <= 0) return false;
  const int frames = tc25_to_frame(b.g.time_code, s.fr) - tc25_to_frame(a.g.time_code, s.fr) - a.g.frames();
  if (frames <= 0) return false;
  const double want = double(b.g.start.value() - a.g.end.value()) * 8.0 * s.fr / a.header_rate;
  constexpr double kSlack = 0.02;
  return std::abs(frames - want) <= kSlack * want + 2;
}

// Whether the codes from a (read whole) to b gain the frames the bytes
// between hold, at the rate of a's GOP or of b's: then no restart hides
// between them. A restart shows as a step of the codes, or, where the parts
// joined differ in rate, as a change of rate between a and b.
bool DeMuxer::runs_at_pace(TcNode& a, TcNode& b, TcSearch& s) {
  const int got = tc25_to_frame(b.g.time_code, s.fr);
  const int expect = tc25_to_frame(a.g.time_code, s.fr) + a.g.frames();
  if (got < expect - 1) return false;
  if (!complete_tc_node(s, &b)) return false;
  // GOP sizes of one recording vary a little about its rate; a part's first
  // GOP is lighter (the decoder's buffer fills), and a short GOP (a part's
  // last) is mostly its I picture: its rate says nothing.
  auto rate = [&](const LGOP& g) {
    return g.frames() > 0 && g.frames() >= s.steady_frames ? double(g.byte_length) / g.frames() : 0.0;
  };
  const double ra = rate(a.g), rb = rate(b.g);
  if (ra <= 0 && rb <= 0) return false;
  // Only two GOPs of one rate vouch for the bytes between; else the stretch
  // is split while the probes for that last.
  constexpr double kSameRate = 1.25, kSlack = 0.1;
  const bool same = ra > 0 && rb > 0 && std::max(ra, rb) <= kSameRate * std::min(ra, rb);
  if (!same && s.rate_splits-- > 0) return false;
  const double gap = double(b.g.start.value() - a.g.end.value());
  const int frames = got - expect;
  auto fits = [&](double r) {
    if (r <= 0) return false;
    const double want = gap / r;
    return std::abs(frames - want) <= kSlack * want + 2;
  };
  return fits(ra) || fits(rb);
}

// A header probe for a GOP in (from, b) near the restart that b's code
// suggests. Parts mostly start at the first part's code: b's part then
// starts about as many frames before b as b counts from there, and a probe
// just before that lands on its first GOP. Where that is b itself, the
// restart lies right before b: the last GOP header before it gives b's
// neighbour.
bool DeMuxer::probe_toward_restart(FileOffset from, const TcNode& b, TcSearch& s, TcNode* m) {
  const int got = tc25_to_frame(b.g.time_code, s.fr);
  // A program stream's GOPs share the file with other streams' packets.
  double bpf = s.packets && s.span_per_frame > 0 ? s.span_per_frame : s.bytes_per_frame;
  // A constant rate b's sequence header states is b's part's own.
  if (b.header_rate > 0) bpf = b.header_rate / 8.0 / s.fr;
  const double before = (got - s.restart_code + 2) * bpf;
  const uint64_t span = b.g.start.value() - from.value();
  // Within a few GOPs the GOP right before b is the one to look at anyway.
  bool back = double(span) <= 4 * s.gop_bytes;
  if (bpf > 0 && got >= s.restart_code && before < double(span) &&
      probe_tc_node(FileOffset::from_u64(b.g.start.value() - uint64_t(before)), s, m)) {
    if (m->g.start.greater(from) && m->g.start.less(b.g.start)) return true;
    back = back || m->g.start.equals(b.g.start);
  }
  if (!back) return false;
  if (s.packets) {
    // b's neighbour, or a GOP close before it, starts about a GOP's bytes
    // before b.
    const uint64_t at = b.g.start.value() - std::min<uint64_t>(span, uint64_t(s.span_per_gop));
    return s.span_per_gop > 0 && at > from.value() && probe_tc_node(FileOffset::from_u64(at), s, m) &&
           m->g.start.greater(from) && m->g.start.less(b.g.start);
  }
  // Only the bytes of an elementary stream are its headers: a system
  // stream's packets carry them in pieces.
  if (!is_es_video()) return false;
  // A sequence header and its extensions lie this close before a GOP
  // header: a probe from there takes them in.
  constexpr uint64_t kLead = 1024;
  const uint64_t q = last_gop_header_before(from, b.g.start, s);
  if (q <= from.value()) return false;
  if (!probe_tc_node(FileOffset::from_u64(std::max(from.value(), q > kLead ? q - kLead : 0)), s, m) ||
      !m->g.start.greater(from) || !m->g.start.less(b.g.start))
    return false;
  // Its neighbour b decides by its length: read it whole while the scan's
  // bytes are at hand.
  return complete_tc_node(s, m);
}

// Offset of the last GOP header in [from, to), read backwards from `to`
// in pieces up to s.peek_budget bytes; `from` when there is none.
uint64_t DeMuxer::last_gop_header_before(FileOffset from, FileOffset to, TcSearch& s) {
  constexpr int kPiece = 65536;
  const uint64_t lo = from.value();
  // A scan back from the same GOP answers again where it found a header at
  // or after `from`.
  for (const TcSearch::ScannedBack& p : s.back)
    if (p.to.equals(to) && p.header >= lo) return p.header;
  uint64_t hi = to.value();
  const uint64_t floor = hi > lo + s.peek_budget ? hi - s.peek_budget : lo;
  while (hi > floor) {
    // The piece reaches 3 bytes past hi: a start code across hi is whole.
    const uint64_t start = hi > floor + (kPiece - 3) ? hi - (kPiece - 3) : floor;
    const int want = int(std::min<uint64_t>(hi + 3, to.value()) - start);
    int n = 0;
    const uint8_t* b = window_bytes(&s.window, start, want, &n);
    if (n < 4) break;
    StartCodeCursor sc(b, n);
    int64_t last = -1;
    while (sc.find(0xB8))
      if (start + uint64_t(sc.offset()) < to.value()) last = sc.offset();
    if (last >= 0) {
      s.back.push_back({to, start + uint64_t(last)});
      return start + uint64_t(last);
    }
    hi = start;
  }
  return lo;
}

// The first GOP with a time code at or after `from`: from its headers alone
// where they read plainly, else read whole.
bool DeMuxer::probe_tc_node(FileOffset from, TcSearch& s, TcNode* n) {
  if (s.peek) {
    FileOffset start;
    uint32_t code = 0;
    int rate = 0;
    // A probe into a program stream's packets from elsewhere may read them
    // otherwise: only one from the same point is answered again.
    const auto seen = std::find_if(s.peeked.begin(), s.peeked.end(), [&](const TcSearch::Peeked& p) {
      return s.packets ? p.from == from.value() : p.from <= from.value() && from.value() <= p.start.value();
    });
    bool found = seen != s.peeked.end();
    if (found) {
      start = seen->start;
      code = seen->time_code;
      rate = seen->header_rate;
    } else if (s.packets) {
      found = peek_gop_start(from, &tc_scratch(), &start, &code) == 1;
      if (found) s.peeked.push_back({from.value(), start, code, 0});
    } else if (peek_gop_time_code(from, s.peek_budget, &s.window, &start, &code, &rate) == 1) {
      found = true;
      // A probe from inside the headers that open a GOP misses its sequence
      // header, and would take the GOP to start at its GOP header: look
      // again from a little before.
      constexpr uint64_t kLead = 1024;
      const uint64_t at = start.value();
      int got = 0;
      const uint8_t* h = window_bytes(&s.window, at, 4, &got);
      FileOffset again;
      uint32_t again_code = 0;
      int again_rate = 0;
      if (got == 4 && h[3] == 0xB8 && at < from.value() + kLead && from.value() > 0 &&
          peek_gop_time_code(FileOffset::from_u64(from.value() > kLead ? from.value() - kLead : 0), s.peek_budget,
                             &s.window, &again, &again_code, &again_rate) == 1 &&
          again.value() < at && at - again.value() < kLead && again_code == code) {
        start = again;
        rate = again_rate;
      }
      s.peeked.push_back({from.value(), start, code, rate});
    }
    if (found) {
      n->g.reset();
      n->g.start = start;
      n->g.end = start;
      n->g.time_code = code;
      n->full = false;
      n->header_rate = rate;
      return true;
    }
  }
  if (!parse_tc_probe(from, s, &n->g)) return false;
  n->full = true;
  n->header_rate = 0;
  s.count_whole(n->g);
  return true;
}

bool DeMuxer::parse_tc_probe(FileOffset from, TcSearch& s, LGOP* g) {
  const bool plain = !parse_carries_over();
  if (plain) {
    const auto seen = s.parsed.find(from.value());
    if (seen != s.parsed.end()) {
      if (seen->second.found) *g = seen->second.g;
      return seen->second.found;
    }
  }
  GOP& read = tc_scratch();
  const bool found = parse_gop_with_tc(from, &read);
  if (found) *g = read;  // without its bytes: the recursion reuses the scratch GOP
  if (plain && !parse_carries_over()) s.parsed.emplace(from.value(), TcSearch::Parsed{found, found ? LGOP(read) : LGOP()});
  return found;
}

// Reads a probed GOP whole; a GOP that reads otherwise than its headers
// said fails the search (the caller repeats it reading every GOP).
bool DeMuxer::complete_tc_node(TcSearch& s, TcNode* n) {
  if (n->full) return true;
  if (tc_node_from_headers(s, n)) {
    s.count_whole(n->g);
    return true;
  }
  LGOP g;
  if (!parse_tc_probe(n->g.start, s, &g) || !g.start.equals(n->g.start) || g.time_code != n->g.time_code) {
    s.failed = true;
    return false;
  }
  n->g = g;
  n->full = true;
  s.count_whole(g);
  return true;
}

bool DeMuxer::tc_node_from_headers(TcSearch& s, TcNode* n) {
  // Beyond this a full parse splits a GOP.
  constexpr uint64_t kMaxGopBytes = uint64_t(4) << 20;
  constexpr int64_t kStretch = int64_t(256) << 10;
  const uint64_t start = n->g.start.value();
  const uint64_t size = src_.size.value();
  if (!s.walk_headers || start >= size) return false;
  // One buffer for every GOP of the search, read a stretch at a time: a
  // GOP's pages mapped in cost more than its bytes copied.
  if (!s.walk_buffer) {
    s.walk_buffer.reset(new (std::nothrow) uint8_t[kStretch]);
    if (!s.walk_buffer) return false;
    populate_fresh_pages(s.walk_buffer.get(), size_t{kStretch});
  }
  auto read = [&](uint64_t at, uint8_t* dst, int64_t count) {
    return int64_t(std::max(read_at(FileOffset::from_u64(at), dst, int(count)), 0));
  };
  std::vector<HeaderGop> gops;
  if (!walk_gop_headers_read(read, s.walk_buffer.get(), kStretch, start,
                             int64_t(std::min(size - start, kMaxGopBytes)), st_.video_version, -1, &gops, 1) ||
      gops.size() != 1 || gops[0].start != start || gops[0].time_code != n->g.time_code)
    return false;
  n->g.end = FileOffset::from_u64(gops[0].end);
  n->g.byte_length = int(gops[0].end - start);
  n->g.total_fields = gops[0].fields;
  n->full = true;
  return true;
}

GOP& DeMuxer::tc_scratch() {
  if (!pp_.tc_gop) pp_.tc_gop = std::make_unique<GOP>();
  return *pp_.tc_gop;
}

int DeMuxer::tc_correction_at(FileOffset at) const {
  int frames = 0;
  for (const TcBreak& b : m_.tc_breaks) {
    if (at.less(b.at)) break;
    frames += b.frames;
  }
  return frames;
}

// The time codes of GOPs spread over the file run backwards somewhere: a
// joined file whose parts restart their time codes.
bool DeMuxer::sampled_tc_goes_back(const LGOP& first, const LGOP& last, std::vector<LGOP>* samples) {
  const double fr = get_frame_rate();
  const uint64_t size = src_.size.value();
  const int count = tc_sample_count(size);
  samples->clear();
  samples->push_back(first);
  GOP& g = tc_scratch();
  for (int i = 1; i <= count; ++i) {
    const FileOffset at = tc_sample_point(size, count, i);
    if (!at.greater(samples->back().start)) continue;
    if (!parse_gop_with_tc(at, &g) || !g.start.greater(samples->back().start) || !g.start.less(last.start)) continue;
    samples->push_back(g);
  }
  samples->push_back(last);
  bool back = false;
  for (size_t i = 1; i < samples->size(); ++i)
    if (tc25_to_frame((*samples)[i].time_code, fr) <
        tc25_to_frame((*samples)[i - 1].time_code, fr) + (*samples)[i - 1].frames() - 1)
      back = true;
  return back;
}

// The first GOP at or after `from` (its first header and time code), read
// in small pieces up to budget bytes: only the headers up to its first
// picture are looked at. 1 found; 0 none within the budget; -1 the bytes
// hold what only a full parse reads right (an I picture without a GOP
// header, a GOP without an I picture first, no time code).
int DeMuxer::peek_gop_time_code(FileOffset from, uint64_t budget, ByteWindow* window, FileOffset* start,
                                uint32_t* time_code, int* header_rate) {
  if (header_rate) *header_rate = 0;
  constexpr int kPiece = 65536;
  constexpr int kTail = 8;  // bytes a header needs behind its start code
  uint64_t pos = from.value();
  const uint64_t stop = std::min(src_.end_data.value(), pos + budget);
  int64_t seq_at = -1;  // a sequence header with no picture behind it yet
  bool gop = false;
  while (pos < stop) {
    const int want = int(std::min<uint64_t>(kPiece, stop - pos));
    int n = 0;
    const uint8_t* b = window_bytes(window, pos, want, &n);
    if (n <= 0) return 0;
    const bool at_end = n < want || pos + uint64_t(n) >= stop;
    const int usable = at_end ? n : n - kTail;
    StartCodeCursor sc(b, n);
    while (sc.next() && sc.offset() < usable) {
      const int at = int(sc.offset());
      if (n - at < kTail) return 0;
      const int code = sc.code();
      if (code == 0xB3) {
        if (!gop) seq_at = int64_t(pos) + at;
        SeqHdr h;
        if (header_rate && !gop) *header_rate = h.decode(b + at, n - at) > 0 && !h.is_vbr() ? h.get_bit_rate() : 0;
      } else if (code == 0xB8) {
        if (gop) return -1;
        GopHdr h;
        if (h.decode(b + at, n - at) <= 0 || h.time_code < 4096) return -1;
        gop = true;
        *time_code = h.time_code;
        *start = FileOffset::from_u64(seq_at >= 0 ? uint64_t(seq_at) : pos + uint64_t(at));
      } else if (code == 0x00) {
        const int type = read_picture_coding_type(b + at);
        if (gop) return type == PIC_TYPE_I ? 1 : -1;
        if (type == PIC_TYPE_I || seq_at >= 0) return -1;
      } else if (code >= 0x01 && code <= 0xAF) {
        if (gop || seq_at >= 0) return -1;  // slices right behind the headers
      } else if (code != 0xB5 && code != 0xB2) {
        return -1;
      }
    }
    if (at_end) break;
    pos += uint64_t(usable);
  }
  return 0;
}

// The cheap side of the restart search: the same points of the file, each
// read only up to its GOP's first picture. True when the codes clearly run
// on from sample to sample, at about the pace of the bytes between; then
// the search would find nothing either. A sample GOP's length is not read,
// so codes must gain well over the longest GOP known between two samples;
// anything closer or odd is left to the search.
bool DeMuxer::sampled_tc_run_on(const LGOP& first, const LGOP& last) {
  const double fr = get_frame_rate();
  const uint64_t size = src_.size.value();
  const int count = tc_sample_count(size);
  const int gop_frames = std::max({first.frames(), last.frames(), st_.video_info.average_gop_length});
  const int margin = std::max(2 * gop_frames, 16);
  // Bytes a frame over the whole file, if the end codes tell its length:
  // a stretch whose codes gain far more or far fewer frames than its bytes
  // hold at that pace hides a jump of the codes (joined parts whose codes
  // run on from one to the next, but not frame for frame).
  const int span = tc25_to_frame(last.time_code, fr) + last.frames() - tc25_to_frame(first.time_code, fr);
  if (span <= 0) return false;
  const double pace = double(last.end.value() - first.start.value()) / span;
  // Samples much closer in frames than the margin cannot show codes running
  // on: the full check would follow anyway, so spare the reads.
  if (double(size) / (count + 1) / pace < margin) return false;
  constexpr double kPaceSpread = 2;
  auto at_pace = [&](uint64_t bytes, int frames) {
    if (frames <= 0) return false;
    const double q = double(bytes) / frames / pace;
    return q < kPaceSpread && q * kPaceSpread > 1;
  };
  const uint64_t budget = 2 * uint64_t(std::max(get_gop_bytes_estimate(), 65536));
  ByteWindow piece;
  FileOffset prev_start = first.start;
  int prev_tc = tc25_to_frame(first.time_code, fr);
  int prev_frames = first.frames();  // exact for the first GOP only
  // Codes from prev on to tc run on at least as the full check asks, and
  // as the bytes between say.
  auto runs_on = [&](FileOffset at, int tc) {
    return (prev_frames > 0 ? tc >= prev_tc + prev_frames - 1 : tc - prev_tc >= margin) &&
           at_pace(at.value() - prev_start.value(), tc - prev_tc);
  };
  for (int i = 1; i <= count; ++i) {
    const FileOffset at = tc_sample_point(size, count, i);
    if (!at.greater(prev_start)) continue;
    FileOffset start;
    uint32_t code = 0;
    if (peek_gop_time_code(at, budget, &piece, &start, &code) != 1) return false;
    if (!start.greater(prev_start) || !start.less(last.start)) continue;
    const int tc = tc25_to_frame(code, fr);
    if (!runs_on(start, tc)) return false;
    prev_start = start;
    prev_tc = tc;
    prev_frames = 0;
  }
  return runs_on(last.start, tc25_to_frame(last.time_code, fr));
}

// A file of few GOPs: the restart search would read most of them whole
// anyway, while their headers say exactly whether the codes run on.
int DeMuxer::header_tc_run_on(const LGOP& first, const LGOP& last, int gops_seen, double bytes_seen) {
  constexpr int kMaxGops = 48;
  constexpr uint64_t kMaxBytes = uint64_t(64) << 20;
  const uint64_t size = src_.size.value();
  if (gops_seen <= 0 || size > kMaxBytes || double(size) > kMaxGops * (bytes_seen / gops_seen)) return -1;
  std::vector<HeaderGop> gops;
  if (!walk_headers_between(src_.file.get(), size, st_.video_version, first, last, &gops)) return -1;
  bool on = true;
  for_each_tc_break(get_frame_rate(), first, gops, last, [&](uint64_t, int) { on = false; });
  if (!on) return 0;
  m_.header_gops = std::move(gops);
  return 1;
}

// The time-code breaks from the first GOP with a code to the last GOP,
// given with any GOPs sampled between them in file order; given the two
// ends only, the points of the file sampled_tc_goes_back reads are probed
// (their headers only where they read plainly).
void DeMuxer::find_tc_restarts(const std::vector<LGOP>& given, TcRestarts* out) {
  // Elementary video whose codes do not run on from end to end: the headers
  // of every GOP between, read at the pace of a copy, give each break
  // exactly where samples could miss a part.
  std::vector<HeaderGop> walked;
  if (given.size() == 2 && is_es_video() &&
      walk_headers_between(src_.file.get(), src_.size.value(), st_.video_version, given.front(), given.back(),
                           &walked) &&
      walked.back().end == given.back().start.value()) {
    out->breaks.clear();
    for_each_tc_break(get_frame_rate(), given.front(), walked, given.back(),
                      [&](uint64_t at, int frames) { out->breaks.push_back({FileOffset::from_u64(at), frames}); });
    double frames = given.front().frames() + given.back().frames();
    for (const HeaderGop& g : walked) frames += g.frames();
    out->bytes_per_frame = double(given.back().end.value() - given.front().start.value()) / frames;
    return;
  }
  const double fr = get_frame_rate();
  const uint64_t size = src_.size.value();
  // Bytes a frame, from the GOPs read whole: a code jumping far ahead of
  // that is a break as well.
  double bytes = 0, frames = 0, span = 0;
  int whole = 0;
  for (const LGOP& g : given) {
    if (g.byte_length <= 0) continue;
    bytes += g.byte_length;
    frames += g.frames();
    if (g.end.greater(g.start)) span += double(g.end.value() - g.start.value());
    ++whole;
  }
  TcSearch search;
  search.fr = fr;
  search.bytes_per_frame = frames > 0 ? bytes / frames : 0;
  search.peek_budget = 2 * uint64_t(std::max(get_gop_bytes_estimate(), 65536));
  search.restart_code = tc25_to_frame(given.front().time_code, fr);
  search.gop_bytes = whole > 0 ? bytes / whole : 0;
  search.packets = is_program_stream_kind(st_.type);
  search.span_per_frame = frames > 0 ? span / frames : 0;
  search.span_per_gop = whole > 0 ? span / whole : 0;
  std::vector<TcNode> nodes;
  // A GOP read whole takes the bytes the probes around it have read.
  buf_.window = &search.window;
  // Elementary video: GOPs read from their headers alone where they read
  // plainly.
  search.walk_headers = is_es_video() && src_.file->kind() == BSFile::Kind::plain;
  for (search.peek = true;; search.peek = false) {
    nodes.clear();
    for (const LGOP& g : given) {
      if (given.size() == 2 && &g == &given.back()) {
        const int count = tc_sample_count(size);
        for (int i = 1; i <= count; ++i) {
          TcNode n;
          const FileOffset at = tc_sample_point(size, count, i);
          if (!at.greater(nodes.back().g.start) || !probe_tc_node(at, search, &n)) continue;
          if (n.g.start.greater(nodes.back().g.start) && n.g.start.less(g.start)) nodes.push_back(n);
        }
      }
      TcNode n{g, g.byte_length > 0};
      TcNode at_start;
      if (search.peek && is_es_video() && probe_tc_node(g.start, search, &at_start) &&
          at_start.g.start.equals(g.start))
        n.header_rate = at_start.header_rate;
      nodes.push_back(n);
    }
    search.failed = false;
    search.whole_bytes = search.whole_frames = 0;
    // Probes in proportion to the GOPs the file may hold: a join of many
    // short parts has a restart every few GOPs.
    const int gops = int(std::min<double>(search.gop_bytes > 0 ? double(size) / search.gop_bytes : 0, 1 << 20));
    search.rate_splits = std::max(400, gops / 2);
    search.steady_frames = std::max(2 * st_.video_info.average_gop_length / 3, 6);
    out->breaks.clear();
    int budget = std::max(2000, 6 * gops);
    for (size_t i = 1; i < nodes.size(); ++i) find_tc_breaks(nodes[i - 1], nodes[i], search, &out->breaks, &budget);
    if (!search.failed || !search.peek) break;
  }
  buf_.window = nullptr;
  if (pp_.tc_gop) keep_scan_buffer(pp_.tc_gop.get());
  goto_offset(FileOffset(0u));
  // Every GOP read whole: a fairer mix of the parts than the ends alone (a
  // system stream's samples were all read whole).
  out->bytes_per_frame = is_es_video() && search.whole_frames > 0
                             ? (bytes + search.whole_bytes) / (frames + search.whole_frames)
                             : search.bytes_per_frame;
}

int DeMuxer::check_timecode(const std::vector<LGOP>* sampled, const TcRestarts* found) {
  const double fr = get_frame_rate();
  m_.tc_breaks.clear();
  std::vector<LGOP> samples;
  if (sampled) samples = *sampled;
  if (samples.empty()) {
    GOP& g = tc_scratch();
    if (!parse_gop_with_tc(FileOffset(0u), &g)) {
      trace("ERROR (check_timecode): no timecode for GOP at %.0f byte\n", g.start.to_double());
      goto_offset(FileOffset(0u));
      return 1;
    }
    samples.push_back(g);
  }
  const LGOP first = samples.front();
  if (m_.last_gop.pic_count <= 0 || m_.last_gop.time_code < 4096) {
    trace("ERROR (check_timecode): no timecode for the last GOP at %.0f byte\n", m_.last_gop.start.to_double());
    goto_offset(FileOffset(0u));
    return 1;
  }
  // Elementary video is probed between its ends by the search itself.
  if (samples.size() == 1) {
    if (is_es_video())
      samples.push_back(m_.last_gop);
    else
      sampled_tc_goes_back(first, m_.last_gop, &samples);
  }
  TcRestarts searched;
  if (!found) {
    find_tc_restarts(samples, &searched);
    found = &searched;
  }
  if (found->breaks.empty()) return 1;
  int correction = 0;
  for (const TcBreak& b : found->breaks) correction += b.frames;
  const int first_frame = tc25_to_frame(first.time_code, fr);
  const int shifted = tc25_to_frame(m_.last_gop.time_code, fr) + correction;
  const double length = (shifted + m_.last_gop.frames() - first_frame) / fr;
  // The corrected length must agree with the stream's bytes: by the header's
  // bit rate, or by the rate of the GOPs sampled (the first part's header
  // may state a rate far from the later parts').
  auto agrees = [length](double other) {
    return other > 0 && length > 0 && std::max(length / other, other / length) < 5;
  };
  const double sampled_length =
      found->bytes_per_frame > 0 ? src_.size.to_double() / found->bytes_per_frame / fr : 0.0;
  if (m_.bit_rate_length > 0 && !agrees(m_.bit_rate_length) && !agrees(sampled_length)) {
    trace("ERROR (check_timecode): corrected length %.3f s disagrees with %.3f s\n", length, m_.bit_rate_length);
    return 1;
  }
  m_.tc_breaks = found->breaks;
  m_.last_gop.time_code = tc25_word_from_frame(shifted, fr, (m_.last_gop.time_code >> 24) & 1);
  m_.last_gop.first_field = 2 * shifted;
  m_.total_length = length;
  return 0;
}
