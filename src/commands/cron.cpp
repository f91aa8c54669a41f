/*
 * Turns the gateway's job and run answers into one uniform shape for the page, and sends the
 * page's actions on a job back to the gateway. Each command that names a job builds its path
 * through `job_path`, which refuses or encodes the id before a request is made. The reading
 * functions keep no state and tolerate missing or mistyped members, giving null, a default or a
 * skipped entry instead of an error. Gateway failures pass through to the caller, except the two
 * statuses that the listing reads as "no routines".
 */
#include "commands/cron.hpp"

#include <fmt/format.h>

#include "base/form_encoding.hpp"
#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "gateway/requests.hpp"

namespace kav {

namespace {

constexpr const char* kJobsPath = "/api/cron/jobs";

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Only a real JSON boolean counts, here and in `is_false`: for a missing member, null, 1 or "true"
// both return false. A job that says nothing about "enabled" is therefore not taken as disabled.
bool is_true(const Json& job, const char* name) {
  auto it = job.find(name);
  return it != job.end() && it->is_boolean() && it->get<bool>();
}
bool is_false(const Json& job, const char* name) {
  auto it = job.find(name);
  return it != job.end() && it->is_boolean() && !it->get<bool>();
}

}  // namespace

Json CronJobSummary::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["description"] = optional_text(description);
  out["schedule"] = schedule;
  out["human_schedule"] = human_schedule;
  out["status"] = status;
  out["last_run"] = optional_text(last_run);
  out["next_run"] = optional_text(next_run);
  out["target_folder"] = optional_text(target_folder);
  out["last_status"] = optional_text(last_status);
  out["last_error"] = optional_text(last_error);
  return out;
}

// The order of `names` is the priority. A member of another type is passed over, not an error:
// {"id": 7, "job_id": "a"} read with "id", "job_id" gives "a".
std::optional<std::string> first_string_member(const Json& value, std::initializer_list<const char*> names) {
  if (!value.is_object()) return std::nullopt;
  for (const char* name : names) {
    auto it = value.find(name);
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::optional<CronJobSummary> resumir_trabajo_cron(const Json& job) {
  // This also stops values that are not objects, so the `find` calls below run only on an object.
  auto id = first_string_member(job, {"id", "job_id"});
  if (!id) return std::nullopt;
  CronJobSummary s;
  s.id = std::move(*id);
  s.name = first_string_member(job, {"name", "title"}).value_or("Tarea programada");

  std::optional<std::string> display;
  const Json* raw = nullptr;
  // The presence of "schedule" decides, not its type: with {"schedule": null, "cron": "0 9 * * *"}
  // the "cron" member is not consulted and the schedule stays empty.
  if (auto it = job.find("schedule"); it != job.end()) {
    raw = &*it;
  } else if (auto c = job.find("cron"); c != job.end()) {
    raw = &*c;
  }
  if (raw && raw->is_string()) {
    s.schedule = raw->get<std::string>();
  } else if (raw && raw->is_object()) {
    s.schedule = first_string_member(*raw, {"expr", "expression", "cron", "value"}).value_or("");
    display = first_string_member(*raw, {"display", "human", "description"});
  }

  // The job's own readable text wins, then the one inside the schedule object, then the raw
  // expression. {"schedule": {"expr": "0 9 * * *", "display": "Daily at 9"}} gives "0 9 * * *" as
  // schedule and "Daily at 9" as readable text.
  if (auto h = first_string_member(job, {"human_schedule", "schedule_display"})) {
    s.human_schedule = std::move(*h);
  } else if (display) {
    s.human_schedule = std::move(*display);
  } else {
    s.human_schedule = s.schedule;
  }

  auto last_status = first_string_member(job, {"last_status"});
  // The order is the precedence: paused hides a failure, and a failure hides the state the job
  // reports. A job with "enabled" false and "last_status" "error" is shown as "paused", with the
  // error still in its `last_status`.
  if (is_true(job, "paused") || is_false(job, "enabled")) {
    s.status = "paused";
  } else if (last_status && (*last_status == "delivery_failed" || *last_status == "error")) {
    s.status = "failed";
  } else if (auto st = first_string_member(job, {"status", "state"})) {
    s.status = std::move(*st);
  } else {
    s.status = "scheduled";
  }

  s.description = first_string_member(job, {"description", "prompt"});
  s.last_run = first_string_member(job, {"last_run_at", "last_run"});
  s.next_run = first_string_member(job, {"next_run_at", "next_run"});
  s.target_folder = first_string_member(job, {"target_folder"});
  // An empty text is dropped here, unlike in the other optional members. The move has to come
  // after the status choice above, which still reads the value.
  if (last_status && !last_status->empty()) s.last_status = std::move(last_status);
  s.last_error = first_string_member(job, {"last_error", "last_delivery_error", "last_fire_error"});
  return s;
}

Json resumir_lista_cron(const Json& answer) {
  const Json* list = nullptr;
  if (answer.is_array()) {
    list = &answer;
  } else if (answer.is_object()) {
    // "jobs" wins by being present: if it is not an array the result is an empty list, even when
    // "data" holds one.
    if (auto it = answer.find("jobs"); it != answer.end()) {
      list = &*it;
    } else if (auto d = answer.find("data"); d != answer.end()) {
      list = &*d;
    }
  }
  Json out = Json::array();
  if (!list || !list->is_array()) return out;
  for (const auto& job : *list) {
    // Entries without a string id are left out, since no later command could address them.
    if (auto s = resumir_trabajo_cron(job)) out.push_back(s->to_json());
  }
  return out;
}

Json sesion_de_ultima_ejecucion(const Json& answer) {
  const Json* list = nullptr;
  if (answer.is_array()) {
    list = &answer;
  } else if (answer.is_object()) {
    for (const char* name : {"runs", "sessions", "data", "items"}) {
      auto it = answer.find(name);
      // Unlike in the job list, a member that is not an array is passed over, so {"runs": null,
      // "data": [...]} is read from "data".
      if (it != answer.end() && it->is_array()) {
        list = &*it;
        break;
      }
    }
  }
  if (!list || list->empty()) return nullptr;
  // The first entry is taken as the last run; nothing here sorts by time, so the result relies on
  // the order of the answer.
  return optional_text(first_string_member(list->front(), {"id", "session_id"}));
}

std::string segmento_de_trabajo(std::string_view id) {
  if (id.empty() || id == "." || id == "..") (void)path_segment(id);  // throws its invalid_config refusal
  // Encoding keeps a "/" or "?" in the id from changing the path: "a/b" becomes "a%2Fb".
  return form_urlencode(id);
}

namespace {

// Only the id is encoded; `action` is appended as it stands, which lets it carry a query: id "j1"
// with "runs?limit=1" gives "/api/cron/jobs/j1/runs?limit=1". Pass fixed text there, not input
// from the page.
std::string job_path(std::string_view id, std::string_view action = {}) {
  std::string path = fmt::format("{}/{}", kJobsPath, segmento_de_trabajo(id));
  if (!action.empty()) fmt::format_to(std::back_inserter(path), "/{}", action);
  return path;
}

Json cmd_list_cron_jobs(Invocation& inv) {
  Json answer;
  try {
    answer = gateway_get_json(inv.state, kJobsPath, inv.stop);
  } catch (const CommandError& e) {
    // A dashboard without routines has none to list; any other failure is told to the page,
    // which would otherwise show an agent it could not reach as one without routines.
    if (e.kind() == ErrorKind::GatewayResponse && (e.status() == 404 || e.status() == 405)) return Json::array();
    throw;
  }
  return resumir_lista_cron(answer);
}

Json cmd_toggle_cron_job(Invocation& inv) {
  auto id = inv.arg<std::string>("jobId");
  auto enabled = inv.arg<bool>("enabled");
  (void)gateway_send_json(inv.state, job_path(id, enabled ? "resume" : "pause"), Json::object(), inv.stop);
  // This is the state the page asked for, not one read back: the gateway's answer is discarded.
  return enabled;
}

Json cmd_trigger_cron_job(Invocation& inv) {
  auto id = inv.arg<std::string>("jobId");
  (void)gateway_send_json(inv.state, job_path(id, "trigger"), Json::object(), inv.stop);
  return true;
}

Json cmd_delete_cron_job(Invocation& inv) {
  auto id = inv.arg<std::string>("jobId");
  gateway_delete(inv.state, job_path(id), inv.stop);
  return nullptr;
}

Json cmd_ultima_ejecucion_cron(Invocation& inv) {
  auto id = inv.arg<std::string>("jobId");
  return sesion_de_ultima_ejecucion(gateway_get_json(inv.state, job_path(id, "runs?limit=1"), inv.stop));
}

}  // namespace

void register_cron_commands(Dispatcher& d) {
  d.bind("list_cron_jobs", cmd_list_cron_jobs);
  d.bind("toggle_cron_job", cmd_toggle_cron_job);
  d.bind("trigger_cron_job", cmd_trigger_cron_job);
  d.bind("delete_cron_job", cmd_delete_cron_job);
  d.bind("ultima_ejecucion_cron", cmd_ultima_ejecucion_cron);
}

}  // namespace kav
