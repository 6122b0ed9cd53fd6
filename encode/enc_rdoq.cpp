#include "encode/enc_rdoq.h"

#include <cstdlib>

#include "encode/enc_dct.h"
#include "encode/enc_vlc.h"

int run_level_bits(int table, int run, int level, bool first, bool mpeg1) {
  const int a = std::abs(level);
  if (first && run == 0 && a == 1) return 2;
  if (run < 32 && a <= 40) {
    const int len = enc_vlc_tables().dct[table & 1][run][a].len;
    if (len) return len + 1;
  }
  return !mpeg1 ? 24 : a > 127 ? 28 : 20;
}

int choose_levels(const int16_t* src, int16_t* levels, const uint8_t* scan, const LevelChoice& c) {
  const int first_pos = c.intra ? 1 : 0;
  const double q = c.mquant;
  const double lambda = c.lambda_scale * q * q;
  const double offset = c.intra ? 0.0 : 0.5;  // where a level reconstructs, in steps
  // Candidates: scan positions holding a non-zero level.
  int pos[64], lvl[64], sign[64];
  double gain[64][2];  // error added over zeroing, for the level and the level less one
  int n = 0;
  for (int p = first_pos; p < 64; ++p) {
    const int i = scan[p];
    const int l = levels[i];
    if (!l) continue;
    const double w = c.matrix[i];
    const double u = std::abs(src[i]) * 32768.0 / (w * q);
    const double step = w * q / (16.0 * kAanScale[i]);
    const double zero = u * u;
    const int a = std::abs(l);
    for (int k = 0; k < 2; ++k) {
      const int v = a - k;
      const double e = v ? u - (v + offset) : u;
      gain[n][k] = (e * e - zero) * step * step;
    }
    pos[n] = p;
    lvl[n] = a;
    sign[n] = l < 0 ? -1 : 1;
    ++n;
  }
  if (!n) return c.intra ? 1 : 0;
  // best[k]: the least cost of the coded coefficients up to candidate k,
  // k coded last; from[k] its predecessor (-1 none), pick[k] its level.
  double best[64];
  int from[64], pick[64];
  const int table = c.intra ? c.table : 0;
  for (int k = 0; k < n; ++k) {
    best[k] = 1e300;
    for (int m = -1; m < k; ++m) {
      const double before = m < 0 ? 0.0 : best[m];
      const int run = pos[k] - (m < 0 ? first_pos : pos[m] + 1);
      for (int j = 0; j < 2; ++j) {
        const int v = lvl[k] - j;
        if (!v) continue;
        const double cost =
            before + gain[k][j] + lambda * run_level_bits(table, run, v, m < 0 && !c.intra, c.mpeg1);
        if (cost < best[k]) {
          best[k] = cost;
          from[k] = m;
          pick[k] = v;
        }
      }
    }
  }
  // End of block: its code, and for a non-intra block about one bit of the
  // pattern; coding nothing costs neither.
  const double end_bits = c.intra ? 0.0 : 3.0;
  int last = -1;
  double total = 0;
  for (int k = 0; k < n; ++k)
    if (best[k] + lambda * end_bits < total) {
      total = best[k] + lambda * end_bits;
      last = k;
    }
  for (int k = 0; k < n; ++k) levels[scan[pos[k]]] = 0;
  int count = 0;
  for (int k = last; k >= 0; k = from[k]) {
    levels[scan[pos[k]]] = static_cast<int16_t>(sign[k] * pick[k]);
    ++count;
  }
  levels[64] = static_cast<int16_t>(count);
  return c.intra ? 1 : count != 0;
}
