/*
 * Answers profile management on the dashboard role, and runtime information and approvals on the
 * gateway role. Dashboard handlers check for a cookie and work on a shared backend under its mu,
 * so a created, deleted or activated profile shows in the next listing and status. Gateway
 * handlers check a bearer key instead; the informational ones return fixed JSON, while approvals
 * are appended to the backend for a test to read. A caller that wants to inspect or alter that
 * state passes its own backend and keeps the pointer.
 */
#include "fake_agent_runtime.hpp"

#include <algorithm>
#include <cctype>

namespace kav::test {

namespace {

// A missing header compares unequal to the expected string, so it is refused just like a wrong
// key.
bool has_key(const RecordedRequest& r) { return r.header("Authorization") == std::string("Bearer ") + kFakeApiKey; }
Reply refused() { return Reply::json({{"error", "unauthorized"}}, 401); }

// "Atención al cliente" -> "atencion-al-cliente"-like ids: ASCII letters and digits kept,
// everything else folded into single dashes.
std::string slug(const std::string& name) {
  std::string out;
  // Read as unsigned char because std::isalnum is undefined for negative values. In the C locale
  // the two UTF-8 bytes of "ó" are not alphanumeric: the first adds a dash and the second finds
  // one already there, so "Atención" becomes "atenci-n". Leading separators add nothing, and a
  // trailing dash is trimmed after the loop.
  for (unsigned char c : name) {
    if (std::isalnum(c)) {
      out.push_back(static_cast<char>(std::tolower(c)));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// Takes the profile by value, so the flag goes into the copy being sent. The stored profiles carry
// no running state that would need updating on a switch.
Json with_running(Json profile, const std::string& active) {
  profile["gateway_running"] = profile["id"] == active;
  return profile;
}

}  // namespace

// Replaces the profile list instead of appending, so a second call restores the starting profiles.
// The soul text and recorded decisions are left as they are.
void seed_profiles(FakeRuntimeBackend& b) {
  std::lock_guard l(b.mu);
  b.profiles = {
      {{"id", "default"}, {"is_default", true}, {"path", "/home/ana/.ostrel"}},
      {{"id", "ventas"}, {"display_name", "Ventas y clientes"}, {"is_default", false},
       {"path", "/home/ana/.ostrel/profiles/ventas"}},
  };
  b.active = "default";
}

void install_runtime_routes(FakeAgent& agent, std::shared_ptr<FakeRuntimeBackend> backend) {
  auto b = backend;
  // Only the presence of a Cookie header counts here, not its value.
  auto cookie_ok = [b](const RecordedRequest& r) { return !b->require_cookie || r.header("Cookie").has_value(); };

  // ---- dashboard: profiles ----
  agent.on(Role::Dashboard, "GET", "/api/profiles", [b, cookie_ok](const RecordedRequest& r) {
    if (!cookie_ok(r)) return refused();
    std::lock_guard l(b->mu);
    Json list = Json::array();
    for (const auto& p : b->profiles) list.push_back(with_running(p, b->active));
    return Reply::json({{"profiles", list}});
  });
  agent.on(Role::Dashboard, "GET", "/api/profiles/default/soul", [b, cookie_ok](const RecordedRequest& r) {
    if (!cookie_ok(r)) return refused();
    std::lock_guard l(b->mu);
    return Reply::json({{"content", b->soul}});
  });
  agent.on(Role::Dashboard, "POST", "/api/profiles", [b, cookie_ok](const RecordedRequest& r) {
    if (!cookie_ok(r)) return refused();
    Json body = r.json();
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
      return Reply::json({{"error", "name required"}}, 400);
    }
    std::string name = body["name"];
    std::string id = slug(name);
    // A name without ASCII letters or digits, such as "¿?", leaves no id to store.
    if (id.empty()) return Reply::json({{"error", "invalid name"}}, 400);
    std::lock_guard l(b->mu);
    // Uniqueness is judged on the slug, not the name: "Ventas" and "ventas!" both give "ventas"
    // and collide with the seeded profile. The check and the insertion share one lock, so two
    // simultaneous requests cannot both add the same id.
    for (const auto& p : b->profiles) {
      if (p["id"] == id) return Reply::json({{"error", "profile exists"}}, 409);
    }
    Json created = {{"id", id}, {"name", name}, {"path", "/home/ana/.ostrel/profiles/" + id}};
    // The stored object uses display_name, as the listing does, while the creation answer calls
    // the same text name.
    b->profiles.push_back({{"id", id}, {"display_name", name}, {"is_default", false}, {"path", created["path"]}});
    return Reply::json(created, 201);
  });
  agent.on(Role::Dashboard, "DELETE", "/api/profiles/*", [b, cookie_ok](const RecordedRequest& r) {
    if (!cookie_ok(r)) return refused();
    const std::string& id = r.params.at(0);
    // Refusing this id keeps a profile for the deletion below to fall back on.
    if (id == "default") return Reply::json({{"error", "the default profile cannot be deleted"}}, 400);
    std::lock_guard l(b->mu);
    auto it = std::find_if(b->profiles.begin(), b->profiles.end(), [&](const Json& p) { return p["id"] == id; });
    if (it == b->profiles.end()) return Reply::json({{"error", "no such profile"}}, 404);
    b->profiles.erase(it);
    // Without this, active would go on naming a removed profile and the listing would show none as
    // running.
    if (b->active == id) b->active = "default";
    return Reply::status_only(204);
  });
  agent.on(Role::Dashboard, "POST", "/api/profiles/active", [b, cookie_ok](const RecordedRequest& r) {
    if (!cookie_ok(r)) return refused();
    Json body = r.json();
    // A malformed body becomes an empty id and ends in the 404 below, not a 400. Profiles created
    // through the route cannot have an empty id, so it matches none of them.
    std::string id = body.is_object() && body.contains("name") && body["name"].is_string() ? body["name"] : "";
    std::lock_guard l(b->mu);
    bool known = std::any_of(b->profiles.begin(), b->profiles.end(), [&](const Json& p) { return p["id"] == id; });
    if (!known) return Reply::json({{"error", "no such profile"}}, 404);
    b->active = id;
    return Reply::json({{"active", id}});
  });
  agent.on(Role::Dashboard, "GET", "/api/status", [b, cookie_ok](const RecordedRequest& r) {
    if (!cookie_ok(r)) return refused();
    std::lock_guard l(b->mu);
    Json ids = Json::array();
    // Status lists bare ids, whereas GET "/api/profiles" returns whole objects.
    for (const auto& p : b->profiles) ids.push_back(p["id"]);
    return Reply::json({{"version", "0.23.1"}, {"gateway_running", true}, {"active_profile", b->active}, {"profiles", ids}});
  });

  // ---- gateway: runtime information ----
  agent.on(Role::Gateway, "GET", "/v1/capabilities", [](const RecordedRequest& r) {
    if (!has_key(r)) return refused();
    return Reply::json({{"approvals", true}, {"steer", true}, {"artifacts", true}, {"telemetry", true},
                        {"approval_choices", Json::array({"once", "session", "deny"})}});
  });
  agent.on(Role::Gateway, "GET", "/v1/runtime/telemetry", [](const RecordedRequest& r) {
    if (!has_key(r)) return refused();
    return Reply::json({{"supported", true},
                        {"runs_active", 1},
                        {"runs_total", 42},
                        {"tokens", {{"input", 183204}, {"output", 40311}}},
                        {"uptime_seconds", 7260}});
  });
  agent.on(Role::Gateway, "GET", "/v1/runtime/artifacts", [](const RecordedRequest& r) {
    if (!has_key(r)) return refused();
    return Reply::json({{"artifacts", Json::array({{{"id", "art_1"},
                                                     {"name", "informe-ventas-marzo.pdf"},
                                                     {"size", 48213},
                                                     {"run_id", "run_7"}},
                                                    {{"id", "art_2"}, {"name", "grafico.png"}, {"size", 9120},
                                                     {"run_id", "run_7"}}})}});
  });
  agent.on(Role::Gateway, "GET", "/health/detailed", [](const RecordedRequest& r) {
    if (!has_key(r)) return refused();
    // The overall status stays ok while one component is degraded, so a client has to read the
    // components to notice it.
    return Reply::json({{"status", "ok"},
                        {"version", "0.23.1"},
                        {"components", {{"database", "ok"}, {"scheduler", "ok"}, {"mcp", "degraded"}}}});
  });
  agent.on(Role::Gateway, "POST", "/v1/runs/*/approval", [b](const RecordedRequest& r) {
    if (!has_key(r)) return refused();
    Json body = r.json();
    // Both members need only be present. Their values are stored as sent, in order of arrival, and
    // the choice is not compared with the approval_choices advertised above.
    if (!body.is_object() || !body.contains("choice") || !body.contains("request_id")) {
      return Reply::json({{"error", "choice and request_id required"}}, 400);
    }
    std::lock_guard l(b->mu);
    b->decisions.push_back({{"run", r.params.at(0)}, {"choice", body["choice"]}, {"request_id", body["request_id"]}});
    return Reply::status_only(204);
  });
}

// The local pointer ends with this call; the handlers that captured the backend keep it alive.
void install_runtime_routes(FakeAgent& agent) {
  auto backend = std::make_shared<FakeRuntimeBackend>();
  seed_profiles(*backend);
  install_runtime_routes(agent, backend);
}

namespace {
// install_runtime_routes has two overloads, so this wrapper gives the macro a name with a single
// signature.
void install_seeded_runtime_routes(FakeAgent& agent) { install_runtime_routes(agent); }
}  // namespace
KAV_FAKE_AGENT_ROUTES(runtime, install_seeded_runtime_routes)

}  // namespace kav::test
