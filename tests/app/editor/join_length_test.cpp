// Joined recordings in the player: a join of many GOPs whose parts' time
// codes jump ahead at each join (one of them with a GOP header's code
// damaged) opens with the sum of its parts, End lands on the last frame
// and shows it.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/shell/background_queue.h"
#include "app/shell/mpeg_editor_adapter.h"
#include "demux/demuxer_cache.h"
#include "demux/length_scan.h"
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

// The editor as a window opens it: its length from samples, the walk to come.
std::unique_ptr<IEditor> open_estimated(const std::string& path) {
  LengthEstimateScope window_open;
  std::unique_ptr<IEditor> editor = MpegEditorAdapter::open(path, 0);
  if (editor) editor->set_bmp_depth(24);
  return editor;
}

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

// The window's open answers from samples (the first frame at once); the
// walk over every GOP header then runs in the background. Before it ends a
// save waits; after it the count is the sum of the parts, End moves to the
// new last frame, and the frame shown meanwhile keeps its number and its
// picture.
TEST(PlayerJoinLength, EstimatedOpenTakesTheWalkedCountBeforeASave) {
  for (const char* name : {"jk_ahead20.m2v", "jk_ahead60.m2v", "jk_aheaddamaged.m2v"}) {
    SCOPED_TRACE(name);
    TSUPPORT_NEED_FIXTURES(name);
    FakePlatform fake;
    BackgroundReads reads;
    // A fresh name: the caches hold no exact count of it yet.
    const std::string path = tsupport::temp_dir() + "/estimated_" + name;
    ASSERT_TRUE(tsupport::write_file(path, tsupport::read_file(tsupport::fixture(name))));
    std::unique_ptr<IEditor> editor = open_estimated(path);
    ASSERT_NE(editor, nullptr);
    RecordingHost host;
    int total_at_save = -1;
    host.on_save = [&] {
      total_at_save = editor->get_total_frames();
      return true;
    };
    EditorSettings settings;
    CQuarvelPlayerView view(&settings, &host);
    ASSERT_EQ(view.attach_editor(editor.get(), 1), 1);
    ASSERT_TRUE(view.length_walk_pending());
    view.position_changed(100, 1);
    ASSERT_EQ(view.frame_slot().get().frame, 100);
    const std::vector<uint8_t> shown = view.frame_slot().get().bits;
    ASSERT_TRUE(view.run_command(pcmd::kSave));
    EXPECT_EQ(host.saves, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (view.length_walk_pending() && std::chrono::steady_clock::now() < until)
      if (fake.post.drain() == 0) std::this_thread::yield();
    ASSERT_FALSE(view.length_walk_pending());
    EXPECT_EQ(host.saves, 1);
    EXPECT_EQ(total_at_save, 3 * 240);
    EXPECT_EQ(view.total_frames, 3 * 240);
    EXPECT_EQ(view.mark_out, 3 * 240 - 1);
    EXPECT_EQ(view.current_frame, 100);
    EXPECT_EQ(view.frame_slot().get().bits, shown);
    view.key_down(0x23);  // End
    EXPECT_EQ(view.current_frame, 3 * 240 - 1);
    EXPECT_EQ(editor->get_curr_frame_offset(), 3 * 240 - 1);
    EXPECT_TRUE(view.frame_slot().get().valid);
    view.detach_editor();
  }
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
