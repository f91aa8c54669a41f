/*
 * Runs queued functions on three pools of worker threads that grow on demand up to a fixed bound.
 * spawn queues a job and starts or wakes a worker, work takes jobs in order of arrival, and
 * shutdown drops what is still queued and joins the threads. One mutex guards the queues, counters
 * and thread lists of all the pools, and it is released while a job's body runs.
 */
#include "base/tasks.hpp"

#include <spdlog/spdlog.h>

#include <exception>

namespace kav {

TaskRuntime::TaskRuntime(std::size_t max_workers, std::size_t max_long_workers, std::size_t max_short_workers) {
  // A bound of 0 becomes 1, since a pool without workers would queue its jobs and run none of
  // them.
  commands_.max_workers = max_workers == 0 ? 1 : max_workers;
  long_.max_workers = max_long_workers == 0 ? 1 : max_long_workers;
  short_.max_workers = max_short_workers == 0 ? 1 : max_short_workers;
}

TaskRuntime::~TaskRuntime() { shutdown(); }

bool TaskRuntime::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  return spawn(TaskKind::Command, std::move(name), std::move(fn));
}

bool TaskRuntime::spawn_long(std::string name, std::function<void(std::stop_token)> fn) {
  return spawn(TaskKind::Long, std::move(name), std::move(fn));
}

bool TaskRuntime::spawn(TaskKind kind, std::string name, std::function<void(std::stop_token)> fn) {
  std::lock_guard l(mu_);
  if (shutting_down_) {
    spdlog::debug("task {} not started: the program is shutting down", name);
    return false;
  }
  Pool& pool = pool_of(kind);
  // Counted from the moment of queueing, so wait_idle cannot report idle between this call and the
  // job's start.
  ++pool.running;
  pool.queue.push_back(Job{std::move(name), std::move(fn)});
  if (pool.idle_workers == 0 && pool.threads.size() < pool.max_workers) {
    // The new thread blocks on mu_ until this call releases it. Capturing the pool by reference
    // works because the pools are members and the destructor joins the workers.
    pool.threads.emplace_back([this, &pool] { work(pool); });
  } else {
    // At the bound there may be nobody to wake; the job then stays queued until a worker finishes
    // its current one and looks again.
    pool.cv.notify_one();
  }
  return true;
}

void TaskRuntime::work(Pool& pool) {
  std::unique_lock l(mu_);
  for (;;) {
    ++pool.idle_workers;
    pool.cv.wait(l, [&] { return shutting_down_ || !pool.queue.empty(); });
    --pool.idle_workers;
    if (pool.queue.empty()) return;  // shutting down with nothing left
    Job job = std::move(pool.queue.front());
    pool.queue.pop_front();
    // All jobs share one stop source, which cannot be reset: after request_stop, a new job starts
    // with its token already stopped.
    auto token = stop_.get_token();
    // Bodies run unlocked so that they may call spawn or running themselves.
    l.unlock();
    try {
      job.fn(token);
    } catch (const std::exception& e) {
      spdlog::warn("task {} ended with an uncaught error: {}", job.name, e.what());
    } catch (...) {
      spdlog::warn("task {} ended with an uncaught error", job.name);
    }
    // The body's captures (state, responders) go before the task counts as ended.
    job = Job{};
    l.lock();
    --pool.running;
    idle_cv_.notify_all();
  }
}

void TaskRuntime::for_each_index(TaskKind kind, std::size_t count, std::size_t helpers,
                                 const std::function<void(std::size_t)>& fn) {
  // Shared ownership lets a late helper outlive the call. The pointer fn refers to the caller's
  // argument, so it is followed only after an index was claimed, which the caller waits for.
  struct Shared {
    std::mutex mu;
    std::condition_variable done;
    std::size_t next = 0;
    std::size_t in_flight = 0;
    bool closed = false;  // the caller has returned: late helpers touch nothing
    std::size_t count = 0;
    const std::function<void(std::size_t)>* fn = nullptr;
  };
  auto shared = std::make_shared<Shared>();
  shared->count = count;
  shared->fn = &fn;
  auto work = [](const std::shared_ptr<Shared>& s) {
    for (;;) {
      std::size_t i = 0;
      {
        std::lock_guard l(s->mu);
        if (s->closed || s->next >= s->count) return;
        // Claiming the index and raising in_flight happen under one lock; otherwise the caller
        // could see no indices left and nothing in flight while a call was about to begin.
        i = s->next++;
        ++s->in_flight;
      }
      try {
        (*s->fn)(i);
      } catch (...) {
        // The caller's function owns its failures; one escaping must not end the worker.
      }
      std::lock_guard l(s->mu);
      --s->in_flight;
      s->done.notify_all();
    }
  };
  // The caller takes a share too, so at most count - 1 helpers are useful: 3 items with 8 helpers
  // allowed start 2. A refused spawn just leaves more to the caller.
  for (std::size_t h = 0; h < helpers && h + 1 < count; ++h) {
    if (!spawn(kind, "helper", [shared, work](std::stop_token) { work(shared); })) break;
  }
  work(shared);
  std::unique_lock l(shared->mu);
  shared->done.wait(l, [&] { return shared->in_flight == 0 && shared->next >= shared->count; });
  shared->closed = true;
}

// A task that calls this counts itself as running, so it would wait out the whole timeout.
bool TaskRuntime::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  return idle_cv_.wait_for(l, timeout, [this] { return commands_.running + long_.running + short_.running == 0; });
}

void TaskRuntime::request_stop() { stop_.request_stop(); }

void TaskRuntime::shutdown() {
  // Threads and dropped jobs are moved out and handled after the lock is released: workers need
  // mu_ to finish, and destroying a job's captures may call back into the runtime.
  std::vector<std::thread> threads;
  std::deque<Job> dropped;
  {
    std::lock_guard l(mu_);
    shutting_down_ = true;
    for (Pool* pool : {&commands_, &long_, &short_}) {
      // Queued jobs will not reach the decrement in work, so they are subtracted here, before the
      // queue is emptied.
      pool->running -= pool->queue.size();
      for (auto& job : pool->queue) dropped.push_back(std::move(job));
      pool->queue.clear();
      for (auto& t : pool->threads) threads.push_back(std::move(t));
      pool->threads.clear();
    }
  }
  stop_.request_stop();
  commands_.cv.notify_all();
  long_.cv.notify_all();
  short_.cv.notify_all();
  idle_cv_.notify_all();
  dropped.clear();
  for (auto& t : threads) {
    // The last owner of the runtime may be one of its own tasks: that worker cannot
    // join itself and ends on its own once its task returns.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

std::size_t TaskRuntime::running() const {
  std::lock_guard l(mu_);
  return commands_.running + long_.running + short_.running;
}

// Drops to 0 after shutdown, which empties the thread lists.
std::size_t TaskRuntime::workers() const {
  std::lock_guard l(mu_);
  return commands_.threads.size() + long_.threads.size() + short_.threads.size();
}

std::size_t TaskRuntime::running(TaskKind kind) const {
  std::lock_guard l(mu_);
  return pool_of(kind).running;
}

std::size_t TaskRuntime::workers(TaskKind kind) const {
  std::lock_guard l(mu_);
  return pool_of(kind).threads.size();
}

}  // namespace kav
