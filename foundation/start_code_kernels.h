// The start-code scan kernels behind start_code_dsp_for(); the SIMD ones are
// built only with TAMSEL_SIMD.
#pragma once

#include <cstdint>

#include "foundation/start_code.h"

int64_t start_code_scan_c(const uint8_t* data, int64_t length);
int64_t start_code_scan_unit_c(const uint8_t* data, int64_t length);

#if TAMSEL_X86_SIMD
#include <xmmintrin.h>

// A long scan runs through memory faster than the hardware prefetcher
// fetches it across page boundaries: the lines some pages ahead are asked
// for in time. Only a hint, never a fault, also past the end of the data.
inline void start_code_prefetch(const uint8_t* p) {
  constexpr uintptr_t kAhead = 2048;
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + kAhead), _MM_HINT_T0);
}

extern const StartCodeDsp start_code_dsp_sse2;
extern const StartCodeDsp start_code_dsp_avx2;
#endif
