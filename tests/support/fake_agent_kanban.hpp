#pragma once
// The dashboard's kanban plugin for the fake agent. The board lists its tasks by column
// ("triage" … "done"); tasks are kept as the server sends them. Like the real board it
// refuses some transitions with 409 (a finished task must pass through "ready" before it
// goes anywhere else), and any answer can be replaced by a scripted one.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "base/json.hpp"

namespace kav::test {

struct FakeKanbanBackend {
  mutable std::mutex mu;
  std::vector<Json> tasks;
  int next_id = 1;
  // Answers given, one each, to the next task PATCHes instead of the board's own.
  std::deque<Reply> scripted_patches;
  // Statuses PATCHed, "id status", in arrival order.
  std::vector<std::string> moves;
};

std::shared_ptr<FakeKanbanBackend> install_kanban_routes_with_backend(FakeAgent& agent, bool seed = true);
void install_kanban_routes(FakeAgent& agent);

// The board's columns in its own order.
const std::vector<std::string>& fake_kanban_columns();

}  // namespace kav::test
