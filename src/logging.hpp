#pragma once
// One process-wide text logger; targets are module paths such as
// "ostrel_desktop_lib::gateway", filtered by the log-filter variable (RUST_LOG-style
// directives: "info", "ostrel_desktop_lib::gateway=debug,warn").
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace kav {

inline constexpr const char* kLogFilterVariable = "KAV_LOG";

// Installs the logger from the environment (filter variable, NO_COLOR). Idempotent.
void install_logger();

// The logger of one target; its level follows the installed filter.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

}  // namespace kav
