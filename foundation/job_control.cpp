/*
 * Runs the control block's two sides. The window side stores a command word under the wake mutex
 * and notifies, and the job side calls checkpoint, which blocks while the word is pause and then
 * reports whether any stop is pending. finish writes the message before the release store of the
 * outcome, so a reader that sees a finished outcome also sees the message.
 */
#include "foundation/job_control.h"

#include <algorithm>
#include <chrono>

void JobControl::reset() {
  command_.store(0, std::memory_order_release);
  progress_.store(0.0, std::memory_order_release);
  result_.store(0, std::memory_order_release);
  message_.clear();
  outcome_.store(JobOutcome::running, std::memory_order_release);
}

void JobControl::set_command(JobCommand command) { set_command_word(static_cast<int32_t>(command)); }

void JobControl::set_command_word(int32_t word) {
  {
    // Taken so that a paused job between its check and its wait cannot miss
    // the wake-up.
    std::lock_guard<std::mutex> lock(wake_mutex_);
    command_.store(word, std::memory_order_release);
  }
  wake_.notify_all();
}

void JobControl::set_progress(double percent) {
  if (!(percent >= 0.0)) percent = 0.0;  // NaN too
  // With the line above, 150 becomes 100, while -3 and NaN end at 0.
  percent = std::min(percent, 100.0);
  progress_.store(percent, std::memory_order_release);
  if (callback_) callback_(percent);
}

bool JobControl::stop_requested() const {
  const int32_t c = command_word();
  // Any word but 0 or -4 stops, including unknown ones such as 7, and keep_output keeps the output
  // for all of them except -1.
  return c != static_cast<int32_t>(JobCommand::run) && c != static_cast<int32_t>(JobCommand::pause);
}

bool JobControl::keep_output() const {
  return stop_requested() && command_word() != static_cast<int32_t>(JobCommand::stop_delete);
}

void JobControl::wait_while_paused() {
  // Rechecked after every sleep or timed wait, since either can return with the job still paused.
  while (command() == JobCommand::pause) {
    if (sleep_) {
      sleep_(kPausePollMs);
      continue;
    }
    std::unique_lock<std::mutex> lock(wake_mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(kPausePollMs),
                   [this] { return command() != JobCommand::pause; });
  }
}

bool JobControl::checkpoint() {
  wait_while_paused();
  return stop_requested();
}

void JobControl::finish(JobOutcome outcome, int64_t result, std::string message) {
  if (finished()) return;
  message_ = std::move(message);
  result_.store(result, std::memory_order_release);
  outcome_.store(outcome, std::memory_order_release);
}

JobCommand JobControl::from_trim_bits(int32_t bits) {
  // Stop bits outrank pause: 24 maps to stop_delete, 40 to stop_keep, and 48 to stop_delete.
  if (bits & 16) return JobCommand::stop_delete;
  if (bits & 32) return JobCommand::stop_keep;
  if (bits & 8) return JobCommand::pause;
  return JobCommand::run;
}

int32_t JobControl::to_trim_bits(JobCommand command) {
  switch (command) {
    case JobCommand::run: return 0;
    case JobCommand::pause: return 8;
    case JobCommand::stop_delete: return 16;
    case JobCommand::stop_keep:
    // close shares 32 with stop_keep, so mapping it back gives stop_keep.
    case JobCommand::close: return 32;
  }
  // Reached only for a value outside the named enumerators, which is treated as stop and keep.
  return 32;
}

JobCommand JobControl::from_scan_bits(int32_t bits) {
  if (bits & (16 | 32)) return JobCommand::stop_keep;
  if (bits & 8) return JobCommand::pause;
  return JobCommand::run;
}

