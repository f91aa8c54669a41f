#pragma once
// One process-wide text logger; targets are module paths such as
// "ostrel_desktop_lib::gateway", filtered by the log-filter variable (RUST_LOG-style
// directives: "info", "ostrel_desktop_lib::gateway=debug,warn").
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kav {

inline constexpr const char* kLogFilterVariable = "KAV_LOG";

// Installs the logger from the environment (filter variable, NO_COLOR). Idempotent.
void install_logger();

// The logger of one target; its level follows the installed filter.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

// One directive: a level for every target (empty `target`) or for a module path and
// everything below it.
struct LogDirective {
  std::string target;
  spdlog::level::level_enum level = spdlog::level::info;
};

struct LogFilter {
  std::vector<LogDirective> directives;
  // The most specific matching directive decides; no match means off.
  spdlog::level::level_enum level_for(std::string_view target) const;
};

// Strict: nullopt when any directive does not parse.
std::optional<LogFilter> parse_log_filter(std::string_view text);
// The filter variable's directives, or the single directive "info" when it is unset,
// empty or does not parse.
LogFilter log_filter_from_env();
// Colours stay on unless NO_COLOR holds a non-empty value.
bool log_colours_from_env();

}  // namespace kav
