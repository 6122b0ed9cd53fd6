#include "foundation/cpu.h"

#include <cstdlib>
#include <strings.h>

#if TAMSEL_X86_SIMD
#include <cpuid.h>

#include <cstdint>
#endif

namespace {

// Read from the processor when a kernel is first chosen. The compiler's
// feature probe would instead run as a constructor of every process, some
// ten cpuid calls, each a trap under a hypervisor, before any command asks.
CpuLevel detect() {
#if TAMSEL_X86_SIMD
  const unsigned max_leaf = __get_cpuid_max(0, nullptr);
  if (max_leaf < 1) return CpuLevel::c;
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(1, a, b, c, d);
  const bool sse2 = d & bit_SSE2, sse41 = c & bit_SSE4_1, fma = c & bit_FMA;
  // Wide registers count only where the system saves them: XCR0 has the
  // SSE and AVX state (and for AVX-512 the mask and upper ZMM state).
  uint64_t xcr0 = 0;
  if ((c & bit_OSXSAVE) && (c & bit_AVX)) {
    uint32_t lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    xcr0 = (uint64_t(hi) << 32) | lo;
  }
  const bool ymm = (xcr0 & 0x6) == 0x6, zmm = (xcr0 & 0xe6) == 0xe6;
  unsigned b7 = 0;
  if (ymm && max_leaf >= 7) {
    unsigned a7 = 0, c7 = 0, d7 = 0;
    __cpuid_count(7, 0, a7, b7, c7, d7);
  }
  if (ymm && (b7 & bit_AVX2) && fma && sse41) {
    constexpr unsigned kAvx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
    return zmm && (b7 & kAvx512) == kAvx512 ? CpuLevel::avx512 : CpuLevel::avx2;
  }
  if (sse41) return CpuLevel::sse41;
  if (sse2) return CpuLevel::sse2;
#endif
  return CpuLevel::c;
}

CpuLevel requested(CpuLevel supported) {
  const char* env = std::getenv("TAMSEL_CPU");
  if (!env) return supported;
  for (int l = 0; l <= static_cast<int>(CpuLevel::avx512); ++l)
    if (strcasecmp(env, cpu_level_name(static_cast<CpuLevel>(l))) == 0)
      return static_cast<int>(supported) < l ? supported : static_cast<CpuLevel>(l);
  return supported;
}

}  // namespace

CpuLevel cpu_level_supported() {
  static const CpuLevel level = detect();
  return level;
}

CpuLevel cpu_level() {
  static const CpuLevel level = requested(cpu_level_supported());
  return level;
}

const char* cpu_level_name(CpuLevel level) {
  switch (level) {
    case CpuLevel::c: return "c";
    case CpuLevel::sse2: return "sse2";
    case CpuLevel::sse41: return "sse41";
    case CpuLevel::avx2: return "avx2";
    case CpuLevel::avx512: return "avx512";
  }
  return "?";
}
