// Reconstruction: the inverse transform of decoded blocks into the frame,
// and motion-compensated prediction, one function per picture structure
// and motion type.
#include <cstddef>
#include <cstring>

#include "decode/picdec_internal.h"

// ---- blocks ----

namespace {

// Constant and DC+63 blocks in the form of the other transforms, so that
// a block's kind picks its function from a table.
template <bool ADD>
void dc_block(int16_t* blk, uint8_t* dst, int stride) {
  const IdctDsp& idct = idct_dsp();
  (ADD ? idct.add_dc : idct.put_dc)(dst, stride, idct_dc_value(blk[0]));
  blk[0] = 0;
}

template <bool ADD>
void dc63_block(int16_t* blk, uint8_t* dst, int stride) {
  idct_dsp().dc63(blk[0], blk[63], dst, stride, ADD);
  blk[0] = blk[63] = 0;
}

// Reduced sizes and coefficient limits: the picture's own transform.
inline void reduced_block(const BodyCtx& c, int16_t* blk, uint8_t kind, uint8_t* dst, int stride, bool add) {
  if (c.sm == 0 && kind == BLOCK_DC) {
    (add ? c.idct->add_dc : c.idct->put_dc)(dst, stride, idct_dc_value(blk[0]));
    blk[0] = 0;
    return;
  }
  c.inverse_transform(blk, dst, stride, add);
  std::memset(blk, 0, 64 * sizeof(int16_t));
}

// Block k at bit 31 - k of m.
template <class Each>
inline void each_coded(uint32_t m, Each each) {
  while (m) {
    const int k = __builtin_clz(m);
    m ^= 0x80000000u >> k;
    each(k);
  }
}

// reconstruct_blocks for frame420 pictures, the geometry known: luma
// blocks in a 2x2 square whose lower pair starts a line down (field DCT) or
// a block down, then Cb and Cr.
inline void blocks420(BodyCtx& c, int pattern, int x, int y, bool add) {
  const int W = c.W;
  const bool field_dct = c.dct_type != 0;
  Frame* f = c.frame;
  uint8_t* const luma = f->y_plane() + static_cast<ptrdiff_t>(y) * W + x;
  const ptrdiff_t lower = field_dct ? W : 8 * W;
  const ptrdiff_t chroma = static_cast<ptrdiff_t>(y >> 1) * c.cstride + (x >> 1);
  uint8_t* const dst[6] = {luma, luma + 8, luma + lower, luma + lower + 8, f->cb_plane() + chroma,
                           f->cr_plane() + chroma};
  const int stride[2] = {field_dct ? 2 * W : W, c.cstride};
  const auto& transforms = c.block_transform[add];
  each_coded(static_cast<uint32_t>(pattern) << 26,
             [&](int k) { transforms[c.kind[k]](c.blk[k], dst[k], stride[k >> 2]); });
}

}  // namespace

void select_block_transforms(BodyCtx& c) {
  const IdctDsp& d = *c.idct;
  // With AVX2 the full transform of a DC block costs less than a call whose
  // target follows the kinds of the blocks, which mispredicts: every block
  // takes it there.
  const bool one_kernel = cpu_level() >= CpuLevel::avx2;
  for (int add = 0; add < 2; ++add) {
    auto& t = c.block_transform[add];
    // the pair order where the level has kernels for it (the blocks are
    // then decoded in that order, see BodyCtx::pos_scan)
    t[BLOCK_FULL] = idct_prefers_pairs(d) ? (add ? d.add_pairs : d.put_pairs) : add ? d.add : d.put;
    t[BLOCK_DC] = one_kernel ? t[BLOCK_FULL] : add ? dc_block<true> : dc_block<false>;
    t[BLOCK_DC63] = one_kernel ? t[BLOCK_FULL] : add ? dc63_block<true> : dc63_block<false>;
  }
}

// Block destinations: luma blocks 0-3 in a 2x2 square whose lower pair
// starts one line down (field DCT, lines interleaved) or a block down;
// chroma blocks 4/5 (and the lower 6/7 of 4:2:2) alike.
void reconstruct_blocks(BodyCtx& c, int pattern, int x, int y, bool add) {
  if (c.frame420) {
    blocks420(c, pattern, x, y, add);
    return;
  }
  const int nb = c.nblocks, b = c.bsz;
  const bool field_dct = c.dct_type != 0;
  const bool fields = c.ps != PIC_FRAME;
  uint8_t* luma = c.frame->y_plane() + (fields ? c.parity * c.W : 0) + y * c.lstride + x;
  const int luma_stride = field_dct ? 2 * c.lstride : c.lstride;
  const int luma_lower = field_dct ? c.lstride : b * c.lstride;
  const int chroma_at = (fields ? c.parity * c.Wc : 0) + (c.cf == 1 ? y >> 1 : y) * c.cstride + (x >> 1);
  const int chroma_stride = c.cf != 1 && field_dct ? 2 * c.cstride : c.cstride;
  const int chroma_lower = field_dct ? c.cstride : b * c.cstride;
  // Every block's place first, so that the loop below takes no branch on
  // whether a block is luma or chroma: the coded ones mix both in any order.
  uint8_t* dst[8];
  int stride[8];
  for (int k = 0; k < 4; ++k) {
    dst[k] = luma + (k >> 1) * luma_lower + b * (k & 1);
    stride[k] = luma_stride;
  }
  uint8_t* const cb = c.frame->cb_plane() + chroma_at;
  uint8_t* const cr = c.frame->cr_plane() + chroma_at;
  dst[4] = cb;
  dst[5] = cr;
  if (nb == 8) {  // 4:2:2: the lower chroma blocks
    dst[6] = cb + chroma_lower;
    dst[7] = cr + chroma_lower;
  }
  for (int k = 4; k < 8; ++k) stride[k] = chroma_stride;
  // Only the coded blocks are visited: a test per block on the pattern's
  // bits would mispredict on every irregular pattern.
  const uint32_t m = static_cast<uint32_t>(pattern) << (32 - nb);
  if (!c.full_idct) {
    each_coded(m, [&](int k) { reduced_block(c, c.blk[k], c.kind[k], dst[k], stride[k], add); });
    return;
  }
  const auto& transforms = c.block_transform[add];
  each_coded(m, [&](int k) { transforms[c.kind[k]](c.blk[k], dst[k], stride[k]); });
}

// ---- prediction ----

namespace {

// One prediction: a region of luma with its chroma from one or two
// references. Vectors in half samples of the current scale; (x, y) in lines
// of the region's own line stride; soff/doff: first line (0 or 1) of the
// field read or written.
struct Ref {
  const Frame* f;
  int mx, my;
  int soff;
};

// Inlined into each caller: the references then stay in registers instead
// of crossing the call on the stack, where a wide reload of narrow stores
// stalled store forwarding on every macroblock.
[[gnu::always_inline]] inline void mc_block(BodyCtx& c, Ref a, const Ref* b, int x, int y, int doff, int lstride,
                                            int w, int h) {
  const int W = c.W;
  const int lines = lstride > W ? c.H / 2 : c.H;
  auto bound = [&](Ref& r) {
    if (2 * x + r.mx < 0 || 2 * x + r.mx > 2 * (W - w)) r.mx = 0;
    if (2 * y + r.my < 0 || 2 * y + r.my > 2 * (lines - h)) r.my = 0;
  };
  bound(a);
  Ref b2 = b ? *b : Ref{nullptr, 0, 0, 0};
  if (b) bound(b2);
  Frame* f = c.frame;
  const McDsp& mc = *c.mc;
  const int Wc = c.Wc;
  const int cs = lstride >> 1;
  const int cx = x >> 1, cw = w >> 1;
  const int cy = c.cf == 1 ? y >> 1 : y, ch = c.cf == 1 ? h >> 1 : h;
  const int cmx1 = a.mx / 2, cmy1 = c.cf == 1 ? a.my / 2 : a.my;
  const int cmx2 = b2.mx / 2, cmy2 = c.cf == 1 ? b2.my / 2 : b2.my;
  const ptrdiff_t off1 = a.soff * Wc + (cy + (cmy1 >> 1)) * cs + cx + (cmx1 >> 1);
  const ptrdiff_t off2 = b2.soff * Wc + (cy + (cmy2 >> 1)) * cs + cx + (cmx2 >> 1);
  const ptrdiff_t doffc = doff * Wc + cy * cs + cx;
  Pred420 p;
  p.dst[0] = f->y_plane() + doff * W + y * lstride + x;
  p.dst[1] = f->cb_plane() + doffc;
  p.dst[2] = f->cr_plane() + doffc;
  p.src1[0] = a.f->y_plane() + a.soff * W + (y + (a.my >> 1)) * lstride + x + (a.mx >> 1);
  p.src1[1] = a.f->cb_plane() + off1;
  p.src1[2] = a.f->cr_plane() + off1;
  p.src2[0] = p.src2[1] = p.src2[2] = nullptr;
  if (b) {
    p.src2[0] = b2.f->y_plane() + b2.soff * W + (y + (b2.my >> 1)) * lstride + x + (b2.mx >> 1);
    p.src2[1] = b2.f->cb_plane() + off2;
    p.src2[2] = b2.f->cr_plane() + off2;
  }
  p.stride = lstride;
  p.luma_mode[0] = (a.mx & 1) | ((a.my & 1) << 1);
  p.luma_mode[1] = (b2.mx & 1) | ((b2.my & 1) << 1);
  p.chroma_mode[0] = (cmx1 & 1) | ((cmy1 & 1) << 1);
  p.chroma_mode[1] = (cmx2 & 1) | ((cmy2 & 1) << 1);
  p.height = h;
  if (c.cf == 1 && w == 16) {
    mc.pred420(p);
    return;
  }
  if (b)
    mc.avg[4 * p.luma_mode[1] + p.luma_mode[0]](p.dst[0], p.src1[0], p.src2[0], lstride, w, h);
  else
    mc.single[p.luma_mode[0]](p.dst[0], p.src1[0], lstride, w, h);
  for (int k = 1; k < 3; ++k) {
    if (b)
      mc.avg[4 * p.chroma_mode[1] + p.chroma_mode[0]](p.dst[k], p.src1[k], p.src2[k], cs, cw, ch);
    else
      mc.single[p.chroma_mode[0]](p.dst[k], p.src1[k], cs, cw, ch);
  }
}

// mc_block for the commonest prediction, a whole 4:2:0 macroblock of a
// frame picture at full size from one or two frame references (r2 null
// for one): the same arithmetic with the field offsets, line strides and
// sizes folded in, which keeps its set-up in registers.
[[gnu::always_inline]] inline void mc_frame420(BodyCtx& c, const Frame* r1, int mx1, int my1, const Frame* r2, int mx2,
                                               int my2, int x, int y) {
  const int W = c.W, cs = W >> 1;
  const unsigned x_range = 2u * static_cast<unsigned>(W - 16), y_range = 2u * static_cast<unsigned>(c.H - 16);
  const ptrdiff_t luma = static_cast<ptrdiff_t>(y) * W + x;
  const ptrdiff_t chroma = static_cast<ptrdiff_t>(y >> 1) * cs + (x >> 1);
  Pred420 p;
  auto source = [&](int r, const Frame* f, int mx, int my) {
    // a vector that leads outside the reference is taken as 0
    if (static_cast<unsigned>(2 * x + mx) > x_range) mx = 0;
    if (static_cast<unsigned>(2 * y + my) > y_range) my = 0;
    const int cmx = mx / 2, cmy = my / 2;
    const ptrdiff_t co = chroma + static_cast<ptrdiff_t>(cmy >> 1) * cs + (cmx >> 1);
    const uint8_t** src = r ? p.src2 : p.src1;
    src[0] = f->y_plane() + luma + static_cast<ptrdiff_t>(my >> 1) * W + (mx >> 1);
    src[1] = f->cb_plane() + co;
    src[2] = f->cr_plane() + co;
    p.luma_mode[r] = (mx & 1) | ((my & 1) << 1);
    p.chroma_mode[r] = (cmx & 1) | ((cmy & 1) << 1);
  };
  source(0, r1, mx1, my1);
  if (r2) {
    source(1, r2, mx2, my2);
  } else {
    p.src2[0] = p.src2[1] = p.src2[2] = nullptr;
    p.luma_mode[1] = p.chroma_mode[1] = 0;
  }
  Frame* f = c.frame;
  p.dst[0] = f->y_plane() + luma;
  p.dst[1] = f->cb_plane() + chroma;
  p.dst[2] = f->cr_plane() + chroma;
  p.stride = W;
  p.height = 16;
  c.mc->pred420(p);
}

inline int dual_prime_scale(int v, int m) { return (m * v + (v > 0)) >> 1; }

// Directions of a macroblock: r1 the first reference used (forward if any),
// r2 the backward one when both are used, s1 the direction of r1.
struct Dirs {
  Frame* F;
  Frame* B;
  Frame* r1;
  Frame* r2;
  int s1;
};

// ---- frame pictures ----

void predict_frame_frame(BodyCtx& c, const Dirs& d, int x, int y, int vec[2][2][2]) {
  if (c.cf == 1 && c.sm == 0) {
    mc_frame420(c, d.r1, vec[0][d.s1][0], vec[0][d.s1][1], d.r2, vec[0][1][0], vec[0][1][1], x, y);
    return;
  }
  const int sm = c.sm, s = c.mbs;
  const Ref b{d.r2, vec[0][1][0] >> sm, vec[0][1][1] >> sm, 0};
  mc_block(c, Ref{d.r1, vec[0][d.s1][0] >> sm, vec[0][d.s1][1] >> sm, 0}, d.r2 ? &b : nullptr, x, y, 0, c.W, s, s);
}

void predict_frame_field(BodyCtx& c, const Dirs& d, int x, int y, int vec[2][2][2], int sel[2][2]) {
  const int sm = c.sm, s = c.mbs;
  for (int r = 0; r < 2; ++r) {
    const Ref b{d.r2, vec[r][1][0] >> sm, vec[r][1][1] >> sm, sel[r][1]};
    mc_block(c, Ref{d.r1, vec[r][d.s1][0] >> sm, vec[r][d.s1][1] >> sm, sel[r][d.s1]}, d.r2 ? &b : nullptr, x, y / 2,
             r, 2 * c.W, s, s / 2);
  }
}

void predict_frame_dual_prime(BodyCtx& c, const Dirs& d, int x, int y, int vec[2][2][2], const int dmv[2]) {
  const int sm = c.sm, s = c.mbs;
  const int vx = vec[0][0][0], vy = vec[0][0][1];
  for (int r = 0; r < 2; ++r) {
    // field r from the same parity (vector) and the other parity (derived)
    const int m = (r == 0) == (c.tff != 0) ? 1 : 3;
    const int dx = dual_prime_scale(vx, m) + dmv[0];
    const int dy = dual_prime_scale(vy, m) + dmv[1] + (r == 0 ? -1 : 1);
    const Ref b{d.F, dx >> sm, dy >> sm, 1 - r};
    mc_block(c, Ref{d.F, vx >> sm, vy >> sm, r}, &b, x, y / 2, r, 2 * c.W, s, s / 2);
  }
}

// ---- field pictures ----

// Reference of a field select: the first field of this frame for the second
// field of a P pair reading the other parity.
Frame* field_ref(const BodyCtx& c, int dir, int field) {
  if (dir == 1) return c.bwd;
  if (c.second && field != c.parity && c.ptype == PictureType::P) return c.frame;
  return c.fwd;
}

// Field motion (parts 1, height s) and 16x8 motion (parts 2, height s / 2).
void predict_field_parts(BodyCtx& c, const Dirs& d, int x, int y, int vec[2][2][2], int sel[2][2], int parts) {
  const int sm = c.sm, s = c.mbs;
  const int h = parts == 2 ? s / 2 : s;
  for (int r = 0; r < parts; ++r) {
    Frame* a = field_ref(c, d.s1, sel[r][d.s1]);
    const Ref b{d.r2 ? field_ref(c, 1, sel[r][1]) : nullptr, vec[r][1][0] >> sm, vec[r][1][1] >> sm, sel[r][1]};
    mc_block(c, Ref{a, vec[r][d.s1][0] >> sm, vec[r][d.s1][1] >> sm, sel[r][d.s1]}, d.r2 ? &b : nullptr, x,
             y + r * h, c.parity, 2 * c.W, s, h);
  }
}

void predict_field_dual_prime(BodyCtx& c, int x, int y, int vec[2][2][2], const int dmv[2]) {
  const int sm = c.sm, s = c.mbs, p = c.parity;
  const int vx = vec[0][0][0], vy = vec[0][0][1];
  const int dx = dual_prime_scale(vx, 1) + dmv[0];
  const int dy = dual_prime_scale(vy, 1) + dmv[1] + (p == 0 ? -1 : 1);
  const Ref b{c.second ? c.frame : c.fwd, dx >> sm, dy >> sm, 1 - p};
  mc_block(c, Ref{c.fwd, vx >> sm, vy >> sm, p}, &b, x, y, p, 2 * c.W, s, s);
}

// Zero vectors from r1 (and r2): no reference of the kind named, or a
// motion type that cannot be used.
void predict_zero(BodyCtx& c, Frame* r1, Frame* r2, int x, int y) {
  const int s = c.mbs;
  const Ref b{r2, 0, 0, c.ps == PIC_FRAME ? 0 : c.parity};
  if (c.ps == PIC_FRAME)
    mc_block(c, Ref{r1, 0, 0, 0}, r2 ? &b : nullptr, x, y, 0, c.W, s, s);
  else
    mc_block(c, Ref{r1, 0, 0, c.parity}, r2 ? &b : nullptr, x, y, c.parity, 2 * c.W, s, s);
}

}  // namespace

int predict_mb(BodyCtx& c, int mbx, int mby, int mb_type, int motion_type, int vec[2][2][2], int sel[2][2],
               const int dmv[2]) {
  int dirs = mb_type & (MB_FORWARD | MB_BACKWARD);
  if (c.ptype != PictureType::B && (dirs & MB_BACKWARD)) {
    // backward prediction outside a B picture: forward only, vector 0
    dirs = MB_FORWARD;
    vec[0][0][0] = vec[0][0][1] = vec[1][0][0] = vec[1][0][1] = 0;
  }
  Dirs d;
  d.F = (dirs & MB_FORWARD) ? c.fwd : nullptr;
  d.B = (dirs & MB_BACKWARD) ? c.bwd : nullptr;
  const int x = mbx * c.mbs, y = mby * c.mbs;
  if (!d.F && !d.B) {
    // no reference: zero-vector copy of whatever reference there is
    Frame* r = c.fwd ? c.fwd : c.bwd;
    if (!r) return 1;
    predict_zero(c, r, nullptr, x, y);
    return 1;
  }
  d.r1 = d.F ? d.F : d.B;
  d.r2 = d.F && d.B ? d.B : nullptr;
  d.s1 = d.F ? 0 : 1;
  const bool forward_only = d.F && !d.B;
  if (c.ps == PIC_FRAME) {
    if (motion_type == MOTION_FRAME || c.mpeg1) {
      predict_frame_frame(c, d, x, y, vec);
      return 0;
    }
    if (motion_type == MOTION_FIELD) {
      predict_frame_field(c, d, x, y, vec, sel);
      return 0;
    }
    if (motion_type == MOTION_DUAL_PRIME && forward_only) {
      predict_frame_dual_prime(c, d, x, y, vec, dmv);
      return 0;
    }
    predict_zero(c, d.r1, d.r2, x, y);
    return 1;
  }
  if (motion_type == MOTION_FIELD || motion_type == MOTION_16X8) {
    predict_field_parts(c, d, x, y, vec, sel, motion_type == MOTION_16X8 ? 2 : 1);
    return 0;
  }
  if (motion_type == MOTION_DUAL_PRIME && forward_only) {
    predict_field_dual_prime(c, x, y, vec, dmv);
    return 0;
  }
  predict_zero(c, d.r1 == c.bwd ? c.bwd : c.fwd, d.r2, x, y);
  return 1;
}

bool reconstruct_frame420(BodyCtx& c, int mbx, int mby, int mb_type, const int vec[2][2][2], int cbp) {
  const int dirs = mb_type & (MB_FORWARD | MB_BACKWARD);
  const bool fwd = dirs & MB_FORWARD, bwd = dirs & MB_BACKWARD;
  // predict_mb's fallbacks: no direction, a missing reference, backward
  // prediction outside a B picture
  if (!dirs || (fwd && !c.fwd) || (bwd && (!c.bwd || c.ptype != PictureType::B))) return false;
  const int x = 16 * mbx, y = 16 * mby;
  const int s1 = fwd ? 0 : 1;
  mc_frame420(c, fwd ? c.fwd : c.bwd, vec[0][s1][0], vec[0][s1][1], fwd && bwd ? c.bwd : nullptr, vec[0][1][0],
              vec[0][1][1], x, y);
  if (!cbp) return true;
  blocks420(c, cbp, x, y, true);
  return true;
}

// Straight to the motion function when the references exist; predict_mb's
// fallbacks otherwise.
void predict_skipped_b(BodyCtx& c, int mbx, int mby, int type) {
  if (c.frame420 && reconstruct_frame420(c, mbx, mby, type, c.pmv, 0)) return;
  const bool fwd = type & MB_FORWARD, bwd = type & MB_BACKWARD;
  if ((fwd || bwd) && (!fwd || c.fwd) && (!bwd || c.bwd)) {
    Dirs d;
    d.F = fwd ? c.fwd : nullptr;
    d.B = bwd ? c.bwd : nullptr;
    d.r1 = fwd ? d.F : d.B;
    d.r2 = fwd && bwd ? d.B : nullptr;
    d.s1 = fwd ? 0 : 1;
    const int x = mbx * c.mbs, y = mby * c.mbs;
    if (c.ps == PIC_FRAME) {
      predict_frame_frame(c, d, x, y, c.pmv);
    } else {
      int sel[2][2] = {{c.parity, c.parity}, {c.parity, c.parity}};
      predict_field_parts(c, d, x, y, c.pmv, sel, 1);
    }
    return;
  }
  int vec[2][2][2];
  int sel[2][2];
  for (int s = 0; s < 2; ++s) {
    vec[0][s][0] = vec[1][s][0] = c.pmv[0][s][0];
    vec[0][s][1] = vec[1][s][1] = c.pmv[0][s][1];
    sel[0][s] = sel[1][s] = c.parity;
  }
  predict_mb(c, mbx, mby, type, c.mpeg1 || c.ps == PIC_FRAME ? MOTION_FRAME : MOTION_FIELD, vec, sel, c.dmv);
}

void copy_mb(BodyCtx& c, int mbx, int mby) {
  const int s = c.mbs, x = mbx * s, y = mby * s;
  const Frame* r = c.fwd;
  Frame* f = c.frame;
  if (r == f) return;
  const int off = c.ps == PIC_FRAME ? 0 : c.parity;
  const size_t lo = static_cast<size_t>(off * c.W + y * c.lstride + x);
  const int cs = c.lstride >> 1;
  const int cy = c.cf == 1 ? y >> 1 : y, ch = c.cf == 1 ? s >> 1 : s;
  const size_t co = static_cast<size_t>(off * c.Wc + cy * cs + (x >> 1));
  if (c.cf == 1 && s == 16) {
    // the fused predictor's full-sample copy: one call for the three planes
    Pred420 p{};
    p.dst[0] = f->y_plane() + lo;
    p.dst[1] = f->cb_plane() + co;
    p.dst[2] = f->cr_plane() + co;
    p.src1[0] = r->y_plane() + lo;
    p.src1[1] = r->cb_plane() + co;
    p.src1[2] = r->cr_plane() + co;
    p.stride = c.lstride;
    p.height = s;
    c.mc->pred420(p);
    return;
  }
  for (int j = 0; j < s; ++j) {
    const size_t o = lo + static_cast<size_t>(j * c.lstride);
    std::memcpy(f->y_plane() + o, r->y_plane() + o, static_cast<size_t>(s));
  }
  for (int j = 0; j < ch; ++j) {
    const size_t o = co + static_cast<size_t>(j * cs);
    std::memcpy(f->cb_plane() + o, r->cb_plane() + o, static_cast<size_t>(s >> 1));
    std::memcpy(f->cr_plane() + o, r->cr_plane() + o, static_cast<size_t>(s >> 1));
  }
}
