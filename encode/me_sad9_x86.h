// The nine-position search kernel and the helpers the AVX2 kernels share:
// two block lines per 256-bit register (line y in the low lane, y + 1 in the
// high one). Internal linkage: the AVX2 file and the AVX-512 one compile
// their own copies, the latter with 32 vector registers, which the
// half-pel sums need to keep every running sum in a register.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "encode/me_kernels.h"

namespace {

[[maybe_unused]] inline __m256i load2(const uint8_t* p, int stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}

[[maybe_unused]] inline uint32_t fold(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}
// Four sums at once, of lanes holding 64-bit sums whose totals fit 32
// bits: two sums share each lane (the second in its high half), then the
// quarters are added across.
[[maybe_unused]] inline void fold4(__m256i a, __m256i b, __m256i c, __m256i d, uint32_t* out) {
  const __m256i ab = _mm256_or_si256(a, _mm256_slli_epi64(b, 32));
  const __m256i cd = _mm256_or_si256(c, _mm256_slli_epi64(d, 32));
  const __m256i t = _mm256_add_epi32(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_add_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1)));
}
// (a + b + c + d + 2) >> 2 from byte averages, less the one rounding too many.
[[maybe_unused]] inline __m256i quad(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i ab = _mm256_avg_epu8(a, b), cd = _mm256_avg_epu8(c, d);
  const __m256i round =
      _mm256_and_si256(_mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)), _mm256_xor_si256(ab, cd));
  return _mm256_sub_epi8(_mm256_avg_epu8(ab, cd), _mm256_and_si256(round, _mm256_set1_epi8(1)));
}

[[maybe_unused]] inline uint32_t fold32(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_srli_si128(s, 8));
  s = _mm_add_epi32(s, _mm_srli_si128(s, 4));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

template <int M>
inline __m256i predict2(const uint8_t* r, int stride) {
  if (M == 0) return load2(r, stride);
  if (M == 1) return _mm256_avg_epu8(load2(r, stride), load2(r + 1, stride));
  if (M == 2) return _mm256_avg_epu8(load2(r, stride), load2(r + stride, stride));
  return quad(load2(r, stride), load2(r + 1, stride), load2(r + stride, stride), load2(r + stride + 1, stride));
}

// Two reference lines at columns -1, 0, +1.
struct Trio {
  __m256i l, c, r;
  Trio(const uint8_t* p, int stride) : l(load2(p - 1, stride)), c(load2(p, stride)), r(load2(p + 1, stride)) {}
};

// The nine positions around `ref` in the refiner's order: half-pel
// (the averages of the neighbouring samples) or full-pel (the neighbours).
template <bool Half>
void sad9_lines2(const uint8_t* src, const uint8_t* ref, int stride, int height, uint32_t out[9]) {
  if (height & 1) {  // never asked for: blocks are 16 or 8 lines
    static constexpr int kDx[9] = {0, -1, 0, 1, -1, 1, -1, 0, 1}, kDy[9] = {0, -1, -1, -1, 0, 0, 1, 1, 1};
    constexpr int unit = Half ? 1 : 2;  // in half-pels
    for (int k = 0; k < 9; ++k) out[k] = sad_at(src, ref, stride, unit * kDx[k], unit * kDy[k], height);
    return;
  }
  // Nine zeros written out: as a loop it became a block clear (a slow
  // string store) and kept the sums out of registers.
  const __m256i z = _mm256_setzero_si256();
  __m256i acc[9] = {z, z, z, z, z, z, z, z, z};
  if constexpr (Half) {
    // A pair's averages with the lines below (lines y, y + 1 against
    // y + 1, y + 2) hold in their high lane what the next pair's averages
    // with the lines above hold in their low one: those are taken from the
    // pair before, not made again. Before the first pair, the high lane
    // holds line -1 against line 0.
    const Trio up(ref - stride, stride);
    const auto low = [](__m256i v) { return _mm256_permute2x128_si256(v, v, 0x00); };
    __m256i above_l = quad(low(up.l), low(up.c), up.l, up.c);
    __m256i above_r = quad(low(up.c), low(up.r), up.c, up.r);
    __m256i above_c = up.c;
    for (int y = 0; y < height; y += 2, src += 2 * stride, ref += 2 * stride) {
      const Trio mid(ref, stride), down(ref + stride, stride);
      const __m256i s = load2(src, stride);
      const __m256i below_l = quad(mid.l, mid.c, down.l, down.c);
      const __m256i below_r = quad(mid.c, mid.r, down.c, down.r);
      const __m256i up_l = _mm256_permute2x128_si256(above_l, below_l, 0x21);
      const __m256i up_r = _mm256_permute2x128_si256(above_r, below_r, 0x21);
      const __m256i pred[9] = {
          mid.c,
          up_l,
          _mm256_avg_epu8(above_c, mid.c),
          up_r,
          _mm256_avg_epu8(mid.l, mid.c),
          _mm256_avg_epu8(mid.c, mid.r),
          below_l,
          _mm256_avg_epu8(mid.c, down.c),
          below_r,
      };
      for (int k = 0; k < 9; ++k) acc[k] = _mm256_add_epi64(acc[k], _mm256_sad_epu8(s, pred[k]));
      above_l = below_l, above_r = below_r, above_c = down.c;
    }
  } else {
    // The lines below one pair are the lines above the next.
    Trio up(ref - stride, stride);
    for (int y = 0; y < height; y += 2, src += 2 * stride, ref += 2 * stride) {
      const Trio mid(ref, stride), down(ref + stride, stride);
      const __m256i s = load2(src, stride);
      const __m256i pred[9] = {mid.c, up.l, up.c, up.r, mid.l, mid.r, down.l, down.c, down.r};
      for (int k = 0; k < 9; ++k) acc[k] = _mm256_add_epi64(acc[k], _mm256_sad_epu8(s, pred[k]));
      up = down;
    }
  }
  fold4(acc[0], acc[1], acc[2], acc[3], out);
  fold4(acc[4], acc[5], acc[6], acc[7], out + 4);
  out[8] = fold(acc[8]);
}

// The three sums of sse_three, two lines a register: the source's words
// made once for all; an odd last line by plain code.
template <int M1, int M2>
void sse_three_lines2(const uint8_t* src, const uint8_t* f, const uint8_t* b, int stride, int height,
                      uint32_t out[3]) {
  const __m256i z = _mm256_setzero_si256();
  __m256i acc_f = z, acc_b = z, acc_i = z;
  auto add = [&](__m256i& acc, __m256i s_lo, __m256i s_hi, __m256i p) {
    const __m256i lo = _mm256_sub_epi16(s_lo, _mm256_unpacklo_epi8(p, z));
    const __m256i hi = _mm256_sub_epi16(s_hi, _mm256_unpackhi_epi8(p, z));
    acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
  };
  int y = 0;
  for (; y + 1 < height; y += 2, src += 2 * stride, f += 2 * stride, b += 2 * stride) {
    const __m256i pf = predict2<M1>(f, stride), pb = predict2<M2>(b, stride), s = load2(src, stride);
    const __m256i s_lo = _mm256_unpacklo_epi8(s, z), s_hi = _mm256_unpackhi_epi8(s, z);
    add(acc_f, s_lo, s_hi, pf);
    add(acc_b, s_lo, s_hi, pb);
    add(acc_i, s_lo, s_hi, _mm256_avg_epu8(pf, pb));
  }
  uint32_t sf = fold32(acc_f), sb = fold32(acc_b), si = fold32(acc_i);
  if (y < height)
    for (int x = 0; x < 16; ++x) {
      const int pf = half_pel_sample<M1>(f, x, stride), pb = half_pel_sample<M2>(b, x, stride);
      const int df = src[x] - pf, db = src[x] - pb, di = src[x] - ((pf + pb + 1) >> 1);
      sf += static_cast<uint32_t>(df * df), sb += static_cast<uint32_t>(db * db), si += static_cast<uint32_t>(di * di);
    }
  out[0] = sf, out[1] = sb, out[2] = si;
}

[[maybe_unused]] void sse_three_pairs(const uint8_t* src, const uint8_t* f, const uint8_t* b, int stride, int height, int pair,
                    uint32_t out[3]) {
  with_pair(pair, [&]<int M1, int M2>() { sse_three_lines2<M1, M2>(src, f, b, stride, height, out); });
}

}  // namespace
