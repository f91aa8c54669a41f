/*
 * Plays the agent's gateway and dashboard over real HTTP on the loopback address, with replies
 * scripted by tests. Each server passes its requests to Impl::handle(), which builds a
 * RecordedRequest, picks a route with find(), logs the request, wakes waiters and then runs the
 * handler and sends its Reply, plain or streamed. Handlers run on server threads, so one mutex
 * guards the routes, the log and the hang state, and it is released before a handler runs. stop()
 * wakes paused and hanging replies before it joins the threads.
 */
#include "fake_agent.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include <fmt/format.h>

#include "gateway/addressing.hpp"

namespace kav::test {

namespace {

// The casts matter because tolower is undefined for the negative values a plain char can hold.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The pieces are views into p, whose text must outlive them. Leading slashes and a single trailing
// one add no segment, but a doubled slash inside does: /a/b/ gives a, b and /a//b gives a, an
// empty segment, b.
std::vector<std::string_view> split_path(std::string_view p) {
  std::vector<std::string_view> out;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty()) {
    auto slash = p.find('/');
    out.push_back(p.substr(0, slash));
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return out;
}

// "*" matches one segment, a final "**" the rest.
bool match_path(std::string_view pattern, std::string_view path, std::vector<std::string>* params) {
  // Nothing is decoded here, so a caught a%20b stays encoded. params is written only on a match.
  auto pat = split_path(pattern);
  auto segs = split_path(path);
  std::vector<std::string> caught;
  for (std::size_t i = 0; i < pat.size(); ++i) {
    if (pat[i] == "**" && i + 1 == pat.size()) {
      std::string rest;
      for (std::size_t k = i; k < segs.size(); ++k) rest += (k == i ? "" : "/") + std::string(segs[k]);
      caught.push_back(rest);
      if (params) *params = std::move(caught);
      return true;
    }
    if (i >= segs.size()) return false;
    if (pat[i] == "*") {
      // An empty segment, as in /v1/runs//events, does not satisfy the wildcard.
      if (segs[i].empty()) return false;
      caught.emplace_back(segs[i]);
    } else if (pat[i] != segs[i]) {
      return false;
    }
  }
  // The loop proves only that the pattern fits the start of the path; without this check /a would
  // match /a/b.
  if (pat.size() != segs.size()) return false;
  if (params) *params = std::move(caught);
  return true;
}

std::string url_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both hex digits are checked first, so stoi cannot throw, and a stray % is kept as it stands:
    // a%2Fb+c gives "a/b c", while 100% stays 100%.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::string_view role_name(Role role) {
  switch (role) {
    case Role::Gateway: return "gateway";
    case Role::Dashboard: return "dashboard";
    case Role::Any: return "any";
  }
  return "any";
}

// When a header was sent more than once, the first one recorded is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

// Names and values are decoded, and the first match wins. A name without "=" counts as present but
// empty: in a=1&b, asking for b gives an empty string and asking for c gives nullopt.
std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto pair = q.substr(0, amp);
    auto eq = pair.find('=');
    if (url_decode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string RecordedRequest::target() const { return query.empty() ? path : path + "?" + query; }

// A body that does not parse, an empty one included, gives JSON null, the same result as a body
// holding the literal null.
Json RecordedRequest::json() const {
  try {
    return Json::parse(body);
  } catch (const std::exception&) {
    return nullptr;
  }
}

Reply Reply::json(const Json& value, int status) {
  Reply r;
  r.status = status;
  r.body = value.dump();
  return r;
}

Reply Reply::text(std::string body, std::string content_type, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// With the content type cleared, handle() sends no Content-Type header.
Reply Reply::status_only(int status) {
  Reply r;
  r.status = status;
  r.content_type.clear();
  return r;
}

Reply Reply::sse(std::vector<StreamChunk> chunks) {
  Reply r;
  r.content_type = "text/event-stream";
  r.stream = std::move(chunks);
  return r;
}

// A server-sent event cannot hold a raw newline within a field, so each line of data gets its own
// "data: " line: two lines a and b become "data: a" and "data: b". Empty data still gives one such
// line, and the closing blank line is what makes a client dispatch the event.
std::string Reply::event(const std::string& data, const std::string& name, const std::string& id) {
  std::string out;
  if (!id.empty()) out += "id: " + id + "\n";
  if (!name.empty()) out += "event: " + name + "\n";
  std::string_view d = data;
  while (true) {
    auto nl = d.find('\n');
    out += "data: ";
    out += d.substr(0, nl);
    out += "\n";
    if (nl == std::string_view::npos) break;
    d.remove_prefix(nl + 1);
  }
  out += "\n";
  return out;
}

// ---------------------------------------------------------------------------------

struct FakeAgent::Impl {
  mutable std::mutex turn_mu;
  TurnHook turn_hook;

  struct Route {
    Role role;
    std::string method;
    std::string pattern;
    Handler handler;
  };

  struct Server {
    Role role;  // Any: plays both
    httplib::Server http;
    std::thread thread;
    int port = 0;
  };

  // Guards routes, log, release_generation, stopping and hanging.
  mutable std::mutex mu;
  mutable std::condition_variable cv;  // log growth, releases
  std::vector<Route> routes;
  std::vector<RecordedRequest> log;
  // A counter rather than a flag: a hanging request remembers the value it started with, so a
  // release frees those already waiting, and a request that hangs later waits for the next
  // release.
  std::uint64_t release_generation = 0;
  bool stopping = false;
  int hanging = 0;
  std::vector<std::unique_ptr<Server>> servers;

  // Waits `d` (real time) unless the agent stops; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock l(mu);
    // wait_for returns the predicate's last value, so wake-ups for log growth or released hangs do
    // not cut the pause short.
    return !cv.wait_for(l, d, [&] { return stopping; });
  }

  bool pause_until(std::chrono::steady_clock::time_point t) {
    std::unique_lock l(mu);
    return !cv.wait_until(l, t, [&] { return stopping; });
  }

  // Waits until release_hangs() or stop().
  void hang() {
    std::unique_lock l(mu);
    auto gen = release_generation;
    ++hanging;
    cv.notify_all();
    cv.wait(l, [&] { return stopping || release_generation != gen; });
    --hanging;
  }

  // Needs req.method, req.path and req.role filled in; a match also sets req.params. The handler
  // is returned as a copy, so it can run after mu is released and may itself add routes or read
  // the log.
  std::optional<Handler> find(Role server_role, RecordedRequest& req) {
    std::lock_guard l(mu);
    // Newest first, so a later registration overrides an earlier one that fits the same request.
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      // A HEAD request may be answered by a GET route.
      if (it->method != req.method && !(req.method == "HEAD" && it->method == "GET")) continue;
      if (it->role != Role::Any && server_role != Role::Any && it->role != server_role) continue;
      // A server that plays both roles cannot tell them apart by port, so the role derived from
      // the request decides.
      if (it->role != Role::Any && server_role == Role::Any && it->role != req.role) continue;
      std::vector<std::string> params;
      if (!match_path(it->pattern, req.path, &params)) continue;
      req.params = std::move(params);
      return it->handler;
    }
    return std::nullopt;
  }

  void handle(Server& server, const httplib::Request& in, httplib::Response& out) {
    RecordedRequest req;
    req.method = in.method;
    auto q = in.target.find('?');
    // Taken from the raw target, so routes and the log see the path with its percent-encoding.
    req.path = in.target.substr(0, q);
    req.query = q == std::string::npos ? std::string() : in.target.substr(q + 1);
    for (const auto& [k, v] : in.headers) {
      // httplib adds these itself; they were not sent by the client.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      req.headers.emplace_back(k, v);
    }
    req.body = in.body;
    for (const auto& [name, part] : in.files) req.form.push_back({name, part.filename, part.content_type, part.content});
    req.role = server.role != Role::Any ? server.role
                                        : (kav::is_gateway_path(req.target(), req.method) ? Role::Gateway
                                                                                          : Role::Dashboard);
    // Runs before logging because it fills in params, which the log entry should carry. Logging in
    // turn comes before the handler, so a test can wait for the arrival of a request whose reply
    // is delayed or hangs.
    auto handler = find(server.role, req);
    {
      std::lock_guard l(mu);
      log.push_back(req);
    }
    cv.notify_all();

    Reply reply = handler ? (*handler)(req) : Reply::json(Json{{"error", "not found"}}, 404);
    if (reply.delay.count() > 0 && !pause(reply.delay)) return;
    if (reply.hang) {
      hang();
      // Once released, the request gets this 503 in place of the handler's reply, whose headers
      // and stream are dropped.
      reply = Reply::json(Json{{"error", "released"}}, 503);
    }
    out.status = reply.status;
    for (const auto& [k, v] : reply.headers) out.set_header(k, v);
    if (!reply.stream) {
      if (!reply.content_type.empty()) {
        out.set_content(reply.body, reply.content_type);
      } else {
        out.body = reply.body;  // no Content-Type header at all
      }
      return;
    }
    // The provider runs after handle() has returned, so the chunks move to shared storage that the
    // copyable callback keeps alive.
    auto chunks = std::make_shared<std::vector<StreamChunk>>(std::move(*reply.stream));
    bool stream_hang = reply.stream_hang;
    bool close_early = reply.close_early;
    out.set_chunked_content_provider(
        reply.content_type, [this, chunks, stream_hang, close_early](std::size_t, httplib::DataSink& sink) {
          // Pauses add up from the stream's start, so the time spent writing does not slow a
          // paced stream below its rate.
          auto next = std::chrono::steady_clock::now();
          for (const auto& c : *chunks) {
            // Delays of 0, 40 and 40 ms set deadlines at 0, 40 and 80 ms from the start, even if a
            // write in between takes 10 ms.
            next += c.delay;
            if (c.delay.count() > 0 && !pause_until(next)) return false;
            // Called before the chunk's text is written, and also for a chunk without text.
            if (c.on_write) c.on_write();
            if (!c.text.empty() && !sink.write(c.text.data(), c.text.size())) return false;
          }
          if (stream_hang) hang();
          // Returning false drops the connection without the final chunk, so the client sees a
          // truncated body; sink.done() below ends it properly.
          if (close_early) return false;
          sink.done();
          return true;
        });
  }

  void start(Role role, int port) {
    auto s = std::make_unique<Server>();
    s->role = role;
    // A delayed, hanging or streaming reply holds its worker thread, so the pool size limits how
    // many of them a server can have open at once.
    s->http.new_task_queue = [] { return new httplib::ThreadPool(48); };
    s->http.set_keep_alive_timeout(1);
    // Without it, small replies on a kept-alive connection wait for delayed ACKs (~40 ms each).
    s->http.set_tcp_nodelay(true);
    // The pointer stays valid while servers grows, because the vector holds unique_ptrs and the
    // Server itself does not move.
    auto* raw = s.get();
    auto h = [this, raw](const httplib::Request& in, httplib::Response& out) { handle(*raw, in, out); };
    const std::string all = ".*";
    // httplib passes HEAD requests to the Get handlers too, so find() sees them.
    s->http.Get(all, h);
    s->http.Post(all, h);
    s->http.Put(all, h);
    s->http.Patch(all, h);
    s->http.Delete(all, h);
    s->http.Options(all, h);
    if (port == 0) {
      s->port = s->http.bind_to_any_port("127.0.0.1");
    } else {
      s->port = s->http.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (s->port <= 0) throw std::runtime_error(fmt::format("fake agent: cannot listen on 127.0.0.1:{}", port));
    // The port is already bound, so it is known before the thread starts. The loop below waits
    // until the server runs, so the agent can be called or stopped as soon as its constructor
    // returns.
    s->thread = std::thread([raw] { raw->http.listen_after_bind(); });
    while (!s->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    servers.push_back(std::move(s));
  }

  void stop_all() {
    {
      std::lock_guard l(mu);
      if (stopping && servers.empty()) return;
      // Must be set and announced before the joins below: a handler still in hang() would
      // otherwise keep its server thread from finishing. A repeated call finds servers empty and
      // returns early.
      stopping = true;
    }
    cv.notify_all();
    for (auto& s : servers) s->http.stop();
    for (auto& s : servers) {
      if (s->thread.joinable()) s->thread.join();
    }
    servers.clear();
  }
};

FakeAgent::FakeAgent(bool separate_dashboard) : impl_(std::make_unique<Impl>()) {
  if (separate_dashboard) {
    impl_->start(Role::Gateway, 0);
    impl_->start(Role::Dashboard, 0);
  } else {
    impl_->start(Role::Any, 0);
  }
}

FakeAgent::FakeAgent(int gateway_port, int dashboard_port) : impl_(std::make_unique<Impl>()) {
  if (dashboard_port < 0) {
    impl_->start(Role::Any, gateway_port);
  } else {
    impl_->start(Role::Gateway, gateway_port);
    impl_->start(Role::Dashboard, dashboard_port);
  }
}

FakeAgent::~FakeAgent() { stop(); }

// The gateway is started first and the dashboard last; with a single server, front and back are
// the same and both ports are equal. After stop() both are 0.
int FakeAgent::gateway_port() const { return impl_->servers.empty() ? 0 : impl_->servers.front()->port; }
int FakeAgent::dashboard_port() const { return impl_->servers.empty() ? 0 : impl_->servers.back()->port; }
std::string FakeAgent::gateway_base() const { return fmt::format("http://127.0.0.1:{}", gateway_port()); }
std::string FakeAgent::dashboard_base() const { return fmt::format("http://127.0.0.1:{}", dashboard_port()); }

// Registering the same role, method and pattern again replaces the route and moves it to the end,
// where find() looks first.
void FakeAgent::on(Role role, std::string method, std::string path, Handler handler) {
  std::lock_guard l(impl_->mu);
  auto& routes = impl_->routes;
  routes.erase(std::remove_if(routes.begin(), routes.end(),
                              [&](const Impl::Route& r) {
                                return r.role == role && r.method == method && r.pattern == path;
                              }),
               routes.end());
  routes.push_back({role, std::move(method), std::move(path), std::move(handler)});
}

void FakeAgent::on(Role role, std::string method, std::string path, Reply reply) {
  on(role, std::move(method), std::move(path), [reply](const RecordedRequest&) { return reply; });
}

void FakeAgent::on_sequence(Role role, std::string method, std::string path, std::vector<Reply> replies) {
  // The handler is copied for each request, so the position is shared between copies; captured by
  // value it would start over each time. The mutex is needed because requests run on several
  // threads.
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  auto list = std::make_shared<std::vector<Reply>>(std::move(replies));
  on(role, std::move(method), std::move(path), [state, list](const RecordedRequest&) {
    std::lock_guard l(state->first);
    if (list->empty()) return Reply::status_only(500);
    // The last reply repeats: with replies A and B, three requests get A, B, B.
    std::size_t i = std::min(state->second, list->size() - 1);
    ++state->second;
    return (*list)[i];
  });
}

void FakeAgent::remove(Role role, const std::string& method, const std::string& path) {
  std::lock_guard l(impl_->mu);
  auto& routes = impl_->routes;
  routes.erase(std::remove_if(routes.begin(), routes.end(),
                              [&](const Impl::Route& r) {
                                return r.role == role && r.method == method && r.pattern == path;
                              }),
               routes.end());
}

std::vector<RecordedRequest> FakeAgent::requests() const {
  std::lock_guard l(impl_->mu);
  return impl_->log;
}

std::vector<RecordedRequest> FakeAgent::requests(std::string_view method, std::string_view path) const {
  std::lock_guard l(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log) {
    if (r.method == method && match_path(path, r.path, nullptr)) out.push_back(r);
  }
  return out;
}

std::size_t FakeAgent::count(std::string_view method, std::string_view path) const {
  return requests(method, path).size();
}

void FakeAgent::clear_log() {
  std::lock_guard l(impl_->mu);
  impl_->log.clear();
}

// Counts the whole log, so requests from before the call count too unless clear_log() removed
// them. Returns false if the count is still below n at the timeout.
bool FakeAgent::wait_for_count(std::string_view method, std::string_view path, std::size_t n,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock l(impl_->mu);
  return impl_->cv.wait_for(l, timeout, [&] {
    std::size_t c = 0;
    for (const auto& r : impl_->log) {
      if (r.method == method && match_path(path, r.path, nullptr)) ++c;
    }
    return c >= n;
  });
}

void FakeAgent::release_hangs() {
  {
    std::lock_guard l(impl_->mu);
    ++impl_->release_generation;
  }
  impl_->cv.notify_all();
}

int FakeAgent::hanging() const {
  std::lock_guard l(impl_->mu);
  return impl_->hanging;
}

void FakeAgent::stop() { impl_->stop_all(); }

void FakeAgent::install_registered_routes() {
  for (const auto& set : registered_route_sets()) set.install(*this);
}

void FakeAgent::set_turn_hook(TurnHook hook) {
  std::lock_guard l(impl_->turn_mu);
  impl_->turn_hook = std::move(hook);
}

void FakeAgent::report_turn(const std::string& session_id, const std::string& user_text,
                            const std::string& reply_text) const {
  TurnHook hook;
  {
    std::lock_guard l(impl_->turn_mu);
    // Copied so that the hook runs without turn_mu held and may itself call set_turn_hook().
    hook = impl_->turn_hook;
  }
  if (hook) hook(session_id, user_text, reply_text);
}

// A function-local static exists from its first use, so static initialisers in other files can add
// entries whatever order they run in.
std::vector<RouteSetEntry>& registered_route_sets() {
  static std::vector<RouteSetEntry> sets;
  return sets;
}

int unused_local_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 9;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back; if any step fails,
  // the result is 9.
  addr.sin_port = 0;
  int port = 9;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
  }
  ::close(fd);  // bound but never listening: connections to it are refused
  return port;
}

// ---------------------------------------------------------------------------------
// The gateway basics

namespace {
// A missing header is nullopt, which never equals a string, so it is refused like a wrong key.
bool bearer_ok(const RecordedRequest& r) { return r.header("Authorization") == std::string("Bearer ") + kFakeApiKey; }
}  // namespace

void install_gateway_routes(FakeAgent& agent) {
  agent.on(Role::Gateway, "GET", "/v1/health", [](const RecordedRequest& r) {
    if (!bearer_ok(r)) return Reply::json(Json{{"error", "unauthorized"}}, 401);
    return Reply::json(Json{{"status", "ok"},
                            {"version", "0.23.1"},
                            {"profile", "default"},
                            {"mcp_servers", Json::array()}});
  });
  agent.on(Role::Dashboard, "POST", "/api/env/reveal", [](const RecordedRequest& r) {
    if (r.header("Cookie") != std::string(kFakeSessionCookie)) return Reply::json(Json{{"error", "unauthorized"}}, 401);
    return Reply::json(Json{{"key", "API_SERVER_KEY"}, {"value", kFakeApiKey}});
  });
  agent.on(Role::Gateway, "GET", "/v1/runs/*/events", [](const RecordedRequest& r) {
    if (!bearer_ok(r)) return Reply::json(Json{{"error", "unauthorized"}}, 401);
    // The segment caught by "*": /v1/runs/r1/events gives r1.
    const std::string& run = r.params.at(0);
    std::vector<StreamChunk> chunks;
    chunks.push_back({Reply::event(Json{{"run_id", run}}.dump(), "run.started"), std::chrono::milliseconds(0)});
    // Four deltas and the completion each wait 40 ms, so the stream lasts about 200 ms and a
    // client sees the text arrive in pieces.
    for (const char* part : {"Hola", ", soy ", "el agente", " de prueba."}) {
      chunks.push_back({Reply::event(Json{{"delta", part}}.dump(), "message.delta"), std::chrono::milliseconds(40)});
    }
    chunks.push_back({Reply::event(Json{{"run_id", run}, {"status", "completed"}}.dump(), "run.completed"),
                      std::chrono::milliseconds(40)});
    chunks.push_back({Reply::event("[DONE]"), std::chrono::milliseconds(0)});
    return Reply::sse(std::move(chunks));
  });
}

KAV_FAKE_AGENT_ROUTES(gateway, install_gateway_routes)

}  // namespace kav::test
