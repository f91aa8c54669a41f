/*
 * Turns the log-filter variable into a list of level directives and hands out one spdlog logger
 * per target, all writing to the same sink. The first call to install_logger or logger reads the
 * environment and builds the sink and filter; later calls find them in place. A logger's level is
 * worked out from the filter when the logger is created, and the logger is then kept in a map. One
 * mutex guards this shared state, and the functions ending in _locked expect their caller to hold
 * it.
 */
#include "base/logging.hpp"
#include "base/text.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace kav {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for a negative char, which bytes
  // from 0x80 up can be.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The digits rise with verbosity, 0 for off up to 5 for trace, which is the reverse of spdlog's
// own numbering, so they cannot be cast to its enum.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  const std::string t = lower(text);
  if (t == "trace" || t == "5") return spdlog::level::trace;
  if (t == "debug" || t == "4") return spdlog::level::debug;
  if (t == "info" || t == "3") return spdlog::level::info;
  if (t == "warn" || t == "2") return spdlog::level::warn;
  if (t == "error" || t == "1") return spdlog::level::err;
  if (t == "off" || t == "0") return spdlog::level::off;
  return std::nullopt;
}

bool is_target_text(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

// "level", "target", "target=level". A bare target enables every level below it.
std::optional<LogDirective> parse_directive(std::string_view text) {
  // Levels are tried first, so "debug" or "4" sets the level for every target and is not taken as
  // a target of that name.
  if (auto level = parse_level(text)) return LogDirective{"", *level};
  std::string_view target = text;
  std::optional<spdlog::level::level_enum> level = spdlog::level::trace;
  // Splits at the first '=': "a::b=warn" gives target "a::b" and level warn, while "a=b=warn" is
  // refused because "b=warn" is no level.
  if (auto eq = text.find('='); eq != std::string_view::npos) {
    target = text.substr(0, eq);
    level = parse_level(text.substr(eq + 1));
    if (!level) return std::nullopt;
  }
  // Also refuses "=info", whose target is empty, and "a =info", whose target keeps the blank.
  if (!is_target_text(target)) return std::nullopt;
  return LogDirective{std::string(target), *level};
}

// Lines as "2024-05-01T10:00:00.123456Z  INFO ostrel_desktop_lib::gateway: text".
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const char* text = "TRACE";
    switch (msg.level) {
      case spdlog::level::trace: text = "TRACE"; break;
      case spdlog::level::debug: text = "DEBUG"; break;
      case spdlog::level::info: text = " INFO"; break;
      case spdlog::level::warn: text = " WARN"; break;
      case spdlog::level::err: text = "ERROR"; break;
      case spdlog::level::critical: text = "ERROR"; break;
      default: text = "     "; break;
    }
    // Copies exactly five characters, so each text above must be padded to that width.
    dest.append(text, text + 5);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The sink stays null until install_locked has run, so no logger may be made before then.
struct LoggerRegistry {
  std::mutex mu;
  bool installed = false;
  LogFilter filter;
  spdlog::sink_ptr sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

LoggerRegistry& registry() {
  static LoggerRegistry r;
  return r;
}

// The mutex is not recursive: code that already holds it must come here, since logger() would lock
// it again and hang.
std::shared_ptr<spdlog::logger> make_logger_locked(LoggerRegistry& r, const std::string& target) {
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  auto l = std::make_shared<spdlog::logger>(target, r.sink);
  l->set_level(r.filter.level_for(target));
  // The lowest level as threshold makes each written message flush at once, so lines are not left
  // in a buffer if the process dies.
  l->flush_on(spdlog::level::trace);
  r.loggers.emplace(target, l);
  return l;
}

void install_locked(LoggerRegistry& r) {
  if (r.installed) return;
  r.filter = log_filter_from_env();
  // Standard error, so that results on standard output (kav-ipc's) stay clean; colour
  // only when it is a terminal.
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
      log_colours_from_env() ? spdlog::color_mode::automatic : spdlog::color_mode::never);
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag is registered before the pattern is set, because spdlog resolves the flags while it
  // compiles the pattern. Only the level, between %^ and %$, is coloured.
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  sink->set_formatter(std::move(formatter));
  // The sink and the filter must both be in place before the default logger is made below, as
  // make_logger_locked reads them.
  r.sink = sink;
  r.installed = true;
  // Code that logs through spdlog's free functions lands on the crate-level target.
  spdlog::set_default_logger(make_logger_locked(r, "ostrel_desktop_lib"));
}

}  // namespace

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  const LogDirective* best = nullptr;
  for (const auto& d : directives) {
    // A directive names a module and what is below it: "…::gate" is not "…::gateway".
    if (!d.target.empty() && target != d.target &&
        !(target.size() > d.target.size() + 1 && target.substr(0, d.target.size()) == d.target &&
          target.substr(d.target.size(), 2) == "::"))
      continue;
    // The longest target wins, and on equal length the later directive: "info,warn" gives warn.
    // With "info,a::b=debug,a=warn", the target "a::b::c" matches all three and takes debug.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  return best != nullptr ? best->level : spdlog::level::off;
}

std::optional<LogFilter> parse_log_filter(std::string_view text) {
  LogFilter filter;
  std::size_t start = 0;
  // The bound includes text.size() so that a trailing comma is harmless: for "info," the second
  // pass starts at 5, sees an empty piece, skips it and stops.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto piece = trim_ascii(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) {
      auto directive = parse_directive(piece);
      if (!directive) return std::nullopt;
      filter.directives.push_back(std::move(*directive));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return filter;
}

LogFilter log_filter_from_env() {
  const char* value = std::getenv(kLogFilterVariable);
  if (value != nullptr) {
    // An empty variable (or one of blanks and commas) names no directive: the default.
    if (auto parsed = parse_log_filter(value); parsed && !parsed->directives.empty()) return *parsed;
  }
  return LogFilter{{LogDirective{"", spdlog::level::info}}};
}

bool log_colours_from_env() {
  const char* value = std::getenv("NO_COLOR");
  return value == nullptr || *value == '\0';
}

void install_logger() {
  auto& r = registry();
  std::lock_guard l(r.mu);
  install_locked(r);
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  auto& r = registry();
  std::lock_guard l(r.mu);
  install_locked(r);
  return make_logger_locked(r, target);
}

}  // namespace kav
