/*
 * Keeps the tasks in one flat list and groups them into columns by their "status" whenever the
 * board is read. Creating, patching and deleting change that list under the backend's mutex, so
 * the next read of the board shows the result. A PATCH is first noted in `moves`, then answered
 * from the scripted queue if it holds anything, and only otherwise put through the board's own
 * rules.
 */
#include "fake_agent_kanban.hpp"

#include <algorithm>
#include <chrono>

namespace kav::test {

namespace {

Reply detail(const std::string& text, int status) { return Reply::json({{"detail", text}}, status); }

// Points into `tasks`: the caller holds the lock, and adding or erasing a task ends the pointer's
// validity.
Json* find_task(FakeKanbanBackend& b, const std::string& id) {
  for (auto& t : b.tasks) {
    if (t.value("id", "") == id) return &t;
  }
  return nullptr;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every column is listed, an empty one with an empty array; a task whose status names no column
// appears nowhere.
Json board_of(const FakeKanbanBackend& b) {
  Json columns = Json::array();
  for (const auto& name : fake_kanban_columns()) {
    Json tasks = Json::array();
    for (const auto& t : b.tasks) {
      if (t.value("status", "") == name) tasks.push_back(t);
    }
    columns.push_back({{"name", name}, {"tasks", tasks}});
  }
  return {{"columns", columns}, {"plugin", "kanban"}};
}

void seed(FakeKanbanBackend& b) {
  // As the agent writes them: some members missing, one made by the agent and running.
  b.tasks = {
      Json{{"id", "k-1"}, {"title", "Revisar el informe trimestral"}, {"body", "Comprobar las cifras de ventas"},
           {"status", "todo"}, {"priority", 2}, {"created_at", 1765900000}, {"comment_count", 0}},
      Json{{"id", "k-2"}, {"title", "Resumir correos"}, {"status", "running"}, {"assignee", "agent"},
           {"priority", 1}, {"created_at", 1765900100}},
      Json{{"id", "k-3"}, {"title", "Publicar el boletín"}, {"status", "done"}, {"completed_at", 1765900200}},
  };
  // The seeded tasks take k-1 to k-3, so the first one created is "k-4".
  b.next_id = 4;
}

}  // namespace

const std::vector<std::string>& fake_kanban_columns() {
  static const std::vector<std::string> columns = {"triage", "todo",    "scheduled", "ready",
                                                   "running", "blocked", "review",    "done"};
  return columns;
}

// Seeding needs no lock because no handler holds the backend yet; afterwards the handlers and the
// caller share it.
std::shared_ptr<FakeKanbanBackend> install_kanban_routes_with_backend(FakeAgent& agent, bool with_seed) {
  auto b = std::make_shared<FakeKanbanBackend>();
  if (with_seed) seed(*b);

  agent.on(Role::Dashboard, "GET", "/api/plugins/kanban/board", [b](const RecordedRequest&) {
    std::lock_guard l(b->mu);
    return Reply::json(board_of(*b));
  });
  agent.on(Role::Dashboard, "POST", "/api/plugins/kanban/tasks", [b](const RecordedRequest& r) {
    Json body = r.json();
    if (!body.is_object() || !body.contains("title") || !body["title"].is_string())
      return detail("title is required", 422);
    std::lock_guard l(b->mu);
    // The counter only grows, so the id of a deleted task is not given out again.
    Json task = {{"id", "k-" + std::to_string(b->next_id++)}, {"title", body["title"]}, {"status", "todo"},
                 {"priority", body.value("priority", 0)}, {"created_at", now_seconds()}};
    if (body.contains("body") && body["body"].is_string()) task["body"] = body["body"];
    b->tasks.push_back(task);
    return Reply::json({{"task", task}}, 201);
  });
  agent.on(Role::Dashboard, "PATCH", "/api/plugins/kanban/tasks/*", [b](const RecordedRequest& r) {
    const std::string id = r.params.at(0);
    Json body = r.json();
    std::lock_guard l(b->mu);
    // Noted before the task is looked up or the move judged, so moves that end in 404, 409, 422 or
    // a scripted answer are recorded too.
    if (body.is_object() && body.contains("status")) b->moves.push_back(id + " " + body["status"].get<std::string>());
    if (!b->scripted_patches.empty()) {
      // A scripted answer leaves the task as it was, even when it reports success; each one serves
      // a single PATCH.
      Reply scripted = b->scripted_patches.front();
      b->scripted_patches.pop_front();
      return scripted;
    }
    Json* task = find_task(*b, id);
    if (!task) return detail("task not found", 404);
    if (!body.is_object()) return detail("body must be an object", 422);
    if (body.contains("status")) {
      const std::string to = body["status"];
      const auto& cols = fake_kanban_columns();
      if (std::find(cols.begin(), cols.end(), to) == cols.end()) return detail("unknown status", 422);
      if ((*task)["status"] == "done" && to != "ready" && to != "done")
        return detail("a finished task is reopened through ready", 409);
      (*task)["status"] = to;
      if (to == "done") (*task)["completed_at"] = now_seconds();
    }
    // Reached only once any status in the body was accepted, so a refused move leaves the other
    // members unchanged too.
    for (const char* key : {"title", "body", "priority"}) {
      if (body.contains(key)) (*task)[key] = body[key];
    }
    return Reply::json({{"task", *task}});
  });
  agent.on(Role::Dashboard, "DELETE", "/api/plugins/kanban/tasks/*", [b](const RecordedRequest& r) {
    const std::string id = r.params.at(0);
    std::lock_guard l(b->mu);
    auto it = std::find_if(b->tasks.begin(), b->tasks.end(), [&](const Json& t) { return t.value("id", "") == id; });
    if (it == b->tasks.end()) return detail("task not found", 404);
    b->tasks.erase(it);
    return Reply::status_only(204);
  });
  return b;
}

void install_kanban_routes(FakeAgent& agent) { install_kanban_routes_with_backend(agent, true); }

KAV_FAKE_AGENT_ROUTES(kanban, install_kanban_routes)

}  // namespace kav::test
