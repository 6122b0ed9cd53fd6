// The cost of one block (mode_cost.h), compiled once for each processor
// level that has a file of its own (mode_cost.cpp for the baseline,
// mode_cost_avx2.cpp, mode_cost_avx512.cpp). Internal linkage: each file
// makes its own copy; every copy sums the same terms in the same order
// (the encoder's files never contract a multiply and an add), so the
// costs are the same on any processor.
#pragma once

#include <array>
#include <cstdlib>

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encode/enc_dct.h"
#include "encode/enc_rdoq.h"
#include "encode/mode_cost.h"

namespace {

// dct_dc_size code lengths, sizes 0..11.
constexpr uint8_t kDcSizeLuma[12] = {3, 2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 9};
constexpr uint8_t kDcSizeChroma[12] = {2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10};

int dc_bits(int diff, bool chroma) {
  int size = 0;
  for (int a = std::abs(diff); a; a >>= 1) ++size;
  if (size > 11) size = 11;
  return (chroma ? kDcSizeChroma : kDcSizeLuma)[size] + size;
}

// 2048 / kAanScale: the transform's output in true DCT units. Made on
// first use: a file built for a higher level runs no code before a
// processor check has picked it.
const std::array<float, 64>& inv_aan_2048() {
  static const std::array<float, 64> t = [] {
    std::array<float, 64> v{};
    for (int i = 0; i < 64; ++i) v[size_t(i)] = 2048.0f / static_cast<float>(kAanScale[i]);
    return v;
  }();
  return t;
}

#if defined(__AVX512F__)
// Sixteen terms joined to four running sums a quarter at a time, in the
// order the four-lane loops add them.
inline __m128 add_quarters(__m128 sum, __m512 dd) {
  sum = _mm_add_ps(sum, _mm512_castps512_ps128(dd));
  sum = _mm_add_ps(sum, _mm512_extractf32x4_ps(dd, 1));
  sum = _mm_add_ps(sum, _mm512_extractf32x4_ps(dd, 2));
  return _mm_add_ps(sum, _mm512_extractf32x4_ps(dd, 3));
}
#endif

// The error of a block whose levels are all zero: the squared
// coefficients in true DCT units, summed in the order of the full loop of
// block_cost_here (there a zero level subtracts an exact zero).
float zero_level_error(const int16_t* x, const float* inv_aan) {
#if defined(__AVX512F__)
  __m128 sum = _mm_setzero_ps();
  for (int i = 0; i < 64; i += 16) {
    const __m512i xs =
        _mm512_abs_epi32(_mm512_cvtepi16_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(x + i))));
    const __m512 f = _mm512_mul_ps(_mm512_cvtepi32_ps(xs), _mm512_loadu_ps(inv_aan + i));
    const __m512 dd = _mm512_mul_ps(f, f);
    sum = add_quarters(sum, dd);
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, sum);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#elif defined(__AVX2__)
  __m128 sum = _mm_setzero_ps();
  for (int i = 0; i < 64; i += 8) {
    const __m256i xs = _mm256_abs_epi32(_mm256_cvtepi16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(x + i))));
    const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(xs), _mm256_loadu_ps(inv_aan + i));
    const __m256 dd = _mm256_mul_ps(f, f);
    sum = _mm_add_ps(sum, _mm256_castps256_ps128(dd));
    sum = _mm_add_ps(sum, _mm256_extractf128_ps(dd, 1));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, sum);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#elif defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128 sum = _mm_setzero_ps();
  for (int i = 0; i < 64; i += 8) {
    const __m128i xv = _mm_load_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i ax = _mm_max_epi16(xv, _mm_sub_epi16(zero, xv));
    for (int h = 0; h < 2; ++h) {
      const __m128i xs = h ? _mm_unpackhi_epi16(ax, zero) : _mm_unpacklo_epi16(ax, zero);
      const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(xs), _mm_loadu_ps(inv_aan + i + 4 * h));
      sum = _mm_add_ps(sum, _mm_mul_ps(f, f));
    }
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, sum);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#else
  float error = 0;
  for (int i = 0; i < 64; ++i) {
    const float f = static_cast<float>(x[i] < 0 ? -x[i] : x[i]) * inv_aan[i];
    error += f * f;
  }
  return error;
#endif
}

}  // namespace

namespace {

[[maybe_unused]] BlockCost block_cost_here(const BlockCoding& c, const uint8_t* src, const uint8_t* pred, int stride,
                                           int* dc_pred, bool chroma, int16_t* transformed) {
  alignas(32) int16_t own[64];
  int16_t* const x = transformed ? transformed : own;
  const std::array<float, 64>& inv_aan = inv_aan_2048();
  alignas(32) int16_t level[72];
  const EncDctDsp& dsp = enc_dct_dsp();
  dsp.fdct_difference(src, pred, stride, x);
  const int limit = c.mpeg1 ? 255 : 2047;
  if (c.intra) {
    if (c.have_divisions) dsp.quant_intra_steps(x, &c.divisions, c.dc_precision, limit, level);
    else dsp.quant_intra(x, c.matrix, c.mquant, c.dc_precision, limit, level);
  } else {
    if (c.have_divisions) dsp.quant_non_intra_steps(x, &c.divisions, limit, level);
    else dsp.quant_non_intra(x, c.matrix, c.mquant, limit, level);
  }
  BlockCost out;
  // Most predicted blocks keep no level.
  if (!c.intra && !level[64]) {
    out.error = zero_level_error(x, inv_aan.data());
    return out;
  }
  // Both in true DCT units: the coefficient and where its level
  // reconstructs (non-intra levels half a step further out).
  // A level's sign is its coefficient's: magnitudes compare.
  const float offset = c.intra ? 0.0f : 0.5f;
  float error = 0;
  uint64_t raster = 0;  // non-zero levels
#if defined(__AVX512BW__)
  // Sixteen coefficients a step, each quarter joining the four sums in the
  // order of the four-lane loop below.
  __m128 sum = _mm_setzero_ps();
  const __m512 off = _mm512_set1_ps(offset);
  for (int i = 0; i < 64; i += 16) {
    const __m512i xs =
        _mm512_abs_epi32(_mm512_cvtepi16_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(x + i))));
    const __m512i l32 = _mm512_cvtepi16_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(level + i)));
    const __mmask16 nz = _mm512_test_epi32_mask(l32, l32);
    const __m512 f = _mm512_mul_ps(_mm512_cvtepi32_ps(xs), _mm512_loadu_ps(inv_aan.data() + i));
    const __m512 a = _mm512_add_ps(_mm512_cvtepi32_ps(_mm512_abs_epi32(l32)), _mm512_maskz_mov_ps(nz, off));
    const __m512 d = _mm512_sub_ps(f, _mm512_mul_ps(a, _mm512_loadu_ps(c.step + i)));
    const __m512 dd = _mm512_mul_ps(d, d);
    sum = add_quarters(sum, dd);
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, sum);
  error = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#elif defined(__AVX2__)
  // Eight coefficients a step; each half joins the four sums in the order
  // the four-lane loop below adds them, so the error is the same.
  const __m256i zero8 = _mm256_setzero_si256();
  __m128 sum = _mm_setzero_ps();
  const __m256 off = _mm256_set1_ps(offset);
  for (int i = 0; i < 64; i += 8) {
    const __m256i xs = _mm256_abs_epi32(_mm256_cvtepi16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(x + i))));
    const __m128i lv = _mm_load_si128(reinterpret_cast<const __m128i*>(level + i));
    const __m256i l32 = _mm256_cvtepi16_epi32(lv);
    const __m256i nz = _mm256_cmpeq_epi32(l32, zero8);
    raster |= uint64_t(~_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(lv, _mm_setzero_si128()), _mm_setzero_si128())) &
                       0xFF)
              << i;
    const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(xs), _mm256_loadu_ps(inv_aan.data() + i));
    const __m256 a = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_abs_epi32(l32)), _mm256_andnot_ps(_mm256_castsi256_ps(nz), off));
    const __m256 d = _mm256_sub_ps(f, _mm256_mul_ps(a, _mm256_loadu_ps(c.step + i)));
    const __m256 dd = _mm256_mul_ps(d, d);
    sum = _mm_add_ps(sum, _mm256_castps256_ps128(dd));
    sum = _mm_add_ps(sum, _mm256_extractf128_ps(dd, 1));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, sum);
  error = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#elif defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128 sum = _mm_setzero_ps();
  const __m128 off = _mm_set1_ps(offset);
  for (int i = 0; i < 64; i += 8) {
    const __m128i xv = _mm_load_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i lv = _mm_load_si128(reinterpret_cast<const __m128i*>(level + i));
    const __m128i ax = _mm_max_epi16(xv, _mm_sub_epi16(zero, xv)), al = _mm_max_epi16(lv, _mm_sub_epi16(zero, lv));
    const __m128i nz = _mm_cmpeq_epi16(lv, zero);
    raster |= uint64_t(~_mm_movemask_epi8(_mm_packs_epi16(nz, nz)) & 0xFF) << i;
    for (int h = 0; h < 2; ++h) {
      const __m128i xs = h ? _mm_unpackhi_epi16(ax, zero) : _mm_unpacklo_epi16(ax, zero);
      const __m128i ls = h ? _mm_unpackhi_epi16(al, zero) : _mm_unpacklo_epi16(al, zero);
      const __m128i zs = h ? _mm_unpackhi_epi16(nz, nz) : _mm_unpacklo_epi16(nz, nz);
      const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(xs), _mm_loadu_ps(inv_aan.data() + i + 4 * h));
      const __m128 a = _mm_add_ps(_mm_cvtepi32_ps(ls), _mm_andnot_ps(_mm_castsi128_ps(zs), off));
      const __m128 d = _mm_sub_ps(f, _mm_mul_ps(a, _mm_loadu_ps(c.step + i + 4 * h)));
      sum = _mm_add_ps(sum, _mm_mul_ps(d, d));
    }
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, sum);
  error = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#else
  for (int i = 0; i < 64; ++i) {
    const int l = level[i];
    const float a = static_cast<float>(l < 0 ? -l : l);
    const float rec = (a + (l ? offset : 0.0f)) * c.step[i];
    const float f = static_cast<float>(x[i] < 0 ? -x[i] : x[i]) * inv_aan[i];
    error += (f - rec) * (f - rec);
    raster |= uint64_t(l != 0) << i;
  }
#endif
  if (c.intra) {
    // The DC reconstructs on its own step; the loop took it as an AC.
    const float f0 = static_cast<float>(x[0]) * inv_aan[0];
    const float a0 = static_cast<float>(std::abs(static_cast<int>(level[0]))) * c.step[0];
    const float ac0 = std::abs(f0) - a0;
    const float dc = f0 - static_cast<float>(level[0] * (8 >> c.dc_precision));
    error += dc * dc - ac0 * ac0;
    out.bits += dc_bits(level[0] - *dc_pred, chroma);
    *dc_pred = level[0];
  }
  out.error = error;
  // The levels in scan order from a mask of the non-zero ones.
#if defined(__AVX2__)
  // Gathered by shuffles (scan_gather.h).
  (void)raster;
  uint64_t mask = scan_gathered_mask(level, c.scan_gather);
  if (c.intra) mask &= ~1ull;  // scan position 0 is the DC in both scans
#else
  // Most blocks hold few levels.
  uint64_t mask = 0;
  for (raster &= c.intra ? ~1ull : ~0ull; raster; raster &= raster - 1)
    mask |= 1ull << c.scan_position[__builtin_ctzll(raster)];
#endif
  int last = c.intra ? 0 : -1;
  bool coded = false;
  for (; mask; mask &= mask - 1) {
    const int p = __builtin_ctzll(mask);
    out.bits += run_level_bits(c.intra ? c.table : 0, p - last - 1, level[c.scan[p]], !c.intra && !coded, c.mpeg1);
    coded = true;
    last = p;
  }
  if (c.intra) out.bits += c.table ? 4 : 2;
  else if (coded) out.bits += 2;
  return out;
}

}  // namespace
