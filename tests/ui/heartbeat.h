// The window thread's heartbeat for tests of windows that read slowly: a
// 10 ms timer and the longest gap between its beats, the post into Qt's
// event loop the program uses, and a read slowed to 50 ms per MiB.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "platform/fakes.h"
#include "platform/ui_post.h"

// Posts into Qt's event loop, as the program's UiPost does.
class QtLoopPost : public UiPost {
 public:
  void post(std::function<void()> f) override;
};

// A 10 ms timer on the window thread and the longest gap between its beats.
class Heartbeat {
 public:
  Heartbeat();
  void restart();
  // The worst gap since the last restart, printed with what was timed and
  // how many gaps reached 50 ms (one on a long run is the machine's stall
  // as often as the program's).
  qint64 worst(const char* what) const;

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0, worst_ = 0;
  int late_ = 0;
};

// The slowed files' size in MiB: 8 here, 4096 for bench/window_heartbeat.sh.
int slowed_mib();
// A file read at 50 ms per MiB.
void slowed_read(int mib = slowed_mib());
// The wait for a slowed read: each 50 ms sleep overshoots on a loaded
// machine (a 4 GB read took 209 s of its 204.8).
int read_wait_ms();

// Tests whose windows post into Qt's loop; background reads joined and the
// settings put back at their end.
class HeartbeatTest : public ::testing::Test {
 protected:
  HeartbeatTest();
  ~HeartbeatTest() override;
  FakePlatform fake;
  QtLoopPost post;
  PlatformServices previous;
};
