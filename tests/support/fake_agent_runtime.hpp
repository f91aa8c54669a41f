#pragma once
// The runtime side of the fake agent: the dashboard's profiles (list, soul, create,
// delete, switch, status) and the gateway's runtime information (capabilities,
// telemetry, artifacts, detailed health) and approval decisions.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "base/json.hpp"

namespace kav::test {

struct FakeRuntimeBackend {
  mutable std::mutex mu;
  // Profile objects as the dashboard lists them.
  std::vector<Json> profiles;
  std::string active = "default";
  std::string soul = "# Soul\n\nNombre del Agente: Lía\n\n## Personalidad\nCercana y precisa.\n";
  // Decisions received on "/v1/runs/{run}/approval": {run, choice, request_id}.
  std::vector<Json> decisions;
  bool require_cookie = true;  // dashboard routes answer 401 without a Cookie header
};

// Two profiles: "default" (running) and "ventas" ("Ventas y clientes").
void seed_profiles(FakeRuntimeBackend& backend);

void install_runtime_routes(FakeAgent& agent, std::shared_ptr<FakeRuntimeBackend> backend);
// With a fresh seeded backend.
void install_runtime_routes(FakeAgent& agent);

}  // namespace kav::test
