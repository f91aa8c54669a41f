/*
 * Serves five kanban commands by sending requests to the board and task paths and reading the
 * answers into KanbanTask records. An answer's text goes through parse_kanban_json, which refuses
 * repeated fields during parsing, then through the readers, which check types, missing fields and
 * array lengths. A misfit anywhere in that chain is a KanbanShapeError, which the commands turn
 * into an internal CommandError. Writes go through send_once and are never retried, while the list
 * command uses the retrying GET. The status of an answer is checked before its body is read as a
 * task.
 */
#include "commands/kanban.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <set>

#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "gateway/requests.hpp"
#include "base/json_errors.hpp"
#include "base/json_limits.hpp"

namespace kav {

namespace {

constexpr const char* kBoardPath = "/api/plugins/kanban/board";
constexpr const char* kTasksPath = "/api/plugins/kanban/tasks";
constexpr const char* kRunningRefusal =
    "no se puede mover una tarea a 'en ejecuci\u00f3n' manualmente \u2014 la asigna el propio agente";

// The position in this table matters: set_field switches on it, the array form of a task is read
// by it, and the required fields are picked by it. Reordering or inserting a name means changing
// set_field and the index list in read_kanban_task too.
constexpr std::array<const char*, 9> kTaskFields = {"id",       "title",      "body",         "status",       "priority",
                                                    "assignee", "created_at", "completed_at", "comment_count"};

// Being noreturn lets the readers below end in this call without a return value.
[[noreturn]] void shape_error(std::string text) { throw KanbanShapeError(std::move(text)); }

std::string read_text(const Json& v, const char* field) {
  if (!v.is_string()) shape_error(fmt::format("invalid type: {}, expected a string for `{}`", describe_json_value(v), field));
  return v.get<std::string>();
}

// Null and a missing key end up the same, as an empty optional; a value of another type still
// throws.
std::optional<std::string> read_optional_text(const Json& v, const char* field) {
  if (v.is_null()) return std::nullopt;
  return read_text(v, field);
}

std::int64_t read_integer(const Json& v, const char* field) {
  // The library answers true to is_number_integer for unsigned numbers as well, and parses
  // non-negative literals as unsigned. So -5 leaves here, while 5 goes on to the range check
  // below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Above the signed maximum the cast would change the value: 9223372036854775807 passes,
    // 9223372036854775808 is refused. A number such as 3.0 is not an integer here and reaches the
    // type error at the end.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    shape_error(fmt::format("invalid value: {}, expected i64 for `{}`", u, field));
  }
  shape_error(fmt::format("invalid type: {}, expected i64 for `{}`", describe_json_value(v), field));
}

std::optional<std::int64_t> read_optional_integer(const Json& v, const char* field) {
  if (v.is_null()) return std::nullopt;
  return read_integer(v, field);
}

// Stores one value by its position in kTaskFields, for the object and the array form alike. Only
// body, assignee, created_at, completed_at and comment_count accept null; a null priority throws,
// although leaving priority out keeps the default 0.
void set_field(KanbanTask& t, std::size_t index, const Json& v) {
  const char* name = kTaskFields[index];
  switch (index) {
    case 0: t.id = read_text(v, name); break;
    case 1: t.title = read_text(v, name); break;
    case 2: t.body = read_optional_text(v, name); break;
    case 3: t.status = read_text(v, name); break;
    case 4: t.priority = read_integer(v, name); break;
    case 5: t.assignee = read_optional_text(v, name); break;
    case 6: t.created_at = read_optional_integer(v, name); break;
    case 7: t.completed_at = read_optional_integer(v, name); break;
    case 8: t.comment_count = read_optional_integer(v, name); break;
    default: break;
  }
}

// A record of one field, `name`: an object holding it (other keys skipped) or an array of
// exactly that one element.
const Json& single_field(const Json& value, const char* record, const char* name) {
  if (value.is_object()) {
    auto it = value.find(name);
    if (it == value.end()) shape_error(fmt::format("missing field `{}`", name));
    // The reference points into the caller's value, so it is valid only as long as that value
    // lives.
    return *it;
  }
  if (value.is_array()) {
    // A board may thus come as [[...]], the outer array being the record and its one element the
    // columns; [] and [a, b] are refused with their length.
    if (value.size() != 1)
      shape_error(fmt::format("invalid length {}, expected struct {} with 1 element", value.size(), record));
    return value.front();
  }
  shape_error(fmt::format("invalid type: {}, expected struct {}", describe_json_value(value), record));
}

// Adds to single_field that the field must hold an array, so the callers can loop over it; an
// empty array is accepted.
const Json& list_field(const Json& value, const char* record, const char* name) {
  const Json& list = single_field(value, record, name);
  if (!list.is_array()) shape_error(fmt::format("invalid type: {}, expected a sequence", describe_json_value(list)));
  return list;
}

// Refuses a record naming one of its own fields twice, as the reader sees the keys before a
// later one would silently replace an earlier one. Members the reader skips are skipped whole:
// a repeated key inside them, or a repeated unknown key, is not the board's shape going wrong.
class DuplicateKeyCheck {
 public:
  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      // The kind is worked out before the push, since object_kind reads the parent from the top of
      // the stack and the new frame would otherwise be taken for its own parent.
      case Json::parse_event_t::object_start: frames_.push_back(Frame{object_kind()}); break;
      case Json::parse_event_t::array_start: frames_.push_back(Frame{array_kind()}); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case Json::parse_event_t::key:
        // At a key event the parser hands over the key itself as a string, before its value is
        // read.
        if (!frames_.empty()) on_key(frames_.back(), parsed.get<std::string>());
        break;
      default: break;
    }
    // True keeps the element in the parsed result; this check filters nothing and makes itself
    // known only by throwing.
    return true;
  }

 private:
  // Strict: the sequence form of a record, whose members are told by position; every
  // object inside it is checked whole, as before the named records were told apart.
  enum class Kind { Root, Column, Task, Columns, Tasks, Skipped, Strict };
  // One open object or array. last_key tells a child which member it is the value of, and seen
  // holds the known fields met so far in this object.
  struct Frame {
    Kind kind;
    std::string last_key;
    std::set<std::string> seen;
  };

  // Decides which repeated keys count. A second "title" in a task is refused, a second "color"
  // there is let through, and in a Strict frame any repeated key is refused.
  static bool is_field(Kind kind, const std::string& key) {
    switch (kind) {
      case Kind::Root: return key == "columns" || key == "task";
      case Kind::Column: return key == "tasks";
      case Kind::Task:
        for (const char* f : kTaskFields)
          if (key == f) return true;
        return false;
      case Kind::Strict: return true;
      default: return false;
    }
  }

  void on_key(Frame& f, const std::string& key) {
    // Recorded for unknown keys too. Otherwise an object under an unknown key that follows "task"
    // would still be classed as a task.
    f.last_key = key;
    if (is_field(f.kind, key) && !f.seen.insert(key).second) shape_error(fmt::format("duplicate field `{}`", key));
  }

  // Derives the kind from the parent alone. In {"columns":[{"tasks":[{"id":"a","id":"b"}]}]} the
  // frames go Root, Columns, Column, Tasks, Task, and the second "id" throws. Root serves both the
  // board and the single-task envelope, as the parser is not told which one it reads.
  Kind object_kind() const {
    if (frames_.empty()) return Kind::Root;
    const Frame& parent = frames_.back();
    switch (parent.kind) {
      case Kind::Strict: return Kind::Strict;
      case Kind::Columns: return Kind::Column;
      case Kind::Tasks: return Kind::Task;
      case Kind::Root: return parent.last_key == "task" ? Kind::Task : Kind::Skipped;
      // Whatever sits under a Skipped frame is Skipped as well, so a whole unknown subtree stays
      // unchecked.
      default: return Kind::Skipped;
    }
  }

  Kind array_kind() const {
    // An outermost array is the sequence form, where no key says what an element is, so everything
    // below it is Strict.
    if (frames_.empty()) return Kind::Strict;
    const Frame& parent = frames_.back();
    if (parent.kind == Kind::Strict) return Kind::Strict;
    if (parent.kind == Kind::Root && parent.last_key == "columns") return Kind::Columns;
    if (parent.kind == Kind::Column && parent.last_key == "tasks") return Kind::Tasks;
    return Kind::Skipped;
  }

  // The open containers, outermost first; empty only before the outermost value opens and after it
  // closes.
  std::vector<Frame> frames_;
};

}  // namespace

Json KanbanTask::to_json() const {
  auto opt_text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  auto opt_int = [](const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); };
  Json out = Json::object();
  out["id"] = id;
  out["title"] = title;
  out["body"] = opt_text(body);
  out["status"] = status;
  out["priority"] = priority;
  out["assignee"] = opt_text(assignee);
  out["created_at"] = opt_int(created_at);
  out["completed_at"] = opt_int(completed_at);
  out["comment_count"] = opt_int(comment_count);
  return out;
}

KanbanTask read_kanban_task(const Json& value) {
  KanbanTask t;
  // The object form goes by names in any order, and the array form below goes by position. Both
  // fill the record through set_field, so the type rules are the same.
  if (value.is_object()) {
    // Tracks presence apart from the values, because an empty title that was sent is valid and a
    // missing one is not.
    std::array<bool, kTaskFields.size()> seen{};
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < kTaskFields.size(); ++i) {
        if (it.key() == kTaskFields[i]) {
          set_field(t, i, it.value());
          seen[i] = true;
          break;
        }
      }
    }
    // These are id, title and status in kTaskFields; the other six may be left out.
    for (std::size_t i : {0u, 1u, 3u}) {
      if (!seen[i]) shape_error(fmt::format("missing field `{}`", kTaskFields[i]));
    }
    return t;
  }
  if (value.is_array()) {
    if (value.size() > kTaskFields.size())
      shape_error(fmt::format("invalid length {}, expected struct KanbanTask with at most 9 elements", value.size()));
    // Status is the fourth field, so an array must reach it and has to give body a place, null if
    // need be: ["7", "Buy ink", null, "ready"] is the shortest form.
    if (value.size() < 4)
      shape_error(fmt::format("invalid length {}, expected struct KanbanTask with at least 4 elements", value.size()));
    for (std::size_t i = 0; i < value.size(); ++i) set_field(t, i, value[i]);
    return t;
  }
  shape_error(fmt::format("invalid type: {}, expected struct KanbanTask", describe_json_value(value)));
}

std::vector<KanbanTask> read_kanban_board(const Json& value) {
  std::vector<KanbanTask> out;
  // The first task or column that does not fit throws out of both loops, so no partial list is
  // returned. A column's own members other than "tasks" are not kept.
  for (const Json& column : list_field(value, "BoardResponse", "columns")) {
    for (const Json& task : list_field(column, "BoardColumn", "tasks")) out.push_back(read_kanban_task(task));
  }
  return out;
}

KanbanTask read_task_envelope_value(const Json& value) {
  return read_kanban_task(single_field(value, "TaskEnvelope", "task"));
}

Json parse_kanban_json(std::string_view text) {
  // Depth is measured on the raw text before the parser runs, so text nested too deep is never
  // built into a value.
  if (!json_depth_within(text)) shape_error(JsonTooDeep(kMaxJsonDepth).what());
  try {
    return Json::parse(text.begin(), text.end(), DuplicateKeyCheck{});
  } catch (const KanbanShapeError&) {
    // A duplicate field found by the check is already described. Without this clause the general
    // one below would catch it and reword it as a JSON error.
    throw;
  } catch (const std::exception& e) {
    shape_error(json_error_text_without_input(e));
  }
}

namespace {

// The id comes from the caller, so it goes through path_segment before it joins the path.
std::string task_path(std::string_view id) { return fmt::format("{}/{}", kTasksPath, path_segment(id)); }

// 401 -> unauthorized; other non-2xx -> gateway_response with the body's text (empty when
// it cannot be read).
void check_kanban_answer(http::ResponseStream& answer, std::stop_token stop) {
  const std::uint16_t status = answer.status();
  // Tested ahead of the general range so that an expired or missing login keeps its own error
  // kind.
  if (status == 401) throw CommandError::unauthorized();
  if (status >= 200 && status <= 299) return;
  http::Response r;
  r.status = status;
  r.headers = answer.headers();
  try {
    // The body only explains the refusal. If reading it fails, the status is still reported, with
    // empty text, instead of a transport error that would hide it.
    r.body = answer.read_all(stop);
  } catch (const http::TransportError&) {
    r.body.clear();
  }
  throw CommandError::gateway_response(status, decode_body_text(r));
}

// Sent exactly once: a write the server may have applied is never repeated behind the
// user's back.
std::unique_ptr<http::ResponseStream> send_once(const AppState& state, std::string_view method, std::string_view path,
                                                const std::optional<Json>& body, std::stop_token stop) {
  GatewayRequest req = build_gateway_request(state, method, path);
  // Without a body, as for DELETE, neither the content type nor any bytes are set.
  if (body) {
    req.request.headers.set("Content-Type", "application/json");
    req.request.body = body->dump();
  }
  try {
    return req.client->open(req.request, stop);
  } catch (const http::TransportError& e) {
    throw map_transport_error(state, e);
  }
}

KanbanTask read_task_envelope(http::ResponseStream& answer, std::stop_token stop) {
  check_kanban_answer(answer, stop);
  std::string bytes;
  try {
    bytes = answer.read_all(stop);
  } catch (const http::TransportError& e) {
    // By now the server has answered with success, so a broken read is reported as an unreadable
    // answer and not as a gateway that could not be reached; the write may well be in place.
    throw CommandError::internal(fmt::format("unexpected kanban task shape: {}", e.what()));
  }
  try {
    return read_task_envelope_value(parse_kanban_json(bytes));
  } catch (const KanbanShapeError& e) {
    throw CommandError::internal(fmt::format("unexpected kanban task shape: {}", e.what()));
  }
}

// Sends the status alone, so the task's other fields are not part of the request. It is one step
// of a move, which cmd_move_kanban_task may take up to three times.
KanbanTask send_kanban_task_request(const AppState& state, const std::string& id, const std::string& status,
                                    std::stop_token stop) {
  Json body = Json::object();
  body["status"] = status;
  auto answer = send_once(state, "PATCH", task_path(id), body, stop);
  return read_task_envelope(*answer, stop);
}

Json cmd_list_kanban_tasks(Invocation& inv) {
  // The dashboard's usual GET: retries on connection failures and time-outs, 401 as
  // unauthorized, its diagnostic for an answer that is not JSON.
  GatewayRequest req = build_gateway_request(inv.state, "GET", kBoardPath);
  http::Response answer;
  try {
    answer = send_with_retry(inv.state, *req.client, req.request, true, inv.stop);
  } catch (const http::TransportError& e) {
    throw map_transport_error(inv.state, e);
  }
  // The retrying send hands back error statuses as ordinary answers, so they are sorted here
  // before the body is read as a board.
  if (answer.status == 401) throw CommandError::unauthorized();
  if (answer.status < 200 || answer.status > 299)
    throw CommandError::gateway_response(answer.status, decode_body_text(answer));
  (void)read_json_body(answer);
  Json out = Json::array();
  try {
    // The body is parsed a second time because only parse_kanban_json sees repeated keys; the
    // parse above is there for its diagnostic, and its result is dropped.
    for (const auto& task : read_kanban_board(parse_kanban_json(decode_body_text(answer)))) out.push_back(task.to_json());
  } catch (const KanbanShapeError& e) {
    throw CommandError::internal(fmt::format("unexpected kanban board shape: {}", e.what()));
  }
  return out;
}

Json cmd_create_kanban_task(Invocation& inv) {
  Json body = Json::object();
  body["title"] = inv.arg<std::string>("title");
  // An optional that was not given is left out of the body instead of being sent as null. The same
  // goes for priority.
  if (auto b = inv.arg<std::optional<std::string>>("body")) body["body"] = *b;
  if (auto p = inv.arg<std::optional<std::int64_t>>("priority")) body["priority"] = *p;
  auto answer = send_once(inv.state, "POST", kTasksPath, body, inv.stop);
  return read_task_envelope(*answer, inv.stop).to_json();
}

Json cmd_update_kanban_task(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  Json body = Json::object();
  // Only the members given are sent, so a change of title alone sends {"title": ...}. Status is
  // not among them: it changes through cmd_move_kanban_task, which holds the rule about the
  // running status.
  if (auto t = inv.arg<std::optional<std::string>>("title")) body["title"] = *t;
  if (auto b = inv.arg<std::optional<std::string>>("body")) body["body"] = *b;
  if (auto p = inv.arg<std::optional<std::int64_t>>("priority")) body["priority"] = *p;
  auto answer = send_once(inv.state, "PATCH", task_path(id), body, inv.stop);
  return read_task_envelope(*answer, inv.stop).to_json();
}

Json cmd_move_kanban_task(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  auto status = inv.arg<std::string>("status");
  // Refused before any request goes out.
  if (status == kKanbanRunningStatus) throw CommandError::invalid_config(kRunningRefusal);
  try {
    return send_kanban_task_request(inv.state, id, status, inv.stop).to_json();
  } catch (const CommandError& e) {
    // The server refuses some transitions outright; passing through "ready" first is the
    // one path every status accepts. Only once: a second refusal is the server's answer.
    if (e.kind() != ErrorKind::GatewayResponse || e.status() != 409 || status == kKanbanReadyStatus) throw;
  }
  (void)send_kanban_task_request(inv.state, id, kKanbanReadyStatus, inv.stop);
  // Reached only after a 409 and an accepted move to "ready". A move to "done" refused with 409
  // thus sends "done", "ready", "done". An error from either of the last two goes to the caller as
  // it is, and nothing here moves the task back from "ready".
  return send_kanban_task_request(inv.state, id, status, inv.stop).to_json();
}

Json cmd_delete_kanban_task(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  auto answer = send_once(inv.state, "DELETE", task_path(id), std::nullopt, inv.stop);
  // Only the status counts for a deletion; a successful answer's body is not read.
  check_kanban_answer(*answer, inv.stop);
  return nullptr;
}

}  // namespace

void register_kanban_commands(Dispatcher& d) {
  d.bind("list_kanban_tasks", cmd_list_kanban_tasks);
  d.bind("create_kanban_task", cmd_create_kanban_task);
  d.bind("update_kanban_task", cmd_update_kanban_task);
  d.bind("move_kanban_task", cmd_move_kanban_task);
  d.bind("delete_kanban_task", cmd_delete_kanban_task);
}

}  // namespace kav
