/*
 * Follows agent runs on the gateway by asking for their status, and turns the answers into the
 * chat events of a conversation. In `poll_run_status` an answer passes through
 * `status_to_run_event`, then `emit_pending_steer` and `translate_run_event`, and reaches the
 * caller's `emit`. Two pieces of shared state support this: a JSON file that maps a session to its
 * latest run, guarded by the store's `mu_`, and the in-memory map of stream handles, guarded by
 * `ChatStreams::mu`. `reanudar_runs` ties them together: it reads the file, asks the gateway which
 * runs are alive, claims a slot for each of those and spawns a long task to poll it. That task
 * frees its slot and forgets its file entry on the way out, unless the program is quitting.
 */
#include "commands/runs.hpp"
#include "base/uuid.hpp"
#include "base/json_limits.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "base/atomic_file.hpp"
#include "commands/aviso/resumen.hpp"
#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "gateway/requests.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"

namespace kav::runs {

namespace {

auto log() { return logger("ostrel_desktop_lib::commands::runs"); }

// A missing key, a value that is not a string and an `obj` that is not an object all give "", so a
// caller cannot tell them from an empty text.
std::string text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The pointer looks into `obj` and is good only while `obj` lives unchanged. A member that holds
// JSON null still gives a non-null pointer.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// `substr` clamps the length, so an `s` shorter than `p` compares unequal instead of reading past
// its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// ---- chat stream events ---------------------------------------------------------

Json stream_envelope(const ChatStreamEvent& event, const std::string& run_id) {
  Json env = Json::object();
  env["event"] = event;
  env["runId"] = run_id;
  return env;
}

// Successive streams of one session share this name; the `runId` in the envelope is what tells
// their events apart.
std::string stream_event_name(const std::string& session_id) { return "chat:stream:" + session_id; }

ChatStreamEvent error_event(const std::string& message) {
  Json e = Json::object();
  e["message"] = message;
  e["type"] = "error";
  return e;
}

ChatStreamEvent simple_event(const std::string& type) {
  Json e = Json::object();
  e["type"] = type;
  return e;
}

// "event" wins over "type"; an "event" that is not a string falls through to "type". An empty
// result matches no branch of `translate_run_event`.
std::string run_event_name(const Json& event) {
  if (!event.is_object()) return {};
  if (auto* e = member(event, "event"); e != nullptr && e->is_string()) return e->get<std::string>();
  if (auto* t = member(event, "type"); t != nullptr && t->is_string()) return t->get<std::string>();
  return {};
}

// One run event may become several chat events, and their order matters to the listener. A name
// without a branch gives an empty list, so unknown events are dropped without an error.
std::vector<ChatStreamEvent> translate_run_event(const Json& event, const std::string& gateway_run_id,
                                                 const std::string& name) {
  std::vector<ChatStreamEvent> out;
  // Members are written in ascending byte order of their names.
  if (name == "message.delta") {
    Json e = Json::object();
    e["delta"] = text_member(event, "delta");
    e["type"] = "assistant.delta";
    out.push_back(std::move(e));
  } else if (name == "run.completed") {
    // The full text goes first, then the end of the run, then "done". All three types count as
    // terminal for `is_terminal_event`, so a consumer has to deliver the whole list before it
    // stops.
    Json completed = Json::object();
    completed["content"] = text_member(event, "output");
    completed["type"] = "assistant.completed";
    Json run = Json::object();
    run["run_id"] = gateway_run_id;
    run["type"] = "run.completed";
    out.push_back(std::move(completed));
    out.push_back(std::move(run));
    out.push_back(simple_event("done"));
  } else if (name == "run.failed") {
    // The "error" type is what `poll_run_status` looks for to answer `TerminalFailed` rather than
    // `Terminal`.
    out.push_back(error_event(text_member(event, "error")));
    out.push_back(simple_event("done"));
  } else if (name == "run.cancelled" || name == "run.interrupted") {
    // Both endings look the same from here on: an interrupted run is reported as cancelled.
    out.push_back(simple_event("run.cancelled"));
    out.push_back(simple_event("done"));
  } else if (name == "tool.started" || name == "tool.completed") {
    Json e = Json::object();
    // The member is written even when the event has no preview, as null, so its key is present in
    // every tool event.
    const Json* preview = member(event, "preview");
    e["preview"] = preview != nullptr ? *preview : Json(nullptr);
    e["tool_name"] = text_member(event, "tool");
    e["type"] = name;
    out.push_back(std::move(e));
  } else if (name == "reasoning.available") {
    // Reasoning has no event type of its own; it travels as the progress of a tool with the
    // reserved name "_thinking".
    Json e = Json::object();
    e["delta"] = text_member(event, "text");
    e["tool_name"] = "_thinking";
    e["type"] = "tool.progress";
    out.push_back(std::move(e));
  } else if (name == "approval.request") {
    Json e = Json::object();
    // Without a list of choices from the agent, only a single approval or a denial is offered.
    const Json* choices = member(event, "choices");
    e["choices"] = choices != nullptr ? *choices : Json::array({"once", "deny"});
    e["command"] = text_member(event, "command");
    e["description"] = text_member(event, "description");
    // An event with only the singular "pattern_key" is brought to the list form: "rm" becomes
    // ["rm"]. With neither member the list holds one empty string.
    const Json* keys = member(event, "pattern_keys");
    e["pattern_keys"] = keys != nullptr ? *keys : Json::array({text_member(event, "pattern_key")});
    e["request_id"] = text_member(event, "request_id");
    e["run_id"] = gateway_run_id;
    e["type"] = "approval.request";
    out.push_back(std::move(e));
  } else if (name == "approval.responded") {
    Json e = Json::object();
    e["choice"] = text_member(event, "choice");
    e["request_id"] = text_member(event, "request_id");
    e["type"] = "approval.responded";
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// The run events after which the run reads nothing more. A steer an agent reports as pending on
// any other event (a progress note mid-run) is still on its way into the run, which takes it at
// its next step; only one still pending when the run is over never reached it.
bool ends_the_run(std::string_view name) {
  return name == "run.completed" || name == "run.failed" || name == "run.cancelled" || name == "run.interrupted";
}

}  // namespace

// Returns the events and sends nothing itself. A steer that is still pending when the run ends
// goes before the terminal events: a completed run gives "steer.pending", "assistant.completed",
// "run.completed", "done".
std::vector<ChatStreamEvent> emit_pending_steer(const Json& event, const std::string& gateway_run_id) {
  const std::string name = run_event_name(event);
  auto list = translate_run_event(event, gateway_run_id, name);
  const Json* steer = member(event, "pending_steer");
  if (steer != nullptr && steer->is_string() && ends_the_run(name)) {
    const auto& text = steer->get_ref<const std::string&>();
    // Trimming only decides whether there is any text; the steer is passed on with its original
    // spacing.
    if (!utf8::trim(text).empty()) {
      Json e = Json::object();
      e["text"] = text;
      e["type"] = "steer.pending";
      list.insert(list.begin(), std::move(e));
    }
  }
  return list;
}

// Works on translated events: it reads "type" only, so a raw run event that carries just "event"
// is not terminal here.
bool is_terminal_event(const Json& event) {
  if (!event.is_object()) return false;
  const Json* t = member(event, "type");
  if (t == nullptr || !t->is_string()) return false;
  const auto& type = t->get_ref<const std::string&>();
  return type == "done" || type == "error" || type == "run.failed" || type == "run.completed" ||
         type == "run.cancelled" || type == "assistant.completed";
}

// ---- polling ---------------------------------------------------------------------

namespace {

// Compact JSON text with object members in byte order, as the peer writes them.
std::string sorted_json_text(const Json& value) { return SortedJson::parse(value.dump()).dump(); }

}  // namespace

// Gives a status answer the shape of a run event, so that polling can share `translate_run_event`.
// An empty result means there is nothing to report yet, as for "running" or an unknown status, and
// the poller simply asks again.
std::optional<Json> status_to_run_event(const Json& answer) {
  const Json* status_member = member(answer, "status");
  if (status_member == nullptr || !status_member->is_string()) return std::nullopt;
  const auto& status = status_member->get_ref<const std::string&>();
  Json event = Json::object();
  if (status == "completed") {
    event["event"] = "run.completed";
    event["output"] = text_member(answer, "output");
  } else if (status == "failed") {
    // The reason is taken from a string `error`, or from its `message` when it is an object. An
    // object without a text message is shown whole, so {"code":5} becomes exactly that text; any
    // other kind of value keeps "run failed".
    std::string reason = "run failed";
    if (const Json* error = member(answer, "error"); error != nullptr) {
      if (error->is_string()) {
        reason = error->get<std::string>();
      } else if (error->is_object()) {
        const Json* message = member(*error, "message");
        reason = message != nullptr && message->is_string() ? message->get<std::string>() : sorted_json_text(*error);
      }
    }
    event["event"] = "run.failed";
    event["error"] = reason;
  } else if (status == "cancelled") {
    event["event"] = "run.cancelled";
  } else if (status == "interrupted") {
    event["event"] = "run.interrupted";
  } else if (status == "waiting_for_approval") {
    const Json* approval = member(answer, "approval");
    if (approval == nullptr || !approval->is_object()) return std::nullopt;
    // The approval object is copied whole because the translation needs its request id, command
    // and choices. The name is set afterwards, so an "event" member inside the object cannot
    // change it.
    event = *approval;
    event["event"] = "approval.request";
  } else {
    return std::nullopt;
  }
  // The steer sits beside the status in the answer, so it has to be carried over by hand. The
  // "run." names built above are exactly the endings that `ends_the_run` accepts; an approval
  // request does not take it.
  const Json* steer = member(answer, "pending_steer");
  if (steer != nullptr && steer->is_string() && starts_with(text_member(event, "event"), "run."))
    event["pending_steer"] = *steer;
  return event;
}

PollResult poll_run_status(const RunStatusFetcher& fetch, Clock& clock, const std::string& gateway_run_id,
                           std::stop_token stop, const std::function<void(const ChatStreamEvent&)>& emit,
                           const PollTiming& timing) {
  // Blocks until the run ends, a stop comes or polling has no more sense, and calls `emit` on this
  // same thread. The deadline uses the steady clock, so a change of the system time neither
  // shortens nor extends it.
  const auto start = clock.steady_now();
  const auto deadline = start + timing.deadline;
  std::string last_approval_id;
  auto last_approval_time = start;
  std::optional<std::chrono::steady_clock::time_point> unreachable_since;
  bool unreachable_reported = false;
  std::string path;
  try {
    path = "/v1/runs/" + path_segment(gateway_run_id);
  } catch (const CommandError&) {
    // An id that cannot name a path segment cannot be polled, like a bad address.
    return PollResult::GivenUp;
  }
  for (;;) {
    // Checked only between passes, so a slow fetch may overrun the deadline. It also bounds the
    // retries below, which would otherwise go on for as long as the gateway fails.
    if (clock.steady_now() >= deadline) return PollResult::GivenUp;
    // A stop that came between two passes is not lost: the wake-up is sticky.
    if (stop.stop_requested()) return PollResult::Cancelled;
    // The pause comes before the request so that every `continue` below waits one interval; at the
    // end of the loop it would be skipped and failures would be retried without a break.
    if (!clock.sleep_for(timing.interval, stop)) return PollResult::Cancelled;
    Json answer;
    try {
      answer = fetch(path, stop);
    } catch (const CommandError& e) {
      // A stop can make the fetch itself fail, so it is checked before the error is classified;
      // otherwise a cancellation could count as an outage.
      if (stop.stop_requested()) return PollResult::Cancelled;
      if (e.kind() == ErrorKind::GatewayUnreachable || e.kind() == ErrorKind::Timeout) {
        // The outage is timed from its first failure and reported once. With a limit of 30 s and
        // failures at 0, 10, 20 and 30 s, the fourth one emits the error. Polling then goes on, so
        // this error event does not end the stream.
        const auto now = clock.steady_now();
        if (!unreachable_since) unreachable_since = now;
        if (!unreachable_reported && now - *unreachable_since >= timing.unreachable_report) {
          log()->warn("el agente no responde desde hace {} s; run={}",
                      std::chrono::duration_cast<std::chrono::seconds>(now - *unreachable_since).count(),
                      gateway_run_id);
          emit(error_event(kAgentUnreachableText));
          unreachable_reported = true;
        }
        continue;
      }
      // A 404 means the gateway does not know the run, and the key or configuration errors are not
      // retried either. Other failures, such as a 500, are tried again: `continue` inside the
      // switch starts the next pass of the loop.
      switch (e.kind()) {
        case ErrorKind::GatewayResponse:
          if (e.status() == 404) return PollResult::GivenUp;
          continue;
        case ErrorKind::Unauthorized:
        case ErrorKind::MissingApiKey:
        case ErrorKind::InvalidConfig: return PollResult::GivenUp;
        default: continue;
      }
    }
    // An answer that arrived after the stop is discarded, so no run event follows a cancellation.
    if (stop.stop_requested()) return PollResult::Cancelled;
    // Only a successful answer ends an outage; an HTTP error in between leaves the timer running.
    // After the reset, a second outage is reported anew.
    unreachable_since.reset();
    unreachable_reported = false;
    auto event = status_to_run_event(answer);
    if (!event) continue;
    // The status stays "waiting_for_approval" on every pass until someone answers, so the same
    // request must be held back. With an interval of 2 s and a repeat of 10 s it goes out about
    // every 10 s; a different request id goes out at once.
    if (text_member(*event, "event") == "approval.request") {
      std::string id = text_member(*event, "request_id");
      const auto now = clock.steady_now();
      if (id == last_approval_id && now - last_approval_time < timing.approval_repeat) continue;
      last_approval_id = std::move(id);
      last_approval_time = now;
    }
    // The flags are gathered over the whole list and acted on after it. Returning at the first
    // terminal event would lose the ones behind it, such as "done".
    bool terminal = false;
    bool failed = false;
    for (const auto& e : emit_pending_steer(*event, gateway_run_id)) {
      if (is_terminal_event(e)) terminal = true;
      if (text_member(e, "type") == "error") failed = true;
      emit(e);
    }
    if (terminal) return failed ? PollResult::TerminalFailed : PollResult::Terminal;
  }
}

// ---- runs in progress ------------------------------------------------------------

double unix_seconds_now(Clock& clock) {
  // Wall-clock time, because the value is saved and compared after a restart, where a steady clock
  // would mean nothing. A clock set before 1970 gives 0.
  auto since = clock.now().time_since_epoch();
  if (since.count() < 0) return 0.0;
  return std::chrono::duration<double>(since).count();
}

RunsStore::RunsStore(std::filesystem::path file) : file_(std::move(file)) {}

std::shared_ptr<RunsStore> RunsStore::for_data_dir(const std::filesystem::path& data_dir) {
  // One store per file for the whole process: the lock that protects the read, edit and write of
  // the file lives in the object, so two objects on one file could overwrite each other's changes.
  // Entries stay until the program exits.
  static std::mutex registry_mu;
  static std::map<std::filesystem::path, std::shared_ptr<RunsStore>> registry;
  auto file = data_dir / kRunsStoreFile;
  std::lock_guard l(registry_mu);
  auto& slot = registry[file];
  if (!slot) slot = std::make_shared<RunsStore>(file);
  return slot;
}

// The caller holds `mu_`. A missing or blank file is an empty object, ready to be filled; an empty
// optional means there is content that could not be read or is not a JSON object, and must not be
// overwritten blindly.
std::optional<SortedJson> RunsStore::load_locked() {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return SortedJson::object();
  std::ifstream in(file_, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return SortedJson::object();
  try {
    SortedJson doc = parse_sorted_json_bounded(text);
    if (!doc.is_object()) return std::nullopt;
    return doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The caller holds `mu_`. A failure is logged and returned as false, never thrown.
bool RunsStore::save_locked(const SortedJson& doc) {
  try {
    write_file_atomically(file_, doc.dump(2));
    return true;
  } catch (const std::exception& e) {
    log()->warn("no se pudo guardar {}: {}", kRunsStoreFile, e.what());
    return false;
  }
}

// The result is a copy that may be out of date as soon as the lock is released; changes have to go
// through `update`, which reads the file again.
std::optional<SortedJson> RunsStore::load() {
  std::lock_guard l(mu_);
  return load_locked();
}

// `edit` runs with `mu_` held and says whether it changed anything; false skips the write and
// still counts as success. Unlike `record`, an unreadable file is left where it is and the answer
// is false.
bool RunsStore::update(const std::function<bool(SortedJson&)>& edit) {
  std::lock_guard l(mu_);
  auto doc = load_locked();
  if (!doc) return false;
  if (!edit(*doc)) return true;
  return save_locked(*doc);
}

bool RunsStore::record(const std::string& session_id, const std::string& gateway_run_id, double ts) {
  std::lock_guard l(mu_);
  auto doc = load_locked();
  if (!doc) {
    // An unreadable file holds nothing we could resume; keep it for the user as the
    // configuration's store does (a later unreadable file never replaces an earlier kept
    // copy), and start a fresh one.
    std::error_code ec;
    if (auto kept = keep_file_aside(file_, ec)) {
      log()->warn("{} ilegible; se aparta como {}", kRunsStoreFile, kept->filename().string());
    } else {
      // Saving over it would lose it: the run is only not resumable.
      log()->warn("{} ilegible y no se pudo apartar ({}); no se registra el run", kRunsStoreFile, ec.message());
      return false;
    }
    doc = SortedJson::object();
  }
  // A session has one entry, so a new run replaces the earlier one: {"s1": {"run": "r9", "ts":
  // 1000.0}}.
  SortedJson entry = SortedJson::object();
  entry["run"] = gateway_run_id;
  entry["ts"] = ts;
  (*doc)[session_id] = std::move(entry);
  return save_locked(*doc);
}

// Removes the entry only if it still names this run. If "s1" has moved on from run A to run B, the
// late end of A leaves B's entry in place.
void RunsStore::forget(const std::string& session_id, const std::string& gateway_run_id) {
  update([&](SortedJson& doc) {
    auto it = doc.find(session_id);
    if (it == doc.end() || !it->is_object()) return false;
    auto run = it->find("run");
    if (run == it->end() || !run->is_string() || run->get<std::string>() != gateway_run_id) return false;
    doc.erase(it);
    return true;
  });
}

RunInProgressGuard::RunInProgressGuard(std::shared_ptr<RunsStore> store, std::string session_id,
                                       std::string gateway_run_id)
    : store_(std::move(store)), session_id_(std::move(session_id)), run_id_(std::move(gateway_run_id)) {}

RunInProgressGuard::~RunInProgressGuard() {
  if (!store_) return;
  // A destructor must not let an exception out, as that would end the program.
  try {
    store_->forget(session_id_, run_id_);
  } catch (...) {
    // Forgetting is best effort; the next resumption asks the gateway anyway.
  }
}

// ---- registry --------------------------------------------------------------------

void register_stream(ChatStreams& streams, const std::string& session_id,
                     const std::shared_ptr<ChatStreamHandle>& handle) {
  // The older handle is taken out under the lock but told of its replacement after it, so nothing
  // that `replace` wakes up runs while `streams.mu` is held. Registering the same handle twice
  // does not replace it.
  std::shared_ptr<ChatStreamHandle> older;
  {
    std::lock_guard l(streams.mu);
    auto& slot = streams.by_session[session_id];
    older = std::exchange(slot, handle);
  }
  if (older && older != handle) older->replace();
}

bool register_stream_if_absent(ChatStreams& streams, const std::string& session_id,
                               const std::shared_ptr<ChatStreamHandle>& handle) {
  // `emplace` leaves an existing entry alone, so the check and the insertion are one step and two
  // callers cannot both claim the session.
  std::lock_guard l(streams.mu);
  return streams.by_session.emplace(session_id, handle).second;
}

void release_stream_slot(ChatStreams& streams, const std::string& session_id,
                         const std::shared_ptr<ChatStreamHandle>& handle) {
  std::lock_guard l(streams.mu);
  // A stream that was replaced finds another handle in the slot and leaves it there.
  auto it = streams.by_session.find(session_id);
  if (it != streams.by_session.end() && it->second == handle) streams.by_session.erase(it);
}

bool stop_stream(ChatStreams& streams, const std::string& session_id) {
  // The shared pointer keeps the handle alive if its task releases the slot meanwhile. The entry
  // is not erased here; that is left to the stream's own end.
  std::shared_ptr<ChatStreamHandle> handle;
  {
    std::lock_guard l(streams.mu);
    auto it = streams.by_session.find(session_id);
    if (it == streams.by_session.end()) return false;
    handle = it->second;
  }
  handle->cancel();
  return true;
}

std::vector<std::string> streams_en_marcha(ChatStreams& streams) {
  std::lock_guard l(streams.mu);
  std::vector<std::string> out;
  out.reserve(streams.by_session.size());
  for (const auto& [session, handle] : streams.by_session) out.push_back(session);
  return out;
}

// ---- resumption ------------------------------------------------------------------

RunStatusFetcher gateway_status_fetcher(const AppState& state) {
  // The state is captured by value, so the fetcher does not depend on the caller's reference.
  return [state](const std::string& path, std::stop_token stop) { return gateway_get_json(state, path, stop); };
}

void request_run_stop(const AppState& state, const std::string& gateway_run_id) {
  // Runs as a task of its own so the caller does not wait for the gateway; a failure is only
  // logged.
  state.services->tasks->spawn(TaskKind::Short, "run stop", [state, gateway_run_id](std::stop_token stop) {
    try {
      gateway_post_action(state, "/v1/runs/" + path_segment(gateway_run_id) + "/stop", Json::object(), stop);
    } catch (const std::exception& e) {
      log()->debug("no se pudo parar el run {}: {}", gateway_run_id, e.what());
    }
  });
}

namespace {

// Two hours. A run recorded at 1000 is still asked about at 8200 but dropped at 8201.
constexpr double kStaleRunSeconds = 7200.0;

void emit_resumed_event(const AppState& state, const ChatStreamHandle& handle, const std::string& event_name,
                        const std::string& run_id, const ChatStreamEvent& event) {
  // A newer stream of the session uses the same event name, so a replaced one has to fall silent.
  // A failed emission is swallowed to keep the polling alive.
  if (handle.is_replaced()) return;
  try {
    state.services->events->emit(event_name, stream_envelope(event, run_id));
  } catch (const std::exception&) {
  }
}

void resume_run_stream(const AppState& state, const std::string& session_id, const std::string& gateway_run_id,
                       const std::shared_ptr<ChatStreamHandle>& handle, const std::string& run_id,
                       std::stop_token task_stop) {
  // Declared first, hence destroyed last: the slot is released before the file entry is forgotten.
  RunInProgressGuard guard(RunsStore::for_data_dir(state.services->data_dir), session_id, gateway_run_id);
  const std::string event_name = stream_event_name(session_id);
  // However the task ends, its own entry goes (a newer handle's entry stays).
  struct Release {
    const AppState& state;
    const std::string& session;
    const std::shared_ptr<ChatStreamHandle>& handle;
    ~Release() { release_stream_slot(*state.chat_streams, session, handle); }
  } release{state, session_id, handle};

  // Joins the stop of the handle and that of the task into one token. The callbacks are declared
  // after the source so they are destroyed before it, and a stop requested earlier fires as soon
  // as they are built.
  std::stop_source stop_all;
  auto wake = [&stop_all]() noexcept { stop_all.request_stop(); };
  std::stop_callback on_handle(handle->stop_token(), wake);
  std::stop_callback on_task(task_stop, wake);
  auto emit = [&](const ChatStreamEvent& e) { emit_resumed_event(state, *handle, event_name, run_id, e); };

  // This value stands when the first pause is cut short, so that case goes through the same
  // cancellation branch. Otherwise the first request comes after the 1500 ms plus one polling
  // interval.
  PollResult result = PollResult::Cancelled;
  // The first pause also watches the handle: a stop is never lost.
  if (state.services->clock->sleep_for(std::chrono::milliseconds(1500), stop_all.get_token()) &&
      !stop_all.stop_requested())
    result = poll_run_status(gateway_status_fetcher(state), *state.services->clock, gateway_run_id,
                             stop_all.get_token(), emit);

  switch (result) {
    // The guard is not kept here, so a run that was given up is also forgotten and will not be
    // resumed.
    case PollResult::GivenUp: emit(error_event(kConnectionLostText)); break;
    case PollResult::Cancelled:
      // Three causes end up here and the order of the checks separates them: replaced by a newer
      // stream, the program quitting, or a stop of this very stream. Only the last one stops the
      // run on the gateway.
      if (handle->is_replaced()) return;
      if (!handle->stop_token().stop_requested()) {
        // The program is quitting: the run goes on without us, and the next start resumes it.
        guard.keep();
        return;
      }
      request_run_stop(state, gateway_run_id);
      emit(simple_event("run.cancelled"));
      break;
    case PollResult::Terminal:
    case PollResult::TerminalFailed: break;
  }
  emit(simple_event("stream.end"));
}

// Lists the states worth following. Any other answer, including an unknown status, makes
// `reanudar_runs` drop the entry.
bool is_alive_status(const Json& answer) {
  if (!answer.is_object()) return false;
  auto it = answer.find("status");
  if (it == answer.end() || !it->is_string()) return false;
  const auto& s = it->get_ref<const std::string&>();
  return s == "started" || s == "running" || s == "waiting_for_approval" || s == "stopping";
}

}  // namespace

Json reanudar_runs(const AppState& state) {
  Json result = Json::array();
  auto store = RunsStore::for_data_dir(state.services->data_dir);
  // Works on a copy so that the store is not locked during the requests to the gateway, which are
  // made one after another.
  auto doc = store->load();
  if (!doc) return result;
  const double now = unix_seconds_now(*state.services->clock);

  // (session, run) pairs to delete; removed later only if the store still holds that
  // very run, so a run recorded meanwhile by a new message is never lost.
  std::vector<std::pair<std::string, std::string>> to_delete;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    const std::string& session_id = it.key();
    const SortedJson& value = it.value();
    std::string run;
    double ts = 0.0;
    if (value.is_object()) {
      if (auto r = value.find("run"); r != value.end() && r->is_string()) run = r->get<std::string>();
      if (auto t = value.find("ts"); t != value.end() && t->is_number()) ts = t->get<double>();
    }
    // An entry without a usable `ts` counts as 0 and so is stale. These are dropped without asking
    // the gateway.
    if (run.empty() || now - ts > kStaleRunSeconds) {
      to_delete.emplace_back(session_id, run);
      continue;
    }
    {
      // The lock covers only the lookup, not the request that follows. The slot may be taken in
      // between, which is why the registration below checks again.
      std::lock_guard l(state.chat_streams->mu);
      if (state.chat_streams->by_session.count(session_id) != 0) continue;
    }
    Json answer;
    try {
      answer = gateway_get_json(state, "/v1/runs/" + path_segment(run));
    } catch (const CommandError& e) {
      // With the gateway out of reach nothing is known about the run, so its entry stays for a
      // later attempt; any other error drops it.
      if (e.kind() != ErrorKind::GatewayUnreachable && e.kind() != ErrorKind::Timeout)
        to_delete.emplace_back(session_id, run);
      continue;
    }
    if (!is_alive_status(answer)) {
      to_delete.emplace_back(session_id, run);
      continue;
    }
    auto handle = std::make_shared<ChatStreamHandle>();
    // Set before the handle is registered, since from then on other threads can find it.
    handle->set_run_id(run);
    if (!register_stream_if_absent(*state.chat_streams, session_id, handle)) continue;
    // A fresh id for this stream, not the gateway's: the caller gets it in the result and finds it
    // again as `runId` in the envelopes.
    const std::string run_id = new_run_id();
    Json entry = Json::object();
    entry["run_id"] = run_id;
    entry["session_id"] = session_id;
    result.push_back(std::move(entry));
    // Everything is captured by value because the task outlives this loop.
    state.services->tasks->spawn_long("resumed run", [state, session_id, run, handle, run_id](std::stop_token stop) {
      resume_run_stream(state, session_id, run, handle, run_id, stop);
    });
  }

  if (!to_delete.empty()) {
    store->update([&](SortedJson& current) {
      bool changed = false;
      for (const auto& [session, run] : to_delete) {
        auto it = current.find(session);
        if (it == current.end()) continue;
        // Stays empty for an entry without a readable run, which matches the empty run noted for
        // it above, so malformed entries are removed too.
        std::string now_run;
        if (it->is_object())
          if (auto r = it->find("run"); r != it->end() && r->is_string()) now_run = r->get<std::string>();
        if (now_run != run) continue;
        current.erase(it);
        changed = true;
      }
      return changed;
    });
  }
  return result;
}

void register_runs_commands(Dispatcher& d) {
  // Answers false when the session has no registered stream.
  d.bind("stop_stream", [](Invocation& inv) -> Json {
    return stop_stream(*inv.state.chat_streams, inv.arg<std::string>("sessionId"));
  });
  d.bind("streams_en_marcha", [](Invocation& inv) -> Json { return streams_en_marcha(*inv.state.chat_streams); });
  d.bind("reanudar_runs", [](Invocation& inv) -> Json { return reanudar_runs(inv.state); });
}

std::string new_run_id() { return new_uuid(); }

}  // namespace kav::runs
