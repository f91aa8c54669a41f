#include "commands/runtime/local_runtime.hpp"
#include "base/json_limits.hpp"
#include "base/text.hpp"

#include <gio/gio.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "core/command_deadline.hpp"
#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "gateway/http.hpp"
#include "gateway/requests.hpp"
#include "base/logging.hpp"
#include "core/state.hpp"
#include "base/tasks.hpp"

namespace kav {

namespace {

constexpr const char* kGatewayTarget = "ostrel_desktop_lib::gateway";
constexpr const char* kRuntimeTarget = "ostrel_desktop_lib::runtime";

// A path's text for JSON, which only carries valid UTF-8: a byte sequence that is not
// is shown with replacement characters instead of failing the whole answer.
std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  if (g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) return raw;
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

std::string lossy_utf8(const char* data, gsize size) {
  if (size == 0) return {};
  gchar* valid = g_utf8_make_valid(data, static_cast<gssize>(size));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string lossy_utf8(GBytes* bytes) {
  if (bytes == nullptr) return {};
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return lossy_utf8(data, size);
}

std::string take_error_text(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

template <typename T>
struct GUnref {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

}  // namespace

// One started child. Dropping the last handle neither ends nor waits for the process:
// GLib keeps watching it and reaps it when it exits.
class ChildProcess {
 public:
  explicit ChildProcess(GSubprocess* process) : process_(process) {}
  ~ChildProcess() { g_object_unref(process_); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The process has ended and been reaped.
  bool exited() const { return g_subprocess_get_identifier(process_) == nullptr; }
  std::string id() const {
    const char* id = g_subprocess_get_identifier(process_);
    return id != nullptr ? id : "";
  }
  // How it ended, for the log; only meaningful once exited().
  std::string end_text() const {
    if (g_subprocess_get_if_exited(process_)) return fmt::format("exit code {}", g_subprocess_get_exit_status(process_));
    if (g_subprocess_get_if_signaled(process_)) return fmt::format("signal {}", g_subprocess_get_term_sig(process_));
    return "unknown status";
  }
  // Both are no-ops once the process has been reaped (no stray signal to a reused pid).
  void terminate() { g_subprocess_send_signal(process_, SIGTERM); }
  void kill() { g_subprocess_force_exit(process_); }

 private:
  GSubprocess* process_;
};

// ---- record -------------------------------------------------------------------------

Json runtime_health_to_json(const RuntimeHealth& h) {
  Json j = Json::object();
  j["api_reachable"] = h.api_reachable;
  j["api_message"] = h.api_message;
  j["ostrel_path"] = h.ostrel_path ? Json(*h.ostrel_path) : Json(nullptr);
  j["config_path"] = h.config_path ? Json(*h.config_path) : Json(nullptr);
  j["child_running"] = h.child_running;
  j["profile_context"] = h.profile_context;
  j["memory_files_present"] = Json::array();
  for (const auto& f : h.memory_files_present) j["memory_files_present"].push_back(f);
  j["mcp_servers"] = Json::array();
  for (const auto& s : h.mcp_servers) j["mcp_servers"].push_back(s);
  j["last_failure_text"] = h.last_failure_text ? Json(*h.last_failure_text) : Json(nullptr);
  return j;
}

// ---- home and executable ------------------------------------------------------------

std::optional<std::filesystem::path> user_home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> runtime_home(const std::optional<std::string>& configured_home) {
  if (configured_home) return std::filesystem::path(*configured_home);
  if (const char* env = std::getenv("OSTREL_HOME"); env != nullptr) return std::filesystem::path(env);
  if (auto home = user_home_dir()) return *home / ".ostrel";
  return std::nullopt;
}

std::vector<std::string> memory_files(const std::optional<std::string>& configured_home) {
  std::vector<std::string> out;
  auto home = runtime_home(configured_home);
  if (!home) return out;
  for (const char* name : {"USER.md", "MEMORY.md", "memory.md"}) {
    auto path = *home / name;
    if (path_exists(path)) out.push_back(path_text(path));
  }
  return out;
}

// The PATH rules of this platform: folders separated by ":", an execute bit on a regular
// file. (The Windows lookup adds the extensions of PATHEXT; it belongs beside this one.)
std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view path_list) {
  std::size_t start = 0;
  while (start <= path_list.size()) {
    std::size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string entry(path_list.substr(start, end - start));
    start = end + 1;
    // An empty entry would mean the current folder; never run a program from wherever
    // the desktop happened to start.
    if (entry.empty()) continue;
    std::filesystem::path folder;
    if (entry == "~" || entry.rfind("~/", 0) == 0) {
      auto home = user_home_dir();
      if (!home) continue;
      folder = entry.size() > 2 ? *home / entry.substr(2) : *home;
    } else {
      folder = entry;
    }
    auto candidate = folder / std::string(name);
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && !ec && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_ostrel_executable() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  return find_executable("ostrel", path);
}

// The configured binary wins over a search of the PATH.
static std::string ostrel_binary_to_run(const AppConfig& cfg) {
  if (cfg.runtime.ostrel_binary) return *cfg.runtime.ostrel_binary;
  if (auto found = find_ostrel_executable()) return found->native();
  throw CommandError::internal("ostrel binary not found on PATH");
}

// ---- sidecar slot -------------------------------------------------------------------

namespace {

// Under the slot's lock. A child that has ended stays in the slot until stop_sidecar:
// a runtime that fails at start would otherwise be started again by every probe. Its
// end is logged once.
void note_exited_child(SidecarSlot& slot) {
  if (slot.child && !slot.end_logged && slot.child->exited()) {
    logger(kRuntimeTarget)->info("ostrel sidecar exited ({})", slot.child->end_text());
    slot.end_logged = true;
  }
}

// How long a stopped runtime has to end by itself before it is killed.
constexpr std::chrono::seconds kStopGrace{5};

// Bounds the wait for another caller's start, which never waits on the child itself.
constexpr std::chrono::seconds kLaunchWait{10};

}  // namespace

bool sidecar_running(SidecarSlot& slot) {
  std::unique_lock lock(slot.mu);
  slot.changed.wait_for(lock, kLaunchWait, [&] { return !slot.launching; });
  note_exited_child(slot);
  return slot.child != nullptr;
}

void launch_sidecar(const AppState& state) {
  SidecarSlot& slot = *state.runtime.sidecar;
  {
    std::unique_lock lock(slot.mu);
    // A start under way in another probe: wait for its outcome instead of starting a
    // second runtime beside it.
    if (!slot.changed.wait_for(lock, kLaunchWait, [&] { return !slot.launching; })) return;
    note_exited_child(slot);
    if (slot.child) return;
    slot.launching = true;
  }
  std::shared_ptr<ChildProcess> started;
  auto finish = [&] {
    {
      std::lock_guard lock(slot.mu);
      if (started) {
        slot.child = std::move(started);
        slot.end_logged = false;
      }
      slot.launching = false;
    }
    slot.changed.notify_all();
  };
  try {
    AppConfig cfg = config_snapshot(*state.runtime.config);
    if (!cfg.runtime.auto_launch) throw CommandError::internal("auto-launch disabled");
    const std::string binary = ostrel_binary_to_run(cfg);
    logger(kRuntimeTarget)->info("launching ostrel sidecar binary={}", path_text(binary));

    // Output goes nowhere: nobody reads it, and a pipe nobody drains would stall the child.
    GPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_INHERIT | G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    // The configured home as written, else the runtime's own default spelled as it reads
    // it ("~" is the runtime's to expand), whatever this program's environment holds.
    const std::string home = cfg.gateway.ostrel_home.value_or(kDefaultSidecarHome);
    g_subprocess_launcher_setenv(launcher.get(), "OSTREL_HOME", home.c_str(), TRUE);
    const gchar* argv[] = {binary.c_str(), "gateway", nullptr};
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher.get(), argv, &error);
    if (process == nullptr) throw CommandError::internal("failed to spawn ostrel: " + take_error_text(error));
    started = std::make_shared<ChildProcess>(process);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void stop_sidecar(const AppState& state) {
  SidecarSlot& slot = *state.runtime.sidecar;
  std::shared_ptr<ChildProcess> child;
  {
    std::unique_lock lock(slot.mu);
    // A start that is under way would otherwise land in the slot right after this stop.
    slot.changed.wait_for(lock, kLaunchWait, [&] { return !slot.launching; });
    child = std::move(slot.child);
    slot.child.reset();
  }
  // First the request to end, which lets the runtime close what it holds.
  if (child) child->terminate();
  state.services->clock->sleep_for(std::chrono::milliseconds(200));
  if (!child || child->exited()) return;
  // Still running: it gets the rest of its grace time, away from the command's answer,
  // and is killed only when it has not ended by then (or the program is ending).
  state.services->tasks->spawn(TaskKind::Short, "sidecar stop", [child](std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (!child->exited() && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!child->exited()) {
      logger(kRuntimeTarget)->warn("el runtime de ostrel no terminó tras la petición; se fuerza su fin");
      child->kill();
    }
  });
}

// ---- probe --------------------------------------------------------------------------

namespace {

bool is_local_gateway(const std::string& base) {
  auto parts = http::split_url(base);
  if (!parts) return false;
  const std::string& host = parts->host;
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

// Through the same reader as every request: a key forgotten with its connection is never
// sent to the new one, not even while the store is still deleting it.
std::optional<std::string> stored_api_key(const AppState& state) {
  try {
    auto key = read_keyring_entry(state, kApiKeyEntry);
    if (key && !key->empty()) return key;
  } catch (const std::exception&) {
    // An unreadable store only means the probe goes without the header.
  }
  return std::nullopt;
}

std::string trimmed_prefix(const std::string& body, std::size_t chars) {
  const std::string_view t = trim_ascii(body);
  std::string text = lossy_utf8(t.data(), t.size());
  // Cut after `chars` characters, never inside one.
  std::size_t count = 0, i = 0;
  while (i < text.size() && count < chars) {
    i = static_cast<std::size_t>(g_utf8_next_char(text.data() + i) - text.data());
    ++count;
  }
  return text.substr(0, i);
}

// The limit of one probe request: the probe client's 7 s, no more than the configured
// per-request limit, and inside a command no more than the command has left (so
// `runtime_status` ends within its limit whatever the limit is). nullopt once the
// command's time is up.
std::optional<std::chrono::milliseconds> probe_attempt_limit(const AppState& state) {
  std::chrono::milliseconds limit = std::min<std::chrono::milliseconds>(
      std::chrono::seconds(7), std::chrono::milliseconds(request_limit_ms(state)));
  if (auto left = command_time_left()) {
    if (left->count() == 0) return std::nullopt;
    limit = std::min(limit, *left);
  }
  return limit;
}

// GET {gateway}/v1/health with up to four attempts; the answer's JSON or the error.
Json health_request(const AppState& state, const std::string& gateway_base, std::stop_token stop) {
  std::string url = join_base_path(gateway_base, "/v1/health");  // throws invalid_config
  static constexpr std::chrono::milliseconds kWaits[] = {std::chrono::milliseconds(300),
                                                         std::chrono::milliseconds(900),
                                                         std::chrono::milliseconds(1800)};
  http::Response response;
  for (int attempt = 0;; ++attempt) {
    http::Request request("GET", url);
    if (auto key = stored_api_key(state)) request.headers.set("Authorization", "Bearer " + *key, true);
    try {
      auto limit = probe_attempt_limit(state);
      if (!limit) throw http::TransportError(http::TransportErrorKind::Timeout, "operation timed out");
      request.timeout = *limit;
      response = shared_http_client()->send(request, stop);
      break;
    } catch (const http::TransportError& e) {
      if (e.kind() == http::TransportErrorKind::Body) {
        throw CommandError::gateway_unreachable(fmt::format("probe response unreadable for {}: {}", gateway_base, e.what()));
      }
      bool retryable = e.is_timeout() || e.is_connect();
      const auto left = command_time_left();
      if (!retryable || attempt >= 3 || (left && *left <= kWaits[attempt])) {
        throw CommandError::gateway_unreachable(fmt::format("probe failed for {}: {}", gateway_base, e.what()));
      }
      auto wait = kWaits[attempt];
      logger(kGatewayTarget)->warn("gateway health probe failed, retrying in {}ms: {}", wait.count(), e.what());
      if (!state.services->clock->sleep_for(wait, stop)) {
        throw CommandError::gateway_unreachable(fmt::format("probe failed for {}: {}", gateway_base, e.what()));
      }
    }
  }
  if (response.status < 200 || response.status > 299) {
    throw CommandError::gateway_response(response.status, decode_body_text(response));
  }
  try {
    return parse_json_bounded(response.body);
  } catch (const std::exception&) {
    throw CommandError::gateway_response(
        response.status,
        fmt::format("{} respondió {} pero el cuerpo no es JSON \u2014 no es un gateway sano (una redirección a una "
                    "pantalla de login también responde 200). Empieza por: {}",
                    gateway_base, http::status_text(response.status), trimmed_prefix(response.body, 80)));
  }
}

bool dashboard_answers(const AppState& state, const std::string& dashboard_base, std::stop_token stop) {
  try {
    std::string url = join_base_path(dashboard_base, "/");
    auto limit = probe_attempt_limit(state);
    if (!limit) return false;
    http::Request request("GET", url);
    request.timeout = *limit;
    shared_http_client()->send(request, stop);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

RuntimeHealth probe_runtime(const AppState& state, std::stop_token stop) {
  AppConfig cfg = config_snapshot(*state.runtime.config);
  RuntimeHealth health;
  if (auto home = runtime_home(cfg.gateway.ostrel_home)) health.config_path = path_text(*home / "config.yaml");
  if (cfg.runtime.ostrel_binary && path_exists(*cfg.runtime.ostrel_binary)) {
    health.ostrel_path = path_text(*cfg.runtime.ostrel_binary);
  } else if (auto found = find_ostrel_executable()) {
    health.ostrel_path = path_text(*found);
  }

  auto gateway_base = gateway_base_url(cfg);
  auto dashboard_base = dashboard_base_url(cfg);
  if (!gateway_base || !dashboard_base) {
    health.api_message = "no active connection configured";
  } else {
    bool dashboard_ok = dashboard_answers(state, *dashboard_base, stop);
    std::optional<CommandError> failure;
    Json value;
    try {
      value = health_request(state, *gateway_base, stop);
    } catch (const CommandError& e) {
      failure = e;
    } catch (const std::exception& e) {
      failure = CommandError::internal(std::string("probe: ") + e.what());
    }
    if (!failure) {
      if (dashboard_ok) {
        health.api_reachable = true;
        health.api_message = "gateway responded to /v1/health";
        if (value.is_object()) {
          if (auto it = value.find("profile"); it != value.end()) health.profile_context = *it;
          if (auto it = value.find("mcp_servers"); it != value.end() && it->is_array()) {
            for (const auto& s : *it) health.mcp_servers.push_back(s);
          }
        }
      } else {
        health.api_message = fmt::format("el gateway responde, pero {} no contesta", *dashboard_base);
        health.last_failure_text = health.api_message;
      }
    } else {
      health.api_message = failure->message();
      health.last_failure_text = health.api_message;
      if (cfg.runtime.auto_launch && is_local_gateway(*gateway_base)) {
        try {
          launch_sidecar(state);
        } catch (const CommandError& e) {
          health.last_failure_text = e.message();
        } catch (const std::exception& e) {
          health.last_failure_text = CommandError::internal(std::string("launch: ") + e.what()).message();
        }
      }
    }
  }

  health.memory_files_present = memory_files(cfg.gateway.ostrel_home);
  health.child_running = sidecar_running(*state.runtime.sidecar);
  return health;
}

// ---- doctor -------------------------------------------------------------------------

namespace {

struct Communication {
  bool done = false;
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  GError* error = nullptr;
  ~Communication() {
    if (out != nullptr) g_bytes_unref(out);
    if (err != nullptr) g_bytes_unref(err);
    if (error != nullptr) g_error_free(error);
  }
};

void on_communicated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Communication*>(data);
  g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &c->out, &c->err, &c->error);
  c->done = true;
}

gboolean keep_ticking(gpointer) { return G_SOURCE_CONTINUE; }

// A private main context made current for this thread while it exists.
struct ThreadContext {
  GMainContext* context = g_main_context_new();
  ThreadContext() { g_main_context_push_thread_default(context); }
  ~ThreadContext() {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
};

}  // namespace

std::string run_doctor(const AppState& state, std::stop_token stop) {
  AppConfig cfg = config_snapshot(*state.runtime.config);
  const std::string binary = ostrel_binary_to_run(cfg);

  ThreadContext ctx;
  GPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_INHERIT | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  const gchar* argv[] = {binary.c_str(), "doctor", nullptr};
  GError* error = nullptr;
  GPtr<GSubprocess> process(g_subprocess_launcher_spawnv(launcher.get(), argv, &error));
  if (!process) throw CommandError::internal("failed to run ostrel doctor: " + take_error_text(error));

  // Both pipes are drained while waiting, so a chatty doctor never stalls on a full pipe.
  GPtr<GCancellable> cancellable(g_cancellable_new());
  Communication comm;
  g_subprocess_communicate_async(process.get(), nullptr, cancellable.get(), on_communicated, &comm);

  // The deadline follows the state's clock; the short tick only paces the checks.
  GSource* tick = g_timeout_source_new(50);
  g_source_set_callback(tick, keep_ticking, nullptr, nullptr);
  g_source_attach(tick, ctx.context);
  const auto deadline = state.services->clock->steady_now() + kDoctorTimeLimit;
  bool timed_out = false;
  bool cancelled = false;
  while (!comm.done) {
    if (!timed_out && !cancelled) {
      if (state.services->clock->steady_now() >= deadline) timed_out = true;
      if (stop.stop_requested()) cancelled = true;
      if (timed_out || cancelled) {
        g_subprocess_force_exit(process.get());
        g_cancellable_cancel(cancellable.get());
      }
    }
    g_main_context_iteration(ctx.context, TRUE);
  }
  g_source_destroy(tick);
  g_source_unref(tick);

  if (timed_out) {
    logger(kRuntimeTarget)->warn("ostrel doctor did not finish within {} s and was stopped",
                                 std::chrono::duration_cast<std::chrono::seconds>(kDoctorTimeLimit).count());
    throw CommandError::timeout(static_cast<std::uint64_t>(kDoctorTimeLimit.count()));
  }
  if (cancelled) throw CommandError::internal("failed to run ostrel doctor: cancelled");
  if (comm.error != nullptr) {
    GError* e = comm.error;
    comm.error = nullptr;
    throw CommandError::internal("failed to run ostrel doctor: " + take_error_text(e));
  }

  std::string out = lossy_utf8(comm.out);
  bool success = g_subprocess_get_if_exited(process.get()) && g_subprocess_get_exit_status(process.get()) == 0;
  if (success) return out;
  return out + "\n[stderr]\n" + lossy_utf8(comm.err);
}

}  // namespace kav
