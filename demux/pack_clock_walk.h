// Every place where a program stream's pack clock falls back: recordings
// joined one behind another each start their clock again. Found by reading
// every pack header of the file in order, so no join is missed between
// samples.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// The clock of the pack header at b: MPEG-2 (at least 14 bytes) or MPEG-1
// (at least 12), in 90 kHz ticks.
double ps_pack_scr(const uint8_t* b);
// The marker bits of a pack header at b (at least 14 bytes) hold: a pack
// found by a scan is one and not payload bytes alike.
bool ps_pack_markers_hold(const uint8_t* b);

struct PackClockFall {
  uint64_t at = 0;      // offset of the first pack on the lower clock
  double before = 0.0;  // clock of the last pack ahead of it
  double after = 0.0;   // its own clock
};

struct PackClockWalk {
  double first_scr = -1.0;  // the first pack's clock; -1 when no pack was met
  std::vector<PackClockFall> falls;
  uint64_t walked = 0;    // bytes walked
  bool complete = false;  // the walk reached the end of `size` bytes
};

// read(at, dst, n) reads up to n bytes at `at`, fewer at the end. Walks from
// pack to packet by their lengths and looks for the next pack where the
// layout breaks. A file that turns out shorter than `size` ends the walk
// with complete false and the falls met so far.
void walk_pack_clocks(const std::function<int64_t(uint64_t, uint8_t*, int64_t)>& read, uint64_t size,
                      PackClockWalk* out);
