#include "lag_match.h"

#include <algorithm>
#include <cmath>

namespace tsupport {

namespace {

struct Sums {
  double c = 0, a = 0, g = 0;
};

// The tests' slowest loop (lags times samples, tens of millions of pairs):
// plain pointers in a library built with optimisation, not the test bodies'
// unoptimised checked indexing. Callers pass bounds already clipped.
Sums sums(const int16_t* r, const int16_t* g, size_t n, size_t step) {
  Sums s;
  for (size_t k = 0; k < n; ++k, r += step, g += step) {
    const double x = *r, y = *g;
    s.c += x * y;
    s.a += x * x;
    s.g += y * y;
  }
  return s;
}

}  // namespace

LagMatch best_lag_match(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, const LagScan& scan) {
  LagMatch best;
  const size_t end = std::min(scan.end, ref.size());
  if (scan.step == 0 || scan.first >= end) return best;
  const long long first = static_cast<long long>(scan.first), step = static_cast<long long>(scan.step);
  const long long last = static_cast<long long>(end) - 1;
  const long long got_n = static_cast<long long>(got.size());
  for (int lag = -scan.max_lag; lag <= scan.max_lag; ++lag) {
    const long long shift = static_cast<long long>(lag) * scan.lag_unit;
    // Grid indices k with first + k*step in ref's range and got's.
    long long k0 = 0;
    if (first + shift < 0) k0 = (-(first + shift) + step - 1) / step;
    long long k1 = (last - first) / step;  // last k inside ref's range
    const long long hi = got_n - 1 - shift - first;
    if (hi < 0) continue;
    k1 = std::min(k1, hi / step);
    if (k1 < k0) continue;
    const size_t at = static_cast<size_t>(first + k0 * step);
    const Sums s = sums(ref.data() + at, got.data() + static_cast<long long>(at) + shift,
                        static_cast<size_t>(k1 - k0 + 1), scan.step);
    if (s.a == 0 || s.g == 0) continue;
    const double r = s.c / std::sqrt(s.a * s.g);
    if (r > best.correlation) {
      best.correlation = r;
      best.level_db = 10 * std::log10(s.g / s.a);
      best.lag = lag;
    }
  }
  return best;
}

}  // namespace tsupport
