// Tests of windows that read in the background: queues made meanwhile read
// off the test's thread, and the window's loop runs until a read is over.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/shell/background_queue.h"
#include "platform/fakes.h"

struct BackgroundReads {
  BackgroundReads() { BackgroundQueue::set_background_default(true); }
  ~BackgroundReads() {
    BackgroundQueue::set_background_default(false);
    BackgroundQueue::join_retired();
  }
};

// Runs what the reads post until reading() ends (a real read: slow under
// the thread checker).
inline void settle_reads(FakeUiPost& post, const std::function<bool()>& reading) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (reading() && std::chrono::steady_clock::now() < until)
    if (post.drain() == 0) std::this_thread::yield();
  ASSERT_FALSE(reading());
}
