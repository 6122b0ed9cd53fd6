// The search for the places where GOP time codes start again (recordings
// joined one after another, each part's codes from its own start): between
// two GOPs whose codes do not run on at the pace of the bytes between, it
// probes until each break lies between two neighbours. It reads through a
// ScanSource only, so it runs as well over a synthetic source.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/file_offset.h"
#include "foundation/gop.h"
#include "foundation/timecode.h"
#include "demux/gop_headers.h"
#include "demux/read_buffer.h"
#include "demux/scan_source.h"

// The points of a file where the time codes are sampled: 16, or one a GiB
// in larger files.
inline int tc_sample_count(uint64_t size) { return size > (uint64_t(16) << 30) ? int(size >> 30) : 16; }
inline FileOffset tc_sample_point(uint64_t size, int count, int i) {
  return FileOffset::from_u64(size / uint64_t(count + 1) * uint64_t(i));
}

// Each break of the codes along first, gops, last, as on_break(where,
// frames): where a GOP's code is not the one the GOP before it runs on to,
// by more than a frame, and the frames it must gain to run on. A code that
// cannot be read runs on.
template <class OnBreak>
void for_each_tc_break(double fr, const LGOP& first, const std::vector<HeaderGop>& gops, const LGOP& last,
                       OnBreak on_break) {
  int expect = tc25_to_frame(first.time_code, fr) + first.frames();
  auto step = [&](uint64_t start, uint32_t code, int frames) {
    const int got = !time_code_readable(code) ? expect : tc25_to_frame(code, fr);
    if (std::abs(got - expect) > 1) on_break(start, expect - got);
    expect = got + frames;
  };
  for (const HeaderGop& g : gops) step(g.start, g.time_code, g.frames());
  step(last.start.value(), last.time_code, last.frames());
}

// Whether the breaks for_each_tc_break finds are the same whether or not
// the full parse takes each intra_only GOP's next GOP into it: the code
// behind every such GOP runs on from it exactly (or cannot be read).
inline bool intra_gops_run_on(double fr, const LGOP& first, const std::vector<HeaderGop>& gops, const LGOP& last) {
  int expect = tc25_to_frame(first.time_code, fr) + first.frames();
  int behind_intra = -1;  // where the code behind an intra_only GOP must be
  auto step = [&](uint32_t code, int frames, bool intra_only) {
    const int got = !time_code_readable(code) ? expect : tc25_to_frame(code, fr);
    if (behind_intra >= 0 && got != behind_intra) return false;
    behind_intra = intra_only ? got + frames : -1;
    expect = got + frames;
    return true;
  };
  for (const HeaderGop& g : gops)
    if (!step(g.time_code, g.frames(), g.intra_only)) return false;
  return step(last.time_code, last.frames(), false);
}

class RestartSearch {
 public:
  // A time-code break: from `at` on, the codes need `frames` more to count
  // on from the parts before it.
  struct TcBreak {
    FileOffset at;
    int frames;
  };
  // A GOP of the break search: its start and time code, and the rest once
  // its bytes have been read (full).
  struct TcNode {
    LGOP g;
    bool full = false;
    int header_rate = 0;  // bit/s of a constant-rate sequence header opening it
  };
  struct TcRestarts {
    std::vector<TcBreak> breaks;
    double bytes_per_frame = 0;  // of the GOPs read whole
  };

  // A join's length with the breaks' frames added to its last GOP's code.
  struct Corrected {
    int last_frame = 0;  // the last GOP's code in frames, run on across the breaks
    double length = 0;   // seconds from the first GOP's code to the last GOP's end
  };
  // *out from the codes of first and last and the breaks found; false where
  // that length disagrees (by five times or more) with both the length the
  // header's rate gives (bit_rate_length, 0: none) and the one the bytes a
  // frame of the GOPs read whole give over file_bytes: then the breaks are
  // not to be trusted.
  static bool corrected_length(double fr, const LGOP& first, const LGOP& last, const TcRestarts& found,
                               double bit_rate_length, double file_bytes, Corrected* out);

  // The frames the breaks before `at` (breaks in file order) add to its
  // time code.
  static int correction_at(const std::vector<TcBreak>& breaks, FileOffset at) {
    int frames = 0;
    for (const TcBreak& b : breaks) {
      if (at.less(b.at)) break;
      frames += b.frames;
    }
    return frames;
  }

  explicit RestartSearch(ScanSource& source) : src_(source) {}
  RestartSearch(const RestartSearch&) = delete;
  RestartSearch& operator=(const RestartSearch&) = delete;

  // The time-code breaks from the first GOP with a code to the last GOP,
  // given with any GOPs sampled between them in file order; given the two
  // ends only, the points of the file sampled_tc_goes_back reads are probed
  // (their headers only where they read plainly). True when it probed the
  // file; false when the headers of every GOP between told the breaks (the
  // file was not read through the source's parser then). walk false: the
  // probes alone, never every GOP's headers (an open that may estimate).
  bool find(const std::vector<LGOP>& given, TcRestarts* out, bool walk = true);
  // Elementary video: the breaks from the headers of every GOP between the
  // ends given (exactly two), read at the pace of a copy; false where they
  // cannot tell (not a plain file, a header unread, the file changed).
  bool walk_every_header(const std::vector<LGOP>& given, TcRestarts* out);

 private:
  void find_tc_breaks(TcNode& a, TcNode& b, std::vector<TcBreak>* breaks, int* budget);
  bool runs_at_pace(TcNode& a, TcNode& b);
  bool runs_at_sampled_pace(const TcNode& a, TcNode& b);
  bool runs_at_header_rate(const TcNode& a, const TcNode& b) const;
  bool probe_tc_node(FileOffset from, TcNode* n);
  bool probe_toward_restart(FileOffset from, const TcNode& b, TcNode* m);
  uint64_t last_gop_header_before(FileOffset from, FileOffset to);
  // The GOP at n's start read from its headers, as complete_tc_node reads
  // it; false where the headers cannot tell.
  bool tc_node_from_headers(TcNode* n);
  // parse_gop_with_tc from `from` for the search, once for each place.
  bool parse_tc_probe(FileOffset from, LGOP* g);
  bool complete_tc_node(TcNode* n);
  void count_whole(const LGOP& g) {
    whole_bytes_ += g.byte_length;
    whole_frames_ += g.frames();
  }

  ScanSource& src_;
  double fr_ = 0;
  double bytes_per_frame_ = 0;
  bool peek_ = false;  // probes read only headers; a GOP is read where its length decides
  bool failed_ = false;  // a full read disagreed with its headers
  int rate_splits_ = 0;  // probes left for a change of rate alone
  int steady_frames_ = 0;  // a GOP this long or longer shows its part's rate
  double whole_bytes_ = 0, whole_frames_ = 0;  // of the GOPs the search read whole
  uint64_t peek_budget_ = 0;
  bool walk_headers_ = false;  // GOPs may be read from their headers alone
  std::unique_ptr<uint8_t[]> walk_buffer_;
  int restart_code_ = 0;  // the first GOP's code, in frames: where parts mostly start
  double gop_bytes_ = 0;  // average bytes of a GOP sampled
  // A program stream: probes read through its packets, and its GOPs span
  // more of the file than their video bytes (the file's bytes a frame and
  // a GOP, of the GOPs sampled).
  bool packets_ = false;
  double span_per_frame_ = 0, span_per_gop_ = 0;
  ByteWindow window_;
  // Header probes that found a GOP: a probe from anywhere in [from, start]
  // finds the same one.
  struct Peeked {
    uint64_t from;
    FileOffset start;
    uint32_t time_code;
    int header_rate;
  };
  std::vector<Peeked> peeked_;
  // Scans back from a GOP start: the last GOP header before it.
  struct ScannedBack {
    FileOffset to;
    uint64_t header;
  };
  std::vector<ScannedBack> back_;
  // GOPs read whole, by where the read started: the search comes back to
  // a GOP's start (its own, its neighbour's end) and would read it again.
  struct Parsed {
    bool found;
    LGOP g;
  };
  std::map<uint64_t, Parsed> parsed_;
};
