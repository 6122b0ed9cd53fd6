// Plain distortion, prediction-error and search kernels, and the table of
// processor variants.
#include "encode/me_kernels.h"

#include <algorithm>
#include <cstdlib>

#include "picture/image.h"

namespace {

// Cost of a 16-wide block over `height` lines against the prediction at flag index M; Square picks
// the sum of squared differences over the sum of absolute ones. A difference of -3 adds 3 to the
// SAD and 9 to the squared sum. For M other than 0, half_pel_sample also reads the column right of
// the block and the line below it.
template <int M, bool Square>
uint32_t dist_c(const uint8_t* src, const uint8_t* ref, int stride, int height) {
  uint32_t sum = 0;
  for (int y = 0; y < height; ++y, src += stride, ref += stride)
    for (int x = 0; x < 16; ++x) {
      const int d = src[x] - half_pel_sample<M>(ref, x, stride);
      sum += Square ? static_cast<uint32_t>(d * d) : static_cast<uint32_t>(std::abs(d));
    }
  return sum;
}

// Same as dist_c, but against the rounded-up average of two predictions, each interpolated at its
// own flag index. With forward sample 10 and backward sample 13, the prediction is (10 + 13 + 1)
// >> 1 = 12.
template <int M1, int M2, bool Square>
uint32_t dist_bi_c(const uint8_t* src, const uint8_t* f, const uint8_t* b, int stride, int height) {
  uint32_t sum = 0;
  for (int y = 0; y < height; ++y, src += stride, f += stride, b += stride)
    for (int x = 0; x < 16; ++x) {
      const int d = src[x] - ((half_pel_sample<M1>(f, x, stride) + half_pel_sample<M2>(b, x, stride) + 1) >> 1);
      sum += Square ? static_cast<uint32_t>(d * d) : static_cast<uint32_t>(std::abs(d));
    }
  return sum;
}

// Forms each pair of predicted samples once and feeds three sums from them: forward alone,
// backward alone, and their rounded average. out[0..2] receives them in that order.
template <int M1, int M2>
void sse_three_c(const uint8_t* src, const uint8_t* f, const uint8_t* b, int stride, int height, uint32_t out[3]) {
  uint32_t sf = 0, sb = 0, si = 0;
  for (int y = 0; y < height; ++y, src += stride, f += stride, b += stride)
    for (int x = 0; x < 16; ++x) {
      const int pf = half_pel_sample<M1>(f, x, stride), pb = half_pel_sample<M2>(b, x, stride);
      const int df = src[x] - pf, db = src[x] - pb, di = src[x] - ((pf + pb + 1) >> 1);
      sf += static_cast<uint32_t>(df * df), sb += static_cast<uint32_t>(db * db), si += static_cast<uint32_t>(di * di);
    }
  out[0] = sf, out[1] = sb, out[2] = si;
}

// Writes 64 signed differences for an 8x8 block in raster order, so `out` must hold 64 values. The
// return value is always 0.
template <int M>
int pred_err_c(const uint8_t* src, const uint8_t* ref, int stride, int16_t* out) {
  for (int y = 0; y < 8; ++y, src += stride, ref += stride)
    for (int x = 0; x < 8; ++x) *out++ = static_cast<int16_t>(src[x] - half_pel_sample<M>(ref, x, stride));
  return 0;
}

template <int M1, int M2>
int pred_err_bi_c(const uint8_t* src, const uint8_t* f, const uint8_t* b, int stride, int16_t* out) {
  for (int y = 0; y < 8; ++y, src += stride, f += stride, b += stride)
    for (int x = 0; x < 8; ++x)
      *out++ = static_cast<int16_t>(src[x] - ((half_pel_sample<M1>(f, x, stride) + half_pel_sample<M2>(b, x, stride) + 1) >> 1));
  return 0;
}

// M2 stays fixed within a row while M1 runs 0 to 3, so entry M1 + 4 * M2 has the forward flags in
// bits 0-1 and the backward flags in bits 2-3. Entry 6, for example, is dist_bi_c<2, 1, ...>.
#define BI_ROW(fn, m2, sq) fn<0, m2, sq>, fn<1, m2, sq>, fn<2, m2, sq>, fn<3, m2, sq>
// The four initialiser groups must follow the field order of DistortionKernels: sad_bi, sad,
// sse_bi, sse.
constexpr DistortionKernels kDistortion = {
    {BI_ROW(dist_bi_c, 0, false), BI_ROW(dist_bi_c, 1, false), BI_ROW(dist_bi_c, 2, false),
     BI_ROW(dist_bi_c, 3, false)},
    {dist_c<0, false>, dist_c<1, false>, dist_c<2, false>, dist_c<3, false>},
    {BI_ROW(dist_bi_c, 0, true), BI_ROW(dist_bi_c, 1, true), BI_ROW(dist_bi_c, 2, true), BI_ROW(dist_bi_c, 3, true)},
    {dist_c<0, true>, dist_c<1, true>, dist_c<2, true>, dist_c<3, true>},
};
#undef BI_ROW
// Uses the same layout as the distortion rows, so bi[flags0 | flags1 << 2] reaches
// pred_err_bi_c<flags0, flags1>.
#define PE_ROW(m2) pred_err_bi_c<0, m2>, pred_err_bi_c<1, m2>, pred_err_bi_c<2, m2>, pred_err_bi_c<3, m2>
constexpr PredictionErrorKernels kPredictionError = {
    {PE_ROW(0), PE_ROW(1), PE_ROW(2), PE_ROW(3)},
    {pred_err_c<0>, pred_err_c<1>, pred_err_c<2>, pred_err_c<3>},
};
#undef PE_ROW

// W-wide SAD over `height` lines, stopping after the line that reaches
// the limit.
template <int W>
uint32_t sad_limit_c(const uint8_t* src, const uint8_t* ref, int stride, int height, uint32_t limit) {
  // The limit is checked only after a whole line, so the result can exceed it. With limit 100 and
  // running sums of 80 and then 130, the loop stops after the second line and returns 130.
  uint32_t sum = 0;
  for (int y = 0; y < height; ++y, src += stride, ref += stride) {
    for (int x = 0; x < W; ++x) sum += static_cast<uint32_t>(std::abs(src[x] - ref[x]));
    if (sum >= limit) break;
  }
  return sum;
}

// W-wide sums of line pairs: even lines, odd lines and both; every
// column, or every second one.
template <int W, int Step = 1>
FieldSums fields_c(const uint8_t* src, const uint8_t* ref, int stride, int height, FieldSums limit) {
  FieldSums s{0, 0, 0};
  // Lines are taken in pairs and both pointers advance two lines per step. With an odd height, the
  // last line is never read.
  for (int y = 0; y + 1 < height; y += 2, src += 2 * stride, ref += 2 * stride) {
    for (int x = 0; x < W; x += Step) {
      s.even += static_cast<uint32_t>(std::abs(src[x] - ref[x]));
      // The odd line is read one stride below the even line of the same pair.
      s.odd += static_cast<uint32_t>(std::abs(src[x + stride] - ref[x + stride]));
    }
    // The total is refreshed after every pair, so the exit test and the returned value always
    // agree with even + odd.
    s.total = s.even + s.odd;
    // The loop exits only when all three sums have reached their own limits. If any one is still
    // below its limit, the next pair is read.
    if (s.total >= limit.total && s.even >= limit.even && s.odd >= limit.odd) break;
  }
  return s;
}

uint32_t sad16_checker_limit_c(const uint8_t* src, const uint8_t* ref, int stride, int height, uint32_t limit) {
  uint32_t sum = 0;
  for (int y = 0; y < height; ++y, src += stride, ref += stride) {
    for (int x = y & 1; x < 16; x += 2) sum += static_cast<uint32_t>(std::abs(src[x] - ref[x]));
    if (sum >= limit) break;
  }
  return sum;
}

uint32_t match_8x8_c(const uint8_t* src, const uint8_t* ref, int stride, uint32_t limit) {
  return sad_limit_c<8>(src, ref, stride, 8, limit);
}

FieldSums match_8x8_fields_c(const uint8_t* src, const uint8_t* ref, int stride, FieldSums limit) {
  return fields_c<8>(src, ref, stride, 8, limit);
}

}  // namespace

uint32_t match_4x4_plain(const uint8_t* src, const uint8_t* ref, int stride, uint32_t limit) {
  uint32_t sum = 0;
  for (int y = 0; y < 4; ++y, src += stride, ref += stride) {
    if (y == 2 && sum >= limit) break;
    for (int x = 0; x < 4; ++x) sum += static_cast<uint32_t>(std::abs(src[x] - ref[x]));
  }
  return sum;
}

namespace {

void match_8x8_row8_c(const uint8_t* src, const uint8_t* ref, int stride, uint32_t out[8]) {
  // An 8x8 SAD is at most 64 * 255 = 16320, so a limit of UINT32_MAX is never reached and each sum
  // covers the whole block.
  for (int k = 0; k < 8; ++k) out[k] = match_8x8_c(src, ref + k, stride, UINT32_MAX);
}

// The nine positions around `ref` in the refiner's order, half-pel or
// full-pel, one whole sum each.
template <bool Half>
void sad9_c(const uint8_t* src, const uint8_t* ref, int stride, int height, uint32_t out[9]) {
  // The two arrays hold the x and y steps of the nine positions, in the order out[] is filled.
  static constexpr int kDx[9] = {0, -1, 0, 1, -1, 1, -1, 0, 1}, kDy[9] = {0, -1, -1, -1, 0, 0, 1, 1, 1};
  // A step counts as 1 half-pel for the half-pel refiner and 2 half-pels for the full-pel one, so
  // full-pel steps always produce flag index 0.
  constexpr int unit = Half ? 1 : 2;  // in half-pels
  for (int k = 0; k < 9; ++k) {
    const int vx = unit * kDx[k], vy = unit * kDy[k];
    // A vector of -1 half-pel gives vx >> 1 = -1 (the shift rounds down) and flag 1. The base
    // moves one sample left and is averaged with its right neighbour, which lands midway between
    // -1 and 0.
    out[k] = kDistortion.sad[vector_flags(vx, vy)](src, vector_base(ref, stride, vx, vy), stride, height);
  }
}

// Returns q minus the square of (sum >> 4) for a 16x16 block. Because 256 * q >= sum * sum, q is
// never below m * m and the unsigned subtraction cannot wrap. q is at most 256 * 65025, which fits
// in 32 bits.
uint32_t mb_variance_c(const uint8_t* p, int stride) {
  uint32_t s = 0, q = 0;
  for (int y = 0; y < 16; ++y, p += stride)
    for (int x = 0; x < 16; ++x) {
      s += p[x];
      q += static_cast<uint32_t>(p[x] * p[x]);
    }
  const uint32_t m = s >> 4;
  return q - m * m;
}

uint32_t variance_8x8_pair_min_c(const uint8_t* p, int stride) {
  // The two blocks are p and p + 8: the left and right halves of 8 lines of 16 columns.
  return static_cast<uint32_t>(std::min(block_variance_8x8(p, stride), block_variance_8x8(p + 8, stride)));
}

}  // namespace

const DistortionKernels& distortion_kernels() { return kDistortion; }
const PredictionErrorKernels& prediction_error_kernels() { return kPredictionError; }
// Does nothing, because both tables are compile-time constants.
void init_distortion_kernels() {}

uint32_t sad_at(const uint8_t* src, const uint8_t* ref, int stride, int x, int y, int height) {
  // The vector is in half-pels. For x = 3 and y = -2, flags are 1 and the base is ref - stride +
  // 1. kSad maps the flag index to the matching MeDsp member, so the call goes to the processor
  // level that me_dsp selected.
  return (me_dsp().*kSad[vector_flags(x, y)])(src, vector_base(ref, stride, x, y), stride, height);
}
uint32_t sse_at(const uint8_t* src, const uint8_t* ref, int stride, int x, int y, int height) {
  return (me_dsp().*kSse[vector_flags(x, y)])(src, vector_base(ref, stride, x, y), stride, height);
}
uint32_t sad_bidir_at(const uint8_t* src, const uint8_t* fwd, const uint8_t* bwd, int stride, int fx, int fy, int bx,
                      int by, int height) {
  // The pair index packs the forward flags into bits 0-1 and the backward flags into bits 2-3,
  // matching the layout of sad_bi.
  return me_dsp().sad_bi[vector_flags(fx, fy) | vector_flags(bx, by) << 2](
      src, vector_base(fwd, stride, fx, fy), vector_base(bwd, stride, bx, by), stride, height);
}
uint32_t sse_bidir_at(const uint8_t* src, const uint8_t* fwd, const uint8_t* bwd, int stride, int fx, int fy, int bx,
                      int by, int height) {
  return me_dsp().sse_bi[vector_flags(fx, fy) | vector_flags(bx, by) << 2](
      src, vector_base(fwd, stride, fx, fy), vector_base(bwd, stride, bx, by), stride, height);
}

void sse_three_at(const uint8_t* src, const uint8_t* fwd, const uint8_t* bwd, int stride, int fx, int fy, int bx,
                  int by, int height, uint32_t out[3]) {
  // Unlike the table lookups above, sse_three receives the pair index itself and resolves the
  // interpolation forms internally.
  me_dsp().sse_three(src, vector_base(fwd, stride, fx, fy), vector_base(bwd, stride, bx, by), stride, height,
                     vector_flags(fx, fy) | vector_flags(bx, by) << 2, out);
}

uint32_t scan_4x4_row(const uint8_t* src, const uint8_t* ref, int stride, int count, int* offset) {
  uint32_t best = UINT32_MAX;
  *offset = 0;
  // count & ~3 rounds count down to a multiple of 4: a count of 10 scans offsets 0 to 7. With a
  // count below 4 no position is scanned, so the result is UINT32_MAX and *offset stays 0.
  for (int i = 0; i < (count & ~3); ++i) {
    const uint32_t s = match_4x4_plain(src, ref + i, stride, UINT32_MAX);
    // The strict comparison keeps the earliest of several equal sums.
    if (s < best) {
      best = s;
      *offset = i;
    }
  }
  return best;
}

uint32_t match_8x8_three(const uint8_t* src, const uint8_t* ref, int stride, int* which) {
  const uint32_t a = match_8x8_c(src, ref, stride, UINT32_MAX), b = match_8x8_c(src, ref + 1, stride, UINT32_MAX),
                 c = match_8x8_c(src, ref + 2, stride, UINT32_MAX);
  uint32_t best = a;
  *which = 0;
  if (b <= best) {
    best = b;
    *which = 1;
  }
  // c is compared against both a and b rather than the running best, so it must be strictly
  // smaller than each to win.
  if (c < a && c < b) {
    best = c;
    *which = 2;
  }
  return best;
}

uint32_t match_8x8_two(const uint8_t* src, const uint8_t* ref, int stride, int* which) {
  const uint32_t a = match_8x8_c(src, ref, stride, UINT32_MAX), b = match_8x8_c(src, ref + 1, stride, UINT32_MAX);
  *which = b < a ? 1 : 0;
  return std::min(a, b);
}

int block_variance_8x8(const uint8_t* p, int stride) {
  // The sum reaches at most 16320 and the sum of squares at most 64 * 65025, so int is wide enough
  // for both.
  int s = 0, q = 0;
  for (int y = 0; y < 8; ++y, p += stride)
    for (int x = 0; x < 8; ++x) {
      s += p[x];
      q += p[x] * p[x];
    }
  return variance_8x8_of(s, q);
}

namespace {
void error_blocks(const PlaneSet& pic, int mx, int my, int16_t blocks[6][64], const PlaneSet* refs[2], const int* vx,
                  const int* vy) {
  const int ys = pic.stride, cs = pic.stride / 2;
  const uint8_t* src[6];
  long off[6];
  // Luma block b sits at row my + 8 * (b >> 1) and column mx + 8 * (b & 1), so block 3 is the
  // lower-right 8x8.
  for (int b = 0; b < 4; ++b) off[b] = static_cast<long>(my + (b >> 1) * 8) * ys + mx + (b & 1) * 8;
  // Both chroma blocks use the halved position and the halved stride of 4:2:0 planes.
  off[4] = off[5] = static_cast<long>(my / 2) * cs + mx / 2;
  src[0] = src[1] = src[2] = src[3] = pic.y;
  src[4] = pic.cb;
  src[5] = pic.cr;
  for (int b = 0; b < 6; ++b) {
    const int stride = b < 4 ? ys : cs;
    const uint8_t* r[2] = {nullptr, nullptr};
    int flags[2] = {0, 0};
    // The loop stops at the first null reference. In the single-reference case only n = 0 is
    // filled, and vx[1] and vy[1] are never read.
    for (int n = 0; n < 2 && refs[n]; ++n) {
      // Chroma vectors are halved toward zero, so a luma vector of -3 becomes -1, which is a
      // chroma half-pel with flag 1.
      const int x = b < 4 ? vx[n] : chroma_vector(vx[n]), y = b < 4 ? vy[n] : chroma_vector(vy[n]);
      const uint8_t* plane = b < 4 ? refs[n]->y : b == 4 ? refs[n]->cb : refs[n]->cr;
      r[n] = vector_base(plane + off[b], stride, x, y);
      flags[n] = vector_flags(x, y);
    }
    // A second reference selects the averaged form, indexed by the pair of flags. Otherwise the
    // single-prediction kernel is used.
    if (refs[1])
      kPredictionError.bi[flags[0] | flags[1] << 2](src[b] + off[b], r[0], r[1], stride, blocks[b]);
    else
      kPredictionError.single[flags[0]](src[b] + off[b], r[0], stride, blocks[b]);
  }
}
}  // namespace

void predict_error_single(const PlaneSet& picture, int mx, int my, int16_t blocks[6][64], const PlaneSet& ref, int vx,
                          int vy) {
  const PlaneSet* refs[2] = {&ref, nullptr};
  // The second vector entries are placeholders; they are unused because refs[1] is null.
  const int x[2] = {vx, 0}, y[2] = {vy, 0};
  error_blocks(picture, mx, my, blocks, refs, x, y);
}

void predict_error_bidir(const PlaneSet& picture, int mx, int my, int16_t blocks[6][64], const PlaneSet& fwd,
                         const PlaneSet& bwd, int fx, int fy, int bx, int by) {
  const PlaneSet* refs[2] = {&fwd, &bwd};
  const int x[2] = {fx, bx}, y[2] = {fy, by};
  error_blocks(picture, mx, my, blocks, refs, x, y);
}

void intra_blocks(const PlaneSet& pic, int mx, int my, int16_t blocks[6][64]) {
  const int ys = pic.stride, cs = pic.stride / 2;
  for (int b = 0; b < 6; ++b) {
    const uint8_t* p = b < 4 ? pic.y + static_cast<long>(my + (b >> 1) * 8) * ys + mx + (b & 1) * 8
                             : (b == 4 ? pic.cb : pic.cr) + static_cast<long>(my / 2) * cs + mx / 2;
    const int stride = b < 4 ? ys : cs;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) blocks[b][y * 8 + x] = static_cast<int16_t>(p[y * stride + x] - 128);
  }
}

namespace {
// Weight of the target sample by the difference: small differences are
// noise and follow the other picture, 40 and more are detail and stay.
constexpr uint16_t temporal_weight(int d) {
  // The weight grows with the difference. An equal sample (d = 0) gets weight 0 and is replaced
  // outright by the other picture's sample.
  constexpr uint16_t first[13] = {0, 64, 146, 192, 216, 229, 236, 241, 245, 247, 249, 250, 251};
  if (d < 13) return first[d];
  if (d < 15) return 252;
  if (d < 18) return 253;
  if (d < 23) return 254;
  if (d < 40) return 255;
  // From a difference of 40 upward, a weight of 256 leaves the target sample unchanged.
  return 256;
}
}  // namespace

void filter_luma_temporal(Image* target, const Image* other) {
  // Null images, missing buffers or differing padded sizes make the call return without changing
  // anything.
  if (!target || !other || !target->buffer || !other->buffer || target->padded_width != other->padded_width ||
      target->padded_height != other->padded_height)
    return;
  uint8_t* a = target->get_y();
  const uint8_t* b = other->get_y();
  for (size_t i = 0, n = target->y_size(); i < n; ++i) {
    const int w = temporal_weight(std::abs(a[i] - b[i]));
    // With a = 100 and b = 102: d = 2, w = 146, and (110 * 102 + 146 * 100 + 128) >> 8 = 25948 >>
    // 8 = 101.
    a[i] = static_cast<uint8_t>(((256 - w) * b[i] + w * a[i] + 128) >> 8);
  }
}

void sad_full_n_c(const uint8_t* src, const uint8_t* const* refs, int n, int stride, int height, uint32_t* out) {
  // Each place gets a separate full-pel whole-block SAD.
  for (int i = 0; i < n; ++i) out[i] = dist_c<0, false>(src, refs[i], stride, height);
}

void sad_cross4_c(const uint8_t* src, const uint8_t* ref, int stride, int height, uint32_t out[4]) {
  // The four places are left, right, up and down, matching out[0..3] as (-1,0), (1,0), (0,-1),
  // (0,1).
  const uint8_t* at[4] = {ref - 1, ref + 1, ref - stride, ref + stride};
  sad_full_n_c(src, at, 4, stride, height, out);
}

namespace {
void sse_three_plain(const uint8_t* src, const uint8_t* f, const uint8_t* b, int stride, int height, int pair,
                     uint32_t out[3]) {
  // with_pair turns the runtime pair index into the template arguments of sse_three_c, so one
  // table entry covers all 16 forms.
  with_pair(pair, [&]<int M1, int M2>() { sse_three_c<M1, M2>(src, f, b, stride, height, out); });
}
}  // namespace

extern const MeDsp me_dsp_c;
// The initialisers follow the member order of MeDsp, which puts sse_bi before sad_bi. This is the
// reverse of DistortionKernels, which is why the two blocks of kDistortion entries appear swapped
// here.
const MeDsp me_dsp_c = {
    dist_c<0, false>, dist_c<1, false>, dist_c<2, false>, dist_c<3, false>,
    dist_c<0, true>,  dist_c<1, true>,  dist_c<2, true>,  dist_c<3, true>,
    {kDistortion.sse_bi[0], kDistortion.sse_bi[1], kDistortion.sse_bi[2], kDistortion.sse_bi[3],
     kDistortion.sse_bi[4], kDistortion.sse_bi[5], kDistortion.sse_bi[6], kDistortion.sse_bi[7],
     kDistortion.sse_bi[8], kDistortion.sse_bi[9], kDistortion.sse_bi[10], kDistortion.sse_bi[11],
     kDistortion.sse_bi[12], kDistortion.sse_bi[13], kDistortion.sse_bi[14], kDistortion.sse_bi[15]},
    {kDistortion.sad_bi[0], kDistortion.sad_bi[1], kDistortion.sad_bi[2], kDistortion.sad_bi[3],
     kDistortion.sad_bi[4], kDistortion.sad_bi[5], kDistortion.sad_bi[6], kDistortion.sad_bi[7],
     kDistortion.sad_bi[8], kDistortion.sad_bi[9], kDistortion.sad_bi[10], kDistortion.sad_bi[11],
     kDistortion.sad_bi[12], kDistortion.sad_bi[13], kDistortion.sad_bi[14], kDistortion.sad_bi[15]},
    sad_limit_c<16>,  sad16_checker_limit_c, fields_c<16>, fields_c<16, 2>,
    match_8x8_c,      match_8x8_fields_c,    match_4x4_plain, match_8x8_row8_c,
    sad9_c<true>,     sad9_c<false>,         mb_variance_c,         variance_8x8_pair_min_c,
    sad_full_n_c,     sad_cross4_c,          sse_three_plain,
};

#if TAMSEL_X86_SIMD
extern const MeDsp me_dsp_sse2;
void match_8x8_row8_sse41(const uint8_t* src, const uint8_t* ref, int stride, uint32_t out[8]);
void me_dsp_fill_avx2(MeDsp* d);
void me_dsp_fill_avx512(MeDsp* d);
// The table of the level below with one level's kernels laid over it,
// built on first use.
template <CpuLevel Below, void (*Fill)(MeDsp*)>
const MeDsp* layered() {
  // A function-local static is initialised once, even under concurrent first calls, so each
  // layered table is built a single time.
  static const MeDsp t = [] {
    // Copies the complete table of the level below, then lets Fill overwrite only the entries it
    // provides.
    MeDsp d = *me_dsp_for(Below);
    Fill(&d);
    return d;
  }();
  return &t;
}
#endif

const MeDsp* me_dsp_for(CpuLevel level) {
  switch (level) {
    case CpuLevel::c: return &me_dsp_c;
#if TAMSEL_X86_SIMD
    case CpuLevel::sse2: return &me_dsp_sse2;
    case CpuLevel::sse41: {
      // The SSE2 table with the kernels SSE4.1 does better, built on first use.
      static const MeDsp t = [] {
        // Everything except match_8x8_row8 stays as in the SSE2 table.
        MeDsp d = me_dsp_sse2;
        d.match_8x8_row8 = match_8x8_row8_sse41;
        return d;
      }();
      return &t;
    }
    // The tables chain: AVX-512 builds on AVX2, AVX2 on SSE4.1, and SSE4.1 on SSE2.
    case CpuLevel::avx2: return layered<CpuLevel::sse41, me_dsp_fill_avx2>();
    case CpuLevel::avx512: return layered<CpuLevel::avx2, me_dsp_fill_avx512>();
#endif
    // A level without a table here yields nullptr.
    default: return nullptr;
  }
}

const MeDsp& me_dsp() {
  // The table chosen on the first call is kept in a static reference, so every later call returns
  // the same table.
  static const MeDsp& dsp = cpu_pick(me_dsp_for);
  return dsp;
}
