// The synthesis kernels' last step for the AVX2 and AVX-512 files: 32
// clipped, rounded values (four vectors of eight 32-bit integers, in
// order) stored as 16-bit PCM, mono or one channel of an interleaved pair.
// Local to each including file, as mpa_dct32.h is, so that each copy keeps
// its own file's target.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

[[gnu::always_inline]] inline void mpa_store_pcm(const __m256i* pcm32, int16_t* out, int channels, int ch) {
  if (channels == 1) {
    for (int k = 0; k < 2; ++k) {
      // packs works within 128-bit lanes: put the halves back in order.
      const __m256i p = _mm256_packs_epi32(pcm32[2 * k], pcm32[2 * k + 1]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * k), _mm256_permute4x64_epi64(p, 0xD8));
    }
    return;
  }
  // Interleaved pairs: each 32-bit word of out holds one value per channel,
  // channel 0 in its low half.
  for (int k = 0; k < 4; ++k) {
    __m256i* at = reinterpret_cast<__m256i*>(out + 16 * k);
    const __m256i old = _mm256_loadu_si256(at);
    const __m256i mine = ch ? _mm256_blend_epi16(old, _mm256_slli_epi32(pcm32[k], 16), 0xAA)
                            : _mm256_blend_epi16(old, pcm32[k], 0x55);
    _mm256_storeu_si256(at, mine);
  }
}

}  // namespace
