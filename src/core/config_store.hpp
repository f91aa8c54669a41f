#pragma once
// The configuration's store file "kav-config.json" (key "config") and the one way to
// copy and persist the configuration.
#include <filesystem>
#include <functional>

#include "core/config.hpp"
#include "core/state.hpp"

namespace kav {

inline constexpr const char* kConfigStoreFile = "kav-config.json";

// Start-up load: defaults for a missing file or key; an unreadable file is moved aside
// (never silently overwritten later) and defaults are used.
AppConfig load_app_config(const std::filesystem::path& data_dir);

// Saves `config` whole in the stored form. Throws CommandError internal
// ("failed to open config store: …", "failed to serialise config: …", "failed to persist config: …").
void save_config(const AppState& state, const AppConfig& config);
// Snapshot and save as one step under the save lock, so an older snapshot never lands last.
void save_current_config(const AppState& state);
// save_current_config with save_config's failure texts: for commands that changed the
// record in memory and report failures as save_config does (update_config, the marks).
void persist_current_config(const AppState& state);

// Tests: `hook` runs as each save begins, before it takes the store's lock (empty: none).
void set_save_start_hook_for_tests(std::function<void()> hook);

}  // namespace kav
