/*
 * Keeps one optional deadline per thread, which scopes set and put back and the other functions
 * turn into time left.
 */
#include "core/command_deadline.hpp"

namespace kav {

namespace {
thread_local std::optional<CommandClock::time_point> current_deadline;
}  // namespace

std::optional<CommandClock::time_point> command_deadline() { return current_deadline; }

CommandDeadlineScope::CommandDeadlineScope(std::optional<CommandClock::time_point> deadline)
    : before_(current_deadline) {
  current_deadline = deadline;
}

CommandDeadlineScope::~CommandDeadlineScope() { current_deadline = before_; }

std::optional<std::chrono::milliseconds> command_time_left() {
  if (!current_deadline) return std::nullopt;
  // Rounded up, so 0.3 ms left counts as 1 ms and zero means the limit is reached.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*current_deadline - CommandClock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

bool command_deadline_passed() {
  auto left = command_time_left();
  return left && left->count() == 0;
}

std::chrono::milliseconds command_time_limit(std::chrono::milliseconds per_attempt) {
  // With 10 s per attempt the limit is 31.2 s.
  return per_attempt * 3 + std::chrono::milliseconds(1200);
}

}  // namespace kav
