/*
 * Picks the level choice built for the processor and routes choose_levels through it, while
 * scan_order_mask always uses the baseline copy. The first call finds the choice through cpu_pick
 * and stores it in an atomic, which later calls read with a relaxed load instead of a guarded
 * static.
 */
#include "encode/enc_rdoq.h"

#include <atomic>

#include "encode/enc_rdoq_choose.h"

#if TAMSEL_X86_SIMD
int choose_levels_avx2(const int16_t* src, int16_t* levels, const uint8_t* scan, const LevelChoice& c,
                       uint64_t* scan_mask);
int choose_levels_avx512(const int16_t* src, int16_t* levels, const uint8_t* scan, const LevelChoice& c,
                         uint64_t* scan_mask);
#endif

// The baseline copy serves every processor: the mask depends only on the levels.
uint64_t scan_order_mask(const int16_t* levels, const uint8_t* scan, bool skip_dc) {
  return scan_order_mask_here(levels, scan, skip_dc);
}

namespace {
const LevelChoiceDsp kBaseline = {choose_levels_here};
#if TAMSEL_X86_SIMD
const LevelChoiceDsp kAvx2 = {choose_levels_avx2};
const LevelChoiceDsp kAvx512 = {choose_levels_avx512};
#endif
}  // namespace

const LevelChoiceDsp* level_choice_dsp_for(CpuLevel level) {
#if TAMSEL_X86_SIMD
  // AVX-512 has its own copy; every other level goes through baseline_or_avx2.
  if (level == CpuLevel::avx512) return &kAvx512;
  return baseline_or_avx2(level, &kBaseline, &kAvx2);
#else
  return baseline_or_avx2<LevelChoiceDsp>(level, &kBaseline, nullptr);
#endif
}

namespace {
// The level's choice, picked by the first call and read with a plain load
// by every other: behind a guarded static every call saved and restored
// six registers for the guard's slow path.
std::atomic<const LevelChoiceDsp*> picked{nullptr};

[[gnu::noinline]] int choose_levels_first(const int16_t* src, int16_t* levels, const uint8_t* scan,
                                          const LevelChoice& c, uint64_t* scan_mask) {
  const LevelChoiceDsp* d = &cpu_pick(level_choice_dsp_for);
  // Threads racing here each look the choice up and store it; the store only spares later calls
  // the lookup.
  picked.store(d, std::memory_order_relaxed);
  return d->choose(src, levels, scan, c, scan_mask);
}
}  // namespace

int choose_levels(const int16_t* src, int16_t* levels, const uint8_t* scan, const LevelChoice& c,
                  uint64_t* scan_mask) {
  const LevelChoiceDsp* d = picked.load(std::memory_order_relaxed);
  if (!d) [[unlikely]]
    return choose_levels_first(src, levels, scan, c, scan_mask);
  return d->choose(src, levels, scan, c, scan_mask);
}
