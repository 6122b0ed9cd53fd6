// SSE2 search kernels. Byte averages round up exactly like (a + b + 1) >> 1;
// the four-sample mode averages two byte averages and takes back the one
// rounding too many. psadbw sums one line at a time, so the early exits
// stop after the same line as the plain code.
#include <emmintrin.h>

#include <algorithm>

#include "encode/me_kernels.h"


namespace {

// Loads 16 bytes from any address; every kernel below reads whole 16-byte lines through it, or 17
// bytes where a prediction needs the column to the right.
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
// Adds the two 64-bit lanes that psadbw leaves, one per 8-byte half, using their low 32 bits. A
// 16-line sum per lane is at most 16 * 8 * 255 = 32640, far below that range.
inline uint32_t fold(__m128i v) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

// (a + b + c + d + 2) >> 2 with a, b the upper pair and c, d the lower.
inline __m128i quad(__m128i a, __m128i b, __m128i c, __m128i d) {
  // Averaging twice rounds up twice; the mask marks where both rounds went up although the exact
  // sum did not need it. Example: a=0, b=1, c=d=0 gives ab=1, cd=0, avg 1, and round 1, so the
  // result is 0 = (1 + 2) >> 2; with a=c=1, b=d=0, ab^cd is 0 and 1 stays.
  const __m128i ab = _mm_avg_epu8(a, b), cd = _mm_avg_epu8(c, d);
  const __m128i round = _mm_and_si128(_mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d)), _mm_xor_si128(ab, cd));
  return _mm_sub_epi8(_mm_avg_epu8(ab, cd), _mm_and_si128(round, _mm_set1_epi8(1)));
}

// M picks the prediction: 0 the line itself, 1 the average with the column to the right, 2 with
// the line below, 3 all four samples.
template <int M>
inline __m128i predict(const uint8_t* r, int stride) {
  if (M == 0) return load16(r);
  if (M == 1) return _mm_avg_epu8(load16(r), load16(r + 1));
  if (M == 2) return _mm_avg_epu8(load16(r), load16(r + stride));
  return quad(load16(r), load16(r + 1), load16(r + stride), load16(r + stride + 1));
}

// Squared differences of 16 bytes as four 32-bit partial sums.
inline __m128i squares(__m128i a, __m128i b) {
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
  const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
  return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
}
// Adds the four 32-bit lanes, first the high half onto the low, then the second word onto the
// first.
inline uint32_t fold32(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// |d| or d * d summed over 16 x height, d = source - prediction from one
// reference (M2 < 0) or the average of two.
template <bool Square, int M1, int M2>
uint32_t dist_sse2(const uint8_t* src, const uint8_t* f, const uint8_t* b, int stride, int height) {
  // SAD sums go in 64-bit psadbw lanes, squared sums in 32-bit ones. A 16-line block stays below
  // 2^32: 256 * 65025 = 16646400. With two references, the byte average rounds up like (p + q + 1)
  // >> 1.
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < height; ++y, src += stride, f += stride, b += stride) {
    __m128i p = predict<M1>(f, stride);
    // b is only read when M2 >= 0; the one-reference form passes a null b.
    if constexpr (M2 >= 0) p = _mm_avg_epu8(p, predict<M2>(b, stride));
    acc = Square ? _mm_add_epi32(acc, squares(load16(src), p)) : _mm_add_epi64(acc, _mm_sad_epu8(load16(src), p));
  }
  return Square ? fold32(acc) : fold(acc);
}

template <bool Square, int M>
uint32_t dist1_sse2(const uint8_t* src, const uint8_t* ref, int stride, int height) {
  return dist_sse2<Square, M, -1>(src, ref, nullptr, stride, height);
}

// Stops after the line whose running sum reaches limit, so a sum at or above limit is only a lower
// bound. A limit of 0 returns the first line's SAD alone.
uint32_t sad16_limit_sse2(const uint8_t* src, const uint8_t* ref, int stride, int height, uint32_t limit) {
  uint32_t sum = 0;
  for (int y = 0; y < height; ++y, src += stride, ref += stride) {
    sum += fold(_mm_sad_epu8(load16(src), load16(ref)));
    if (sum >= limit) break;
  }
  return sum;
}

uint32_t sad16_checker_limit_sse2(const uint8_t* src, const uint8_t* ref, int stride, int height, uint32_t limit) {
  // Masking whole 16-bit words: 0x00FF keeps the low byte, the even column, and 0xFF00 the odd
  // one. Alternating by line keeps a checkerboard of half the samples.
  const __m128i even = _mm_set1_epi16(0x00FF), odd = _mm_set1_epi16(static_cast<short>(0xFF00));
  uint32_t sum = 0;
  for (int y = 0; y < height; ++y, src += stride, ref += stride) {
    const __m128i mask = (y & 1) ? odd : even;  // zeroed columns match
    sum += fold(_mm_sad_epu8(_mm_and_si128(load16(src), mask), _mm_and_si128(load16(ref), mask)));
    if (sum >= limit) break;
  }
  return sum;
}

// Sub: the odd columns zeroed on both sides, so they add nothing.
template <bool Sub>
FieldSums sad16_fields_sse2(const uint8_t* src, const uint8_t* ref, int stride, int height, FieldSums limit) {
  // Without Sub every byte is kept.
  const __m128i keep = Sub ? _mm_set1_epi16(0x00FF) : _mm_set1_epi8(-1);
  auto line = [&](const uint8_t* a, const uint8_t* b) {
    return fold(_mm_sad_epu8(_mm_and_si128(load16(a), keep), _mm_and_si128(load16(b), keep)));
  };
  FieldSums s{0, 0, 0};
  // Even lines feed s.even, odd lines s.odd. An odd last line is left out of every sum.
  for (int y = 0; y + 1 < height; y += 2, src += 2 * stride, ref += 2 * stride) {
    s.even += line(src, ref);
    s.odd += line(src + stride, ref + stride);
    s.total = s.even + s.odd;
    // Stops only once all three limits are reached; if any one is still below its limit, the loop
    // goes on.
    if (s.total >= limit.total && s.even >= limit.even && s.odd >= limit.odd) break;
  }
  return s;
}

// load8 zeroes the upper 8 bytes on both sides, so psadbw's high lane is 0 and only the low word
// is read.
uint32_t match_8x8_sse2(const uint8_t* src, const uint8_t* ref, int stride, uint32_t limit) {
  uint32_t sum = 0;
  for (int y = 0; y < 8; ++y, src += stride, ref += stride) {
    sum += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(load8(src), load8(ref))));
    if (sum >= limit) break;
  }
  return sum;
}

// Loads two lines into one register, so a single psadbw gives both fields' line sums.
FieldSums match_8x8_fields_sse2(const uint8_t* src, const uint8_t* ref, int stride, FieldSums limit) {
  FieldSums s{0, 0, 0};
  for (int y = 0; y < 8; y += 2, src += 2 * stride, ref += 2 * stride) {
    // Even line in the low half, odd line in the high half.
    const __m128i a = _mm_unpacklo_epi64(load8(src), load8(src + stride));
    const __m128i b = _mm_unpacklo_epi64(load8(ref), load8(ref + stride));
    const __m128i d = _mm_sad_epu8(a, b);
    s.even += static_cast<uint32_t>(_mm_cvtsi128_si32(d));
    s.odd += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(d, 8)));
    s.total = s.even + s.odd;
    if (s.total >= limit.total && s.even >= limit.even && s.odd >= limit.odd) break;
  }
  return s;
}

// K must stay at most 7 so that column K + 8 still lies in the 16 loaded bytes; the K used reach
// column 14.
template <int K>
inline __m128i pair_at(__m128i r) {  // columns K .. K+7 low, K+1 .. K+8 high
  return _mm_unpacklo_epi64(_mm_srli_si128(r, K), _mm_srli_si128(r, K + 1));
}

// out[k] is the SAD of the 8x8 block against the reference moved k columns right. The source line
// is doubled, so each psadbw measures offsets 2k and 2k + 1 at once.
void match_8x8_row8_sse2(const uint8_t* src, const uint8_t* ref, int stride, uint32_t out[8]) {
  __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  for (int y = 0; y < 8; ++y, src += stride, ref += stride) {
    const __m128i s = _mm_unpacklo_epi64(load8(src), load8(src));
    const __m128i r = load16(ref);
    acc[0] = _mm_add_epi64(acc[0], _mm_sad_epu8(s, pair_at<0>(r)));
    acc[1] = _mm_add_epi64(acc[1], _mm_sad_epu8(s, pair_at<2>(r)));
    acc[2] = _mm_add_epi64(acc[2], _mm_sad_epu8(s, pair_at<4>(r)));
    acc[3] = _mm_add_epi64(acc[3], _mm_sad_epu8(s, pair_at<6>(r)));
  }
  for (int k = 0; k < 4; ++k) {
    out[2 * k] = static_cast<uint32_t>(_mm_cvtsi128_si32(acc[k]));
    out[2 * k + 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(acc[k], 8)));
  }
}

// The block's rows at columns -1, 0 and +1 of one reference line.
struct Trio {
  // Reads columns -1 .. 16 of the line.
  __m128i l, c, r;
  explicit Trio(const uint8_t* p) : l(load16(p - 1)), c(load16(p)), r(load16(p + 1)) {}
};

// The nine positions around `ref` in the refiner's order: half-pel
// (the averages of the neighbouring samples) or full-pel (the neighbours).
template <bool Half>
void sad9_sse2(const uint8_t* src, const uint8_t* ref, int stride, int height, uint32_t out[9]) {
  // out[k] follows the order of pred: centre, then above left, above and above right, then left
  // and right, then below left, below and below right. The window of three Trio lines rolls down,
  // so each block line loads only the line below. The line above the block and the line below it
  // are read as well.
  __m128i acc[9];
  for (__m128i& a : acc) a = _mm_setzero_si128();
  Trio up(ref - stride), mid(ref);
  for (int y = 0; y < height; ++y, src += stride, ref += stride) {
    const Trio down(ref + stride);
    const __m128i s = load16(src);
    if constexpr (Half) {
      const __m128i pred[9] = {
          mid.c,
          quad(up.l, up.c, mid.l, mid.c),
          _mm_avg_epu8(up.c, mid.c),
          quad(up.c, up.r, mid.c, mid.r),
          _mm_avg_epu8(mid.l, mid.c),
          _mm_avg_epu8(mid.c, mid.r),
          quad(mid.l, mid.c, down.l, down.c),
          _mm_avg_epu8(mid.c, down.c),
          quad(mid.c, mid.r, down.c, down.r),
      };
      for (int k = 0; k < 9; ++k) acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(s, pred[k]));
    } else {
      const __m128i pred[9] = {mid.c, up.l, up.c, up.r, mid.l, mid.r, down.l, down.c, down.r};
      for (int k = 0; k < 9; ++k) acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(s, pred[k]));
    }
    // Shift the window; after the last line, mid and up are no longer used.
    up = mid;
    mid = down;
  }
  for (int k = 0; k < 9; ++k) out[k] = fold(acc[k]);
}

// psadbw against zero sums the 16 bytes of each line. With m = sum / 16 (truncated), the result is
// sum of squares minus m * m, which is 256 times the variance. Example: a flat block of 10s gives
// sum 2560, m 160 and 25600 - 25600 = 0.
uint32_t mb_variance_sse2(const uint8_t* p, int stride) {
  const __m128i z = _mm_setzero_si128();
  __m128i sum = z, sq = z;
  for (int y = 0; y < 16; ++y, p += stride) {
    const __m128i v = load16(p);
    sum = _mm_add_epi64(sum, _mm_sad_epu8(v, z));
    const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
    sq = _mm_add_epi32(sq, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  }
  const uint32_t m = fold(sum) >> 4;
  return fold32(sq) - m * m;
}

// Both blocks at once: the byte sums of a line's halves fall in the two
// 64-bit lanes, the squares of each half in two 32-bit lanes.
uint32_t variance_8x8_pair_min_sse2(const uint8_t* p, int stride) {
  const __m128i z = _mm_setzero_si128();
  __m128i sum = z, sq_l = z, sq_r = z;
  for (int y = 0; y < 8; ++y, p += stride) {
    const __m128i v = load16(p);
    sum = _mm_add_epi64(sum, _mm_sad_epu8(v, z));
    const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
    sq_l = _mm_add_epi32(sq_l, _mm_madd_epi16(lo, lo));
    sq_r = _mm_add_epi32(sq_r, _mm_madd_epi16(hi, hi));
  }
  // The low 64-bit lane holds the left block's sum, the high lane the right one's.
  const int s_l = _mm_cvtsi128_si32(sum), s_r = _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
  return static_cast<uint32_t>(std::min(variance_8x8_of(s_l, static_cast<int>(fold32(sq_l))),
                                        variance_8x8_of(s_r, static_cast<int>(fold32(sq_r)))));
}

// One full-pel SAD per reference, refs[i] into out[i]; n = 0 writes nothing.
void sad_full_n_sse2(const uint8_t* src, const uint8_t* const* refs, int n, int stride, int height, uint32_t* out) {
  for (int i = 0; i < n; ++i) out[i] = dist1_sse2<false, 0>(src, refs[i], stride, height);
}

// Each reference line of the middle column serves as the line below one
// block line and as the line above the one after the next.
void sad_cross4_sse2(const uint8_t* src, const uint8_t* ref, int stride, int height, uint32_t out[4]) {
  // out is left, right, up and down, each one sample from ref. Because of the rolling middle
  // column, each line loads one new middle line besides its left and right ones. The lines just
  // above and below the block are read.
  __m128i l = _mm_setzero_si128(), r = l, u = l, d = l;
  __m128i above = load16(ref - stride), here = load16(ref);
  for (int y = 0; y < height; ++y, src += stride, ref += stride) {
    const __m128i s = load16(src), below = load16(ref + stride);
    l = _mm_add_epi64(l, _mm_sad_epu8(s, load16(ref - 1)));
    r = _mm_add_epi64(r, _mm_sad_epu8(s, load16(ref + 1)));
    u = _mm_add_epi64(u, _mm_sad_epu8(s, above));
    d = _mm_add_epi64(d, _mm_sad_epu8(s, below));
    // Order matters: above takes the old here before here moves on to below.
    above = here, here = below;
  }
  const __m128i* sums[4] = {&l, &r, &u, &d};
  for (int k = 0; k < 4; ++k)
    out[k] = static_cast<uint32_t>(_mm_cvtsi128_si32(*sums[k]) + _mm_cvtsi128_si32(_mm_srli_si128(*sums[k], 8)));
}

// The three sums of sse_three: the source's words made once for all.
template <int M1, int M2>
void sse_three_sse2_t(const uint8_t* src, const uint8_t* f, const uint8_t* b, int stride, int height,
                      uint32_t out[3]) {
  // out[0] is the SSE against f's prediction, out[1] against b's, out[2] against their rounded
  // average.
  const __m128i z = _mm_setzero_si128();
  __m128i acc_f = z, acc_b = z, acc_i = z;
  auto add = [&](__m128i& acc, __m128i s_lo, __m128i s_hi, __m128i p) {
    const __m128i lo = _mm_sub_epi16(s_lo, _mm_unpacklo_epi8(p, z)), hi = _mm_sub_epi16(s_hi, _mm_unpackhi_epi8(p, z));
    acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  };
  for (int y = 0; y < height; ++y, src += stride, f += stride, b += stride) {
    const __m128i pf = predict<M1>(f, stride), pb = predict<M2>(b, stride), s = load16(src);
    const __m128i s_lo = _mm_unpacklo_epi8(s, z), s_hi = _mm_unpackhi_epi8(s, z);
    add(acc_f, s_lo, s_hi, pf);
    add(acc_b, s_lo, s_hi, pb);
    add(acc_i, s_lo, s_hi, _mm_avg_epu8(pf, pb));
  }
  out[0] = fold32(acc_f), out[1] = fold32(acc_b), out[2] = fold32(acc_i);
}

void sse_three_sse2(const uint8_t* src, const uint8_t* f, const uint8_t* b, int stride, int height, int pair,
                    uint32_t out[3]) {
  // Maps the runtime pair onto the template instance with_pair selects.
  with_pair(pair, [&]<int M1, int M2>() { sse_three_sse2_t<M1, M2>(src, f, b, stride, height, out); });
}

}  // namespace

// The extern declaration gives the const table external linkage, which a namespace-scope const
// would otherwise lack. The initializer is positional, so its order must match MeDsp's members. In
// each bi-prediction array the entry [4 * M2 + M1] is dist_sse2 with those modes; for example,
// entry 6 is M1 = 2 with M2 = 1.
extern const MeDsp me_dsp_sse2;
const MeDsp me_dsp_sse2 = {
    dist1_sse2<false, 0>, dist1_sse2<false, 1>, dist1_sse2<false, 2>, dist1_sse2<false, 3>,
    dist1_sse2<true, 0>,  dist1_sse2<true, 1>,  dist1_sse2<true, 2>,  dist1_sse2<true, 3>,
#define BI_ROW(sq, m2) dist_sse2<sq, 0, m2>, dist_sse2<sq, 1, m2>, dist_sse2<sq, 2, m2>, dist_sse2<sq, 3, m2>
    {BI_ROW(true, 0), BI_ROW(true, 1), BI_ROW(true, 2), BI_ROW(true, 3)},
    {BI_ROW(false, 0), BI_ROW(false, 1), BI_ROW(false, 2), BI_ROW(false, 3)},
#undef BI_ROW
    sad16_limit_sse2,  sad16_checker_limit_sse2, sad16_fields_sse2<false>, sad16_fields_sse2<true>,
    match_8x8_sse2,    match_8x8_fields_sse2, match_4x4_plain, match_8x8_row8_sse2,
    sad9_sse2<true>,   sad9_sse2<false>,      mb_variance_sse2,      variance_8x8_pair_min_sse2,
    sad_full_n_sse2,   sad_cross4_sse2,       sse_three_sse2,
};
