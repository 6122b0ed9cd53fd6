// The length scan's looks at the time codes of a file: whether they run
// on from its first GOP to its last, from samples or from every GOP's
// headers, before the restart search is asked where they start again.
#include "demux/length_scan.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "demux/restart_search.h"
#include "foundation/timecode.h"

// The time codes of GOPs spread over the file run backwards somewhere: a
// joined file whose parts restart their time codes.
bool LengthScan::sampled_tc_goes_back(const LGOP& first, const LGOP& last, std::vector<LGOP>* samples) {
  const double fr = src_.frame_rate();
  const uint64_t size = src_.file_size();
  const int count = tc_sample_count(size);
  samples->clear();
  samples->push_back(first);
  LGOP g;
  for (int i = 1; i <= count; ++i) {
    const FileOffset at = tc_sample_point(size, count, i);
    if (!at.greater(samples->back().start)) continue;
    if (!src_.parse_gop_with_tc(at, &g) || !g.start.greater(samples->back().start) || !g.start.less(last.start))
      continue;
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

// The cheap side of the restart search: the same points of the file, each
// read only up to its GOP's first picture. True when the codes clearly run
// on from sample to sample, at about the pace of the bytes between; then
// the search would find nothing either. A sample GOP's length is not read,
// so codes must gain well over the longest GOP known between two samples;
// anything closer or odd is left to the search.
bool LengthScan::sampled_tc_run_on(const LGOP& first, const LGOP& last) {
  const double fr = src_.frame_rate();
  const uint64_t size = src_.file_size();
  const int count = tc_sample_count(size);
  const int gop_frames = std::max({first.frames(), last.frames(), src_.average_gop_length()});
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
  const uint64_t budget = 2 * uint64_t(std::max(src_.gop_bytes_estimate(), 65536));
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
    if (src_.peek_gop_time_code(at, budget, &piece, &start, &code) != 1) return false;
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
int LengthScan::header_tc_run_on(const LGOP& first, const LGOP& last, int gops_seen, double bytes_seen,
                                 std::vector<HeaderGop>* headers) {
  constexpr int kMaxGops = 48;
  constexpr uint64_t kMaxBytes = uint64_t(64) << 20;
  const uint64_t size = src_.file_size();
  if (gops_seen <= 0 || size > kMaxBytes || double(size) > kMaxGops * (bytes_seen / gops_seen)) return -1;
  std::vector<HeaderGop> gops;
  // A GOP of I pictures alone may be the full parse's otherwise: the
  // numbering the headers give is left to the walk's own checks.
  if (!src_.headers_between(first, last, &gops) ||
      std::any_of(gops.begin(), gops.end(), [](const HeaderGop& g) { return g.intra_only; }))
    return -1;
  bool on = true;
  for_each_tc_break(src_.frame_rate(), first, gops, last, [&](uint64_t, int) { on = false; });
  if (!on) return 0;
  *headers = std::move(gops);
  return 1;
}

bool LengthScan::codes_run_on(const LGOP& first, const LGOP& last, int gops_seen, double bytes_seen,
                              std::vector<HeaderGop>* headers, RestartSearch::TcRestarts* walked, bool* exact,
                              bool* estimated) {
  *exact = false;
  *estimated = false;
  const int few = header_tc_run_on(first, last, gops_seen, bytes_seen, headers);
  if (few == 1) return true;
  // Samples miss codes that jump ahead at each join yet keep near the
  // bytes' pace (parts whose codes run on from one to the next, not frame
  // for frame): where the headers read plainly, every one of them decides.
  // An editor window's open: the samples now, the walk in the background.
  if (few < 0 && LengthEstimateScope::active()) {
    *estimated = true;
    return sampled_tc_run_on(first, last);
  }
  if (few < 0) {
    if (RestartSearch(src_).walk_every_header({first, last}, walked)) {
      *exact = true;
      return walked->breaks.empty();
    }
    // A header the walk cannot read (damage): the search's probes, which
    // read on past it, decide instead of the samples.
    return false;
  }
  return sampled_tc_run_on(first, last);
}
