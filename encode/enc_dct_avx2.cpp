// AVX2 forward DCT and quantisers from prepared steps. Where a pass's
// inputs lie within half the 16-bit range (on sample differences the first
// pass always, the second all but rarely), it runs on the sums and
// differences of mirrored inputs, half the multiply-adds for the same
// sums; the first pass then takes the rows as they lie, with no
// transposes. Otherwise the transform is the SSE2 one with the low and
// high halves of each pass in one register. The quantisers take eight
// coefficients at a time, the 32 x 32 -> 64-bit products of the even and
// odd lanes shifted per lane. All bit-exact with the plain code.
#include <immintrin.h>

#include "encode/enc_dct.h"
#include "encode/enc_dct_coef.h"
#include "encode/enc_dct_x86.h"

const EncDctDsp* enc_dct_dsp_sse2();

namespace {

// Constant pairs (m[k][2j], m[k][2j + 1]) in every 32-bit lane.
struct PassConsts {
  __m256i pair[8][4];
};

// out[k] = saturate16(round(sum over i of v[i] x m[k][i]) >> shift), lanes
// 0..3 in the low half of the register and 4..7 in the high one; the sums
// add in the plain order.
inline void pass(const __m128i v[8], __m128i out[8], const PassConsts& c, int shift) {
  __m256i x[4];
  for (int j = 0; j < 4; ++j)
    x[j] = _mm256_set_m128i(_mm_unpackhi_epi16(v[2 * j], v[2 * j + 1]), _mm_unpacklo_epi16(v[2 * j], v[2 * j + 1]));
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int k = 0; k < 8; ++k) {
    __m256i a = round;
    for (int j = 0; j < 4; ++j) a = _mm256_add_epi32(a, _mm256_madd_epi16(x[j], c.pair[k][j]));
    a = _mm256_sra_epi32(a, count);
    out[k] = _mm_packs_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  }
}

// Entry [k][7 - i] is entry [k][i] for even k and its negative for odd k.
constexpr bool mirrored(const int16_t (*m)[8]) {
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 4; ++i)
      if (m[k][7 - i] != (k & 1 ? -m[k][i] : m[k][i])) return false;
  return true;
}
static_assert(mirrored(FDCT_PASS1) && mirrored(FDCT_PASS2));

// Outputs k and k + 1 of a folded pass (k's in the low half, k + 1's in
// the high) from the interleaved sums x[0] and differences x[1] of the
// mirrored input pairs (0, 1) and (2, 3), lanes 0..3 in the low half.
inline void folded_products(const __m256i x[2][2], __m256i out[4], const PassConsts& c, int shift) {
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int k = 0; k < 8; k += 2) {
    __m256i a = _mm256_add_epi32(round, _mm256_madd_epi16(x[0][0], c.pair[k][0]));
    __m256i b = _mm256_add_epi32(round, _mm256_madd_epi16(x[1][0], c.pair[k + 1][0]));
    a = _mm256_sra_epi32(_mm256_add_epi32(a, _mm256_madd_epi16(x[0][1], c.pair[k][1])), count);
    b = _mm256_sra_epi32(_mm256_add_epi32(b, _mm256_madd_epi16(x[1][1], c.pair[k + 1][1])), count);
    // Lanes 0..3 of k and k + 1, then 4..7 of both: k's in the low half.
    out[k / 2] = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  }
}

// The same pass from the sums and differences of mirrored inputs: half
// the multiply-adds, and the same 32-bit sums, as m x a + m x b is m x (a
// + b) exactly while a + b fits 16 bits. False, with nothing written, for
// inputs outside -16384..16383 (where it might not).
inline bool pass_folded(const __m128i v[8], __m128i out[8], const PassConsts& c, int shift) {
  // v + 16384 keeps its sign bit clear exactly for v in range.
  const __m128i half = _mm_set1_epi16(16384);
  __m128i outside = _mm_add_epi16(v[0], half);
  for (int i = 1; i < 8; ++i) outside = _mm_or_si128(outside, _mm_add_epi16(v[i], half));
  if (_mm_movemask_epi8(outside) & 0xAAAA) return false;
  __m128i s[4], d[4];
  for (int i = 0; i < 4; ++i) {
    s[i] = _mm_add_epi16(v[i], v[7 - i]);
    d[i] = _mm_sub_epi16(v[i], v[7 - i]);
  }
  __m256i x[2][2];  // [sums, differences][pair (0, 1), (2, 3)]
  for (int j = 0; j < 2; ++j) {
    x[0][j] = _mm256_set_m128i(_mm_unpackhi_epi16(s[2 * j], s[2 * j + 1]), _mm_unpacklo_epi16(s[2 * j], s[2 * j + 1]));
    x[1][j] = _mm256_set_m128i(_mm_unpackhi_epi16(d[2 * j], d[2 * j + 1]), _mm_unpacklo_epi16(d[2 * j], d[2 * j + 1]));
  }
  __m256i two[4];
  folded_products(x, two, c, shift);
  for (int k = 0; k < 8; k += 2) {
    out[k] = _mm256_castsi256_si128(two[k / 2]);
    out[k + 1] = _mm256_extracti128_si256(two[k / 2], 1);
  }
  return true;
}

// The second pass as pass_folded, on rows two a register (row 2j low, 2j
// + 1 high), storing the block.
inline bool columns_folded(const __m256i r[4], int16_t* block, const PassConsts& c, int shift) {
  const __m256i half = _mm256_set1_epi16(16384);
  __m256i outside = _mm256_add_epi16(r[0], half);
  for (int j = 1; j < 4; ++j) outside = _mm256_or_si256(outside, _mm256_add_epi16(r[j], half));
  if (_mm256_movemask_epi8(outside) & static_cast<int>(0xAAAAAAAAu)) return false;
  // Rows 7 and 6, then 5 and 4, against rows 0 and 1, then 2 and 3.
  const __m256i r76 = _mm256_permute4x64_epi64(r[3], 0x4E), r54 = _mm256_permute4x64_epi64(r[2], 0x4E);
  // Quarters (a 0..3, b 0..3 | a 4..7, b 4..7), then a and b interleaved.
  const __m256i pairs = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10, 11,
                                         4, 5, 12, 13, 6, 7, 14, 15);
  const auto interleave = [&](__m256i ab) {
    return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(ab, 0xD8), pairs);
  };
  const __m256i x[2][2] = {{interleave(_mm256_add_epi16(r[0], r76)), interleave(_mm256_add_epi16(r[1], r54))},
                           {interleave(_mm256_sub_epi16(r[0], r76)), interleave(_mm256_sub_epi16(r[1], r54))}};
  __m256i two[4];
  folded_products(x, two, c, shift);
  for (int j = 0; j < 4; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16 * j), two[j]);
  return true;
}

// For the first pass along the rows as they lie: entries 0..3 of basis
// rows 2p and 2p + 1 side by side, in both halves.
struct RowConsts {
  __m256i pair[4];
};

RowConsts make_row_consts(const int16_t (*m)[8]) {
  RowConsts c;
  for (int p = 0; p < 4; ++p) {
    const int16_t* a = m[2 * p];
    const int16_t* b = m[2 * p + 1];
    c.pair[p] = _mm256_setr_epi16(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3], a[0], a[1], a[2], a[3], b[0], b[1],
                                  b[2], b[3]);
  }
  return c;
}

// The first pass without transposing: two rows a register, each row's
// sums and differences of mirrored samples (s0..s3, d0..d3) multiplied
// against the even and odd basis rows and added across. The outputs are
// rows of horizontal frequencies, as the second pass takes them. False,
// with nothing written, for samples outside -16384..16383.
inline bool rows_folded(const int16_t* block, __m256i out[4], const RowConsts& c, int shift) {
  __m256i r[4];
  // Row by row (16-byte loads): the block was just stored so.
  const __m256i half = _mm256_set1_epi16(16384);
  __m256i outside = _mm256_setzero_si256();
  for (int j = 0; j < 4; ++j) {
    r[j] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(block + 16 * j + 8),
                               reinterpret_cast<const __m128i*>(block + 16 * j));
    outside = _mm256_or_si256(outside, _mm256_add_epi16(r[j], half));
  }
  if (_mm256_movemask_epi8(outside) & static_cast<int>(0xAAAAAAAAu)) return false;
  const __m256i reverse = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11,
                                           8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int j = 0; j < 4; ++j) {
    const __m256i m = _mm256_shuffle_epi8(r[j], reverse);
    const __m256i sd = _mm256_unpacklo_epi64(_mm256_add_epi16(r[j], m), _mm256_sub_epi16(r[j], m));
    // Per row: outputs 0..3, then 4..7.
    const __m256i lo = _mm256_hadd_epi32(_mm256_madd_epi16(sd, c.pair[0]), _mm256_madd_epi16(sd, c.pair[1]));
    const __m256i hi = _mm256_hadd_epi32(_mm256_madd_epi16(sd, c.pair[2]), _mm256_madd_epi16(sd, c.pair[3]));
    out[j] = _mm256_packs_epi32(_mm256_sra_epi32(_mm256_add_epi32(lo, round), count),
                                _mm256_sra_epi32(_mm256_add_epi32(hi, round), count));
  }
  return true;
}

void fdct_avx2(int16_t* block) {
  const auto set1 = [](int32_t v) { return _mm256_set1_epi32(v); };
  static const PassConsts c1 = make_pass_consts<PassConsts>(FDCT_PASS1, set1),
                          c2 = make_pass_consts<PassConsts>(FDCT_PASS2, set1);
  static const RowConsts r1 = make_row_consts(FDCT_PASS1);
  const auto either = [](const __m128i* v, __m128i* out, const PassConsts& c, int shift) {
    if (!pass_folded(v, out, c, shift)) pass(v, out, c, shift);
  };
  __m256i rows[4];
  if (!rows_folded(block, rows, r1, FDCT_PASS1_BITS - FDCT_FRACTION)) {
    fdct_passes(block, c1, c2, either);
    return;
  }
  // Rows in, rows out: the second pass runs down the columns lane by lane.
  const int shift2 = FDCT_PASS2_BITS + FDCT_FRACTION;
  if (columns_folded(rows, block, c2, shift2)) return;
  __m128i v[8], out[8];
  for (int j = 0; j < 4; ++j) {
    v[2 * j] = _mm256_castsi256_si128(rows[j]);
    v[2 * j + 1] = _mm256_extracti128_si256(rows[j], 1);
  }
  pass(v, out, c2, shift2);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), out[i]);
}

// Eight quotients of |src| with their signs; a zero source gives 0 (its
// numerator is the bias alone, always below the step). Even lanes keep
// theirs in the low half of the 64-bit products, odd lanes in the high.
inline __m256i quotients(const int16_t* src, const QuantSteps* s, int i, __m256i max) {
  const auto load = [](const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); };
  const __m256i x = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  const __m256i n = _mm256_add_epi32(_mm256_slli_epi32(_mm256_abs_epi32(x), 16), load(s->bias2 + i));
  const __m256i even = _mm256_srlv_epi64(_mm256_mul_epu32(n, load(s->magic + i)), load(s->shift_even + i / 2));
  const __m256i odd = _mm256_srlv_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), load(s->magic_odd + i / 2)),
                                        load(s->shift_odd + i / 2));
  const __m256i d = _mm256_min_epi32(_mm256_blend_epi32(even, odd, 0xAA), max);
  return _mm256_sign_epi32(d, x);
}

// Quantises all 64 coefficients; returns how many levels are non-zero.
// Coefficients below their least levels are zeros without the divisions:
// a whole block (many predicted blocks at the usual rates), or its lower
// four rows. (A test by sixteen coefficients mispredicted on grain at high
// rates and lost there what it gained.)
inline int quant_all(const int16_t* src, const QuantSteps* s, int max, int16_t* dst) {
  __m256i reach[4];
  for (int g = 0; g < 4; ++g) {
    const __m256i mag = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 16 * g)));
    const __m256i least = _mm256_load_si256(reinterpret_cast<const __m256i*>(s->least + 16 * g));
    // Unsigned: the magnitude of -32768 is 32768.
    reach[g] = _mm256_cmpeq_epi16(_mm256_max_epu16(mag, least), mag);
  }
  const __m256i low = _mm256_or_si256(reach[2], reach[3]);
  const bool low_zero = _mm256_testz_si256(low, low);
  const __m256i any = _mm256_or_si256(_mm256_or_si256(reach[0], reach[1]), low);
  if (_mm256_testz_si256(any, any)) {
    for (int i = 0; i < 64; i += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_setzero_si256());
    return 0;
  }
  const __m256i mx = _mm256_set1_epi32(max);
  __m256i zeros = _mm256_setzero_si256();  // minus the zero levels, by lane
  const int end = low_zero ? 32 : 64;
  for (int i = 0; i < end; i += 16) {
    const __m256i a = quotients(src, s, i, mx);
    const __m256i b = quotients(src, s, i + 8, mx);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), packed);
    zeros = _mm256_add_epi16(zeros, _mm256_cmpeq_epi16(packed, _mm256_setzero_si256()));
  }
  if (low_zero) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_setzero_si256());
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 48), _mm256_setzero_si256());
    zeros = _mm256_sub_epi16(zeros, _mm256_set1_epi16(2));
  }
  __m256i sum = _mm256_madd_epi16(zeros, _mm256_set1_epi16(1));
  __m128i t = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1));
  return 64 + _mm_cvtsi128_si32(t);
}

int quant_intra_steps_avx2(const int16_t* src, const QuantSteps* steps, int dc_prec, int max, int16_t* dst) {
  const int k = 6 - dc_prec;
  const int x0 = src[0];
  const int16_t dc = static_cast<int16_t>(x0 > 0 ? (x0 + (1 << (k - 1))) >> k : -(((1 << (k - 1)) - x0) >> k));
  int count = quant_all(src, steps, max, dst);
  count -= dst[0] != 0;
  dst[0] = dc;
  dst[64] = static_cast<int16_t>(count);
  return 1;
}

int quant_non_intra_steps_avx2(const int16_t* src, const QuantSteps* steps, int max, int16_t* dst) {
  const int count = quant_all(src, steps, max, dst);
  dst[64] = static_cast<int16_t>(count);
  return count != 0;
}

EncDctDsp make() {
  EncDctDsp d = *enc_dct_dsp_sse2();
  d.fdct = fdct_avx2;
  d.fdct_difference = fdct_of_difference<fdct_avx2>;
  d.quant_intra_steps = quant_intra_steps_avx2;
  d.quant_non_intra_steps = quant_non_intra_steps_avx2;
  return d;
}

}  // namespace

const EncDctDsp* enc_dct_dsp_avx2() {
  static const EncDctDsp d = make();
  return &d;
}
