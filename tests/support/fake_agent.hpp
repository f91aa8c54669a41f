#pragma once
// A scriptable stand-in for the agent: two HTTP servers on 127.0.0.1 with ephemeral
// ports (gateway and dashboard), per-route replies (status, body, content type, headers,
// delay, event streams written over time, early close, hang) and a log of every request.
//
// Other areas add their realistic routes in their own files
// (tests/support/fake_agent_<area>.cpp):
//
//   // fake_agent_auth.cpp
//   void install_auth_routes(kav::test::FakeAgent& agent) { agent.on(...); }
//   KAV_FAKE_AGENT_ROUTES(auth, install_auth_routes)
//
// Tests call the install function they need; the standalone `fake-agent` executable
// installs every registered set.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace kav::test {

enum class Role { Gateway, Dashboard, Any };
std::string_view role_name(Role role);

struct RecordedRequest {
  Role role = Role::Gateway;  // which server received it
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::string> params;  // what the "*" segments of the route matched
  // multipart/form-data parts, which the server parses out of the body (then empty).
  struct FormPart {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string content;
  };
  std::vector<FormPart> form;

  // First header of that name (case ignored).
  std::optional<std::string> header(std::string_view name) const;
  // Decoded query parameter.
  std::optional<std::string> query_param(std::string_view name) const;
  // path + "?" + query when there is one.
  std::string target() const;
  // The body parsed as JSON (null when it is not JSON).
  Json json() const;
};

// One piece of an event stream: wait `delay`, then write `text` as it is.
struct StreamChunk {
  std::string text;
  std::chrono::milliseconds delay{0};
  // Called just before the text is handed to the connection (a benchmark notes the time).
  std::function<void()> on_write;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before the status line
  bool hang = false;                   // never answer until release_hangs() or stop()
  // Event stream: the chunks are written one by one over a chunked answer.
  std::optional<std::vector<StreamChunk>> stream;
  bool stream_hang = false;    // after the chunks, keep the stream open until released
  bool close_early = false;    // after the chunks, drop the connection without ending the answer

  static Reply json(const Json& value, int status = 200);
  static Reply text(std::string body, std::string content_type = "text/plain", int status = 200);
  static Reply status_only(int status);
  // "text/event-stream" answer made of ready SSE chunks.
  static Reply sse(std::vector<StreamChunk> chunks);
  // One SSE event text: "event: {name}\n" (when given) "data: {data}\n\n".
  static std::string event(const std::string& data, const std::string& name = {}, const std::string& id = {});
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeAgent {
 public:
  // Starts both servers. `separate_dashboard` false: one server plays both roles.
  explicit FakeAgent(bool separate_dashboard = true);
  ~FakeAgent();
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  // Fixed ports (0: ephemeral; dashboard -1: the gateway server plays both roles).
  FakeAgent(int gateway_port, int dashboard_port);

  int gateway_port() const;
  int dashboard_port() const;
  std::string gateway_base() const;    // "http://127.0.0.1:{port}"
  std::string dashboard_base() const;

  // Routes. `path` is matched without the query; a "*" segment matches one segment, a
  // final "**" the rest. A later route for the same role, method and path replaces the
  // earlier one. Unmatched requests get 404 {"error":"not found"}.
  void on(Role role, std::string method, std::string path, Handler handler);
  void on(Role role, std::string method, std::string path, Reply reply);
  // Successive requests get successive replies; the last one repeats.
  void on_sequence(Role role, std::string method, std::string path, std::vector<Reply> replies);
  void remove(Role role, const std::string& method, const std::string& path);

  // The request log, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  std::size_t count(std::string_view method, std::string_view path) const;
  void clear_log();
  // Waits (real time, bounded) until `n` requests matched; for streams read by tasks.
  bool wait_for_count(std::string_view method, std::string_view path, std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Ends every hanging answer and stream (hung answers then close the connection).
  void release_hangs();
  // How many handlers are hanging right now.
  int hanging() const;
  // Stops both servers (also done by the destructor).
  void stop();

  // Installs every route set registered with KAV_FAKE_AGENT_ROUTES that is linked in.
  void install_registered_routes();

  // A finished conversation turn (run routes report it, the session store keeps it), so
  // a conversation re-read after a run holds its messages as a real agent's would. An empty
  // text is not stored: the question or the reply alone.
  using TurnHook = std::function<void(const std::string& session_id, const std::string& user_text,
                                      const std::string& reply_text)>;
  void set_turn_hook(TurnHook hook);
  void report_turn(const std::string& session_id, const std::string& user_text, const std::string& reply_text) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where nothing listens (connection refused).
int unused_local_port();

// ---- route sets of other areas ----
using RouteSet = void (*)(FakeAgent&);
struct RouteSetEntry {
  const char* name;
  RouteSet install;
};
std::vector<RouteSetEntry>& registered_route_sets();
struct RouteSetRegistrar {
  RouteSetRegistrar(const char* name, RouteSet install) { registered_route_sets().push_back({name, install}); }
};
#define KAV_FAKE_AGENT_ROUTES(name, fn) \
  static ::kav::test::RouteSetRegistrar kav_fake_agent_routes_##name{#name, &(fn)};

// The gateway basics: "/v1/health" (version "0.23.1"), the key reveal
// "/api/env/reveal" (answers {"value": "fake-api-key"} to a request with a Cookie), a
// sample run event stream "/v1/runs/*/events".
void install_gateway_routes(FakeAgent& agent);

// Credentials the default routes hand out and expect.
inline constexpr const char* kFakeApiKey = "fake-api-key";
inline constexpr const char* kFakeSessionCookie = "ostrel_session=fake-session";

}  // namespace kav::test
