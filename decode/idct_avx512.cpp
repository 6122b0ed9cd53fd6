// AVX-512 put/add of blocks in the pair order, bit-exact with idct_c.
//
// The AVX2 kernels take one multiply-add per output pair and per input
// pair of rows. Here a 512-bit register holds an input twice, and its
// multipliers those of two output pairs, so that each pass takes half the
// multiply-adds: the even sums of outputs 0 and 1 (and, by their
// differences, 3 and 2) in one register, the odd sums of 0 and 1 in one,
// of 3 and 2 in another. Between the passes two permutes regroup the
// outputs into the next pass's input pairs, each register again holding
// its pair twice.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "decode/idct.h"
#include "decode/idct_coef.h"

// GCC 12's AVX-512 intrinsics pass an undefined merge operand that its own
// -Wuninitialized then reports wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

constexpr int32_t pair(int a, int b) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) | static_cast<uint16_t>(a));
}

// A multiplier pair for outputs a and b: a's in the lower 256 bits, b's in
// the upper.
struct alignas(64) Twice {
  int32_t v[16];
};
constexpr Twice twice(int32_t a, int32_t b) {
  Twice t{};
  for (int j = 0; j < 8; ++j) {
    t.v[j] = a;
    t.v[8 + j] = b;
  }
  return t;
}

constexpr int C0 = IDCT_C0;
constexpr int32_t odd13(int k) { return pair(IDCT_O[k][0], IDCT_O[k][1]); }
constexpr int32_t odd57(int k) { return pair(IDCT_O[k][2], IDCT_O[k][3]); }
// (x0, x4) and (x2, x6) for outputs 0 and 1; their differences give 3 and 2.
constexpr Twice kEven04 = twice(pair(C0, C0), pair(C0, -C0));
constexpr Twice kEven26 = twice(pair(IDCT_E26_0, IDCT_E26_1), pair(IDCT_E26_2, IDCT_E26_3));
// (x1, x3) and (x5, x7) for outputs 0 and 1, and for 3 and 2.
constexpr Twice kOdd13A = twice(odd13(0), odd13(1)), kOdd57A = twice(odd57(0), odd57(1));
constexpr Twice kOdd13B = twice(odd13(3), odd13(2)), kOdd57B = twice(odd57(3), odd57(2));

inline __m512i load(const Twice& t) { return _mm512_load_si512(t.v); }

// One pass on inputs p04, p26, p13, p57 (each pair twice): outputs 0|1,
// 7|6, 3|2 and 4|5 as dwords, shifted by SHIFT after adding ROUND.
template <int ROUND, int SHIFT>
inline void pass(__m512i p04, __m512i p26, __m512i p13, __m512i p57, __m512i out[4]) {
  const __m512i t04 = _mm512_add_epi32(_mm512_madd_epi16(p04, load(kEven04)), _mm512_set1_epi32(ROUND));
  const __m512i t26 = _mm512_madd_epi16(p26, load(kEven26));
  const __m512i ea = _mm512_add_epi32(t04, t26);  // even 0 | 1
  const __m512i eb = _mm512_sub_epi32(t04, t26);  // even 3 | 2
  const __m512i oa = _mm512_add_epi32(_mm512_madd_epi16(p13, load(kOdd13A)), _mm512_madd_epi16(p57, load(kOdd57A)));
  const __m512i ob = _mm512_add_epi32(_mm512_madd_epi16(p13, load(kOdd13B)), _mm512_madd_epi16(p57, load(kOdd57B)));
  out[0] = _mm512_srai_epi32(_mm512_add_epi32(ea, oa), SHIFT);
  out[1] = _mm512_srai_epi32(_mm512_sub_epi32(ea, oa), SHIFT);
  out[2] = _mm512_srai_epi32(_mm512_add_epi32(eb, ob), SHIFT);
  out[3] = _mm512_srai_epi32(_mm512_sub_epi32(eb, ob), SHIFT);
}

// After the first pass, packing 0|1 with 3|2 and 7|6 with 4|5 leaves per
// 128-bit lane the dwords (r0, r4), (r2, r6) or (r1, r3), (r5, r7) of two
// columns: lane 0 columns 0 and 3 (rows 0, 4, 2, 6), lane 1 the same
// (rows 1, 3, 5, 7), lanes 2 and 3 columns 1 and 2; the second register
// 7 and 4, then 6 and 5. The index of each column's pair, for columns 0-7
// and again for the upper half (16 and up: the second register).
struct alignas(64) Index {
  int32_t v[16];
};
constexpr Index regroup(int offset) {
  constexpr int col[8] = {0, 8, 10, 2, 18, 26, 24, 16};  // (r0, r4) of each column
  Index x{};
  for (int j = 0; j < 8; ++j) x.v[j] = x.v[8 + j] = col[j] + offset;
  return x;
}
constexpr Index kPair04 = regroup(0), kPair26 = regroup(1), kPair13 = regroup(4), kPair57 = regroup(5);

inline __m512i take(const Index& x, __m512i a, __m512i b) {
  return _mm512_permutex2var_epi32(a, _mm512_load_si512(x.v), b);
}

// The transform: rows by lane 0, 3, 1, 2 in rows[0] and 7, 4, 6, 5 in
// rows[1], eight words each. The block is zeroed once read.
inline void transform(int16_t* b, __m512i rows[2]) {
  const __m512i in04 = _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
  const __m512i in26 = _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16)));
  const __m512i in13 = _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32)));
  const __m512i in57 = _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 48)));
  _mm512_storeu_si512(b, _mm512_setzero_si512());
  _mm512_storeu_si512(b + 32, _mm512_setzero_si512());
  __m512i c[4];
  pass<1 << 10, 11>(in04, in26, in13, in57, c);
  const __m512i a = _mm512_packs_epi32(c[0], c[2]), z = _mm512_packs_epi32(c[1], c[3]);
  __m512i r[4];
  pass<1 << 17, 18>(take(kPair04, a, z), take(kPair26, a, z), take(kPair13, a, z), take(kPair57, a, z), r);
  // not clamped to -256..255: the byte saturation below gives the same
  // samples. Packed, a lane holds the left halves of two rows, then their
  // right halves.
  const __m512i order = _mm512_setr_epi64(0, 2, 1, 3, 4, 6, 5, 7);
  rows[0] = _mm512_permutexvar_epi64(order, _mm512_packs_epi32(r[0], r[2]));
  rows[1] = _mm512_permutexvar_epi64(order, _mm512_packs_epi32(r[1], r[3]));
}

// Rows by lane: (0, 7), (3, 4), (1, 6), (2, 5), each lane's first in its
// lower 8 bytes.
constexpr int kRowA[4] = {0, 3, 1, 2}, kRowB[4] = {7, 4, 6, 5};

inline void store_lanes(__m512i v, uint8_t* dst, ptrdiff_t stride) {
  const __m128i l[4] = {_mm512_castsi512_si128(v), _mm512_extracti32x4_epi32(v, 1), _mm512_extracti32x4_epi32(v, 2),
                        _mm512_extracti32x4_epi32(v, 3)};
  for (int i = 0; i < 4; ++i) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + kRowA[i] * stride), l[i]);
    _mm_storeh_pi(reinterpret_cast<__m64*>(dst + kRowB[i] * stride), _mm_castsi128_ps(l[i]));  // any alignment
  }
}

// The destination's rows by lane as store_lanes writes them.
inline __m512i load_lanes(const uint8_t* dst, ptrdiff_t stride) {
  __m128i l[4];
  for (int i = 0; i < 4; ++i)
    l[i] = _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + kRowA[i] * stride))),
                                         reinterpret_cast<const __m64*>(dst + kRowB[i] * stride)));
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(l[0]), l[1], 1)),
                            _mm256_inserti128_si256(_mm256_castsi128_si256(l[2]), l[3], 1), 1);
}

template <bool ADD>
void idct_pairs_avx512(int16_t* b, uint8_t* dst, int stride_in) {
  const ptrdiff_t stride = stride_in;
  if (!ADD) {
    __m512i rows[2];
    transform(b, rows);
    const __m512i bias = _mm512_set1_epi16(128);
    store_lanes(_mm512_packus_epi16(_mm512_adds_epi16(rows[0], bias), _mm512_adds_epi16(rows[1], bias)), dst, stride);
    return;
  }
  // read before the transform, whose latency then hides the loads'
  const __m512i d = load_lanes(dst, stride);
  __m512i rows[2];
  transform(b, rows);
  const __m512i z = _mm512_setzero_si512();
  const __m512i sa = _mm512_adds_epi16(_mm512_unpacklo_epi8(d, z), rows[0]);
  const __m512i sb = _mm512_adds_epi16(_mm512_unpackhi_epi8(d, z), rows[1]);
  store_lanes(_mm512_packus_epi16(sa, sb), dst, stride);
}

}  // namespace

void idct_put_pairs_avx512(int16_t* block, uint8_t* dst, int stride) { idct_pairs_avx512<false>(block, dst, stride); }
void idct_add_pairs_avx512(int16_t* block, uint8_t* dst, int stride) { idct_pairs_avx512<true>(block, dst, stride); }
