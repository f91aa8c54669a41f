/*
 * Keeps conversations and their messages in memory and serves listing, search, paging, creation,
 * forking, renaming and deletion over them. Session rows sit newest first in one list, with
 * messages in a separate map keyed by session id; both are guarded by the backend's mu. A global
 * registry maps each agent's address to its backend, which lets other fake routes find the same
 * conversations. The default installer also sets a turn hook that appends finished turns to the
 * store. Since find() and add() lock mu themselves, handlers call them outside their own locked
 * blocks.
 */
#include "fake_agent_sessions.hpp"

#include "fake_agent_modes.hpp"

#include "core/db.hpp"

#include <algorithm>
#include <random>
#include <thread>
#include <cstdio>
#include <cstdlib>

namespace kav::test {

namespace {

// Changes only A to Z and keeps the byte length, so an offset found in the result also fits the
// original text. Accented capitals stay: "CANCIÓN" becomes "canciÓn".
std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// An absent or empty parameter gives the fallback, but text without leading digits parses as 0, so
// "limit=abc" asks for an empty page.
std::size_t param_or(const RecordedRequest& r, const char* name, std::size_t fallback) {
  auto v = r.query_param(name);
  if (!v || v->empty()) return fallback;
  return static_cast<std::size_t>(std::strtoull(v->c_str(), nullptr, 10));
}

Reply not_found() { return Reply::json({{"detail", "Session not found"}}, 404); }

Json message(int id, const char* role, const std::string& content, double ts) {
  return Json{{"id", id}, {"role", role}, {"content", content}, {"timestamp", ts}};
}

}  // namespace

// Returns a copy, which stays usable after the lock is released, or a null Json when the id is
// unknown. Callers test is_null() before reading fields.
Json FakeSessionsBackend::find(const std::string& id) const {
  std::lock_guard l(mu);
  for (const auto& s : sessions)
    if (s.value("id", "") == id) return s;
  return nullptr;
}

// Puts the session at the front, which is what keeps listings newest first. The id should be new:
// a repeated one would leave two rows sharing the later message list.
Json FakeSessionsBackend::add(Json session, std::vector<Json> session_messages) {
  std::lock_guard l(mu);
  const std::string id = session.value("id", "");
  // Counted before the messages are moved away below. A count supplied by the caller is kept, so
  // it may differ from the stored rows.
  if (!session.contains("message_count")) session["message_count"] = session_messages.size();
  sessions.insert(sessions.begin(), session);
  messages[id] = std::move(session_messages);
  return session;
}

std::size_t FakeSessionsBackend::size() const {
  std::lock_guard l(mu);
  return sessions.size();
}

// The samples differ on purpose-relevant points: several sources, a parent and its branch,
// sessions without is_active, a tool row, and one running conversation whose reply is an array of
// text parts. The retention seed refers to some of these ids, so renaming one here breaks the
// match there.
void seed_sessions(FakeSessionsBackend& b) {
  // Oldest first; add() puts each at the front.
  b.add({{"id", "20251120_081500_rt01"}, {"source", "cron"}, {"title", "Resumen diario de ventas"},
         {"started_at", 1763626500.0}, {"last_active", 1763626560.0}, {"is_active", false}, {"profile", "default"}},
        {message(1, "user", "Genera el resumen diario de ventas", 1763626500.1),
         message(2, "assistant", "Ventas de ayer: 1.240 € en 31 pedidos. La canción del anuncio sigue funcionando.",
                 1763626555.2)});
  b.add({{"id", "20251201_190000_tg01"}, {"source", "telegram"}, {"title", "Chat con Lucía"},
         {"started_at", 1764615600.0}, {"last_active", 1764616000.0}, {"profile", "default"}},
        {message(1, "user", "¿Me recuerdas la canción de la boda?", 1764615600.5),
         message(2, "assistant", "Era «Bésame mucho», versión de 1940.", 1764615610.0)});
  b.add({{"id", "20251203_101010_ap01"}, {"source", "api_server"}, {"title", "Informe trimestral"},
         {"started_at", 1764756610.0}, {"last_active", 1764757000.0}, {"iniciada_por", "web"},
         {"iniciada_por_usuario", "ana.garcia"}, {"profile", "default"}},
        {message(1, "user", "Prepara el informe trimestral con las cifras de marketing", 1764756610.0),
         message(2, "assistant", "Aquí tienes el borrador del informe trimestral.", 1764756700.0)});
  b.add({{"id", "20251205_093000_dk01"}, {"source", "desktop"}, {"title", "Letra de la canción"},
         {"started_at", 1764927000.0}, {"last_active", 1764927900.0}, {"end_reason", "branched"},
         {"profile", "default"}},
        {message(1, "user", "Escríbeme una CANCIÓN para el cumpleaños de mamá", 1764927000.0),
         message(2, "assistant", "Claro. Estrofa 1: «Hoy es tu día, mamá querida…»", 1764927060.0)});
  b.add({{"id", "20251205_100000_dk02"}, {"source", "desktop"}, {"title", "Letra de la canción (rama)"},
         {"started_at", 1764928800.0}, {"last_active", 1764929400.0}, {"parent_session_id", "20251205_093000_dk01"},
         {"profile", "default"}},
        {message(1, "user", "Escríbeme una CANCIÓN para el cumpleaños de mamá", 1764927000.0),
         message(2, "assistant", "Claro. Estrofa 1: «Hoy es tu día, mamá querida…»", 1764927060.0),
         message(3, "user", "Hazla más corta y añade el nombre: Pilar", 1764929000.0),
         Json{{"id", 4}, {"role", "tool"}, {"content", "{\"ok\":true}"}, {"timestamp", 1764929001.0}},
         message(5, "assistant", "Versión corta: «Pilar, Pilar, hoy vamos a cantar…»", 1764929100.0)});
  b.add({{"id", "20251210_160000_dk03"}, {"source", "desktop"}, {"title", "Facturas de noviembre"},
         {"started_at", 1765382400.0}, {"last_active", 1765386000.5}, {"is_active", true}, {"profile", "default"}},
        {message(1, "user", "Revisa las facturas de noviembre y dime cuáles están pendientes", 1765382400.0),
         Json{{"id", 2},
              {"role", "assistant"},
              {"content", Json::array({Json{{"type", "text"}, {"text", "Pendientes: "}},
                                       Json{{"type", "text"}, {"text", "F-2025-311 (Óptica Núñez) y F-2025-318."}}})},
              {"timestamp", 1765382500.0}},
         message(3, "user", "Gracias. Adjunto el recibo:\ndata:image/png;base64,iVBORw0KGgo=", 1765385000.0),
         message(4, "assistant", "Recibido, lo archivo con la factura F-2025-318.", 1765386000.5)});

  // Added only when the mode asks for it, and last, so it heads the listing.
  if (const std::size_t n = fake_agent_modes().long_conversation; n > 0) {
    std::vector<Json> rows;
    rows.reserve(n);
    int shown = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double ts = 1766563200.0 + static_cast<double>(i);
      // Each ninth row is a tool result: with n = 18, rows 8 and 17 are tools and 16 are shown.
      // Roles alternate on the shown counter rather than on i, so tool rows do not upset the order
      // of user and assistant.
      if (i % 9 == 8) {
        rows.push_back({{"id", "herramienta-" + std::to_string(i)}, {"role", "tool"}, {"content", "{\"ok\": true}"}, {"timestamp", ts}});
        continue;
      }
      const char* role = shown % 2 ? "assistant" : "user";
      // Every fifth reply runs over several paragraphs: drawn heights differ from any estimate.
      std::string content = "Mensaje número " + std::to_string(shown);
      if (shown % 10 == 5) content += "\n\nUn párrafo más largo de la respuesta, que ocupa varias líneas en la columna.\n\nY otro.";
      rows.push_back({{"id", "larga-" + std::to_string(shown)}, {"role", role}, {"content", content}, {"timestamp", ts}});
      ++shown;
    }
    b.add({{"id", "20251224_090000_lrg1"}, {"source", "desktop"}, {"title", "Historial largo"},
           {"started_at", 1766563200.0}, {"last_active", 1766563200.0 + static_cast<double>(n)}, {"is_active", false},
           {"profile", "default"}},
          std::move(rows));
  }
}

namespace {
// Protects the registry map alone; each backend's contents have their own lock.
std::mutex g_backends_mu;
// Weak pointers, so the registry does not keep a backend alive after its routes and test are gone.
// An old entry may remain, but lock() then yields null.
std::map<const FakeAgent*, std::weak_ptr<FakeSessionsBackend>> g_backends;
}  // namespace

// Null means either that no session routes were installed on this agent or that their backend has
// since been destroyed.
std::shared_ptr<FakeSessionsBackend> sessions_backend_of(const FakeAgent& agent) {
  std::lock_guard l(g_backends_mu);
  auto it = g_backends.find(&agent);
  return it == g_backends.end() ? nullptr : it->second.lock();
}

std::shared_ptr<FakeSessionsBackend> install_sessions_routes_with_backend(FakeAgent& agent, bool seed) {
  auto backend = std::make_shared<FakeSessionsBackend>();
  if (seed) seed_sessions(*backend);
  {
    std::lock_guard l(g_backends_mu);
    // Assignment replaces an existing entry, so installing again, or a new agent at a reused
    // address, points to the latest backend.
    g_backends[&agent] = backend;
  }
  auto b = backend;

  // Gives a ready 401 to send, or nothing when the request may go on. The mode check runs even
  // when cookies are not required, so a test can have a particular cookie turned away.
  auto refuse = [b](const RecordedRequest& r) -> std::optional<Reply> {
    if (b->require_cookie && !r.header("Cookie")) return Reply::json({{"detail", "Not authenticated"}}, 401);
    if (fake_agent_modes().refuses_cookie(r.header("Cookie"))) return Reply::json({{"detail", "Not authenticated"}}, 401);
    return std::nullopt;
  };

  agent.on(Role::Any, "GET", "/api/sessions", [b, refuse](const RecordedRequest& r) {
    if (auto no = refuse(r)) return *no;
    // Checked after the cookie, so a forced listing failure does not hide a 401.
    if (b->listing_status) return Reply::json({{"detail", "listing failed"}}, *b->listing_status);
    auto source = r.query_param("source");
    const std::size_t limit = param_or(r, "limit", 50);
    const std::size_t offset = param_or(r, "offset", 0);
    // Filters first and pages afterwards, so total counts the matches and not the page. With the
    // six fixed samples, limit 2 and offset 4 return the telegram and cron sessions with total 6;
    // an offset past the end gives an empty page.
    std::vector<Json> matching;
    {
      std::lock_guard l(b->mu);
      for (const auto& s : b->sessions)
        if (!source || s.value("source", "") == *source) matching.push_back(s);
    }
    Json page = Json::array();
    for (std::size_t i = offset; i < matching.size() && page.size() < limit; ++i) page.push_back(matching[i]);
    if (b->bare_array_listing) return Reply::json(page);
    return Reply::json({{"sessions", page}, {"total", matching.size()}, {"limit", limit}, {"offset", offset}});
  });

  agent.on(Role::Any, "GET", "/api/sessions/*", [b, refuse](const RecordedRequest& r) {
    if (auto no = refuse(r)) return *no;
    const std::string& id = r.params.at(0);
    // The wildcard route also receives "/api/sessions/search", so search is treated as a special
    // id before the lookup.
    if (id == "search") {
      if (!b->search_available) return Reply::json({{"detail", "Not Found"}}, 404);
      const std::string q = lower_ascii(r.query_param("q").value_or(""));
      const std::size_t limit = param_or(r, "limit", 20);
      std::vector<std::string> excluded;
      std::string list = r.query_param("exclude_sources").value_or("");
      // Splits on commas: "cron,telegram" yields "cron" with the comma at 4, moves pos to 5, then
      // takes "telegram" and stops because no comma follows.
      for (std::size_t pos = 0; pos <= list.size();) {
        auto comma = list.find(',', pos);
        excluded.push_back(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
      Json results = Json::array();
      std::lock_guard l(b->mu);
      for (const auto& s : b->sessions) {
        const std::string sid = s.value("id", "");
        const std::string source = s.value("source", "");
        if (std::find(excluded.begin(), excluded.end(), source) != excluded.end()) continue;
        for (const auto& m : b->messages[sid]) {
          // Leaves only the inner loop; the remaining sessions are still visited, but each stops
          // at its first message, so the limit holds.
          if (results.size() >= limit) break;
          // Content made of parts, like the running conversation's reply, is not searched.
          if (!m.contains("content") || !m["content"].is_string()) continue;
          const std::string content = m["content"].get<std::string>();
          // Searching the fixed samples for "canción" finds the telegram question and then the
          // cron reply. The desktop "CANCIÓN" does not match, because its accented capital is not
          // folded.
          auto at = lower_ascii(content).find(q);
          if (q.empty() || at == std::string::npos) continue;
          // The snippet is cut from the original text, keeping its capitals, and runs from the
          // match to the end of the message: ">>>canción<<< de la boda?".
          results.push_back({{"session_id", sid},
                             {"title", s.value("title", "")},
                             {"source", source},
                             {"role", m.value("role", "")},
                             {"snippet", ">>>" + content.substr(at, q.size()) + "<<<" + content.substr(at + q.size())},
                             {"last_active", s.value("last_active", 0.0)},
                             {"session_started", s.value("started_at", 0.0)}});
        }
      }
      return Reply::json({{"results", results}, {"query", q}});
    }
    Json s = b->find(id);
    if (s.is_null()) return not_found();
    return Reply::json({{"session", s}});
  });

  agent.on(Role::Any, "GET", "/api/sessions/*/messages", [b, refuse](const RecordedRequest& r) {
    if (auto no = refuse(r)) return *no;
    // The delay happens before mu is taken, so a slow page does not block other requests. The
    // minimum must not exceed the maximum, as the distribution requires.
    if (const auto& modes = fake_agent_modes(); modes.pages_pause_max.count() > 0) {
      // One generator per thread, so concurrent requests draw pauses without sharing its state.
      thread_local std::mt19937 azar{std::random_device{}()};
      std::uniform_int_distribution<long> pausa(modes.pages_pause_min.count(), modes.pages_pause_max.count());
      std::this_thread::sleep_for(std::chrono::milliseconds(pausa(azar)));
    }
    const std::string& id = r.params.at(0);
    if (b->find(id).is_null()) return not_found();
    std::vector<Json> all;
    {
      std::lock_guard l(b->mu);
      // Works on a copy, so the page is built after the lock is released.
      all = b->messages[id];
    }
    // order=latest pages from the newest end, each page in chronological order.
    const std::size_t limit = param_or(r, "limit", all.size());
    const std::size_t offset = param_or(r, "offset", 0);
    // The offset counts back from the newest message. With 5 messages, limit 2 and offset 1, end
    // is 4 and begin is 2, giving the third and fourth. An offset at or past the total sets end to
    // 0 and yields an empty page instead of wrapping the unsigned subtraction.
    const std::size_t end = offset >= all.size() ? 0 : all.size() - offset;
    const std::size_t begin = end > limit ? end - limit : 0;
    Json page = Json::array();
    for (std::size_t i = begin; i < end; ++i) page.push_back(all[i]);
    return Reply::json({{"messages", page}, {"total", all.size()}, {"session_id", id}});
  });

  agent.on(Role::Any, "POST", "/api/sessions", [b](const RecordedRequest& r) {
    Json body = r.json();
    char id[40];
    int n;
    {
      // Held only for the counter, which forks share; add() locks again for the insertion.
      std::lock_guard l(b->mu);
      n = b->next_id++;
    }
    // The remainder keeps the seconds part within 00 to 59, while the full number at the end keeps
    // ids distinct: n = 61 gives "20261217_100001_nv61".
    std::snprintf(id, sizeof id, "20261217_1000%02d_nv%02d", n % 60, n);
    Json s = {{"id", id},         {"source", body.is_object() && body.contains("source") ? body["source"] : Json("desktop")},
              {"title", nullptr}, {"started_at", 1766000000.0 + n},
              {"last_active", 1766000000.0 + n}, {"message_count", 0}, {"profile", "default"}};
    b->add(s);
    return Reply::json({{"session", s}}, 201);
  });

  agent.on(Role::Any, "POST", "/api/sessions/*/fork", [b](const RecordedRequest& r) {
    const std::string& parent_id = r.params.at(0);
    Json parent = b->find(parent_id);
    if (parent.is_null()) return not_found();
    char id[40];
    int n;
    std::vector<Json> copied;
    {
      // The number, the copy of the messages and the parent's mark are taken under one lock, so
      // the branch holds the parent's history as it stood when it was marked. The block closes
      // before add() takes the lock.
      std::lock_guard l(b->mu);
      n = b->next_id++;
      copied = b->messages[parent_id];
      // The parent stays in the list with the same end_reason as the seeded branched conversation.
      for (auto& s : b->sessions)
        if (s.value("id", "") == parent_id) s["end_reason"] = "branched";
    }
    std::snprintf(id, sizeof id, "20261217_1100%02d_fk%02d", n % 60, n);
    Json s = {{"id", id},
              {"source", "desktop"},
              {"title", parent.value("title", "")},
              {"parent_session_id", parent_id},
              {"started_at", 1766000000.0 + n},
              {"last_active", 1766000000.0 + n},
              {"message_count", copied.size()},
              {"profile", "default"}};
    // The messages are copies with their original ids, so later turns in either conversation leave
    // the other untouched.
    b->add(s, copied);
    return Reply::json({{"session", s}, {"forked_from", parent_id}});
  });

  agent.on(Role::Any, "PATCH", "/api/sessions/*", [b, refuse](const RecordedRequest& r) {
    if (auto no = refuse(r)) return *no;
    Json body = r.json();
    // An empty title is accepted; only a missing or non-string one is refused.
    if (!body.is_object() || !body.contains("title") || !body["title"].is_string())
      return Reply::json({{"detail", "title required"}}, 422);
    std::lock_guard l(b->mu);
    for (auto& s : b->sessions)
      if (s.value("id", "") == r.params.at(0)) {
        s["title"] = body["title"];
        return Reply::json({{"ok", true}, {"session", s}});
      }
    return not_found();
  });

  agent.on(Role::Any, "DELETE", "/api/sessions/*", [b, refuse](const RecordedRequest& r) {
    if (auto no = refuse(r)) return *no;
    std::lock_guard l(b->mu);
    auto it = std::find_if(b->sessions.begin(), b->sessions.end(),
                           [&](const Json& s) { return s.value("id", "") == r.params.at(0); });
    if (it == b->sessions.end()) return not_found();
    b->sessions.erase(it);
    // Removed under the same lock as the session row, so other requests do not see one without the
    // other.
    b->messages.erase(r.params.at(0));
    return Reply::json({{"ok", true}});
  });

  return backend;
}

void install_sessions_routes(FakeAgent& agent) {
  auto backend = install_sessions_routes_with_backend(agent, true);
  // The hook holds a weak pointer, so it does not extend the backend's life and does nothing once
  // the backend is gone.
  std::weak_ptr<FakeSessionsBackend> weak = backend;
  agent.set_turn_hook([weak](const std::string& session_id, const std::string& user_text, const std::string& reply) {
    auto b = weak.lock();
    if (!b) return;
    std::lock_guard l(b->mu);
    // An unknown session id gets a message list here, but no session row is created for it.
    auto& list = b->messages[session_id];
    const double now = static_cast<double>(unix_millis_now()) / 1000.0;
    // Ids continue from the list length. With 4 messages stored, a whole turn adds 5 and 6;
    // reported in halves, the question takes 5 and the later reply, counting afresh, takes 6.
    const int next = static_cast<int>(list.size()) + 1;
    // An agent that stores the question at the run's creation reports each half on its own.
    int id = next;
    if (!user_text.empty()) list.push_back(message(id++, "user", user_text, now));
    if (!reply.empty()) list.push_back(message(id, "assistant", reply, now));
    for (auto& s : b->sessions)
      if (s.value("id", "") == session_id) {
        s["message_count"] = list.size();
        s["last_active"] = now;
        // Unless the mode keeps it, a turn moves the conversation to the "api_server" source, so a
        // listing filtered by "desktop" no longer includes it.
        if (!fake_agent_modes().keep_desktop_source) s["source"] = "api_server";
      }
  });
}

KAV_FAKE_AGENT_ROUTES(sessions, install_sessions_routes)

}  // namespace kav::test
