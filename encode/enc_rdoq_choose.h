// The level choice itself, compiled once for each processor level that
// has a file of its own (enc_rdoq.cpp for the baseline, enc_rdoq_avx2.cpp
// with the three-operand encodings, enc_rdoq_avx512.cpp with 32 registers
// and 512-bit lanes). Internal linkage: each file makes its own copy.
// Every copy computes the same sums in the same order (the encoder's files
// never contract a multiply and an add), so the levels are the same on any
// processor.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__AVX512BW__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encode/enc_dct.h"
#include "encode/enc_rdoq.h"
#include "encode/enc_vlc.h"
#include "encode/scan_gather.h"
#include "foundation/seq_header.h"

namespace {

// 1 / kAanScale, and that times 2048 (a power of two: the coefficient
// times the product rounds as it did times 2048, then times the inverse).
struct InvAan {
  float inv_aan[64];
  float inv_aan_2048[64];
  InvAan() {
    for (int i = 0; i < 64; ++i) {
      inv_aan[i] = 1.0f / static_cast<float>(kAanScale[i]);
      inv_aan_2048[i] = 2048.0f * inv_aan[i];
    }
  }
};

const InvAan& inv_aan() {
  static const InvAan l;
  return l;
}

// Scan position of each raster position, for the last scan asked about
// (the two scans alternate seldom). The zig-zag scan, which most pictures
// use, is known by its address: a constant needs no comparing.
const uint8_t* inverse_scan(const uint8_t* scan) {
  static const struct ZigZagInverse {
    uint8_t inv[64];
    ZigZagInverse() {
      for (int p = 0; p < 64; ++p) inv[kZigZag[p] & 63] = static_cast<uint8_t>(p);
    }
  } zigzag;
  if (scan == kZigZag) return zigzag.inv;
  thread_local uint8_t order[64], inv[64];
  thread_local bool made = false;
  if (!made || std::memcmp(order, scan, sizeof order) != 0) {
    std::memcpy(order, scan, sizeof order);
    for (int p = 0; p < 64; ++p) inv[scan[p] & 63] = static_cast<uint8_t>(p);
    made = true;
  }
  return inv;
}

// Bit i set where raster level i is non-zero.
uint64_t non_zero_mask(const int16_t* levels) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int i = 0; i < 64; i += 16) {
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i)), zero);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i + 8)), zero);
    mask |= static_cast<uint64_t>(~_mm_movemask_epi8(_mm_packs_epi16(a, b)) & 0xFFFF) << i;
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= static_cast<uint64_t>(levels[i] != 0) << i;
  return mask;
#endif
}

// Predecessors looked at besides the block's start: dropping more levels
// than this between two kept ones seldom pays, and the search stays linear.
// Four changed the pictures by under 0.02 dB and took 2 % more time.
constexpr int kWindow = 3;

// A floor under every cost the search can make, so that a predicted block
// that keeps nothing (most do) is known before the search. It is built as
// the search builds its costs, candidate by candidate with the same sums in
// the same order: each candidate coded after the floor so far at the least
// code it could take (its run from the candidate before it; no code is
// shorter at a longer run). The search carries no cost under the floor
// into a candidate, and a rounded sum never falls when a term rises, so no
// cost of the search lies under the floor: when the floor with the end of
// block is not negative, no path beats coding nothing. One candidate's step.
template <bool Mpeg1>
[[gnu::always_inline]] inline double floor_after(double floor, float g0, float g1, int a, int p, int run,
                                                 const double* lambda_bits) {
  const RunLevelLengths& len = kRunLevelLengths;
  // A level of one has no level less one (its gain is infinite): any row.
  int bits0 = len.row(Mpeg1, 0, a)[run];
  int bits1 = len.row(Mpeg1, 0, a - 1)[run];
  // The first coefficient's run 0 level 1.
  bits0 = p == 0 && a == 1 ? 2 : bits0;
  bits1 = p == 0 && a == 2 ? 2 : bits1;
  const double c0 = (floor + static_cast<double>(g0)) + lambda_bits[bits0];
  const double c1 = (floor + static_cast<double>(g1)) + lambda_bits[bits1];
  return std::min(floor, std::min(c0, c1));
}

}  // namespace

namespace {
#if defined(__AVX2__)
// The gathering shuffles of the last scan asked about, the zig-zag one
// known by its address (as inverse_scan).
[[gnu::always_inline]] inline const ScanGather& scan_gather_for(const uint8_t* scan) {
  static const struct ZigZagGather : ScanGather {
    ZigZagGather() { make(kZigZag); }
  } zigzag;
  if (scan == kZigZag) return zigzag;
  thread_local uint8_t order[64];
  thread_local ScanGather gather;
  thread_local bool made = false;
  if (!made || std::memcmp(order, scan, sizeof order) != 0) {
    std::memcpy(order, scan, sizeof order);
    gather.make(scan);
    made = true;
  }
  return gather;
}
#endif

// The scan positions of the raster positions set in `raster`.
uint64_t scan_mask_of(uint64_t raster, const uint8_t* scan) {
  const uint8_t* inv = inverse_scan(scan);
  uint64_t mask = 0;
  for (; raster; raster &= raster - 1) mask |= 1ull << inv[__builtin_ctzll(raster)];
  return mask;
}
}  // namespace

namespace {

#if defined(__SSE2__)
// Blocks with at least this many levels take their gains in lanes.
constexpr int kLaneGains = 6;

// Whether `mask` has n bits or more. Without a population count
// instruction (not one of every processor this build must run on: a
// library call) by clearing bits, a loop whose exit mispredicts often.
bool at_least(uint64_t mask, int n) {
#if defined(__POPCNT__)
  return __builtin_popcountll(mask) >= n;
#else
  for (int b = 1; b < n && mask; ++b) mask &= mask - 1;
  return mask != 0;
#endif
}

#if defined(__AVX512BW__)
// The choice's gains at the raster positions set in `raster`, sixteen at a
// time (groups without a level are passed over), with the scalar loop's
// operations in its order (no fused multiply-adds here).
void raster_gains(const int16_t* src, const int16_t* levels, const int32_t* matrix, const InvAan& t, float qf,
                  float offset, uint64_t raster, float* g0, float* g1) {
  const __m512 qv = _mm512_set1_ps(qf), off = _mm512_set1_ps(offset);
  const __m512 one = _mm512_set1_ps(1.0f), none = _mm512_set1_ps(std::numeric_limits<float>::infinity());
  for (; raster; raster &= ~(0xFFFFull << (__builtin_ctzll(raster) & ~15))) {
    const int i = __builtin_ctzll(raster) & ~15;
    // Absolute values widened first: -32768 has no 16-bit magnitude.
    const __m512i s32 =
        _mm512_abs_epi32(_mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i))));
    const __m512i l32 =
        _mm512_abs_epi32(_mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels + i))));
    const __m512 iv = _mm512_loadu_ps(t.inv_aan + i);
    const __m512 f = _mm512_mul_ps(_mm512_cvtepi32_ps(s32), _mm512_loadu_ps(t.inv_aan_2048 + i));
    const __m512 step = _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_loadu_si512(matrix + i)), qv), iv);
    const __m512 a = _mm512_cvtepi32_ps(l32);
    const __m512 ff = _mm512_mul_ps(f, f);
    const __m512 e0 = _mm512_sub_ps(f, _mm512_mul_ps(_mm512_add_ps(a, off), step));
    const __m512 e1 = _mm512_sub_ps(f, _mm512_mul_ps(_mm512_add_ps(_mm512_sub_ps(a, one), off), step));
    _mm512_storeu_ps(g0 + i, _mm512_sub_ps(_mm512_mul_ps(e0, e0), ff));
    const __mmask16 two = _mm512_cmp_ps_mask(a, one, _CMP_GT_OQ);
    _mm512_storeu_ps(g1 + i, _mm512_mask_blend_ps(two, none, _mm512_sub_ps(_mm512_mul_ps(e1, e1), ff)));
  }
}
#else
// The choice's gains at the raster positions set in `raster`, four at a
// time (groups of four without a level are passed over), with the scalar
// loop's operations in its order (no fused multiply-adds here).
void raster_gains(const int16_t* src, const int16_t* levels, const int32_t* matrix, const InvAan& t, float qf,
                  float offset, uint64_t raster, float* g0, float* g1) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 qv = _mm_set1_ps(qf), off = _mm_set1_ps(offset);
  const __m128 one = _mm_set1_ps(1.0f), none = _mm_set1_ps(std::numeric_limits<float>::infinity());
  for (; raster; raster &= ~(0xFull << (__builtin_ctzll(raster) & ~3))) {
    const int i = __builtin_ctzll(raster) & ~3;
    // Absolute values widened first: -32768 has no 16-bit magnitude.
    const __m128i s16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
    const __m128i s32 = _mm_srai_epi32(_mm_unpacklo_epi16(zero, s16), 16);
    const __m128i sm = _mm_srai_epi32(s32, 31);
    const __m128i l16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + i));
    const __m128i l32 = _mm_srai_epi32(_mm_unpacklo_epi16(zero, l16), 16);
    const __m128i lm = _mm_srai_epi32(l32, 31);
    const __m128 iv = _mm_loadu_ps(t.inv_aan + i);
    const __m128 f =
        _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(_mm_xor_si128(s32, sm), sm)), _mm_loadu_ps(t.inv_aan_2048 + i));
    const __m128 step =
        _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(matrix + i))), qv), iv);
    const __m128 a = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_xor_si128(l32, lm), lm));
    const __m128 ff = _mm_mul_ps(f, f);
    const __m128 e0 = _mm_sub_ps(f, _mm_mul_ps(_mm_add_ps(a, off), step));
    const __m128 e1 = _mm_sub_ps(f, _mm_mul_ps(_mm_add_ps(_mm_sub_ps(a, one), off), step));
    _mm_store_ps(g0 + i, _mm_sub_ps(_mm_mul_ps(e0, e0), ff));
    const __m128 two = _mm_cmpgt_ps(a, one);
    _mm_store_ps(g1 + i, _mm_or_ps(_mm_and_ps(two, _mm_sub_ps(_mm_mul_ps(e1, e1), ff)), _mm_andnot_ps(two, none)));
  }
}
#endif
#endif

// The level choice made once for each kind of block (intra or not) and
// each standard, with their constants.
template <bool Intra, bool Mpeg1>
int choose(const int16_t* src, int16_t* levels, const uint8_t* scan, const LevelChoice& c, uint64_t* kept) {
  const int first_pos = Intra ? 1 : 0;
  const double q = c.mquant;
  const double lambda = c.lambda_scale * q * q;
  const float offset = Intra ? 0.0f : 0.5f;  // where a level reconstructs, in steps
  const float qf = static_cast<float>(c.mquant) / 16.0f;
  const RunLevelLengths& len = kRunLevelLengths;
  const InvAan& t = inv_aan();
  const float* inv = t.inv_aan;
  // Candidates: scan positions holding a non-zero level, found from a mask
  // in scan order (most blocks hold few levels).
  const uint64_t ac = Intra ? ~1ull : ~0ull;
  *kept = 0;
#if defined(__AVX2__)
  // Scan position 0 is the DC in every scan.
  const uint64_t candidates = scan_gathered_mask(levels, scan_gather_for(scan)) & ac;
#else
  const uint64_t candidates = scan_mask_of(non_zero_mask(levels) & ac, scan);
#endif
  if (!candidates) return Intra ? 1 : 0;
  // Error added over zeroing, for the level and the level less one, by
  // raster position: only the candidates' are made and read.
  alignas(16) float gain0[64], gain1[64];
#if defined(__SSE2__)
  // Many levels: the gains in lanes, the same sums, by raster positions
  // (found for these blocks only).
  const bool lanes = at_least(candidates, kLaneGains);
  if (lanes) raster_gains(src, levels, c.matrix, t, qf, offset, non_zero_mask(levels) & ac, gain0, gain1);
#else
  const bool lanes = false;
#endif
  // lambda x bits by bits (no code is longer than 28 bits), kept while the
  // quantiser and lambda stay (a picture has few of them).
  thread_local double lambda_bits[29] = {};
  thread_local double lambda_made = -1;
  if (lambda != lambda_made) {
    for (int b = 0; b < 29; ++b) lambda_bits[b] = lambda * b;
    lambda_made = lambda;
  }
  // End of block: its code, and for a non-intra block about one bit of the
  // pattern; coding nothing costs neither.
  const double end_cost = lambda * (Intra ? 0.0 : 3.0);
  // Under every cost of the search (floor_after), predicted blocks only.
  double floor = 0;
  if (!lanes) {
    int after = 0;  // the position after the candidate before
    for (uint64_t m = candidates; m; m &= m - 1) {
      const int p = __builtin_ctzll(m);
      const int i = scan[p];
      const int a = std::abs(levels[i]);
      // The coefficient and the step in true DCT units.
      const float f = static_cast<float>(std::abs(src[i])) * t.inv_aan_2048[i];
      const float step = static_cast<float>(c.matrix[i]) * qf * inv[i];
      const float ff = f * f;
      const float e0 = f - (static_cast<float>(a) + offset) * step;
      const float e1 = f - (static_cast<float>(a - 1) + offset) * step;
      gain0[i] = e0 * e0 - ff;
      // A level of one has no level less one. Picked from a pair: the
      // compiler made a branch of a select, which missed often.
      const float g1[2] = {std::numeric_limits<float>::infinity(), e1 * e1 - ff};
      gain1[i] = g1[a > 1];
      if (!Intra) floor = floor_after<Mpeg1>(floor, gain0[i], gain1[i], a, p, p - after, lambda_bits);
      after = p + 1;
    }
  } else if (!Intra) {
    int after = 0;
    for (uint64_t m = candidates; m; m &= m - 1) {
      const int p = __builtin_ctzll(m);
      const int i = scan[p];
      floor = floor_after<Mpeg1>(floor, gain0[i], gain1[i], std::abs(levels[i]), p, p - after, lambda_bits);
      // The floor only falls: once under, the rest need not be weighed.
      if (floor + end_cost < 0) break;
      after = p + 1;
    }
  }
  if (!Intra && floor + end_cost >= 0) {
    clear_levels(levels);
    levels[64] = 0;
    return 0;
  }
  // best[k]: the least cost of the coded coefficients up to candidate k,
  // k coded last; from[k] its predecessor as the window's slot it held
  // plus one (k - kWindow - 1 + from[k]; 0: none), pick[k] its level.
#if !defined(__SSE2__)
  double best[64];
#endif
  int pos[64], from[64], pick[64];
  const int table = (Intra ? c.table : 0) & 1;
  int last = -1;
  double total = 0;
  int n = 0;
#if defined(__SSE2__)
  // The window's predecessors in registers, oldest first: their best
  // costs in both lanes and their positions. Slots before the block's
  // first candidate hold +inf (inf plus anything stays inf and never wins)
  // at position -1 (its runs stay in the rows).
  static_assert(kWindow == 3, "three slots");
  __m128d slot0 = _mm_set1_pd(std::numeric_limits<double>::infinity()), slot1 = slot0, slot2 = slot0;
  int slot_pos0 = -1, slot_pos1 = -1, slot_pos2 = -1;
#endif
  // Candidate k's position, level and gains read as the search comes to it.
  for (uint64_t mask = candidates; mask; mask &= mask - 1, ++n) {
    const int k = n;
    pos[k] = __builtin_ctzll(mask);
    const int i = scan[pos[k]];
    const int a = std::abs(levels[i]);
    // A level of one drops only to zero, the paths that pass it over: its
    // level less one has an infinite gain (made so with the gains), which
    // never wins, and is weighed without a branch (which missed often;
    // the compiler made one of a select here).
    const double g0 = gain0[i], g1 = gain1[i];
    // The block's start first, then the window's predecessors in order; the
    // first of equal costs wins.
    const uint8_t* row0 = len.row(Mpeg1, table, a);
    const uint8_t* row1 = len.row(Mpeg1, table, a - 1 + static_cast<int>(a == 1));
    // A non-intra block's first coefficient codes run 0 level 1 in two
    // bits: selected without a branch, which missed often.
    const int start_run = pos[k] - first_pos;
    const int at_start = Intra ? 0 : -static_cast<int>(start_run == 0);
    const int start0 = row0[start_run], start1 = row1[start_run];
    const int bits0 = start0 ^ ((start0 ^ 2) & at_start & -static_cast<int>(a == 1));
    const int bits1 = start1 ^ ((start1 ^ 2) & at_start & -static_cast<int>(a == 2));
#if defined(__SSE2__)
    // Every cost at once, a level and its level less one in the two lanes
    // (the same sums in the same order), then the first of the least: the
    // scalar search's chain of compares was its time.
    const __m128d g = _mm_set_pd(g1, g0);
    const int r0 = pos[k] - slot_pos0 - 1, r1 = pos[k] - slot_pos1 - 1, r2 = pos[k] - slot_pos2 - 1;
    const __m128d v0 = _mm_add_pd(g, _mm_set_pd(lambda_bits[bits1], lambda_bits[bits0]));
    const __m128d v1 = _mm_add_pd(_mm_add_pd(slot0, g), _mm_set_pd(lambda_bits[row1[r0]], lambda_bits[row0[r0]]));
    const __m128d v2 = _mm_add_pd(_mm_add_pd(slot1, g), _mm_set_pd(lambda_bits[row1[r1]], lambda_bits[row0[r1]]));
    const __m128d v3 = _mm_add_pd(_mm_add_pd(slot2, g), _mm_set_pd(lambda_bits[row1[r2]], lambda_bits[row0[r2]]));
    // Only the last pair waits for the candidate before this one. Equal
    // costs are equal bits (no sum here gives -0), so the least is the
    // winner's cost without looking it up.
    // The lanes' least is taken in both at once: it is also the next
    // candidate's cost before it, kept in a register (through memory it
    // waited on a store each candidate).
    __m128d least = _mm_min_pd(_mm_min_pd(_mm_min_pd(v0, v1), v2), v3);
    least = _mm_min_pd(least, _mm_shuffle_pd(least, least, 1));
    const double bk = _mm_cvtsd_f64(least);
    const unsigned at = static_cast<unsigned>(_mm_movemask_pd(_mm_cmpeq_pd(v0, least))) |
                        static_cast<unsigned>(_mm_movemask_pd(_mm_cmpeq_pd(v1, least))) << 2 |
                        static_cast<unsigned>(_mm_movemask_pd(_mm_cmpeq_pd(v2, least))) << 4 |
                        static_cast<unsigned>(_mm_movemask_pd(_mm_cmpeq_pd(v3, least))) << 6;
    const int won = __builtin_ctz(at);
    // Slot j holds candidate k - kWindow + j.
    // Which predecessor is left for the walk back: a select here was a
    // branch, which missed often.
    const int fk = won >> 1;
    slot0 = slot1, slot1 = slot2, slot2 = least;
    slot_pos0 = slot_pos1, slot_pos1 = slot_pos2, slot_pos2 = pos[k];
    const int pk = a - (won & 1);
#else
    const int first_m = k > kWindow ? k - kWindow : 0;
    double bk = g0 + lambda_bits[bits0];
    int fk = -1, pk = a;
    {
      const double c1 = g1 + lambda_bits[bits1];
      if (c1 < bk) {
        bk = c1;
        pk = a - 1;
      }
    }
    // Every predecessor is weighed: the costs fall along the block, so a
    // bound from the shortest code hardly ever passes one over.
    for (int m = first_m; m < k; ++m) {
      const double before = best[m];
      const int run = pos[k] - pos[m] - 1;
      const double cost0 = before + g0 + lambda_bits[row0[run]];
      if (cost0 < bk) {
        bk = cost0;
        fk = m;
        pk = a;
      }
      const double cost1 = before + g1 + lambda_bits[row1[run]];
      if (cost1 < bk) {
        bk = cost1;
        fk = m;
        pk = a - 1;
      }
    }
    best[k] = bk;
    fk = fk < 0 ? 0 : fk - k + kWindow + 1;
#endif
    from[k] = fk;
    pick[k] = pk;
    if (bk + end_cost < total) {
      total = bk + end_cost;
      last = k;
    }
  }
  // Every non-zero level (the intra DC aside) was a candidate: the block
  // is made anew from the ones kept, with their signs.
  alignas(16) int16_t out[64];
  clear_levels(out);
  if (Intra) out[0] = levels[0];
  int count = 0;
  uint64_t chosen = 0;
  for (int k = last; k >= 0; k = from[k] ? k - kWindow - 1 + from[k] : -1) {
    const int i = scan[pos[k]];
    out[i] = static_cast<int16_t>(((levels[i] >> 15) | 1) * pick[k]);  // a branch on the sign missed half the time
    chosen |= 1ull << pos[k];
    ++count;
  }
  std::memcpy(levels, out, sizeof out);
  *kept = chosen;
  levels[64] = static_cast<int16_t>(count);
  return Intra ? 1 : count != 0;
}

}  // namespace

namespace {

[[maybe_unused]] int choose_levels_here(const int16_t* src, int16_t* levels, const uint8_t* scan, const LevelChoice& c,
                                        uint64_t* scan_mask) {
  if (c.mpeg1)
    return c.intra ? choose<true, true>(src, levels, scan, c, scan_mask)
                   : choose<false, true>(src, levels, scan, c, scan_mask);
  return c.intra ? choose<true, false>(src, levels, scan, c, scan_mask)
                 : choose<false, false>(src, levels, scan, c, scan_mask);
}

[[maybe_unused]] uint64_t scan_order_mask_here(const int16_t* levels, const uint8_t* scan, bool skip_dc) {
  return scan_mask_of(non_zero_mask(levels) & (skip_dc ? ~1ull : ~0ull), scan);
}

}  // namespace
