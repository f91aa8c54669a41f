/*
 * Checks how list_sessions builds one list from several sources: the desktop pages, the general
 * pages filtered to what the user started, and single requests for known local sessions that the
 * listings missed. The merged list is sorted newest first and stored in cached_sessions in one
 * batch. If the desktop listing fails, the cached rows answer instead, and with an empty cache the
 * command makes do with a general fallback and the known sessions. A refused login or a timeout
 * with nothing cached is reported as an error. The tests tell live answers from cached ones by
 * is_active, which the cache does not keep, and by cached_at, which a rewrite would change once
 * the clock has moved.
 */
#include "sesiones_fixture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "gateway/addressing.hpp"
#include "core/command_deadline.hpp"
#include "gateway/log_capture.hpp"

namespace kav::test {
namespace {

using ListSessions = SesionesTest;

// The whole query is compared as text, so the order of the parameters counts too. It names no
// profile, because the agent in these tests offers none unless a test adds the route.
const std::string kDesktopPage0 = "limit=100&offset=0&order=recent&source=desktop";

// Lists the offsets in the order the requests were recorded. Each desktop request must carry an
// offset, since the value is dereferenced without a check.
std::vector<std::string> desktop_offsets(const FakeAgent& agent) {
  std::vector<std::string> out;
  for (const auto& r : agent.requests("GET", "/api/sessions"))
    if (r.query_param("source") == std::optional<std::string>("desktop")) out.push_back(*r.query_param("offset"));
  return out;
}

// A general request is recognised by having no source parameter. The fallback and the general
// pages look alike here, so both are counted.
std::size_t general_requests(const FakeAgent& agent) {
  std::size_t n = 0;
  for (const auto& r : agent.requests("GET", "/api/sessions"))
    if (!r.query_param("source")) ++n;
  return n;
}

TEST_F(ListSessions, SeededWorkspaceListsDesktopAndUserStartedSessionsNewestFirst) {
  Json list = ok("list_sessions");
  // The forked-away parent (dk01) is hidden on a 0.23 gateway; the cron and messaging
  // conversations are not the user's; the API one started by the user is.
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"20251210_160000_dk03", "20251205_100000_dk02",
                                                      "20251203_101010_ap01"}));
  EXPECT_EQ(list[0].dump(),
            R"({"id":"20251210_160000_dk03","title":"Facturas de noviembre","source":"desktop",)"
            R"("updated_at":"1765386000.5","preview":null,"profile_id":"default","is_active":true,)"
            R"("message_count":4,"iniciada_por":null,"iniciada_por_usuario":null})");
  auto desktop = agent->requests("GET", "/api/sessions");
  ASSERT_FALSE(desktop.empty());
  EXPECT_EQ(desktop[0].query, kDesktopPage0);
  EXPECT_EQ(desktop[0].role, Role::Dashboard);
  EXPECT_EQ(general_requests(*agent), 1u) << "a short first general page ends the general pages";

  // The cache holds the same three sessions in the same order, so an offline answer can match the
  // live one.
  EXPECT_EQ(column("SELECT id FROM cached_sessions ORDER BY last_active DESC"), ids_of(list));
  // -1 marks a session whose messages were never stored. It differs from every real count, so the
  // first read of its messages goes to the agent.
  EXPECT_EQ(scalar("SELECT messages_synced_count FROM cached_sessions WHERE id = '20251205_100000_dk02'"), "-1");
  EXPECT_EQ(scalar("SELECT last_active FROM cached_sessions WHERE id = '20251210_160000_dk03'"), "1765386000.5");
  EXPECT_EQ(scalar("SELECT is_active FROM cached_sessions WHERE id = '20251210_160000_dk03'"), "1");

  // `search` is accepted and changes nothing.
  EXPECT_EQ(ok("list_sessions", {{"search", "factura"}}), list);
}

// Desktop pages of `total` sessions served 100 at a time (or as a bare array).
void serve_desktop_pages(FakeAgent& agent, std::size_t total, bool bare = false) {
  agent.on(Role::Any, "GET", "/api/sessions", [total, bare](const RecordedRequest& r) {
    if (r.query_param("source") != std::optional<std::string>("desktop")) return Reply::json(Json::array());
    const std::size_t offset = std::stoul(r.query_param("offset").value_or("0"));
    Json page = Json::array();
    // Both bounds matter: the last page stops at the total, and an offset at or past the total
    // gives an empty page. last_active grows with the index, so the session served last is the
    // newest.
    for (std::size_t i = offset; i < std::min(total, offset + 100); ++i)
      page.push_back({{"id", fmt::format("d{:04}", i)}, {"source", "desktop"}, {"last_active", 1000.0 + i}});
    if (bare) return Reply::json(page);
    return Reply::json({{"sessions", page}, {"total", total}});
  });
}

TEST_F(ListSessions, FollowsDesktopPagesUpToTheTotalOrFiveHundred) {
  // For 250 sessions three pages are needed, the last holding 50. Exactly 100 ends after one page,
  // with no further request that would come back empty. 1000 stops after five pages. A bare array
  // carries no total, so nothing says that a second page exists.
  struct Case {
    std::size_t total;
    bool bare;
    std::vector<std::string> offsets;
    std::size_t listed;
  } cases[] = {
      {250, false, {"0", "100", "200"}, 250},
      {100, false, {"0"}, 100},
      {250, true, {"0"}, 100},  // no total: one page
      {1000, false, {"0", "100", "200", "300", "400"}, 500},
  };
  for (const auto& c : cases) {
    serve_desktop_pages(*agent, c.total, c.bare);
    agent->clear_log();
    Json list = ok("list_sessions");
    EXPECT_EQ(desktop_offsets(*agent), c.offsets) << c.total << (c.bare ? " bare" : "");
    EXPECT_EQ(list.size(), c.listed);
    // Only the sessions fetched are sorted. With 1000 on the agent the list starts at d0499, the
    // newest of the first 500, and not at d0999.
    EXPECT_EQ(list[0]["id"], fmt::format("d{:04}", c.listed - 1)) << "newest first";
  }
}

TEST_F(ListSessions, EmptyDesktopListingFallsBackAndFiltersTheGeneralPages) {
  // The sources are compared without regard to case or surrounding blanks: " CRON " is still an
  // automated source, and "API" is recognised as the API. A session with no source at all is not
  // treated as automated.
  const Json general = Json::parse(R"([
    {"id": "c", "source": " CRON ", "iniciada_por_usuario": "ana"},
    {"id": "t", "source": "telegram"},
    {"id": "w", "source": "web"},
    {"id": "a", "source": "API", "iniciada_por_usuario": "ana"},
    {"id": "e", "source": "desktop", "iniciada_por_usuario": ""},
    {"id": "n", "iniciada_por_usuario": "luis"}
  ])");
  agent->on(Role::Any, "GET", "/api/sessions", [general](const RecordedRequest& r) {
    // An empty listing is an answer, not a failure, so the general pages are still read and the
    // result is cached.
    if (r.query_param("source")) return Reply::json({{"sessions", Json::array()}, {"total", 0}});
    return Reply::json({{"sessions", general}});
  });
  Json list = ok("list_sessions");
  // Fallback keeps w, e, n (automated sources out); the general page adds a (user-started API).
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"w", "e", "n", "a"}));
  EXPECT_EQ(general_requests(*agent), 2u) << "the fallback and the first general page";
  EXPECT_EQ(column("SELECT id FROM cached_sessions ORDER BY id"), (std::vector<std::string>{"a", "e", "n", "w"}));
}

TEST_F(ListSessions, UnreachableDesktopListingAnswersFromTheCacheWithoutWritingIt) {
  ok("list_sessions");
  // A row that only the message list made: nulls everywhere, listed last.
  exec_sql("INSERT INTO cached_sessions (id, message_count, messages_synced_count, cached_at) "
           "VALUES ('solo-mensajes', 2, 2, 1)");
  const auto cached_at = column("SELECT cached_at FROM cached_sessions ORDER BY id");
  // Without moving the clock a rewrite would store the same cached_at again, and the comparison
  // below could not notice it.
  app->clock->advance(std::chrono::minutes(5));

  for (int status : {500, 502}) {
    backend->listing_status = status;
    Json list = ok("list_sessions");
    EXPECT_EQ(ids_of(list), (std::vector<std::string>{"20251210_160000_dk03", "20251205_100000_dk02",
                                                        "20251203_101010_ap01", "solo-mensajes"}));
    // The first session was active in the live answer, so false here also shows that the row came
    // from the cache.
    EXPECT_EQ(list[0]["is_active"], false) << "the cache does not keep activity";
    EXPECT_EQ(list[3].dump(),
              R"({"id":"solo-mensajes","title":null,"source":null,"updated_at":null,"preview":null,)"
              R"("profile_id":null,"is_active":false,"message_count":2,"iniciada_por":null,"iniciada_por_usuario":null})");
    EXPECT_EQ(column("SELECT cached_at FROM cached_sessions ORDER BY id"), cached_at) << "cache not written";
  }
}

// The offline list is ordered outside SQL; it must still come out exactly as
// "ORDER BY last_active DESC" would give it, whatever a damaged or foreign cache holds in
// the column (ties in table order).
TEST_F(ListSessions, OfflineOrderMatchesTheDatabaseOrderForEveryKindOfKey) {
  agent->stop();
  // The rows mix NULL, whole and fractional numbers, text and blobs. SQLite ranks NULL lowest and
  // blobs highest, so in descending order b1 and b2 lead and n1 and n2 close the list. The pairs
  // r1/r2 and t1/t3 hold equal keys and test the order of ties.
  exec_sql(
      "INSERT INTO cached_sessions (id, last_active, message_count, messages_synced_count, cached_at) VALUES "
      "('n1', NULL, 0, 0, 1), ('r1', 1765386000.5, 0, 0, 1), ('t1', 'ayer', 0, 0, 1), "
      "('i1', 1765386000, 0, 0, 1), ('r2', 1765386000.5, 0, 0, 1), ('b1', x'00ff', 0, 0, 1), "
      "('t2', 'mañana', 0, 0, 1), ('neg', -3.25, 0, 0, 1), ('n2', NULL, 0, 0, 1), ('big', 9007199254740993, 0, 0, 1), "
      "('t3', 'ayer', 0, 0, 1), ('z', 0, 0, 0, 1), ('b2', x'', 0, 0, 1)");
  // The expected order is asked of the database itself. The rowid has to be named, because SQL
  // promises no order between rows with equal keys.
  const auto expected = column("SELECT id FROM cached_sessions ORDER BY last_active DESC, rowid ASC");
  // If the insert had stored nothing, both lists would be empty and the comparison below would
  // pass without testing anything.
  ASSERT_EQ(expected.size(), 13u);
  EXPECT_EQ(ids_of(ok("list_sessions")), expected);
}

TEST_F(ListSessions, FakeAgentStoppedAnswersFromTheCache) {
  Json online = ok("list_sessions");
  agent->stop();
  Json offline = ok("list_sessions");
  EXPECT_EQ(ids_of(offline), ids_of(online));
  EXPECT_EQ(offline[0]["title"], "Facturas de noviembre");
}

TEST_F(ListSessions, MalformedDesktopAnswersCountAsFailuresAndLeaveTheCacheAlone) {
  ok("list_sessions");
  const auto cached_at = column("SELECT cached_at FROM cached_sessions ORDER BY id");
  app->clock->advance(std::chrono::minutes(1));
  // All four arrive with a success status, so only their content gives them away: HTML, an object
  // without sessions, a bare string, and JSON cut off in the middle.
  const Reply malformed[] = {
      Reply::text("<!doctype html><html><body>Login</body></html>", "text/html"),
      Reply::json({{"error", "upstream exploded"}}),
      Reply::json("sessions"),
      Reply::text("{\"sessions\": [", "application/json"),
  };
  for (const auto& reply : malformed) {
    agent->on(Role::Any, "GET", "/api/sessions", reply);
    Json list = ok("list_sessions");
    EXPECT_EQ(list.size(), 3u) << reply.body;
    EXPECT_EQ(list[0]["is_active"], false) << "answered from the cache: " << reply.body;
    EXPECT_EQ(column("SELECT cached_at FROM cached_sessions ORDER BY id"), cached_at) << reply.body;
  }
}

TEST_F(ListSessions, DesktopFailureWithAnEmptyCacheAnswersFallbackAndKnownSessions) {
  agent->on(Role::Any, "GET", "/api/sessions", [](const RecordedRequest& r) {
    // Only the desktop listing fails. The general one still answers, and its cron session is
    // dropped even though 9 is the newest time.
    if (r.query_param("source")) return Reply::json({{"detail", "boom"}}, 500);
    return Reply::json(Json::parse(R"({"sessions": [{"id": "f1", "source": "web", "last_active": 5},
                                                     {"id": "f2", "source": "cron", "last_active": 9}]})"));
  });
  backend->add({{"id", "conocida"}, {"source", "desktop"}, {"last_active", 7.0}});
  // One id can be fetched and the other cannot. The missing one is left out without failing the
  // command, and the found one sorts by its time: 7 puts it before f1 with 5.
  app->edit_config([](AppConfig& c) { c.known_local_session_ids = {"conocida", "ya-no-existe"}; });
  Json list = ok("list_sessions");
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"conocida", "f1"}));
  EXPECT_EQ(general_requests(*agent), 1u) << "no general pages without a desktop answer";
  // This list is incomplete. Had it been stored, the next failure would be answered from it as
  // though it were a full listing.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cached_sessions"), "0");
}

TEST_F(ListSessions, UnauthorizedDesktopPageFailsTheCommandButNotOtherListings) {
  // A refused login on the desktop listing is not covered up by the cache or by a fallback: the
  // caller has to learn that it must sign in.
  agent->on(Role::Any, "GET", "/api/sessions", Reply::json({{"detail", "Not authenticated"}}, 401));
  EXPECT_EQ(fails("list_sessions"), Json({{"kind", "unauthorized"}, {"message", "authentication required"}}));

  // Here the desktop listing answers and only the general pages are refused. They merely add to
  // the list, so their failure costs nothing but those additions.
  agent->on(Role::Any, "GET", "/api/sessions", [](const RecordedRequest& r) {
    if (r.query_param("source")) return Reply::json({{"sessions", Json::array()}});
    return Reply::json({{"detail", "Not authenticated"}}, 401);
  });
  EXPECT_EQ(ok("list_sessions"), Json::array());
}

TEST_F(ListSessions, FetchesKnownLocalSessionsTheListingsMissed) {
  // This API session names no user, so the general pages filter it out. It appears only because
  // its id is among the known ones.
  backend->add({{"id", "api-sin-usuario"}, {"source", "api_server"}, {"last_active", 1766000000.0}});
  app->edit_config([](AppConfig& c) {
    c.known_local_session_ids = {"20251210_160000_dk03", "api-sin-usuario", "borrada", "con/barra", "otra-borrada"};
  });
  Json list = ok("list_sessions");
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"api-sin-usuario", "20251210_160000_dk03",
                                                      "20251205_100000_dk02", "20251203_101010_ap01"}));
  EXPECT_EQ(agent->count("GET", "/api/sessions/20251210_160000_dk03"), 0u) << "already listed";
  EXPECT_EQ(agent->count("GET", "/api/sessions/api-sin-usuario"), 1u);
  // The request is made and finds nothing. The id is then left out of the list, and the remaining
  // ids are still fetched.
  EXPECT_EQ(agent->count("GET", "/api/sessions/borrada"), 1u);
  // An id is one path segment, never a way into another path.
  EXPECT_EQ(agent->count("GET", "/api/sessions/con%2Fbarra"), 1u);
  EXPECT_EQ(agent->count("GET", "/api/sessions/con/barra"), 0u);
}

TEST_F(ListSessions, ManyKnownSessionsKeepTheOrderOfTheIds) {
  // Equal sort keys: the answer keeps the order in which the ids are listed, however the
  // concurrent requests finish.
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) {
    // 37 and 60 share no factor, so each number from 0 to 59 comes up exactly once but scattered:
    // 0, 37, 14, 51 and so on. Sorting by id, as text or as a number, would therefore change the
    // order and be noticed.
    std::string id = "local-" + std::to_string((i * 37) % 60);
    backend->add({{"id", id}, {"source", "api_server"}});
    ids.push_back(id);
  }
  // With both listings empty, all 60 sessions have to come from single requests.
  agent->on(Role::Any, "GET", "/api/sessions", Reply::json({{"sessions", Json::array()}, {"total", 0}}));
  app->edit_config([&](AppConfig& c) { c.known_local_session_ids = ids; });
  EXPECT_EQ(ids_of(ok("list_sessions")), ids);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cached_sessions"), "60");
}

// Fifteen known sessions the listings missed are fetched a few at a time on the program's
// own bounded pool, not each on a thread of its own: each request holds its answer until
// a fifth runs beside it (which never comes) or a second has passed.
TEST_F(ListSessions, KnownSessionsAreFetchedAFewAtATime) {
  std::vector<std::string> ids;
  for (int i = 0; i < 15; ++i) ids.push_back("local-" + std::to_string(i));
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0;
  bool crowded = false;
  agent->on(Role::Any, "GET", "/api/sessions", Reply::json({{"sessions", Json::array()}, {"total", 0}}));
  // The counter, the peak and the flag are shared by the handlers that run side by side, so they
  // are touched only with mu held.
  agent->on(Role::Any, "GET", "/api/sessions/*", [&](const RecordedRequest& r) {
    std::unique_lock l(mu);
    ++running;
    most = std::max(most, running);
    // The notify comes before the flag is set, but both happen under mu. A woken handler can test
    // crowded only after this one has released the lock, so it does not miss the change.
    cv.notify_all();
    if (running > 4) crowded = true;
    // Waiting releases mu, which lets other requests enter and be counted. When no fifth arrives,
    // each request lasts the full second: fifteen of them take about four seconds at four abreast,
    // and fifteen if they run one by one.
    cv.wait_for(l, std::chrono::seconds(1), [&] { return crowded; });
    --running;
    return Reply::json({{"session", {{"id", r.params.at(0)}, {"source", "api_server"}}}});
  });
  app->edit_config([&](AppConfig& c) { c.known_local_session_ids = ids; });
  // The answer keeps the order of the ids, although the requests may finish in another order.
  EXPECT_EQ(ids_of(ok("list_sessions")), ids);
  EXPECT_LE(most, 4) << "requests for known sessions ran at once";
  // A peak of 0 would also satisfy the limit above. This shows that the handler really ran.
  EXPECT_GE(most, 1);
}

TEST_F(ListSessions, ForkedAwayParentsAreHiddenOnlyOnACurrentGateway) {
  // 0.21.9 is older than 0.22, and "dev-build" holds no number to compare; both keep the parent in
  // the list. A leading "v" and a version of only two parts are still understood, so the other two
  // hide it.
  for (const char* version : {"0.21.9", "dev-build", "v0.22.0", "1.0"}) {
    app = std::make_unique<TestApp>(agent.get());  // the version mark is remembered per connection
    dispatcher = std::make_unique<Dispatcher>(app->state);
    register_sesiones_commands(*dispatcher);
    set_gateway_version(version);
    Json list = ok("list_sessions");
    const bool legacy = std::string(version) == "0.21.9" || std::string(version) == "dev-build";
    auto ids = ids_of(list);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "20251205_093000_dk01"), legacy ? 1 : 0) << version;
  }
}

TEST_F(ListSessions, SortsByNumericUpdateTimeWithDateTextsLast) {
  agent->on(Role::Any, "GET", "/api/sessions", [](const RecordedRequest& r) {
    if (!r.query_param("source")) return Reply::json(Json::array());
    return Reply::json(Json::parse(R"({"sessions": [
      {"id": "fecha", "updated_at": "2025-12-05T10:00:00Z"},
      {"id": "cinco", "updated_at": "5"},
      {"id": "grande", "updated_at": "1764927900.75"},
      {"id": "otra-fecha", "updated_at": "2026-01-01T00:00:00Z"},
      {"id": "negativo", "updated_at": "-1"}
    ], "total": 5})"));
  });
  // A date text counts as 0, not as a time: both dates fall between "5" and "-1" and keep the
  // order in which they arrived, even though the second one is later. "grande" leads because its
  // text is compared as a number.
  EXPECT_EQ(ids_of(ok("list_sessions")),
            (std::vector<std::string>{"grande", "cinco", "fecha", "otra-fecha", "negativo"}));
}

TEST_F(ListSessions, UpsertKeepsTheSyncedCountAndABrokenBatchKeepsTheOldCache) {
  exec_sql("INSERT INTO cached_sessions (id, title, message_count, messages_synced_count, cached_at) "
           "VALUES ('20251205_100000_dk02', 'Título viejo', 3, 3, 1)");
  ok("list_sessions");
  // The title and the reported count are updated, while the synced count stays at 3. Resetting it
  // to -1 would forget the stored page, and raising it to 5 would pass that page off as complete.
  EXPECT_EQ(scalar("SELECT title || '|' || message_count || '|' || messages_synced_count FROM cached_sessions "
                   "WHERE id = '20251205_100000_dk02'"),
            "Letra de la canción (rama)|5|3");

  // The disk refuses one row of the next batch: none of the batch lands.
  backend->add({{"id", "nueva"}, {"source", "desktop"}, {"title", "Nueva"}, {"last_active", 1767000000.0}});
  {
    std::lock_guard l(backend->mu);
    backend->sessions[1]["title"] = "Facturas (editado)";
  }
  // The trigger refuses one row only. Writing row by row without a transaction would still let the
  // others through.
  exec_sql("CREATE TRIGGER no_nueva BEFORE INSERT ON cached_sessions WHEN NEW.id = 'nueva' "
           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  Json list = ok("list_sessions");
  EXPECT_EQ(list[0]["id"], "nueva") << "the live list is still answered";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cached_sessions WHERE id = 'nueva'"), "0");
  // The old title is still there, so the rows the database would have accepted were undone along
  // with the refused one.
  EXPECT_EQ(scalar("SELECT title FROM cached_sessions WHERE id = '20251210_160000_dk03'"), "Facturas de noviembre");
}

TEST_F(ListSessions, FillsTheProfileSlotOnceFromTheDefaultProfile) {
  // The profile whose id is "default" is not the one flagged as default. The flag decides, so
  // "trabajo" is chosen.
  agent->on(Role::Any, "GET", "/api/profiles", Reply::json(Json::parse(R"([
    {"id": "default", "display_name": "Principal", "is_default": false},
    {"id": "trabajo", "display_name": "Trabajo", "is_default": true}
  ])")));
  ok("list_sessions");
  EXPECT_EQ(current_profile_id(app->state.gateway), std::optional<std::string>("trabajo"));
  // The very first listing request already names the profile, so the slot has to be filled before
  // any page is asked for.
  auto first = agent->requests("GET", "/api/sessions").front();
  EXPECT_EQ(first.query_param("profile"), std::optional<std::string>("trabajo"));
  agent->clear_log();
  ok("list_sessions");
  EXPECT_EQ(agent->count("GET", "/api/profiles"), 0u) << "kept for later calls";
}

// A dashboard whose only profile is its default one answers a list that looks like the
// built-in record: it is still an answer, kept for later calls.
TEST_F(ListSessions, ADashboardWithOnlyItsDefaultProfileFillsTheSlot) {
  // The second answer is wrapped in an object and carries neither a name nor a flag, yet its
  // single profile is still accepted.
  for (const char* answer : {R"([{"id": "default", "name": "Principal", "is_default": true}])",
                             R"({"profiles": [{"id": "default"}]})"}) {
    // Emptied for each round; otherwise the value from the first answer would remain, and the
    // second would never be asked for.
    set_current_profile(app->state.gateway, std::nullopt);
    agent->on(Role::Any, "GET", "/api/profiles", Reply::json(Json::parse(answer)));
    agent->clear_log();
    ok("list_sessions");
    EXPECT_EQ(current_profile_id(app->state.gateway), std::optional<std::string>("default")) << answer;
    ok("list_sessions");
    // Two calls were made since the log was cleared, so a count of one shows that the second used
    // the stored profile.
    EXPECT_EQ(agent->count("GET", "/api/profiles"), 1u) << "asked once: " << answer;
  }
}

TEST_F(ListSessions, AnUnreachableProfileListLeavesTheSlotEmpty) {
  ok("list_sessions");  // the fake has no profile routes
  EXPECT_EQ(current_profile_id(app->state.gateway), std::nullopt);
  // With no profile known the parameter is left out altogether, not sent empty.
  EXPECT_FALSE(agent->requests("GET", "/api/sessions").front().query_param("profile"));
}

}  // namespace
}  // namespace kav::test

namespace kav::test {
namespace {

// One value the reader would refuse does not cost the whole answer: half a surrogate pair
// becomes U+FFFD, a number past a double's range the largest one, a count past a signed
// 64-bit number the largest such count.
TEST_F(ListSessions, AValueTheReaderRefusesCostsOnlyThatValue) {
  agent->on(Role::Any, "GET", "/api/sessions", [](const RecordedRequest& r) {
    if (!r.query_param("source")) return Reply::json({{"sessions", Json::array()}});
    // The body is written as raw text because the JSON library would refuse the lone surrogate and
    // the number 1e400 before they could be sent.
    return Reply::text(R"({"total": 3, "sessions": [
        {"id": "sur", "title": "Factura \ud800 de marzo", "source": "desktop", "last_active": 30},
        {"id": "big", "title": "Grande", "source": "desktop", "last_active": 1e400},
        {"id": "many", "title": "Larga", "source": "desktop", "last_active": 10, "message_count": 18446744073709551615}]})",
                       "application/json");
  });
  Json list = ok("list_sessions");
  // Capped at the largest double, "big" still sorts ahead of 30 and 10. Had its time been dropped,
  // it would have fallen to the end.
  ASSERT_EQ(ids_of(list), (std::vector<std::string>{"big", "sur", "many"})) << list.dump();
  EXPECT_EQ(list[1]["title"], "Factura \xEF\xBF\xBD de marzo");
  // The count sent is 2^64 - 1. A plain cast to a signed number would give -1, so it is capped at
  // the largest signed value, which the database can store as well.
  EXPECT_EQ(list[2]["message_count"], INT64_MAX) << "not shown as 0";
  EXPECT_EQ(scalar("SELECT message_count FROM cached_sessions WHERE id = 'many'"), "9223372036854775807");
}

// An answer that still cannot be read is passed over with a warning that says why, and
// the list comes from the cache.
TEST_F(ListSessions, AnUnreadableAnswerIsLoggedAtWarnAndTheCacheAnswers) {
  // Fills the cache first, so that each unreadable answer below has three rows to fall back on.
  ok("list_sessions");
  LogCapture log("ostrel_desktop_lib::commands::sesiones");
  const Reply unreadable[] = {
      Reply::text("<!doctype html><html><body>Login</body></html>", "text/html"),
      Reply::text("\x89PNG\r\n\x1a\n", "image/png"),
      Reply::text("{\"sessions\": [{\"id\": \"a\"", "application/json"),
  };
  // The capture adds up over the whole loop, so each answer is checked against the count before
  // it. A fixed expected number would depend on how many requests a single call makes.
  int warned = 0;
  for (const auto& reply : unreadable) {
    agent->on(Role::Any, "GET", "/api/sessions", reply);
    Json list = ok("list_sessions");
    EXPECT_EQ(list.size(), 3u) << reply.body;
    const int now = log.count(spdlog::level::warn, "no es JSON v\u00e1lido");
    EXPECT_GT(now, warned) << "the reason is logged: " << reply.body;
    warned = now;
  }
}

// An agent that sends its answers a byte at a time: each attempt ends at its own limit,
// and the whole command at the limit of one request with its retries. With nothing
// cached the page is told the agent timed out, never shown an empty list.
TEST_F(ListSessions, AnAgentTooSlowToAnswerEndsTheCommandAtItsTimeLimit) {
  app->edit_config([](AppConfig& c) { c.gateway.timeout_ms = 1000; });
  // The limit is computed from the same 1000 ms that was just put in the config, so the two values
  // have to change together.
  const auto limit = command_time_limit(std::chrono::milliseconds(1000));
  // The outer function fixes the pace and returns the handler that agent->on expects.
  auto trickle = [](std::chrono::milliseconds pace) {
    return [pace](const RecordedRequest&) {
      // The body is a valid, empty listing of 243 bytes. If it were read to the end it would count
      // as a real answer, so only a time limit can turn it into a failure. At 150 ms a byte that
      // would take about 36 seconds.
      const std::string body = R"({"sessions": [], "total": 0, "relleno": ")" + std::string(200, 'x') + "\"}";
      std::vector<StreamChunk> chunks;
      for (char c : body) chunks.push_back({std::string(1, c), pace});
      Reply r;
      r.stream = std::move(chunks);
      return r;
    };
  };
  LogCapture gateway_log("ostrel_desktop_lib::gateway");
  // At 1000 ms the gap between two bytes is as long as the timeout itself. At 150 ms each byte
  // arrives well inside it, so a limit on silence alone would never fire and only one on the whole
  // attempt ends the read.
  for (auto pace : {std::chrono::milliseconds(1000), std::chrono::milliseconds(150)}) {
    for (bool cached : {false, true}) {
      SCOPED_TRACE(fmt::format("a byte every {} ms, {}", pace.count(), cached ? "cache filled" : "cache empty"));
      // Each round starts from an empty table, so the row added for one cached round cannot leak
      // into the next uncached one.
      exec_sql("DELETE FROM cached_sessions");
      if (cached)
        exec_sql("INSERT INTO cached_sessions (id, title, last_active, message_count, cached_at) "
                 "VALUES ('guardada', 'De antes', 5, 1, 1)");
      agent->on(Role::Any, "GET", "/api/sessions", trickle(pace));
      const auto start = std::chrono::steady_clock::now();
      // Called directly because the expected outcome depends on the round: success with a filled
      // cache, failure with an empty one.
      auto reply = dispatcher->call("list_sessions", Json::object());
      const auto took = std::chrono::steady_clock::now() - start;
      // The ten seconds of slack absorb a slow machine. Reading the whole body at the slower pace
      // would take about 243 seconds.
      EXPECT_LT(took, limit + std::chrono::seconds(10));
      if (cached) {
        ASSERT_TRUE(reply.ok) << reply.value.dump();
        // The cached row stands in for the timed-out listing, so here the command succeeds despite
        // the slow agent.
        EXPECT_EQ(ids_of(reply.value), std::vector<std::string>{"guardada"});
      } else {
        ASSERT_FALSE(reply.ok) << "an empty list dressed as success: " << reply.value.dump();
        EXPECT_EQ(reply.value["kind"], "timeout") << reply.value.dump();
      }
    }
  }
  // Checked once over all four rounds: at least one attempt has to be logged as ended by its time
  // limit.
  EXPECT_GT(gateway_log.count(spdlog::level::warn, "time limit"), 0);
}

}  // namespace
}  // namespace kav::test
