#pragma once
// One time limit for a whole command's talk with the agent. Each request keeps its own
// limit per attempt; the command's limit bounds the sum of every attempt and wait of
// every request the command makes, so a slow agent cannot hold a command for minutes
// through one retry after another.
//
// The limit belongs to the thread that runs the command (the dispatcher sets it); a
// command that hands requests to threads of its own carries it over with a scope there.
#include <chrono>
#include <optional>

namespace kav {

using CommandClock = std::chrono::steady_clock;

// The current thread's command limit, if one is set.
std::optional<CommandClock::time_point> command_deadline();

// Sets the current thread's limit for its lifetime (nullopt: none), then puts back the
// one before.
class CommandDeadlineScope {
 public:
  explicit CommandDeadlineScope(std::optional<CommandClock::time_point> deadline);
  ~CommandDeadlineScope();
  CommandDeadlineScope(const CommandDeadlineScope&) = delete;
  CommandDeadlineScope& operator=(const CommandDeadlineScope&) = delete;

 private:
  std::optional<CommandClock::time_point> before_;
};

// Time left before the current thread's limit (zero once past); nullopt without a limit.
std::optional<std::chrono::milliseconds> command_time_left();
// Whether the current thread has a limit and it has passed.
bool command_deadline_passed();

// The limit of one command from the configured per-request limit: as long as one request
// may take with all its attempts and the waits between them (three attempts, 1.2 s).
std::chrono::milliseconds command_time_limit(std::chrono::milliseconds per_attempt);

}  // namespace kav
