// Forward DCT, quantisers and the coefficient range check of the encoder.
//
// The transform's output is the true DCT times 8 times s(u) x s(v) (s(0) =
// 1, s(k) = sqrt(2) cos(k pi / 16)), the scaling of the Arai-Agui-Nakajima
// fast DCT. The quantisers divide by matrices that carry those factors
// (scale_quant_matrix), so one division per coefficient both descales and
// quantises. It is computed as two passes of 16-bit by 16-bit products
// summed in 32 bits, with 3 fraction bits kept between the passes: within
// 1.4 output units of the exact transform on -255..255 input.
#pragma once

#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/cpu.h"

// 64 coefficients in raster order, then the count of non-zero quantised
// coefficients the quantisers store; `scan_mask` the scan positions of the
// coded levels, as the coder leaves them for the block writers.
struct alignas(32) CoefBlock {
  int16_t c[64];
  int16_t count;
  uint64_t scan_mask;
};

// An 8x8 block less its prediction (128 without one), lines `stride` apart,
// into raster order. Always inlined: an out-of-line copy built in a SIMD
// file could be the one the linker keeps for the baseline callers.
[[gnu::always_inline]] inline void block_difference(const uint8_t* src, const uint8_t* pred, int stride,
                                                    int16_t* out) {
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128(), mid = _mm_set1_epi16(128);
  for (int r = 0; r < 8; ++r, src += stride) {
    const __m128i s = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), z);
    const __m128i q =
        pred ? _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + r * stride)), z) : mid;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r), _mm_sub_epi16(s, q));
  }
#else
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      out[8 * r + c] = static_cast<int16_t>(src[r * stride + c] - (pred ? pred[r * stride + c] : 128));
#endif
}

// round(16384 x s(u) x s(v)), raster order.
extern const int32_t kAanScale[64];

// out[i] = matrix[i] x kAanScale[i].
void scale_quant_matrix(int32_t out[64], const uint8_t matrix[64]);

// The divisions of one (matrix, quantiser) pair as multiplications:
// floor(n / q) = (n x magic) >> shift, exact for every n < 2^31 (all the
// quantisers' numerators), with the rounding offset of each coefficient.
struct alignas(32) QuantSteps {
  uint32_t magic[64];  // in 2^31 .. 2^32 - 1
  uint32_t bias[64];
  uint32_t shift[64];
  // The same for 64-bit product lanes: with the numerator doubled every
  // shift is 32 or more, so an odd coefficient's quotient lands in the high
  // half of its lane. Twice the bias; shift + 1 of coefficient 2j; shift +
  // 1 - 32 and the magic of coefficient 2j + 1.
  uint32_t bias2[64];
  uint64_t shift_even[32], shift_odd[32], magic_odd[32];
  // The least magnitude with a level of its own, 1..32768: (q - bias) / 2^15
  // rounded up. Smaller coefficients quantise to zero without a division.
  uint16_t least[64];
};
// False (nothing usable) when a step is 2^30 or more or an entry below 1.
bool make_quant_steps(QuantSteps* out, const int32_t* matrix, int mquant, bool intra);

// The steps of every quantiser value (1..112) of one matrix, each made on
// first use and kept while the matrix stays the same: pictures mostly
// reuse the few values their neighbours had.
class QuantStepTable {
 public:
  // Forgets the steps when `matrix` differs from the one they were made for.
  void prepare(const int32_t* matrix, bool intra);
  // Steps of `mquant` for the prepared matrix; null when the pair has none
  // (the plain quantiser then divides).
  const QuantSteps* get(int mquant);

 private:
  int32_t matrix_[64] = {};
  bool intra_ = false;
  std::vector<QuantSteps> steps_;
  std::vector<int8_t> state_;  // 0 not made, 1 made, -1 unusable
};

// The kernels, one table per processor level, all bit-exact with the plain
// one on any input (sums wrap at 32 bits, passes saturate at 16).
struct EncDctDsp {
  void (*fdct)(int16_t* block);  // in place, 64 values
  // The transform of block_difference(src, pred, stride, out), into out.
  void (*fdct_difference)(const uint8_t* src, const uint8_t* pred, int stride, int16_t* out);
  // Intra: DC rounded by 2^(3 - dc_prec) x 8, AC with a 3/8 step offset;
  // dst[64] = non-zero AC count. Returns 1.
  int (*quant_intra)(const int16_t* src, const int32_t* matrix, int mquant, int dc_prec, int max, int16_t* dst);
  // Non-intra: offset of a quarter of the matrix entry; dst[64] = non-zero
  // count; returns 1 when any coefficient is non-zero.
  int (*quant_non_intra)(const int16_t* src, const int32_t* matrix, int mquant, int max, int16_t* dst);
  // The same results from prepared steps (make_quant_steps).
  int (*quant_intra_steps)(const int16_t* src, const QuantSteps* steps, int dc_prec, int max, int16_t* dst);
  int (*quant_non_intra_steps)(const int16_t* src, const QuantSteps* steps, int max, int16_t* dst);
};

const EncDctDsp* enc_dct_dsp_for(CpuLevel level);

// The table of a level for kernel sets built for the baseline and for AVX2
// only (`avx2` null where the build has no SIMD files).
template <class Dsp>
const Dsp* baseline_or_avx2(CpuLevel level, const Dsp* baseline, const Dsp* avx2) {
  return level == CpuLevel::c ? baseline : level == CpuLevel::avx2 ? avx2 : nullptr;
}
const EncDctDsp& enc_dct_dsp();

// The plain kernels (the reference of the SIMD ones).
void fdct_8x8(int16_t* block);
// fdct_difference of a level whose transform takes the block in memory.
template <void (*Fdct)(int16_t*)>
void fdct_of_difference(const uint8_t* src, const uint8_t* pred, int stride, int16_t* out) {
  block_difference(src, pred, stride, out);
  Fdct(out);
}
int quant_intra(const int16_t* src, const int32_t* matrix, int mquant, int dc_prec, int max, int16_t* dst);
int quant_non_intra(const int16_t* src, const int32_t* matrix, int mquant, int max, int16_t* dst);
int quant_intra_steps(const int16_t* src, const QuantSteps* steps, int dc_prec, int max, int16_t* dst);
int quant_non_intra_steps(const int16_t* src, const QuantSteps* steps, int max, int16_t* dst);

// 1 when a block of the six has coefficient 1 outside -5667..5667 or
// coefficient 8 outside -5676..5676 (MPEG-1 intra levels that would clip).
int check_coef_range(CoefBlock* const* blocks);
