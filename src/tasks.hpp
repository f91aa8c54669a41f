#pragma once
// The asynchronous runtime: asynchronous commands and the program's own background
// tasks. Bodies may block (HTTP, child processes), so each task gets its own thread;
// the runtime counts them so a headless caller can wait until all have ended.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

namespace kav {

class TaskRuntime {
 public:
  TaskRuntime() = default;
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `fn` on a new thread. `name` only shows in logs.
  void spawn(std::string name, std::function<void(std::stop_token)> fn);
  // Waits until no task runs or the timeout passes; true when idle.
  bool wait_idle(std::chrono::milliseconds timeout);
  // Asks every running task to stop (they see their stop_token).
  void request_stop();
  std::size_t running() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t running_ = 0;
  std::stop_source stop_;
};

}  // namespace kav
