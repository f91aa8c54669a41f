#pragma once
// The dashboard's integrations extension for the fake agent: a catalogue of sign-in
// services, a connect that hands out a browser address and finishes on the server's own
// pace (after a few more reads of the list, as when the person signs in elsewhere), and a
// disconnect. The extension can be missing (404/405) or switched off (503).
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "base/json.hpp"

namespace kav::test {

struct FakeIntegracionesBackend {
  mutable std::mutex mu;
  // Services as the list answers them ({servicio, nombre, categoria, marca?, estado, nivel, incluida}).
  std::vector<Json> servicios;
  bool puede_gestionar = true;
  // Status of a server without the extension (nullopt: it is there).
  std::optional<int> absent;
  // How many further reads of the list a started connection stays "pendiente".
  int reads_until_connected = 2;
  // Connections started and not finished yet: service -> reads left.
  std::map<std::string, int> pending;
  // Requests received: "conectar gmail", "desconectar gmail".
  std::vector<std::string> actions;
  std::string dashboard_base;
};

void seed_integraciones(FakeIntegracionesBackend& backend);

std::shared_ptr<FakeIntegracionesBackend> install_integraciones_routes_with_backend(FakeAgent& agent, bool seed = true);
void install_integraciones_routes(FakeAgent& agent);

}  // namespace kav::test
