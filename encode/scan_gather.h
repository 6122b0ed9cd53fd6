// The scan positions of a block's non-zero levels found without a loop
// over them (whose count the branches cannot foresee): the levels' zero
// flags as bytes, moved into scan order by byte shuffles.
#pragma once

#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

// Byte shuffles that gather raster bytes into scan order: for scan
// positions 32h .. 32h + 31 (16 to a lane), those of raster sixteen s
// (bit 7 set where the position lies in another sixteen).
// With 512-bit word permutes the levels move into scan order themselves,
// by `raster` (the raster position of each scan position).
// Files built for higher processor levels include this: nothing here may
// leave them an out-of-line copy the linker could keep for every caller.
// So no constructor (every holder calls make before use) and make built
// in mode_cost.cpp only, the gathers of internal linkage.
struct ScanGather {
  alignas(32) uint8_t shuffle[2][4][32];
  alignas(32) uint16_t raster[64];
  void make(const uint8_t* scan);
};

namespace {
#if defined(__AVX512BW__)
// Bit p set where the level at scan position p is non-zero (`level`
// in raster order, 64 of them).
inline uint64_t scan_gathered_mask(const int16_t* level, const ScanGather& t) {
  const __m512i lo = _mm512_loadu_si512(level), hi = _mm512_loadu_si512(level + 32);
  const __m512i a = _mm512_permutex2var_epi16(lo, _mm512_loadu_si512(t.raster), hi);
  const __m512i b = _mm512_permutex2var_epi16(lo, _mm512_loadu_si512(t.raster + 32), hi);
  return _mm512_test_epi16_mask(a, a) | static_cast<uint64_t>(_mm512_test_epi16_mask(b, b)) << 32;
}
#elif defined(__AVX2__)
// Bit p set where the level at scan position p is non-zero (`level`
// in raster order, 64 of them).
inline uint64_t scan_gathered_mask(const int16_t* level, const ScanGather& t) {
  const __m256i z16 = _mm256_setzero_si256();
  __m256i flag[2];  // raster bytes 0..31, 32..63 (each lane in order after the packs)
  for (int h = 0; h < 2; ++h) {
    const __m256i a = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(level + 32 * h)), z16);
    const __m256i b = _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(level + 32 * h + 16)), z16);
    flag[h] = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);  // zero flags
  }
  uint64_t mask = 0;
  for (int h = 0; h < 2; ++h) {
    __m256i g = _mm256_setzero_si256();
    for (int s = 0; s < 4; ++s) {
      const __m128i sixteen = s & 1 ? _mm256_extracti128_si256(flag[s >> 1], 1) : _mm256_castsi256_si128(flag[s >> 1]);
      g = _mm256_or_si256(g, _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(sixteen),
                                                 _mm256_load_si256(reinterpret_cast<const __m256i*>(t.shuffle[h][s]))));
    }
    // A position's byte is its zero flag from exactly one sixteen, 0 from
    // the others: or-ed, 0xFF where the level is zero.
    mask |= static_cast<uint64_t>(~static_cast<uint32_t>(_mm256_movemask_epi8(g))) << (32 * h);
  }
  return mask;
}
#endif
}  // namespace
