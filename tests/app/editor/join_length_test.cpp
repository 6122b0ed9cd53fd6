// Joined recordings in the player: a join of many GOPs whose parts' time
// codes jump ahead at each join (one of them with a GOP header's code
// damaged) opens with the sum of its parts, End lands on the last frame
// and shows it; opened from an estimate, nothing shown changes picture
// when the exact count lands.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/background_queue.h"
#include "app/shell/mpeg_editor_adapter.h"
#include "demux/demuxer_cache.h"
#include "demux/length_scan.h"
#include "engine/mpeg_editor.h"
#include "foundation/file_stamp.h"
#include "foundation/read_stop.h"
#include "player_fixture.h"
#include "support.h"
#include "thread_gate.h"

namespace {

// The player's walk reads off the test's thread meanwhile.
struct BackgroundReads {
  BackgroundReads() { BackgroundQueue::set_background_default(true); }
  ~BackgroundReads() {
    BackgroundQueue::set_background_default(false);
    BackgroundQueue::join_retired();
  }
};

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

// The walk as the window runs it, held at a gate the test opens: no
// timing decides what the test sees.
struct GatedWalk {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::function<bool(const std::string&)> walk() {
    return [f = opened](const std::string& name) {
      f.wait();
      return length_scan_exact(name.c_str());
    };
  }
};

// Runs the window's posted work until the walk's result has landed.
void finish_walk(FakePlatform& fake, GatedWalk& walk, CQuarvelPlayerView& view) {
  walk.gate.set_value();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (view.length_walk_pending() && std::chrono::steady_clock::now() < until)
    if (fake.post.drain() == 0) std::this_thread::yield();
  ASSERT_FALSE(view.length_walk_pending());
}

// The editor as a window opens it: its length from samples, the walk to come.
std::unique_ptr<IEditor> open_estimated(const std::string& path) {
  LengthEstimateScope window_open;
  std::unique_ptr<IEditor> editor = MpegEditorAdapter::open(path, 0);
  if (editor) editor->set_bmp_depth(24);
  return editor;
}

// The fixture under a fresh name (the caches hold no exact count of it
// yet) opened as an editor window's open does: its length estimated.
std::unique_ptr<IEditor> open_estimated(const char* fixture, const std::string& tag, std::string* path) {
  *path = tsupport::temp_dir() + "/estimated_" + tag + "_" + fixture;
  if (!tsupport::write_file(*path, tsupport::read_file(tsupport::fixture(fixture)))) return nullptr;
  return open_estimated(*path);
}

// The picture of frame n as an exact open of the file shows it.
std::vector<uint8_t> exact_picture(const std::string& path, int n) {
  std::unique_ptr<IEditor> editor = MpegEditorAdapter::open(path, 0);
  if (!editor) return {};
  editor->set_bmp_depth(24);
  EditorSettings settings;
  CQuarvelPlayerView view(&settings);
  view.attach_editor(editor.get(), 1);
  view.position_changed(n, 1);
  std::vector<uint8_t> bits = view.frame_slot().get().frame == n ? view.frame_slot().get().bits : std::vector<uint8_t>();
  view.detach_editor();
  return bits;
}

// The window's open answers from samples (the first frame at once); the
// walk over every GOP header then runs in the background. The samples miss
// the joins, so frame numbers past the first join map elsewhere until the
// walk ends: a seek, End or steps asked meanwhile are held (the frame
// shown stays, picture and number; every step counts), then run on the exact count and show
// what an exact open shows there; End, and a seek past the exact end, go
// to the new end. A save asked meanwhile runs after, on the exact count.
TEST(PlayerJoinLength, EstimatedOpenHoldsMovesAndSavesUntilTheWalkedCount) {
  struct Case {
    const char* name;
    const char* move;
    int target;  // of a seek
    int expect;  // the frame shown once the count is exact
  };
  // The estimate of jk_ahead20 counts 40 frames more than the join holds.
  for (const Case& c : {Case{"jk_ahead20.m2v", "seek", 600, 600}, Case{"jk_ahead20.m2v", "end", 0, 3 * 240 - 1},
                        Case{"jk_ahead20.m2v", "seek", 3 * 240 + 30, 3 * 240 - 1},
                        Case{"jk_aheaddamaged.m2v", "step", 0, 1}, Case{"jk_ahead20.m2v", "steps", 5, 7}}) {
    SCOPED_TRACE(std::string(c.name) + " " + c.move + " " + std::to_string(c.target));
    TSUPPORT_NEED_FIXTURES(c.name);
    FakePlatform fake;
    const std::vector<uint8_t> want = exact_picture(tsupport::fixture(c.name), c.expect);
    ASSERT_FALSE(want.empty());
    BackgroundReads reads;
    std::string path;
    std::unique_ptr<IEditor> editor = open_estimated(c.name, c.move + std::to_string(c.target), &path);
    ASSERT_NE(editor, nullptr);
    RecordingHost host;
    int total_at_save = -1;
    host.on_save = [&] {
      total_at_save = editor->get_total_frames();
      return true;
    };
    EditorSettings settings;
    CQuarvelPlayerView view(&settings, &host);
    GatedWalk walk;
    view.set_length_walk(walk.walk());
    ASSERT_EQ(view.attach_editor(editor.get(), 1), 1);
    ASSERT_TRUE(view.length_walk_pending());
    const int estimated_total = view.total_frames;
    ASSERT_EQ(view.frame_slot().get().frame, 0);
    const std::vector<uint8_t> shown = view.frame_slot().get().bits;
    if (std::string(c.move) == "seek")
      view.position_changed(c.target, 1);
    else if (std::string(c.move) == "end")
      view.key_down(0x23);
    else if (std::string(c.move) == "step")
      ASSERT_TRUE(view.run_command(pcmd::kStepForward));
    else {  // as keys pressed at once: target steps, In, two steps
      std::vector<int> keys(c.target, pcmd::kStepForward);
      keys.insert(keys.end(), {pcmd::kMarkIn, pcmd::kStepForward, pcmd::kStepForward});
      for (int cmd : keys) ASSERT_TRUE(view.run_command(cmd));
    }
    EXPECT_NE(view.held_command(), 0);
    ASSERT_TRUE(view.run_command(pcmd::kSave));
    EXPECT_EQ(host.saves, 0);
    EXPECT_EQ(view.current_frame, 0);
    EXPECT_EQ(view.frame_slot().get().frame, 0);
    EXPECT_EQ(view.frame_slot().get().bits, shown);

    finish_walk(fake, walk, view);
    // The samples missed the joins of this one.
    if (std::string(c.name) == "jk_ahead20.m2v") EXPECT_NE(estimated_total, 3 * 240);
    EXPECT_EQ(host.saves, 1);
    EXPECT_EQ(total_at_save, 3 * 240);
    EXPECT_EQ(view.total_frames, 3 * 240);
    EXPECT_EQ(view.mark_out, 3 * 240 - 1);
    EXPECT_EQ(view.held_command(), 0);
    EXPECT_EQ(view.current_frame, c.expect);
    if (std::string(c.move) == "steps") EXPECT_EQ(view.mark_in, c.target);
    EXPECT_EQ(editor->get_curr_frame_offset(), c.expect);
    EXPECT_EQ(view.frame_slot().get().frame, c.expect);
    EXPECT_EQ(view.frame_slot().get().bits, want);
    view.detach_editor();
  }
}

// A held command goes with the window: a close while the walk runs leaves
// nothing to run on an editor gone.
TEST(PlayerJoinLength, HeldMoveDiesWithTheWindow) {
  TSUPPORT_NEED_FIXTURES("jk_ahead20.m2v");
  FakePlatform fake;
  BackgroundReads reads;
  std::string path;
  std::unique_ptr<IEditor> editor = open_estimated("jk_ahead20.m2v", "closed", &path);
  ASSERT_NE(editor, nullptr);
  EditorSettings settings;
  GatedWalk walk;
  {
    CQuarvelPlayerView view(&settings);
    view.set_length_walk(walk.walk());
    ASSERT_EQ(view.attach_editor(editor.get(), 1), 1);
    view.position_changed(500, 1);
    EXPECT_EQ(view.held_command(), kCodeGoto);
    view.detach_editor();
    EXPECT_EQ(view.held_command(), 0);
    EXPECT_FALSE(view.length_walk_pending());
  }
  walk.gate.set_value();
  BackgroundQueue::join_retired();
  while (fake.post.drain() > 0) {
  }
  EXPECT_EQ(editor->get_curr_frame_offset(), 0);
}

// An editor opened outside a window's open (a clip of the Video Clipboard,
// a project) while a window's walk over its file runs copies the estimate:
// it walks as well once shown, and a save off the window thread measures
// first, so neither keeps the estimate.
TEST(PlayerJoinLength, EditorsOpenedElsewhereDuringTheWalkTakeTheExactCount) {
  TSUPPORT_NEED_FIXTURES("jk_ahead20.m2v");
  FakePlatform fake;
  BackgroundReads reads;
  std::string path;
  std::unique_ptr<IEditor> window = open_estimated("jk_ahead20.m2v", "elsewhere", &path);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(length_estimated_now(path.c_str()));
  const int estimated_total = window->get_total_frames();
  EXPECT_NE(estimated_total, 3 * 240);

  std::unique_ptr<IEditor> elsewhere = MpegEditorAdapter::open(path, 0);
  ASSERT_NE(elsewhere, nullptr);
  EXPECT_EQ(elsewhere->get_total_frames(), estimated_total);
  EXPECT_FALSE(elsewhere->estimated_files().empty());
  elsewhere->set_bmp_depth(24);
  EditorSettings settings;
  CQuarvelPlayerView view(&settings);
  GatedWalk walk;
  view.set_length_walk(walk.walk());
  ASSERT_EQ(view.attach_editor(elsewhere.get(), 1), 1);
  ASSERT_TRUE(view.length_walk_pending());
  finish_walk(fake, walk, view);
  EXPECT_EQ(view.total_frames, 3 * 240);
  EXPECT_EQ(elsewhere->get_total_frames(), 3 * 240);
  view.detach_editor();

  // Estimated again (a fresh stamp), then measured by the save's own step.
  forget(path.c_str());
  {
    LengthEstimateScope window_open;
    window = MpegEditorAdapter::open(path, 0);
  }
  ASSERT_TRUE(length_estimated_now(path.c_str()));
  std::unique_ptr<MPEG_Editor> saving = MPEG_Editor::create(path.c_str(), 0);
  ASSERT_NE(saving, nullptr);
  EXPECT_NE(saving->get_total_frames(), 3 * 240);
  EXPECT_TRUE(measure_estimated_files(*saving));
  EXPECT_FALSE(length_estimated_now(path.c_str()));
  saving = MPEG_Editor::create(path.c_str(), 0);
  ASSERT_NE(saving, nullptr);
  EXPECT_EQ(saving->get_total_frames(), 3 * 240);
  EXPECT_FALSE(measure_estimated_files(*saving));
}

// The editor closed while the walk reads a long join: the walk ends at its
// next piece (the program's exit joins it at once), the editor hears
// nothing of it, and no count of the file is left in the caches.
TEST(PlayerJoinLength, ClosingTheEditorEndsTheWalkAtItsNextPiece) {
  TSUPPORT_NEED_FIXTURES("jk_ahead20.m2v");
  FakePlatform fake;
  const std::string name = tsupport::temp_dir() + "/closed_during_walk.m2v";
  ASSERT_TRUE(tsupport::write_file(name, tsupport::joined_running_on(tsupport::read_file(tsupport::fixture("jk_ahead20.m2v")), 8, 20)));
  char* real = realpath(name.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string path = real;
  std::free(real);
  forget(path.c_str());
  tsupport::ThreadGate gate;
  std::atomic<int> pieces_after{0};
  std::atomic<bool> held{false};
  const std::thread::id window = std::this_thread::get_id();
  BackgroundReads reads;
  // A check failing on the way still lets the walk go before the reads end.
  struct Release {
    tsupport::ThreadGate& gate;
    ~Release() {
      gate.open();
      BackgroundQueue::join_retired();
      set_read_stop_hook(nullptr);
    }
  } release{gate};
  set_read_stop_hook([&] {
    if (std::this_thread::get_id() == window) return;
    if (!held.exchange(true)) {
      gate.pass();
      return;
    }
    ++pieces_after;
  });
  {
    std::unique_ptr<IEditor> editor = open_estimated(path);
    ASSERT_NE(editor, nullptr);
    EditorSettings settings;
    auto view = std::make_unique<CQuarvelPlayerView>(&settings);
    ASSERT_EQ(view->attach_editor(editor.get(), 1), 1);
    const int estimated_total = view->total_frames;
    ASSERT_TRUE(view->length_walk_pending());
    gate.wait_for_arrivals();
    view->detach_editor();
    editor.reset();
    gate.open();
    BackgroundQueue::join_retired();
    fake.post.drain();
    EXPECT_EQ(view->total_frames, estimated_total);
    view.reset();
  }
  // The piece held saw the stop; only the restart search's try at the walk
  // (stopped before its first piece) and the cache's look followed, of the
  // 30-odd pieces of the whole walk.
  EXPECT_LE(pieces_after.load(), 2);
  EXPECT_EQ(DeMuxerCache::instance().count_of(path.c_str()), 0);
}

}  // namespace
