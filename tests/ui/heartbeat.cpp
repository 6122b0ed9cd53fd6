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

namespace {

// The window thread's time on a processor and waiting in the run queue for
// one, in microseconds (zero where the kernel keeps no such count).
struct ThreadTimes {
  qint64 ran = 0, queued = 0;
};

ThreadTimes thread_times() {
  ThreadTimes t;
  if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
    long long ran = 0, queued = 0;
    if (std::fscanf(f, "%lld %lld", &ran, &queued) == 2) t = {ran / 1000, queued / 1000};
    std::fclose(f);
  }
  return t;
}

}  // namespace

Heartbeat::Heartbeat() {
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    const qint64 now = clock_.elapsed();
    const ThreadTimes t = thread_times();
    const qint64 ran = (t.ran - last_ran_) / 1000, queued = (t.queued - last_queued_) / 1000;
    if (now - last_ > worst_) {
      worst_ = now - last_;
      worst_gap_ran_ = ran;
      worst_gap_queued_ = queued;
    }
    worst_ran_ = std::max(worst_ran_, ran);
    if (now - last_ >= 50) ++late_;
    last_ = now;
    last_ran_ = t.ran;
    last_queued_ = t.queued;
  });
  clock_.start();
  restart();
  timer_.start(10);
}

void Heartbeat::restart() {
  last_ = clock_.elapsed();
  const ThreadTimes t = thread_times();
  last_ran_ = t.ran;
  last_queued_ = t.queued;
  worst_ = worst_ran_ = worst_gap_ran_ = worst_gap_queued_ = 0;
  late_ = 0;
}

qint64 Heartbeat::worst(const char* what) const {
  std::printf("[heartbeat] %s: worst gap %lld ms (%d of 50 ms or more; in it the window thread ran %lld ms and "
              "waited %lld ms for a processor); longest run between two beats %lld ms\n",
              what, static_cast<long long>(worst_), late_, static_cast<long long>(worst_gap_ran_),
              static_cast<long long>(worst_gap_queued_), static_cast<long long>(worst_ran_));
  return worst_;
}

int slowed_mib() {
  const char* v = std::getenv("TAMSEL_HEARTBEAT_MIB");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 8;
}

void slowed_read(int mib) {
  for (int i = 0; i < mib; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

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
