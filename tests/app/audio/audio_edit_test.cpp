#include "app/audio/audio_edit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/audio/audio_insert_session.h"
#include "app/shell/save_progress.h"
#include "tests/app/audio/fake_track.h"
#include "tests/app/tools/background_reads.h"
#include "tests/support/job_gate.h"

namespace {

struct EditTest : ::testing::Test {
  FakePlatform fake;
  FakeFiles files;
  std::unique_ptr<AudioPlayer> player;
  std::unique_ptr<AudioEditCommands> ed;

  void open(double length) {
    FakeTrackSpec spec;
    spec.length = length;
    files.files["/m/a.mp2"] = spec;
    player = std::make_unique<AudioPlayer>(files.deps(&fake.clock));
    player->OpenTrack("/m/a.mp2");
    ASSERT_TRUE(player->has_track());
    player->StopPlay();
    ASSERT_TRUE(player->EnterEditor());
    ed = std::make_unique<AudioEditCommands>(player.get());
  }
  FakeTrack& track() { return *static_cast<FakeTrack*>(player->track()); }
  // Marks s < e set as the user does: Mark-In at s, Mark-Out at e.
  void mark(int s, int e) {
    player->Seek(s);
    ed->MarkIn();
    player->Seek(e);
    ed->MarkOut();
    ASSERT_EQ(player->mark_start(), s);
    ASSERT_EQ(player->mark_end(), e);
  }
};

TEST_F(EditTest, MaskFollowsWhatACutWouldLeave) {
  open(10.0);  // a slider unit is 10 ms
  struct Case {
    int s, e, mask;
  } cases[] = {
      {0, 1000, 0},
      {100, 200, kMaskCut | kMaskCutLeft | kMaskCutRight},
      {0, 850, kMaskCutRight},                // a cut would leave 1.49 s
      {850, 1000, kMaskCut},                  // a left cut would leave 1.5 s
      {100, 150, kMaskCut | kMaskCutLeft},    // a right cut would leave 1.5 s
      {1, 898, kMaskCutLeft | kMaskCutRight},  // a cut would leave 1.02 s
  };
  for (const Case& c : cases) {
    ed->ClearHistories();
    player->Seek(0);
    ed->MarkIn();
    player->Seek(1000);
    ed->MarkOut();
    if (c.s > 0 || c.e < 1000) {
      player->Seek(c.s);
      ed->MarkIn();
      player->Seek(c.e);
      ed->MarkOut();
    }
    ASSERT_EQ(player->mark_start(), c.s);
    ASSERT_EQ(player->mark_end(), c.e);
    EXPECT_EQ(ed->UpdateMask(), c.mask) << c.s << ".." << c.e;
  }
  // The whole track: the cut is refused and nothing changes.
  player->Seek(0);
  ed->MarkIn();
  EXPECT_EQ(ed->ExecuteAudioEditCommand(kAudioCut), 0);
  EXPECT_NEAR(player->length(), 10.0, 1e-9);
  EXPECT_TRUE(track().cuts.empty());
  EXPECT_TRUE(ed->undo_history().empty());
}

TEST_F(EditTest, MarkInAndOutMoveTheSegment) {
  open(10.0);
  struct Case {
    int s, e;
    bool in;
    int p, s2, e2;
  } cases[] = {
      {300, 500, true, 700, 700, 900},    // past the end: moves, keeping its length
      {300, 500, true, 900, 900, 1000},   // ... clamped at the track's end
      {300, 500, true, 400, 400, 500},
      {300, 500, false, 100, 0, 100},     // before the start: moves back, at least 0
      {300, 500, false, 250, 50, 250},
      {300, 500, false, 450, 300, 450},
  };
  for (const Case& c : cases) {
    mark(c.s, c.e);
    player->Seek(c.p);
    // Marks stay when the slider leaves the segment in the editor.
    ASSERT_EQ(player->mark_start(), c.s);
    c.in ? ed->MarkIn() : ed->MarkOut();
    EXPECT_EQ(player->mark_start(), c.s2) << c.s << " " << c.e << " " << c.p;
    EXPECT_EQ(player->mark_end(), c.e2) << c.s << " " << c.e << " " << c.p;
  }
  // Segment play follows the length: on at 3 s, off under 2 s.
  mark(300, 600);
  EXPECT_EQ(player->mark_state(), 2);
  mark(300, 450);
  EXPECT_EQ(player->mark_state(), 0);
  // Collapsed marks (after a cut): Mark-In past them takes the old end as
  // the start.
  mark(100, 200);
  player->Seek(150);
  ASSERT_EQ(ed->ExecuteAudioEditCommand(kAudioCut), 1);
  const int at = player->mark_start();
  ASSERT_EQ(player->mark_end(), at);
  player->Seek(at + 300);
  ed->MarkIn();
  EXPECT_EQ(player->mark_start(), at);
  EXPECT_EQ(player->mark_end(), at + 300);
  EXPECT_EQ(player->mark_state(), 2);
}

TEST_F(EditTest, CutOfASegmentAndItsUndoAndRedo) {
  open(10.0);
  mark(100, 200);
  player->Seek(150);
  ASSERT_EQ(ed->ExecuteAudioEditCommand(kAudioCut), 1);
  ASSERT_EQ(track().cuts.size(), 1u);
  EXPECT_NEAR(track().cuts[0].first, 1.0, 1e-9);
  EXPECT_NEAR(track().cuts[0].second, 1.01, 1e-9);
  EXPECT_NEAR(player->length(), 8.99, 1e-9);
  // The marks collapse at the cut, segment play ends, the slider sits there.
  EXPECT_EQ(player->mark_start(), player->mark_end());
  EXPECT_EQ(player->mark_start(), int(1.0 / 0.00899));
  EXPECT_EQ(player->mark_state(), 0);
  EXPECT_EQ(player->slider(), int(100 * 0.01 / 0.00899));
  EXPECT_EQ(ed->mask() & (kMaskUndo | kMaskRedo), kMaskUndo);
  ASSERT_NE(ed->undo_history().top(), nullptr);
  EXPECT_EQ(ed->undo_history().top()->kind, kEditCut);

  ASSERT_EQ(ed->ExecuteAudioEditCommand(kAudioUndo), 1);
  EXPECT_NEAR(player->length(), 10.0, 1e-9);
  EXPECT_EQ(player->mark_start(), 100);
  EXPECT_EQ(player->mark_end(), 200);
  EXPECT_EQ(player->slider(), 150);
  EXPECT_EQ(ed->mask() & (kMaskUndo | kMaskRedo), kMaskRedo);
  ASSERT_NE(ed->redo_history().top(), nullptr);
  EXPECT_EQ(ed->redo_history().top()->kind, kEditState);

  ASSERT_EQ(ed->ExecuteAudioEditCommand(kAudioRedo), 1);
  EXPECT_NEAR(player->length(), 8.99, 1e-9);
  EXPECT_EQ(player->mark_start(), player->mark_end());
  EXPECT_EQ(ed->mask() & (kMaskUndo | kMaskRedo), kMaskUndo);
  EXPECT_EQ(ed->undo_history().top()->kind, kEditState);

  // Undo, then a new edit: Redo is gone.
  ASSERT_EQ(ed->ExecuteAudioEditCommand(kAudioUndo), 1);
  mark(300, 500);
  ASSERT_EQ(ed->ExecuteAudioEditCommand(kAudioCut), 1);
  EXPECT_TRUE(ed->redo_history().empty());
  EXPECT_EQ(ed->mask() & kMaskRedo, 0);
  // An empty history does nothing.
  ed->ClearHistories();
  const double len = player->length();
  EXPECT_EQ(ed->ExecuteAudioEditCommand(kAudioUndo), 0);
  EXPECT_EQ(player->length(), len);
}

TEST_F(EditTest, LeftAndRightCutsPlaceMarksAndSlider) {
  open(10.0);
  mark(300, 500);
  player->Seek(400);
  ASSERT_EQ(ed->ExecuteAudioEditCommand(kAudioCutLeft), 1);
  EXPECT_NEAR(track().cuts.back().first, 0.0, 1e-9);
  EXPECT_NEAR(track().cuts.back().second, 2.99, 1e-9);
  const double unit = 7.01 / 1000;
  EXPECT_EQ(player->mark_start(), 0);
  EXPECT_EQ(player->mark_end(), int(2.01 / unit));
  EXPECT_EQ(player->slider(), int(1.0 / unit));
  EXPECT_EQ(player->mark_state(), 2);

  ASSERT_EQ(ed->ExecuteAudioEditCommand(kAudioUndo), 1);
  mark(300, 500);
  player->Seek(800);  // past the segment: the slider lands at its end
  ASSERT_EQ(ed->ExecuteAudioEditCommand(kAudioCutRight), 1);
  EXPECT_NEAR(track().cuts.back().first, 5.0, 1e-9);
  EXPECT_NEAR(track().cuts.back().second, 5.0, 1e-9);
  EXPECT_NEAR(player->mark_start(), 600, 1);
  EXPECT_EQ(player->mark_end(), 1000);
  EXPECT_NEAR(player->slider(), 1000, 1);
}

TEST_F(EditTest, HistoryKeepsTheLastSixteenEdits) {
  open(10.0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(ed->CutRange(0.0, 0.25), 1);
  EXPECT_NEAR(player->length(), 5.0, 1e-9);
  EXPECT_EQ(ed->undo_history().count(), AudioEditCommands::kHistoryDepth);
  for (int i = 0; i < AudioEditCommands::kHistoryDepth; ++i) ASSERT_EQ(ed->ExecuteAudioEditCommand(kAudioUndo), 1);
  EXPECT_EQ(ed->ExecuteAudioEditCommand(kAudioUndo), 0);
  EXPECT_NEAR(player->length(), 9.0, 1e-9);
}

TEST_F(EditTest, RefusedCutsAndUnknownCommands) {
  open(10.0);
  // A range past the end or leaving under 2 s changes nothing.
  EXPECT_EQ(ed->CutRange(10.0, 1.0), 0);
  EXPECT_EQ(ed->CutRange(1.0, 8.5), 0);
  EXPECT_TRUE(track().cuts.empty());
  // Past the rounded length: cut to the end.
  EXPECT_EQ(ed->CutRange(7.0, 9.0), 1);
  EXPECT_NEAR(track().cuts.back().second, 3.0, 1e-9);
  EXPECT_EQ(ed->ExecuteAudioEditCommand(3), 0);
  EXPECT_EQ(fake.prompter.last_text(), "Unknown audio editing command: 3");
  EXPECT_NEAR(player->length(), 7.0, 1e-9);
}

TEST_F(EditTest, EffectRemovalAtTheInsertionPoint) {
  open(10.0);
  ed->insert_point = 4.5;
  ASSERT_EQ(ed->ExecuteAudioEditCommand(kAudioRemoveEffects), 1);
  EXPECT_EQ(track().removed_at, std::vector<double>{4.5});
  EXPECT_EQ(ed->undo_history().count(), 1);
  track().effects_removable = false;
  EXPECT_EQ(ed->ExecuteAudioEditCommand(kAudioRemoveEffects), 0);
  EXPECT_EQ(ed->undo_history().count(), 1);
}

// ---- the save job

struct SaveJobTest : EditTest {
  std::atomic<bool> release{false};
  // A writer that reports 40 % and then waits to be released or stopped;
  // a finished one says `note`.
  void gate_writer(std::string note = {}) {
    track().save_work = [this, note](JobControl& c) -> std::function<int()> {
      return [this, &c, note] {
        c.set_progress(40.0);
        while (!release.load()) {
          if (c.checkpoint()) {
            c.finish(JobOutcome::stopped, kRecordCancelled);
            return int(kRecordCancelled);
          }
          std::this_thread::yield();
        }
        c.set_progress(100.0);
        c.finish(JobOutcome::done, kRecordOk, note);
        return int(kRecordOk);
      };
    };
  }
  void request(const std::string& file) {
    ed->PrepareSaveSettings("/m/");
    AudioSaveSettings& s = ed->save_settings();
    s.file_name = file;
    s.start = 1.0;
    s.length = 2.5;
    s.layer = 1;
    s.sample_rate = 32000;
    s.channels = 1;
    s.bit_rate = 128000;
  }
  void wait_returned() {
    while (ed->job().status() < 40) std::this_thread::yield();
  }
};

TEST_F(SaveJobTest, JobRunsOnItsOwnSettingsAndEndsAtItsJoin) {
  open(10.0);
  gate_writer();
  int ended = 0;
  ed->on_save_ended = [&] { ++ended; };
  request("/tmp/out.mp2");
  ASSERT_EQ(ed->ExecuteAudioEditCommand(kAudioSave), 1);
  ASSERT_EQ(track().saves.size(), 1u);
  const FakeTrack::Save& sv = track().saves[0];
  EXPECT_EQ(sv.file, "/tmp/out.mp2");
  EXPECT_EQ(sv.settings.layer, 1);
  EXPECT_EQ(sv.settings.sample_rate, 32000);
  EXPECT_EQ(sv.settings.channels, 1);
  EXPECT_EQ(sv.settings.bit_rate, 128000);
  EXPECT_EQ(sv.start, 1.0);
  EXPECT_EQ(sv.length, 2.5);
  EXPECT_TRUE(ed->save_running());
  // The output is in use while the job runs.
  EXPECT_TRUE(fake.file_use.in_use("/tmp/out.mp2"));
  // A second save is refused while the first one exists.
  request("/tmp/other.mp2");
  EXPECT_EQ(ed->StartSave(), 0);
  wait_returned();
  ed->SaveTick();
  ASSERT_NE(ed->job().progress(), nullptr);
  EXPECT_EQ(ed->job().progress()->percent, 40);
  EXPECT_EQ(ed->job().progress()->pausable, 0);
  EXPECT_EQ(ended, 0);
  release = true;
  while (ed->save_running()) ed->SaveTick();
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(fake.file_use.in_use("/tmp/out.mp2"));
  EXPECT_TRUE(fake.prompter.shown.empty());
  // Joined: the next save may start; a finished job that has something
  // to say about its file says it once.
  gate_writer("the file may stall");
  request("/tmp/other.mp2");
  release = true;
  EXPECT_EQ(ed->StartSave(), 1);
  while (ed->save_running()) ed->SaveTick();
  ASSERT_EQ(fake.prompter.shown.size(), 1u);
  EXPECT_EQ(fake.prompter.shown[0].text, "</tmp/other.mp2>: the file may stall");
  EXPECT_EQ(ended, 2);
}

TEST_F(SaveJobTest, StopNoKeepsStopYesDeletesAndEachSaysSo) {
  open(10.0);
  for (PromptAnswer answer : {PromptAnswer::No, PromptAnswer::Yes}) {
    gate_writer();
    fake.prompter.shown.clear();
    request("/tmp/out.mp2");
    ASSERT_EQ(ed->StartSave(), 1);
    wait_returned();
    fake.prompter.answers.push_back(answer);
    ed->job().progress()->on_stop();
    EXPECT_EQ(ed->job().control().command(),
              answer == PromptAnswer::No ? JobCommand::stop_keep : JobCommand::stop_delete);
    while (ed->save_running()) ed->SaveTick();
    EXPECT_EQ(fake.prompter.last_text(), "</tmp/out.mp2>: the audio save was stopped");
  }
}

TEST_F(SaveJobTest, FailureIsReportedAndClosingStopsAndJoins) {
  open(10.0);
  // The track's default: nothing to save.
  request("/tmp/out.mp2");
  EXPECT_EQ(ed->StartSave(), 0);
  EXPECT_NE(fake.prompter.last_text().find("the audio save failed"), std::string::npos);
  EXPECT_FALSE(ed->save_running());

  gate_writer();
  request("/tmp/out.mp2");
  ASSERT_EQ(ed->StartSave(), 1);
  wait_returned();
  fake.prompter.answers.push_back(PromptAnswer::No);
  EXPECT_FALSE(ed->ConfirmCloseDuringSave());
  EXPECT_TRUE(ed->save_running());
  fake.prompter.answers.push_back(PromptAnswer::Yes);
  EXPECT_TRUE(ed->ConfirmCloseDuringSave());
  EXPECT_FALSE(ed->save_running());
  EXPECT_EQ(fake.prompter.shown.back().text, kAudioSaveRunningQuestion);
}

TEST_F(SaveJobTest, ProjectFormatWritesAtOnce) {
  open(10.0);
  const std::string out = testing::TempDir() + "edit_project.qme";
  request(out);
  ed->save_settings().format = 0;
  ASSERT_NE(ed->save_settings().clips, nullptr);
  EXPECT_EQ(ed->StartSave(), 1);
  EXPECT_FALSE(ed->save_running());
  EXPECT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(player->folders.save, testing::TempDir());
  std::filesystem::remove(out);
}

}  // namespace

namespace {

TEST_F(EditTest, EffectAloneRefusalsAndRoom) {
  open(10.0);
  struct Case {
    int start_op;
    double start_length;
    int end_op;
    double end_length, point;
    const char* message;  // null: applied
    int op;
    double length, piece_start;
  } cases[] = {
      {0, 0, 0, 0, 5, "No proper insert operator selected", 0, 0, 0},
      {1, 0, 0, 0, 5, "Zero insert length", 0, 0, 0},
      {99, 2, 0, 0, 5, "Selected operator not found", 0, 0, 0},
      {1, 2, 0, 0, 10, "No proper insertion point selected", 0, 0, 0},
      {1, 5, 0, 0, 8, nullptr, 1, 2, 8},    // one-track fade: the room after the point
      {3, 5, 0, 0, 3, nullptr, 3, 3, 0},    // between two: also the room before it
      {0, 0, 2, 1.5, 4, nullptr, 2, 1.5, 4},  // the end operator serves as the start
  };
  for (const Case& c : cases) {
    int so = c.start_op, eo = c.end_op;
    double sl = c.start_length, el = c.end_length;
    fake.prompter.shown.clear();
    track().effects.clear();
    AudioInsertOutcome o = ApplyAudioInsertOperator(track(), "", 0, 0, c.point, 10.0, &so, &sl, &eo, &el);
    if (c.message) {
      EXPECT_EQ(o.kind, 0) << c.message;
      EXPECT_EQ(fake.prompter.last_text(), c.message);
      EXPECT_TRUE(track().effects.empty());
      continue;
    }
    EXPECT_TRUE(fake.prompter.shown.empty()) << fake.prompter.last_text();
    ASSERT_EQ(o.kind, 4);
    ASSERT_EQ(track().effects.size(), 1u);
    EXPECT_EQ(track().effects[0].op, c.op);
    EXPECT_EQ(track().effects[0].length, c.length);
    EXPECT_EQ(track().effects[0].start, c.point);
    EXPECT_EQ(o.piece_start, c.piece_start);
  }
  // The applied effect is an undo entry with its piece marked and played.
  int so = 1, eo = 0;
  double sl = 2, el = 0;
  ASSERT_EQ(ed->CommitInsert(ApplyAudioInsertOperator(track(), "", 0, 0, 6, 10.0, &so, &sl, &eo, &el)), 1);
  EXPECT_EQ(player->mark_start(), 600);
  EXPECT_EQ(player->mark_end(), 800);
  EXPECT_EQ(player->mark_state(), 2);
  EXPECT_EQ(player->slider(), 600);
  EXPECT_EQ(ed->undo_history().top()->kind, kEditEffects);
  EXPECT_EQ(ed->CommitInsert(AudioInsertOutcome()), 0);
}

// The Insert dialog's protocol over the editor of a 10 s track: a Test is
// a try that the next try or the dialog's close takes back, Apply keeps
// the edit, the same settings again only mark the piece.
struct InsertSessionTest : EditTest {
  std::unique_ptr<AudioInsertSession> session;

  void SetUp() override {
    open(10.0);
    session = std::make_unique<AudioInsertSession>(player.get(), ed.get());
    ed->insert_operator = [this] { return session->InsertNow(); };
  }
  // The dialog opened at 6 s with a one-track effect of `seconds`.
  void open_with_effect(double seconds) {
    player->Seek(600);
    ASSERT_NE(session->Open(), nullptr);
    EXPECT_NEAR(session->params().insertion, 6.0, 1e-9);
    EXPECT_EQ(session->params().track_length, 10.0);
    session->params().start_operator = 1;
    session->params().start_length = seconds;
  }
};

TEST_F(InsertSessionTest, TestIsTakenBackByTheNextTryAndByClose) {
  open_with_effect(2.0);
  EXPECT_EQ(session->Test(), AudioInsertSession::Shown::nothing);
  EXPECT_TRUE(session->preview());
  ASSERT_EQ(track().effects.size(), 1u);
  EXPECT_EQ(ed->undo_history().count(), 1);
  // A changed try replaces the first: still one undo entry.
  session->params().start_length = 1.5;
  session->Test();
  ASSERT_EQ(track().effects.size(), 2u);
  EXPECT_EQ(track().effects[1].length, 1.5);
  EXPECT_EQ(ed->undo_history().count(), 1);
  // The same settings again only mark the piece.
  player->Seek(0);
  EXPECT_EQ(session->Test(), AudioInsertSession::Shown::window);
  EXPECT_EQ(track().effects.size(), 2u);
  EXPECT_EQ(ed->undo_history().count(), 1);
  EXPECT_EQ(player->mark_state(), 2);
  EXPECT_EQ(player->mark_start(), 600);
  EXPECT_TRUE(session->preview());
  // Closing takes the try back and both histories go.
  session->Closed();
  EXPECT_FALSE(session->preview());
  EXPECT_TRUE(ed->undo_history().empty());
  EXPECT_TRUE(ed->redo_history().empty());
}

TEST_F(InsertSessionTest, ApplyKeepsTheEditPastClose) {
  struct Case {
    const char* name;
    bool tried_first;
  };
  for (const Case& c : {Case{"applied at once", false}, Case{"applied after a try", true}}) {
    SCOPED_TRACE(c.name);
    ed->ClearHistories();
    open_with_effect(2.0);
    if (c.tried_first) session->Test();
    // After a try, Apply on the same settings only marks and keeps it.
    const AudioInsertSession::Shown shown = session->Apply();
    EXPECT_EQ(shown, c.tried_first ? AudioInsertSession::Shown::window : AudioInsertSession::Shown::dialog);
    EXPECT_FALSE(session->preview());
    EXPECT_EQ(ed->undo_history().count(), 1);
    session->Closed();
    EXPECT_EQ(ed->undo_history().count(), 1);
  }
}

TEST_F(InsertSessionTest, RefusedInsertIsNoTry) {
  open_with_effect(0.0);  // "Zero insert length"
  session->Test();
  EXPECT_FALSE(session->preview());
  EXPECT_TRUE(ed->undo_history().empty());
  EXPECT_EQ(fake.prompter.last_text(), "Zero insert length");
  session->Closed();
  EXPECT_TRUE(ed->undo_history().empty());
}

TEST_F(InsertSessionTest, OpenStartsAfreshAndTheScalesOutliveTheDialog) {
  player->folders.insert_scale[0] = 30;
  player->folders.insert_scale[1] = 70;
  open_with_effect(2.0);
  EXPECT_EQ(session->params().scale_position, 30);
  EXPECT_EQ(session->params().offset_position, 70);
  session->Test();
  session->params().scale_position = 55;
  session->KeepScales();  // the window goes with its dialog
  EXPECT_EQ(player->folders.insert_scale[0], 55);
  EXPECT_EQ(player->folders.insert_scale[1], 70);
  // A new dialog: nothing of the earlier one counts as tried or applied.
  open_with_effect(2.0);
  EXPECT_FALSE(session->preview());
  session->Test();
  EXPECT_EQ(track().effects.size(), 2u);  // the same settings insert again
  // Remove works at the insertion point.
  session->Remove();
  ASSERT_EQ(track().removed_at.size(), 1u);
  EXPECT_EQ(track().removed_at[0], 6.0);
}

// The file a Test or Apply inserts is read off the window thread: the
// press returns at once, the insert lands through the window's posts.
struct InsertReadTest : InsertSessionTest {
  std::shared_ptr<tsupport::Gate> gate = std::make_shared<tsupport::Gate>();
  std::shared_ptr<std::vector<std::string>> reads = std::make_shared<std::vector<std::string>>();
  std::vector<AudioInsertSession::Shown> landed;
  std::vector<bool> busy;

  void SetUp() override {
    InsertSessionTest::SetUp();  // the track opens at once
    BackgroundQueue::set_background_default(true);
    session = std::make_unique<AudioInsertSession>(player.get(), ed.get());
    BackgroundQueue::set_background_default(false);
    // Held until the test opens the gate; a file named "bad" is no audio.
    session->set_source_opener([g = gate, r = reads](const std::string& file) {
      r->push_back(file);  // one read at a time: the queue's thread
      g->wait();
      AudioInsertSource s;
      s.file = file;
      s.ok = file.find("bad") == std::string::npos;
      Clip c;
      c.count = 1000;
      s.project.clips.push_back(c);
      return s;
    });
    session->on_landed = [this](AudioInsertSession::Shown shown) { landed.push_back(shown); };
    session->on_busy = [this](bool b) { busy.push_back(b); };
    player->Seek(600);
    ASSERT_NE(session->Open(), nullptr);
    session->params().file_name = "/m/piece.mp2";
    session->params().length = 2.0;
  }
  void TearDown() override {
    gate->open();
    session.reset();
    BackgroundQueue::join_retired();
  }
  void land() {
    gate->open();
    settle_reads(fake.post, [&] { return session->busy(); });
  }
};

TEST_F(InsertReadTest, TestLandsLaterAndAnApplyMeanwhileWaitsItsTurn) {
  EXPECT_EQ(session->Test(), AudioInsertSession::Shown::nothing);
  EXPECT_TRUE(session->busy());
  EXPECT_EQ(busy, (std::vector<bool>{true}));
  // Nothing changed yet: the track plays on as it was.
  EXPECT_TRUE(track().pastes.empty());
  EXPECT_TRUE(ed->undo_history().empty());
  EXPECT_FALSE(session->preview());
  // Apply while the file is read: kept for when the Test has landed.
  EXPECT_EQ(session->Apply(), AudioInsertSession::Shown::nothing);
  land();
  // One read, one insert; the Apply on the same settings keeps it.
  EXPECT_EQ(*reads, (std::vector<std::string>{"/m/piece.mp2"}));
  ASSERT_EQ(track().pastes.size(), 1u);
  EXPECT_EQ(track().pastes[0], 6.0);
  EXPECT_EQ(ed->undo_history().count(), 1);
  EXPECT_FALSE(session->preview());
  EXPECT_EQ(landed, (std::vector<AudioInsertSession::Shown>{AudioInsertSession::Shown::nothing,
                                                              AudioInsertSession::Shown::window}));
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(player->folders.insert, "/m/");
  session->Closed();
  EXPECT_EQ(ed->undo_history().count(), 1);
  EXPECT_TRUE(fake.prompter.shown.empty());
}

TEST_F(InsertReadTest, APressWithAnotherFileDuringTheReadRunsInItsTurn) {
  session->Test();
  session->params().file_name = "/m/other.mp2";
  session->Test();
  land();
  // Each press with its own file, in turn: the second try replaces the first.
  EXPECT_EQ(*reads, (std::vector<std::string>{"/m/piece.mp2", "/m/other.mp2"}));
  EXPECT_EQ(track().pastes.size(), 2u);
  EXPECT_NEAR(player->length(), 11.0, 1e-9);
  EXPECT_TRUE(session->preview());
  EXPECT_EQ(ed->undo_history().count(), 1);
  EXPECT_EQ(session->params().file_name, "/m/other.mp2");
}

TEST_F(InsertReadTest, ClosingDuringTheReadDropsTheInsert) {
  struct Case {
    const char* name;
    bool window_goes;  // else the dialog is closed by the user
  };
  for (const Case& c : {Case{"dialog closed", false}, Case{"window closed", true}}) {
    SCOPED_TRACE(c.name);
    gate = std::make_shared<tsupport::Gate>();
    SetUp();
    session->Apply();
    ASSERT_TRUE(session->busy());
    if (c.window_goes) {
      session.reset();  // its read finishes on a thread of its own
    } else {
      session->Closed();
      EXPECT_FALSE(session->busy());
      EXPECT_EQ(busy.back(), false);
    }
    gate->open();
    BackgroundQueue::join_retired();
    for (int i = 0; i < 3; ++i) fake.post.drain();
    EXPECT_TRUE(track().pastes.empty());
    EXPECT_TRUE(ed->undo_history().empty());
    EXPECT_TRUE(fake.prompter.shown.empty());
    if (!c.window_goes) EXPECT_TRUE(landed.empty());
    landed.clear();
    busy.clear();
  }
}

TEST_F(InsertReadTest, AFileThatIsNoAudioIsSaidOnceWhenItsReadLands) {
  session->params().file_name = "/m/bad.mp2";
  session->Test();
  EXPECT_TRUE(fake.prompter.shown.empty());
  land();
  EXPECT_EQ(fake.prompter.texts(), (std::vector<std::string>{"</m/bad.mp2>: NOT a valid audio input file"}));
  EXPECT_FALSE(session->preview());
  EXPECT_TRUE(track().pastes.empty());
  // The window stays usable: the next try reads the file again.
  session->params().file_name = "/m/piece.mp2";
  session->Test();
  settle_reads(fake.post, [&] { return session->busy(); });
  EXPECT_EQ(track().pastes.size(), 1u);
  EXPECT_TRUE(session->preview());
}

TEST_F(InsertSessionTest, NoTrackNoDialog) {
  AudioPlayer empty(files.deps(&fake.clock));
  AudioEditCommands edits(&empty);
  AudioInsertSession s(&empty, &edits);
  EXPECT_EQ(s.Open(), nullptr);
  EXPECT_EQ(s.InsertNow(), 0);
  EXPECT_EQ(s.TrackForDialog(), nullptr);
}

}  // namespace
