#include "tasks.hpp"

#include <spdlog/spdlog.h>

#include <exception>

namespace kav {

TaskRuntime::TaskRuntime(std::size_t max_workers) : max_workers_(max_workers == 0 ? 1 : max_workers) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  std::lock_guard l(mu_);
  if (shutting_down_) {
    spdlog::debug("task {} not started: the program is shutting down", name);
    return;
  }
  ++running_;
  queue_.push_back(Job{std::move(name), std::move(fn)});
  if (idle_workers_ == 0 && threads_.size() < max_workers_) {
    threads_.emplace_back([this] { work(); });
  } else {
    cv_.notify_one();
  }
}

void TaskRuntime::work() {
  std::unique_lock l(mu_);
  for (;;) {
    ++idle_workers_;
    cv_.wait(l, [this] { return shutting_down_ || !queue_.empty(); });
    --idle_workers_;
    if (queue_.empty()) return;  // shutting down with nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    auto token = stop_.get_token();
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
    --running_;
    idle_cv_.notify_all();
  }
}

bool TaskRuntime::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  return idle_cv_.wait_for(l, timeout, [this] { return running_ == 0; });
}

void TaskRuntime::request_stop() { stop_.request_stop(); }

void TaskRuntime::shutdown() {
  std::vector<std::thread> threads;
  std::deque<Job> dropped;
  {
    std::lock_guard l(mu_);
    shutting_down_ = true;
    dropped.swap(queue_);
    running_ -= dropped.size();
    threads.swap(threads_);
  }
  stop_.request_stop();
  cv_.notify_all();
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
  return running_;
}

std::size_t TaskRuntime::workers() const {
  std::lock_guard l(mu_);
  return threads_.size();
}

}  // namespace kav
