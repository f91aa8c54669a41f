#pragma once
// A program's state and dispatcher, every command registered, pointed at a hostile agent of
// their own. The agent goes and the program's tasks stop before the state does, so no task
// outlives what it reads.
#include <chrono>
#include <string>

#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "hostile_agent.hpp"
#include "test_app.hpp"

namespace kav::test {

struct AppAgainstHostile {
  AppAgainstHostile(const std::string& id, const std::string& name, TestAppOptions options = {})
      : app(nullptr, options), dispatcher(app.state) {
    app.point_at_port(id, name, agent.port());
    register_all_commands(dispatcher);
  }
  ~AppAgainstHostile() {
    agent.kill();
    app.services->tasks->request_stop();
    app.services->tasks->wait_idle(std::chrono::seconds(20));
  }
  AppAgainstHostile(const AppAgainstHostile&) = delete;
  AppAgainstHostile& operator=(const AppAgainstHostile&) = delete;

  HostileAgent agent;
  TestApp app;
  Dispatcher dispatcher;
};

}  // namespace kav::test
