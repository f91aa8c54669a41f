// Runtime commands: health checks and doctor, the sidecar, and the runtime's status,
// telemetry, artifacts, capabilities and approval decisions through its gateway.
#include "commands/runtime_checks.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "gateway/requests.hpp"

namespace kav {

// The remediation goes out for passed checks too, so a reader of the answer must go by "ok" and
// not by whether advice is present.
Json runtime_check_to_json(const RuntimeCheck& c) {
  Json j = Json::object();
  j["key"] = c.key;
  j["ok"] = c.ok;
  j["detail"] = c.detail;
  j["remediation"] = c.remediation;
  return j;
}

// Looks for "error" anywhere in the text and in any letter case, so "Errors" matches as well;
// empty text passes.
bool doctor_text_passes(const std::string& text) {
  std::string lower = text;
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // plain char can give for bytes of UTF-8 text.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("error") == std::string::npos;
}

// Turns one probe result into seven checks in a fixed order. Nothing is asked of the gateway
// again; only the config file is looked up on disk.
std::vector<RuntimeCheck> runtime_checks(const RuntimeHealth& h, bool doctor_passed) {
  std::vector<RuntimeCheck> checks;

  bool binary = h.ostrel_path.has_value();
  checks.push_back({"ostrel-binary", binary,
                    binary ? fmt::format("Detected Ostrel binary at {}.", *h.ostrel_path)
                           : "Ostrel binary was not detected on PATH.",
                    "Install Ostrel locally and make sure `ostrel` is available on PATH."});

  bool config = false;
  // The probe sets config_path whenever a home is known, whether or not config.yaml is there, so
  // existence is tested here. The error_code overload turns a file system error into a failed
  // check instead of an exception.
  if (h.config_path) {
    std::error_code ec;
    config = std::filesystem::exists(*h.config_path, ec) && !ec;
  }
  checks.push_back({"config-home", config,
                    h.config_path ? fmt::format("Config path: {}", *h.config_path) : "Runtime config path is unavailable.",
                    "Confirm OSTREL_HOME and restore config.yaml for the selected runtime home."});

  checks.push_back({"api-reachability", h.api_reachable, h.api_message,
                    "Start or reconnect the Ostrel API before sending new chat requests."});

  // The probe fills this only from a health answer that has a "profile" member. The check passes
  // only on a boolean true: a missing member, or the text "true", leaves it failed, and a label
  // that is not text keeps the default sentence.
  const Json& profile = h.profile_context;
  bool requested = false;
  std::string label = "Profile context unavailable.";
  if (profile.is_object()) {
    auto it = profile.find("usingRequestedProfile");
    requested = it != profile.end() && it->is_boolean() && it->get<bool>();
    auto lt = profile.find("label");
    if (lt != profile.end() && lt->is_string()) label = lt->get<std::string>();
  }
  checks.push_back({"profile-context", requested, label,
                    "Switch profiles again if the requested WebUI profile differs from the active Ostrel runtime "
                    "profile."});

  bool memory = !h.memory_files_present.empty();
  checks.push_back({"memory-files", memory,
                    memory ? fmt::format("Detected memory files: {}.", fmt::join(h.memory_files_present, ", "))
                           : "No USER.md or MEMORY.md files were detected.",
                    "Create memory files if your profile depends on persisted memory context."});

  // The list comes from the gateway's health answer and not from config.yaml, so a gateway that
  // does not answer fails this check too.
  bool mcp = !h.mcp_servers.empty();
  checks.push_back({"mcp-config", mcp,
                    mcp ? fmt::format("{} MCP server(s) configured.", h.mcp_servers.size())
                        : "No MCP servers configured for this profile.",
                    "Add or validate MCP servers in config.yaml, then probe them from Settings \u2192 Diagnostics."});

  // The failure text is the probe's, not the doctor's; when the probe had nothing to report, the
  // fixed sentence stands in.
  checks.push_back({"doctor", doctor_passed,
                    doctor_passed ? "Ostrel doctor completed successfully."
                                  : h.last_failure_text.value_or("Ostrel doctor failed."),
                    "Inspect the doctor output below for exact runtime failure details."});
  return checks;
}

Json runtime_health_answer(const RuntimeHealth& health, bool doctor_passed) {
  auto checks = runtime_checks(health, doctor_passed);
  Json list = Json::array();
  int ok = 0;
  for (const auto& c : checks) {
    if (c.ok) ++ok;
    list.push_back(runtime_check_to_json(c));
  }
  Json answer = Json::object();
  answer["status"] = runtime_health_to_json(health);
  answer["checks"] = std::move(list);
  Json summary = Json::object();
  summary["okCount"] = ok;
  // The size is made signed before the subtraction to match the int count: 7 checks with 5 passed
  // give 2.
  summary["failingCount"] = static_cast<int>(checks.size()) - ok;
  answer["summary"] = std::move(summary);
  return answer;
}

namespace {

// The run id becomes part of a request path, so only ASCII letters, digits, "-" and "_" pass, 1 to
// 256 of them; "a/b" and "" are refused. The explicit ranges keep the result independent of the
// locale.
bool is_approval_id(const std::string& id) {
  if (id.empty() || id.size() > 256) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

// Throws before anything is sent. The choice is tested first, so a call with both a bad choice and
// a bad id reports the choice.
void check_approval_decision(const std::string& run_id, const std::string& request_id, const std::string& choice) {
  if (choice != "once" && choice != "session" && choice != "deny") {
    throw CommandError::invalid_config("elecci\u00f3n de aprobaci\u00f3n no v\u00e1lida: " + choice);
  }
  if (!is_approval_id(run_id) || !is_approval_id(request_id)) {
    throw CommandError::invalid_config("aprobaci\u00f3n sin run o sin petici\u00f3n");
  }
}

namespace {

// Only a 404 that the gateway itself answered counts; an unreachable gateway or a 500 stays an
// error for the callers below.
bool is_missing_endpoint(const CommandError& e) {
  return e.kind() == ErrorKind::GatewayResponse && e.status() == 404;
}

// Probes first, which may also start the sidecar, then runs the doctor. A doctor that cannot start
// or runs out of time does not lose the probe's findings.
Json runtime_health(Invocation& inv) {
  RuntimeHealth health = probe_runtime(inv.state, inv.stop);
  bool doctor_passed = false;
  try {
    doctor_passed = doctor_text_passes(run_doctor(inv.state, inv.stop));
  } catch (const std::exception&) {
    // Shown only as the failed "doctor" check.
  }
  return runtime_health_answer(health, doctor_passed);
}

// Here a doctor that cannot run is an error for the caller, while one that exits with a failure
// still answers, with its stderr text appended.
Json runtime_doctor(Invocation& inv) {
  Json out = Json::object();
  out["output"] = run_doctor(inv.state, inv.stop);
  return out;
}

// The answer may come before the process has ended: after a short wait, stop_sidecar leaves the
// rest of the grace time to a background task.
Json stop_sidecar_command(Invocation& inv) {
  stop_sidecar(inv.state);
  return nullptr;
}

Json runtime_status(Invocation& inv) {
  bool detalle = inv.arg<std::optional<bool>>("detalle").value_or(false);
  RuntimeHealth health = probe_runtime(inv.state, inv.stop);
  Json raw = Json::object();
  if (detalle) {
    // Any failure, not just a 404, moves on to the second path; if both fail, "raw" is an empty
    // object and the status is still answered.
    try {
      raw = gateway_get_json(inv.state, "/health/detailed", inv.stop);
    } catch (const std::exception&) {
      try {
        raw = gateway_get_json(inv.state, "/v1/runtime/status", inv.stop);
      } catch (const std::exception&) {
        raw = Json::object();
      }
    }
  }
  Json out = Json::object();
  out["status"] = runtime_health_to_json(health);
  out["raw"] = std::move(raw);
  return out;
}

Json runtime_telemetry(Invocation& inv) {
  try {
    return gateway_get_json(inv.state, "/v1/runtime/telemetry", inv.stop);
  } catch (const CommandError& e) {
    // Other failures go on to the caller, so "supported": false is not mistaken for a gateway that
    // is down.
    if (!is_missing_endpoint(e)) throw;
    Json out = Json::object();
    out["supported"] = false;
    return out;
  }
}

Json runtime_artifacts(Invocation& inv) {
  try {
    return gateway_get_json(inv.state, "/v1/runtime/artifacts", inv.stop);
  } catch (const CommandError& e) {
    if (!is_missing_endpoint(e)) throw;
    Json out = Json::object();
    // Keeps the answer a list when the endpoint does not exist, so the caller can treat it as
    // having no artifacts.
    out["artifacts"] = Json::array();
    return out;
  }
}

Json runtime_approvals(Invocation& inv) {
  Json out = Json::object();
  out["approvals"] = Json::array();
  try {
    out["capabilities"] = gateway_get_json(inv.state, "/v1/capabilities", inv.stop);
  } catch (const CommandError& e) {
    // On a 404 the "capabilities" member is left out rather than set to null.
    if (!is_missing_endpoint(e)) throw;
  }
  return out;
}

// Unlike runtime_approvals, a 404 reaches the caller as an error.
Json gateway_capabilities(Invocation& inv) { return gateway_get_json(inv.state, "/v1/capabilities", inv.stop); }

Json resolve_approval(Invocation& inv) {
  auto run_id = inv.arg<std::string>("runId");
  auto request_id = inv.arg<std::string>("requestId");
  auto choice = inv.arg<std::string>("choice");
  // Must come before the path is built, since the run id goes into it; the request id and the
  // choice travel in the body.
  check_approval_decision(run_id, request_id, choice);
  Json body = Json::object();
  body["choice"] = choice;
  body["request_id"] = request_id;
  gateway_post_action(inv.state, "/v1/runs/" + path_segment(run_id) + "/approval", body, inv.stop);
  return nullptr;
}

}  // namespace

// The handlers are local to this file, so a command can be reached only through its name here; the
// names must match what callers send.
void register_runtime_commands(Dispatcher& d) {
  d.bind("runtime_health", runtime_health);
  d.bind("runtime_doctor", runtime_doctor);
  d.bind("stop_sidecar", stop_sidecar_command);
  d.bind("runtime_status", runtime_status);
  d.bind("runtime_telemetry", runtime_telemetry);
  d.bind("runtime_artifacts", runtime_artifacts);
  d.bind("runtime_approvals", runtime_approvals);
  d.bind("gateway_capabilities", gateway_capabilities);
  d.bind("resolve_approval", resolve_approval);
}

}  // namespace kav
