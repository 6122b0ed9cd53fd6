// A player view over a FakeEditor with fake platform seams, and a host
// that records what the view asked of its window.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/editor/player_view.h"
#include "app/shell/editor_settings.h"
#include "fake_editor.h"
#include "platform/fakes.h"

struct RecordingHost : PlayerViewHost {
  int timer_starts = 0, timer_stops = 0, frames = 0, focus = 0;
  bool timer_running = false;
  std::vector<std::pair<int, int>> copies;
  void start_retry_timer(int ms) override {
    EXPECT_EQ(ms, 300);
    ++timer_starts;
    timer_running = true;
  }
  void stop_retry_timer() override {
    ++timer_stops;
    timer_running = false;
  }
  void frame_ready() override { ++frames; }
  void take_focus() override { ++focus; }
  void notify_copy(int start, int count) override { copies.emplace_back(start, count); }
  // The Insert dialog: runs inside_insert while it is open, then Cancel;
  // the clip lists handed to the open dialog, by frame count.
  std::function<void()> inside_insert;
  std::vector<int> insert_lists;
  bool run_insert_dialog(InsertParams*, const EClip&, std::string*, bool, double) override {
    if (inside_insert) inside_insert();
    return false;
  }
  // The Save dialog (on_save runs it; without one it is cancelled) and
  // GOP Trim; the jobs' states as the commands read them.
  std::function<bool()> on_save;
  int saves = 0, gop_trims = 0, closes = 0;
  JobCommandState save_state, trim_state;
  bool save() override {
    ++saves;
    return on_save ? on_save() : false;
  }
  bool gop_trim() override {
    ++gop_trims;
    return true;
  }
  JobCommandState save_job_state() override { return save_state; }
  JobCommandState trim_job_state() override { return trim_state; }
  void close_window() override { ++closes; }
  void refresh_insert_dialog(const EClip& clip) override {
    int n = 0;
    for (const Clip& c : clip.clips) n += c.count;
    insert_lists.push_back(n);
  }
};

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { make(100, 25.0); }
  void make(int frames, double rate) {
    view.reset();
    editor = std::make_unique<FakeEditor>(frames, 64, 48, rate);
    view = std::make_unique<CQuarvelPlayerView>(&settings, &host);
    ASSERT_EQ(view->attach_editor(editor.get(), 1), 1);
  }
  void set_marks(int in, int out, int insert) {
    view->mark_in = in;
    view->mark_out = out;
    view->insert_point = insert;
  }
  void go(int frame) {
    view->post_command(kCodeGoto, frame);
    ASSERT_EQ(editor->current, frame);
  }
  int count_calls(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : editor->calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

  FakePlatform fake;
  EditorSettings settings;
  RecordingHost host;
  std::unique_ptr<FakeEditor> editor;
  std::unique_ptr<CQuarvelPlayerView> view;
};
