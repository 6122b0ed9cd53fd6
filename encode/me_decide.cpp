// Per-picture estimation drivers and the macroblock decisions.
#include <algorithm>
#include <cstring>

#include "encode/me_search.h"

namespace {

// A 16x16 block has 256 samples, so this is a mean squared error of 9 per sample.
constexpr uint32_t kWorthCompensating = 2304;  // 9 x 256: smallest error worth a vector

// Zeroes all vectors, sets both directions' bottom-field selects to 1, and records the variance or
// error used for rate control.
void set_mb(MBInfo& m, int type, int motion, int variance) {
  m.mb_type = type;
  m.motion_type = motion;
  std::memset(m.mv, 0, sizeof m.mv);
  mbi_field_sel(m, 1, 0) = mbi_field_sel(m, 1, 1) = 1;
  mbi_variance(m) = variance;
}

// Class bits of one small vector component: zero gives `zero`, +-1 gives
// `one`, anything larger nothing.
int component_class(int v, int zero, int one) { return v == 0 ? zero : (v == 1 || v == -1) ? one : 0; }

// The decisions follow the whole picture's search, which has long since
// pushed their blocks out of the cache: those of the macroblock two on are
// fetched ahead. A reference block at a half-pel vector reads 17 lines of
// 17 samples; its place `at` is the candidate's full-pel corner.
constexpr int kFetchAhead = 2;
// The second prefetch per line covers the 17th sample when it falls into the next cache line.
void fetch_block(const uint8_t* plane, long at, int stride) {
  const uint8_t* p = plane + at;
  for (int y = 0; y < 17; ++y, p += stride) {
    __builtin_prefetch(p);
    __builtin_prefetch(p + 16);
  }
}
void fetch_current(const uint8_t* plane, long at, int stride) {
  for (int y = 0; y < 16; ++y) __builtin_prefetch(plane + at + static_cast<long>(y) * stride);
}
// Candidate positions are in half-pel units; halving gives the full-pel corner. Example: x=37,
// y=20 gives row 10, column 18.
long candidate_at(const MECandidate& c, int stride) { return static_cast<long>(c.y >> 1) * stride + (c.x >> 1); }

}  // namespace

// Intra when the compensated error exceeds the block variance and reaches the threshold. Forward
// when the zero-vector error is over 1.25 times the compensated one and reaches the threshold; the
// products are 64-bit so they cannot overflow. Example: vmc=4000 with e0=5500 gives 22000 > 20000,
// forward; with e0=4800 it gives 19200, so 0, no motion.
int choose_p(uint32_t var, uint32_t vmc, uint32_t e0) {
  if (vmc > var && vmc >= kWorthCompensating) return kMBIntra;
  if (4ull * e0 > 5ull * vmc && e0 >= kWorthCompensating) return kMBForward;
  return 0;
}

int choose_b_progressive(uint32_t d_f, uint32_t d_b, uint32_t d_i) {
  // Ties prefer forward, then backward, then interpolated.
  if (d_f <= d_b && d_f <= d_i) return kMBForward;
  return d_b <= d_i ? kMBBackward : kMBInterpolated;
}

// Returns the lowest index holding the smallest cost, because an earlier index fails only when
// some later cost is smaller.
int choose_b_interlaced(const uint32_t costs[6]) {
  for (int k = 0; k < 4; ++k)
    if (std::all_of(costs + k + 1, costs + 6, [&](uint32_t v) { return costs[k] <= v; })) return k;
  return costs[4] <= costs[5] ? 4 : 5;
}

bool MESearch::prepare(Frame* current, std::initializer_list<Frame*> references) {
  // width and height are set even when preparation fails, to 0 without a current frame.
  width = current ? current->padded_width() : 0;
  height = current ? current->padded_height() : 0;
  if (!current || !current->y_plane()) return false;
  for (Frame* r : references)
    if (!r || !r->y_plane() || r->padded_width() != width || r->padded_height() != height) return false;
  // Our predictive search builds the half layers only when it needs them.
  if ((mode & kMELayers) && !predictive_word(mode)) {
    const int fields = (mode & kMEInterlaced) ? 1 : 0;
    current->get_layer2(use_quarter_layer, fields);
    for (Frame* r : references)
      if (!r->layer2() || (fields && !r->layer2_fields())) r->get_layer2(use_quarter_layer, fields);
  }
  // Tables grow only when a picture has more macroblocks than allocated.
  if (needs_alloc || mb_count() > capacity_) alloc(mb_count());
  forget_layer(current);  // new content, searched or not: never a stale plane later
  return true;
}

// Marks every macroblock intra with frame motion, resets both costs to 65535 and invalidates the
// vector classes. Returns the macroblock count.
int MESearch::motion_estimate_intra(Frame* current, MBInfo* mbi) {
  width = current ? current->padded_width() : 0;
  height = current ? current->padded_height() : 0;
  const int n = mb_count(), mbw = width >> 4;
  last_cost = last_cost_bwd = 65535;
  mv_class_valid = 0;
  forget_layer(current);
  if (n <= 0 || !current->y_plane()) return std::max(n, 0);
  for (int i = 0; i < n; ++i) {
    // Luma is addressed with the padded width as stride. Example: i=47 with mbw=45 gives mx=32,
    // my=16.
    const int mx = (i % mbw) * 16, my = (i / mbw) * 16;
    const int var = skip_search ? 1
                                : static_cast<int>(ops.mb_variance(
                                      current->y_plane() + static_cast<long>(my) * width + mx, width));
    set_mb(mbi[i], kMBIntra, kMotionFrame, var);
  }
  return n;
}

// Below the threshold neither picture type can choose intra, so the variance is not computed and 0
// is returned.
uint32_t MESearch::worth_variance(const uint8_t* block, int stride, uint32_t vmc) const {
  return vmc >= kWorthCompensating ? ops.mb_variance(block, stride) : 0;
}

// Returns 1 when the macroblock is coded intra, else 0. Candidates hold absolute half-pel
// positions, so subtracting 2*mx, 2*my gives the vector. *before carries the last coded frame
// vector of the row into the next call.
int MESearch::decide_p(const Pic& cur, const Pic& ref, int mx, int my, MBInfo& m, uint16_t* cls,
                       CodedBefore* before) {
  const int w = cur.w;
  const MECandidate& c = candidates_fwd[(my >> 4) * (w >> 4) + (mx >> 4)];
  const long at = static_cast<long>(my) * w + mx;
  const uint8_t* block = cur.y + at;
  const bool interlaced = (mode & kMEInterlaced) != 0;
  // Field prediction is used only when the two field costs together beat the frame cost.
  const bool field = interlaced && c.top_cost + c.bot_cost < c.cost;
  uint32_t vmc;
  if (field) {
    // Each field is 8 lines at twice the stride; the select moves the reference down one line to
    // its other field.
    vmc = sse_at(block, ref.y + at + c.top_sel * w, 2 * w, c.top_x - 2 * mx, c.top_y - my, 8) +
          sse_at(block + w, ref.y + at + c.bot_sel * w, 2 * w, c.bot_x - 2 * mx, c.bot_y - my, 8);
  } else {
    vmc = sse_at(block, ref.y + at, w, c.x - 2 * mx, c.y - 2 * my, 16);
  }
  // Error at the zero vector, used as the cost of no motion.
  const uint32_t e0 = me_dsp().sse_full(block, ref.y + at, w, 16);
  const uint32_t var = worth_variance(block, w, vmc);
  int type = choose_p(var, vmc, e0);
  if (type != kMBIntra && decide_lambda > 0 && !field) {
    // The vector against the zero vector, each with its bits: the vector
    // against the one coded before it in the row (zero after a macroblock
    // without one), the header (a zero-vector macroblock may be skipped).
    const int vx = c.x - 2 * mx, vy = c.y - 2 * my;
    // Example: lambda=100, vmc=3000, 2+2 vector bits give 3500; e0=3600 gives 3800, so forward
    // wins.
    const double with = vmc + decide_lambda * (1 + mv_component_bits(vx - before->f[0]) +
                                               mv_component_bits(vy - before->f[1]));
    const double without = e0 + decide_lambda * 2;
    type = with < without ? kMBForward : 0;
  }
  *before = CodedBefore{};
  if (type == kMBForward && !field) before->f[0] = c.x - 2 * mx, before->f[1] = c.y - 2 * my;
  if (type == kMBIntra) {
    set_mb(m, kMBIntra, kMotionFrame, static_cast<int>(var));
    *cls = 0;
    return 1;
  }
  if (type == kMBForward) {
    if (field) {
      set_mb(m, kMBForward, kMotionField, static_cast<int>(vmc));
      mbi_mv(m, 0, 0, 0) = c.top_x - 2 * mx;
      // The stored vertical component is twice the field vector, with bottom-field values in the
      // second slot.
      mbi_mv(m, 0, 0, 1) = 2 * c.top_y - 2 * my;
      mbi_mv(m, 1, 0, 0) = c.bot_x - 2 * mx;
      mbi_mv(m, 1, 0, 1) = 2 * c.bot_y - 2 * my;
      mbi_field_sel(m, 0, 0) = c.top_sel;
      mbi_field_sel(m, 1, 0) = c.bot_sel;
      *cls = static_cast<uint16_t>(
          component_class(c.top_x - 2 * mx, 0x30, 0x10) | component_class(c.top_y - my, 0xC0, 0x40) |
          component_class(c.bot_x - 2 * mx, 0x300, 0x100) | component_class(c.bot_y - my, 0xC00, 0x400));
    } else {
      set_mb(m, kMBForward, kMotionFrame, static_cast<int>(vmc));
      const int vx = c.x - 2 * mx, vy = c.y - 2 * my;
      mbi_mv(m, 0, 0, 0) = vx;
      mbi_mv(m, 0, 0, 1) = vy;
      *cls = static_cast<uint16_t>(interlaced ? component_class(vx, 3, 1) | component_class(vy, 0xC, 4)
                                              : component_class(vx, 3, 1) | component_class(vy, 0x30, 0x10));
    }
    return 0;
  }
  set_mb(m, 0, kMotionFrame, static_cast<int>(e0));
  *cls = interlaced ? 0x0F : 0x33;
  return 0;
}

// Returns the number of intra macroblocks. mv_class is valid only after a completed search and
// decisions.
int MESearch::motion_estimate_p(Frame* current, Frame* reference, int range_x, int range_y, MBInfo* mbi) {
  const bool ok = prepare(current, {reference});
  const int n = mb_count(), mbw = width >> 4;
  if (n <= 0) return 0;
  if (!ok) {  // nothing to predict from: every macroblock intra
    mv_class_valid = 0;
    last_cost = last_cost_bwd = 65535;
    // Without luma every macroblock is intra with variance 1.
    if (!current->y_plane()) {
      for (int i = 0; i < n; ++i) set_mb(mbi[i], kMBIntra, kMotionFrame, 1);
      return n;
    }
    return motion_estimate_intra(current, mbi);
  }
  // Every macroblock becomes no-motion at the zero vector and the classes stay invalid.
  if (skip_search) {
    for (int i = 0; i < n; ++i) set_mb(mbi[i], 0, kMotionFrame, 1);
    last_cost = 0;
    return 0;
  }
  mv_class_valid = 0;
  last_cost = motion_search(current, reference, range_x, range_y, candidates_fwd);
  last_cost_bwd = 65535;
  const Pic cur(current), ref(reference);
  int intra = 0;
  CodedBefore before;
  for (int i = 0; i < n; ++i) {
    // Prefetches the current block and the reference at the zero vector and at the candidate, two
    // macroblocks ahead.
    if (const int j = i + kFetchAhead; j < n) {
      const long at = static_cast<long>(j / mbw) * 16 * width + (j % mbw) * 16;
      fetch_current(cur.y, at, width);
      fetch_block(ref.y, at, width);
      fetch_block(ref.y, candidate_at(candidates_fwd[j], width), width);
    }
    // Vectors are predicted only within a row, so each row starts from zero.
    if (i % mbw == 0) before = CodedBefore{};
    intra += decide_p(cur, ref, (i % mbw) * 16, (i / mbw) * 16, mbi[i], &mv_class[i], &before);
  }
  mv_class_valid = 1;
  return intra;
}

// Returns 1 for intra. In progressive pictures *before also records the previous type, which may
// be repeated when cheaper.
int MESearch::decide_b(const Pic& cur, const Pic& fwd, const Pic& bwd, int mx, int my, MBInfo& m,
                       bool backward_only, CodedBefore* before) {
  const int w = cur.w, i = (my >> 4) * (w >> 4) + (mx >> 4);
  const MECandidate& f = candidates_fwd[i];
  const MECandidate& b = candidates_bwd[i];
  const long at = static_cast<long>(my) * w + mx;
  const uint8_t* block = cur.y + at;
  const uint8_t* fr = fwd.y + at;
  const uint8_t* br = bwd.y + at;
  int fx = f.x - 2 * mx, fy = f.y - 2 * my, bx = b.x - 2 * mx, by = b.y - 2 * my;
  int type;
  bool field = false;
  uint32_t vmc;
  if (!(mode & kMEInterlaced)) {
    const uint32_t big = 0x0FFFFFFF;
    // With backward_only the forward and interpolated errors stay at the large value, so backward
    // is chosen.
    uint32_t d[3] = {big, 0, big};  // forward, backward, interpolated
    if (backward_only)
      d[1] = sse_at(block, br, w, bx, by, 16);
    else
      sse_three_at(block, fr, br, w, fx, fy, bx, by, 16, d);
    const uint32_t d_f = d[0], d_b = d[1], d_i = d[2];
    type = choose_b_progressive(d_f, d_b, d_i);
    vmc = type == kMBForward ? d_f : type == kMBBackward ? d_b : d_i;
    if (decide_lambda > 0 && !backward_only) {
      // Squared error and the bits of the header and vectors: each
      // direction's vector against the one coded before it in the row, and
      // the macroblock before repeated, which a skip codes for free.
      const CodedBefore& p = *before;
      auto bits = [](int dx, int dy) { return mv_component_bits(dx) + mv_component_bits(dy); };
      const double l = decide_lambda;
      // Header weights of 4, 3 and 2 bits for forward, backward and interpolated are part of each
      // cost.
      const double c_f = d_f + l * (4 + bits(fx - p.f[0], fy - p.f[1]));
      const double c_b = d_b + l * (3 + bits(bx - p.b[0], by - p.b[1]));
      const double c_i = d_i + l * (2 + bits(fx - p.f[0], fy - p.f[1]) + bits(bx - p.b[0], by - p.b[1]));
      double least = c_f;
      type = kMBForward, vmc = d_f;
      if (c_b < least) least = c_b, type = kMBBackward, vmc = d_b;
      if (c_i < least) least = c_i, type = kMBInterpolated, vmc = d_i;
      // A type of 0 means the previous macroblock was intra, field or the row start, so no repeat
      // is offered.
      if (p.type) {
        const bool uses_f = p.type & kMBForward, uses_b = p.type & kMBBackward;
        const int rfx = mx + (p.f[0] >> 1), rfy = my + (p.f[1] >> 1);
        const int rbx = mx + (p.b[0] >> 1), rby = my + (p.b[1] >> 1);
        // The repeat must stay inside the reference picture.
        const bool inside = (!uses_f || (rfx >= 0 && rfy >= 0 && rfx + 17 <= w && rfy + 17 <= cur.h)) &&
                            (!uses_b || (rbx >= 0 && rby >= 0 && rbx + 17 <= w && rby + 17 <= cur.h));
        // A repeat of what was already chosen needs no second error computation.
        const bool same = type == p.type && (!uses_f || (fx == p.f[0] && fy == p.f[1])) &&
                          (!uses_b || (bx == p.b[0] && by == p.b[1]));
        if (inside && !same) {
          const uint32_t d_r = p.type == kMBInterpolated
                                   ? sse_bidir_at(block, fr, br, w, p.f[0], p.f[1], p.b[0], p.b[1], 16)
                                   : uses_f ? sse_at(block, fr, w, p.f[0], p.f[1], 16)
                                            : sse_at(block, br, w, p.b[0], p.b[1], 16);
          if (d_r + l * 2 < least) {
            type = p.type, vmc = d_r;
            if (uses_f) fx = p.f[0], fy = p.f[1];
            if (uses_b) bx = p.b[0], by = p.b[1];
          }
        }
      }
    }
  } else {
    // Field blocks: top at `block`, bottom one line down; references by select.
    auto field_bidir = [&](bool square) {
      uint32_t s = 0;
      for (int r = 0; r < 2; ++r) {
        const int fsel = r ? f.bot_sel : f.top_sel, bsel = r ? b.bot_sel : b.top_sel;
        const int fvx = (r ? f.bot_x : f.top_x) - 2 * mx, fvy = (r ? f.bot_y : f.top_y) - my;
        const int bvx = (r ? b.bot_x : b.top_x) - 2 * mx, bvy = (r ? b.bot_y : b.top_y) - my;
        const auto fn = square ? sse_bidir_at : sad_bidir_at;
        s += fn(block + r * w, fr + fsel * w, br + bsel * w, 2 * w, fvx, fvy, bvx, bvy, 8);
      }
      return s;
    };
    auto field_single = [&](const MECandidate& c, const uint8_t* ref) {
      return sse_at(block, ref + c.top_sel * w, 2 * w, c.top_x - 2 * mx, c.top_y - my, 8) +
             sse_at(block + w, ref + c.bot_sel * w, 2 * w, c.bot_x - 2 * mx, c.bot_y - my, 8);
    };
    // Replaces the forward and interpolated costs when only backward prediction exists.
    const uint32_t none = 65535;
    const uint32_t fwd_frame = backward_only ? none : static_cast<uint32_t>(f.cost);
    const uint32_t bwd_frame = static_cast<uint32_t>(b.cost);
    const uint32_t fwd_field = backward_only ? none : static_cast<uint32_t>(f.top_cost + f.bot_cost);
    const uint32_t bwd_field = static_cast<uint32_t>(b.top_cost + b.bot_cost);
    const uint32_t int_frame = backward_only ? none : sad_bidir_at(block, fr, br, w, fx, fy, bx, by, 16);
    const uint32_t int_field = backward_only ? none : field_bidir(false);
    // Order: interpolated frame, interpolated field, forward frame, forward field, backward frame,
    // backward field; odd picks are field.
    const uint32_t costs[6] = {int_frame, int_field, fwd_frame, fwd_field, bwd_frame, bwd_field};
    const int pick = choose_b_interlaced(costs);
    type = pick < 2 ? kMBInterpolated : pick < 4 ? kMBForward : kMBBackward;
    field = pick & 1;
    // The chosen prediction's error is computed again as squared error for the intra test and rate
    // control.
    switch (pick) {
      case 0: vmc = sse_bidir_at(block, fr, br, w, fx, fy, bx, by, 16); break;
      case 1: vmc = field_bidir(true); break;
      case 2: vmc = sse_at(block, fr, w, fx, fy, 16); break;
      case 3: vmc = field_single(f, fr); break;
      case 4: vmc = sse_at(block, br, w, bx, by, 16); break;
      default: vmc = field_single(b, br); break;
    }
  }
  const uint32_t var = worth_variance(block, w, vmc);
  if (b_is_intra(var, vmc)) {
    set_mb(m, kMBIntra, kMotionFrame, static_cast<int>(var));
    *before = CodedBefore{};
    return 1;
  }
  set_mb(m, type, field ? kMotionField : kMotionFrame, static_cast<int>(vmc));
  // Field macroblocks record type 0, so the next macroblock is never offered their repeat.
  before->type = field ? 0 : type;
  if (type & kMBForward) before->f[0] = fx, before->f[1] = fy;
  if (type & kMBBackward) before->b[0] = bx, before->b[1] = by;
  // Both directions' field vectors are stored whatever the type.
  if (field) {
    const MECandidate* dir[2] = {&f, &b};
    for (int s = 0; s < 2; ++s) {
      mbi_mv(m, 0, s, 0) = dir[s]->top_x - 2 * mx;
      mbi_mv(m, 0, s, 1) = 2 * dir[s]->top_y - 2 * my;
      mbi_mv(m, 1, s, 0) = dir[s]->bot_x - 2 * mx;
      mbi_mv(m, 1, s, 1) = 2 * dir[s]->bot_y - 2 * my;
      mbi_field_sel(m, 0, s) = dir[s]->top_sel;
      mbi_field_sel(m, 1, s) = dir[s]->bot_sel;
    }
  } else {
    mbi_mv(m, 0, 0, 0) = fx;
    mbi_mv(m, 0, 0, 1) = fy;
    mbi_mv(m, 0, 1, 0) = bx;
    mbi_mv(m, 0, 1, 1) = by;
  }
  return 0;
}

// Returns the number of intra macroblocks. Unlike the P path it never writes mv_class.
int MESearch::motion_estimate_b(Frame* current, Frame* forward, Frame* backward, int range_fx, int range_fy,
                                int range_bx, int range_by, MBInfo* mbi, int backward_only) {
  const bool ok = backward_only ? prepare(current, {backward}) : prepare(current, {forward, backward});
  const int n = mb_count(), mbw = width >> 4;
  if (n <= 0) return 0;
  if (!ok) {
    last_cost = last_cost_bwd = 65535;
    if (!current->y_plane()) {
      for (int i = 0; i < n; ++i) set_mb(mbi[i], kMBIntra, kMotionFrame, 1);
      return n;
    }
    // The intra fallback would invalidate the classes of the last P picture, so their validity is
    // restored.
    const int keep = mv_class_valid;
    const int r = motion_estimate_intra(current, mbi);
    mv_class_valid = keep;  // B pictures leave the P picture's classes alone
    return r;
  }
  // Every macroblock becomes backward at the zero vector; the costs keep their earlier values.
  if (skip_search) {
    for (int i = 0; i < n; ++i) set_mb(mbi[i], kMBBackward, kMotionFrame, 1);
    return 0;
  }
  // Set around both searches; same_current_ marks the forward search, the second one over this
  // current picture.
  b_picture_ = true;
  last_cost_bwd = motion_search(current, backward, range_bx, range_by, candidates_bwd);
  if (backward_only) {
    last_cost = 65535;
    // The forward candidates are read by the decisions only through the
    // costs that backward_only replaces; keep them harmless.
    for (int i = 0; i < n; ++i) candidates_fwd[i] = candidates_bwd[i];
  } else {
    same_current_ = true;
    last_cost = motion_search(current, forward, range_fx, range_fy, candidates_fwd);
    same_current_ = false;
  }
  b_picture_ = false;
  // With backward_only the forward picture aliases the backward one, so no pointer into a missing
  // frame is formed.
  const Pic cur(current), bwd(backward), fwd(backward_only ? backward : forward);
  int intra = 0;
  CodedBefore before;
  for (int i = 0; i < n; ++i) {
    if (const int j = i + kFetchAhead; j < n) {
      fetch_current(cur.y, static_cast<long>(j / mbw) * 16 * width + (j % mbw) * 16, width);
      fetch_block(bwd.y, candidate_at(candidates_bwd[j], width), width);
      if (!backward_only) fetch_block(fwd.y, candidate_at(candidates_fwd[j], width), width);
    }
    if (i % mbw == 0) before = CodedBefore{};
    intra += decide_b(cur, fwd, bwd, (i % mbw) * 16, (i / mbw) * 16, mbi[i], backward_only != 0, &before);
  }
  return intra;
}
