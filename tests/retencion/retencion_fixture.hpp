#pragma once
// A state pointed at a fake agent with the seeded sessions, the retention extension, the
// pending actions and the open sign-in sessions, and their commands bound.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/acciones.hpp"
#include "commands/retencion.hpp"
#include "commands/sesiones.hpp"
#include "commands/sesiones_abiertas.hpp"
#include "dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_agent_acciones.hpp"
#include "fake_agent_retencion.hpp"
#include "fake_agent_sessions.hpp"
#include "test_app.hpp"

namespace kav::test {

class RetencionTest : public ::testing::Test {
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
  Json fails(const std::string& name, Json args = Json::object()) {
    kav::Reply r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " unexpectedly answered " << r.value.dump();
    return r.value;
  }
  // Requests that reached the dashboard under "/kav".
  std::size_t kav_requests() const {
    std::size_t n = 0;
    for (const auto& r : agent->requests())
      if (r.path.rfind("/kav", 0) == 0) ++n;
    return n;
  }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& s : ok("list_sessions")) ids.push_back(s["id"]);
    return ids;
  }

  std::unique_ptr<FakeAgent> agent;
  std::shared_ptr<FakeSessionsBackend> sessions;
  std::shared_ptr<FakeRetencionBackend> retencion;
  std::shared_ptr<FakeAccionesBackend> acciones;
  std::shared_ptr<FakeSesionesAbiertasBackend> abiertas;
  std::unique_ptr<TestApp> app;
  std::unique_ptr<Dispatcher> dispatcher;
};

inline Json internal_error(const std::string& text) { return {{"kind", "internal"}, {"message", "internal error: " + text}}; }

}  // namespace kav::test
