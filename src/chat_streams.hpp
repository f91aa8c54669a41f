#pragma once
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kav {

// The shared cancel handle of one chat stream.
struct ChatStreamHandle {
  std::atomic<bool> cancelled{false};
  std::mutex mu;
  std::condition_variable wake;
  std::optional<std::string> run_id;  // under mu

  void cancel() {
    cancelled.store(true);
    std::lock_guard l(mu);
    wake.notify_all();
  }
};

struct ChatStreams {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<ChatStreamHandle>> by_session;
};

}  // namespace kav
