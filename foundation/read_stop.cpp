/*
 * Keeps a per-thread stack of stop predicates: each ReadStopScope pushes itself when built and
 * pops when destroyed, so scopes must end in reverse order.
 */
#include "foundation/read_stop.h"

#include <utility>

namespace {
thread_local const ReadStopScope* innermost = nullptr;
std::function<void()>& stop_hook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void set_read_stop_hook(std::function<void()> hook) { stop_hook() = std::move(hook); }

ReadStopScope::ReadStopScope(std::function<bool()> stopped) : stopped_(std::move(stopped)), outer_(innermost) {
  innermost = this;
}

ReadStopScope::~ReadStopScope() { innermost = outer_; }

bool read_stopped() {
  // The hook runs first; then the scopes are asked from innermost outwards, and the first that
  // says stop ends the walk.
  if (stop_hook()) stop_hook()();
  for (const ReadStopScope* s = innermost; s; s = s->outer_)
    if (s->stopped_ && s->stopped_()) return true;
  return false;
}
