#include "engine/copy_ahead.h"

#include <algorithm>
#include <chrono>

#include "foundation/bsfile.h"

namespace {

// Pieces of the size of a trim's buffer: progress reports and stop checks
// come as often as with its own copy.
constexpr uint64_t kPiece = 1 << 20;

}  // namespace

CopyAhead::CopyAhead(BSFile& out, BSFile& in, JobControl& ctl, uint64_t lead, uint64_t from)
    : out_(out), in_(in), ctl_(ctl), from_(from), lead_(lead), thread_([this] { run(); }) {}

void CopyAhead::set_limit(uint64_t end) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = end;
    lead_ = end;
  }
  wake_.notify_all();
}

int64_t CopyAhead::take(uint64_t at, uint64_t chunk) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (at >= limit_) return 0;
  const uint64_t to = std::min(at + chunk, limit_);
  wake_.wait(lock, [&] { return copied_ >= to || ended_; });
  if (copied_ >= to) return int64_t(to - at);
  return stopped_ ? -2 : -1;
}

void CopyAhead::hold() {
  std::unique_lock<std::mutex> lock(mutex_);
  held_ = true;
  wake_.wait(lock, [&] { return !busy_ || ended_; });
}

void CopyAhead::go_on() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
  }
  wake_.notify_all();
}

uint64_t CopyAhead::halt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  return copied_;
}

void CopyAhead::run() {
  for (;;) {
    uint64_t at = 0, want = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Held, or paused by a command the caller has yet to see (it holds
      // the copy once it does): polled, as nothing signals a resume here.
      while (!quit_ && (held_ || ctl_.command() == JobCommand::pause || (copied_ >= lead_ && copied_ < limit_))) {
        if (held_ || copied_ >= lead_)
          wake_.wait(lock);
        else
          wake_.wait_for(lock, std::chrono::milliseconds(20));
      }
      stopped_ = ctl_.stop_requested();
      if (quit_ || stopped_ || copied_ >= limit_) break;
      busy_ = true;
      at = copied_;
      want = std::min<uint64_t>(kPiece, limit_ - at);
    }
    const size_t got = out_.copy_from(in_, FileOffset::from_u64(from_ + at), size_t(want));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      copied_ += got;
      busy_ = false;
    }
    wake_.notify_all();
    if (got != want) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  wake_.notify_all();
}
