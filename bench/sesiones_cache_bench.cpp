// The session cache at size: the offline session list and the local session search.
//
//   sesiones_cache_bench [SESSIONS] [MESSAGES_PER_SESSION] [RUNS]   (default 50000 20 5)
//
// Fills "local-cache.sqlite3" with SESSIONS sessions and SESSIONS*MESSAGES_PER_SESSION
// messages of Spanish text (through the search index's triggers, as the program does),
// stops the agent so that every request fails at once, then times, best of RUNS:
//   1. list_sessions answered from the cache, against the same SELECT stepped in-process
//      through the library (every column read);
//   2. local search_sessions for a word found nowhere, a common word, two common words and
//      a two-letter term (which the index cannot narrow: the plain scan), against the
//      rule's own statement (every user and assistant message, joined and ordered)
//      stepped in-process.
// Targets: the list within 1.5x of its statement; each search <= 200 ms at 50,000
// sessions and 1,000,000 messages.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "commands/busqueda.hpp"
#include "commands/sesiones.hpp"
#include "core/db.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "test_app.hpp"

using namespace kav;
using Steady = std::chrono::steady_clock;

namespace {

const char* const kWords[] = {"factura", "reunión", "cliente", "presupuesto", "canción", "informe", "revisión",
                              "pedido",  "entrega", "Núñez",   "mañana",      "según",   "también", "proyecto",
                              "diseño",  "versión", "añadir",  "página",      "código",  "análisis"};

std::string sentence(unsigned seed, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i > 0) out += ' ';
    out += kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)];
  }
  return out;
}

void fill(CacheDb& db, int sessions, int per_session) {
  std::lock_guard l(db.mu);
  SQLite::Transaction tx(db.conn);
  SQLite::Statement s(db.conn,
                      "INSERT INTO cached_sessions (id, title, source, updated_at, last_active, message_count, "
                      "messages_synced_count, preview, profile_id, is_active, cached_at) "
                      "VALUES (?1, ?2, 'desktop', ?3, ?4, ?5, ?5, ?6, 'default', 0, 1)");
  SQLite::Statement m(db.conn,
                      "INSERT INTO cached_messages (session_id, seq, message_id, role, content, created_at, "
                      "sources_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'null')");
  for (int i = 0; i < sessions; ++i) {
    const std::string id = fmt::format("20251{:03}_{:06}_bench", i % 365, i);
    const double last_active = 1760000000.0 + i * 37.5;
    s.bind(1, id);
    s.bind(2, "Conversación " + sentence(i, 3));
    s.bind(3, fmt::format("{}", last_active));
    s.bind(4, last_active);
    s.bind(5, per_session);
    s.bind(6, sentence(i * 7u, 8));
    s.exec();
    s.reset();
    for (int k = 0; k < per_session; ++k) {
      m.bind(1, id);
      m.bind(2, k);
      m.bind(3, fmt::format("{}", k + 1));
      m.bind(4, k % 2 ? "assistant" : "user");
      // A word with letters found nowhere else, in one message of one session in 5,000:
      // the rare two-letter term "wi" and its pairing with a common word.
      std::string text = sentence(i * 131u + k, 12 + (k % 5) * 6);
      if (i % 5000 == 17 && k == per_session / 2) text += " kiwi presupuesto";
      m.bind(5, text);
      m.bind(6, fmt::format("{}", last_active - (per_session - k)));
      m.exec();
      m.reset();
    }
  }
  tx.commit();
}

template <typename Fn>
double best_ms(int runs, Fn&& fn) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Steady::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int sessions = argc > 1 ? std::atoi(argv[1]) : 50000;
  const int per_session = argc > 2 ? std::atoi(argv[2]) : 20;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  // "list" or "search" runs only that part (for profiling).
  const std::string only = argc > 4 ? argv[4] : "";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  test::FakeAgent agent;
  test::TestApp app(&agent);
  agent.stop();  // every request fails at once: the answers come from the cache
  Dispatcher d(app.state);
  register_sesiones_commands(d);
  register_busqueda_commands(d);

  auto t0 = Steady::now();
  fill(*app.state.db, sessions, per_session);
  {
    std::lock_guard l(app.state.db->mu);
    app.state.db->conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::printf("filled %d sessions and %d messages in %.0f ms\n", sessions, sessions * per_session,
              std::chrono::duration<double, std::milli>(Steady::now() - t0).count());

  std::size_t listed = 0;
  const double list_ms = best_ms(only == "search" ? 0 : runs, [&] {
    auto r = d.call("list_sessions", Json::object());
    listed = r.value.size();
  });
  // The command body alone, without the dispatcher's check that the answer serialises.
  const double list_body_ms = best_ms(only == "search" ? 0 : runs, [&] { listed = list_sessions(app.state).size(); });

  // The statements stepped through the library alone, every column read.
  auto step_all = [&](const char* sql) {
    return best_ms(only == "search" ? 0 : runs, [&] {
      std::lock_guard l(app.state.db->mu);
      SQLite::Statement q(app.state.db->conn, sql);
      std::size_t bytes = 0;
      while (q.executeStep())
        for (int c = 0; c < q.getColumnCount(); ++c) bytes += q.getColumn(c).getString().size();
      if (bytes == 0) std::printf("(empty)\n");
    });
  };
  const double list_statement = step_all(
      "SELECT id, title, source, updated_at, preview, profile_id, message_count "
      "FROM cached_sessions ORDER BY last_active DESC");
  if (only != "search") {
  std::printf("list_sessions from the cache: %8.1f ms (%zu sessions)   same statement in-process: %8.1f ms   ratio %.2f "
              "(target 1.50)\n",
              list_ms, listed, list_statement, list_ms / list_statement);
  std::printf("  of which the command body:  %8.1f ms                    ratio %.2f\n", list_body_ms,
              list_body_ms / list_statement);
  }
  if (only == "list") return 0;

  auto statement_runs = only.empty() ? runs : 1;
  const double rule_statement = best_ms(statement_runs, [&] {
    std::lock_guard l(app.state.db->mu);
    SQLite::Statement q(app.state.db->conn,
                        "SELECT m.session_id, s.title, m.content, s.last_active FROM cached_messages m "
                        "LEFT JOIN cached_sessions s ON s.id = m.session_id "
                        "WHERE m.role IN ('user', 'assistant') "
                        "ORDER BY COALESCE(s.last_active, 0) DESC, m.session_id, m.seq ASC");
    std::size_t bytes = 0;
    while (q.executeStep())
      for (int c = 0; c < q.getColumnCount(); ++c) bytes += q.getColumn(c).getString().size();
    if (bytes == 0) std::printf("(empty)\n");
  });
  std::printf("the rule's statement in-process (every message, joined and ordered): %.1f ms\n", rule_statement);
  {
    // What opening a cache file from before the sessions' pair filter costs once.
    std::lock_guard l(app.state.db->mu);
    auto& conn = app.state.db->conn;
    for (const char* t : {"insert", "delete", "update"}) conn.exec(std::string("DROP TRIGGER cached_session_pairs_") + t);
    conn.exec("DROP TABLE cached_session_pairs");
    const auto b0 = Steady::now();
    install_message_index(conn);
    std::printf("pair filter made from the cached messages in %.0f ms\n",
                std::chrono::duration<double, std::milli>(Steady::now() - b0).count());
  }
  {
    std::lock_guard l(app.state.db->mu);
    const auto bytes = app.state.db->conn.execAndGet("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size")
                           .getInt64();
    std::printf("cache file: %.1f MiB\n", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  for (const char* query : {"cancion zzzz", "presupuesto", "revisión Núñez", "añ", "wi", "qx", "wi presupuesto",
                            "añ presupuesto", "qx presupuesto", "a ñ"}) {
    std::size_t hits = 0;
    std::string origen;
    const double ms = best_ms(runs, [&] {
      auto r = d.call("search_sessions", Json{{"query", query}});
      hits = r.value["aciertos"].size();
      origen = r.value["origen"];
    });
    std::printf("local search_sessions %-18s %8.1f ms (%2zu hits, %s)   %.3fx the statement   target 200 ms\n",
                fmt::format("\"{}\":", query).c_str(), ms, hits, origen.c_str(), ms / rule_statement);
  }
  return 0;
}
