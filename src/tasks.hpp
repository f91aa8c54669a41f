#pragma once
// The asynchronous runtime: asynchronous commands and the program's own background
// tasks. Bodies may block (HTTP, child processes), so they run on a bounded pool of
// worker threads; a task past the bound waits in line for a free worker. Every task
// sees a stop token; shutdown() stops them all and joins every worker, so nothing runs
// once the state the tasks use is destroyed.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kav {

class TaskRuntime {
 public:
  // Enough for every command a page may have in flight and the long tasks (runs,
  // presence) beside them; a hostile page cannot make the program start more threads.
  static constexpr std::size_t kDefaultWorkers = 32;

  explicit TaskRuntime(std::size_t max_workers = kDefaultWorkers);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `fn` on a worker. `name` only shows in logs. After shutdown() the task is
  // dropped unrun.
  void spawn(std::string name, std::function<void(std::stop_token)> fn);
  // Waits until no task runs or waits, or the timeout passes; true when idle.
  bool wait_idle(std::chrono::milliseconds timeout);
  // Asks every task, running or to come, to stop (they see their stop_token).
  void request_stop();
  // Stops every task, drops those still waiting, and joins every worker. Idempotent.
  void shutdown();
  // Tasks running or waiting for a worker.
  std::size_t running() const;
  // Worker threads started so far (never more than the bound).
  std::size_t workers() const;

 private:
  struct Job {
    std::string name;
    std::function<void(std::stop_token)> fn;
  };
  void work();

  const std::size_t max_workers_;
  mutable std::mutex mu_;
  std::condition_variable cv_;       // work arrived, or shutting down
  std::condition_variable idle_cv_;  // a task ended
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_workers_ = 0;
  std::size_t running_ = 0;  // running + queued
  bool shutting_down_ = false;
  std::stop_source stop_;
};

}  // namespace kav
