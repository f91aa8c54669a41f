/*
 * Answers the dashboard's cron routes from a job list held in memory, so that what one request
 * changes shows in the next answer. The handlers share one backend through copies of a shared_ptr.
 * Each takes its mutex, then answers with the `absent` status if one is set, and only then looks
 * for the job. Ids from the path are decoded before they are compared, and a change is noted in
 * `actions` only once its job was found.
 */
#include "fake_agent_cron.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace kav::test {

namespace {

Reply detail(const std::string& text, int status) { return Reply::json({{"detail", text}}, status); }

// Tries both id spellings, so one lookup serves the newer and the older job shape. The pointer
// leads into `b.jobs`: hold `mu` while using it, and don't add or erase jobs meanwhile.
Json* find_job(FakeCronBackend& b, const std::string& id) {
  for (auto& j : b.jobs) {
    if (j.value("id", "") == id || j.value("job_id", "") == id) return &j;
  }
  return nullptr;
}

// Servers differ in how they say a job is switched off: newer ones "enabled", older
// ones "paused"; the job keeps the member it came with.
void set_enabled(Json& job, bool enabled) {
  // Only one of the two members is ever written: resuming "copia semanal/1" turns its "paused" to
  // false and adds no "enabled". A job with neither member gets "enabled".
  if (job.contains("paused")) {
    job["paused"] = !enabled;
  } else {
    job["enabled"] = enabled;
  }
}

// A path segment as a server reads it back: "+" is a space, "%XY" a byte.
std::string decode_segment(const std::string& s) {
  // "copia%20semanal%2F1" becomes "copia semanal/1". A "%" without two hex digits after it, as in
  // "50%" or "%zz", is copied as it stands.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // Both digits were checked above, so stoi can't throw here. The loop's own step passes the
      // "%", the 2 added below passes the digits.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// Replaces the jobs and the runs without taking `mu`, so call it before other threads can reach
// the backend.
void seed_cron(FakeCronBackend& b) {
  b.jobs = {
      // A newer server: schedule object with a display text, times with the "_at" suffix.
      Json{{"id", "informe-diario"},
           {"name", "Informe diario de ventas"},
           {"prompt", "Resume las ventas de ayer y envíamelas por correo."},
           {"schedule", {{"kind", "cron"}, {"expr", "0 9 * * 1-5"}, {"display", "0 9 * * 1-5"}}},
           {"enabled", true},
           {"next_run_at", "2026-12-18T09:00:00Z"},
           {"last_run_at", "2026-12-17T09:00:00Z"},
           {"last_status", "ok"},
           {"target_folder", "Informes"}},
      // An older server: "job_id", "title", a plain "cron" text and "paused".
      Json{{"job_id", "copia semanal/1"},
           {"title", "Copia de seguridad semanal"},
           {"cron", "0 10 * * 6,0"},
           {"paused", true},
           {"last_run", "2026-12-13T10:00:00Z"},
           {"last_status", ""}},
      // A failed one: the delivery broke; no description, no next run.
      Json{{"id", "boletin"},
           {"name", "Boletín de clientes"},
           {"schedule", "every 2h"},
           {"enabled", true},
           {"last_run_at", "2026-12-17T08:00:00Z"},
           {"last_status", "delivery_failed"},
           {"last_delivery_error", "SMTP 550"}},
  };
  // Only this job has a past run; for the other two the runs route answers an empty list.
  b.runs = {{"informe-diario", {Json{{"id", "sess-run-9"}, {"status", "ok"}}}}};
}

std::shared_ptr<FakeCronBackend> install_cron_routes_with_backend(FakeAgent& agent, bool seed) {
  auto b = std::make_shared<FakeCronBackend>();
  if (seed) seed_cron(*b);

  agent.on(Role::Dashboard, "GET", "/api/cron/jobs", [b](const RecordedRequest&) {
    std::lock_guard l(b->mu);
    if (b->absent) return detail("Not Found", *b->absent);
    Json list = b->jobs;
    // "array" sends the bare list; another value is itself the wrapping key, so "data" gives
    // {"data": [...]}.
    if (b->list_shape == "array") return Reply::json(list);
    return Reply::json({{b->list_shape, list}});
  });
  for (const char* action : {"pause", "resume", "trigger"}) {
    agent.on(Role::Dashboard, "POST", std::string("/api/cron/jobs/*/") + action,
             [b, action = std::string(action)](const RecordedRequest& r) {
               const std::string id = decode_segment(r.params.at(0));
               std::lock_guard l(b->mu);
               if (b->absent) return detail("Not Found", *b->absent);
               Json* job = find_job(*b, id);
               if (!job) return detail("job not found", 404);
               // Noted after the lookup, so a 404 leaves no entry, and with the decoded id.
               b->actions.push_back(action + " " + id);
               if (action == "pause") set_enabled(*job, false);
               if (action == "resume") set_enabled(*job, true);
               // The job stays "running", as no handler here clears it. `last_status` isn't
               // touched either, so a failed job still counts as failed at the next trigger. The
               // first rerun is stamped 08:01, the second 08:02; the remainder keeps the minute
               // below 60.
               if (action == "trigger") {
                 (*job)["status"] = "running";
                 // A routine whose delivery is broken fails again, as a new run.
                 if (job->value("last_status", "") == "delivery_failed" || job->value("last_status", "") == "error")
                   (*job)["last_run_at"] = fmt::format("2026-12-17T08:{:02}:00Z", ++b->reruns % 60);
                 return Reply::json({{"ok", true}, {"queued", true}});
               }
               return Reply::json({{"ok", true}, {"job", *job}});
             });
  }
  agent.on(Role::Dashboard, "DELETE", "/api/cron/jobs/*", [b](const RecordedRequest& r) {
    const std::string id = decode_segment(r.params.at(0));
    std::lock_guard l(b->mu);
    if (b->absent) return detail("Not Found", *b->absent);
    // Searches by itself because erase needs an iterator, which find_job doesn't give.
    auto it = std::find_if(b->jobs.begin(), b->jobs.end(),
                           [&](const Json& j) { return j.value("id", "") == id || j.value("job_id", "") == id; });
    if (it == b->jobs.end()) return detail("job not found", 404);
    b->actions.push_back("delete " + id);
    b->jobs.erase(it);
    return Reply::status_only(204);
  });
  agent.on(Role::Dashboard, "GET", "/api/cron/jobs/*/runs", [b](const RecordedRequest& r) {
    const std::string id = decode_segment(r.params.at(0));
    std::lock_guard l(b->mu);
    if (b->absent) return detail("Not Found", *b->absent);
    if (!find_job(*b, id)) return detail("job not found", 404);
    Json runs = Json::array();
    std::size_t limit = 50;
    // Text that isn't a number reads as 0, and a negative one is raised to 0 before the cast,
    // which would otherwise turn it into a huge limit. With 0 the list is empty.
    if (auto q = r.query_param("limit")) limit = static_cast<std::size_t>(std::max(0, std::atoi(q->c_str())));
    auto it = b->runs.find(id);
    if (it != b->runs.end()) {
      for (std::size_t i = 0; i < it->second.size() && i < limit; ++i) runs.push_back(it->second[i]);
    }
    return Reply::json({{"runs", runs}});
  });
  return b;
}

// The returned pointer is dropped; the copies in the handlers keep the backend alive.
void install_cron_routes(FakeAgent& agent) { install_cron_routes_with_backend(agent, true); }

KAV_FAKE_AGENT_ROUTES(cron, install_cron_routes)

}  // namespace kav::test
