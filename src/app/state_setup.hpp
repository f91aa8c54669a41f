#pragma once
// Builds the shared state the way the set-up hook does, without any window: the GUI
// host and the headless harness share it.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "core/state.hpp"

namespace kav {

// Start-up cannot go on: there is no folder of this user to keep the data in.
struct NoDataFolder : std::runtime_error {
  NoDataFolder();
};

// $XDG_DATA_HOME/com.vantorel.kav (when absolute), else .local/share/com.vantorel.kav in
// the home folder ($HOME when absolute, else the password database's). Throws
// NoDataFolder when neither gives a home.
std::filesystem::path default_data_dir();

// Whether a failure's text says the disk had no room (the database's or the system's words).
bool is_disk_full_text(std::string_view text);

// A save that a command or a background task goes on without: when the disk had no room for
// it, the main window is told that changes are not being kept (its lasting mark).
void tell_when_disk_full(const AppState& state, std::string_view failure);

// Loads the configuration (unless the host already read it for the first page), builds
// the HTTP clients, creates the data folder and opens the cache database. Throws
// CommandError for the fatal steps. `disk_full`, when given, is set when the disk had no room
// for the cache, which then lives in memory.
AppState build_app_state(std::shared_ptr<Services> services, std::optional<AppConfig> loaded = std::nullopt,
                         bool* disk_full = nullptr);

}  // namespace kav
