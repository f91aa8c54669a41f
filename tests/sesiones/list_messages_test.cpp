/*
 * Checks how list_messages chooses between the message cache in the database and a live read from
 * the agent. Each cached session row holds two counts: the number of messages last reported and
 * the number the stored page was in step with. When they are equal the first page is answered
 * without a request; when they differ a live read is tried, and a good answer replaces the page
 * and its count. The tests push the two counts apart through list_sessions, direct SQL or replaced
 * agent replies, then compare the answer, the recorded requests and the tables.
 */
#include "sesiones_fixture.hpp"

namespace kav::test {
namespace {

class ListMessages : public SesionesTest {
 protected:
  static constexpr const char* kSession = "20251210_160000_dk03";
  const std::string kPath = std::string("/api/sessions/") + kSession + "/messages";

  Json first_page(Json extra = Json::object()) {
    Json args = {{"sessionId", kSession}};
    // Members of extra are written over the defaults, so a caller can add a limit or an offset, or
    // even replace the session id.
    for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
    return ok("list_messages", args);
  }
  std::string counts() {
    // The text reads reported/synced: "4/4" is in step, "5/4" means one message has not been
    // cached yet, and "4/-1" that no page has been stored.
    return scalar(std::string("SELECT message_count || '/' || messages_synced_count FROM cached_sessions WHERE id = '") +
                  kSession + "'");
  }
  std::vector<std::string> cached_contents() {
    return column(std::string("SELECT content FROM cached_messages WHERE session_id = '") + kSession +
                  "' ORDER BY seq");
  }
};

TEST_F(ListMessages, PageSizeFollowsTheLimit) {
  // A missing limit becomes 60, and a given one is held between 1 and 500: 0 is sent as 1, and
  // 1000 as 500.
  struct Case {
    Json limit;
    const char* sent;
  } cases[] = {{nullptr, "60"}, {0u, "1"}, {1u, "1"}, {1000u, "500"}, {500u, "500"}};
  for (const auto& c : cases) {
    agent->clear_log();
    // The offset makes this a later page, which is read live each time. On a first page the cache
    // could answer the second case and no request would be left to inspect.
    Json args = {{"sessionId", kSession}, {"offset", 7u}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    ok("list_messages", args);
    auto r = agent->requests("GET", kPath);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].query, std::string("limit=") + c.sent + "&order=latest&offset=7");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cached_messages"), "0") << "later pages never touch the cache";
}

TEST_F(ListMessages, FirstPageIsNormalisedCachedAndThenServedWithoutARequest) {
  Json live = first_page();
  // The expected text is parsed and dumped again to drop its layout while keeping the member
  // order. Numeric ids and timestamps come out as text, with the fraction kept: 1765386000.5
  // becomes "1765386000.5".
  EXPECT_EQ(live.dump(),
            Json::parse(R"([
              {"id":"1","role":"user","content":"Revisa las facturas de noviembre y dime cuáles están pendientes","created_at":"1765382400.0","sources":null},
              {"id":"2","role":"assistant","content":"Pendientes: F-2025-311 (Óptica Núñez) y F-2025-318.","created_at":"1765382500.0","sources":null},
              {"id":"3","role":"user","content":"Gracias. Adjunto el recibo:","created_at":"1765385000.0","sources":null},
              {"id":"4","role":"assistant","content":"Recibido, lo archivo con la factura F-2025-318.","created_at":"1765386000.5","sources":null}
            ])")
                .dump());
  // No session row yet: the element count is recorded.
  EXPECT_EQ(counts(), "4/4");
  EXPECT_EQ(cached_contents().size(), 4u);

  agent->clear_log();
  // A limit of 1 still returns all four messages, because the stored page is not cut when it is
  // served.
  EXPECT_EQ(first_page({{"limit", 1u}}), live) << "in step: the cached page whatever the limit";
  EXPECT_EQ(agent->requests().size(), 0u);
}

TEST_F(ListMessages, SessionListCountsDecideFreshness) {
  ok("list_sessions");
  // The session list knows the count of 4 but has stored no messages. -1 can never equal a real
  // count, so the next first page has to be read live.
  EXPECT_EQ(counts(), "4/-1");
  first_page();
  EXPECT_EQ(counts(), "4/4");

  // The dashboard reports a new message: the next list puts the cache out of step.
  backend->messages[kSession].push_back(
      Json{{"id", 5}, {"role", "assistant"}, {"content", "¿Algo más?"}, {"timestamp", 1765390000.0}});
  {
    std::lock_guard l(backend->mu);
    backend->sessions[0]["message_count"] = 5;
  }
  ok("list_sessions");
  EXPECT_EQ(counts(), "5/4");
  agent->clear_log();
  Json fresh = first_page();
  EXPECT_EQ(agent->count("GET", kPath), 1u);
  EXPECT_EQ(fresh.size(), 5u);
  EXPECT_EQ(counts(), "5/5");
  EXPECT_EQ(cached_contents().back(), "¿Algo más?");
}

// The agent stores a reply while a live read of the conversation is on its way, and the
// conversation list counts it before that read is cached: the page read before the store must
// not be recorded as in step with the new count, or it is served without the reply from then on.
TEST_F(ListMessages, APageReadBeforeTheListMovedOnIsNotTakenAsInStepWithIt) {
  ok("list_sessions");
  first_page();
  ASSERT_EQ(counts(), "4/4");
  // The message and the session's count change under one lock, so a request served in between
  // cannot see one without the other. Odd ids are the user's and even ones the assistant's: 5 is
  // the question, 6 the reply.
  auto store = [this](int id, const char* content) {
    std::lock_guard l(backend->mu);
    backend->messages[kSession].push_back(Json{{"id", id}, {"role", id % 2 ? "user" : "assistant"}, {"content", content}});
    backend->sessions[0]["message_count"] = backend->messages[kSession].size();
  };
  // The user's message is stored as the run starts; the list sees it.
  store(5, "Una pregunta más");
  ok("list_sessions");
  ASSERT_EQ(counts(), "5/4");
  agent->on(Role::Any, "GET", "/api/sessions/*/messages", [this, store](const RecordedRequest&) {
    Json page = Json::array();
    {
      // The copy is made in a scope of its own because store() takes the same mutex; calling it
      // with the lock still held would block this handler on itself.
      std::lock_guard l(backend->mu);
      for (const auto& m : backend->messages[kSession]) page.push_back(m);
    }
    // Read; then, before the answer is taken in, the reply is stored and the list counts it.
    store(6, "La respuesta");
    ok("list_sessions");
    return Reply::json({{"messages", page}});
  });
  EXPECT_EQ(first_page().size(), 5u);
  // The page holds five messages while the list has moved to six. Only the pair that would claim
  // to be in step is ruled out; which other pair is recorded is left open.
  EXPECT_NE(counts(), "6/6") << "a page of five is not the conversation of six";

  agent->on(Role::Any, "GET", "/api/sessions/*/messages", [this](const RecordedRequest&) {
    std::lock_guard l(backend->mu);
    return Reply::json({{"messages", backend->messages[kSession]}});
  });
  // With the log emptied, the single request counted below must come from this read, which shows
  // that the five-message page was not served again.
  agent->clear_log();
  const Json fresh = first_page();
  EXPECT_EQ(agent->count("GET", kPath), 1u);
  ASSERT_EQ(fresh.size(), 6u);
  EXPECT_EQ(fresh.back()["content"], "La respuesta");
}

TEST_F(ListMessages, InStepWithNoRowsAnswersEmptyWithoutARequest) {
  // A row with 0/0 and no messages describes a conversation known to be empty. It must not be
  // confused with one that has no row, which needs a request.
  exec_sql(std::string("INSERT INTO cached_sessions (id, message_count, messages_synced_count, cached_at) VALUES ('") +
           kSession + "', 0, 0, 1)");
  EXPECT_EQ(first_page(), Json::array());
  EXPECT_EQ(agent->requests().size(), 0u);
}

TEST_F(ListMessages, FallsBackThroughTheUnpagedListingsAndCachesWhatTheyGive) {
  agent->on(Role::Any, "GET", "/api/sessions/*/messages", [](const RecordedRequest& r) {
    // Only requests with a limit fail, so the command has to ask again without paging. The 80
    // messages then returned exceed the default page of 60 and are kept whole.
    if (r.query_param("limit")) return Reply::json({{"detail", "paging not supported"}}, 500);
    Json all = Json::array();
    for (int i = 0; i < 80; ++i) all.push_back({{"id", i}, {"role", i % 2 ? "assistant" : "user"}, {"content", "m"}});
    return Reply::json(all);
  });
  EXPECT_EQ(first_page().size(), 80u) << "not cut to the page size";
  EXPECT_EQ(cached_contents().size(), 80u);

  // Only the session itself answers: its `session.messages` is read.
  agent->on(Role::Any, "GET", "/api/sessions/*/messages", Reply::json({{"detail", "gone"}}, 404));
  agent->on(Role::Any, "GET", "/api/sessions/*", Reply::json(Json::parse(
      R"({"session": {"id": "x", "messages": [{"role": "user", "content": "solo uno"}]}})")));
  Json only = ok("list_messages", {{"sessionId", kSession}, {"offset", 60u}});
  // The message has no id, so one is made from the session id and its position in the answer. The
  // position starts at 0 even though the caller asked for offset 60.
  EXPECT_EQ(only.dump(), R"([{"id":"20251210_160000_dk03-0","role":"user","content":"solo uno","created_at":null,"sources":null}])");
  EXPECT_EQ(cached_contents().size(), 80u) << "a later page leaves the cache";
}

TEST_F(ListMessages, UnreachableDashboardAnswersTheCachedPage) {
  Json live = first_page();
  exec_sql("UPDATE cached_sessions SET message_count = 9");  // out of step: a live fetch is tried
  agent->stop();
  EXPECT_EQ(first_page(), live);
  // With nothing cached to stand in, the failure: an empty page would tell the list that the
  // conversation, or its older part, holds nothing.
  EXPECT_EQ(fails("list_messages", {{"sessionId", kSession}, {"offset", 60u}})["kind"], "gateway_unreachable");
  EXPECT_EQ(fails("list_messages", {{"sessionId", "nunca-vista"}})["kind"], "gateway_unreachable");
}

TEST_F(ListMessages, MalformedAnswersNeverReplaceTheCachedPage) {
  Json live = first_page();
  exec_sql("UPDATE cached_sessions SET message_count = 9");
  // In turn: an object without messages, messages of the wrong type, a page of HTML, and a bare
  // number. All but the HTML are valid JSON, so parsing alone would not reject them.
  const Reply malformed[] = {
      Reply::json({{"error", "upstream"}}),
      Reply::json({{"messages", "no es una lista"}}),
      Reply::text("<html>login</html>", "text/html"),
      Reply::json(42),
  };
  for (const auto& reply : malformed) {
    agent->on(Role::Any, "GET", "/api/sessions/*/messages", reply);
    // The session route gets the same reply, so the last fallback cannot rescue the call with a
    // good answer.
    agent->on(Role::Any, "GET", "/api/sessions/*", reply);
    EXPECT_EQ(first_page(), live) << reply.body;
    // The counts must stay apart as well: recording 9/9 here would serve the old page as current
    // from then on.
    EXPECT_EQ(counts(), "9/4") << reply.body;
  }
}

TEST_F(ListMessages, UnauthorizedFailsAndWritesNothing) {
  // The first round replaces the 404 on the messages route with a 401. The second keeps that 404
  // and puts the 401 on the session route, so a refusal met only at the last fallback still fails
  // the command.
  for (const char* route : {"/api/sessions/*/messages", "/api/sessions/*"}) {
    agent->on(Role::Any, "GET", "/api/sessions/*/messages", Reply::json({{"detail", "gone"}}, 404));
    agent->on(Role::Any, "GET", route, Reply::json({{"detail", "Not authenticated"}}, 401));
    EXPECT_EQ(fails("list_messages", {{"sessionId", kSession}}),
              Json({{"kind", "unauthorized"}, {"message", "authentication required"}}))
        << route;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cached_messages"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cached_sessions"), "0");
}

TEST_F(ListMessages, AFailedRewriteKeepsThePreviousPageAndItsCount) {
  Json live = first_page();
  exec_sql("UPDATE cached_sessions SET message_count = 9");
  backend->messages[kSession].push_back(Json{{"id", 5}, {"role", "user"}, {"content", "nuevo"}});
  // The trigger refuses one row in the middle of the five, after the rewrite has begun. The four
  // old messages can survive only if removing them and inserting the new ones are undone together.
  exec_sql("CREATE TRIGGER full_disk BEFORE INSERT ON cached_messages WHEN NEW.seq = 3 "
           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  Json answer = first_page();
  EXPECT_EQ(answer.size(), 5u) << "the live records are still answered";
  EXPECT_EQ(cached_contents().size(), 4u);
  EXPECT_EQ(cached_contents().back(), "Recibido, lo archivo con la factura F-2025-318.");
  EXPECT_EQ(counts(), "9/4") << "the old page is still known to be out of step";
}

TEST_F(ListMessages, SessionIdsStayOneSegment) {
  fails("list_messages", {{"sessionId", "../../v1/runs"}});  // no road answers it here
  // The slashes are escaped as %2F, so the whole id stays a single segment below /api/sessions and
  // never reaches /v1/runs.
  EXPECT_EQ(agent->count("GET", "/api/sessions/..%2F..%2Fv1%2Fruns/messages"), 2u) << "paged, then unpaged";
  EXPECT_EQ(agent->count("GET", "/v1/runs"), 0u);
  // ".." has no character that needs escaping, yet as a path segment it would mean the parent
  // directory, so it is refused.
  EXPECT_EQ(fails("list_messages", {{"sessionId", ".."}})["kind"], "invalid_config");
}

}  // namespace
}  // namespace kav::test
