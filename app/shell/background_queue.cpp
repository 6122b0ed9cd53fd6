#include "app/shell/background_queue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "foundation/read_stop.h"
#include "platform/services.h"

struct BackgroundQueue::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<int, Work>> jobs;  // (generation, work)
  bool stop = false;
  // Raised by cancel(): results of older generations are dropped.
  std::atomic<int> generation{0};
  // Cleared when the queue goes (window thread, like the results' checks).
  bool queue_alive = true;
  // Window thread only. A result whose finishing shows a modal box runs a
  // nested event loop; results arriving meanwhile wait their turn, so the
  // user meets each file's message by itself and in order.
  bool delivering = false;
  std::deque<std::pair<int, std::function<void()>>> held;  // (generation, finishing)
};

namespace {

std::atomic<bool> background_default{false};
std::mutex retired_mutex;
// Never destroyed: a thread still reading at exit must not meet a vector
// being torn down.
std::vector<std::thread>& retired_threads() {
  static auto* threads = new std::vector<std::thread>;
  return *threads;
}

}  // namespace

void BackgroundQueue::set_background_default(bool on) { background_default = on; }

void BackgroundQueue::join_retired() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(retired_mutex);
    threads.swap(retired_threads());
  }
  for (std::thread& t : threads) t.join();
}

BackgroundQueue::BackgroundQueue() : BackgroundQueue(!background_default.load()) {}

BackgroundQueue::BackgroundQueue(bool synchronous) : synchronous_(synchronous), shared_(std::make_shared<Shared>()) {}

BackgroundQueue::~BackgroundQueue() {
  shared_->queue_alive = false;
  shared_->generation.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    shared_->jobs.clear();
  }
  shared_->held.clear();
  shared_->wake.notify_all();
  // The window closing never waits for a file being read.
  if (thread_.joinable()) {
    std::lock_guard<std::mutex> lock(retired_mutex);
    retired_threads().push_back(std::move(thread_));
  }
}

void BackgroundQueue::set_pending(int n) {
  const bool was_busy = pending_ > 0;
  pending_ = n;
  if (busy_observer_ && was_busy != (pending_ > 0)) busy_observer_(pending_ > 0);
}

void BackgroundQueue::add(Work work) {
  if (!work) return;
  set_pending(pending_ + 1);
  if (synchronous_) {
    std::function<void()> done = work();
    set_pending(pending_ - 1);
    if (done) done();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->jobs.emplace_back(shared_->generation.load(), std::move(work));
  }
  shared_->wake.notify_one();
  if (!thread_.joinable()) thread_ = std::thread(&BackgroundQueue::run, this, shared_);
}

void BackgroundQueue::cancel() {
  shared_->generation.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->jobs.clear();
  }
  set_pending(0);
}

void BackgroundQueue::run(BackgroundQueue* owner, std::shared_ptr<Shared> s) {
  for (;;) {
    std::pair<int, Work> job;
    {
      std::unique_lock<std::mutex> lock(s->mutex);
      s->wake.wait(lock, [&] { return s->stop || !s->jobs.empty(); });
      if (s->stop) return;
      job = std::move(s->jobs.front());
      s->jobs.pop_front();
    }
    const int generation = job.first;
    // A long read of a piece cancelled (or of a queue gone) ends at its
    // next piece instead of holding the program's exit.
    std::function<void()> done;
    {
      ReadStopScope stop([&s, generation] { return generation != s->generation.load(); });
      done = job.second();
    }
    // What the work made (an editor, say) is released by whoever drops the
    // result: this thread when cancelled meanwhile, else the window thread.
    job.second = nullptr;
    if (generation != s->generation.load()) continue;
    platform().post->post([owner, s, generation, done = std::move(done)]() mutable {
      s->held.emplace_back(generation, std::move(done));
      if (s->delivering) return;
      s->delivering = true;
      while (!s->held.empty()) {
        auto [from, finish] = std::move(s->held.front());
        s->held.pop_front();
        if (!s->queue_alive || from != s->generation.load()) continue;
        owner->set_pending(owner->pending_ - 1);
        if (finish) finish();
      }
      s->delivering = false;
    });
  }
}

namespace {
std::function<void()>& input_read_hook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void set_input_read_hook(std::function<void()> hook) { input_read_hook() = std::move(hook); }

bool read_input_then(BackgroundQueue& reads, std::function<std::function<bool()>()> read,
                     std::function<void(bool)> loaded) {
  auto taken = std::make_shared<bool>(false);
  reads.add([read = std::move(read), taken, loaded = std::move(loaded),
             hook = input_read_hook()]() -> std::function<void()> {
    if (hook) hook();
    std::function<bool()> take = read();
    return [take = std::move(take), taken, loaded] {
      *taken = take && take();
      if (loaded) loaded(*taken);
    };
  });
  return reads.pending() > 0 || *taken;
}
