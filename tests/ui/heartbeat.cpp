/*
 * Measures how long the window thread goes between the beats of a 10 ms QTimer, keeping the worst
 * gap and the count of gaps of 50 ms or more since the last restart. slowed_read stands in for a
 * slow file by sleeping 50 ms per MiB. The MiB count comes from TAMSEL_HEARTBEAT_MIB when that is
 * positive, and is 8 otherwise. HeartbeatTest installs a post into Qt's loop as the platform's
 * post for its lifetime, then puts the previous one back.
 */
#include "tests/ui/heartbeat.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/shell/background_queue.h"
#include "app/shell/editor_settings.h"

void QtLoopPost::post(std::function<void()> f) {
  QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
}

Heartbeat::Heartbeat() {
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    const qint64 now = clock_.elapsed();
    worst_ = std::max(worst_, now - last_);
    if (now - last_ >= 50) ++late_;
    last_ = now;
  });
  clock_.start();
  timer_.start(10);
}

void Heartbeat::restart() {
  last_ = clock_.elapsed();
  worst_ = 0;
  late_ = 0;
}

qint64 Heartbeat::worst(const char* what) const {
  std::printf("[heartbeat] %s: worst gap %lld ms (%d of 50 ms or more)\n", what, static_cast<long long>(worst_), late_);
  return worst_;
}

int slowed_mib() {
  const char* v = std::getenv("TAMSEL_HEARTBEAT_MIB");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 8;
}

void slowed_read(int mib) {
  for (int i = 0; i < mib; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// With the default 8 MiB, the wait is 8 * 60 + 5000 = 5480 ms.
int read_wait_ms() { return slowed_mib() * 60 + 5000; }

HeartbeatTest::HeartbeatTest() {
  PlatformServices s;
  s.post = &post;
  previous = install_platform(s);
}

HeartbeatTest::~HeartbeatTest() {
  BackgroundQueue::join_retired();
  install_platform(previous);
  editor_settings() = EditorSettings();
}
