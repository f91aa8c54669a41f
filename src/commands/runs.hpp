#pragma once
// Runs on the agent's gateway as the chat sees them: the translation of run events into
// chat stream events, the polling of a run's state, the store of runs in progress
// ("runs_en_curso.json"), the chat stream registry and the resumption after a restart.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/chat_streams.hpp"
#include "core/dispatcher.hpp"
#include "base/json.hpp"
#include "core/state.hpp"

namespace kav::runs {

// ---- chat stream events ---------------------------------------------------------

// A chat stream event is a JSON object whose "type" selects its members; members come
// out in ascending byte order of their names.
using ChatStreamEvent = Json;

// {"event": <event>, "runId": <the stream's runId>}.
Json stream_envelope(const ChatStreamEvent& event, const std::string& run_id);
// "chat:stream:{session id}".
std::string stream_event_name(const std::string& session_id);

ChatStreamEvent error_event(const std::string& message);
ChatStreamEvent simple_event(const std::string& type);  // {"type": type}

inline constexpr const char* kConnectionLostText =
    "connection lost before the task finished (stream ended without a terminal event)";
inline constexpr const char* kAgentUnreachableText =
    "the agent has not answered for a minute; the task will go on if it comes back";

// The run event's name: its "event" text, else its "type" text, else empty.
std::string run_event_name(const Json& event);
std::vector<ChatStreamEvent> translate_run_event(const Json& event, const std::string& gateway_run_id,
                                                 const std::string& name);
std::vector<ChatStreamEvent> emit_pending_steer(const Json& event, const std::string& gateway_run_id);
bool is_terminal_event(const Json& event);

// ---- polling ---------------------------------------------------------------------

enum class PollResult { Terminal, TerminalFailed, Cancelled, GivenUp };

// The run event that a status answer of "/v1/runs/{}" stands for, if any.
std::optional<Json> status_to_run_event(const Json& answer);

// Reads "/v1/runs/{}"; the stop token is the stream's wake-up. Throws CommandError.
using RunStatusFetcher = std::function<Json(const std::string& path, std::stop_token stop)>;

struct PollTiming {
  std::chrono::milliseconds interval{1500};
  std::chrono::seconds deadline{2100};
  std::chrono::seconds approval_repeat{10};
  // How long the agent may stay unreachable before the page hears of it (once); polling
  // goes on, so a run whose agent comes back still finishes.
  std::chrono::seconds unreachable_report{60};
};

// Follows a run by its state until a terminal event, the deadline, a refusal that ends
// polling, or `stop`. Every delay goes through `clock`. An agent unreachable for
// `timing.unreachable_report` is told to the page as an error event with
// kAgentUnreachableText, once per outage.
PollResult poll_run_status(const RunStatusFetcher& fetch, Clock& clock, const std::string& gateway_run_id,
                           std::stop_token stop, const std::function<void(const ChatStreamEvent&)>& emit,
                           const PollTiming& timing = {});

// The fetcher over the gateway client (GET through the request operations).
RunStatusFetcher gateway_status_fetcher(const AppState& state);

// ---- runs in progress ------------------------------------------------------------

inline constexpr const char* kRunsStoreFile = "runs_en_curso.json";

// Seconds since 1970 with the fraction; 0 before 1970.
double unix_seconds_now(Clock& clock);

// The store file of runs in progress: one process-wide instance per file, whose
// read-modify-write steps are serialised and whose saves replace the file atomically.
class RunsStore {
 public:
  explicit RunsStore(std::filesystem::path file);
  static std::shared_ptr<RunsStore> for_data_dir(const std::filesystem::path& data_dir);

  // Sets the session's entry to {"run", "ts"} and saves. False when it could not save.
  bool record(const std::string& session_id, const std::string& gateway_run_id, double ts);
  // Removes the session's entry when it still names this run, and saves.
  void forget(const std::string& session_id, const std::string& gateway_run_id);
  // The whole document (an empty object when the file is missing); nullopt when the
  // file exists but cannot be read.
  std::optional<SortedJson> load();
  // Applies `edit` to the document under the lock and saves when it returns true.
  bool update(const std::function<bool(SortedJson&)>& edit);

  const std::filesystem::path& path() const { return file_; }

 private:
  std::optional<SortedJson> load_locked();
  bool save_locked(const SortedJson& doc);
  std::filesystem::path file_;
  std::mutex mu_;
};

// Forgets its run in the store when it goes away, however the task ends, unless told
// to keep it: a run left behind because the program is quitting has not ended, and its
// record is what lets the next start resume it.
class RunInProgressGuard {
 public:
  RunInProgressGuard(std::shared_ptr<RunsStore> store, std::string session_id, std::string gateway_run_id);
  ~RunInProgressGuard();
  RunInProgressGuard(const RunInProgressGuard&) = delete;
  RunInProgressGuard& operator=(const RunInProgressGuard&) = delete;
  // The record stays in the store when the guard goes.
  void keep() { store_.reset(); }

 private:
  std::shared_ptr<RunsStore> store_;
  std::string session_id_;
  std::string run_id_;
};

// ---- registry --------------------------------------------------------------------

// Puts `handle` under the session; an older handle of the session is flagged replaced
// and woken.
void register_stream(ChatStreams& streams, const std::string& session_id,
                     const std::shared_ptr<ChatStreamHandle>& handle);
// Inserts only when the session has no entry; true when inserted.
bool register_stream_if_absent(ChatStreams& streams, const std::string& session_id,
                               const std::shared_ptr<ChatStreamHandle>& handle);
// Removes the session's entry only when it holds this very handle.
void release_stream_slot(ChatStreams& streams, const std::string& session_id,
                         const std::shared_ptr<ChatStreamHandle>& handle);

bool stop_stream(ChatStreams& streams, const std::string& session_id);
std::vector<std::string> streams_en_marcha(ChatStreams& streams);

// ---- resumption ------------------------------------------------------------------

// Stops a run on the gateway from a task of its own (result ignored).
void request_run_stop(const AppState& state, const std::string& gateway_run_id);

Json reanudar_runs(const AppState& state);

void register_runs_commands(Dispatcher& d);

// A random version 4 UUID, hyphenated, lower case.
std::string new_run_id();

}  // namespace kav::runs
