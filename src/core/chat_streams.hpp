#pragma once
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace kav {

// The shared cancel handle of one chat stream, held by the registry and by the one task
// that follows the stream.
//
// A wake-up (a stop by the user, or a newer message for the same session) is sticky:
// it requests `stop` once and for all, so a task that is posting the run or opening its
// stream when it arrives still sees it at its next wait. Every wait of the task watches
// `stop_token()`.
struct ChatStreamHandle {
  std::atomic<bool> cancelled{false};
  std::mutex mu;
  std::condition_variable wake;
  std::optional<std::string> run_id;  // under mu; the gateway run id once known
  // Set once, before the wake-up, when a newer message took the registry slot: the
  // task then stops its run and emits nothing more.
  std::atomic<bool> replaced{false};
  std::stop_source stop;

  void cancel() {
    cancelled.store(true);
    stop.request_stop();
    std::lock_guard l(mu);
    wake.notify_all();
  }
  // A newer message took the session's slot.
  void replace() {
    replaced.exchange(true);
    cancel();
  }
  bool is_replaced() const { return replaced.load(); }
  std::stop_token stop_token() const { return stop.get_token(); }

  // The gateway run id, empty while unknown.
  std::string current_run_id() {
    std::lock_guard l(mu);
    return run_id.value_or(std::string());
  }
  void set_run_id(std::string id) {
    std::lock_guard l(mu);
    run_id = std::move(id);
  }
};

struct ChatStreams {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<ChatStreamHandle>> by_session;
};

}  // namespace kav
