#pragma once
// A signed-out application pointed at a fake agent whose dashboard knows one workspace
// account, with every command registered.
#include <gtest/gtest.h>

#include "core/credentials.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_agent_auth.hpp"
#include "test_app.hpp"

namespace kav::test {

// The dispatcher's answer (not the fake agent's Reply).
using Answer = kav::Reply;

class AuthFixture : public ::testing::Test {
 protected:
  AuthFixture() { register_all_commands(dispatcher); }

  Answer call(const std::string& name, Json args = Json::object()) { return dispatcher.call(name, std::move(args)); }

  Json login_args(const std::string& password = kFakePassword, bool remember = true) {
    return {{"username", kFakeUsername}, {"password", password}, {"remember", remember}};
  }

  // The kind of a rejection ("" for a success).
  static std::string kind_of(const Answer& r) {
    return r.ok || !r.value.is_object() ? std::string() : r.value.value("kind", std::string("?"));
  }

  std::optional<std::string> entry(const char* name) const { return app.keyring_value(name); }
  bool signed_in() const { return app.state.authenticated->load(); }

  FakeAgent agent;
  std::shared_ptr<FakeAuthBackend> backend = install_auth_routes_with_backend(agent);
  TestApp app{&agent, TestAppOptions{.api_key = false, .session_cookie = false}};
  Dispatcher dispatcher{app.state};
};

}  // namespace kav::test
