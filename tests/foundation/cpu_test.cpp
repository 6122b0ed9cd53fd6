// The level read from the processor is the one the compiler's own feature
// probe gives.
#include <gtest/gtest.h>

#include "foundation/cpu.h"

namespace {

TEST(CpuLevel, AgreesWithTheCompilersProbe) {
#if TAMSEL_X86_SIMD
  __builtin_cpu_init();
  CpuLevel want = CpuLevel::c;
  // The avx2 level needs avx2, fma and sse4.1 together; avx512 further needs all of f, bw, dq and
  // vl, otherwise the level stays at avx2.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("sse4.1"))
    want = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")
               ? CpuLevel::avx512
               : CpuLevel::avx2;
  else if (__builtin_cpu_supports("sse4.1"))
    want = CpuLevel::sse41;
  else if (__builtin_cpu_supports("sse2"))
    want = CpuLevel::sse2;
  // Names are compared so that a mismatch prints readable levels.
  EXPECT_EQ(cpu_level_name(cpu_level_supported()), std::string(cpu_level_name(want)));
#else
  // Without x86 SIMD support built in, only the plain C level can be reported.
  EXPECT_EQ(cpu_level_supported(), CpuLevel::c);
#endif
}

}  // namespace
