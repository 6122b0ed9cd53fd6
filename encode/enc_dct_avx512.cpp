// AVX-512 forward DCT and quantisers from prepared steps. The transform
// holds the block in two registers, four rows each: the first pass runs
// along the rows as they lie on the sums and differences of mirrored
// samples, the second down the columns on those of mirrored rows, both
// within half the 16-bit range (else the AVX2 transform takes the block).
// The quantisers take sixteen coefficients a register, the 32 x 32 ->
// 64-bit products of the even and odd lanes shifted per lane. All
// bit-exact with the plain code.
#include <immintrin.h>

#include "encode/enc_dct.h"
#include "encode/enc_dct_coef.h"

// GCC 12's AVX-512 intrinsics pass an undefined merge operand that its own
// -Wuninitialized then reports wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

const EncDctDsp* enc_dct_dsp_avx2();

namespace {

constexpr int32_t pair(int16_t lo, int16_t hi) {
  return static_cast<int32_t>(static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}

struct alignas(64) FdctConsts {
  // First pass, per row lane: outputs 0..3 (lo) and 4..7 (hi) from the
  // pairs (s0 s1 | e0 e1) and (s2 s3 | e2 e3), e the negated differences
  // in reverse order (so entries 4..7 of an odd basis row apply).
  int32_t lo01[16], lo23[16], hi01[16], hi23[16];
  // Second pass: outputs 2j (low half) and 2j + 1 (high half) from the
  // interleaved sums (even) and differences (odd) of rows 0, 1 and 2, 3.
  int32_t col01[4][16], col23[4][16];
};

constexpr FdctConsts make_consts() {
  FdctConsts c{};
  // Lane k of four: basis row first + k, its entries 2j, 2j + 1 (even
  // rows) or 4 + 2j, 5 + 2j (odd rows).
  const auto row_pairs = [](int32_t* v, int first, int j) {
    for (int l = 0; l < 16; ++l) {
      const int k = first + l % 4, e = (k & 1 ? 4 : 0) + 2 * j;
      v[l] = pair(FDCT_PASS1[k][e], FDCT_PASS1[k][e + 1]);
    }
  };
  row_pairs(c.lo01, 0, 0);
  row_pairs(c.lo23, 0, 1);
  row_pairs(c.hi01, 4, 0);
  row_pairs(c.hi23, 4, 1);
  for (int k = 0; k < 4; ++k)
    for (int l = 0; l < 16; ++l) {
      const int row = 2 * k + l / 8;
      c.col01[k][l] = pair(FDCT_PASS2[row][0], FDCT_PASS2[row][1]);
      c.col23[k][l] = pair(FDCT_PASS2[row][2], FDCT_PASS2[row][3]);
    }
  return c;
}
constexpr FdctConsts kFdct = make_consts();

inline __m512i load(const void* p) { return _mm512_loadu_si512(p); }

// Some lane outside -16384..16383: v + 16384 sets its sign bit.
inline bool outside_half(__m512i a, __m512i b) {
  const __m512i half = _mm512_set1_epi16(16384);
  return _mm512_movepi16_mask(_mm512_or_si512(_mm512_add_epi16(a, half), _mm512_add_epi16(b, half))) != 0;
}

// Four rows of 16-bit values from 16-byte loads: the block was just
// stored so, and a wider load would wait for those stores to retire.
inline __m512i load_rows(const int16_t* p) {
  __m512i v = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), 2);
  return _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)), 3);
}

// Four lines of samples less their prediction (128 without one).
inline __m512i difference_rows(const uint8_t* src, const uint8_t* pred, int stride) {
  const auto lines = [stride](const uint8_t* p) {
    const auto at = [](const uint8_t* q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)); };
    const __m128i lo = _mm_unpacklo_epi64(at(p), at(p + stride));
    const __m128i hi = _mm_unpacklo_epi64(at(p + 2 * stride), at(p + 3 * stride));
    return _mm512_cvtepu8_epi16(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1));
  };
  return _mm512_sub_epi16(lines(src), pred ? lines(pred) : _mm512_set1_epi16(128));
}

// The first pass on four rows (one a 128-bit lane): outputs 0..7 of each
// row in its lane, 3 fraction bits kept. m x a + m x b is m x (a + b)
// exactly while a + b fits 16 bits, as the caller has checked.
inline __m512i rows_pass(__m512i r) {
  const __m512i reverse = _mm512_broadcast_i32x4(_mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
  const __m512i m = _mm512_shuffle_epi8(r, reverse);
  // s0..s3 = r0 + r7 .. r3 + r4, then e0..e3 = r4 - r3 .. r7 - r0.
  const __m512i se = _mm512_mask_sub_epi16(_mm512_add_epi16(r, m), 0xF0F0F0F0u, r, m);
  const __m512i x01 = _mm512_shuffle_epi32(se, _MM_PERM_CACA), x23 = _mm512_shuffle_epi32(se, _MM_PERM_DBDB);
  const int shift = FDCT_PASS1_BITS - FDCT_FRACTION;
  const __m512i round = _mm512_set1_epi32(1 << (shift - 1));
  const __m512i lo = _mm512_add_epi32(_mm512_madd_epi16(x01, load(kFdct.lo01)), _mm512_madd_epi16(x23, load(kFdct.lo23)));
  const __m512i hi = _mm512_add_epi32(_mm512_madd_epi16(x01, load(kFdct.hi01)), _mm512_madd_epi16(x23, load(kFdct.hi23)));
  return _mm512_packs_epi32(_mm512_srai_epi32(_mm512_add_epi32(lo, round), shift),
                            _mm512_srai_epi32(_mm512_add_epi32(hi, round), shift));
}

// The transform of rows 0..3 (a) and 4..7 (b), all within half the 16-bit
// range, into out. False, with nothing written, where the first pass
// leaves that range.
inline bool transform(__m512i a, __m512i b, int16_t* out) {
  const __m512i r0 = rows_pass(a), r1 = rows_pass(b);
  if (outside_half(r0, r1)) return false;
  // Rows 7, 6, 5, 4 against rows 0, 1, 2, 3.
  const __m512i r76 = _mm512_shuffle_i64x2(r1, r1, _MM_SHUFFLE(0, 1, 2, 3));
  const __m512i s = _mm512_add_epi16(r0, r76), d = _mm512_sub_epi16(r0, r76);
  // Sums of rows (0, 1) interleaved by column, then differences; the same
  // of rows (2, 3).
  alignas(64) static constexpr int16_t idx01[32] = {0,  8,  1,  9,  2,  10, 3,  11, 4,  12, 5,  13, 6,  14, 7,  15,
                                                    32, 40, 33, 41, 34, 42, 35, 43, 36, 44, 37, 45, 38, 46, 39, 47};
  const __m512i i01 = load(idx01);
  const __m512i x01 = _mm512_permutex2var_epi16(s, i01, d);
  const __m512i x23 = _mm512_permutex2var_epi16(s, _mm512_add_epi16(i01, _mm512_set1_epi16(16)), d);
  const int shift = FDCT_PASS2_BITS + FDCT_FRACTION;
  const __m512i round = _mm512_set1_epi32(1 << (shift - 1));
  __m512i o[4];  // outputs 2j (low half) and 2j + 1 (high)
  for (int j = 0; j < 4; ++j) {
    const __m512i p =
        _mm512_add_epi32(_mm512_madd_epi16(x01, load(kFdct.col01[j])), _mm512_madd_epi16(x23, load(kFdct.col23[j])));
    o[j] = _mm512_srai_epi32(_mm512_add_epi32(p, round), shift);
  }
  // Packed by 128-bit lanes: quarters of outputs 0, 2, 0, 2, 1, 3, 1, 3.
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  _mm512_storeu_si512(out, _mm512_permutexvar_epi64(order, _mm512_packs_epi32(o[0], o[1])));
  _mm512_storeu_si512(out + 32, _mm512_permutexvar_epi64(order, _mm512_packs_epi32(o[2], o[3])));
  return true;
}

void fdct_avx512(int16_t* block) {
  const __m512i a = load_rows(block), b = load_rows(block + 32);
  if (outside_half(a, b) || !transform(a, b, block)) enc_dct_dsp_avx2()->fdct(block);
}

// Sample differences always suit the first pass.
void fdct_difference_avx512(const uint8_t* src, const uint8_t* pred, int stride, int16_t* out) {
  const __m512i a = difference_rows(src, pred, stride);
  const __m512i b = difference_rows(src + 4 * stride, pred ? pred + 4 * stride : nullptr, stride);
  if (transform(a, b, out)) return;
  _mm512_storeu_si512(out, a);
  _mm512_storeu_si512(out + 32, b);
  enc_dct_dsp_avx2()->fdct(out);
}

// Magnitudes of sixteen quotients; a zero source gives 0 (its numerator is
// the bias alone, always below the step). Even lanes keep theirs in the
// low half of the 64-bit products, odd lanes in the high.
inline __m512i magnitudes(const int16_t* src, const QuantSteps* s, int i, __m512i max) {
  const __m512i x = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
  const __m512i n = _mm512_add_epi32(_mm512_slli_epi32(_mm512_abs_epi32(x), 16), load(s->bias2 + i));
  const __m512i even = _mm512_srlv_epi64(_mm512_mul_epu32(n, load(s->magic + i)), load(s->shift_even + i / 2));
  const __m512i odd = _mm512_srlv_epi64(_mm512_mul_epu32(_mm512_srli_epi64(n, 32), load(s->magic_odd + i / 2)),
                                        load(s->shift_odd + i / 2));
  return _mm512_min_epi32(_mm512_mask_blend_epi32(0xAAAA, even, odd), max);
}

// Levels of coefficients i..i + 31, stored; returns their non-zero mask.
inline __mmask32 levels32(const int16_t* src, const QuantSteps* s, int i, __m512i max, int16_t* dst) {
  // Packed by 128-bit lanes: quarters 0, 4, 1, 5, 2, 6, 3, 7 of the 32.
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  const __m512i mag =
      _mm512_permutexvar_epi64(order, _mm512_packs_epi32(magnitudes(src, s, i, max), magnitudes(src, s, i + 16, max)));
  const __m512i x = _mm512_loadu_si512(src + i);
  const __m512i v = _mm512_mask_sub_epi16(mag, _mm512_movepi16_mask(x), _mm512_setzero_si512(), mag);
  _mm512_storeu_si512(dst + i, v);
  return _mm512_test_epi16_mask(v, v);
}

// Quantises all 64 coefficients; returns the non-zero mask. Coefficients
// below their least levels are zeros without the divisions: a whole block
// (many predicted blocks at the usual rates), or its lower four rows.
inline uint64_t quant_all(const int16_t* src, const QuantSteps* s, int max, int16_t* dst) {
  const auto reach = [&](int i) {
    const __m512i mag = _mm512_abs_epi16(_mm512_loadu_si512(src + i));
    // Unsigned: the magnitude of -32768 is 32768.
    return _mm512_cmpge_epu16_mask(mag, _mm512_loadu_si512(s->least + i));
  };
  const __mmask32 upper = reach(0), lower = reach(32);
  if (!(upper | lower)) {
    _mm512_storeu_si512(dst, _mm512_setzero_si512());
    _mm512_storeu_si512(dst + 32, _mm512_setzero_si512());
    return 0;
  }
  const __m512i mx = _mm512_set1_epi32(max);
  const uint64_t nz = levels32(src, s, 0, mx, dst);
  if (!lower) {
    _mm512_storeu_si512(dst + 32, _mm512_setzero_si512());
    return nz;
  }
  return nz | static_cast<uint64_t>(levels32(src, s, 32, mx, dst)) << 32;
}

int quant_intra_steps_avx512(const int16_t* src, const QuantSteps* steps, int dc_prec, int max, int16_t* dst) {
  const int k = 6 - dc_prec;
  const int x0 = src[0];
  const int16_t dc = static_cast<int16_t>(x0 > 0 ? (x0 + (1 << (k - 1))) >> k : -(((1 << (k - 1)) - x0) >> k));
  const uint64_t nz = quant_all(src, steps, max, dst) & ~uint64_t{1};
  dst[0] = dc;
  dst[64] = static_cast<int16_t>(__builtin_popcountll(nz));
  return 1;
}

int quant_non_intra_steps_avx512(const int16_t* src, const QuantSteps* steps, int max, int16_t* dst) {
  const int count = __builtin_popcountll(quant_all(src, steps, max, dst));
  dst[64] = static_cast<int16_t>(count);
  return count != 0;
}

EncDctDsp make() {
  EncDctDsp d = *enc_dct_dsp_avx2();
  d.fdct = fdct_avx512;
  d.fdct_difference = fdct_difference_avx512;
  d.quant_intra_steps = quant_intra_steps_avx512;
  d.quant_non_intra_steps = quant_non_intra_steps_avx512;
  return d;
}

}  // namespace

const EncDctDsp* enc_dct_dsp_avx512() {
  static const EncDctDsp d = make();
  return &d;
}
