#pragma once
// The dashboard extension's pending actions, tool policies and open sign-in sessions for
// the fake agent, each able to be missing the way an older server is (404 or 405).
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "base/json.hpp"

namespace kav::test {

struct FakeAccionesBackend {
  mutable std::mutex mu;
  // Action objects as the server sends them (optional members vary between actions).
  std::vector<Json> pendientes;
  // Policy objects {herramienta, servicio, decision}.
  std::vector<Json> politicas;
  // Decisions received: action id -> decision; "pedir-siempre" requests by action id.
  std::map<std::string, std::string> decididas;
  std::vector<std::string> pedidas_siempre;
  // Status of a server without the feature (nullopt: the feature is there).
  std::optional<int> acciones_absent;
  std::optional<int> politicas_absent;
};

struct FakeSesionesAbiertasBackend {
  mutable std::mutex mu;
  // {id, dispositivo, actual, ultimo_uso, recordada}; the "actual" one is never closed.
  std::vector<Json> sesiones;
  std::optional<int> absent;
};

void seed_acciones(FakeAccionesBackend& backend);
void seed_sesiones_abiertas(FakeSesionesAbiertasBackend& backend);

std::shared_ptr<FakeAccionesBackend> install_acciones_routes_with_backend(FakeAgent& agent, bool seed = true);
std::shared_ptr<FakeSesionesAbiertasBackend> install_sesiones_abiertas_routes_with_backend(FakeAgent& agent,
                                                                                          bool seed = true);
void install_acciones_routes(FakeAgent& agent);
void install_sesiones_abiertas_routes(FakeAgent& agent);

}  // namespace kav::test
