// The restart search: probes between GOPs whose time codes do not run on
// at the pace of the bytes between, until each break lies between two
// neighbours.
#include "demux/restart_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "demux/gop_headers.h"
#include "foundation/fresh_pages.h"
#include "foundation/start_code.h"
#include "foundation/stream_kind.h"
#include "foundation/timecode.h"

namespace {

// Frames of the elementary video in [from, to), counted from its picture
// headers (a field picture is half a frame, a repeated field half more):
// what a stretch whose GOP headers cannot be read still holds. 0 for a
// stretch too long to read for this.
int frames_in_stretch(ScanSource& src, uint64_t from, uint64_t to) {
  constexpr uint64_t kMost = 64u << 20;
  constexpr int kChunk = 1 << 20, kReach = 8;  // a start code and what the count reads behind it
  if (to <= from || to - from > kMost) return 0;
  std::vector<uint8_t> buf(size_t(kChunk + kReach));
  int fields = 0, pending = 0;
  for (uint64_t at = from; at < to;) {
    const int want = int(std::min<uint64_t>(uint64_t(kChunk) + kReach, to - at));
    const int got = src.read_at(FileOffset::from_u64(at), buf.data(), want);
    if (got <= 0) break;
    // Start codes that begin in the first `scan` bytes; the rest come again
    // at the front of the next read.
    const int scan = got < want || at + uint64_t(got) >= to ? got : got - kReach;
    StartCodeCursor c(buf.data(), got);
    while (c.find_if([](uint8_t code) { return code == 0x00 || code == 0xB5; }) && c.offset() < scan) {
      const int64_t i = c.offset();
      if (c.code() == 0x00) {
        fields += pending;
        pending = 2;
      } else if (pending && i + 8 <= got && buf[size_t(i) + 4] >> 4 == 8) {
        const int structure = buf[size_t(i) + 6] & 3, repeat = (buf[size_t(i) + 7] >> 1) & 1;
        pending = structure == 3 ? 2 + repeat : 1;
      }
    }
    if (scan <= 0) break;
    at += uint64_t(scan);
  }
  fields += pending;
  return (fields + 1) / 2;
}

}  // namespace

// The headers of every GOP between give each break exactly where samples
// could miss a part.
bool RestartSearch::walk_every_header(const std::vector<LGOP>& given, TcRestarts* out) {
  std::vector<HeaderGop> walked;
  if (!(given.size() == 2 && src_.elementary_video() && src_.headers_between(given.front(), given.back(), &walked) &&
        walked.back().end == given.back().start.value()))
    return false;
  if (!intra_gops_run_on(src_.frame_rate(), given.front(), walked, given.back())) return false;
  out->breaks.clear();
  for_each_tc_break(src_.frame_rate(), given.front(), walked, given.back(),
                    [&](uint64_t at, int frames) { out->breaks.push_back({FileOffset::from_u64(at), frames}); });
  double frames = given.front().frames() + given.back().frames();
  for (const HeaderGop& g : walked) frames += g.frames();
  out->bytes_per_frame = double(given.back().end.value() - given.front().start.value()) / frames;
  return true;
}

bool RestartSearch::corrected_length(double fr, const LGOP& first, const LGOP& last, const TcRestarts& found,
                                     double bit_rate_length, double file_bytes, Corrected* out) {
  int correction = 0;
  for (const TcBreak& b : found.breaks) correction += b.frames;
  out->last_frame = tc25_to_frame(last.time_code, fr) + correction;
  out->length = (out->last_frame + last.frames() - tc25_to_frame(first.time_code, fr)) / fr;
  // The corrected length must agree with the stream's bytes: by the header's
  // bit rate, or by the rate of the GOPs sampled (the first part's header
  // may state a rate far from the later parts').
  auto agrees = [length = out->length](double other) {
    return other > 0 && length > 0 && std::max(length / other, other / length) < 5;
  };
  const double sampled_length = found.bytes_per_frame > 0 ? file_bytes / found.bytes_per_frame / fr : 0.0;
  return !(bit_rate_length > 0 && !agrees(bit_rate_length) && !agrees(sampled_length));
}

bool RestartSearch::find(const std::vector<LGOP>& given, TcRestarts* out, bool walk) {
  if (walk && walk_every_header(given, out)) return false;
  const double fr = src_.frame_rate();
  const uint64_t size = src_.file_size();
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
  fr_ = fr;
  bytes_per_frame_ = frames > 0 ? bytes / frames : 0;
  peek_budget_ = 2 * uint64_t(std::max(src_.gop_bytes_estimate(), 65536));
  restart_code_ = tc25_to_frame(given.front().time_code, fr);
  gop_bytes_ = whole > 0 ? bytes / whole : 0;
  packets_ = src_.program_packets();
  span_per_frame_ = frames > 0 ? span / frames : 0;
  span_per_gop_ = whole > 0 ? span / whole : 0;
  std::vector<TcNode> nodes;
  // A GOP read whole takes the bytes the probes around it have read.
  src_.lend_window(&window_);
  // Elementary video: GOPs read from their headers alone where they read
  // plainly.
  walk_headers_ = src_.elementary_video() && src_.plain_file();
  for (peek_ = true;; peek_ = false) {
    nodes.clear();
    for (const LGOP& g : given) {
      if (given.size() == 2 && &g == &given.back()) {
        const int count = tc_sample_count(size);
        for (int i = 1; i <= count; ++i) {
          TcNode n;
          const FileOffset at = tc_sample_point(size, count, i);
          if (!at.greater(nodes.back().g.start) || !probe_tc_node(at, &n)) continue;
          if (n.g.start.greater(nodes.back().g.start) && n.g.start.less(g.start)) nodes.push_back(n);
        }
      }
      TcNode n{g, g.byte_length > 0};
      TcNode at_start;
      if (peek_ && src_.elementary_video() && probe_tc_node(g.start, &at_start) && at_start.g.start.equals(g.start))
        n.header_rate = at_start.header_rate;
      nodes.push_back(n);
    }
    failed_ = false;
    whole_bytes_ = whole_frames_ = 0;
    // Probes in proportion to the GOPs the file may hold: a join of many
    // short parts has a restart every few GOPs.
    const int gops = int(std::min<double>(gop_bytes_ > 0 ? double(size) / gop_bytes_ : 0, 1 << 20));
    rate_splits_ = std::max(400, gops / 2);
    steady_frames_ = std::max(2 * src_.average_gop_length() / 3, 6);
    out->breaks.clear();
    int budget = std::max(2000, 6 * gops);
    for (size_t i = 1; i < nodes.size(); ++i) find_tc_breaks(nodes[i - 1], nodes[i], &out->breaks, &budget);
    if (!failed_ || !peek_) break;
  }
  src_.lend_window(nullptr);
  // Every GOP read whole: a fairer mix of the parts than the ends alone (a
  // system stream's samples were all read whole).
  out->bytes_per_frame = src_.elementary_video() && whole_frames_ > 0
                             ? (bytes + whole_bytes_) / (frames + whole_frames_)
                             : bytes_per_frame_;
  return true;
}

// Finds the time-code breaks between two GOPs a and b (a before b). Where
// the codes between them do not run on frame for frame at the pace of the
// bytes between, probes in between until each break lies between two
// neighbours. A break adds the frames its neighbours' codes lose (or gain)
// to `breaks`, in file order. With peek_ the probes read only GOP headers,
// aimed where a restart is likely, and a GOP's bytes are read only where its
// length or end decides: fewer reads when restarts are dense.
void RestartSearch::find_tc_breaks(TcNode& a, TcNode& b, std::vector<TcBreak>* breaks, int* budget) {
  if (--*budget < 0 || failed_) return;
  const int got = tc25_to_frame(b.g.time_code, fr_);
  auto between = [&](const TcNode& m) { return m.g.start.greater(a.g.start) && m.g.start.less(b.g.start); };
  TcNode m;
  const int code_a = tc25_to_frame(a.g.time_code, fr_);
  if (peek_ && got <= code_a) {
    // Codes that do not run on ask for a probe whatever a's length, and a
    // GOP found between a and b shows they are not neighbours.
    const uint64_t mid = a.g.start.value() + (b.g.start.value() - a.g.start.value()) / 2;
    if ((probe_toward_restart(a.g.start, b, &m) && between(m)) ||
        (probe_tc_node(FileOffset::from_u64(mid), &m) && between(m))) {
      find_tc_breaks(a, m, breaks, budget);
      find_tc_breaks(m, b, breaks, budget);
      return;
    }
  }
  if (!complete_tc_node(&a)) return;
  const LGOP& ga = a.g;
  const int expect = tc25_to_frame(ga.time_code, fr_) + ga.frames();
  auto add_break = [&]() {
    if (std::abs(got - expect) > 1) breaks->push_back({b.g.start, expect - got});
  };
  if (ga.end.equals(b.g.start)) {
    add_break();
    return;
  }
  // A system stream's GOPs carry no header rates and mix in other streams'
  // packets: its codes are held to the sampled pace only.
  if (src_.elementary_video() ? runs_at_header_rate(a, b) || runs_at_pace(a, b) : runs_at_sampled_pace(a, b)) return;
  // Probe where b's part would start, the middle, or the GOP behind a when
  // the middle holds no other GOP start.
  // A part's first GOP where b's code puts it is taken; any other GOP
  // found there is not: the middle splits more evenly.
  bool ok = peek_ && probe_toward_restart(ga.end, b, &m) && between(m) &&
            tc25_to_frame(m.g.time_code, fr_) == restart_code_;
  if (!ok)
    ok = probe_tc_node(FileOffset::from_u64(ga.end.value() + (b.g.start.value() - ga.end.value()) / 2), &m) &&
         between(m);
  if (!ok) ok = probe_tc_node(ga.end, &m) && between(m);
  if (!ok) {
    // No coded GOP between them: a and b are neighbours across a damaged
    // stretch (in a system stream, one step at b). Elementary video keeps
    // the frames the stretch's pictures hold.
    if (src_.elementary_video()) {
      const int lost = frames_in_stretch(src_, ga.end.value(), b.g.start.value());
      if (std::abs(got - expect - lost) > 1) breaks->push_back({b.g.start, expect + lost - got});
    } else {
      breaks->push_back({b.g.start, expect - got});
    }
    return;
  }
  find_tc_breaks(a, m, breaks, budget);
  find_tc_breaks(m, b, breaks, budget);
}

// Codes that run on at about the pace of the bytes between are taken as
// one run: a restart hides where they gain far less (or far more) than the
// bytes hold. bytes_per_frame 0: only codes that run backwards count.
bool RestartSearch::runs_at_sampled_pace(const TcNode& a, TcNode& b) {
  const LGOP& ga = a.g;
  const int got = tc25_to_frame(b.g.time_code, fr_);
  const int expect = tc25_to_frame(ga.time_code, fr_) + ga.frames();
  if (got < expect - 1) return false;
  const double bpf = bytes_per_frame_;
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
    if (!complete_tc_node(&b)) return true;
    off_pace = got - expect > 4 * span_frames + std::max(ga.frames(), b.g.frames()) + 1;
  }
  return !off_pace;
}

// Whether the codes from a (read whole) to b gain the frames the bytes
// from a's end to b hold at the constant rate both their sequence headers
// state: the GOPs between need not be read to vouch for them. A restart
// shows as frames lost (a part's first GOP, lighter while the decoder's
// buffer fills, gives back only a few): the slack is tight.
bool RestartSearch::runs_at_header_rate(const TcNode& a, const TcNode& b) const {
  if (a.header_rate <= 0 || a.header_rate != b.header_rate || fr_ <= 0) return false;
  const int frames = tc25_to_frame(b.g.time_code, fr_) - tc25_to_frame(a.g.time_code, fr_) - a.g.frames();
  if (frames <= 0) return false;
  const double want = double(b.g.start.value() - a.g.end.value()) * 8.0 * fr_ / a.header_rate;
  constexpr double kSlack = 0.02;
  return std::abs(frames - want) <= kSlack * want + 2;
}

// Whether the codes from a (read whole) to b gain the frames the bytes
// between hold, at the rate of a's GOP or of b's: then no restart hides
// between them. A restart shows as a step of the codes, or, where the parts
// joined differ in rate, as a change of rate between a and b.
bool RestartSearch::runs_at_pace(TcNode& a, TcNode& b) {
  const int got = tc25_to_frame(b.g.time_code, fr_);
  const int expect = tc25_to_frame(a.g.time_code, fr_) + a.g.frames();
  if (got < expect - 1) return false;
  if (!complete_tc_node(&b)) return false;
  // GOP sizes of one recording vary a little about its rate; a part's first
  // GOP is lighter (the decoder's buffer fills), and a short GOP (a part's
  // last) is mostly its I picture: its rate says nothing.
  auto rate = [&](const LGOP& g) {
    return g.frames() > 0 && g.frames() >= steady_frames_ ? double(g.byte_length) / g.frames() : 0.0;
  };
  const double ra = rate(a.g), rb = rate(b.g);
  if (ra <= 0 && rb <= 0) return false;
  // Only two GOPs of one rate vouch for the bytes between; else the stretch
  // is split while the probes for that last.
  constexpr double kSameRate = 1.25, kSlack = 0.1;
  const bool same = ra > 0 && rb > 0 && std::max(ra, rb) <= kSameRate * std::min(ra, rb);
  if (!same && rate_splits_-- > 0) return false;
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
bool RestartSearch::probe_toward_restart(FileOffset from, const TcNode& b, TcNode* m) {
  const int got = tc25_to_frame(b.g.time_code, fr_);
  // A program stream's GOPs share the file with other streams' packets.
  double bpf = packets_ && span_per_frame_ > 0 ? span_per_frame_ : bytes_per_frame_;
  // A constant rate b's sequence header states is b's part's own.
  if (b.header_rate > 0) bpf = b.header_rate / 8.0 / fr_;
  const double before = (got - restart_code_ + 2) * bpf;
  const uint64_t span = b.g.start.value() - from.value();
  // Within a few GOPs the GOP right before b is the one to look at anyway.
  bool back = double(span) <= 4 * gop_bytes_;
  if (bpf > 0 && got >= restart_code_ && before < double(span) &&
      probe_tc_node(FileOffset::from_u64(b.g.start.value() - uint64_t(before)), m)) {
    if (m->g.start.greater(from) && m->g.start.less(b.g.start)) return true;
    back = back || m->g.start.equals(b.g.start);
  }
  if (!back) return false;
  if (packets_) {
    // b's neighbour, or a GOP close before it, starts about a GOP's bytes
    // before b.
    const uint64_t at = b.g.start.value() - std::min<uint64_t>(span, uint64_t(span_per_gop_));
    return span_per_gop_ > 0 && at > from.value() && probe_tc_node(FileOffset::from_u64(at), m) &&
           m->g.start.greater(from) && m->g.start.less(b.g.start);
  }
  // Only the bytes of an elementary stream are its headers: a system
  // stream's packets carry them in pieces.
  if (!src_.elementary_video()) return false;
  // A sequence header and its extensions lie this close before a GOP
  // header: a probe from there takes them in.
  constexpr uint64_t kLead = 1024;
  const uint64_t q = last_gop_header_before(from, b.g.start);
  if (q <= from.value()) return false;
  if (!probe_tc_node(FileOffset::from_u64(std::max(from.value(), q > kLead ? q - kLead : 0)), m) ||
      !m->g.start.greater(from) || !m->g.start.less(b.g.start))
    return false;
  // Its neighbour b decides by its length: read it whole while the scan's
  // bytes are at hand.
  return complete_tc_node(m);
}

// Offset of the last GOP header in [from, to), read backwards from `to`
// in pieces up to peek_budget_ bytes; `from` when there is none.
uint64_t RestartSearch::last_gop_header_before(FileOffset from, FileOffset to) {
  constexpr int kPiece = 65536;
  const uint64_t lo = from.value();
  // A scan back from the same GOP answers again where it found a header at
  // or after `from`.
  for (const ScannedBack& p : back_)
    if (p.to.equals(to) && p.header >= lo) return p.header;
  uint64_t hi = to.value();
  const uint64_t floor = hi > lo + peek_budget_ ? hi - peek_budget_ : lo;
  while (hi > floor) {
    // The piece reaches 3 bytes past hi: a start code across hi is whole.
    const uint64_t start = hi > floor + (kPiece - 3) ? hi - (kPiece - 3) : floor;
    const int want = int(std::min<uint64_t>(hi + 3, to.value()) - start);
    int n = 0;
    const uint8_t* b = src_.window_bytes(&window_, start, want, &n);
    if (n < 4) break;
    StartCodeCursor sc(b, n);
    int64_t last = -1;
    while (sc.find(0xB8))
      if (start + uint64_t(sc.offset()) < to.value()) last = sc.offset();
    if (last >= 0) {
      back_.push_back({to, start + uint64_t(last)});
      return start + uint64_t(last);
    }
    hi = start;
  }
  return lo;
}

// The first GOP with a time code at or after `from`: from its headers alone
// where they read plainly, else read whole.
bool RestartSearch::probe_tc_node(FileOffset from, TcNode* n) {
  if (peek_) {
    FileOffset start;
    uint32_t code = 0;
    int rate = 0;
    // A probe into a program stream's packets from elsewhere may read them
    // otherwise: only one from the same point is answered again.
    const auto seen = std::find_if(peeked_.begin(), peeked_.end(), [&](const Peeked& p) {
      return packets_ ? p.from == from.value() : p.from <= from.value() && from.value() <= p.start.value();
    });
    bool found = seen != peeked_.end();
    if (found) {
      start = seen->start;
      code = seen->time_code;
      rate = seen->header_rate;
    } else if (packets_) {
      found = src_.peek_gop_start(from, &start, &code) == 1;
      if (found) peeked_.push_back({from.value(), start, code, 0});
    } else if (src_.peek_gop_time_code(from, peek_budget_, &window_, &start, &code, &rate) == 1) {
      found = true;
      // A probe from inside the headers that open a GOP misses its sequence
      // header, and would take the GOP to start at its GOP header: the GOP
      // starts at the sequence header right before, where only extensions
      // and user data lie between (a probe from further back may meet the
      // GOP before it first).
      constexpr uint64_t kLead = 1024;
      const uint64_t at = start.value();
      int got = 0;
      const uint8_t* h = src_.window_bytes(&window_, at, 4, &got);
      if (got == 4 && h[3] == 0xB8 && at < from.value() + kLead && from.value() > 0) {
        const uint64_t lo = at > kLead ? at - kLead : 0;
        int held = 0;
        const uint8_t* b = src_.window_bytes(&window_, lo, int(at - lo), &held);
        int64_t seq = -1;
        StartCodeCursor sc(b, held);
        while (sc.next()) {
          if (sc.code() == 0xB3) seq = sc.offset();
          else if (sc.code() != 0xB5 && sc.code() != 0xB2) seq = -1;
        }
        FileOffset again;
        uint32_t again_code = 0;
        int again_rate = 0;
        if (seq >= 0 && held == int(at - lo) &&
            src_.peek_gop_time_code(FileOffset::from_u64(lo + uint64_t(seq)), peek_budget_, &window_, &again,
                                    &again_code, &again_rate) == 1 &&
            again.value() == lo + uint64_t(seq) && again_code == code) {
          start = again;
          rate = again_rate;
        }
      }
      peeked_.push_back({from.value(), start, code, rate});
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
  if (!parse_tc_probe(from, &n->g)) return false;
  n->full = true;
  n->header_rate = 0;
  count_whole(n->g);
  return true;
}

bool RestartSearch::parse_tc_probe(FileOffset from, LGOP* g) {
  const bool plain = !src_.parse_carries_over();
  if (plain) {
    const auto seen = parsed_.find(from.value());
    if (seen != parsed_.end()) {
      if (seen->second.found) *g = seen->second.g;
      return seen->second.found;
    }
  }
  LGOP read;
  const bool found = src_.parse_gop_with_tc(from, &read);
  if (found) *g = read;
  if (plain && !src_.parse_carries_over()) parsed_.emplace(from.value(), Parsed{found, found ? LGOP(read) : LGOP()});
  return found;
}

// Reads a probed GOP whole; a GOP that reads otherwise than its headers
// said fails the search (the caller repeats it reading every GOP).
bool RestartSearch::complete_tc_node(TcNode* n) {
  if (n->full) return true;
  if (tc_node_from_headers(n)) {
    count_whole(n->g);
    return true;
  }
  LGOP g;
  if (!parse_tc_probe(n->g.start, &g) || !g.start.equals(n->g.start) || g.time_code != n->g.time_code) {
    failed_ = true;
    return false;
  }
  n->g = g;
  n->full = true;
  count_whole(g);
  return true;
}

bool RestartSearch::tc_node_from_headers(TcNode* n) {
  // Beyond this a full parse splits a GOP.
  constexpr uint64_t kMaxGopBytes = uint64_t(4) << 20;
  const uint64_t start = n->g.start.value();
  const uint64_t size = src_.file_size();
  if (!walk_headers_ || start >= size) return false;
  // One buffer for every GOP of the search, read a stretch at a time: a
  // GOP's pages mapped in cost more than its bytes copied.
  if (!walk_buffer_) {
    walk_buffer_.reset(new (std::nothrow) uint8_t[kGopWalkStretch]);
    if (!walk_buffer_) return false;
    populate_fresh_pages(walk_buffer_.get(), size_t{kGopWalkStretch});
  }
  auto read = [&](uint64_t at, uint8_t* dst, int64_t count) {
    return int64_t(std::max(src_.read_at(FileOffset::from_u64(at), dst, int(count)), 0));
  };
  std::vector<HeaderGop> gops;
  if (!walk_gop_headers_read(read, walk_buffer_.get(), kGopWalkStretch, start,
                             int64_t(std::min(size - start, kMaxGopBytes)), src_.video_version(), -1, &gops, 1) ||
      gops.size() != 1 || gops[0].start != start || gops[0].time_code != n->g.time_code)
    return false;
  n->g.end = FileOffset::from_u64(gops[0].end);
  n->g.byte_length = int(gops[0].end - start);
  n->g.total_fields = gops[0].fields;
  n->full = true;
  return true;
}

