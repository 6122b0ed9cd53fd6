// SSE2 forward DCT: the plain passes with multiply-add pairs, eight rows
// (or columns) per vector; sums wrap at 32 bits and each pass saturates to
// 16 bits as the plain code does, so the output is bit-exact on any input.
// The quantisers divide and stay plain.
#include <emmintrin.h>

#include "encode/enc_dct.h"
#include "encode/enc_dct_coef.h"
#include "encode/enc_dct_x86.h"

namespace {

// Constant pairs (m[k][2j], m[k][2j + 1]) in every 32-bit lane.
struct PassConsts {
  __m128i pair[8][4];
};

// out[k] = saturate16(round(sum over i of v[i] x m[k][i]) >> shift), lane by lane.
inline void pass(const __m128i v[8], __m128i out[8], const PassConsts& c, int shift) {
  __m128i lo[4], hi[4];
  for (int j = 0; j < 4; ++j) {
    lo[j] = _mm_unpacklo_epi16(v[2 * j], v[2 * j + 1]);
    hi[j] = _mm_unpackhi_epi16(v[2 * j], v[2 * j + 1]);
  }
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int k = 0; k < 8; ++k) {
    __m128i a = round, b = round;
    for (int j = 0; j < 4; ++j) {
      a = _mm_add_epi32(a, _mm_madd_epi16(lo[j], c.pair[k][j]));
      b = _mm_add_epi32(b, _mm_madd_epi16(hi[j], c.pair[k][j]));
    }
    out[k] = _mm_packs_epi32(_mm_sra_epi32(a, count), _mm_sra_epi32(b, count));
  }
}

void fdct_sse2(int16_t* block) {
  const auto set1 = [](int32_t v) { return _mm_set1_epi32(v); };
  static const PassConsts c1 = make_pass_consts<PassConsts>(FDCT_PASS1, set1),
                          c2 = make_pass_consts<PassConsts>(FDCT_PASS2, set1);
  fdct_passes(block, c1, c2,
              [](const __m128i* v, __m128i* out, const PassConsts& c, int shift) { pass(v, out, c, shift); });
}

const EncDctDsp kSse2 = {fdct_sse2, fdct_of_difference<fdct_sse2>, quant_intra, quant_non_intra, quant_intra_steps, quant_non_intra_steps};

}  // namespace

const EncDctDsp* enc_dct_dsp_sse2() { return &kSse2; }
