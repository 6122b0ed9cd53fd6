#include "encode/enc_rdoq.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encode/enc_dct.h"
#include "encode/enc_vlc.h"

namespace {

// Code lengths with the sign by table, run and level (0: the escape), and
// 1 / kAanScale.
struct RunLevelLengths {
  uint8_t len[2][64][41];
  float inv_aan[64];
  RunLevelLengths() {
    for (int i = 0; i < 64; ++i) inv_aan[i] = 1.0f / static_cast<float>(kAanScale[i]);
    const EncVlcTables& t = enc_vlc_tables();
    for (int k = 0; k < 2; ++k)
      for (int r = 0; r < 64; ++r)
        for (int a = 0; a <= 40; ++a) {
          const int l = r < 32 && a > 0 ? t.dct[k][r][a].len : 0;
          len[k][r][a] = static_cast<uint8_t>(l ? l + 1 : 0);
        }
  }
};

const RunLevelLengths& lengths() {
  static const RunLevelLengths l;
  return l;
}

inline int bits_of(const RunLevelLengths& l, int table, int run, int a, bool first, bool mpeg1) {
  if (first && run == 0 && a == 1) return 2;
  const int len = a <= 40 ? l.len[table][run][a] : 0;
  return len ? len : !mpeg1 ? 24 : a > 127 ? 28 : 20;
}

// Scan position of each raster position, for the last scan asked about
// (the two scans alternate seldom).
const uint8_t* inverse_scan(const uint8_t* scan) {
  thread_local uint8_t order[64], inv[64];
  thread_local bool made = false;
  if (!made || std::memcmp(order, scan, sizeof order) != 0) {
    std::memcpy(order, scan, sizeof order);
    for (int p = 0; p < 64; ++p) inv[scan[p] & 63] = static_cast<uint8_t>(p);
    made = true;
  }
  return inv;
}

// Predecessors looked at besides the block's start: dropping more levels
// than this between two kept ones seldom pays, and the search stays linear.
constexpr int kWindow = 4;

}  // namespace

int run_level_bits(int table, int run, int level, bool first, bool mpeg1) {
  return bits_of(lengths(), table & 1, run, std::abs(level), first, mpeg1);
}

int choose_levels(const int16_t* src, int16_t* levels, const uint8_t* scan, const LevelChoice& c) {
  const int first_pos = c.intra ? 1 : 0;
  const double q = c.mquant;
  const double lambda = c.lambda_scale * q * q;
  const float offset = c.intra ? 0.0f : 0.5f;  // where a level reconstructs, in steps
  const float qf = static_cast<float>(c.mquant) / 16.0f;
  const RunLevelLengths& len = lengths();
  // Candidates: scan positions holding a non-zero level, found from a mask
  // in scan order (most blocks hold few levels).
  const uint8_t* inv = inverse_scan(scan);
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= static_cast<uint64_t>(levels[i] != 0) << inv[i];
  if (c.intra) mask &= ~1ull;
  int pos[64], lvl[64], sign[64];
  float gain[64][2];  // error added over zeroing, for the level and the level less one
  int n = 0;
  for (; mask; mask &= mask - 1) {
    const int p = __builtin_ctzll(mask);
    const int i = scan[p];
    const int l = levels[i];
    const int a = std::abs(l);
    // The coefficient and the step in true DCT units.
    const float f = static_cast<float>(std::abs(src[i])) * 2048.0f * len.inv_aan[i];
    const float step = static_cast<float>(c.matrix[i]) * qf * len.inv_aan[i];
    for (int k = 0; k < 2; ++k) {
      const int v = a - k;
      const float e = v ? f - (static_cast<float>(v) + offset) * step : f;
      gain[n][k] = e * e - f * f;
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
  const int table = (c.intra ? c.table : 0) & 1;
  // lambda x bits by bits (no code is longer than 28 bits).
  double lambda_bits[29];
  for (int b = 0; b < 29; ++b) lambda_bits[b] = lambda * b;
  for (int k = 0; k < n; ++k) {
    double bk = 1e300;
    int fk = -1, pk = 0;
    const int a = lvl[k];
    const int choices = a > 1 ? 2 : 1;
    // No code is shorter than two bits: predecessors whose cost cannot get
    // below the best so far are passed over.
    const double least = std::min(gain[k][0], choices > 1 ? gain[k][1] : gain[k][0]);
    const int lo = k > kWindow ? k - kWindow : 0;
    for (int m = -1; m < k; m = m < 0 ? lo : m + 1) {
      const double before = m < 0 ? 0.0 : best[m];
      if (before + least + lambda_bits[2] >= bk) continue;
      const int run = pos[k] - (m < 0 ? first_pos : pos[m] + 1);
      const bool first = m < 0 && !c.intra;
      for (int j = 0; j < choices; ++j) {
        const int v = a - j;
        const double cost = before + gain[k][j] + lambda_bits[bits_of(len, table, run, v, first, c.mpeg1)];
        if (cost < bk) {
          bk = cost;
          fk = m;
          pk = v;
        }
      }
    }
    best[k] = bk;
    from[k] = fk;
    pick[k] = pk;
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
