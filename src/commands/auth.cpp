/*
 * Signs the user in to the dashboard, restores the session at start-up and signs out. A password
 * sign-in posts the credentials; complete_gateway_login then stores the cookie and the API key in
 * the keyring and builds the session record. current_session tries the stored cookie first, then
 * the panel's refresh token, then a stored password. Sign-ins and sign-outs can overlap, so a
 * sign-in carries the generation it started under, and the steps that store its credentials or set
 * the signed-in flag compare it with the current one. This works only while logout advances the
 * counter before it clears anything.
 */
#include "commands/auth.hpp"
#include "base/json_limits.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "app/state_setup.hpp"
#include "commands/busqueda.hpp"
#include "commands/presencia.hpp"
#include "commands/registry.hpp"
#include "commands/vantorel.hpp"
#include "core/config_store.hpp"
#include "core/credentials.hpp"
#include "base/json_errors.hpp"
#include "core/db.hpp"
#include "core/dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "gateway/http.hpp"
#include "gateway/requests.hpp"
#include "base/logging.hpp"

namespace kav {

namespace {

// Lives in memory and starts at zero in each run. It is compared for equality only: a different
// value means that a sign-out has begun since.
std::atomic<std::uint64_t> g_signin_generation{0};

// "host//" becomes "host", so a path that begins with "/" can be appended without a double slash.
// A text of slashes alone becomes empty.
std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Runs `fn` with a stop token that fires after `limit` of real time (or when `outer`
// fires). Returns false when the limit cut it short. The limits bound waits on a peer;
// they are not delays of the program's own, so they are not taken from the clock.
template <typename Fn>
bool run_within(std::chrono::milliseconds limit, std::stop_token outer, Fn&& fn) {
  // fn gets a token of its own source because two causes must reach it: the outer stop, forwarded
  // by the callback, and the time limit. An outer stop leaves expired false, so the result is then
  // true. The limit only asks: fn has to watch its token, and this function returns when fn does.
  std::stop_source source;
  std::atomic<bool> expired{false};
  std::stop_callback forward(outer, [&] { source.request_stop(); });
  {
    std::mutex m;
    std::condition_variable_any cv;
    // Declared after the mutex and the condition variable, so its destructor, which requests a
    // stop and joins, runs before they are destroyed, also when fn throws.
    std::jthread timer([&](std::stop_token done) {
      std::unique_lock l(m);
      // The predicate is never true, so the wait ends either at the limit or by the timer's own
      // stop. stop_requested tells the two apart: when fn finished first, nothing has expired.
      if (!cv.wait_for(l, done, limit, [] { return false; }) && !done.stop_requested()) {
        expired = true;
        source.request_stop();
      }
    });
    fn(source.get_token());
  }
  return !expired.load();
}

}  // namespace

// ---- records ---------------------------------------------------------------------

std::string session_time_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1000000000;
  std::int64_t frac = ns % 1000000000;
  // Division rounds toward zero, so a time before 1970 can leave a negative remainder. One
  // nanosecond before the epoch gives secs 0 and frac -1; the correction makes them -1 and
  // 999999999, which prints as 1969-12-31T23:59:59.999999999Z.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  const auto days = std::chrono::floor<std::chrono::days>(sys_seconds{seconds{secs}});
  const year_month_day ymd{days};
  const hh_mm_ss hms{sys_seconds{seconds{secs}} - days};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (frac != 0) {
    // Takes the shortest width that loses nothing: 250000000 gives ".250", 1500000 gives ".001500"
    // and 1 gives ".000000001".
    if (frac % 1000000 == 0)
      out += fmt::format(".{:03}", frac / 1000000);
    else if (frac % 1000 == 0)
      out += fmt::format(".{:06}", frac / 1000);
    else
      out += fmt::format(".{:09}", frac);
  }
  out += "Z";
  return out;
}

Json session_info_to_json(const SessionInfo& info) {
  Json j = Json::object();
  j["username"] = info.username;
  j["issued_at"] = session_time_text(info.issued_at);
  j["expires_at"] = session_time_text(info.expires_at);
  j["gateway_key_obtained"] = info.gateway_key_obtained;
  if (info.solo_esta_sesion) j["solo_esta_sesion"] = true;
  return j;
}

// Both times come from the program's clock service, not from the server's answer: the record
// expires 604800 seconds, seven days, after the moment it is made.
SessionInfo make_session_info(const AppState& state, std::string username, bool key_obtained) {
  SessionInfo info;
  info.username = std::move(username);
  info.issued_at = state.services->clock->now();
  info.expires_at = info.issued_at + kSessionLifetime;
  info.gateway_key_obtained = key_obtained;
  return info;
}

std::string device_label(std::string_view host_name) {
  // The label names the operating system the program runs on.
  static constexpr const char* kOsName = "Linux";
  const std::string_view name = trim_ascii(host_name);
  // A name of blanks alone counts as no name, so the label never shows an empty middle part.
  if (name.empty()) return fmt::format("Kav \u00b7 {}", kOsName);
  return fmt::format("Kav \u00b7 {} \u00b7 {}", name, kOsName);
}

std::string device_name() {
  // The machine's own name, as the system keeps it: desktop sessions do not export
  // HOSTNAME, so the environment would name no desktop at all.
  char name[256] = {};
  // One byte is held back because gethostname may leave a cut-off name without a terminating zero;
  // the zeroed last byte then ends it.
  if (::gethostname(name, sizeof name - 1) != 0) return device_label("");
  const std::string_view text(name);
  if (!utf8::is_valid(text)) return device_label("");  // not valid Unicode: as if unnamed
  return device_label(text);
}

std::vector<std::string> session_cookie_from_set_cookie(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& value : values) {
    bool printable = true;
    for (unsigned char c : value) {
      // One byte outside tab and printable ASCII drops the whole value, because the pair is later
      // sent back in a Cookie header. The loop variable is unsigned so that bytes from 0x80 up
      // compare as greater than 0x7E and not as negative numbers.
      if (c != '\t' && (c < 0x20 || c > 0x7E)) {
        printable = false;
        break;
      }
    }
    if (!printable) continue;
    // "a=1; Path=/; HttpOnly" gives "a=1". Without a semicolon find returns npos and the whole
    // value is taken.
    const std::string_view pair = trim_ascii(std::string_view(value).substr(0, value.find(';')));
    if (!pair.empty()) out.emplace_back(pair);
  }
  return out;
}

std::optional<std::string> api_key_from_cookie(std::string_view cookie) {
  static constexpr std::string_view kPrefix = "ostrel_session_at=";
  std::optional<std::string> key;
  while (true) {
    auto semi = cookie.find(';');
    const std::string_view piece = trim_ascii(cookie.substr(0, semi));
    if (piece.starts_with(kPrefix)) {
      std::string_view v = piece.substr(kPrefix.size());
      while (!v.empty() && v.front() == '"') v.remove_prefix(1);
      while (!v.empty() && v.back() == '"') v.remove_suffix(1);
      // The loop goes on after a match, so a later pair overwrites an earlier one. The value "k1"
      // in double quotes yields k1 without them. An empty value yields an empty string, not
      // nullopt, so callers must test for both.
      key = std::string(v);
    }
    if (semi == std::string_view::npos) break;
    cookie.remove_prefix(semi + 1);
  }
  return key;
}

// ---- credential helpers ----------------------------------------------------------

std::optional<std::string> read_entry_quietly(const AppState& state, const char* entry) {
  // A store that fails and an entry that is missing look the same to the caller. Where the
  // difference matters, as in renew_with_panel, read_keyring_entry is called directly.
  try {
    return read_keyring_entry(state, entry);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void delete_entry_quietly(const AppState& state, const char* entry) {
  try {
    delete_keyring_entry(state, entry);
  } catch (const std::exception&) {
  }
}

// ---- sign-in generation ----------------------------------------------------------

std::uint64_t signin_generation() { return g_signin_generation.load(); }
// fetch_add returns the old value; adding one gives the generation now in force.
std::uint64_t advance_signin_generation() { return g_signin_generation.fetch_add(1) + 1; }

void check_generation(std::uint64_t generation) {
  if (signin_generation() != generation) throw SignInSuperseded();
}

// Writes an entry for a sign-in of `generation`; when a sign-out began meanwhile the
// write is taken back, so a late sign-in never leaves credentials behind.
void store_for_generation(const AppState& state, std::uint64_t generation, const char* entry,
                          const std::string& value) {
  check_generation(generation);
  write_keyring_entry(state, entry, value);
  // The first check alone is not enough: a sign-out may advance the counter and delete the entry
  // just before the write lands. The second check sees that case and removes the entry. A sign-out
  // that begins after this check deletes the entry itself.
  if (signin_generation() != generation) {
    delete_entry_quietly(state, entry);
    throw SignInSuperseded();
  }
}

// Sets the signed-in flag unless a sign-out overtook the sign-in.
void set_signed_in_for_generation(const AppState& state, std::uint64_t generation) {
  check_generation(generation);
  state.authenticated->store(true);
  // Same pattern as store_for_generation: logout may have cleared the flag between the first check
  // and the store, and then nobody else would reset it.
  if (signin_generation() != generation) {
    state.authenticated->store(false);
    throw SignInSuperseded();
  }
}

// ---- shared sign-in steps --------------------------------------------------------

SessionInfo complete_gateway_login(const AppState& state, const http::Response& answer, http::Client& client,
                                   const std::string& dashboard_base, const std::string& username,
                                   std::uint64_t generation) {
  auto log = logger(kAuthLogTarget);
  check_generation(generation);
  // The old entries go first. Otherwise a sign-in that obtains no key would find the previous
  // session's key in the read at the end and report it as its own.
  delete_entry_quietly(state, kKeyringSessionCookie);
  delete_entry_quietly(state, kKeyringApiKey);

  std::string cookie;
  for (const auto& pair : session_cookie_from_set_cookie(answer.headers.get_all("Set-Cookie"))) {
    // Joins the pairs in the form of a Cookie header: "a=1" and "b=2" become "a=1; b=2".
    if (!cookie.empty()) cookie += "; ";
    cookie += pair;
  }
  if (!cookie.empty()) store_for_generation(state, generation, kKeyringSessionCookie, cookie);

  if (auto key = api_key_from_cookie(cookie)) {
    // SignInSuperseded is not a CommandError, so it passes this catch and ends the sign-in; just
    // the store's own failure is swallowed. The same holds for the store after the reveal.
    try {
      store_for_generation(state, generation, kKeyringApiKey, *key);
    } catch (const CommandError&) {
      // A key that cannot be stored here may still come from the reveal below.
    }
  }

  // Ask the dashboard for the gateway's key with the fresh session.
  const std::string reveal_url = strip_trailing_slashes(dashboard_base) + "/api/env/reveal";
  static constexpr std::chrono::milliseconds kWaits[] = {std::chrono::milliseconds(300),
                                                         std::chrono::milliseconds(900)};
  // Up to three attempts, with waits of 300 ms and 900 ms between them. Transport errors and
  // statuses outside 2xx are retried; a 2xx answer ends the loop even when it holds no usable key.
  // Running out of attempts does not fail the sign-in, which then goes on without a key from the
  // reveal.
  for (int attempt = 0; attempt < 3; ++attempt) {
    http::Request req("POST", reveal_url);
    req.headers.set("Content-Type", "application/json");
    req.headers.set("Accept", "application/json");
    req.headers.set("Cookie", cookie, /*sensitive=*/true);
    req.body = R"({"key":"API_SERVER_KEY"})";
    // Fresh for each attempt, so after the last one an empty value means a transport error and a
    // filled one an unwelcome status.
    std::optional<http::Response> resp;
    std::string outcome;
    try {
      resp = client.send(req);
      if (resp->status >= 200 && resp->status <= 299) {
        Json value;
        bool parsed = true;
        try {
          value = parse_json_bounded(decode_body_text(*resp));
        } catch (const std::exception& e) {
          parsed = false;
          log->warn("api_server_key reveal response wasn't valid JSON: {}", json_error_text_without_input(e));
        }
        if (parsed) {
          auto v = value.is_object() ? value.find("value") : value.end();
          if (value.is_object() && v != value.end() && v->is_string() && !v->get<std::string>().empty()) {
            try {
              store_for_generation(state, generation, kKeyringApiKey, v->get<std::string>());
            } catch (const CommandError& e) {
              log->warn("failed to persist api_server_key to keyring: {}", e.message());
            }
          } else {
            log->warn("api_server_key reveal for {} returned no usable value", dashboard_base);
          }
        }
        break;
      }
      outcome = std::to_string(resp->status);
    } catch (const http::TransportError& e) {
      outcome = e.what();
    }
    if (attempt < 2) {
      log->warn("api_server_key reveal attempt failed for {}, retrying in {}ms: {}", dashboard_base,
                kWaits[attempt].count(), outcome);
      state.services->clock->sleep_for(kWaits[attempt]);
      // A sign-out may have begun during the wait; without this check the old cookie would be sent
      // once more.
      check_generation(generation);
    } else if (resp) {
      log->warn("api_server_key reveal for {} failed with status {}", dashboard_base, http::status_text(resp->status));
    } else {
      log->warn("api_server_key reveal request failed for {}: {}", dashboard_base, outcome);
    }
  }

  check_generation(generation);
  // Asks the store instead of tracking the steps above, so a key from the cookie and one from the
  // reveal count alike, and a key that could not be stored is not reported.
  const auto key = read_entry_quietly(state, kKeyringApiKey);
  return make_session_info(state, username, key && !key->empty());
}

SessionInfo gateway_password_login(const AppState& state, const std::string& username, const std::string& password,
                                   bool remember, std::uint64_t generation) {
  const AppConfig cfg = config_snapshot(state);
  const auto base = dashboard_base_url(cfg);
  if (!base)
    throw CommandError::invalid_config(
        "no hay ninguna conexi\u00f3n configurada \u2014 a\u00f1ade un servidor en Ajustes antes de entrar");

  std::unique_ptr<http::Client> client;
  try {
    // These options also govern the reveal requests, because the client is handed on to
    // complete_gateway_login: ten seconds in total for a request and at most 1048576 body bytes.
    http::ClientOptions options;
    options.total_timeout = kSignInRequestLimit;
    // The password is in the body: a redirect is never followed, wherever it points.
    options.max_redirects = 0;
    options.max_body_bytes = 1u << 20;
    client = std::make_unique<http::Client>(options);
  } catch (const std::exception& e) {
    throw CommandError::internal(e.what());
  }

  http::Request req("POST", strip_trailing_slashes(*base) + "/auth/password-login");
  req.headers.set("Content-Type", "application/json");
  req.headers.set("Accept", "application/json");
  Json body = Json::object();
  body["provider"] = "basic";
  body["username"] = username;
  body["password"] = password;
  body["next"] = "/";
  body["recordar"] = remember;
  body["dispositivo"] = device_name();
  req.body = body.dump();

  http::Response resp;
  try {
    resp = client->send(req);
  } catch (const http::TransportError& e) {
    throw CommandError::gateway_unreachable(fmt::format("failed to connect to gateway at {}: {}", *base, e.what()));
  }
  // Both statuses become Unauthorized, which current_session takes as a refused password and
  // answers by clearing every stored credential. Other failures must keep their own kind, or a
  // passing server error would sign the user out for good.
  if (resp.status == 401 || resp.status == 403) throw CommandError::unauthorized();
  if (resp.status >= 200 && resp.status <= 299)
    return complete_gateway_login(state, resp, *client, *base, username, generation);
  // With redirects switched off, a 3xx arrives here as an ordinary answer and gets a text that
  // points to the server address.
  if (resp.status >= 300 && resp.status <= 399)
    throw CommandError::gateway_response(
        resp.status, fmt::format("{} redirigi\u00f3 el inicio de sesi\u00f3n a otra direcci\u00f3n; la contrase\u00f1a "
                                 "no se envi\u00f3 all\u00ed. Revisa la direcci\u00f3n del servidor en Ajustes",
                                 strip_trailing_slashes(*base) + "/auth/password-login"));
  throw CommandError::gateway_response(resp.status, decode_body_text(resp));
}

void delete_stored_credentials(const AppState& state) {
  // Unlike logout, this sends no request, leaves the message cache alone and does not advance the
  // generation; current_session therefore checks the generation just before calling it.
  state.authenticated->store(false);
  // The images of the conversations signed out of are no page's to show any more.
  state.services->stored_attachments->forget();
  set_current_profile(state.gateway, std::nullopt);
  for (const char* entry : {kKeyringSessionCookie, kKeyringPanelRefresh, kKeyringApiKey, kKeyringWorkspacePassword})
    delete_entry_quietly(state, entry);
  {
    std::unique_lock l(state.config->mu);
    state.config->value.workspace.auto_login = false;
  }
  // A failed save is logged and not thrown, so the caller can still finish with its null answer.
  try {
    save_current_config(state);
  } catch (const std::exception& e) {
    logger(kAuthLogTarget)->warn("no se pudo guardar la configuraci\u00f3n: {}", e.what());
    tell_when_disk_full(state, e.what());
  }
}

// ---- commands --------------------------------------------------------------------

namespace {

Json login(Invocation& inv) {
  const auto username = inv.arg<std::string>("username");
  const auto password = inv.arg<std::string>("password");
  const auto remember = inv.arg<bool>("remember");
  const AppState& state = inv.state;
  // Read before the first request. Read any later, it would miss a sign-out that began while the
  // password was being checked.
  const auto generation = signin_generation();
  try {
    SessionInfo info = gateway_password_login(state, username, password, remember, generation);
    set_signed_in_for_generation(state, generation);
    // Without a lasting place in the credential store the session cannot be restored at
    // the next start: "remember" cannot hold, and the page says so.
    Keyring& keyring = *state.services->keyring;
    // One of the two entries without a lasting place is enough to make the whole session
    // temporary.
    const bool session_only =
        keyring.keeps_only_for_session(kKeyringSessionCookie) || keyring.keeps_only_for_session(kKeyringApiKey);
    if (session_only) {
      logger(kAuthLogTarget)->warn("no hay llavero por defecto: la sesión se guarda solo hasta que termine esta sesión");
      // A store that does not answer at all is told even without "remember": nothing of
      // the sign-in is kept where it would be safe.
      info.solo_esta_sesion = remember || keyring.store_unusable();
    }
    {
      std::unique_lock l(state.config->mu);
      // Checked under the lock that logout takes to clear auto_login. If the sign-out has already
      // begun, this throws; if it begins later, its own clearing comes after this change. Either
      // way automatic sign-in ends up off.
      if (signin_generation() != generation) throw SignInSuperseded();
      state.config->value.workspace.username = username;
      // With remember set and a lasting store this is true. With remember set but a store for this
      // session only, it stays false and the page gets solo_esta_sesion instead.
      state.config->value.workspace.auto_login = remember && !session_only;
    }
    // The password itself is not kept: later starts rely on the cookie or the panel's refresh
    // token.
    delete_entry_quietly(state, kKeyringWorkspacePassword);
    save_current_config(state);
    return session_info_to_json(info);
  } catch (const SignInSuperseded&) {
    logger(kAuthLogTarget)->info("sign-in ended after a sign-out began; its session was not kept");
    // Nothing was cancelled in a browser: the sign-out took back what the sign-in made, so
    // the user is to sign in again.
    throw CommandError::unauthorized();
  }
}

// What the start-up probe found.
enum class Probe { InForce, Refused };

Probe probe_session(const AppState& state, std::stop_token stop) {
  // Starts as InForce, and only a clear refusal changes it. A timeout, an unreachable server or a
  // 500 leaves it so, which lets the program start with its session while the server is down.
  Probe result = Probe::InForce;
  run_within(kSessionProbeLimit, stop, [&](std::stop_token limited) {
    try {
      gateway_get_json(state, "/api/sessions?limit=1", limited);
    } catch (const CommandError& e) {
      if (e.kind() == ErrorKind::Unauthorized || (e.kind() == ErrorKind::GatewayResponse && e.status() == 401))
        result = Probe::Refused;
    }
  });
  return result;
}

// Renewal through the panel's refresh token. nullopt: go on with the password.
// Throws NullResult to resolve with null at once.
struct ResolveNull {};

// Has three ways out: a record when renewed, nullopt when the password should be tried, and
// ResolveNull when current_session should answer null and keep what is stored. SignInSuperseded
// passes through all the catches here.
std::optional<SessionInfo> renew_with_panel(const AppState& state, std::uint64_t generation) {
  std::optional<std::string> refresh;
  try {
    refresh = read_keyring_entry(state, kKeyringPanelRefresh);
  } catch (const std::exception&) {
    throw ResolveNull{};
  }
  if (!refresh || refresh->empty()) return std::nullopt;

  Tokens tokens;
  try {
    tokens = panel_token_request({{"grant_type", "refresh_token"}, {"refresh_token", *refresh}, {"client_id", kPanelClientId}});
  } catch (const CommandError& e) {
    if (e.kind() == ErrorKind::Unauthorized) {
      // A refused refresh token will not work next time either, so it is dropped. The SinAgente
      // case below keeps it.
      delete_entry_quietly(state, kKeyringPanelRefresh);
      return std::nullopt;
    }
    if (e.kind() == ErrorKind::SinAgente) return std::nullopt;
    throw ResolveNull{};
  }
  // A replacement token is stored before the gateway sign-in, so it is not lost if that step
  // fails. Without one in the answer, the entry already stored stays.
  if (tokens.refresh_token) {
    try {
      store_for_generation(state, generation, kKeyringPanelRefresh, *tokens.refresh_token);
    } catch (const CommandError&) {
      throw ResolveNull{};
    }
  }
  SessionInfo info;
  try {
    info = gateway_login_vantorel(state, tokens.id_token, true, generation);
  } catch (const CommandError& e) {
    // At this step SinAgente removes the refresh token, while Unauthorized keeps it; both go on to
    // the password.
    if (e.kind() == ErrorKind::SinAgente) {
      delete_entry_quietly(state, kKeyringPanelRefresh);
      return std::nullopt;
    }
    if (e.kind() == ErrorKind::Unauthorized) return std::nullopt;
    throw ResolveNull{};
  }
  set_signed_in_for_generation(state, generation);
  {
    std::unique_lock l(state.config->mu);
    if (signin_generation() != generation) throw SignInSuperseded();
    state.config->value.workspace.username = info.username;
  }
  save_current_config(state);
  return info;
}

Json current_session(Invocation& inv) {
  const AppState& state = inv.state;
  const AppConfig cfg = config_snapshot(state);
  // Without automatic sign-in the answer is null at once, with no keyring read and no request.
  if (!cfg.workspace.auto_login) return nullptr;
  const auto generation = signin_generation();
  try {
    const auto cookie = read_entry_quietly(state, kKeyringSessionCookie);
    if (cookie && !cookie->empty()) {
      const auto key = read_entry_quietly(state, kKeyringApiKey);
      const bool key_present = key && !key->empty();
      // A refused cookie is not deleted here; a renewal that succeeds replaces it in
      // complete_gateway_login.
      if (probe_session(state, inv.stop) == Probe::InForce) {
        set_signed_in_for_generation(state, generation);
        return session_info_to_json(make_session_info(state, cfg.workspace.username, key_present));
      }
    }

    if (auto info = renew_with_panel(state, generation)) return session_info_to_json(*info);

    std::optional<std::string> password;
    try {
      password = read_keyring_entry(state, kKeyringWorkspacePassword);
    } catch (const std::exception&) {
    }
    // Nothing is left to try, so the leftovers are cleared and automatic sign-in is switched off;
    // the next start returns null straight away.
    if (!password) {
      check_generation(generation);
      delete_stored_credentials(state);
      return nullptr;
    }
    SessionInfo info;
    try {
      info = gateway_password_login(state, cfg.workspace.username, *password, true, generation);
    } catch (const CommandError& e) {
      // Only a refused password clears the credentials. When the server cannot be reached, for
      // example, they stay and the next start tries again.
      if (e.kind() == ErrorKind::Unauthorized) {
        check_generation(generation);
        delete_stored_credentials(state);
      }
      return nullptr;
    }
    // A stored password serves for one successful sign-in; after that the session entries take its
    // place.
    delete_entry_quietly(state, kKeyringWorkspacePassword);
    set_signed_in_for_generation(state, generation);
    save_current_config(state);
    return session_info_to_json(info);
  } catch (const ResolveNull&) {
    return nullptr;
  } catch (const SignInSuperseded&) {
    logger(kAuthLogTarget)->info("session renewal ended after a sign-out began; its session was not kept");
    return nullptr;
  }
}

Json logout(Invocation& inv) {
  const AppState& state = inv.state;
  // From here on no sign-in that began earlier may store credentials.
  advance_signin_generation();

  if (auto slot = state.services->tray_request) {
    std::lock_guard l(slot->mu);
    if (slot->pending) slot->pending->is_new = false;
  }

  // Sent while the credentials are still stored; clearing starts when the call returns. After four
  // seconds the request is told to stop, so a silent server does not hold up the sign-out for
  // long.
  run_within(kLogoutRequestLimit, inv.stop, [&](std::stop_token limited) {
    try {
      gateway_send_json(state, "/auth/logout", Json::object(), limited);
    } catch (const std::exception&) {
      // The dashboard's answer does not change what is cleared here.
    }
  });

  // Cleared after the generation has moved on, so a sign-in still under way cannot leave the flag
  // set behind this line.
  state.authenticated->store(false);
  // The images of the conversations signed out of are no page's to show any more.
  state.services->stored_attachments->forget();
  set_current_profile(state.gateway, std::nullopt);
  delete_entry_quietly(state, kKeyringSessionCookie);
  delete_entry_quietly(state, kKeyringApiKey);
  stop_presence_listener();

  if (state.db) {
    // A cache that cannot be emptied is logged and the sign-out goes on, because the remaining
    // credentials still have to be deleted below.
    try {
      std::lock_guard l(state.db->mu);
      clear_message_cache(state.db->conn);
    } catch (const std::exception& e) {
      const auto error = CommandError::internal(std::string("vaciar cach\u00e9: ") + e.what());
      logger(kAuthLogTarget)->warn("no se pudo vaciar la cach\u00e9 al cerrar sesi\u00f3n: {}", error.message());
    }
  }

  delete_entry_quietly(state, kKeyringPanelRefresh);
  delete_entry_quietly(state, kKeyringWorkspacePassword);
  {
    std::unique_lock l(state.config->mu);
    state.config->value.workspace.auto_login = false;
    state.config->value.known_local_session_ids.clear();
  }
  save_current_config(state);
  return nullptr;
}

Json is_authenticated(Invocation& inv) { return inv.state.authenticated->load(); }

Json set_api_key(Invocation& inv) {
  const auto key = inv.arg<std::string>("key");
  // The key goes into a header of every gateway request: a control character there
  // would make each of them fail, so it is refused here with a clear text.
  if (key.size() > 4096) throw InvalidArgs("set_api_key", "key", "the key is too long (at most 4096 bytes)");
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and be
  // refused as control characters.
  for (unsigned char c : key) {
    if (c < 0x20 || c == 0x7f)
      throw InvalidArgs("set_api_key", "key", "the key contains a control character (a line break, a tab, …)");
  }
  write_keyring_entry(inv.state, kKeyringApiKey, key);
  return nullptr;
}

Json clear_api_key(Invocation& inv) {
  // Uses the deleting call that throws, unlike logout, so the page learns when the key could not
  // be removed.
  delete_keyring_entry(inv.state, kKeyringApiKey);
  return nullptr;
}

}  // namespace

// The handlers are local to this source file, so these bindings are the way callers reach them.
void register_auth_commands(Dispatcher& d) {
  d.bind("login", login);
  d.bind("current_session", current_session);
  d.bind("logout", logout);
  d.bind("is_authenticated", is_authenticated);
  d.bind("set_api_key", set_api_key);
  d.bind("clear_api_key", clear_api_key);
}

}  // namespace kav
