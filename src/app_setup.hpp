#pragma once
// Builds the shared state the way the set-up hook does, without any window: the GUI
// host and the headless harness share it.
#include <filesystem>
#include <memory>

#include "state.hpp"

namespace kav {

// $XDG_DATA_HOME/com.vantorel.kav, else ~/.local/share/com.vantorel.kav.
std::filesystem::path default_data_dir();

// Loads the configuration, builds the HTTP clients, creates the data folder and opens
// the cache database. Throws CommandError for the fatal steps.
AppState build_app_state(std::shared_ptr<Services> services);

}  // namespace kav
