/*
 * Plays the dashboard's sign-in side. A password or id_token sign-in opens a session in the shared
 * backend, and the cookie it sends back then opens the key reveal, presence and company routes,
 * which look the user up with user_of(). Logging out or the fake restart erases sessions, after
 * which the same cookie no longer finds a user. The backend's mutex is not recursive, and
 * user_of() and open_session() lock it themselves, so handlers call them only while not holding
 * it.
 */
#include "fake_agent_auth.hpp"

#include "fake_agent_modes.hpp"

#include <sodium.h>

#include <cctype>
#include <random>

namespace kav::test {

namespace {

// Writes two hex digits per byte, so 16 bytes give a 32-character id.
std::string random_hex(std::size_t bytes) {
  if (sodium_init() < 0) return "0000";
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  // The bytes are read as unsigned so that both halves index 0 to 15: 0xA7 gives "a7".
  for (unsigned char c : raw) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// The value of one cookie in a Cookie header.
std::optional<std::string> cookie_value(const std::string& header, const std::string& name) {
  std::size_t pos = 0;
  // `<=` admits a header that ends in ";": the last piece is then the empty string at the end,
  // which substr allows.
  while (pos <= header.size()) {
    auto end = header.find(';', pos);
    std::string piece = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    auto b = piece.find_first_not_of(' ');
    if (b != std::string::npos) piece = piece.substr(b);
    // Matching the "=" as well keeps "ostrel_session" from picking up "ostrel_session_at".
    if (piece.rfind(name + "=", 0) == 0) return piece.substr(name.size() + 1);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

Reply unauthorized() { return Reply::json({{"error", "not authenticated"}}, 401); }

}  // namespace

// Empty when the header, the cookie or the live session is missing. The name is returned as a
// copy, since another request may erase the entry once the lock is gone.
std::optional<std::string> FakeAuthBackend::user_of(const std::optional<std::string>& cookie_header) const {
  if (!cookie_header) return std::nullopt;
  auto session = cookie_value(*cookie_header, "ostrel_session");
  if (!session) return std::nullopt;
  std::lock_guard l(mu);
  auto it = sessions.find(*session);
  if (it == sessions.end()) return std::nullopt;
  return it->second;
}

// Records the id twice: `sessions` loses it at logout or restart, `issued` keeps it. The caller
// sends each returned string as its own Set-Cookie header.
std::vector<std::string> FakeAuthBackend::open_session(const std::string& user) {
  const std::string id = random_hex(16);
  std::lock_guard l(mu);
  sessions[id] = user;
  issued.push_back(id);
  // Max-Age is seven days in seconds and binds the client alone; the backend stores no time, so
  // here a session lasts until it is erased.
  std::vector<std::string> set_cookies = {"ostrel_session=" + id + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=604800"};
  if (session_at_cookie) set_cookies.push_back("ostrel_session_at=\"" + session_at_key + "\"; Path=/; Secure");
  return set_cookies;
}

std::size_t FakeAuthBackend::live_sessions() const {
  std::lock_guard l(mu);
  return sessions.size();
}

Json decode_id_token_claims(const std::string& id_token) {
  auto dot = id_token.find('.');
  if (dot == std::string::npos) return nullptr;
  auto end = id_token.find('.', dot + 1);
  // For "h.p.s" the dots are at 1 and 3, so the length is 3 - 1 - 1 = 1 and the piece is "p".
  // Without a second dot the rest is taken.
  std::string piece = id_token.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
  if (sodium_init() < 0) return nullptr;
  std::string out(piece.size() + 3, '\0');
  size_t len = 0;
  // This variant takes no "=" padding, and with a null end pointer a character outside the
  // alphabet fails the whole decode.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), piece.data(), piece.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return nullptr;
  out.resize(len);
  try {
    return Json::parse(out);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<FakeAuthBackend> install_auth_routes_with_backend(FakeAgent& agent) {
  auto backend = std::make_shared<FakeAuthBackend>();
  // The cookie check is handed to fake_agent_modes(), so it holds a weak pointer: it does not keep
  // the backend alive, and answers false once the backend is gone.
  std::weak_ptr<FakeAuthBackend> weak = backend;
  fake_agent_modes().set_cookie_check([weak](const std::optional<std::string>& cookie) {
    auto b = weak.lock();
    return b && b->user_of(cookie).has_value();
  });

  // A restart of the agent: every sign-in is forgotten; the gateway key stays valid.
  agent.on(Role::Any, "POST", "/__fake/reiniciar", [backend](const RecordedRequest&) {
    {
      std::lock_guard l(backend->mu);
      backend->sessions.clear();
    }
    fake_agent_modes().restarts.fetch_add(1);
    return Reply::json({{"ok", true}});
  });

  // The last requests received (method, target, whether they carried a cookie), newest last,
  // for a GUI test to show what the program asked when it fails.
  agent.on(Role::Any, "GET", "/__fake/peticiones", [&agent](const RecordedRequest&) {
    const auto all = agent.requests();
    Json out = Json::array();
    // With 620 requests this starts at 120. Testing the size first avoids the unsigned subtraction
    // wrapping round when there are fewer than 500.
    for (std::size_t i = all.size() > 500 ? all.size() - 500 : 0; i < all.size(); ++i)
      out.push_back(all[i].method + " " + all[i].target() + (all[i].header("Cookie") ? " [cookie]" : ""));
    return Reply::json(out);
  });

  // The body sizes of the last requests that carried one (their Content-Length), newest
  // last, for a benchmark to count the bytes the program sent.
  agent.on(Role::Any, "GET", "/__fake/recibido", [&agent](const RecordedRequest&) {
    const auto all = agent.requests();
    Json out = Json::array();
    for (std::size_t i = all.size() > 500 ? all.size() - 500 : 0; i < all.size(); ++i) {
      const auto length = all[i].header("Content-Length");
      // std::stoull throws on text without a leading number, so such lengths are skipped. The
      // filter runs inside the 500-request window, so fewer entries may come back.
      if (!length || length->empty() || length->find_first_not_of("0123456789") != std::string::npos) continue;
      out.push_back({{"peticion", all[i].method + " " + all[i].path}, {"bytes", std::stoull(*length)}});
    }
    return Reply::json(out);
  });

  agent.on(Role::Dashboard, "POST", "/auth/password-login", [backend](const RecordedRequest& r) {
    const Json body = r.json();
    if (!body.is_object() || body.value("provider", "") != "basic") return Reply::json({{"error", "bad request"}}, 400);
    if (body.value("username", "") != kFakeUsername || body.value("password", "") != kFakePassword)
      return Reply::json({{"error", "invalid credentials"}}, 401);
    Reply reply = Reply::json({{"ok", true},
                               {"user", {{"username", kFakeUsername}, {"name", kFakeDisplayName}, {"role", "admin"}}},
                               {"next", body.value("next", "/")}});
    for (auto& c : backend->open_session(kFakeUsername)) reply.headers.emplace_back("Set-Cookie", c);
    return reply;
  });

  agent.on(Role::Dashboard, "POST", "/auth/vantorel", [backend](const RecordedRequest& r) {
    const Json body = r.json();
    if (!body.is_object() || !body.contains("id_token") || !body["id_token"].is_string())
      return Reply::json({{"error", "bad request"}}, 400);
    const Json claims = decode_id_token_claims(body["id_token"].get<std::string>());
    if (!claims.is_object()) return Reply::json({{"error", "invalid id_token"}}, 401);
    const std::string email = claims.value("email", "");
    {
      // The block ends the lock before open_session() takes the same mutex; holding it there would
      // deadlock.
      std::lock_guard l(backend->mu);
      if (backend->emails_without_agent.count(email) != 0)
        return Reply::json({{"error", "sin_agente"}}, 403);
    }
    Reply reply = Reply::json({{"ok", true}, {"user", {{"username", email}}}});
    for (auto& c : backend->open_session(email)) reply.headers.emplace_back("Set-Cookie", c);
    return reply;
  });

  agent.on(Role::Dashboard, "POST", "/api/env/reveal", [backend](const RecordedRequest& r) {
    {
      std::lock_guard l(backend->mu);
      // A forced status wins over the cookie check, so it is answered even without a session.
      if (backend->reveal_status) return Reply::json({{"error", "forced"}}, *backend->reveal_status);
    }
    if (!backend->user_of(r.header("Cookie"))) return unauthorized();
    const Json body = r.json();
    if (!body.is_object() || body.value("key", "") != "API_SERVER_KEY")
      return Reply::json({{"error", "unknown key"}}, 400);
    return Reply::json({{"key", "API_SERVER_KEY"}, {"value", kFakeRevealedKey}});
  });

  agent.on(Role::Dashboard, "POST", "/auth/logout", [backend](const RecordedRequest& r) {
    // Logging out answers the same with or without a live session; Max-Age=0 then tells the client
    // to drop its cookie.
    if (auto cookie = r.header("Cookie")) {
      if (auto id = cookie_value(*cookie, "ostrel_session")) {
        std::lock_guard l(backend->mu);
        backend->sessions.erase(*id);
      }
    }
    Reply reply = Reply::json({{"ok", true}});
    reply.headers.emplace_back("Set-Cookie", "ostrel_session=; Path=/; Max-Age=0");
    return reply;
  });

  agent.on(Role::Dashboard, "POST", "/kav/presencia", [backend](const RecordedRequest& r) {
    if (!backend->user_of(r.header("Cookie"))) return unauthorized();
    std::lock_guard l(backend->mu);
    backend->heartbeats.push_back(r.json());
    return Reply::json({{"ok", true}});
  });

  agent.on(Role::Dashboard, "GET", "/kav/presencia/stream", [backend](const RecordedRequest& r) {
    auto user = backend->user_of(r.header("Cookie"));
    if (!user) return unauthorized();
    // The first event goes out at once and names the caller, the second, 50 ms later, reports
    // another user's session. The stream then stays open until the agent releases it.
    Reply reply = Reply::sse({
        {Reply::event(Json({{"tipo", "conectado"}, {"usuario", *user}}).dump(), "presencia")},
        {Reply::event(Json({{"tipo", "sesion_abierta"}, {"usuario", "luis.ortega"}, {"session_id", "20260112_093011_a1b2"}})
                          .dump(),
                      "presencia"),
         std::chrono::milliseconds(50)},
    });
    reply.stream_hang = true;
    return reply;
  });

  agent.on(Role::Dashboard, "GET", kEmpresaPath, [backend](const RecordedRequest& r) {
    if (!backend->user_of(r.header("Cookie"))) return unauthorized();
    std::lock_guard l(backend->mu);
    if (backend->empresa.is_null()) return Reply::json({{"disponible", false}});
    return Reply::json(backend->empresa);
  });

  agent.on(Role::Dashboard, "POST", kEmpresaPath, [backend](const RecordedRequest& r) {
    if (!backend->user_of(r.header("Cookie"))) return unauthorized();
    const Json body = r.json();
    if (!body.is_object() || !body.contains("id_token")) return Reply::json({{"error", "bad request"}}, 400);
    const Json claims = decode_id_token_claims(body["id_token"].get<std::string>());
    std::lock_guard l(backend->mu);
    // Replaces the whole connection. An id_token that cannot be decoded leaves "cuenta" empty, and
    // absent "alcance" or "caduca" become null.
    backend->empresa = {{"disponible", true},
                        {"conectada", true},
                        {"cuenta", claims.is_object() ? claims.value("email", "") : ""},
                        {"alcance", body.value("alcance", Json())},
                        {"caduca", body.value("caduca", Json())}};
    return Reply::json(backend->empresa);
  });

  agent.on(Role::Dashboard, "DELETE", kEmpresaPath, [backend](const RecordedRequest& r) {
    if (!backend->user_of(r.header("Cookie"))) return unauthorized();
    std::lock_guard l(backend->mu);
    // Null is the state the GET route reports as not available; deleting again answers 204 too.
    backend->empresa = nullptr;
    return Reply::status_only(204);
  });

  return backend;
}

void install_auth_routes(FakeAgent& agent) { install_auth_routes_with_backend(agent); }

KAV_FAKE_AGENT_ROUTES(auth, install_auth_routes)

}  // namespace kav::test
