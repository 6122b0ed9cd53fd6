/*
 * Tests the options sheet model against an EditorSettings record that the fixture fills with
 * defaults and a 24-bit screen. Each test builds OptionsSheetModel instances over that record and
 * edits their fields or texts. It then checks what modified(), apply(), apply_all() and
 * first_page() leave in the record and in process-wide engine values. The fixture saves the
 * still-image duration when it starts and restores it when it ends, and it also clears
 * skip_full_scan then, because apply_all writes both of these globals.
 */
#include "app/shell/options_model.h"

#include <gtest/gtest.h>

#include "access/dtv.h"
#include "clips/file_info.h"

namespace {

struct OptionsTest : ::testing::Test {
  OptionsTest() {
    // Both calls are needed: set_defaults keeps whatever key map the record held, as the settings
    // tests show, so the key map is reset separately.
    s.set_defaults();
    s.set_default_key_map();
    s.screen_depth = 24;
    // Captured so the destructor can put back the process-wide duration that apply_all or apply(4)
    // overwrite.
    still = get_still_image_duration();
  }
  ~OptionsTest() override {
    set_still_image_duration(still);
    skip_full_scan = 0;
  }
  EditorSettings s;
  // The 5 holds only until the constructor overwrites it with the current global value.
  double still = 5;
};

TEST_F(OptionsTest, VideoDisplayOffersOnlyWhatTheScreenShows) {
  struct Case {
    int stored, depth, shown;
  } cases[] = {{16, 24, 24}, {24, 24, 24}, {8, 24, 8}, {24, 8, 8}, {16, 8, 8}};
  for (const Case& c : cases) {
    s.image_color = c.stored;
    s.screen_depth = c.depth;
    OptionsSheetModel m(&s);
    EXPECT_EQ(m.color, c.shown) << c.stored << " on " << c.depth;
    // The 24-bit choice is offered exactly when the screen is not 8-bit deep.
    EXPECT_EQ(m.color24_allowed(), c.depth != 8);
    m.apply_all();
    // apply_all writes the shown value back, so a stored 16 on a 24-bit screen becomes 24 in the
    // record.
    EXPECT_EQ(s.image_color, c.shown);
  }
}

TEST_F(OptionsTest, JumpEditsAreCorrectedToTheirFormat) {
  struct Case {
    int format;
    const char* typed;
    // A value of -1 marks a field that the case does not check.
    int frames, percent;
    double seconds;
  } cases[] = {
      {0, "0", 1, -1, -1},     {0, "12.7", 12, -1, -1}, {0, "abc", 1, -1, -1}, {2, "250", -1, 100, -1},
      {2, "0", -1, 1, -1},     {2, "33.9", -1, 33, -1}, {1, "-3", -1, -1, 1.0}, {1, "2.5", -1, -1, 2.5},
      {1, "x", -1, -1, 1.0},
  };
  // Format 0 fills frames, 1 seconds and 2 percent. Text that does not parse, or is below 1,
  // becomes 1 ("abc" and "-3" both give 1). Frames and percent drop the fraction ("12.7" gives
  // 12), and percent is capped at 100 ("250" gives 100).
  for (const Case& c : cases) {
    OptionsSheetModel m(&s);
    m.set_jump_format(c.format);
    m.set_jump_text(c.typed);
    if (c.frames >= 0) EXPECT_EQ(m.keys.jump_frames, c.frames) << c.typed;
    if (c.percent >= 0) EXPECT_EQ(m.keys.jump_percent, c.percent) << c.typed;
    if (c.seconds >= 0) EXPECT_DOUBLE_EQ(m.keys.jump_seconds, c.seconds) << c.typed;
    // Every accepted edit marks page 3 as modified, even when the corrected value is 1.
    EXPECT_TRUE(m.modified(3));
  }
  OptionsSheetModel m(&s);
  m.set_jump_format(1);
  m.keys.jump_seconds = 2.25;
  // Seconds are shown with one decimal and a leading space; the exact binary 2.25 prints as "
  // 2.2".
  EXPECT_EQ(m.jump_text(), " 2.2");
}

TEST_F(OptionsTest, OkAndApplyStoreAndTellTheEngineCancelStoresNothing) {
  {
    // The model works on its own copies, so dropping it at the end of this block must leave the
    // record as it was.
    OptionsSheetModel cancelled(&s);
    cancelled.size = 1;
    cancelled.set_jump_text("77");
    cancelled.full_scan = !s.full_scan;
    // The sheet goes without OK or Apply.
  }
  EXPECT_EQ(s.image_size, 0);
  EXPECT_NE(s.jump_frames, 77);

  OptionsSheetModel m(&s);
  m.size = 1;
  m.full_scan = 0;
  m.audio_crc = 1;
  m.set_length_texts("1.5", OptionsSheetModel::length_text(s.image_length + 2));
  // Page 1 holds the size and pages 4 and up hold the CRC and lengths. Setting full_scan to 0
  // changes page 2 only if the record had it on. Page 0 and page 3 are untouched.
  for (int p = 0; p < OptionsSheetModel::kPages; ++p) EXPECT_EQ(m.modified(p), p == 1 || p >= 4 || (p == 2 && s.full_scan)) << p;
  m.apply_all();
  // apply_all stores every page, so no page stays modified afterwards.
  for (int p = 0; p < OptionsSheetModel::kPages; ++p) EXPECT_FALSE(m.modified(p)) << p;
  EXPECT_EQ(s.image_size, 1);
  EXPECT_EQ(s.audio_crc, 1);
  // A full_scan of 0 is passed to the engine as skip_full_scan = 1.
  EXPECT_EQ(skip_full_scan.load(), 1);
  EXPECT_DOUBLE_EQ(s.transition_length, 1.5);
  EXPECT_DOUBLE_EQ(get_still_image_duration(), s.image_length);

  // A change of 0.005 seconds is no change.
  OptionsSheetModel small(&s);
  small.image_length = s.image_length + 0.005;
  EXPECT_FALSE(small.modified(4));
  const double before = s.image_length;
  // Applying an unmodified page must not write the 0.005-second difference.
  small.apply(4);
  EXPECT_DOUBLE_EQ(s.image_length, before);
}

TEST_F(OptionsTest, TheSheetOpensOnItsLastPage) {
  OptionsSheetModel m(&s);
  // closed_on records the page the sheet closed on, so the next model opens there.
  m.closed_on(4);
  EXPECT_EQ(OptionsSheetModel(&s).first_page(), 4);
  s.active_page = 13;
  // A stored page beyond the sheet's pages (13 here) falls back to page 1.
  EXPECT_EQ(OptionsSheetModel(&s).first_page(), 1);
}

}  // namespace
