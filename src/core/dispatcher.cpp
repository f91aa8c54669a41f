/*
 * Runs named commands for the page and turns results and rejections into a Reply. bind stores a
 * command's mode from kCommandTable beside its handler; invoke finds that entry and goes through
 * run_body, at once for Sync or in a spawned task under a deadline for Async, while call stays on
 * the calling thread for both. Handlers read typed values through the ArgReader specialisations,
 * whose ArgError Invocation::arg rethrows as InvalidArgs. entries_ and watched_ have no lock here,
 * so binding and watching must be finished before calls begin.
 */
#include "core/dispatcher.hpp"

#include <spdlog/spdlog.h>

#include "base/echo_limit.hpp"
#include "base/json_limits.hpp"
#include "base/text.hpp"

#include "core/command_deadline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kav {

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    // dump keeps the decimal point, so 5.0 is reported as `5.0` and cannot be mistaken for an
    // integer.
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    // The text is shortened by echoed first and then dumped as JSON, which adds the quotes and
    // escapes.
    case Json::value_t::string: return fmt::format("string {}", Json(echoed(v.get_ref<const std::string&>())).dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {
// Nothing is rounded, wrapped or converted from text. For u16, 70000 exceeds 65535 and is an
// invalid value, -1 falls through to the third check and is one too, while 5.0 and "5" end as an
// invalid type.
template <typename U>
U read_unsigned(const Json& v, const char* expected) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max())
      throw ArgError(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
    return static_cast<U>(n);
  }
  // A Json built from a signed C++ integer is stored as number_integer even when it is not
  // negative, so a 5 can arrive here instead of above.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    auto n = static_cast<std::uint64_t>(v.get<std::int64_t>());
    if (n > std::numeric_limits<U>::max())
      throw ArgError(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
    return static_cast<U>(n);
  }
  if (v.is_number_integer()) {
    throw ArgError(fmt::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), expected));
  }
  throw ArgError(fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected));
}
}  // namespace

std::string ArgReader<std::string>::read(const Json& v) {
  if (!v.is_string()) throw ArgError(fmt::format("invalid type: {}, expected a string", describe_json_value(v)));
  return v.get<std::string>();
}
bool ArgReader<bool>::read(const Json& v) {
  if (!v.is_boolean()) throw ArgError(fmt::format("invalid type: {}, expected a boolean", describe_json_value(v)));
  return v.get<bool>();
}
std::uint64_t ArgReader<std::uint64_t>::read(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }
std::uint32_t ArgReader<std::uint32_t>::read(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
std::uint16_t ArgReader<std::uint16_t>::read(const Json& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
std::int64_t ArgReader<std::int64_t>::read(const Json& v) {
  // is_number_integer is also true for unsigned values, so they are kept out here and
  // range-checked below; 9223372036854775808 would otherwise come out negative.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw ArgError(fmt::format("invalid value: integer `{}`, expected i64", n));
    return static_cast<std::int64_t>(n);
  }
  throw ArgError(fmt::format("invalid type: {}, expected i64", describe_json_value(v)));
}
double ArgReader<double>::read(const Json& v) {
  if (!v.is_number()) throw ArgError(fmt::format("invalid type: {}, expected f64", describe_json_value(v)));
  return v.get<double>();
}

// The framework's answer for a name it does not know, with the name quoted like every other
// input: a page that sends a 10 MB name gets 64 bytes of it back.
std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", echoed(name)); }

bool is_long_lived_command(std::string_view name) {
  // The panel sign-ins wait for the browser's loopback call; the doctor (also run by the
  // health check) waits for a child process.
  static constexpr std::string_view kLongLived[] = {"login_vantorel", "conectar_vantorel_empresa", "runtime_doctor",
                                                    "runtime_health"};
  for (auto n : kLongLived)
    if (n == name) return true;
  return false;
}

namespace {
std::chrono::milliseconds per_attempt_limit(const AppState& state) {
  std::uint64_t ms = 30000;
  if (state.config) ms = config_snapshot(state).gateway.timeout_ms;
  // Keeps the configured value between one second and 24 hours, so a timeout of 0 becomes 1000 ms.
  // Without a config the 30000 ms above apply.
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(ms, 1000, 24ull * 3600 * 1000));
}
}  // namespace

// A command that waits for the user or a child process has no limit of its own; every
// other asynchronous one talks with the agent for at most one request's worth of time.
std::optional<CommandClock::time_point> Dispatcher::deadline_of(std::string_view name) const {
  if (is_long_lived_command(name)) return std::nullopt;
  return CommandClock::now() + command_time_limit(per_attempt_limit(state_));
}

namespace {
// Points into the `repeated` map of the Invocation whose argument is being read, and is null when
// that argument repeated nothing. Being thread-local, it keeps commands that run at the same time
// apart.
thread_local const std::vector<std::string>* reading_arg_repeats = nullptr;
}  // namespace

namespace detail {
// The outer pointer is saved so that a reading nested in another one puts it back on destruction,
// also when the reader throws.
ReadingArg::ReadingArg(const std::vector<std::string>* repeated) : previous_(reading_arg_repeats) {
  reading_arg_repeats = repeated;
}
ReadingArg::~ReadingArg() { reading_arg_repeats = previous_; }
}  // namespace detail

void refuse_repeated_member(std::initializer_list<std::string_view> known) {
  if (reading_arg_repeats == nullptr) return;
  // The outer loop follows the order of the repeats, not that of `known`: with repeats b, a and
  // both known, the error names b.
  for (const auto& name : *reading_arg_repeats)
    if (std::find(known.begin(), known.end(), name) != known.end())
      throw ArgError(fmt::format("duplicate field `{}`", name));
}

Dispatcher::Dispatcher(AppState state) : state_(std::move(state)) {}

std::optional<Mode> Dispatcher::mode_of(std::string_view name) const {
  for (const auto& entry : kCommandTable)
    if (entry.name == name) return entry.mode;
  return std::nullopt;
}

void Dispatcher::bind(std::string_view name, Handler handler) {
  auto mode = mode_of(name);
  if (!mode) throw std::logic_error(fmt::format("command {} is not in the command table", name));
  entries_.insert_or_assign(std::string(name), Entry{*mode, std::move(handler)});
}

bool Dispatcher::is_bound(std::string_view name) const { return entries_.find(name) != entries_.end(); }

Reply Dispatcher::run_body(const Entry& entry, const std::string& name, Json args, const std::string& window,
                           std::stop_token stop, RepeatedMembers repeated) {
  // args is moved from here on, so `limited` below has to consult inv.args to learn which long
  // texts the call carried.
  Invocation inv(state_, name, std::move(args), window, stop);
  inv.repeated = std::move(repeated);
  // Every rejection leaves through here: whatever a body's own text quoted, no more than
  // the documented echo of an argument reaches the page.
  auto limited = [&](const std::string& text) { return limit_echoes(text, long_texts_of(inv.args)); };
  try {
    // Whoever sends the answer writes it as text once; a value that cannot be written
    // (invalid UTF-8) is rejected there with the writer's message.
    return Reply{true, entry.handler(inv)};
  } catch (const CommandError& e) {
    // Only the message is shortened; whatever else to_json gives stays as it is.
    Json out = e.to_json();
    out["message"] = limited(e.message());
    return Reply{false, std::move(out)};
  } catch (const InvalidArgs& e) {
    // InvalidArgs is itself a std::exception, so its catch must stay ahead of the general one, or
    // a bad argument would be answered as an internal error.
    return Reply{false, Json(limited(e.what()))};
  } catch (const PlainTextError& e) {
    return Reply{false, Json(limited(e.text))};
  } catch (const std::exception& e) {
    // A body that lets a foreign failure escape still answers, as an internal error.
    const std::string text = limited(e.what());
    spdlog::warn("command {} failed unexpectedly: {}", name, echoed(text, 512));
    return Reply{false, CommandError::internal(text).to_json()};
  }
}

void Dispatcher::watch_repeated_members(std::string_view command, std::string arg) {
  if (!mode_of(command)) throw std::logic_error(fmt::format("command {} is not in the command table", command));
  watched_[std::string(command)].push_back(std::move(arg));
}

RepeatedMembers Dispatcher::repeated_members_in(std::string_view command, std::string_view text,
                                                std::string_view container) const {
  auto it = watched_.find(command);
  // A command with no watched arguments returns before its text is scanned.
  if (it == watched_.end()) return {};
  return repeated_members(text, container, it->second);
}

bool Dispatcher::invoke(const std::string& name, Json args, const std::string& window_label, Responder respond,
                        RepeatedMembers repeated) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.mode == Mode::Sync) {
    respond(run_body(entry, name, std::move(args), window_label, {}, std::move(repeated)));
    return true;
  }
  const bool long_lived = is_long_lived_command(name);
  // The task keeps `this` and a reference to the entry, so the dispatcher must outlive it. Binding
  // other names leaves map nodes in place, but binding this name again would overwrite the handler
  // in use.
  state_.services->tasks->spawn(
      long_lived ? TaskKind::Long : TaskKind::Command, "command " + name,
      [this, &entry, name, args = std::move(args), window_label, respond = std::move(respond),
       repeated = std::move(repeated)](std::stop_token stop) mutable {
        // The deadline is taken when the task starts running, so time spent waiting to be
        // scheduled does not count against the command.
        CommandDeadlineScope scope(deadline_of(name));
        respond(run_body(entry, name, std::move(args), window_label, stop, std::move(repeated)));
      });
  return true;
}

Reply Dispatcher::call(const std::string& name, Json args, const std::string& window_label) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return Reply{false, Json(command_not_found_text(name))};
  // Declared outside the `if` so that the scope lasts through run_body; a Sync command runs
  // without one. No repeated members are passed, so refuse_repeated_member finds none on this
  // path.
  std::optional<CommandDeadlineScope> scope;
  if (it->second.mode == Mode::Async) scope.emplace(deadline_of(name));
  return run_body(it->second, name, std::move(args), window_label, {});
}

}  // namespace kav
