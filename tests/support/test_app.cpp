/*
 * Assembles an application state on fake services and takes it apart again. The constructor makes
 * a temporary folder, fills the services with a manual clock, an in-memory keyring and an event
 * recorder, builds the state from them, and only then edits the configuration and stores
 * credentials. The test and the state share the same fakes through shared pointers, so a test can
 * steer or inspect them while the application code runs.
 */
#include "test_app.hpp"

#include <unistd.h>

#include <atomic>
#include <random>

#include <fmt/format.h>

#include "app/state_setup.hpp"
#include "core/credentials.hpp"

namespace kav::test {

// The empty window name marks a broadcast. The lock lets background tasks emit while the test
// reads.
void RecordingEvents::emit(const std::string& name, const Json& payload) {
  std::lock_guard l(mu_);
  events_.push_back({"", name, payload});
}

void RecordingEvents::emit_to(const std::string& window, const std::string& name, const Json& payload) {
  std::lock_guard l(mu_);
  events_.push_back({window, name, payload});
}

// Returns a copy made under the lock, so later events don't change what the caller is looking at.
std::vector<RecordingEvents::Event> RecordingEvents::events() const {
  std::lock_guard l(mu_);
  return events_;
}

// Matches by name alone, so broadcasts and events sent to one window come back together, in order
// of arrival.
std::vector<Json> RecordingEvents::payloads(const std::string& name) const {
  std::lock_guard l(mu_);
  std::vector<Json> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e.payload);
  }
  return out;
}

void RecordingEvents::clear() {
  std::lock_guard l(mu_);
  events_.clear();
}

namespace {
std::filesystem::path make_temp_dir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Process id, counter and random number keep parallel test processes and several apps in one
    // process apart, as in "kav-test-4242-0-0000abcd".
    auto dir = base / fmt::format("kav-test-{}-{}-{:08x}", ::getpid(), counter++, rd());
    std::error_code ec;
    // create_directory() returns false for a folder that already exists, so a taken name leads to
    // another try instead of a shared folder. Other errors are retried too, up to 100 attempts.
    if (std::filesystem::create_directory(dir, ec)) return dir;
  }
  throw std::runtime_error("cannot create a temporary data folder");
}
}  // namespace

TestApp::TestApp(const FakeAgent* agent, TestAppOptions options) {
  data_dir = make_temp_dir();
  clock = std::make_shared<ManualClock>();
  keyring = std::make_shared<MemoryKeyring>();
  events = std::make_shared<RecordingEvents>();
  services = std::make_shared<Services>();
  // A subfolder of the temporary one, so removing data_dir at the end takes everything with it.
  services->data_dir = data_dir / "com.vantorel.kav";
  services->clock = clock;
  services->keyring = keyring;
  services->events = events;
  // The services must be filled in by now. The steps below work on the built state: they change
  // its configuration and write credentials through it.
  state = build_app_state(services);
  edit_config([&](AppConfig& c) { c.gateway.timeout_ms = options.timeout_ms; });
  if (agent != nullptr) point_at(*agent);
  if (options.api_key) set_api_key(kFakeApiKey);
  if (options.session_cookie) set_session_cookie(kFakeSessionCookie);
}

TestApp::~TestApp() {
  if (services && services->tasks) {
    // Tasks are asked to stop, given up to 10 seconds to go idle and shut down before the folder
    // is removed, so they don't lose their files while still working.
    services->tasks->request_stop();
    services->tasks->wait_idle(std::chrono::seconds(10));
    services->tasks->shutdown();
  }
  // The error_code form keeps a failed removal from throwing out of the destructor, which would
  // end the test process.
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);
}

void TestApp::point_at(const FakeAgent& agent) {
  edit_config([&](AppConfig& c) {
    EndpointGroup g;
    g.id = "fake";
    g.name = "Agente de prueba";
    g.dashboard = EndpointConfig{"127.0.0.1", false, static_cast<std::uint16_t>(agent.dashboard_port())};
    g.gateway = EndpointConfig{"127.0.0.1", false, static_cast<std::uint16_t>(agent.gateway_port())};
    auto& groups = c.gateway.groups;
    // Dropping an older "fake" first means repeated calls leave one such group, holding the latest
    // agent's ports; other groups stay.
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const EndpointGroup& x) { return x.id == "fake"; }),
                 groups.end());
    groups.push_back(g);
    c.gateway.active_group_id = "fake";
  });
}

void TestApp::point_at_port(const std::string& id, const std::string& name, int port) {
  edit_config([&](AppConfig& c) {
    EndpointGroup g;
    g.id = id;
    g.name = name;
    g.dashboard = EndpointConfig{"127.0.0.1", false, static_cast<std::uint16_t>(port)};
    // One server plays both roles, so requests meant for the gateway and the dashboard arrive in
    // the same log.
    g.gateway = g.dashboard;
    auto& groups = c.gateway.groups;
    groups.erase(std::remove_if(groups.begin(), groups.end(), [&](const EndpointGroup& x) { return x.id == id; }),
                 groups.end());
    groups.push_back(g);
    c.gateway.active_group_id = id;
  });
}

void TestApp::edit_config(const std::function<void(AppConfig&)>& edit) {
  // The callback runs with the configuration locked, so it should be short and must not call
  // edit_config() itself.
  std::unique_lock l(state.config->mu);
  edit(state.config->value);
}

AppConfig TestApp::config() const { return config_snapshot(state); }

// As a sign-in stores them: a deletion still on its way leaves the new value alone.
void TestApp::set_api_key(const std::string& key) { write_keyring_entry(state, kKeyringApiKey, key); }
void TestApp::set_session_cookie(const std::string& cookie) {
  write_keyring_entry(state, kKeyringSessionCookie, cookie);
}

// Reads the in-memory keyring directly, not through the state, so a test sees what was really
// stored.
std::optional<std::string> TestApp::keyring_value(const std::string& entry) const { return keyring->read(entry); }

}  // namespace kav::test
