#pragma once
// The IPC dispatcher: one table from command name to how it runs and what runs it.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/command_error.hpp"
#include "base/json.hpp"
#include "core/state.hpp"

namespace kav {

enum class Mode { Sync, Async };

struct CommandSpec {
  std::string_view name;
  Mode mode;
};

// Every command the page may call. A name whose handler is not bound answers like an
// unknown name.
extern const std::array<CommandSpec, 159> kCommandTable;

// The JSON reader's complaint about one argument value.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "invalid args `key` for command `name`: reason", rejected as a plain string.
struct InvalidArgs : std::runtime_error {
  InvalidArgs(const std::string& command, const std::string& key, const std::string& reason)
      : std::runtime_error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason)) {}
};

// "integer `5`", "string \"x\"", "null", … as JSON readers describe an unexpected value.
std::string describe_json_value(const Json& v);

template <typename T>
struct ArgReader;  // specialise for records: static T read(const Json&) throwing ArgError

template <>
struct ArgReader<std::string> {
  static std::string read(const Json& v);
};
template <>
struct ArgReader<bool> {
  static bool read(const Json& v);
};
template <>
struct ArgReader<std::uint64_t> {
  static std::uint64_t read(const Json& v);
};
template <>
struct ArgReader<std::uint32_t> {
  static std::uint32_t read(const Json& v);
};
template <>
struct ArgReader<std::uint16_t> {
  static std::uint16_t read(const Json& v);
};
template <>
struct ArgReader<std::int64_t> {
  static std::int64_t read(const Json& v);
};
template <>
struct ArgReader<double> {
  static double read(const Json& v);
};
template <>
struct ArgReader<Json> {
  static Json read(const Json& v) { return v; }
};
template <typename T>
struct ArgReader<std::vector<T>> {
  static std::vector<T> read(const Json& v) {
    if (!v.is_array()) throw ArgError(fmt::format("invalid type: {}, expected a sequence", describe_json_value(v)));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(ArgReader<T>::read(e));
    return out;
  }
};
template <typename T>
struct ArgReader<std::optional<T>> {
  static std::optional<T> read(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return ArgReader<T>::read(v);
  }
};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// One call: its name, its camelCase arguments, the state, the calling window.
// Member names given twice in an argument's object, by argument, in the order they were met
// again (see Dispatcher::watch_repeated_members).
using RepeatedMembers = std::map<std::string, std::vector<std::string>, std::less<>>;

// For a record reader that refuses a member given twice, as the page's text had it: throws
// ArgError "duplicate field `x`" for the first repeated member of the argument being read
// that is one of `known`. Outside an argument's reading there is none.
void refuse_repeated_member(std::initializer_list<std::string_view> known);

namespace detail {
// Names the argument being read on this thread for refuse_repeated_member.
class ReadingArg {
 public:
  explicit ReadingArg(const std::vector<std::string>* repeated);
  ~ReadingArg();
  ReadingArg(const ReadingArg&) = delete;
  ReadingArg& operator=(const ReadingArg&) = delete;

 private:
  const std::vector<std::string>* previous_;
};
}  // namespace detail

class Invocation {
 public:
  Invocation(AppState state, std::string command, Json args, std::string window_label, std::stop_token stop = {})
      : state(std::move(state)), command(std::move(command)), args(std::move(args)),
        window_label(std::move(window_label)), stop(stop) {}

  // A named argument. Optional types may be missing or null; others must be present.
  template <typename T>
  T arg(const std::string& key) const {
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(key);
      if (it != args.end()) value = &*it;
    }
    if (value == nullptr) {
      if constexpr (is_optional<T>::value) {
        return std::nullopt;
      } else {
        throw InvalidArgs(command, key, fmt::format("command {} missing required key {}", command, key));
      }
    }
    try {
      auto r = repeated.find(key);
      detail::ReadingArg reading(r == repeated.end() ? nullptr : &r->second);
      return ArgReader<T>::read(*value);
    } catch (const ArgError& e) {
      throw InvalidArgs(command, key, e.what());
    }
  }

  AppState state;
  std::string command;
  Json args;
  std::string window_label;
  std::stop_token stop;
  RepeatedMembers repeated;
};

// A body answers JSON (null for "no result") or throws CommandError / PlainTextError.
using Handler = std::function<Json(Invocation&)>;

struct Reply {
  bool ok = true;
  Json value;  // the result, or the rejection value ({kind, message} or a string)
};

using Responder = std::function<void(Reply)>;

std::string command_not_found_text(std::string_view name);

class Dispatcher {
 public:
  explicit Dispatcher(AppState state);

  // Attaches the body of a command of the table; a name outside the table is a
  // programming error.
  void bind(std::string_view name, Handler handler);
  bool is_bound(std::string_view name) const;
  std::optional<Mode> mode_of(std::string_view name) const;

  // Returns false when the name is not a bound command (the caller answers with
  // command_not_found_text). Otherwise `respond` is called exactly once: at once for a
  // synchronous command, from its task for an asynchronous one.
  bool invoke(const std::string& name, Json args, const std::string& window_label, Responder respond,
              RepeatedMembers repeated = {});

  // The argument `arg` of `command` is a record whose reader refuses a member given twice.
  // The tree of the request keeps one value per name, so whoever reads the request's text
  // asks repeated_members_in for what the text repeated.
  void watch_repeated_members(std::string_view command, std::string arg);
  // What `text` repeats in the watched arguments of `command`: the arguments are the members
  // of the text's object `container`, or of the text's object itself when that is empty.
  RepeatedMembers repeated_members_in(std::string_view command, std::string_view text,
                                      std::string_view container) const;

  // Runs a call to its end on the calling thread and returns the reply (harness, tests).
  Reply call(const std::string& name, Json args, const std::string& window_label = "main");

  const AppState& state() const { return state_; }

 private:
  struct Entry {
    Mode mode;
    Handler handler;
  };
  std::optional<std::chrono::steady_clock::time_point> deadline_of(std::string_view name) const;
  Reply run_body(const Entry& entry, const std::string& name, Json args, const std::string& window,
                 std::stop_token stop, RepeatedMembers repeated = {});
  AppState state_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::map<std::string, std::vector<std::string>, std::less<>> watched_;
};

// Commands that may rightly wait for minutes (the user in a browser, a child process):
// they run beside the long-lived tasks, never on the threads that answer commands, and
// have no overall time limit of their own.
bool is_long_lived_command(std::string_view name);

// Binds every command group that exists (commands/registry.cpp).
void register_all_commands(Dispatcher& dispatcher);

}  // namespace kav
