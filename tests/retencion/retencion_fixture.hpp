/*
 * Builds, for each test, a fake agent inside the test process, an application state pointed at it
 * and a dispatcher that holds four groups of commands. The steps depend on each other: the agent
 * gets its routes, the application is built on the agent, and the dispatcher is built on the
 * application's state. The backends returned by the route installers are kept so that a test can
 * reach the data behind the commands. A test can then compare what a command answers with what the
 * agent was asked.
 */
#pragma once
// A state pointed at a fake agent with the seeded sessions, the retention extension, the
// pending actions and the open sign-in sessions, and their commands bound.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/acciones.hpp"
#include "commands/retencion.hpp"
#include "commands/sesiones.hpp"
#include "commands/sign_in_sessions.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_agent_acciones.hpp"
#include "fake_agent_retencion.hpp"
#include "fake_agent_sessions.hpp"
#include "agent_command_test.hpp"
#include "test_app.hpp"

namespace kav::test {

class RetencionTest : public AgentCommandTest {
 protected:
  void SetUp() override {
    agent = std::make_unique<FakeAgent>();
    install_gateway_routes(*agent);
    sessions = install_sessions_routes_with_backend(*agent, true);
    retencion = install_retencion_routes_with_backend(*agent, true);
    acciones = install_acciones_routes_with_backend(*agent, true);
    abiertas = install_sesiones_abiertas_routes_with_backend(*agent, true);
    app = std::make_unique<TestApp>(agent.get());
    dispatcher = std::make_unique<Dispatcher>(app->state);
    register_sesiones_commands(*dispatcher);
    register_retencion_commands(*dispatcher);
    register_acciones_commands(*dispatcher);
    register_sesiones_abiertas_commands(*dispatcher);
  }

  // Requests that reached the dashboard under "/kav".
  std::size_t kav_requests() const {
    std::size_t n = 0;
    // Searching backwards from position 0 can match only at the start, so "/kav/x" counts and
    // "/api/kav" does not.
    for (const auto& r : agent->requests())
      if (r.path.rfind("/kav", 0) == 0) ++n;
    return n;
  }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& s : ok("list_sessions")) ids.push_back(s["id"]);
    return ids;
  }

  std::shared_ptr<FakeSessionsBackend> sessions;
  std::shared_ptr<FakeRetencionBackend> retencion;
  std::shared_ptr<FakeAccionesBackend> acciones;
  std::shared_ptr<FakeSesionesAbiertasBackend> abiertas;
};

inline Json internal_error(const std::string& text) { return {{"kind", "internal"}, {"message", "internal error: " + text}}; }

}  // namespace kav::test
