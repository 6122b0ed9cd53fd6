// What the x86 forward DCTs share: the 8 x 8 transpose of 16-bit values
// they run between their passes, the two passes around it, and their
// constants. Internal linkage: each variant's file compiles its own copy
// for its instruction set.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "encode/enc_dct_coef.h"

namespace {

[[maybe_unused]] inline void transpose(__m128i v[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}

// Constant pairs (m[k][2j], m[k][2j + 1]) in every 32-bit lane of a
// register that `set1` fills.
template <class Consts, class Set1>
Consts make_pass_consts(const int16_t (*m)[8], Set1 set1) {
  Consts c;
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 4; ++j)
      c.pair[k][j] = set1(static_cast<int32_t>(static_cast<uint16_t>(m[k][2 * j]) |
                                               (static_cast<uint32_t>(static_cast<uint16_t>(m[k][2 * j + 1])) << 16)));
  return c;
}

// The transform in place: `pass` along the rows, then along the columns.
template <class Consts, class Pass>
void fdct_passes(int16_t* block, const Consts& c1, const Consts& c2, Pass pass) {
  __m128i v[8], t[8];
  for (int i = 0; i < 8; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  transpose(v);  // vector x = column x: the first pass runs along the rows
  pass(v, t, c1, FDCT_PASS1_BITS - FDCT_FRACTION);
  transpose(t);  // vector y = row y of the first pass's output
  pass(t, v, c2, FDCT_PASS2_BITS + FDCT_FRACTION);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), v[i]);
}

}  // namespace
