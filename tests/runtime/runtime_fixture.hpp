#pragma once
// Shared set-up of the runtime tests: a fake agent, a private fake `ostrel` first on
// PATH, an isolated HOME, and the dispatcher over a test state.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_ostrel.hpp"
#include "commands/runtime/local_runtime.hpp"
#include "test_app.hpp"

namespace kav::test {

inline std::string original_path() {
  static const std::string path = [] {
    const char* p = std::getenv("PATH");
    return std::string(p != nullptr ? p : "/usr/bin:/bin");
  }();
  return path;
}

class RuntimeFixture : public ::testing::Test {
 protected:
  RuntimeFixture()
      : path_env_("PATH", fake.dir().string() + ":" + original_path()),
        home_env_("HOME", make_home()),
        ostrel_home_env_("OSTREL_HOME", std::nullopt),
        app(&agent) {
    install_gateway_routes(agent);
    dispatcher = std::make_unique<Dispatcher>(app.state);
    register_all_commands(*dispatcher);
  }
  ~RuntimeFixture() override {
    stop_sidecar(app.state);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // Points the active connection's gateway (or dashboard) at another host and port.
  void set_gateway(const std::string& host, int port) {
    app.edit_config([&](AppConfig& c) {
      for (auto& g : c.gateway.groups) {
        if (g.id == c.gateway.active_group_id) g.gateway = EndpointConfig{host, false, static_cast<std::uint16_t>(port)};
      }
    });
  }
  void set_dashboard(const std::string& host, int port) {
    app.edit_config([&](AppConfig& c) {
      for (auto& g : c.gateway.groups) {
        if (g.id == c.gateway.active_group_id) g.dashboard = EndpointConfig{host, false, static_cast<std::uint16_t>(port)};
      }
    });
  }
  // A local gateway that refuses connections: the probe fails and may launch.
  int refuse_gateway() {
    int port = unused_local_port();
    set_gateway("127.0.0.1", port);
    return port;
  }

  kav::Reply call(const std::string& name, Json args = Json::object()) { return dispatcher->call(name, std::move(args)); }

  std::filesystem::path home() const { return home_; }

  FakeAgent agent;
  FakeOstrel fake;

 private:
  std::string make_home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kav-rt-home-XXXXXX").string();
    home_ = mkdtemp(pattern.data());
    return home_.string();
  }
  std::filesystem::path home_;
  ScopedEnv path_env_;
  ScopedEnv home_env_;
  ScopedEnv ostrel_home_env_;

 public:
  TestApp app;
  std::unique_ptr<Dispatcher> dispatcher;
};

inline void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

}  // namespace kav::test
