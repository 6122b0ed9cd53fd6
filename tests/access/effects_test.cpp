// Effect registry and the picture operations on small synthetic pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "access/effects.h"
#include "picture/image.h"
#include "support/support.h"

namespace {

// Builds a w×h picture with every luma byte set to y and both chroma planes set to c. The chroma
// argument goes straight to the Image constructor, and the u and v planes share one c_size.
std::unique_ptr<Image> flat(int w, int h, int y, int c, int chroma = 1) {
  auto im = std::make_unique<Image>(w, h, chroma, 0);
  std::memset(im->get_y(), y, size_t(im->y_size()));
  std::memset(im->get_u(), c, size_t(im->c_size()));
  std::memset(im->get_v(), c, size_t(im->c_size()));
  return im;
}

// Reads one byte at column x, row y, stepping rows by the plane's own stride so that padding past
// the width is skipped. U does the same on the chroma plane with its stride.
uint8_t Y(const Image& im, int x, int y) { return im.get_y()[y * im.y_stride() + x]; }
uint8_t U(const Image& im, int x, int y) { return im.get_u()[y * im.c_stride() + x]; }

TEST(EffectRegistry, IdsNamesAndKinds) {
  const char* expected[] = {"None",  "Wipe Horizontal", "Wipe Vertical", "Wipe Rotate", "Blend", "Zoom Circle",
                            "Keying Title Image", "Color Keying Title Image", "Beginning Fade", "Ending Fade"};
  ASSERT_GE(effect_op_get_count(), 10);
  for (int id = 0; id < 10; ++id) {
    EXPECT_STREQ(effect_op_get_name(id), expected[id]);
    char name[512] = {};
    // Calling an op with zero position and length and null pictures only reports its kind and
    // fills the 512-byte name buffer. The kind is 2 for ids 1 to 5 and 1 for the other built-ins.
    const unsigned kind = effect_op_get(id)(0, 0, nullptr, nullptr, nullptr, name, 0, 0);
    EXPECT_EQ(kind, (id >= 1 && id <= 5) ? 2u : 1u) << id;
  }
  // Ids below 0 or at the count are out of range: the name lookup gives the fixed invalid text and
  // effect_op_get gives null.
  EXPECT_STREQ(effect_op_get_name(-1), "Invalid OP ID");
  EXPECT_STREQ(effect_op_get_name(effect_op_get_count()), "Invalid OP ID");
  EXPECT_EQ(effect_op_get(-1), nullptr);
  EXPECT_EQ(effect_op_check_id(0), 0);
  EXPECT_EQ(effect_op_check_id(4), 4);
  EXPECT_TRUE(effect_op_is_title(6));
  EXPECT_TRUE(effect_op_is_title(7));
  EXPECT_FALSE(effect_op_is_title(8));
  // A name without a trailing number gets " 2". One that has a number keeps its blank and gains
  // another, so "X 9" becomes "X  10" once the count passes one digit.
  EXPECT_EQ(op_name_next_number("Blend"), "Blend 2");
  EXPECT_EQ(op_name_next_number("Blend 2"), "Blend  3");  // the old blank stays
  EXPECT_EQ(op_name_next_number("X 9"), "X  10");
}

// A function distinct from effect_blend that claims the same kind 2 and name "Blend", writing the
// name only when a buffer is given.
unsigned other_blend(int, int, Image*, Image*, Image*, char* name, int, int) {
  if (name) std::strcpy(name, "Blend");
  return 2;
}

TEST(EffectRegistry, DuplicateNamesGetANumber) {
  EffectOPManager m;
  // The new entry takes id 10, after the ten built-ins, and its clashing name is numbered.
  const int id = m.add_op(other_blend, 0);
  ASSERT_EQ(id, 10);
  EXPECT_EQ(m.entry(id)->name, "Blend 2");
  tsupport::TraceCapture trace;
  // effect_blend is refused as an exact repeat of a registered op. A null function is refused and
  // traced.
  EXPECT_EQ(m.add_op(effect_blend, 0), -1);  // same function, kind and name
  EXPECT_EQ(m.add_op(nullptr, 0), -1);
  EXPECT_TRUE(trace.contains("EffectOPManager::add_op (ERROR): invalid input parameters: op_func=nil\n"));
}

TEST(EffectOps, BlendFadeAndWipeArithmetic) {
  auto src = flat(352, 288, 200, 60);
  auto dst = flat(352, 288, 40, 180);
  auto out = flat(352, 288, 0, 0);
  // Position 0 of 9: f = 0.1, a = 25.
  effect_blend(0, 9, out.get(), src.get(), dst.get(), nullptr, 0, 0);
  // The weights 231 and 25 sum to 256: (200*231 + 40*25 + 128) >> 8 = 47328 >> 8 = 184, with the
  // added 128 rounding.
  EXPECT_EQ(Y(*out, 10, 10), (200 * 231 + 40 * 25 + 128) >> 8);
  effect_blend(9, 9, out.get(), src.get(), dst.get(), nullptr, 0, 0);
  EXPECT_EQ(Y(*out, 10, 10), 40);
  EXPECT_EQ(U(*out, 10, 10), 180);
  // Horizontal wipe at 4 of 9: 176 of 352 pels from the destination.
  effect_wipe_horizontal(4, 9, out.get(), src.get(), dst.get(), nullptr, 0, 0);
  EXPECT_EQ(Y(*out, 175, 100), 40);
  EXPECT_EQ(Y(*out, 176, 100), 200);
  // Chroma has half the columns, so its boundary falls at 88 of 176.
  EXPECT_EQ(U(*out, 87, 50), 180);
  EXPECT_EQ(U(*out, 88, 50), 60);
  // Beginning fade at 0 of 10: a = 3; ending fade at 10 of 10 likewise.
  auto pic = flat(64, 64, 200, 228);
  effect_fade_beginning(0, 10, out.get(), pic.get(), nullptr, nullptr, 0, 0);
  // The checked pel is at 144 + 32 and 112 + 32, where 144 = (352-64)/2 and 112 = (288-64)/2. Luma
  // 200 at a = 3 gives 600 >> 8 = 2.
  EXPECT_EQ(Y(*out, 32 + 144, 32 + 112), (200 * 3) >> 8);
  // Chroma is scaled about 128: 228 - 128 = 100, and (100*3) >> 8 = 1, so the pel reads 129.
  EXPECT_EQ(U(*out, 72 + 16, 56 + 16), ((100 * 3) >> 8) + 128);
  // Bad positions leave the output alone.
  tsupport::TraceCapture trace;
  std::memset(out->get_y(), 7, size_t(out->y_size()));
  // Position 11 is past length 10, so the op only traces an error and the 7s written just before
  // stay.
  effect_blend(11, 10, out.get(), src.get(), dst.get(), nullptr, 0, 0);
  EXPECT_EQ(Y(*out, 0, 0), 7);
  EXPECT_TRUE(trace.contains("ERROR (effect_blend): offset=11 (10=length)\n"));
  EXPECT_EQ(effect_zoom(0, 0, out.get(), src.get(), dst.get(), nullptr, 0, 0), 0u);
}

// Transitions move one way: a blend's weight of the second picture and a
// beginning fade's brightness never fall from one position to the next and
// are whole at the last; an ending fade's brightness never rises.
TEST(EffectOps, TransitionWeightsMoveOneWayToTheirEnd) {
  auto black = flat(64, 64, 0, 128);
  auto white = flat(64, 64, 255, 128);
  auto out = flat(64, 64, 0, 128);
  // Runs an op with black first and white second and reads the centre luma, so the value is the
  // white share.
  const auto at = [&](auto op, int pos, int len) {
    op(pos, len, out.get(), black.get(), white.get(), nullptr, 0, 0);
    return int(Y(*out, 32, 32));
  };
  // fade_in and fade_out match the op signature that at calls, but they fade white alone and
  // ignore the pictures passed in.
  const auto fade_in = [&](int pos, int len, Image* o, Image*, Image*, char*, int, int) {
    return effect_fade_beginning(pos, len, o, white.get(), nullptr, nullptr, 0, 0);
  };
  const auto fade_out = [&](int pos, int len, Image* o, Image*, Image*, char*, int, int) {
    return effect_fade_ending(pos, len, o, white.get(), nullptr, nullptr, 0, 0);
  };
  for (const int len : {1, 2, 9, 30, 250}) {
    SCOPED_TRACE(len);
    // Starting values of -1 and 256 let position 0 pass with any byte.
    int blend = -1, in = -1, out_level = 256;
    for (int pos = 0; pos <= len; ++pos) {
      const int b = at(effect_blend, pos, len), i = at(fade_in, pos, len), o = at(fade_out, pos, len);
      EXPECT_GE(b, blend) << pos;
      EXPECT_GE(i, in) << pos;
      EXPECT_LE(o, out_level) << pos;
      blend = b, in = i, out_level = o;
    }
    EXPECT_EQ(blend, 255);
    EXPECT_EQ(in, 255);
    EXPECT_EQ(at(fade_out, 0, len), 255);
  }
}

TEST(EffectOps, ColourKeyingKeepsTheBackgroundWhereTheTitleHasTheKey) {
  auto title = flat(64, 64, 16, 128);
  // A bright square in the middle of the key-coloured title.
  for (int y = 20; y < 40; ++y) std::memset(title->get_y() + y * title->y_stride() + 20, 235, 20);
  auto out = flat(64, 64, 90, 100);
  // The key packs the title background's Y, U and V (16, 128, 128) into the position argument.
  // Key-coloured title pels leave out's 90/100 background showing.
  effect_color_keying_title((16 << 16) | (128 << 8) | 128, 0, out.get(), title.get(), nullptr, nullptr, 0, 0);
  EXPECT_EQ(Y(*out, 30, 30), 235);
  EXPECT_EQ(Y(*out, 5, 5), 90);
  EXPECT_EQ(U(*out, 5, 5), 100);
}

}  // namespace
