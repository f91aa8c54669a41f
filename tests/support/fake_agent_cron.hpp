#pragma once
// The dashboard's scheduled routines for the fake agent. Job objects are kept as the
// server sends them, and the seeded ones use the different member spellings of older and
// newer servers; the whole feature can be missing (404 or 405) as on an older server.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "base/json.hpp"

namespace kav::test {

struct FakeCronBackend {
  mutable std::mutex mu;
  std::vector<Json> jobs;
  // Runs per job id, newest first, as the runs route answers them.
  std::map<std::string, std::vector<Json>> runs;
  // How the list is wrapped: "array", "jobs" or "data".
  std::string list_shape = "jobs";
  // Status of a server without routines (nullopt: the feature is there).
  std::optional<int> absent;
  // Requests received: "pause a1", "resume a1", "trigger a1", "delete a1".
  std::vector<std::string> actions;
  // Runs started again of routines that failed (each gets its own run time).
  int reruns = 0;
};

void seed_cron(FakeCronBackend& backend);

std::shared_ptr<FakeCronBackend> install_cron_routes_with_backend(FakeAgent& agent, bool seed = true);
void install_cron_routes(FakeAgent& agent);

}  // namespace kav::test
