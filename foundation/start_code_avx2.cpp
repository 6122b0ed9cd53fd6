#include <immintrin.h>

#include "foundation/start_code_kernels.h"

namespace {

// 64 candidates from p on: bit k set when candidate p + k passes `lanes`
// (32 candidates at a time).
template <typename Lanes>
inline uint64_t round64(const uint8_t* p, Lanes lanes) {
  return lanes(p) | (static_cast<uint64_t>(lanes(p + 32)) << 32);
}

// Rounds of 64 candidates, then one more that ends at the last candidate
// instead of a plain scan of the tail: its lanes that overlap the rounds
// before hold nothing (they would have ended the scan), and a payload-sized
// span spends a good part of its time in a plain tail. Shorter spans go to
// `plain`.
template <typename Lanes, typename Skip>
inline int64_t scan_rounds(const uint8_t* data, int64_t length, Lanes lanes, Skip skip,
                           int64_t (*plain)(const uint8_t*, int64_t)) {
  int64_t i = 0;
  // Candidate i + 63 needs its code byte at i + 66.
  for (; i + 67 <= length; i += 64) {
    const uint8_t* p = data + i;
    start_code_prefetch(p);
    if (skip(p)) continue;
    const uint64_t mask = round64(p, lanes);
    if (mask) return i + __builtin_ctzll(mask);
  }
  if (i + 3 >= length) return -1;  // no candidate left
  if (length >= 67) {
    i = length - 67;
    const uint64_t mask = round64(data + i, lanes);
    return mask ? i + __builtin_ctzll(mask) : -1;
  }
  const int64_t k = plain(data, length);
  return k < 0 ? -1 : k;
}

// As the SSE2 scan: three overlapping loads line each byte up with the two
// before it.
int64_t scan_avx2(const uint8_t* data, int64_t length) {
  if (!data || length < 4) return -1;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi8(1);
  const auto lanes = [&](const uint8_t* p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    const __m256i m = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, b), zero), _mm256_cmpeq_epi8(c, one));
    return static_cast<uint32_t>(_mm256_movemask_epi8(m));
  };
  // Zero stuffing: a round of zeros holds a prefix only where one of the
  // two bytes behind it is 01, so it costs two loads instead of six.
  const auto zeros = [](const uint8_t* p) {
    const __m256i any = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
    return _mm256_testz_si256(any, any) && p[64] != 1 && p[65] != 1;
  };
  return scan_rounds(data, length, lanes, zeros, start_code_scan_c);
}

// As scan_avx2 with a fourth load for the code byte: a lane is taken when
// its code byte is 00 or at least B0 (unsigned max with B0 leaves it as it
// is), so slice codes never end a round.
int64_t scan_unit_avx2(const uint8_t* data, int64_t length) {
  if (!data || length < 4) return -1;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i b0_code = _mm256_set1_epi8(static_cast<char>(0xB0));
  const auto lanes = [&](const uint8_t* p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3));
    const __m256i prefix = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, b), zero), _mm256_cmpeq_epi8(c, one));
    const __m256i unit = _mm256_or_si256(_mm256_cmpeq_epi8(d, zero), _mm256_cmpeq_epi8(_mm256_max_epu8(d, b0_code), d));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(prefix, unit)));
  };
  return scan_rounds(data, length, lanes, [](const uint8_t*) { return false; }, start_code_scan_unit_c);
}

}  // namespace

const StartCodeDsp start_code_dsp_avx2 = {scan_avx2, scan_unit_avx2};
