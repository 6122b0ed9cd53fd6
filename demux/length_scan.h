// The length scan's looks at a file's GOP time codes: whether they run on
// from the first GOP to the last, read from samples spread over the file or
// from every GOP's headers. Where they may not, the restart search
// (demux/restart_search.h) finds where they start again. Both read through
// a ScanSource only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/gop.h"
#include "foundation/thread_flag_scope.h"
#include "demux/gop_headers.h"
#include "demux/restart_search.h"
#include "demux/scan_source.h"

// While one lives on a thread, opens there may answer a file's length from
// samples where only a walk over every GOP header would be exact (a window
// showing its first frame at once); such a length is marked estimated, and
// the opens after it copy the estimate from the cache until
// length_scan_exact replaces it.
class LengthEstimateScope : public ThreadFlagScope<LengthEstimateScope> {};

// While one lives on a thread, opens of elementary video measure the
// stream's ends alone (its first GOP and its last): whether the time codes
// run on between them goes unasked, so the length is the codes' or the bit
// rate's. For callers that take GOPs by place and count no frames (a cut to
// the end); such a demultiplexer is not cached for the opens after it.
class GopEndsOnlyScope : public ThreadFlagScope<GopEndsOnlyScope> {};

// Measures a file opened from an estimate exactly (every GOP header read,
// at the pace of a copy) and puts the result in place of the estimate in
// the process-wide caches, so that the opens after it are exact. Off the
// window thread. True when an estimate was replaced; false when the file's
// length was exact already, the file cannot be opened, or read_stopped()
// ended the walk (the file is then measured afresh at its next open).
bool length_scan_exact(const char* name);
// Whether an open of the file now would copy such an estimate from the
// caches (an editor window's walk over it has not ended yet).
bool length_estimated_now(const char* name);

class LengthScan {
 public:
  explicit LengthScan(ScanSource& source) : src_(source) {}

  // The time codes of GOPs spread over the file run backwards somewhere: a
  // joined file whose parts restart their time codes. *samples: first, the
  // GOPs read at the sample points, last, in file order.
  bool sampled_tc_goes_back(const LGOP& first, const LGOP& last, std::vector<LGOP>* samples);
  // The cheap side of the restart search: the same points of the file, each
  // read only up to its GOP's first picture. True when the codes clearly run
  // on from sample to sample, at about the pace of the bytes between.
  bool sampled_tc_run_on(const LGOP& first, const LGOP& last);
  // Every GOP from first to last read from its headers, where the file
  // holds few GOPs: 1 the codes run on frame for frame (*headers then holds
  // the GOPs between), 0 they do not, -1 the headers cannot tell.
  int header_tc_run_on(const LGOP& first, const LGOP& last, int gops_seen, double bytes_seen,
                       std::vector<HeaderGop>* headers);
  // Whether the codes run on from first to last as every GOP's headers
  // show (a file of few GOPs: then kept in *headers; a larger one: its
  // breaks in *walked, *exact set) or, under a LengthEstimateScope where
  // only that walk would be exact, as the samples show (*estimated set);
  // if not, the restart search looks where they start again.
  bool codes_run_on(const LGOP& first, const LGOP& last, int gops_seen, double bytes_seen,
                    std::vector<HeaderGop>* headers, RestartSearch::TcRestarts* walked, bool* exact, bool* estimated);

 private:
  ScanSource& src_;
};
