// Closing an editor window with unsaved edits: the question, and what
// each answer does with the window and the edits.
#include "player_fixture.h"

namespace {

constexpr const char* kQuestion =
    "The edits of <movie.mpg> have not been saved.\nDo you want to save them before closing?";

class CloseTest : public PlayerTest {
 protected:
  void cut() {
    set_marks(10, 19, 50);
    ASSERT_TRUE(view->run_command(pcmd::kCut));
    ASSERT_TRUE(view->has_unsaved_edits());
  }
  int ask(PromptAnswer answer) {
    fake.prompter.answers = {answer};
    return view->query_close("movie.mpg");
  }
};

TEST_F(CloseTest, ClosingWithUnsavedEditsAsksFirst) {
  // Nothing edited: no question.
  EXPECT_EQ(view->query_close("movie.mpg"), 1);
  EXPECT_TRUE(fake.prompter.shown.empty());

  cut();
  EXPECT_EQ(ask(PromptAnswer::Cancel), 0);  // the window stays
  ASSERT_EQ(fake.prompter.shown.size(), 1u);
  EXPECT_EQ(fake.prompter.shown[0].text, kQuestion);
  EXPECT_EQ(fake.prompter.shown[0].buttons, PromptButtons::YesNoCancel);
  EXPECT_EQ(host.saves, 0);

  EXPECT_EQ(ask(PromptAnswer::No), 1);  // discarded
  EXPECT_EQ(view->query_close("movie.mpg"), 1);
  EXPECT_EQ(fake.prompter.shown.size(), 2u);

  // A later edit is new work: asked about again.
  ASSERT_TRUE(view->run_command(pcmd::kUndo));
  EXPECT_EQ(ask(PromptAnswer::Cancel), 0);
  EXPECT_EQ(fake.prompter.shown.size(), 3u);
}

TEST_F(CloseTest, YesSavesThroughTheSaveDialog) {
  cut();
  // The Save dialog cancelled: the window stays, its edits unsaved.
  EXPECT_EQ(ask(PromptAnswer::Yes), 0);
  EXPECT_EQ(host.saves, 1);
  EXPECT_TRUE(view->has_unsaved_edits());

  // A file written at once: the window closes now.
  host.on_save = [this] {
    view->mark_saved(view->edit_serial());
    return true;
  };
  EXPECT_EQ(ask(PromptAnswer::Yes), 1);
  EXPECT_FALSE(view->has_unsaved_edits());
  EXPECT_EQ(host.closes, 0);
  EXPECT_EQ(view->query_close("movie.mpg"), 1);
}

TEST_F(CloseTest, ASaveThatRunsOnClosesTheWindowWhenWritten) {
  cut();
  int serial = -1;
  host.on_save = [&] {
    serial = view->edit_serial();
    host.save_state.running = true;
    return true;
  };
  EXPECT_EQ(ask(PromptAnswer::Yes), 0);
  EXPECT_EQ(host.closes, 0);
  host.save_state.running = false;
  view->mark_saved(serial);
  EXPECT_EQ(host.closes, 1);

  // Edits made while the save ran are not in its file: no close.
  cut();
  EXPECT_EQ(ask(PromptAnswer::Yes), 0);
  set_marks(0, 9, 50);
  ASSERT_TRUE(view->run_command(pcmd::kCut));
  view->mark_saved(serial);
  EXPECT_EQ(host.closes, 1);
  EXPECT_TRUE(view->has_unsaved_edits());
}

TEST_F(CloseTest, SaveAndGopTrimCommandsFollowTheirJobs) {
  struct Case {
    int id;
    JobCommandState job;
    bool enabled, checked;
  } cases[] = {
      {pcmd::kSave, {false, false}, true, false},
      {pcmd::kSave, {true, false}, true, true},   // running, window closed: shows it again
      {pcmd::kSave, {true, true}, false, true},
      {pcmd::kGopTrim, {false, false}, true, false},
      {pcmd::kGopTrim, {true, false}, false, true},
      {pcmd::kGopTrim, {false, true}, false, false},
  };
  editor->trim_file = "movie.mpg";
  set_marks(10, 19, 50);
  view->update_trim_range();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    host.save_state = host.trim_state = c.job;
    const CommandState st = view->update_command(c.id);
    EXPECT_EQ(st.enabled, c.enabled);
    EXPECT_EQ(st.checked, c.checked);
  }
}

}  // namespace
