#pragma once
// The asynchronous runtime: asynchronous commands and the program's own background
// tasks. Bodies may block (HTTP, child processes), so they run on bounded pools of
// worker threads; a task past its pool's bound waits in line for a free worker. Every
// task sees a stop token; shutdown() stops them all and joins every worker, so nothing
// runs once the state the tasks use is destroyed.
//
// Three pools: one answers commands, one holds what lives for minutes (a run and its
// polling, the presence listener, the sign-in's loopback listener, the doctor), and a
// small one takes the program's own short errands (a run's stop request, the deletion of
// forgotten credentials, a stopped runtime's grace time). However many long tasks there
// are, they never take a thread that answers a command or delay a stop.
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

enum class TaskKind { Command, Long, Short };

class TaskRuntime {
 public:
  // Enough for every command a page may have in flight; a hostile page cannot make the
  // program start more threads.
  static constexpr std::size_t kDefaultWorkers = 32;
  // Runs of many sessions at once, the presence listener and a sign-in or a doctor
  // beside them. Past this, a new long task waits for one to end.
  static constexpr std::size_t kDefaultLongWorkers = 64;
  // Short errands, each bounded by its own request or store limit.
  static constexpr std::size_t kDefaultShortWorkers = 8;

  explicit TaskRuntime(std::size_t max_workers = kDefaultWorkers, std::size_t max_long_workers = kDefaultLongWorkers,
                       std::size_t max_short_workers = kDefaultShortWorkers);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `fn` on a worker of the command pool. `name` only shows in logs. After
  // shutdown() the task is dropped unrun and the answer is false.
  bool spawn(std::string name, std::function<void(std::stop_token)> fn);
  // The same on the pool of long-lived tasks.
  bool spawn_long(std::string name, std::function<void(std::stop_token)> fn);
  bool spawn(TaskKind kind, std::string name, std::function<void(std::stop_token)> fn);
  // Calls fn(i) once for each i below `count`, on the calling thread and on at most
  // `helpers` tasks of `kind`, and returns once every call has ended. A helper that gets
  // a worker only after every index was taken returns at once, so the call never waits
  // for a free worker: with the pool busy, the calling thread does the work alone.
  void for_each_index(TaskKind kind, std::size_t count, std::size_t helpers, const std::function<void(std::size_t)>& fn);
  // Waits until no task runs or waits, or the timeout passes; true when idle.
  bool wait_idle(std::chrono::milliseconds timeout);
  // Asks every task, running or to come, to stop (they see their stop_token).
  void request_stop();
  // Stops every task, drops those still waiting, and joins every worker. Idempotent.
  void shutdown();
  // Tasks running or waiting for a worker, in every pool.
  std::size_t running() const;
  // Worker threads started so far in every pool (never more than the bounds).
  std::size_t workers() const;
  // The same for one pool.
  std::size_t running(TaskKind kind) const;
  std::size_t workers(TaskKind kind) const;

 private:
  struct Job {
    std::string name;
    std::function<void(std::stop_token)> fn;
  };
  struct Pool {
    std::size_t max_workers;
    std::deque<Job> queue;
    std::vector<std::thread> threads;
    std::size_t idle_workers = 0;
    std::size_t running = 0;  // running + queued
    std::condition_variable cv;  // work arrived, or shutting down
  };
  void work(Pool& pool);
  Pool& pool_of(TaskKind kind) { return kind == TaskKind::Long ? long_ : kind == TaskKind::Short ? short_ : commands_; }
  const Pool& pool_of(TaskKind kind) const {
    return kind == TaskKind::Long ? long_ : kind == TaskKind::Short ? short_ : commands_;
  }

  mutable std::mutex mu_;
  std::condition_variable idle_cv_;  // a task ended
  Pool commands_;
  Pool long_;
  Pool short_;
  bool shutting_down_ = false;
  std::stop_source stop_;
};

}  // namespace kav
