#pragma once
// A complete AppState for tests: a temporary data folder, an in-memory keyring, a
// ManualClock (retry waits and polls take no real time), recorded events, and the
// active connection pointed at a FakeAgent.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "fake_agent.hpp"
#include "base/json.hpp"
#include "platform/events.hpp"
#include "platform/keyring.hpp"
#include "core/state.hpp"

namespace kav::test {

// Keeps every emitted event.
class RecordingEvents final : public EventSink {
 public:
  struct Event {
    std::string window;  // empty for emit()
    std::string name;
    Json payload;
  };
  void emit(const std::string& name, const Json& payload) override;
  void emit_to(const std::string& window, const std::string& name, const Json& payload) override;
  std::vector<Event> events() const;
  std::vector<Json> payloads(const std::string& name) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

struct TestAppOptions {
  bool api_key = true;         // store kFakeApiKey as "kav-api-key"
  bool session_cookie = true;  // store kFakeSessionCookie as "kav-session-cookie"
  std::uint64_t timeout_ms = 30000;
};

class TestApp {
 public:
  // Built the way the set-up hook builds the state (configuration, HTTP clients,
  // database). With an agent, the stored group "fake" (its gateway and dashboard) is active.
  explicit TestApp(const FakeAgent* agent = nullptr, TestAppOptions options = {});
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // Stores and activates the group "fake" for the agent's two servers.
  void point_at(const FakeAgent& agent);
  // Stores (in place of one of that id) and activates a group whose gateway and dashboard are
  // one loopback server on `port`: the misbehaving agents serve both from one port.
  void point_at_port(const std::string& id, const std::string& name, int port);
  // Replaces the configuration in memory (not saved).
  void edit_config(const std::function<void(AppConfig&)>& edit);
  AppConfig config() const;

  void set_api_key(const std::string& key);
  void set_session_cookie(const std::string& cookie);
  std::optional<std::string> keyring_value(const std::string& entry) const;

  std::filesystem::path data_dir;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<MemoryKeyring> keyring;
  std::shared_ptr<RecordingEvents> events;
  std::shared_ptr<Services> services;
  AppState state;
};

}  // namespace kav::test
