#pragma once
// The local agent runtime: where its home and executable are, the health probe of the
// active gateway, the sidecar child process the program may start, and its doctor.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/runtime_state.hpp"

namespace kav {

struct AppState;

// What one probe found out about the local runtime and the active gateway.
struct RuntimeHealth {
  bool api_reachable = false;
  std::string api_message;
  std::optional<std::string> ostrel_path;
  std::optional<std::string> config_path;
  bool child_running = false;
  Json profile_context;  // null when the gateway did not report one
  std::vector<std::string> memory_files_present;
  std::vector<Json> mcp_servers;
  std::optional<std::string> last_failure_text;
};

Json runtime_health_to_json(const RuntimeHealth& health);

// The user's home folder: $HOME, else the password database.
std::optional<std::filesystem::path> user_home_dir();

// The configured home unchanged, else $OSTREL_HOME (even empty), else ~/.ostrel.
std::optional<std::filesystem::path> runtime_home(const std::optional<std::string>& configured_home);

// Full paths of "USER.md", "MEMORY.md", "memory.md" (in that order) present in the home.
std::vector<std::string> memory_files(const std::optional<std::string>& configured_home);

// First executable `name` in the folders of `path_list` (a PATH value). A leading "~"
// in an entry is the user's home. Only regular files with an execute bit count.
std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view path_list);
// "ostrel" on the process's PATH.
std::optional<std::filesystem::path> find_ostrel_executable();

// Health probe of the active gateway; may start the sidecar when the gateway is local,
// unreachable and auto-launch is on. Never fails: failures are texts in the record.
// Waits between attempts go through the state's clock.
RuntimeHealth probe_runtime(const AppState& state, std::stop_token stop = {});

// Starts `ostrel gateway` unless a live child (or a start under way) is already there.
// Throws CommandError internal on failure.
void launch_sidecar(const AppState& state);

// Whether the slot holds a child, exited or not (an exited one stays until stop_sidecar);
// logs the end of one that has exited, once.
bool sidecar_running(SidecarSlot& slot);

// Ends the sidecar, if any, and empties the slot. Never fails.
void stop_sidecar(const AppState& state);

// The doctor's time limit; past it the child is killed and the run fails.
inline constexpr std::chrono::milliseconds kDoctorTimeLimit{std::chrono::minutes(2)};

// Runs `ostrel doctor` and answers its text: stdout on exit 0, else
// "{stdout}\n[stderr]\n{stderr}". Throws CommandError (internal, or timeout after
// kDoctorTimeLimit on the state's clock).
std::string run_doctor(const AppState& state, std::stop_token stop = {});

}  // namespace kav
