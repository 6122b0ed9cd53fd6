// How closely a decoded or played sound follows an oracle's decode when the
// two may start a little apart: the best normalised correlation over a range
// of lags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsupport {

// Which samples take part: ref's at first, first + step, ... below end,
// each against got's at the same index + lag * lag_unit for every lag in
// [-max_lag, max_lag]; pairs whose got index falls outside got are left out.
struct LagScan {
  size_t first = 0;
  size_t step = 1;
  size_t end = SIZE_MAX;  // clipped to ref's size
  int max_lag = 0;
  int lag_unit = 1;  // samples per lag step (channels of interleaved sound)
};

struct LagMatch {
  double correlation = -2;  // -2: no lag had samples of both with energy
  double level_db = 0;      // got's level against ref's at that lag
  int lag = 0;
};

LagMatch best_lag_match(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, const LagScan& scan);

}  // namespace tsupport
