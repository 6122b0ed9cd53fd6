// A quantiser set from outside (fixed_mquant) is the one coded, picture
// by picture, whatever the pictures before were coded at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "encode/enc_sequence.h"
#include "encode/encoder.h"

namespace {

// quantiser_scale_code of every slice header in a coded picture.
std::vector<int> slice_codes(const uint8_t* d, size_t n) {
  std::vector<int> out;
  for (size_t i = 0; i + 4 < n; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] >= 0x01 && d[i + 3] <= 0xAF) out.push_back(d[i + 4] >> 3);
  return out;
}

// An encoder at fixed quantiser `code`, 176x144, P pictures only.
struct FixedCoder {
  SeqHdr seq;
  std::unique_ptr<Encoder> enc;
  FixedCoder(int mpeg1, int gop, int code) {
    seq.setup(176, 144, 0, 25.0, !mpeg1);
    RecordVideoSetup p;
    p.mpeg1 = mpeg1;
    p.gop_size = gop;
    p.ref_distance = 1;
    p.fixed_mquant = code;
    p.seqhdr = &seq;
    int result = 1;
    enc = std::make_unique<Encoder>(p, &result);
    EXPECT_EQ(result, 0);
  }
};

}  // namespace

// The linear scale held a quantiser within two codes of the last one
// used: a run coded again at a finer code, or a picture coded finer than
// the one before, came out at the old quantiser (MPEG-1 re-encodes around
// cuts missed their quality where the passes could not change the code).
TEST(FixedQuantiser, LinearScaleCodesTheQuantiserAskedForEachPicture) {
  const int asked[] = {8, 6, 8, 7, 5, 6, 4, 6};
  for (const int mpeg1 : {1, 0}) {
    SCOPED_TRACE(mpeg1 ? "MPEG-1" : "MPEG-2 linear scale");
    FixedCoder fc(mpeg1, 8, asked[0]);
    Encoder& enc = *fc.enc;
    for (int& t : enc.q_scale_type) t = 0;
    std::map<long long, std::vector<int>> got;
    SequenceEncoder coder(enc, 8, 1, true, false, [&](const CodedPicture& c) {
      if (!c.is_end()) got[c.number] = slice_codes(c.data, c.size);
      return true;
    });
    Frame f(176, 144, 1, 0);
    for (int n = 0; n < 8; ++n) {
      for (int y = 0; y < f.padded_height(); ++y)
        for (int x = 0; x < f.padded_width(); ++x)
          f.y_plane()[y * f.padded_width() + x] = uint8_t((x * 5 + y * 3 + 7 * n + ((x * y) & 15)) & 255);
      f.set_stream_frame(n);
      enc.fixed_mquant = asked[n];
      ASSERT_TRUE(coder.push(f));
    }
    ASSERT_TRUE(coder.finish());
    for (int n = 0; n < 8; ++n) {
      ASSERT_FALSE(got[n].empty()) << "picture " << n;
      for (const int code : got[n]) EXPECT_EQ(code, asked[n]) << "picture " << n;
    }
  }
}

// Eighths of the macroblocks a code finer step the bits between two whole
// codes: a run of one or two pictures has no finer step than a code,
// which is a fifth of its bits at fine codes.
TEST(FixedQuantiser, EighthsFinerStepBetweenTwoCodes) {
  for (const int mpeg1 : {1, 0}) {
    SCOPED_TRACE(mpeg1 ? "MPEG-1" : "MPEG-2");
    FixedCoder fc(mpeg1, 1, 6);
    Encoder& enc = *fc.enc;
    std::map<long long, size_t> got;
    SequenceEncoder coder(enc, 1, 1, true, false, [&](const CodedPicture& c) {
      if (!c.is_end()) got[c.number] = c.size;
      return true;
    });
    Frame f(176, 144, 1, 0);
    for (int y = 0; y < f.padded_height(); ++y)
      for (int x = 0; x < f.padded_width(); ++x)
        f.y_plane()[y * f.padded_width() + x] = uint8_t((x * 5 + y * 3 + ((x * y) & 31) + ((x ^ y) & 7) * 9) & 255);
    // Code 6 with 0, 2, 4, 6 and 8 eighths finer, then code 5 whole.
    const int eighths[] = {0, 2, 4, 6, 8, 0};
    for (int n = 0; n < 6; ++n) {
      f.set_stream_frame(n);
      enc.fixed_mquant = n == 5 ? 5 : 6;
      enc.fixed_finer_eighths = eighths[n];
      ASSERT_TRUE(coder.push(f));
    }
    enc.fixed_finer_eighths = 0;
    ASSERT_TRUE(coder.finish());
    ASSERT_EQ(got.size(), 6u);
    for (int n = 1; n < 5; ++n) EXPECT_GT(got[n], got[n - 1]) << "eighths " << eighths[n];
    // All eight finer is code 5 but for the slice headers' code.
    EXPECT_NEAR(double(got[4]), double(got[5]), 0.02 * double(got[5]));
  }
}

// Levels chosen by rate and distortion at a fixed quantiser (the runs
// coded again around cuts): fewer bits at the code for a little quality,
// so that a run's passes can take a finer code for the bits of the
// coarser one; without the option a fixed quantiser keeps its plain
// levels.
TEST(FixedQuantiser, RateDistortionLevelsSaveBitsAtTheCode) {
  for (const int mpeg1 : {1, 0}) {
    SCOPED_TRACE(mpeg1 ? "MPEG-1" : "MPEG-2");
    struct Coding {
      size_t bytes = 0;
      double worst = 99;
    };
    const auto code = [&](int rd, int q) {
      FixedCoder fc(mpeg1, 6, q);
      Encoder& enc = *fc.enc;
      enc.fixed_rd_levels = rd;
      Coding out;
      Frame f(176, 144, 1, 0);
      SequenceEncoder coder(enc, 6, 1, true, false, [&](const CodedPicture& c) {
        if (c.is_end() || !enc.recon) return true;
        out.bytes += c.size;
        double se = 0;
        for (int y = 0; y < 144; ++y)
          for (int x = 0; x < 176; ++x) {
            const double d = double(enc.recon->y_plane()[y * enc.recon->padded_width() + x]) -
                             double(f.y_plane()[y * f.padded_width() + x]);
            se += d * d;
          }
        out.worst = std::min(out.worst, 10.0 * std::log10(255.0 * 255.0 * 176 * 144 / std::max(se, 1.0)));
        return true;
      });
      // Moving detail under grain.
      uint32_t seed = 12345;
      for (int n = 0; n < 6; ++n) {
        for (int y = 0; y < f.padded_height(); ++y)
          for (int x = 0; x < f.padded_width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int v = ((x + 2 * n) * 5 + y * 3 + (((x + 2 * n) * y) & 31)) % 200 + 28 + int(seed >> 29) - 4;
            f.y_plane()[y * f.padded_width() + x] = uint8_t(v);
          }
        f.set_stream_frame(n);
        EXPECT_TRUE(coder.push(f));
      }
      EXPECT_TRUE(coder.finish());
      return out;
    };
    const Coding plain = code(0, 6), rd = code(1, 6), rd_finer = code(1, 5);
    EXPECT_LT(double(rd.bytes), 0.9 * double(plain.bytes));
    EXPECT_GT(rd.worst, plain.worst - 0.6);
    // A code finer for no more bits, and better looking for it.
    EXPECT_LE(rd_finer.bytes, plain.bytes);
    EXPECT_GT(rd_finer.worst, plain.worst + 0.5);
  }
}
