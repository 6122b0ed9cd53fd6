// Recorder files and joined recordings: places where the system clock
// falls back (a new recording behind the old one) found by a search over
// the pack clocks, each stretch measured by its video, and the time deltas
// that make the time stamps rise across the joins.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "demux/pack_clock_walk.h"
#include "demux/program.h"
#include "foundation/ac3.h"
#include "foundation/audio_header.h"
#include "foundation/bsfile.h"
#include "foundation/cached_read.h"
#include "foundation/trace.h"

namespace {

uint64_t sector_floor(uint64_t v) { return v & ~uint64_t(2047); }

}  // namespace

double DeMuxerProgram::scan_packs(FileOffset limit, int first_only, FileOffset* at) {
  double scr = -1.0;
  const int keep_stop = stop_at_limit_;
  stop_at_limit_ = 0;
  int packets = 0;
  do {
    const int r = next_ps_packet(0);
    if (!(r & kPesFound)) break;
    ++packets;
    if ((r & kPackBefore) && pkt_.scr >= 0) {
      scr = pkt_.scr;
      if (at) *at = pkt_.packet_offset;
      if (first_only) break;
    }
    if (r & kHeaderError) {
      step_past_header_error("ps_scan_packs");
      continue;
    }
    if (!skip_packet()) break;
  } while (current_offset().less(limit) && packets < 100000);
  stop_at_limit_ = keep_stop;
  return scr;
}

// Narrows [a, b] around one fall of the clock (scr_a above scr_b) down to
// neighbouring packs: before the fall the clock runs on from scr_a, behind
// it the clock is lower. False when a probe found no pack.
bool DeMuxerProgram::narrow_fall(FileOffset* a, double* scr_a, FileOffset* b, double* scr_b, uint64_t step) {
  while (b->value() > a->value() + step) {
    const uint64_t probe = a->value() + std::max<uint64_t>(1, uint64_t(0.382 * double(b->value() - a->value())));
    goto_offset(FileOffset::from_u64(probe));
    FileOffset pos;
    const double p = scan_packs(*b, 1, &pos);
    if (p < 0 || !pos.less(*b)) return p >= 0;
    if (p > *scr_a) {
      if (pos.equals(*a)) break;
      *a = pos;
      *scr_a = p;
    } else {
      if (pos.equals(*b)) break;
      *b = pos;
      *scr_b = p;
    }
  }
  return true;
}

double DeMuxerProgram::refine_cutoff(FileOffset a, double scr_a, FileOffset b, double scr_b, FileOffset* out,
                                     double* before) {
  const bool found = narrow_fall(&a, &scr_a, &b, &scr_b, uint64_t(std::max(2048, pkt_.packet_size)));
  *before = scr_a;
  if (scr_b < scr_a) {
    *out = b;
    return scr_b;
  }
  if (!found) return -1.0;
  *out = a;
  return scr_a;
}

double DeMuxerProgram::search_cutoff(FileOffset* start, FileOffset* end, double* x) {
  const int estimate = std::max(get_gop_bytes_estimate(), 4096);
  *start = FileOffset::from_u64(sector_floor(start->value()));
  goto_offset(*start);
  FileOffset a;
  double scr_a = scan_packs(*end, 1, &a);
  if (scr_a < 0) {
    trace("ERROR (PS::search_cutoff): no Pack header found for %.0f bytes\n", current_offset().to_double());
    return -1.0;
  }
  uint64_t b0 = end->value() > uint64_t(estimate / 2) ? end->value() - uint64_t(estimate / 2) : 0;
  b0 = std::max(sector_floor(b0), a.value());
  *end = FileOffset::from_u64(sector_floor(end->value()) > a.value() ? sector_floor(end->value()) : end->value());
  goto_offset(FileOffset::from_u64(b0));
  FileOffset b;
  double scr_b = scan_packs(*end, 0, &b);
  if (scr_b < 0) {
    trace("ERROR (PS::search_cutoff): no Pack header found for %.0f bytes\n", current_offset().to_double());
    return -1.0;
  }
  const double scr_hi = scr_b;
  // No fall: the window's last pack is where the next window starts, so
  // that a fall right behind it is seen there.
  const FileOffset last_pack = b;
  auto no_fall = [&]() {
    *end = last_pack;
    return -1.0;
  };
  // Probes stop at a GOP's bytes, or at a quarter of a window smaller
  // than that (short recordings between falls).
  const uint64_t resolution =
      std::min<uint64_t>(uint64_t(estimate), std::max<uint64_t>(2048, (b.value() - std::min(a.value(), b.value())) / 4));
  if (!(scr_b < scr_a)) {
    for (;;) {
      if (b.value() <= a.value() + resolution) return no_fall();
      const uint64_t probe = sector_floor(a.value() + uint64_t(0.382 * double(b.value() - a.value())));
      goto_offset(FileOffset::from_u64(probe));
      FileOffset pos;
      const double p = scan_packs(b, 1, &pos);
      if (p < 0 || !pos.less(b)) return no_fall();
      if (p < scr_a) {
        b = pos;
        scr_b = p;
        break;
      }
      if (p > scr_hi) {
        a = pos;
        scr_a = p;
        scr_b = scr_hi;
        break;
      }
      if (pos.equals(a)) return no_fall();
      a = pos;
      scr_a = p;
    }
  }
  *x = scr_a;
  FileOffset cut;
  const double r = refine_cutoff(a, scr_a, b, scr_b, &cut, x);
  if (r >= 0) *start = cut;
  return r;
}

double DeMuxerProgram::vro_get_delta(FileOffset from, FileOffset cut, double* x, double fallback, GOP* work) {
  const int estimate = std::max(get_gop_bytes_estimate(), 4096);
  double fr = get_frame_rate();
  if (fr <= 0) fr = 30000.0 / 1001.0;
  const double field = 45000.0 / fr;
  // Three GOPs whose buffers serve every stretch measured: fresh ones
  // would each be cleared anew.
  GOP own[3];
  GOP* w = work ? work : own;
  for (int i = 0; i < 3; ++i) w[i].reset_record();
  GOP& g = w[0];
  GOP* last = &w[1];
  GOP* next = &w[2];
  // Only the GOPs' headers count here: their bytes, never handed on, skip
  // the last touch a parse gives them (a search for a sequence end).
  auto parse_headers = [this](GOP* p, int bounded) {
    defer_gop_data_touch();
    const int n = parse_gop(p, 0, 0, bounded);
    touch_.deferred = touch_.pending = false;
    p->data_valid = 0;
    return n;
  };
  goto_offset(from);
  if (parse_headers(&g, 0) <= 0 || !g.start.less(cut)) {
    stop_at_limit_ = 0;
    return fallback;
  }
  int k = g.has_pts() ? 1 : 0;
  const double first = k ? g.pts : 0.0;
  const int f0 = (g.first_field + 1) / 2;
  // The last GOP before the cut.
  uint64_t q = cut.value() > uint64_t(estimate) ? sector_floor(cut.value() - uint64_t(estimate)) : from.value();
  q = std::max(q, from.value());
  int found = 0;
  for (;;) {
    goto_offset(FileOffset::from_u64(q));
    last->end = cut;
    found = parse_headers(last, 1);
    if (found > 0 || q <= from.value()) break;
    const uint64_t back = uint64_t(std::max(estimate / 2, 2048));
    q = q > from.value() + back ? sector_floor(q - back) : from.value();
  }
  if (found <= 0) {
    stop_at_limit_ = 0;
    return fallback;
  }
  const int fe0 = (last->total_fields + last->first_field + 1) / 2;
  double t = first + (fe0 - f0) * 2 * field;
  if (last->has_pts()) {
    t = last->pts + last->total_fields * field;
    ++k;
  }
  while (last->end.less(cut)) {
    goto_offset(last->end);
    next->reset_record();
    next->end = cut;
    if (parse_headers(next, 1) <= 0) break;
    if (next->has_pts() && next->pts < t - field) break;
    if (next->has_pts()) {
      t = next->pts + next->total_fields * field;
      ++k;
    } else {
      t += next->total_fields * field;
    }
    std::swap(last, next);
  }
  stop_at_limit_ = 0;
  *x = first;
  if (k <= 1) {
    trace("Warning (PS::vro_get_delta): pts_flag = %d\n", k);
    const int fe = (last->total_fields + last->first_field + 1) / 2;
    return (fe - f0) * 90000.0 / fr;
  }
  return t - first;
}

void DeMuxerProgram::search_clock_falls(int windows, double* first_scr,
                                        const std::function<void(const PackClockFall&)>& fall) {
  const uint64_t size = src_.size.value();
  const int estimate = std::max(get_gop_bytes_estimate(), 4096);
  int n = windows;
  uint64_t part = size / uint64_t(n);
  if (part < 3 * uint64_t(estimate)) {
    const uint64_t k = size / (3 * uint64_t(estimate));
    if (k < 8) {
      n = 8;
      part = uint64_t(double(size) * 0.125);
    } else {
      n = int(k);
      part = 3 * uint64_t(estimate);
    }
  }
  FileOffset s;
  FileOffset p;
  goto_offset(FileOffset(0u));
  *first_scr = scan_packs(src_.end_data, 1, nullptr);
  // Windows run to the end of the file: one window may hold several falls
  // (each search starts at the last one found), so short recordings are
  // not lost to a count of windows.
  const int max_windows = n + int(size / 2048) + 1;
  for (int w = 0; w < max_windows && s.less(src_.size); ++w) {
    const FileOffset window_end = FileOffset::from_u64(std::min(size, s.value() + part));
    FileOffset end = window_end;
    FileOffset cut = s;
    double before = 0.0;
    const double after = search_cutoff(&cut, &end, &before);
    if (after < 0 || !cut.greater(p)) {
      const FileOffset next = after < 0 && end.greater(s) && end.less(window_end) ? end : window_end;
      s = next.greater(s) ? next : FileOffset::from_u64(s.value() + part);
      continue;
    }
    s = cut;
    fall({cut.value(), before, after});
    p = cut;
  }
}

int DeMuxerProgram::scan_vro_segments(int windows) {
  segments_.clear();
  std::vector<CutoffSegment> found;
  FileOffset p;
  double seg_scr = -1.0;  // clock at the start of the current segment
  search_clock_falls(windows, &seg_scr, [&](const PackClockFall& f) {
    const FileOffset cut = FileOffset::from_u64(f.at);
    add_measured_segment(&found, p, cut, seg_scr, f.before);
    p = cut;
    seg_scr = f.after;
  });
  if (!found.empty()) add_measured_segment(&found, p, src_.size, seg_scr, 0.0);
  segments_ = std::move(found);
  return int(segments_.size());
}

namespace {

// The next frame of a stream in data: bytes before it, its size (0: none)
// and its playing time in 90 kHz ticks.
struct NextFrame {
  int skip = 0;
  int size = 0;
  double ticks = 0.0;
};

// The playing time of the whole frames of data from its first frame on,
// the first frame being the first whose run of frames reaches the end of
// the data (a last frame cut short is not counted). 0 when there is none.
double frames_to_end(const uint8_t* d, int n, const std::function<NextFrame(const uint8_t*, int)>& next) {
  constexpr int kHeaderBytes = 6;
  for (int pos = 0; pos < n;) {
    const NextFrame a = next(d + pos, n - pos);
    if (a.size <= 0) return 0.0;
    int at = pos + a.skip;
    double t = 0.0;
    for (NextFrame f = a;;) {
      if (at + f.size > n) return t;
      t += f.ticks;
      at += f.size;
      if (n - at < kHeaderBytes) return t;
      f = next(d + at, n - at);
      if (f.size <= 0 || f.skip != 0) break;
    }
    pos += a.skip + 1;
  }
  return 0.0;
}

}  // namespace

bool DeMuxerProgram::audio_extent(FileOffset from, FileOffset to, double* first, double* end) {
  const ESData* rec = audio_record();
  const FrmHdr* mpa = rec ? rec->get_audio_header() : nullptr;
  const AC3FrmHdr* ac3 = rec ? rec->get_ac3_header() : nullptr;
  if (!(mpa && mpa->valid) && !(ac3 && ac3->valid)) return false;
  const int key = rec->stream_id;
  std::function<NextFrame(const uint8_t*, int)> next;
  if (mpa && mpa->valid) {
    next = [ref = *mpa](const uint8_t* d, int n) {
      FrmHdr h;
      const int o = h.find_matching(d, n, ref);
      if (!h.valid || h.sample_rate <= 0) return NextFrame();
      return NextFrame{o, h.frame_size, double(h.samples_per_frame()) / h.sample_rate * 90000.0};
    };
  } else {
    next = [ref = *ac3](const uint8_t* d, int n) {
      AC3FrmHdr h;
      const int o = ac3_find_frame(ref, d, n, &h);
      if (!h.valid || h.sample_rate <= 0) return NextFrame();
      return NextFrame{o, h.frame_size, 1536.0 / h.sample_rate * 90000.0};
    };
  }
  // Walks the stream's packets of [at, to): each one with a time stamp is
  // told, with the payloads from it on in tail.
  std::vector<uint8_t> tail;
  auto walk = [&](FileOffset at, bool first_only, const std::function<void(double)>& stamped) {
    stop_at_limit_ = 0;
    goto_offset(at);
    bool stamp = false;
    for (;;) {
      const int r = next_ps_packet(selected_only());
      if (!(r & kPesFound) || !current_offset().less(to)) break;
      if (r & kHeaderError) {
        step_past_header_error("audio_extent");
        continue;
      }
      const int pay = packet_is_of(key) ? get_payload_size() : 0;
      if (pay <= 0) {
        if (!skip_packet()) break;
        continue;
      }
      if (r & kHasPts) {
        stamped(pkt_.pts);
        if (first_only) return;
        stamp = true;
        tail.clear();
      }
      if (!stamp) {
        if (!skip_packet()) break;
        continue;
      }
      const size_t held = tail.size();
      tail.resize(held + size_t(pay));
      const int got = get_payload(tail.data() + held, pay);
      tail.resize(held + size_t(std::max(got, 0)));
      if (got <= 0) break;
    }
  };
  double a = kNoTime;
  walk(from, true, [&](double t) { a = t; });
  if (a <= kNoTime) return false;
  // The last packet with a time stamp, searched from near the end back.
  double b = kNoTime;
  for (uint64_t q = to.value(), back = 65536;; back *= 2) {
    q = q > from.value() + back ? sector_floor(q - back) : from.value();
    walk(FileOffset::from_u64(q), false, [&](double t) { b = t; });
    if (b > kNoTime || q <= from.value()) break;
  }
  stop_at_limit_ = 0;
  if (b <= kNoTime || b < a) return false;
  *first = a;
  *end = b + frames_to_end(tail.data(), int(tail.size()), next);
  return true;
}

void DeMuxerProgram::add_measured_segment(std::vector<CutoffSegment>* found, FileOffset from, FileOffset to,
                                          double clock_at_start, double clock_before_end, GOP* work) {
  double x = clock_at_start >= 0 ? clock_at_start : 0.0;
  double d = vro_get_delta(from, to, &x, std::numeric_limits<double>::quiet_NaN(), work);
  if (std::isnan(d)) {
    // A stretch without measurable video lasts as long as its audio plays,
    // from the audio's first time stamp, so that it meets the audio and
    // video around it; without audio, as long as its clock ran.
    double first = 0.0, end = 0.0;
    if (audio_extent(from, to, &first, &end)) {
      x = first;
      d = end - first;
    } else {
      d = clock_at_start >= 0 && clock_before_end > clock_at_start ? clock_before_end - clock_at_start : 0.0;
    }
  }
  CutoffSegment e;
  e.start = from;
  e.start_time = x;
  e.end_time = x + d;
  e.delta = d;
  found->push_back(e);
}

namespace {

// Reads through a file handle of its own, opened at the first read.
PackClockRead own_file_reader(const std::string& name) {
  auto file = std::make_shared<std::unique_ptr<BSFBase>>();
  return [file, name](uint64_t at, uint8_t* dst, int64_t n) -> int64_t {
    if (!*file) {
      int error = 0;
      *file = std::make_unique<BSFBase>(name.c_str(), 1, &error);
      if (error != 0) {
        file->reset();
        return 0;
      }
    }
    (*file)->seek(FileOffset::from_u64(at), 0);
    return int64_t((*file)->read(dst, size_t(n)));
  };
}

// Readers of their own for pieces of the walk, reading what the file cache
// holds only: a file not in the cache is walked by one reader as before.
PackClockOpen cached_pack_readers(const std::string& name, uint64_t size) {
  return [name, size]() -> PackClockRead {
    auto file = std::make_shared<CachedReader>(name.c_str(), size);
    if (!file->ok()) return nullptr;
    return [file](uint64_t at, uint8_t* dst, int64_t n) { return file->read(at, dst, n); };
  };
}

}  // namespace

bool DeMuxerProgram::walk_clock_falls(PackClockWalk* w) {
  if (!src_.file) return false;
  const uint64_t size = src_.size.value();
  // A long plain file is walked in pieces by readers of their own at once.
  constexpr uint64_t kSplitFrom = uint64_t(16) << 20;
  constexpr int kReaders = 4;
  const bool split = size >= kSplitFrom && src_.file->kind() == BSFile::Kind::plain;
  walk_pack_clocks_split(
      [this](uint64_t at, uint8_t* dst, int64_t n) { return int64_t(read_at(FileOffset::from_u64(at), dst, int(n))); },
      size, split ? kReaders : 1, split ? cached_pack_readers(src_.name, size) : nullptr, w);
  goto_offset(FileOffset(0u));
  return w->complete;
}

namespace {

// Walks over every pack that found other falls than the samples did, kept
// for the open that follows (the caller's second try). Keyed by the file's
// time as well: another file written under the same name and size must not
// take them.
using WalkedKey = std::tuple<std::string, uint64_t, int64_t>;
std::mutex g_walked_mutex;
std::map<WalkedKey, PackClockWalk>& walked_falls() {
  static std::map<WalkedKey, PackClockWalk> walks;
  return walks;
}

// Both walks give the open the same: no joins (fewer than two falls, or a
// file that changed under the walk), or the same falls.
bool same_joins(const PackClockWalk& a, const PackClockWalk& b) {
  const bool none_a = !a.complete || a.falls.size() < 2, none_b = !b.complete || b.falls.size() < 2;
  if (none_a || none_b) return none_a && none_b;
  return a.first_scr == b.first_scr && a.falls == b.falls;
}

}  // namespace

std::vector<std::unique_ptr<PackClockPiece>> DeMuxerProgram::pack_clock_pieces(const std::vector<uint64_t>& near) {
  const uint64_t size = src_.size.value();
  const PackClockOpen open = cached_pack_readers(src_.name, size);
  std::vector<uint64_t> from(near.size(), 0);
  if (const PackClockRead probe = open()) {
    uint64_t last = 0;
    for (size_t k = 0; k < near.size(); ++k) {
      const uint64_t at = pack_clock_piece_start(probe, near[k], size);
      if (at > last) from[k] = last = at;
    }
  }
  std::vector<std::unique_ptr<PackClockPiece>> pieces(near.size());
  uint64_t to = UINT64_MAX;
  for (size_t k = near.size(); k-- > 0;) {
    if (!from[k]) continue;
    if (PackClockRead own = open()) pieces[k] = std::make_unique<PackClockPiece>(std::move(own), size, from[k], to);
    to = from[k];
  }
  return pieces;
}

void DeMuxerProgram::walk_clocks_in_pieces(const std::vector<PackClockPiece*>& pieces, PackClockWalk* w) {
  walk_pack_clocks_joined(own_file_reader(src_.name), src_.size.value(), pieces, w);
}

bool DeMuxerProgram::join_clock_falls(PackClockWalk* w) {
  if (!src_.file || !WalkEveryGopScope::active()) return walk_clock_falls(w);
  const WalkedKey key(src_.name, src_.size.value(), src_.time);
  {
    std::lock_guard<std::mutex> lock(g_walked_mutex);
    auto it = walked_falls().find(key);
    if (it != walked_falls().end()) {
      *w = std::move(it->second);
      walked_falls().erase(it);
      return w->complete;
    }
  }
  // The caller walks every GOP next: the falls are taken from samples now
  // and that walk's reads confirm them (clock_falls_confirmed).
  sample_pack_clock_falls(
      [this](uint64_t at, uint8_t* dst, int64_t n) { return int64_t(read_at(FileOffset::from_u64(at), dst, int(n))); },
      src_.size.value(), w);
  // Samples that gave up (or a file shorter than at open): the walk over
  // every pack now, as an open for any other caller makes it.
  if (!w->complete) return walk_clock_falls(w);
  assumed_falls_ = std::make_shared<const PackClockWalk>(*w);
  goto_offset(FileOffset(0u));
  follow_pack_clocks();
  return true;
}

void DeMuxerProgram::follow_pack_clocks() {
  if (!assumed_falls_ || !src_.file) return;
  // Its own handle: the reads it makes itself leave the reader's alone.
  PackClockRead read = own_file_reader(src_.name);
  follower_ = std::make_shared<PackClockFollower>(std::move(read), src_.size.value());
  PackClockFollower* f = follower_.get();
  buf_.on_read = [f](uint64_t at, const uint8_t* b, int64_t n) { f->seen(at, b, n); };
}

bool DeMuxerProgram::clock_falls_confirmed() {
  if (!assumed_falls_) return true;
  if (!follower_) return false;
  buf_.on_read = nullptr;
  const PackClockWalk& walk = split_clock_walk() ? *split_clock_walk() : follower_->finish();
  if (same_joins(walk, *assumed_falls_)) return true;
  std::lock_guard<std::mutex> lock(g_walked_mutex);
  walked_falls()[WalkedKey(src_.name, src_.size.value(), src_.time)] = walk;
  return false;
}

int DeMuxerProgram::segments_from_falls(const PackClockWalk& w) {
  segments_.clear();
  if (w.falls.empty()) return 0;
  std::vector<CutoffSegment> found;
  FileOffset p;
  double seg_scr = w.first_scr;
  GOP work[3];
  for (const PackClockFall& f : w.falls) {
    const FileOffset cut = FileOffset::from_u64(f.at);
    add_measured_segment(&found, p, cut, seg_scr, f.before, work);
    p = cut;
    seg_scr = f.after;
  }
  add_measured_segment(&found, p, src_.size, seg_scr, 0.0, work);
  segments_ = std::move(found);
  return int(segments_.size());
}

std::vector<CutoffSegment> richest_fall_scan(int windows, int tries,
                                             const std::function<std::vector<CutoffSegment>(int)>& scan) {
  std::vector<CutoffSegment> best = scan(windows);
  if (best.size() * 2 <= size_t(windows)) return best;
  for (int k = 0; k < tries; ++k) {
    windows *= 2;
    std::vector<CutoffSegment> next = scan(windows);
    if (next.size() <= best.size()) break;
    best = std::move(next);
  }
  return best;
}

void DeMuxerProgram::build_vro_segments() {
  // Every pack read in order finds every join; a file that changed under
  // the walk falls back to the search of sampled windows.
  PackClockWalk walk;
  if (walk_clock_falls(&walk))
    segments_from_falls(walk);
  else
    segments_ = richest_fall_scan(32, 4, [this](int windows) {
      scan_vro_segments(windows);
      return segments_;
    });
  place_segments_on_one_line();
}

bool DeMuxerProgram::build_join_segments() {
  // Recordings copied one behind another each start their clock again;
  // only the walk over every pack finds a short one between two others.
  PackClockWalk walk;
  if (!join_clock_falls(&walk) || walk.falls.size() < 2) return false;
  segments_from_falls(walk);
  place_segments_on_one_line();
  continue_codes_across_falls(walk);
  return true;
}

// The GOP time codes run on across the falls as well: each part's codes
// continue from the frame its first GOP takes on the one time line.
void DeMuxerProgram::continue_codes_across_falls(const PackClockWalk& w) {
  m_.tc_breaks.clear();
  const double fr = get_frame_rate();
  GOP g;
  if (fr > 0 && parse_gop_with_tc(FileOffset(0u), &g) && g.pts > kNoTime) {
    const double origin = g.pts;
    const int first_code = tc25_to_frame(g.time_code, fr);
    std::vector<TcBreak> breaks;
    int shift = 0;
    for (const PackClockFall& f : w.falls) {
      reset_pts_continuity();
      if (!parse_gop_with_tc(FileOffset::from_u64(f.at), &g) || g.pts <= kNoTime) continue;
      const int frame = int(std::lround((g.pts - origin) * fr / 90000.0));
      const int want = first_code + frame - tc25_to_frame(g.time_code, fr);
      if (want != shift) breaks.push_back({g.start, want - shift});
      shift = want;
    }
    m_.tc_breaks = std::move(breaks);
  }
  reset_pts_continuity();
  goto_offset(FileOffset(0u));
}

// Each stretch runs on from where the one before ended.
void DeMuxerProgram::place_segments_on_one_line() {
  if (segments_.empty()) return;
  double running = segments_[0].end_time;
  const double origin = segments_[0].start_time;
  for (size_t i = 1; i < segments_.size(); ++i) {
    segments_[i].delta = running - segments_[i].start_time;
    running += segments_[i].end_time - segments_[i].start_time;
  }
  segments_[0].delta = 0.0;
  m_.total_length = (running - origin) / 90000.0;
  m_.pts_timing = 1;
  for (const CutoffSegment& x : segments_)
    trace("PS::build_vro_segments (): segment at %.0f: %.0f-%.0f delta %.0f\n", x.start.to_double(), x.start_time,
          x.end_time, x.delta);
  goto_offset(FileOffset(0u));
}

int DeMuxerProgram::check_cutoff(int parts) {
  if (parts < 1) {
    trace("ERROR (PS::check_cutoff): n_segment <= 0\n");
    return 0;
  }
  const uint64_t size = src_.size.value();
  uint64_t step = sector_floor(size / (uint64_t(parts) * 2048) * 2048);
  if (step == 0) step = 2048;  // a short file: every sector
  int falls = 0;
  double prev = -1.0;
  for (uint64_t at = 0; at < size; at += step) {
    goto_offset(FileOffset::from_u64(at));
    const double scr = scan_packs(FileOffset::from_u64(std::min(size, at + step)), 1, nullptr);
    if (scr < 0) continue;
    if (prev >= 0 && scr < prev) ++falls;
    prev = scr;
  }
  goto_offset(FileOffset(0u));
  return falls;
}

int DeMuxerProgram::check(FileOffset end) {
  if (!m_.tc_inconsistent && !pts_inconsistent_ && end.value() == 0) return 0;
  const double length = m_.bit_rate_length;
  goto_offset(FileOffset(0u));
  FileOffset lo;
  const double scr_first = scan_packs(src_.end_data, 1, &lo);
  if (scr_first < 0) {
    trace("ERROR (check_timebase): no Pack header found for %.0f bytes\n", current_offset().to_double());
    return 1;
  }
  double scr_lo = scr_first;
  FileOffset hi = end.value() > 0 ? end : m_.last_gop.start;
  goto_offset(hi);
  double scr_hi = scan_packs(src_.end_data, 1, &hi);
  if (scr_hi < 0) {
    trace("ERROR (check_timebase): no Pack header found for %.0f bytes\n", current_offset().to_double());
    return 1;
  }
  if (scr_hi > scr_first && scr_hi > scr_first + length * 22500.0) return 0;
  // Down to neighbouring packs, so no GOP can start between them.
  const bool found = narrow_fall(&lo, &scr_lo, &hi, &scr_hi, 2048);
  vro_delta_ = 0.0;
  if (!found || scr_lo < scr_hi) return 1;
  const double delta = scr_lo - scr_hi;
  if (delta <= 0) return 0;
  GOP& last = m_.last_gop;
  if (last.pts <= kNoTime) return 1;
  // Worked out on copies: a reset that is not usable changes nothing.
  const double moved = last.pts + (scr_lo - scr_first);
  const double d = moved - scr_hi;
  if (length > 0) {
    const double q = d / (length * 90000.0);
    if (q <= 0.5 || q >= 2.0) return 1;
  } else {
    trace("ERROR (PS::check): bsf_length <= 0\n");
  }
  m_.pts_timing = 1;
  double r = get_frame_rate();
  if (r <= 0) {
    trace("ERROR (PS::check): get_frame_rate () <= 0\n");
    r = 30000.0 / 1001.0;
  }
  vro_offset_ = lo;
  // The clocks differ by more than the pictures do: the video behind the
  // join goes on right after the last picture before it.
  const double by_video = join_delta(hi);
  vro_delta_ = by_video > 0 ? by_video : delta;
  if (by_video > 0 && m_.video_start_pts > kNoTime) {
    last.pts += by_video;
    last.first_field = int((last.pts - m_.video_start_pts) / 90000.0 * r * 2 + 0.1);
  } else {
    last.pts = moved;
    last.first_field = int(d / 90000.0 * r * 2 + 0.1);
  }
  return 0;
}

double DeMuxerProgram::join_delta(FileOffset join) {
  const int estimate = std::max(get_gop_bytes_estimate(), 4096);
  double fr = get_frame_rate();
  if (fr <= 0) fr = 30000.0 / 1001.0;
  const double keep = vro_delta_;
  vro_delta_ = 0.0;
  uint64_t from = join.value() > 2 * uint64_t(estimate) ? sector_floor(join.value() - 2 * uint64_t(estimate)) : 0;
  goto_offset(FileOffset::from_u64(from));
  GOP g, before;
  double result = 0.0;
  for (int guard = 0; guard < 1000; ++guard) {
    if (parse_gop(&g, 0, 0, 0) <= 0) break;
    if (g.start.greater_or_equal(join)) {
      if (before.pic_count > 0 && before.pts > kNoTime && g.pts > kNoTime)
        result = before.pts + before.total_fields * 45000.0 / fr - g.pts;
      break;
    }
    before = g;
    goto_offset(g.end);
  }
  vro_delta_ = keep;
  reset_pts_continuity();
  skip_count_ = 0;
  return result;
}
