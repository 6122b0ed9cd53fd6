// Files a window opens are read off the window thread: the window thread
// gets control back at once, the result arrives through UiPost, and an open
// cancelled (program closing) makes no window and leaks nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/shell/background_queue.h"
#include "app/shell/command_ids.h"
#include "app/shell/editor_app.h"
#include "app/shell/editor_settings.h"
#include "counting_host.h"
#include "foundation/read_stop.h"
#include "fake_editor.h"
#include "platform/fakes.h"
#include "support.h"
#include "thread_gate.h"

namespace {

using Gate = tsupport::ThreadGate;

// Runs posts until `want` results came back (the reader thread posts them).
void drain_until(FakeUiPost& post, const std::function<bool()>& want) {
  for (int i = 0; i < 200000 && !want(); ++i) {
    if (post.drain() == 0) std::this_thread::yield();
  }
}

struct Counted {
  static std::atomic<int> alive;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
std::atomic<int> Counted::alive{0};

// A queue destroyed at a test's end leaves its reader to finish alone, as
// the program's do until it ends: join them before the process ends, as the
// program does, or the thread checker counts them as leaked.
struct JoinRetiredReaders : ::testing::Environment {
  void TearDown() override { BackgroundQueue::join_retired(); }
};
[[maybe_unused]] ::testing::Environment* const kJoinRetiredReaders =
    ::testing::AddGlobalTestEnvironment(new JoinRetiredReaders);

TEST(BackgroundQueue, ResultsRunOnTheWindowThreadInOrder) {
  FakePlatform platform;
  BackgroundQueue queue(false);
  std::vector<int> seen;
  std::vector<bool> busy;
  queue.set_busy_observer([&](bool b) { busy.push_back(b); });
  const std::thread::id window = std::this_thread::get_id();
  for (int i = 0; i < 3; ++i)
    queue.add([&, i, window]() -> std::function<void()> {
      EXPECT_NE(std::this_thread::get_id(), window);
      return [&, i, window] {
        EXPECT_EQ(std::this_thread::get_id(), window);
        seen.push_back(i);
      };
    });
  EXPECT_EQ(queue.pending(), 3);
  drain_until(platform.post, [&] { return seen.size() == 3; });
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(queue.pending(), 0);
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

// A result whose finishing shows a modal box runs the window's events
// meanwhile: the next file's result waits until that box is answered, so
// each message comes by itself and in order.
TEST(BackgroundQueue, AResultWaitsWhileTheOneBeforeShowsItsBox) {
  FakePlatform platform;
  BackgroundQueue queue(false);
  std::vector<std::string> order;
  std::atomic<bool> second_read{false};
  queue.add([&]() -> std::function<void()> {
    return [&] {
      order.push_back("first shown");
      // The box's own event loop, until the second result has come.
      for (int i = 0; i < 200000 && !(second_read && platform.post.pending() == 0); ++i)
        if (platform.post.drain() == 0) std::this_thread::yield();
      order.push_back("first answered");
    };
  });
  queue.add([&]() -> std::function<void()> {
    second_read = true;
    return [&] { order.push_back("second shown"); };
  });
  drain_until(platform.post, [&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<std::string>{"first shown", "first answered", "second shown"}));
  EXPECT_EQ(queue.pending(), 0);
}

TEST(BackgroundQueue, CancelledOrDestroyedQueueDropsResultsAndWhatTheyHold) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "queue destroyed" : "queue cancelled");
    FakePlatform platform;
    Gate gate;
    bool ran = false;
    auto queue = std::make_unique<BackgroundQueue>(false);
    queue->add([&]() -> std::function<void()> {
      auto made = std::make_shared<Counted>();
      gate.pass();
      return [&ran, made] { ran = true; };
    });
    queue->add([&]() -> std::function<void()> { return [&ran] { ran = true; }; });
    gate.wait_for_arrivals();
    if (destroy) {
      queue.reset();  // does not wait for the reader
      gate.open();
      BackgroundQueue::join_retired();
    } else {
      queue->cancel();
      EXPECT_EQ(queue->pending(), 0);
      gate.open();
      queue.reset();
      BackgroundQueue::join_retired();
    }
    platform.post.drain();
    EXPECT_FALSE(ran);
    EXPECT_EQ(Counted::alive.load(), 0);
  }
}

// A long read under way (a walk over a large file, asking read_stopped()
// between its pieces) ends once the queue is cancelled or goes, so the
// program's exit joins it at once; a piece added after a cancel reads on.
TEST(BackgroundQueue, CancelledOrDestroyedQueueStopsTheLongReadUnderWay) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "queue destroyed" : "queue cancelled");
    FakePlatform platform;
    Gate gate;
    std::atomic<bool> stopped_before{true}, ended{false}, later_stopped{true};
    auto queue = std::make_unique<BackgroundQueue>(false);
    queue->add([&]() -> std::function<void()> {
      stopped_before = read_stopped();
      gate.pass();
      while (!read_stopped()) std::this_thread::yield();
      ended = true;
      return nullptr;
    });
    gate.wait_for_arrivals();
    EXPECT_FALSE(stopped_before.load());
    if (destroy) {
      queue.reset();
    } else {
      queue->cancel();
      bool later_shown = false;
      queue->add([&]() -> std::function<void()> {
        later_stopped = read_stopped();
        return [&later_shown] { later_shown = true; };
      });
      gate.open();
      drain_until(platform.post, [&] { return later_shown; });
      EXPECT_TRUE(later_shown);
      EXPECT_FALSE(later_stopped.load());
      queue.reset();
    }
    gate.open();
    BackgroundQueue::join_retired();
    EXPECT_TRUE(ended.load());
  }
}

class BackgroundOpenTest : public ::testing::Test {
 protected:
  BackgroundOpenTest() : app_(gated_factory()) {
    editor_settings() = EditorSettings();
    app_.set_window_host(&host_);
    app_.set_input_probe(fake_input_probe());
    app_.init_instance();
    app_.open_in_background([this](bool b) { busy_.push_back(b); });
  }
  ~BackgroundOpenTest() override {
    gate_.open();
    editor_settings() = EditorSettings();
  }

  EditorFactory gated_factory() {
    EditorFactory inner = fake_editor_factory();
    return [this, inner](const std::string& path, int size) {
      if (path.find("slow") != std::string::npos) gate_.pass();
      return inner(path, size);
    };
  }
  std::string movie(const std::string& name) {
    const std::string path = tsupport::test_dir() + "/" + name;
    EXPECT_TRUE(write_fake_movie(path, 50));
    return path;
  }
  void settle() {
    drain_until(platform_.post, [this] { return app_.opens_under_way() == 0; });
  }

  FakePlatform platform_;
  Gate gate_;
  // The app's reader is joined once the app has gone, before the fakes go.
  struct Joiner {
    ~Joiner() { BackgroundQueue::join_retired(); }
  } joiner_;
  CountingWindowHost host_;
  std::vector<bool> busy_;
  CEditorApp app_;
};

TEST_F(BackgroundOpenTest, WindowThreadGoesOnWhileAFileIsRead) {
  const std::string slow = movie("slow.mpg");
  EXPECT_EQ(app_.open_input_file(slow, 0, 0, 0), 1);
  gate_.wait_for_arrivals();
  // The reader is held: the window thread has its control back, no window yet.
  EXPECT_EQ(host_.windows, 0);
  EXPECT_EQ(app_.opens_under_way(), 1);
  EXPECT_EQ(busy_, std::vector<bool>{true});
  gate_.open();
  settle();
  EXPECT_EQ(host_.windows, 1);
  EXPECT_EQ(app_.editor_count(), 1);
  EXPECT_EQ(app_.recent_files().at(0), slow);
  EXPECT_EQ(busy_, (std::vector<bool>{true, false}));
}

TEST_F(BackgroundOpenTest, OpensUnderWayCountTowardsTheEditorLimit) {
  const std::string slow = movie("slow.mpg");
  for (int i = 0; i < CEditorApp::kEditorCapacity; ++i) ASSERT_EQ(app_.open_input_file(slow, 0, 0, 0), 1);
  EXPECT_EQ(app_.open_input_file(slow, 0, 0, 0), 0);
  EXPECT_EQ(platform_.prompter.last_text(), "Maximum number of editors: 16");
  gate_.open();
  settle();
  EXPECT_EQ(app_.editor_count(), CEditorApp::kEditorCapacity);
}

TEST_F(BackgroundOpenTest, FileThatVanishesOrIsDamagedWhileReadIsReportedOnce) {
  const std::string dir = tsupport::test_dir();
  const struct {
    const char* name;
    std::function<void(const std::string&)> meanwhile;
    const char* tail;
  } cases[] = {
      {"slow_vanishing.mpg", [](const std::string& p) { ::unlink(p.c_str()); }, ">: cannot open to read\n"},
      {"slow_damaged.mpg", [](const std::string& p) { std::ofstream(p) << "\x00\x01 garbage"; },
       ">: not a valid input file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The check before the reading passes; the file changes while the
    // reader waits in the engine's open.
    const std::string path = movie(c.name);
    platform_.prompter.shown.clear();
    Gate gate;
    EditorFactory inner = fake_editor_factory();
    CEditorApp app([&](const std::string& p, int size) {
      gate.pass();
      return inner(p, size);
    });
    app.set_window_host(&host_);
    app.set_input_probe(fake_input_probe());
    app.open_in_background();
    ASSERT_EQ(app.open_input_file(path, 0, 0, 0), 1);
    gate.wait_for_arrivals();
    c.meanwhile(path);
    gate.open();
    drain_until(platform_.post, [&] { return app.opens_under_way() == 0; });
    ASSERT_EQ(platform_.prompter.shown.size(), 1u);
    EXPECT_EQ(platform_.prompter.shown[0].text, "<" + path + c.tail);
    EXPECT_EQ(app.editor_count(), 0);
    // The window stays usable: the next file opens.
    ASSERT_EQ(app.open_input_file(movie("next.mpg"), 0, 0, 0), 1);
    drain_until(platform_.post, [&] { return app.opens_under_way() == 0; });
    EXPECT_EQ(app.editor_count(), 1);
    EXPECT_EQ(platform_.prompter.shown.size(), 1u);
  }
}

TEST_F(BackgroundOpenTest, ClosingWhileAFileIsReadMakesNoWindow) {
  EXPECT_EQ(app_.open_input_file(movie("slow.mpg"), 0, 0, 0), 1);
  gate_.wait_for_arrivals();
  EXPECT_TRUE(app_.confirm_close());
  EXPECT_EQ(app_.opens_under_way(), 0);
  EXPECT_EQ(busy_, (std::vector<bool>{true, false}));
  gate_.open();
  // Whatever the reader posts now is dropped.
  for (int i = 0; i < 1000; ++i) platform_.post.drain();
  EXPECT_EQ(host_.windows, 0);
  EXPECT_EQ(app_.editor_count(), 0);
}

TEST_F(BackgroundOpenTest, DroppedAndRecentFilesAreCheckedOffTheWindowThread) {
  const std::string dir = tsupport::test_dir();
  const std::string good = movie("good.mpg");
  const std::string junk = dir + "/junk.mpg";
  std::ofstream(junk) << "junk";
  app_.open_dropped_files({junk, good});
  settle();
  EXPECT_EQ(platform_.prompter.last_text(), "<" + junk + ">: not a valid input file\n");
  EXPECT_EQ(app_.editor_count(), 1);

  // A recent file that no longer reads leaves the list once its open ends.
  const std::string gone = movie("gone.mpg");
  ASSERT_EQ(app_.open_input_file(gone, 0, 0, 0), 1);
  settle();
  ASSERT_EQ(app_.recent_files().at(0), gone);
  ::unlink(gone.c_str());
  app_.commands().run(cmd::kRecentFile1);
  settle();
  EXPECT_EQ(platform_.prompter.last_text(), "<" + gone + ">: cannot open to read\n");
  EXPECT_NE(app_.recent_files().at(0), gone);
}

// The Video Clipboard's clips and the Video Clip List's lists make their
// editors off the window thread, readied there (display settings, frame,
// name); a clip whose file went is told once, on the window thread.
TEST_F(BackgroundOpenTest, ClipboardAndClipListEditorsAreMadeOffTheWindowThread) {
  std::vector<FakeEditor*> made;
  const EditorClipFactory inner = fake_clip_factory(&made);
  const std::thread::id window = std::this_thread::get_id();
  std::atomic<int> made_on_window{0};
  app_.set_clip_factory([&, inner, window](const EClip& clip, int size) {
    if (std::this_thread::get_id() == window) ++made_on_window;
    if (std::string(clip.clips[0].get_file_name()).find("slow") != std::string::npos) gate_.pass();
    return inner(clip, size);
  });
  const auto clip_of = [](const std::string& path, const char* name) {
    EClip c;
    c.clips.assign(1, Clip{});
    c.clips[0].set_file_name(path.c_str());
    c.file_name = path;
    c.name = name;
    c.header[1] = 7;
    return c;
  };
  const std::string slow = movie("slow.mpg");
  int cannot_open = 0;
  app_.open_clipboard_clip(clip_of(slow, "board"), [&] { ++cannot_open; });
  app_.on_clip_list_event(clip_of(slow, ""));
  gate_.wait_for_arrivals();
  EXPECT_EQ(host_.windows, 0);
  EXPECT_EQ(app_.opens_under_way(), 2);
  gate_.open();
  settle();
  EXPECT_EQ(made_on_window.load(), 0);
  ASSERT_EQ(host_.windows, 2);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->name, "board");
  EXPECT_EQ(made[0]->current, 7);
  EXPECT_EQ(made[1]->current, 7);
  EXPECT_EQ(app_.entry(0)->title, slow);
  EXPECT_EQ(app_.entry(1)->title.rfind("Clip List #", 0), 0u);
  EXPECT_EQ(cannot_open, 0);

  const std::string gone = movie("gone.mpg");
  ::unlink(gone.c_str());
  app_.open_clipboard_clip(clip_of(gone, ""), [&] {
    EXPECT_EQ(std::this_thread::get_id(), window);
    ++cannot_open;
  });
  EXPECT_EQ(cannot_open, 0);
  settle();
  EXPECT_EQ(cannot_open, 1);
  EXPECT_EQ(host_.windows, 2);
  EXPECT_TRUE(platform_.prompter.shown.empty());
}

TEST_F(BackgroundOpenTest, ClosingWhileAClipIsReadMakesNoWindowAndReleasesItsEditor) {
  std::vector<FakeEditor*> made;
  const EditorClipFactory inner = fake_clip_factory(&made);
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> seen = alive;
  // The request the reader holds keeps this factory (and its token) alive.
  app_.set_clip_factory([this, inner, alive](const EClip& clip, int size) {
    (void)alive;
    gate_.pass();
    return inner(clip, size);
  });
  EClip list;
  list.clips.assign(1, Clip{});
  list.clips[0].set_file_name(movie("slow.mpg").c_str());
  int cannot_open = 0;
  app_.open_clipboard_clip(list, [&] { ++cannot_open; });
  app_.on_clip_list_event(list);
  gate_.wait_for_arrivals();
  EXPECT_TRUE(app_.confirm_close());
  EXPECT_EQ(app_.opens_under_way(), 0);
  app_.set_clip_factory(nullptr);
  alive.reset();
  gate_.open();
  for (int i = 0; i < 200000 && !seen.expired(); ++i)
    if (platform_.post.drain() == 0) std::this_thread::yield();
  for (int i = 0; i < 1000; ++i) platform_.post.drain();
  EXPECT_TRUE(seen.expired());
  EXPECT_EQ(host_.windows, 0);
  EXPECT_EQ(cannot_open, 0);
}

}  // namespace
