// Motion-search kernels: every kernel of MeDsp on random, saturating
// (0/255), alternating and flat blocks, every line stride the search uses
// (frame and field lines of small and large pictures), heights 16 and 8,
// limits from 0 to past any sum, at every alignment of both blocks. Each
// block sits in an allocation that ends at the last byte the kernel reads,
// and the half-pel kernels get one that starts at the first, so the
// address sanitizer sees a read one byte too far either way.
#include <array>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checkasm.h"
#include "encode/me_kernels.h"

namespace {

using checkasm::Fill;
using checkasm::Source;

// Full-width strides for the 16-column kernels; the 8x8 kernels take half and match_4x4 a quarter
// of each, so the smallest, 16, becomes 8 and 4, exactly the block width, and lines then abut with
// no gap.
constexpr int kStrides[] = {16, 32, 64, 352, 704, 720, 1440, 1920, 3840};

// A block of `rows` lines `stride` apart, `cols` bytes each, plus `before`
// lines and columns in front of it (the half-pel neighbours above/left).
struct Block {
  // Sized in the constructor so the last byte of the allocation is the last byte of the block's
  // last line.
  Source bytes;
  // lead is the offset from the allocation's start to the block's first byte: `before` whole lines
  // plus `before` columns.
  int stride, lead;
  // Only the last line is cut to its own bytes, which is what puts a read past the block at the
  // allocation's end. Example: cols 17, rows 17, stride 720, before 0 gives 16 * 720 + 17 = 11537
  // bytes. With before 1 the size grows by one stride and one byte, and at() - stride - 1 is byte
  // 0.
  Block(int cols, int rows, int stride_, int before, int align, Fill how, std::mt19937& rng)
      : bytes(static_cast<size_t>(rows + before - 1) * stride_ + cols + before, align),
        stride(stride_),
        lead(before * stride_ + before) {
    // The whole allocation is filled, gaps between lines included, so every byte a kernel may read
    // is defined.
    checkasm::fill(bytes.data(), bytes.size(), how, rng);
  }
  // With before 0 this is the allocation's first byte, so a read in front of the block falls
  // outside it.
  const uint8_t* at() { return bytes.data() + lead; }
};

// Mostly the same bytes as `other`, so early exits see small sums too.
void resemble(Block& b, const Block& other, std::mt19937& rng) {
  // Bytes correspond by offset from each allocation's start over the shorter of the two, so they
  // line up by line and column only when stride and lead are equal.
  const size_t n = std::min(b.bytes.size(), const_cast<Block&>(other).bytes.size());
  // rng() % 4 is nonzero three times in four, so about three bytes in four are copied and the rest
  // keep their own fill.
  for (size_t i = 0; i < n; ++i)
    if (rng() % 4) b.bytes.data()[i] = const_cast<Block&>(other).bytes.data()[i];
}

// One configuration the kernels are run on; each kernel builds its own blocks from it.
struct Case {
  // Alignments are 0 to 63; height is 16 or 8 lines.
  int stride, height, align_src, align_ref;
  // The same fill is used for the source and every reference block.
  Fill how;
  // When set, each reference is passed through resemble so sums stay small.
  bool similar;
};

// Thirty-six cases per fill (nine strides, two heights, similar or not), each with random
// alignments, then 64 fixed cases.
std::vector<Case> cases(std::mt19937& rng) {
  std::vector<Case> v;
  size_t k = 0;
  for (int stride : kStrides)
    for (int height : {16, 8})
      for (Fill how : checkasm::kFills)
        for (bool similar : {false, true})
          v.push_back({stride, height, static_cast<int>(rng() % 64), static_cast<int>(rng() % 64), how, similar});
  // 37 is odd and so prime to 64, so as a runs over 0 to 63 the reference alignment k * 37 % 64
  // runs over all 64 values too, paired differently: a = 1 gives 37, a = 2 gives 10.
  for (int a = 0; a < 64; ++a) v.push_back({720, 16, a, static_cast<int>(k++ * 37 % 64), Fill::mixed, true});
  return v;
}

// 0 is passed by any nonzero sum at once; 65535 lies above the largest 16 x 16 absolute sum (256 *
// 255 = 65280) and UINT32_MAX above any sum.
constexpr uint32_t kLimits[] = {0, 1, 100, 500, 2000, 65535, UINT32_MAX};

// One comparison of the plain and the candidate result.
template <class T>
bool agree(checkasm::Checker<MeDsp>& c, T ref, T cand, const Case& s, const char* what) {
  // Both results are widened to long long so a single format prints every result type these checks
  // compare.
  if (ref == cand) return true;
  return c.fail("%s: %lld, plain %lld; stride %d, height %d, %s, alignments %d/%d%s", what,
                static_cast<long long>(cand), static_cast<long long>(ref), s.stride, s.height,
                checkasm::fill_name(s.how), s.align_src, s.align_ref, s.similar ? ", similar blocks" : "");
}

// flags is the half-pel mode: bit 0 adds a column to the reference and bit 1 a line, so mode 3
// (hv) reads a 17 x (height + 1) area.
void check_dist(checkasm::Checker<MeDsp>& c, const char* name, DistFn MeDsp::*fn, int flags) {
  const auto k = c.kernel(name, fn);
  if (!k) return;
  for (const Case& s : cases(c.rng())) {
    Block src(16, s.height, s.stride, 0, s.align_src, s.how, c.rng());
    // The reference gets exactly the extra column or line its mode reads, so one byte more runs
    // off the allocation.
    Block ref(16 + (flags & 1), s.height + (flags >> 1), s.stride, 0, s.align_ref, s.how, c.rng());
    if (s.similar) resemble(ref, src, c.rng());
    if (!agree(c, k.ref(src.at(), ref.at(), s.stride, s.height), k.cand(src.at(), ref.at(), s.stride, s.height), s,
               name))
      return;
  }
  // A 17 x 17 reference covers the widest mode, so every mode can be timed on the same blocks.
  Block a(16, 16, 720, 0, 0, Fill::random, c.rng()), b(17, 17, 720, 0, 0, Fill::random, c.rng());
  c.bench([&] { k.cand(a.at(), b.at(), 720, 16); });
}

void check_limit(checkasm::Checker<MeDsp>& c, const char* name,
                 uint32_t (*MeDsp::*fn)(const uint8_t*, const uint8_t*, int, int, uint32_t)) {
  const auto k = c.kernel(name, fn);
  if (!k) return;
  for (const Case& s : cases(c.rng())) {
    Block src(16, s.height, s.stride, 0, s.align_src, s.how, c.rng());
    Block ref(16, s.height, s.stride, 0, s.align_ref, s.how, c.rng());
    if (s.similar) resemble(ref, src, c.rng());
    // Each limit is checked on the same pair of blocks, so an early exit that differs shows up
    // against the full sum.
    for (uint32_t limit : kLimits)
      if (!agree(c, k.ref(src.at(), ref.at(), s.stride, s.height, limit),
                 k.cand(src.at(), ref.at(), s.stride, s.height, limit), s, name))
        return;
  }
  // With UINT32_MAX the timed call never stops early.
  Block a(16, 16, 720, 0, 0, Fill::random, c.rng()), b(16, 16, 720, 0, 0, Fill::random, c.rng());
  c.bench([&] { k.cand(a.at(), b.at(), 720, 16, UINT32_MAX); });
}

// && stops at the first field that differs, so only one failure is reported.
bool same_sums(checkasm::Checker<MeDsp>& c, FieldSums r, FieldSums d, const Case& s, const char* name) {
  return agree(c, r.total, d.total, s, name) && agree(c, r.even, d.even, s, name) && agree(c, r.odd, d.odd, s, name);
}

void check_me(checkasm::Checker<MeDsp>& c) {
  static const char* const sad_names[4] = {"sad_full", "sad_h", "sad_v", "sad_hv"};
  static const char* const sse_names[4] = {"sse_full", "sse_h", "sse_v", "sse_hv"};
  // The index m doubles as the flags: 0 full, 1 h, 2 v, 3 hv, in the same order as the names.
  for (int m = 0; m < 4; ++m) check_dist(c, sad_names[m], kSad[m], m);
  for (int m = 0; m < 4; ++m) check_dist(c, sse_names[m], kSse[m], m);
  check_limit(c, "sad16_limit", &MeDsp::sad16_limit);
  check_limit(c, "sad16_checker_limit", &MeDsp::sad16_checker_limit);
  using FieldsFn = FieldSums (*)(const uint8_t*, const uint8_t*, int, int, FieldSums);
  static const std::pair<const char*, FieldsFn MeDsp::*> field_kernels[] = {
      {"sad16_fields", &MeDsp::sad16_fields}, {"sad16_fields_sub", &MeDsp::sad16_fields_sub}};
  for (const auto& [name, fn] : field_kernels)
    if (const auto k = c.kernel(name, fn)) {
      for (const Case& s : cases(c.rng())) {
        Block src(16, s.height, s.stride, 0, s.align_src, s.how, c.rng());
        Block ref(16, s.height, s.stride, 0, s.align_ref, s.how, c.rng());
        if (s.similar) resemble(ref, src, c.rng());
        for (uint32_t a : kLimits)
          for (uint32_t b : {0u, 300u, 65535u}) {
            // Seven first limits times three second ones gives 21 combinations; the third limit is
            // half of the first.
            const FieldSums lim{a, b, a / 2};
            if (!same_sums(c, k.ref(src.at(), ref.at(), s.stride, s.height, lim),
                           k.cand(src.at(), ref.at(), s.stride, s.height, lim), s, name))
              return;
          }
      }
      Block a(16, 16, 720, 0, 0, Fill::random, c.rng()), b(16, 16, 720, 0, 0, Fill::random, c.rng());
      // Every limit at UINT32_MAX, so no field stops the timed call early.
      c.bench([&] { k.cand(a.at(), b.at(), 720, 16, {UINT32_MAX, UINT32_MAX, UINT32_MAX}); });
    }
  if (const auto k = c.kernel("match_8x8", &MeDsp::match_8x8)) {
    for (const Case& s : cases(c.rng())) {
      // Half the stride for the 8 x 8 kernels, from 8 up to 1920.
      Block src(8, 8, s.stride / 2, 0, s.align_src, s.how, c.rng());
      Block ref(8, 8, s.stride / 2, 0, s.align_ref, s.how, c.rng());
      if (s.similar) resemble(ref, src, c.rng());
      for (uint32_t limit : kLimits)
        if (!agree(c, k.ref(src.at(), ref.at(), s.stride / 2, limit), k.cand(src.at(), ref.at(), s.stride / 2, limit),
                   s, "match_8x8"))
          return;
    }
    Block a(8, 8, 360, 0, 0, Fill::random, c.rng()), b(8, 8, 360, 0, 0, Fill::random, c.rng());
    c.bench([&] { k.cand(a.at(), b.at(), 360, UINT32_MAX); });
  }
  if (const auto k = c.kernel("match_8x8_row8", &MeDsp::match_8x8_row8)) {
    for (const Case& s : cases(c.rng())) {
      Block src(8, 8, s.stride / 2, 0, s.align_src, s.how, c.rng());
      // The reference is 16 columns wide, enough for the eight column results compared below.
      Block ref(16, 8, s.stride / 2, 0, s.align_ref, s.how, c.rng());
      if (s.similar) resemble(ref, src, c.rng());
      uint32_t a[8], b[8];
      k.ref(src.at(), ref.at(), s.stride / 2, a);
      k.cand(src.at(), ref.at(), s.stride / 2, b);
      for (int i = 0; i < 8; ++i)
        if (!agree(c, a[i], b[i], s, ("match_8x8_row8 column " + std::to_string(i)).c_str())) return;
    }
    Block a(8, 8, 360, 0, 0, Fill::random, c.rng()), b(16, 8, 360, 0, 0, Fill::random, c.rng());
    uint32_t out[8];
    c.bench([&] { k.cand(a.at(), b.at(), 360, out); });
  }
  if (const auto k = c.kernel("match_8x8_fields", &MeDsp::match_8x8_fields)) {
    for (const Case& s : cases(c.rng())) {
      Block src(8, 8, s.stride / 2, 0, s.align_src, s.how, c.rng());
      Block ref(8, 8, s.stride / 2, 0, s.align_ref, s.how, c.rng());
      if (s.similar) resemble(ref, src, c.rng());
      for (uint32_t a : kLimits)
        for (uint32_t b : {0u, 100u, 16383u}) {
          // The third limit here is a third of the first.
          const FieldSums lim{a, b, a / 3};
          if (!same_sums(c, k.ref(src.at(), ref.at(), s.stride / 2, lim), k.cand(src.at(), ref.at(), s.stride / 2, lim),
                         s, "match_8x8_fields"))
            return;
        }
    }
    Block a(8, 8, 360, 0, 0, Fill::random, c.rng()), b(8, 8, 360, 0, 0, Fill::random, c.rng());
    c.bench([&] { k.cand(a.at(), b.at(), 360, {16383, 16383, 16383}); });
  }
  if (const auto k = c.kernel("match_4x4", &MeDsp::match_4x4)) {
    for (const Case& s : cases(c.rng())) {
      // A quarter of the stride, from 4 up to 960.
      Block src(4, 4, s.stride / 4, 0, s.align_src, s.how, c.rng()), ref(4, 4, s.stride / 4, 0, s.align_ref, s.how, c.rng());
      for (uint32_t limit : kLimits)
        if (!agree(c, k.ref(src.at(), ref.at(), s.stride / 4, limit), k.cand(src.at(), ref.at(), s.stride / 4, limit),
                   s, "match_4x4"))
          return;
    }
  }
  // The nine positions around a point, half-pel and full-pel, and the four
  // full-pel neighbours of one.
  using Around = void (*)(const uint8_t*, const uint8_t*, int, int, uint32_t*);
  // count is how many of the nine result slots the kernel fills and the loop below compares.
  struct AroundKernel {
    const char* name;
    Around MeDsp::*fn;
    int count;
  };
  for (const auto& [name, fn, count] : {AroundKernel{"sad_half9", &MeDsp::sad_half9, 9},
                                        AroundKernel{"sad_full9", &MeDsp::sad_full9, 9},
                                        AroundKernel{"sad_cross4", &MeDsp::sad_cross4, 4}})
    if (const auto k = c.kernel(name, fn)) {
      for (const Case& s : cases(c.rng())) {
        Block src(16, s.height, s.stride, 0, s.align_src, s.how, c.rng());
        // One line and column around the block on every side.
        Block ref(17, s.height + 1, s.stride, 1, s.align_ref, s.how, c.rng());
        // The source and the reference with its border are resembled by offset, not by block
        // position, since their leads differ.
        if (s.similar) resemble(ref, src, c.rng());
        uint32_t a[9], b[9];
        k.ref(src.at(), ref.at(), s.stride, s.height, a);
        k.cand(src.at(), ref.at(), s.stride, s.height, b);
        // For sad_cross4 only the first four entries are compared, since it gives four results.
        for (int i = 0; i < count; ++i)
          if (!agree(c, a[i], b[i], s, (std::string(name) + " candidate " + std::to_string(i)).c_str())) return;
      }
      // before = 1 gives the timed reference its line and column in front too.
      Block a(16, 16, 720, 0, 0, Fill::random, c.rng()), b(17, 17, 720, 1, 0, Fill::random, c.rng());
      uint32_t out[9];
      c.bench([&] { k.cand(a.at(), b.at(), 720, 16, out); });
    }
  // One block at up to twelve places of a reference area three columns and
  // lines larger; the last place ends at the area's last byte.
  if (const auto k = c.kernel("sad_full_n", &MeDsp::sad_full_n)) {
    for (const Case& s : cases(c.rng())) {
      Block src(16, s.height, s.stride, 0, s.align_src, s.how, c.rng());
      Block ref(19, s.height + 3, s.stride, 0, s.align_ref, s.how, c.rng());
      if (s.similar) resemble(ref, src, c.rng());
      // n = 0 is included: nothing is compared, but both calls still run.
      for (int n : {0, 1, 2, 3, 4, 7, 12}) {
        const uint8_t* at[12];
        // Places lie 0 to 3 lines and 0 to 3 columns into the 19 x (height + 3) area, so the 16 x
        // height block always fits.
        for (int i = 0; i < n; ++i) at[i] = ref.at() + static_cast<long>(c.rng()() % 4) * s.stride + c.rng()() % 4;
        // At (3, 3) the block's last byte is at (height + 2) * stride + 18, the allocation's last
        // byte.
        if (n) at[n - 1] = ref.at() + 3L * s.stride + 3;
        uint32_t a[12], b[12];
        k.ref(src.at(), at, n, s.stride, s.height, a);
        k.cand(src.at(), at, n, s.stride, s.height, b);
        for (int i = 0; i < n; ++i)
          if (!agree(c, a[i], b[i], s, ("sad_full_n place " + std::to_string(i) + " of " + std::to_string(n)).c_str()))
            return;
      }
    }
    Block a(16, 16, 720, 0, 0, Fill::random, c.rng()), b(19, 19, 720, 0, 0, Fill::random, c.rng());
    // Four places, the last at (3, 3), ending at the reference's last byte.
    const uint8_t* at[4] = {b.at(), b.at() + 2, b.at() + 720 + 1, b.at() + 3 * 720 + 3};
    uint32_t out[4];
    c.bench([&] { k.cand(a.at(), at, 4, 720, 16, out); });
  }
  // The three sums of one block against two predictions and their average,
  // every pair of half-pel modes; each sum must be the one the separate
  // plain kernel gives, or the decisions taken on them change.
  if (const auto k = c.kernel("sse_three", &MeDsp::sse_three)) {
    // The plain single-reference and two-reference kernels the combined sums must equal.
    const DistortionKernels& plain = distortion_kernels();
    for (const Case& s : cases(c.rng()))
      for (int pair = 0; pair < 16; ++pair) {
        Block src(16, s.height, s.stride, 0, s.align_src, s.how, c.rng());
        Block f(16 + (pair & 1), s.height + (pair >> 1 & 1), s.stride, 0, s.align_ref, s.how, c.rng());
        // 7 is prime to 64, so the backward alignment runs through every value as align_ref does:
        // 0 gives 3, 1 gives 10.
        Block b(16 + (pair >> 2 & 1), s.height + (pair >> 3), s.stride, 0, (s.align_ref * 7 + 3) % 64, s.how,
                c.rng());
        // The comma makes both references resemble the source under the one condition.
        if (s.similar) resemble(f, src, c.rng()), resemble(b, src, c.rng());
        uint32_t a[3], got[3];
        k.ref(src.at(), f.at(), b.at(), s.stride, s.height, pair, a);
        k.cand(src.at(), f.at(), b.at(), s.stride, s.height, pair, got);
        // The first two sums use each reference's own mode; the third uses the two-reference
        // kernel indexed by the whole pair.
        const uint32_t separate[3] = {plain.sse[pair & 3](src.at(), f.at(), s.stride, s.height),
                                      plain.sse[pair >> 2](src.at(), b.at(), s.stride, s.height),
                                      plain.sse_bi[pair](src.at(), f.at(), b.at(), s.stride, s.height)};
        for (int i = 0; i < 3; ++i) {
          const std::string what = "sse_three pair " + std::to_string(pair) + " sum " + std::to_string(i);
          // Each sum must match both the combined plain kernel and the separate one.
          if (!agree(c, a[i], got[i], s, what.c_str()) || !agree(c, separate[i], got[i], s, (what + " alone").c_str()))
            return;
        }
      }
    // 17 x 17 references cover pair 15, hv on both sides, which the timed call uses.
    Block a(16, 16, 720, 0, 0, Fill::random, c.rng()), f(17, 17, 720, 0, 0, Fill::random, c.rng()),
        b(17, 17, 720, 0, 0, Fill::random, c.rng());
    uint32_t out[3];
    c.bench([&] { k.cand(a.at(), f.at(), b.at(), 720, 16, 15, out); });
  }
  // Block sums over 16 columns: the macroblock's 16 lines, the pair's 8.
  struct Variance {
    const char* name;
    uint32_t (*MeDsp::*fn)(const uint8_t*, int);
    int rows;
  };
  for (const Variance& v : {Variance{"mb_variance", &MeDsp::mb_variance, 16},
                            Variance{"variance_8x8_pair_min", &MeDsp::variance_8x8_pair_min, 8}}) {
    const auto k = c.kernel(v.name, v.fn);
    // continue, not return, so a missing mb_variance still lets the pair kernel be checked.
    if (!k) continue;
    for (const Case& s : cases(c.rng())) {
      // Both kernels read 16 columns; only the line count differs.
      Block p(16, v.rows, s.stride, 0, s.align_src, s.how, c.rng());
      if (!agree(c, k.ref(p.at(), s.stride), k.cand(p.at(), s.stride), s, v.name)) return;
    }
    Block a(16, v.rows, 720, 0, 0, Fill::random, c.rng());
    c.bench([&] { k.cand(a.at(), 720); });
  }
}

// Registers check_me for every level me_dsp_for gives a table for.
checkasm::Family<MeDsp> family("MeDsp", me_dsp_for, check_me);

// MeDsp keeps its two-reference sums in arrays, whose elements a member
// pointer cannot name: the harness sees the same pointers, one member each.
struct MeBiKernels {
  // Member n holds sse_bi[n] (or sad_bi[n] below) of the level's MeDsp.
  DistBiFn sse_bi0, sse_bi1, sse_bi2, sse_bi3, sse_bi4, sse_bi5, sse_bi6, sse_bi7, sse_bi8, sse_bi9, sse_bi10,
      sse_bi11, sse_bi12, sse_bi13, sse_bi14, sse_bi15;
  DistBiFn sad_bi0, sad_bi1, sad_bi2, sad_bi3, sad_bi4, sad_bi5, sad_bi6, sad_bi7, sad_bi8, sad_bi9, sad_bi10,
      sad_bi11, sad_bi12, sad_bi13, sad_bi14, sad_bi15;
};
// [0] squared, [1] absolute differences.
constexpr DistBiFn MeBiKernels::*kBi[2][16] = {
    {&MeBiKernels::sse_bi0, &MeBiKernels::sse_bi1, &MeBiKernels::sse_bi2, &MeBiKernels::sse_bi3,
     &MeBiKernels::sse_bi4, &MeBiKernels::sse_bi5, &MeBiKernels::sse_bi6, &MeBiKernels::sse_bi7,
     &MeBiKernels::sse_bi8, &MeBiKernels::sse_bi9, &MeBiKernels::sse_bi10, &MeBiKernels::sse_bi11,
     &MeBiKernels::sse_bi12, &MeBiKernels::sse_bi13, &MeBiKernels::sse_bi14, &MeBiKernels::sse_bi15},
    {&MeBiKernels::sad_bi0, &MeBiKernels::sad_bi1, &MeBiKernels::sad_bi2, &MeBiKernels::sad_bi3,
     &MeBiKernels::sad_bi4, &MeBiKernels::sad_bi5, &MeBiKernels::sad_bi6, &MeBiKernels::sad_bi7,
     &MeBiKernels::sad_bi8, &MeBiKernels::sad_bi9, &MeBiKernels::sad_bi10, &MeBiKernels::sad_bi11,
     &MeBiKernels::sad_bi12, &MeBiKernels::sad_bi13, &MeBiKernels::sad_bi14, &MeBiKernels::sad_bi15}};

// Builds the tables once, on first call, for every level; a level without an MeDsp keeps an empty
// slot and yields nullptr.
const MeBiKernels* me_bi_for(CpuLevel level) {
  static const auto tables = [] {
    std::array<std::optional<MeBiKernels>, std::size(checkasm::kLevels)> t;
    for (CpuLevel l : checkasm::kLevels)
      if (const MeDsp* d = me_dsp_for(l)) {
        MeBiKernels k{};
        // Copies each array element into the member kBi names for it: row 0 from sse_bi, row 1
        // from sad_bi.
        for (int i = 0; i < 16; ++i) k.*kBi[0][i] = d->sse_bi[i], k.*kBi[1][i] = d->sad_bi[i];
        t[static_cast<size_t>(l)] = k;
      }
    return t;
  }();
  const auto& t = tables[static_cast<size_t>(level)];
  return t ? &*t : nullptr;
}

void check_me_bi(checkasm::Checker<MeBiKernels>& c) {
  static const char* const modes[4] = {"full", "h", "v", "hv"};
  for (int j = 0; j < 32; ++j) {
    // j below 16 picks the squared sums, 16 to 31 the absolute ones; i is the pair index.
    const int i = j & 15;
    // i & 3 is the forward mode and i >> 2 the backward one: j = 6 gives i = 6 and "sse_bi_v_h".
    const std::string name = std::string(j < 16 ? "sse_bi_" : "sad_bi_") + modes[i & 3] + "_" + modes[i >> 2];
    const auto k = c.kernel(name.c_str(), kBi[j >> 4][i]);
    if (!k) continue;
    for (const Case& s : cases(c.rng())) {
      Block src(16, s.height, s.stride, 0, s.align_src, s.how, c.rng());
      Block f(16 + (i & 1), s.height + (i >> 1 & 1), s.stride, 0, s.align_ref, s.how, c.rng());
      Block b(16 + (i >> 2 & 1), s.height + (i >> 3), s.stride, 0, (s.align_ref * 7 + 3) % 64, s.how, c.rng());
      // Only the forward reference is made to resemble the source here.
      if (s.similar) resemble(f, src, c.rng());
      const uint32_t want = k.ref(src.at(), f.at(), b.at(), s.stride, s.height);
      const uint32_t got = k.cand(src.at(), f.at(), b.at(), s.stride, s.height);
      if (want != got) {
        c.fail("%s: %u, plain %u; stride %d, height %d, %s", name.c_str(), got, want, s.stride, s.height,
               checkasm::fill_name(s.how));
        // break ends only this kernel's cases; its timing still runs and the remaining kernels are
        // checked.
        break;
      }
    }
    Block a(16, 16, 720, 0, 0, Fill::random, c.rng()), f(17, 17, 720, 0, 0, Fill::random, c.rng()),
        b(17, 17, 720, 0, 0, Fill::random, c.rng());
    c.bench([&] { k.cand(a.at(), f.at(), b.at(), 720, 16); });
  }
}

// Registered as its own family, so the thirty-two two-reference kernels are listed and timed apart
// from MeDsp's.
checkasm::Family<MeBiKernels> bi_family("MeBiDsp", me_bi_for, check_me_bi);

}  // namespace
