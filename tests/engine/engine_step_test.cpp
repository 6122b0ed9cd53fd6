// Stepping and searching through transitions, and movie times.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "access/effects.h"
#include "clips/clip_list.h"
#include "clips/cliplist_file.h"
#include "engine/mpeg_editor.h"
#include "picture/frame.h"
#include "picture/image.h"
#include "engine_pictures.h"
#include "support.h"

namespace {

// Picture size of the fixtures; kPic is the byte count of one packed 4:2:0 picture, 352*288 luma
// bytes plus two quarter-size chroma planes, so 101376 * 3 / 2 = 152064.
constexpr int kW = 352, kH = 288;
constexpr size_t kPic = size_t(kW) * kH * 3 / 2;

// Returns the packed 4:2:0 bytes of the engine's current screen frame, or an empty vector when
// there is no frame or its size is not 352x288, so callers' size assertions catch a missing or
// wrong-sized picture.
std::vector<uint8_t> shown(DTamsel* e) {
  Frame* f = e->get_dtv_screen();
  if (!f || f->get_width() != kW || f->get_height() != kH) return {};
  return packed_420(f);
}

// The blend of two source pictures as the effect registry makes it.
std::vector<uint8_t> blend(const uint8_t* a, const uint8_t* b, int pos, int len) {
  Frame fa(kW, kH, 1, 0), fb(kW, kH, 1, 0), out(kW, kH, 1, 0);
  auto load = [](Frame& f, const uint8_t* p) {
    // Each luma row of kW bytes goes to the start of a frame row of padded_width bytes, so the
    // frame's padding is skipped.
    for (int y = 0; y < kH; ++y) std::copy(p + y * kW, p + (y + 1) * kW, f.y_plane() + y * f.padded_width());
    const uint8_t* c = p + kW * kH;
    for (uint8_t* d : {f.cb_plane(), f.cr_plane()}) {
      for (int y = 0; y < kH / 2; ++y) std::copy(c + y * kW / 2, c + (y + 1) * kW / 2, d + y * f.c_width());
      // Moves the source pointer by one chroma plane of kW*kH/4 bytes, so the first pass fills Cb
      // and the second Cr.
      c += kW * kH / 4;
    }
  };
  load(fa, a);
  load(fb, b);
  // Position pos of len mixes fa and fb into out, which is then packed the same way as the screen
  // frame for comparison.
  effect_blend(pos, len, out.image(), fa.image(), fb.image(), nullptr, 0, 0);
  return packed_420(&out);
}

// Linear search of the effect registry by name; returns -1 when no effect is named "Blend", which
// the test rejects with its check of at least 1.
int blend_id() {
  for (int id = 0; id < effect_op_get_count(); ++id)
    if (std::string(effect_op_get_name(id)) == "Blend") return id;
  return -1;
}

// Holds the raw reference pictures of both fixtures, read whole, and an editor over a list of
// their first 40 frames each.
struct TwoClips {
  std::vector<uint8_t> a, b;
  std::unique_ptr<MPEG_Editor> ed;
  TwoClips() {
    a = tsupport::read_file(tsupport::fixture("en_a.yuv"));
    b = tsupport::read_file(tsupport::fixture("en_b.yuv"));
    EditList list;
    list.push_back(*mpeg_clip_of_file(tsupport::fixture("en_a.m2v").c_str(), 0, 40));
    list.push_back(*mpeg_clip_of_file(tsupport::fixture("en_b.m2v").c_str(), 0, 40));
    clip_update(list);
    std::unique_ptr<EClip> p(mpeg_clip_2_eclip(list));
    ed = MPEG_Editor::create(*p, 0, 0, 0);
  }
  // What edit frame n must show with a 10-frame blend at 30..39.
  std::vector<uint8_t> expected(int n) const {
    // Worked cases: n=35 blends frame 35 of a with frame 5 of b at position 5 of 10; n=45 is frame
    // 15 of b, because the transition overlaps 10 frames.
    if (n < 30) return {a.begin() + n * kPic, a.begin() + (n + 1) * kPic};
    if (n < 40) return blend(a.data() + (n) * kPic, b.data() + (n - 30) * kPic, n - 30, 10);
    return {b.begin() + (n - 30) * kPic, b.begin() + (n - 29) * kPic};
  }
};

TEST(EngineStep, BlendShowsTheMixBySearchAndBySteppingBothWays) {
  TwoClips t;
  ASSERT_TRUE(t.ed);
  ASSERT_GE(blend_id(), 1);
  // The 10 overlapping frames take the edit from 40 + 40 = 80 frames down to 70.
  ASSERT_EQ(t.ed->frame_insert_transitions(40, blend_id(), 10), 10);
  ASSERT_EQ(t.ed->get_total_frames(), 70);
  DTamsel* e = t.ed->engine();
  // Frames 25..49 cover five frames before the transition, all ten inside it and ten after.
  for (int n = 25; n < 50; ++n) {
    e->search(n, 0, 0);
    EXPECT_EQ(e->get_curr_frame_offset(), n);
    EXPECT_EQ(e->in_transition(), n >= 30 && n < 40) << n;
    const auto got = shown(e);
    ASSERT_EQ(got.size(), kPic);
    // Matched by PSNR of at least 45 dB rather than byte equality.
    EXPECT_GE(tsupport::psnr(got.data(), t.expected(n).data(), kPic), 45.0) << "search " << n;
  }
  e->search(25, 0, 0);
  for (int n = 26; n < 50; ++n) {
    ASSERT_EQ(e->forward(1), 1);
    ASSERT_EQ(e->get_curr_frame_offset(), n);
    EXPECT_GE(tsupport::psnr(shown(e).data(), t.expected(n).data(), kPic), 45.0) << "forward " << n;
  }
  // The forward loop leaves the engine on frame 49, so the first backward(1) lands on 48.
  for (int n = 48; n >= 25; --n) {
    ASSERT_EQ(e->backward(1), 1);
    ASSERT_EQ(e->get_curr_frame_offset(), n);
    EXPECT_GE(tsupport::psnr(shown(e).data(), t.expected(n).data(), kPic), 45.0) << "backward " << n;
  }
}

TEST(EngineStep, AllTransitionClipIsPassedOver) {
  TwoClips t;
  ASSERT_TRUE(t.ed);
  // A 10-frame clip entirely inside a transition from the first clip.
  EditList list;
  list.push_back(*mpeg_clip_of_file(tsupport::fixture("en_a.m2v").c_str(), 0, 40));
  list.push_back(*mpeg_clip_of_file(tsupport::fixture("en_b.m2v").c_str(), 0, 10));
  list.push_back(*mpeg_clip_of_file(tsupport::fixture("en_a.m2v").c_str(), 50, 20));
  list[1].transition_id = blend_id();
  list[1].transition_length = 10;
  clip_update(list);
  // Total is 40 + 10 + 20 minus the 10-frame overlap = 60; clip 1 lies wholly inside the
  // transition from clip 0.
  const int total = mpeg_clip_list_total_frames(list, 1);
  std::unique_ptr<DTamsel> e_made = DTamsel::create(list, 0);
  ASSERT_TRUE(e_made);
  DTamsel& e = *e_made;
  ASSERT_EQ(total, 60);
  e.search(28, 0, 0);
  // Stepping one frame at a time from 28 must reach every frame up to 59 without stopping on clip
  // 1, end in clip 2, and then refuse to move.
  for (int n = 29; n < total; ++n) {
    ASSERT_EQ(e.forward(1), 1) << n;
    ASSERT_EQ(e.get_curr_frame_offset(), n);
  }
  EXPECT_EQ(e.get_current_clip_index(), 2);
  EXPECT_EQ(e.forward(1), 0);
}

// Fault: the open-time frame-count check asked every clip's file for a GOP
// index, stills included.
TEST(EngineStep, FrameCountCheckSkipsClipsWithoutAGopIndex) {
  std::optional<MPEG_Clip> still = mpeg_clip_of_file(tsupport::fixture("jpg_q95.jpg").c_str(), 0, 0);
  std::optional<MPEG_Clip> movie = mpeg_clip_of_file(tsupport::fixture("en_a.m2v").c_str(), 0, 10);
  ASSERT_TRUE(still && movie);
  const int still_frames = still->count;
  ASSERT_GT(still_frames, 0);
  EditList list;
  list.push_back(*still);
  list.push_back(*movie);
  clip_update(list);
  std::unique_ptr<DTamsel> e_made = DTamsel::create(list, 0);
  ASSERT_TRUE(e_made);
  DTamsel& e = *e_made;
  // The still contributes its own frame count, and the movie clip its 10 frames.
  EXPECT_EQ(e.get_total_frames(), still_frames + 10);
  // The still's last frame plus one step must land on the first frame of the movie, which is clip
  // index 1.
  e.search(still_frames - 1, 0, 0);
  ASSERT_EQ(e.forward(1), 1);
  EXPECT_EQ(e.get_curr_frame_offset(), still_frames);
  EXPECT_EQ(e.get_current_clip_index(), 1);
}

TEST(EngineTime, TimesCountFromTheMovieStartTimeCodesFromItsGops) {
  std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(tsupport::fixture("en_tc.m2v").c_str(), 0, 0, 0);
  ASSERT_TRUE(ed_made);
  MPEG_Editor& ed = *ed_made;
  DTamsel* e = ed.engine();
  // Frame 50 maps to 2.0 s, which implies 25 frames a second; the timecode string is the GOP time
  // code rather than the time from the start.
  EXPECT_DOUBLE_EQ(e->frame_2_time(50), 2.0);
  EXPECT_EQ(e->time_2_frame(2.0), 50);
  std::string tc;
  e->get_frame_offset_timecode(50, &tc);
  EXPECT_EQ(tc, "01:00:02:00");
  // After cutting 5 frames at 10, frame 50 still maps to 2.0 s both ways.
  ASSERT_EQ(ed.frame_cut(10, 5), 1);
  EXPECT_DOUBLE_EQ(e->frame_2_time(50), 2.0);
  EXPECT_EQ(e->time_2_frame(2.0), 50);
}

TEST(EngineTime, TimeAndFrameRoundTripAt25And2997) {
  for (const char* f : {"en_a.m2v", "en_ntsc.m2v"}) {
    std::unique_ptr<MPEG_Editor> ed_made = MPEG_Editor::create(tsupport::fixture(f).c_str(), 0, 0, 0);
    ASSERT_TRUE(ed_made) << f;
    MPEG_Editor& ed = *ed_made;
    DTamsel* e = ed.engine();
    // Every frame must survive frame -> time -> frame, at 25 and at 29.97 frames a second.
    for (int n = 0; n < e->get_total_frames(); ++n) ASSERT_EQ(e->time_2_frame(e->frame_2_time(n)), n) << f;
  }
}

}  // namespace
