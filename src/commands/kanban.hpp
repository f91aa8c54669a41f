#pragma once
// The agent's kanban board, a dashboard plugin: list, create, update, move and delete
// tasks. Nothing is kept locally; every command is one request (a move up to three).
// Task records are read strictly: a board with one malformed task is refused whole, so
// the page never shows half a board as if it were all of it.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kav {

class Dispatcher;

struct KanbanTask {
  std::string id;
  std::string title;
  std::optional<std::string> body;
  std::string status;
  std::int64_t priority = 0;
  std::optional<std::string> assignee;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> completed_at;
  std::optional<std::int64_t> comment_count;

  // All nine keys in declaration order, absent optionals as null.
  Json to_json() const;
};

// A record that does not fit; what() is the description put into the shape messages.
struct KanbanShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One task from an object (exact keys, unknown ones skipped) or from an array of at most
// nine fields in declaration order (id, title and status required). Throws KanbanShapeError.
KanbanTask read_kanban_task(const Json& value);
// {"columns": [{"tasks": [...]}, ...]} (or the one-element array forms) -> every task,
// column by column, in answer order. Throws KanbanShapeError.
std::vector<KanbanTask> read_kanban_board(const Json& value);
// {"task": {...}} (or [task]) -> the task. Throws KanbanShapeError.
KanbanTask read_task_envelope_value(const Json& value);

// Parses one JSON value (whitespace around it allowed) refusing any object that names a
// key twice, since the reader above could not tell which of the two the server meant.
// Throws KanbanShapeError (also for text that is not JSON or is nested too deep).
Json parse_kanban_json(std::string_view text);

// The only status a person may not move a task to: the agent sets it itself.
inline constexpr const char* kKanbanRunningStatus = "running";
// Where a task refused by the server (409) is parked before it is moved again.
inline constexpr const char* kKanbanReadyStatus = "ready";

void register_kanban_commands(Dispatcher& d);

}  // namespace kav
