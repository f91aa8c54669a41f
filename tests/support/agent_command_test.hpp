#pragma once
// The shape every command suite against the fake agent shares: a fake agent, an app state
// pointed at it, a dispatcher, and calls that report a failed or unexpected answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "test_app.hpp"

namespace kav::test {

class AgentCommandTest : public ::testing::Test {
 protected:
  // The state and dispatcher go before the agent they talk to.
  void TearDown() override {
    dispatcher.reset();
    app.reset();
    agent.reset();
  }

  kav::Reply call(const std::string& name, Json args = Json::object()) { return dispatcher->call(name, std::move(args)); }
  Json ok(const std::string& name, Json args = Json::object()) {
    kav::Reply r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << " failed: " << r.value.dump();
    return r.value;
  }
  // The rejection's {kind, message}.
  Json fails(const std::string& name, Json args = Json::object()) {
    kav::Reply r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " unexpectedly answered " << r.value.dump();
    return r.value;
  }

  std::unique_ptr<FakeAgent> agent;
  std::unique_ptr<TestApp> app;
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace kav::test
