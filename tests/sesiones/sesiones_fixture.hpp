/*
 * Builds on AgentCommandTest: SetUp fills the agent, app and dispatcher that the base class
 * declares and later releases. Tests reach the fake server's sessions through backend, and the
 * app's database through the SQL helpers, which lock it themselves.
 */
#pragma once
// A state pointed at a fake agent with the seeded session routes, and the session and
// search commands bound.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/busqueda.hpp"
#include "commands/sesiones.hpp"
#include "core/db.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_agent_sessions.hpp"
#include "agent_command_test.hpp"
#include "test_app.hpp"

namespace kav::test {

class SesionesTest : public AgentCommandTest {
 protected:
  // The routes are installed before the app receives the agent's pointer, and the dispatcher comes
  // last because it needs the app's state.
  void SetUp() override {
    agent = std::make_unique<FakeAgent>();
    install_gateway_routes(*agent);
    backend = install_sessions_routes_with_backend(*agent, true);
    app = std::make_unique<TestApp>(agent.get());
    dispatcher = std::make_unique<Dispatcher>(app->state);
    register_sesiones_commands(*dispatcher);
    register_busqueda_commands(*dispatcher);
  }


  // Takes the place of the health answer installed in SetUp.
  void set_gateway_version(const std::string& version) {
    agent->on(Role::Gateway, "GET", "/v1/health", Reply::json({{"status", "ok"}, {"version", version}}));
  }

  static std::vector<std::string> ids_of(const Json& list) {
    std::vector<std::string> ids;
    for (const auto& s : list) ids.push_back(s.contains("id") ? s["id"].get<std::string>() : "?");
    return ids;
  }

  void exec_sql(const std::string& sql) {
    std::lock_guard l(app->state.db->mu);
    app->state.db->conn.exec(sql);
  }
  // One column of every row of a query, as text ("NULL" for NULL).
  std::vector<std::string> column(const std::string& sql) {
    // Declared before the statement, so the statement is finalized before the lock is released.
    std::lock_guard l(app->state.db->mu);
    SQLite::Statement q(app->state.db->conn, sql);
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).isNull() ? "NULL" : q.getColumn(0).getString());
    return out;
  }
  std::string scalar(const std::string& sql) {
    auto c = column(sql);
    // Keeps an empty result distinct from a NULL value, which column gives as "NULL".
    return c.empty() ? "<no row>" : c.front();
  }

  std::shared_ptr<FakeSessionsBackend> backend;
};

}  // namespace kav::test
