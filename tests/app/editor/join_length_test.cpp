// Joined recordings in the player: a join of many GOPs whose parts' time
// codes jump ahead at each join (one of them with a GOP header's code
// damaged) opens with the sum of its parts, End lands on the last frame
// and shows it.
#include "app/shell/mpeg_editor_adapter.h"
#include "player_fixture.h"
#include "support.h"

namespace {

TEST(PlayerJoinLength, CodesJumpingAheadAtJoinsCountTheSumOfTheParts) {
  for (const char* name : {"jk_ahead20.m2v", "jk_ahead60.m2v", "jk_aheaddamaged.m2v"}) {
    SCOPED_TRACE(name);
    TSUPPORT_NEED_FIXTURES(name);
    FakePlatform fake;
    EditorSettings settings;
    std::unique_ptr<IEditor> editor = MpegEditorAdapter::open(tsupport::fixture(name), 0);
    ASSERT_NE(editor, nullptr);
    editor->set_bmp_depth(24);
    CQuarvelPlayerView view(&settings);
    ASSERT_EQ(view.attach_editor(editor.get(), 1), 1);
    EXPECT_EQ(view.total_frames, 3 * 240);
    view.key_down(0x23);  // End
    EXPECT_EQ(view.current_frame, 3 * 240 - 1);
    EXPECT_EQ(editor->get_curr_frame_offset(), 3 * 240 - 1);
    EXPECT_TRUE(view.frame_slot().get().valid);
    view.detach_editor();
  }
}

}  // namespace
