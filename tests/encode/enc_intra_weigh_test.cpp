// Predicted macroblocks of B pictures weighed against intra coding at
// their cost: where cells of flat blocks come and go no prediction holds
// them, while intra codes them for a few DC bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "encode/enc_sequence.h"
#include "encode/encoder.h"
#include "support.h"

namespace {

constexpr int kW = 352, kH = 288;

// Picture n of a still gradient whose colour carries a texture in each
// macroblock; a fifth of the textures turn to their negative from one
// picture to the next.
void coloured(Frame& f, int n) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) f.y_plane()[y * f.padded_width() + x] = uint8_t(40 + x / 4);
  std::mt19937 change(11);
  std::vector<uint8_t> negative(size_t(kW / 16 * kH / 16));
  for (int k = 1; k <= n; ++k)
    for (auto& c : negative)
      if (change() % 5 == 0) c ^= 1;
  const int cw = f.c_width();
  for (int y = 0; y < kH / 2; ++y)
    for (int x = 0; x < kW / 2; ++x) {
      const size_t cell = size_t(y / 8 * (kW / 16) + x / 8);
      const int t = int((uint32_t(y) * 2654435761u ^ uint32_t(x) * 40503u) >> 9 & 63) - 32;
      const int s = negative[cell] ? -t : t;
      f.cb_plane()[y * cw + x] = uint8_t(128 + 2 * s);
      f.cr_plane()[y * cw + x] = uint8_t(128 - 2 * s);
    }
}

// Picture n of a clip: cells (8x8 blocks, light or dark) over a gradient;
// a fifth of them change from one picture to the next. With `grain` the
// cells stay and grain of that strength changes instead; with a negative
// `grain` the colours change instead (coloured).
void picture(Frame& f, int n, int grain) {
  if (grain < 0) return coloured(f, n);
  std::mt19937 cells(7);
  std::vector<uint8_t> on(size_t(kW / 8 * kH / 8));
  for (auto& c : on) c = cells() % 2;
  std::mt19937 change(11);
  for (int k = 1; k <= (grain ? 0 : n); ++k)
    for (auto& c : on)
      if (change() % 5 == 0) c ^= 1;
  std::mt19937 noise(uint32_t(100 + n));
  std::normal_distribution<double> g(0.0, grain > 0 ? grain : 1e-9);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double v = 40 + x / 4 + (on[size_t(y / 8 * (kW / 8) + x / 8)] ? 120 : 0) + g(noise);
      f.y_plane()[y * f.padded_width() + x] = uint8_t(std::clamp(v, 0.0, 255.0));
    }
  std::memset(f.cb_plane(), 110, size_t(f.c_size()));
  std::memset(f.cr_plane(), 140, size_t(f.c_size()));
}

struct Coded {
  double b_psnr = 0;   // mean PSNR-Y of the B pictures' reconstructions
  double b_intra = 0;  // share of intra macroblocks in B pictures
  double intra_worst = 99;  // least PSNR-Y of an intra macroblock of a B picture
  double p_intra = 0;       // share of intra macroblocks in P pictures
};

// PSNR-Y of macroblock k of `a` against `b`.
double mb_psnr(const Frame& a, const Frame& b, int k) {
  const int mbw = kW / 16, x0 = 16 * (k % mbw), y0 = 16 * (k / mbw);
  double se = 0;
  for (int y = y0; y < y0 + 16; ++y)
    for (int x = x0; x < x0 + 16; ++x) {
      const double d = double(a.y_plane()[y * a.padded_width() + x]) - double(b.y_plane()[y * b.padded_width() + x]);
      se += d * d;
    }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * 256 / se);
}

// `all_from`: the P pictures' share below which they weigh a sample only
// (negative: the encoder's own).
Coded code(int weigh_b, int grain, double all_from = -1, int progressive = 1) {
  SeqHdr seq;
  seq.setup(kW, kH, 0, 25.0, 1);
  seq.seq_ext->profile_and_level_indication = 0x48;
  seq.set_bit_rate(2000000);
  seq.vbv_buffer_size = 112;
  RecordVideoSetup p;
  p.gop_size = 12;
  p.ref_distance = 3;
  p.progressive = progressive;
  p.seqhdr = &seq;
  int result = 1;
  Encoder enc(p, &result);
  EXPECT_EQ(result, 0);
  enc.weigh_intra_b = weigh_b;
  if (all_from >= 0) enc.weigh_all_from = all_from;
  Frame src(kW, kH, 1, 0);
  Coded out;
  int b = 0, ps = 0;
  SequenceEncoder coder(enc, 12, 3, false, false, [&](const CodedPicture& c) {
    if (c.type == PictureType::P) {
      int intra = 0;
      for (const MBInfo& m : enc.mbinfo) intra += (m.mb_type & kMBIntra) != 0;
      out.p_intra += double(intra) / double(enc.mbinfo.size());
      ++ps;
    }
    if (c.type != PictureType::B) return true;
    picture(src, int(c.number), grain);
    out.b_psnr += tsupport::psnr(enc.recon->y_plane(), src.y_plane(), size_t(src.y_size()));
    int intra = 0;
    for (size_t k = 0; k < enc.mbinfo.size(); ++k) {
      if (!(enc.mbinfo[k].mb_type & kMBIntra)) continue;
      ++intra;
      out.intra_worst = std::min(out.intra_worst, mb_psnr(*enc.recon, src, int(k)));
    }
    out.b_intra += double(intra) / double(enc.mbinfo.size());
    ++b;
    return true;
  });
  Frame f(kW, kH, 1, 0);
  for (int n = 0; n < 13; ++n) {
    picture(f, n, grain);
    f.set_stream_frame(n);
    EXPECT_TRUE(coder.push(f));
  }
  EXPECT_TRUE(coder.finish());
  EXPECT_EQ(b, 8);
  out.b_psnr /= b;
  out.b_intra /= b;
  out.p_intra /= std::max(ps, 1);
  return out;
}

TEST(IntraWeighing, BPicturesCodeChangingCellsIntra) {
  const Coded on = code(1, 0), off = code(0, 0);
  EXPECT_GT(on.b_intra, off.b_intra + 0.2);
  EXPECT_GT(on.b_psnr, off.b_psnr + 0.2) << "weighed " << on.b_psnr << " dB, not " << off.b_psnr << " dB";
}

// The macroblocks the weighing makes intra are coded from the transforms it
// made of them (frame or field lines): each reconstructs its cells, on
// progressive and interlaced pictures alike.
TEST(IntraWeighing, MacroblocksMadeIntraCodeTheirOwnSamples) {
  for (int progressive : {1, 0}) {
    SCOPED_TRACE(progressive);
    const Coded on = code(1, 0, -1, progressive);
    EXPECT_GT(on.b_intra, 0.2);
    EXPECT_GT(on.intra_worst, 24.0) << "share " << on.b_intra;
  }
}

// On grain a B picture's mean of two references halves the grain: intra
// blocks are taken only where clearly cheaper (or, where the P pictures
// took next to none, not looked for), never at a loss.
TEST(IntraWeighing, GrainLosesNothing) {
  const Coded on = code(1, 12), off = code(0, 12);
  EXPECT_GE(on.b_psnr, off.b_psnr - 0.05);
  EXPECT_LT(on.b_intra, 0.25);
}

// Macroblocks whose luminance the references hold but whose colour
// changed are weighed (chrominance counts in what is passed over), and
// many are coded intra.
TEST(IntraWeighing, ChangedColoursOverStillLuminanceAreWeighed) {
  const Coded on = code(1, -1);
  EXPECT_GT(on.p_intra, 0.05) << on.b_intra;
  EXPECT_GT(on.b_intra, 0.05) << on.p_intra;
}

// P pictures that took next to none intra weigh only a sample of the
// next one's macroblocks; where cells change every P picture takes many
// and all are weighed, and on grain the sample loses nothing that counts.
TEST(IntraWeighing, SampledWeighingKeepsWhatFullWeighingTakes) {
  for (int grain : {0, 12}) {
    SCOPED_TRACE(grain);
    const Coded sampled = code(1, grain), full = code(1, grain, 0);
    if (!grain) {
      EXPECT_EQ(sampled.b_psnr, full.b_psnr);
      EXPECT_EQ(sampled.b_intra, full.b_intra);
    }
    EXPECT_GE(sampled.b_psnr, full.b_psnr - 0.05);
  }
}

}  // namespace
