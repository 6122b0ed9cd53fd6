// A quantiser set from outside (fixed_mquant) is the one coded, picture
// by picture, whatever the pictures before were coded at.
#include <gtest/gtest.h>

#include <map>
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

}  // namespace

// The linear scale held a quantiser within two codes of the last one
// used: a run coded again at a finer code, or a picture coded finer than
// the one before, came out at the old quantiser (MPEG-1 re-encodes around
// cuts missed their quality where the passes could not change the code).
TEST(FixedQuantiser, LinearScaleCodesTheQuantiserAskedForEachPicture) {
  const int asked[] = {8, 6, 8, 7, 5, 6, 4, 6};
  for (const int mpeg1 : {1, 0}) {
    SCOPED_TRACE(mpeg1 ? "MPEG-1" : "MPEG-2 linear scale");
    SeqHdr seq;
    seq.setup(176, 144, 0, 25.0, !mpeg1);
    RecordVideoSetup p;
    p.mpeg1 = mpeg1;
    p.gop_size = 8;
    p.ref_distance = 1;
    p.fixed_mquant = asked[0];
    p.seqhdr = &seq;
    int result = 1;
    Encoder enc(p, &result);
    ASSERT_EQ(result, 0);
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
