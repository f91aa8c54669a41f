#include "tasks.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <thread>

namespace kav {

TaskRuntime::~TaskRuntime() {
  request_stop();
  wait_idle(std::chrono::seconds(5));
}

void TaskRuntime::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  {
    std::lock_guard l(mu_);
    ++running_;
  }
  auto token = stop_.get_token();
  std::thread([this, name = std::move(name), fn = std::move(fn), token]() mutable {
    try {
      fn(token);
    } catch (const std::exception& e) {
      spdlog::warn("task {} ended with an uncaught error: {}", name, e.what());
    } catch (...) {
      spdlog::warn("task {} ended with an uncaught error", name);
    }
    std::lock_guard l(mu_);
    --running_;
    cv_.notify_all();
  }).detach();
}

bool TaskRuntime::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, timeout, [this] { return running_ == 0; });
}

void TaskRuntime::request_stop() { stop_.request_stop(); }

std::size_t TaskRuntime::running() const {
  std::lock_guard l(mu_);
  return running_;
}

}  // namespace kav
