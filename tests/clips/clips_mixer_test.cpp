// Mixer operations against samples worked out here from the gain rules:
// gains in 1/256 steps, truncated, results clamped to 16 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "clips/mixer.h"
#include "support/support.h"

namespace {

// Saturates to the 16-bit range, so 40000 becomes 32767 and -40000 becomes -32768.
short clamp16(long v) { return short(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Independent model: the output sample of operation id at (t, len).
short expected(int id, double t, double len, short a, short b) {
  // Gain is in 1/256 steps: 0 or less is silence, 256 or more passes the sample unchanged, and
  // between them the product is shifted right by 8; for x=1000 and g=64, 64000>>8 gives 250.
  auto faded = [](int g, short x) -> short {
    if (g <= 0) return 0;
    if (g >= 256) return x;
    return clamp16((long(x) * g) >> 8);
  };
  switch (id) {
    case 0: return a;
    // The gain is truncated, not rounded: with len=2 and t=0.5 it is 64, and at t=0.001 it is
    // still 0.
    case 1: return faded(int(std::trunc(t / len * 256)), a);
    case 2: return faded(256 - int(std::trunc(t / len * 256)), a);
    case 3: {
      // The first half fades a out and the second half fades b in, so at exactly t=h both gains
      // are 0 and the output is silent.
      const double h = len / 2;
      if (t < h) return faded(256 - int(std::trunc(t / h * 256)), a);
      return faded(int(std::trunc((t - h) / h * 256)), b);
    }
    default: {
      // A weighted mean of a and b, where the ends return a or b exactly; at g=128 with both
      // inputs at 32767, (32767*128+32767*128)>>8 stays 32767.
      const int g = int(std::trunc(t / len * 256));
      if (g == 0) return a;
      if (g == 256) return b;
      return clamp16((long(a) * (256 - g) + long(b) * g) >> 8);
    }
  }
}

TEST(Mixer, RegistryOrderAndNames) {
  int n = 0;
  const char* const* names = mixer_op_get_names(&n);
  ASSERT_EQ(n, 5);
  const char* want[] = {"None", "beginning fade", "ending fade", "cross over", "blend"};
  // Kind 2 operations take a second input file in the dev command below; kind 1 operations take
  // one.
  const int kinds[] = {1, 1, 1, 2, 2};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(names[i], want[i]);
    EXPECT_EQ(mixer_op_get_kind(i), kinds[i]);
  }
  EXPECT_EQ(mixer_op_get_function(5), nullptr);
  EXPECT_EQ(mixer_op_get_function(-1), nullptr);
  // A second registration of the same operation is ignored.
  EXPECT_EQ(mixer_op_manager()->add_op(mixer_blend, 0), -1);
  EXPECT_EQ(mixer_op_get_count(), 5);
}

TEST(Mixer, EveryOperationMatchesModel) {
  const short in1[] = {0, 1, -1, 1000, -1000, 32767, -32768, 12345, -23456, 255};
  const short in2[] = {32767, -32768, 7, -7, 300, 32767, -32768, -12345, 23456, 256};
  const int n = int(std::size(in1));
  const double len = 2.0;
  for (int id = 0; id < 5; ++id) {
    // The times cover both ends of the span, its exact middle (1.0) and points just either side of
    // each.
    for (double t : {0.0, 0.001, 0.25, 0.5, 0.75, 0.999, 1.0, 1.001, 1.5, 1.99, 2.0}) {
      // Filled with 99 so any sample the operation does not write shows up as a mismatch.
      std::vector<short> out(size_t(n), 99);
      mixer_op_get_function(id)(t, len, n, out.data(), in1, in2, nullptr);
      for (int i = 0; i < n; ++i)
        EXPECT_EQ(out[size_t(i)], expected(id, t, len, in1[i], in2[i])) << "id " << id << " t " << t << " i " << i;
    }
  }
}

TEST(Mixer, EdgeCases) {
  const short a[] = {32767, -32768, 100};
  const short b[] = {32767, -32768, -100};
  short out[3];
  // At t=0 the fade-in gain is 0, giving silence; at t equal to the length the gain is 256,
  // leaving a unchanged.
  mixer_fade_beginning(0, 1, 3, out, a, b, nullptr);
  EXPECT_EQ(out[0], 0);
  mixer_fade_beginning(1, 1, 3, out, a, b, nullptr);
  EXPECT_EQ(out[0], 32767);
  // cross over is silent at exactly half the span
  mixer_cross_over(0.5, 1, 3, out, a, b, nullptr);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 0);
  // blend at half: the mean, full scale stays full scale
  mixer_blend(0.5, 1, 3, out, a, b, nullptr);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 0);
}

// A span of no length used to divide by zero (infinite gains, converted to
// int: undefined). The span is over at once instead.
TEST(Mixer, ZeroLengthSpanIsOverAtOnce) {
  const short a[] = {1000, -1000};
  const short b[] = {-5, 5};
  short out[2];
  // A span of zero length counts as finished, as does a negative one below: fade-in passes a,
  // fade-out is silent, and cross over and blend give b.
  mixer_fade_beginning(0, 0, 2, out, a, b, nullptr);
  EXPECT_EQ(out[0], 1000);
  mixer_fade_ending(0, 0, 2, out, a, b, nullptr);
  EXPECT_EQ(out[0], 0);
  mixer_cross_over(0, 0, 2, out, a, b, nullptr);
  EXPECT_EQ(out[0], -5);
  mixer_blend(0, 0, 2, out, a, b, nullptr);
  EXPECT_EQ(out[0], -5);
  mixer_blend(5, -1, 2, out, a, b, nullptr);
  EXPECT_EQ(out[1], 5);
}

TEST(Mixer, DevCommandBlocksAndSamples) {
  const std::string dir = tsupport::temp_dir();
  // 3 blocks of 4 samples per channel, stereo, at 8 Hz over a 1.5 s span.
  std::vector<short> a(24), b(24);
  for (int i = 0; i < 24; ++i) {
    a[size_t(i)] = short(1000 * (i + 1));
    b[size_t(i)] = short(-500 * (i + 1));
  }
  auto save = [](const std::string& path, const std::vector<short>& s) {
    std::vector<uint8_t> bytes(s.size() * 2);
    std::memcpy(bytes.data(), s.data(), bytes.size());
    return tsupport::write_file(path, bytes);
  };
  ASSERT_TRUE(save(dir + "/a.s16", a));
  ASSERT_TRUE(save(dir + "/b.s16", b));
  for (int id = 0; id < 5; ++id) {
    const bool two = mixer_op_get_kind(id) == 2;
    std::vector<std::string> lines;
    const std::string args = "mix " + std::to_string(id) + " 1.5 8 2 " + dir + "/a.s16 " +
                             (two ? dir + "/b.s16 " : "") + dir + "/out.s16 --block 4";
    ASSERT_EQ(tsupport::dev(args, &lines), 0) << args;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(tsupport::field_int(lines[0], "blocks"), 3);
    EXPECT_EQ(tsupport::field_int(lines[0], "kind"), two ? 2 : 1);
    const auto bytes = tsupport::read_file(dir + "/out.s16");
    // 24 samples of 2 bytes each.
    ASSERT_EQ(bytes.size(), 48u);
    for (int i = 0; i < 24; ++i) {
      short got;
      std::memcpy(&got, bytes.data() + 2 * i, 2);
      // i/8 picks the block, since each block holds 8 interleaved values, and a block is 4 frames
      // at 8 Hz, or 0.5 s; every sample in a block uses the block's start time, so i=17 gives
      // t=1.0.
      const double t = (i / 8) * 4 / 8.0;
      EXPECT_EQ(got, expected(id, t, 1.5, a[size_t(i)], b[size_t(i)])) << id << " " << i;
    }
  }
  std::vector<std::string> lines;
  // A two-input operation given one input exits with 2, and an unknown id exits with 1.
  EXPECT_EQ(tsupport::dev("mix 3 1.5 8 2 " + dir + "/a.s16 " + dir + "/out.s16", &lines), 2);
  EXPECT_EQ(tsupport::dev("mix 9 1.5 8 2 " + dir + "/a.s16 " + dir + "/out.s16", &lines), 1);
  ASSERT_EQ(tsupport::dev("mix --list", &lines), 0);
  // One line is printed for each registered operation.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "mixer id=3 kind=2 name=cross over");
}

}  // namespace
