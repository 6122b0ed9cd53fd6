// A picture the rate control codes again (finer or coarser to fit the
// decoder buffer) is coded from its transform each pass: the coder
// quantises the blocks in place, so a later pass must not start from the
// levels of the one before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decode/picdec.h"
#include "encode/enc_sequence.h"
#include "encode/encoder.h"
#include "support.h"

namespace {

void smooth(Frame& f, int n) {
  for (int y = 0; y < f.padded_height(); ++y)
    for (int x = 0; x < f.padded_width(); ++x)
      f.y_plane()[y * f.padded_width() + x] = uint8_t(60 + std::abs((x + y + 3 * n) % 256 - 128) / 2);
  std::memset(f.cb_plane(), 120, size_t(2 * f.c_size()));
}

// A 352x288 encoder at `bit_rate` under rate control, GOP `gop` with
// references 3 apart.
std::unique_ptr<Encoder> cif_encoder(int bit_rate, int gop) {
  SeqHdr seq;
  seq.setup(352, 288, 0, 25.0, 1);
  seq.seq_ext->profile_and_level_indication = 0x48;
  seq.set_bit_rate(bit_rate);
  seq.vbv_buffer_size = 112;
  RecordVideoSetup p;
  p.gop_size = gop;
  p.ref_distance = 3;
  p.seqhdr = &seq;
  int result = 1;
  auto enc = std::make_unique<Encoder>(p, &result);
  EXPECT_EQ(result, 0);
  return enc;
}

TEST(EncoderRateControl, RecodedPicturesDecodeLikeTheirSource) {
  const auto owned = cif_encoder(6000000, 6);
  Encoder& enc = *owned;
  PicDecoder dec(enc.seqhdr.get());
  dec.load_quant_matrices(enc.seqhdr.get());
  Frame src(352, 288, 1, 0), out(352, 288, 1, 0);
  int recoded_i = 0;
  double worst = 99;
  SequenceEncoder coder(enc, 6, 3, true, false, [&](const CodedPicture& c) {
    if (c.type != PictureType::I) return true;
    recoded_i += enc.recodes > 0;
    int at = 0;
    while (at + 4 <= int(c.size) && !(c.data[at] == 0 && c.data[at + 1] == 0 && c.data[at + 2] == 1 && c.data[at + 3] == 0))
      ++at;
    EXPECT_GT(dec.decode_picture(c.data + at, int(c.size) - at, &out, &out, &out), 0);
    smooth(src, int(c.number));
    worst = std::min(worst, tsupport::psnr(out.y_plane(), src.y_plane(), size_t(src.y_size())));
    return true;
  });
  Frame f(352, 288, 1, 0);
  for (int n = 0; n < 24; ++n) {
    smooth(f, n);
    f.set_stream_frame(n);
    ASSERT_TRUE(coder.push(f));
  }
  ASSERT_TRUE(coder.finish());
  EXPECT_GT(recoded_i, 0) << "the case codes some I picture again";
  EXPECT_GT(worst, 35.0);
}

// Noise moving by whole samples is cheap to predict and dear to code intra,
// so the plan gives I pictures more than they may take. Each is coded again
// until it fits, in few passes once the passes have shown how its bits fall
// with the quantiser, and no coarser than one code at a time would find.
TEST(EncoderRateControl, OversizedIPicturesFitInFewPasses) {
  struct Case {
    int bit_rate, most_passes;
    double first_q;  // mean quantiser of the first I picture, stepped one code per pass
  };
  for (const Case& k : {Case{800000, 10, 38.56}, Case{1500000, 7, 12.83}}) {
    SCOPED_TRACE(testing::Message() << "bit rate " << k.bit_rate);
    const auto owned = cif_encoder(k.bit_rate, 15);
    Encoder& enc = *owned;
    int passes = 0, pictures = 0;
    std::vector<double> quant;
    SequenceEncoder coder(enc, 15, 3, true, false, [&](const CodedPicture& c) {
      if (c.type == PictureType::I) {
        passes += enc.recodes;
        quant.push_back(enc.last_mean_q);
      }
      EXPECT_GE(enc.last_vbv_delay, 0) << "picture " << pictures;
      ++pictures;
      return true;
    });
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(512 * 512);
    for (auto& v : noise) v = uint8_t(rng());
    Frame f(352, 288, 1, 0);
    for (int n = 0; n < 75; ++n) {
      for (int y = 0; y < f.padded_height(); ++y)
        for (int x = 0; x < f.padded_width(); ++x)
          f.y_plane()[y * f.padded_width() + x] = noise[size_t((y + n) % 512 * 512 + (x + 2 * n) % 512)];
      std::memset(f.cb_plane(), 128, size_t(2 * f.c_size()));
      f.set_stream_frame(n);
      ASSERT_TRUE(coder.push(f));
    }
    ASSERT_TRUE(coder.finish());
    ASSERT_EQ(quant.size(), 5u);
    EXPECT_LE(passes, k.most_passes);
    EXPECT_LE(quant[0], k.first_q * 1.01);
  }
}

}  // namespace

// Sequences over one scratch take frames an earlier sequence held: the
// coding must come out as from new frames (no half layer of an old picture
// standing in for a reference's).
TEST(SequenceScratch, ReusedFramesCodeLikeNewOnes) {
  for (const int me_mode : {0, 1, 2})
    for (const int progressive : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "me_mode " << me_mode << " progressive " << progressive);
      const auto code_twice = [&](bool shared) {
        SeqHdr seq;
        seq.setup(352, 288, 0, 25.0, 1);
        seq.seq_ext->profile_and_level_indication = 0x48;
        seq.set_bit_rate(6000000);
        RecordVideoSetup p;
        p.gop_size = 6;
        p.ref_distance = 3;
        p.me_mode = me_mode;
        p.progressive = progressive;
        p.fixed_mquant = 4;
        p.seqhdr = &seq;
        int result = 1;
        Encoder enc(p, &result);
        EXPECT_EQ(result, 0);
        SequenceScratch scratch;
        std::vector<uint8_t> second;
        Frame f(352, 288, 1, 0);
        for (int run = 0; run < 2; ++run) {
          SequenceEncoder coder(enc, 6, 3, true, false,
                                [&](const CodedPicture& c) {
                                  if (run == 1) second.insert(second.end(), c.data, c.data + c.size);
                                  return true;
                                },
                                shared ? &scratch : nullptr);
          for (int n = 0; n < 9; ++n) {
            // Moving content, different in each run.
            for (int y = 0; y < f.padded_height(); ++y)
              for (int x = 0; x < f.padded_width(); ++x)
                f.y_plane()[y * f.padded_width() + x] =
                    uint8_t((x * (run + 2) + y * (3 - run) + 5 * n * (run + 1)) * 7 % 251);
            std::memset(f.cb_plane(), 100 + 20 * run, size_t(2 * f.c_size()));
            f.set_stream_frame(n);
            EXPECT_TRUE(coder.push(f));
          }
          EXPECT_TRUE(coder.finish());
        }
        return second;
      };
      const std::vector<uint8_t> fresh = code_twice(false);
      ASSERT_FALSE(fresh.empty());
      EXPECT_TRUE(code_twice(true) == fresh);
    }
}

// B pictures left unreconstructed (no caller reads them) change nothing
// that is coded: the next picture's prediction must not start from them.
// Nor do pictures handed over in frames from blank() instead of copied
// (frames coded before come back to blank() and must not leak into the
// pictures written over them).
TEST(SequenceEncoder, UnreconstructedBPicturesAndHandedFramesCodeTheSameBytes) {
  const auto code = [](bool reconstruct_b, bool handed) {
    const auto owned = cif_encoder(3000000, 9);
    Encoder& enc = *owned;
    enc.reconstruct_b = reconstruct_b;
    std::vector<uint8_t> bytes;
    SequenceEncoder coder(enc, 9, 3, false, false, [&](const CodedPicture& c) {
      bytes.insert(bytes.end(), c.data, c.data + c.size);
      return true;
    });
    Frame like(352, 288, 1, 0);
    std::mt19937 rng(5);
    for (int n = 0; n < 14; ++n) {
      std::unique_ptr<Frame> own = handed ? coder.blank(like) : nullptr;
      Frame& f = handed ? *own : like;
      smooth(f, 3 * n);
      // Grain, so that the B pictures code levels and their decode writes.
      for (int i = 0; i < f.y_size(); i += 7) f.y_plane()[i] = uint8_t(f.y_plane()[i] + rng() % 24);
      like.set_stream_frame(n);
      f.copy_picture_info(&like);
      EXPECT_TRUE(handed ? coder.push(std::move(own)) : coder.push(f));
    }
    EXPECT_TRUE(coder.finish());
    return bytes;
  };
  const std::vector<uint8_t> with = code(true, false);
  ASSERT_GT(with.size(), 1000u);
  EXPECT_TRUE(with == code(false, false));
  EXPECT_TRUE(with == code(true, true));
}
