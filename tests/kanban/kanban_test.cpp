// The kanban board: the strict task reader (object and array forms, integers, duplicate
// keys), and the five commands against the fake agent (what each sends, the move rule
// and its one retry through "ready", the failures).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_command_test.hpp"
#include "commands/kanban.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_agent_kanban.hpp"
#include "test_app.hpp"

namespace kav::test {
namespace {

// The reader turns several JSON forms of a task into one fixed record, and this is that record
// with nothing optional given: all nine keys are present, priority falls back to 0 and the other
// optional fields are null. Expected results are written as changes to it through with(), so a
// field that a case does not mention is still compared.
const Json kAllNull = {{"id", "a"}, {"title", "T"},         {"body", nullptr},         {"status", "todo"},
                       {"priority", 0}, {"assignee", nullptr}, {"created_at", nullptr}, {"completed_at", nullptr},
                       {"comment_count", nullptr}};

// The base comes by value, so the shared constants stay as they are. Setting an existing key keeps
// its place in the object, and a null change stores null; it does not remove the key.
Json with(Json base, const Json& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) base[it.key()] = it.value();
  return base;
}

TEST(KanbanTaskReader, AcceptsObjectsAndArraysByTheRules) {
  struct Case {
    const char* what;
    Json input;
    Json expected;
  } cases[] = {
      {"the three required fields alone", {{"id", "a"}, {"title", "T"}, {"status", "todo"}}, kAllNull},
      {"nulls count as absent; unknown keys skipped",
       {{"id", "a"}, {"title", "T"}, {"status", "todo"}, {"body", nullptr}, {"assignee", nullptr},
        {"created_at", nullptr}, {"column", "x"}, {"Priority", "high"}},
       kAllNull},
      {"every field, negative integers included",
       {{"comment_count", 3}, {"completed_at", -5}, {"created_at", 1765900000}, {"assignee", "agent"},
        {"priority", -2}, {"status", "blocked"}, {"body", "b"}, {"title", "T"}, {"id", "a"}},
       with(kAllNull, {{"body", "b"}, {"status", "blocked"}, {"priority", -2}, {"assignee", "agent"},
                       {"created_at", 1765900000}, {"completed_at", -5}, {"comment_count", 3}})},
      {"array of four: id, title, body, status", Json::array({"a", "T", "b", "todo"}),
       with(kAllNull, {{"body", "b"}})},
      {"array of nine", Json::array({"a", "T", nullptr, "done", 3, "me", 1, 2, 0}),
       with(kAllNull, {{"status", "done"}, {"priority", 3}, {"assignee", "me"}, {"created_at", 1},
                       {"completed_at", 2}, {"comment_count", 0}})},
      {"priority at the top of the signed range", {{"id", "a"}, {"title", "T"}, {"status", "todo"},
                                                    {"priority", 9223372036854775807LL}},
       with(kAllNull, {{"priority", 9223372036854775807LL}})},
  };
  for (const auto& c : cases) {
    Json got;
    // A refusal is caught here so that it is reported under the case's name and the remaining
    // cases still run.
    try {
      got = read_kanban_task(c.input).to_json();
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.what << ": refused with " << e.what();
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.what;
    std::vector<std::string> keys;
    for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
    // Pins the output order separately from the values. The "every field" case gives its keys in
    // reverse and must still come out in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "body", "status", "priority", "assignee", "created_at",
                                              "completed_at", "comment_count"}))
        << c.what;
  }
}

TEST(KanbanTaskReader, RefusesWhatDoesNotFit) {
  const Json base = {{"id", "a"}, {"title", "T"}, {"status", "todo"}};
  // Null is fine for body or assignee but not for priority, which may only be left out. Numbers
  // are judged by their JSON type, so 2.0 is refused although its value is whole.
  // 9223372036854775808 is one more than a signed 64-bit integer can hold, the partner of the
  // largest value accepted in the test above.
  struct Case {
    const char* what;
    Json input;
    const char* mentions;  // a piece of the description that names the problem
  } cases[] = {
      {"no id", {{"title", "T"}, {"status", "todo"}}, "id"},
      {"no status", {{"id", "a"}, {"title", "T"}}, "status"},
      {"keys match case-sensitively", {{"ID", "a"}, {"title", "T"}, {"status", "todo"}}, "id"},
      {"numeric id", with(base, {{"id", 5}}), "id"},
      {"null title", with(base, {{"title", nullptr}}), "title"},
      {"null priority", with(base, {{"priority", nullptr}}), "priority"},
      {"fractional priority", with(base, {{"priority", 1.5}}), "priority"},
      {"whole float priority", with(base, {{"priority", 2.0}}), "priority"},
      {"text priority", with(base, {{"priority", "2"}}), "priority"},
      {"priority past the signed range", with(base, {{"priority", 9223372036854775808ULL}}), "priority"},
      {"text created_at", with(base, {{"created_at", "ayer"}}), "created_at"},
      {"fractional comment_count", with(base, {{"comment_count", 0.5}}), "comment_count"},
      {"boolean body", with(base, {{"body", true}}), "body"},
      {"array of three", Json::array({"a", "T", "b"}), "3"},
      {"array of ten", Json::array({"a", "T", nullptr, "todo", 0, nullptr, nullptr, nullptr, nullptr, nullptr}), "10"},
      {"array with null status", Json::array({"a", "T", nullptr, nullptr}), "status"},
      {"a string", "a", "KanbanTask"},
      {"null", nullptr, "KanbanTask"},
  };
  for (const auto& c : cases) {
    try {
      (void)read_kanban_task(c.input);
      // Getting here means that the reader returned a task.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const KanbanShapeError& e) {
      // For a list of the wrong length the piece looked for is the length itself, "3" or "10".
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(KanbanTaskReader, BoardAndEnvelopeRecords) {
  // One task in object form and one in array form, so that the boards below mix both.
  const Json t1 = {{"id", "1"}, {"title", "A"}, {"status", "todo"}};
  const Json t2 = Json::array({"2", "B", nullptr, "done"});
  // Reduces a board to its ids, which is enough to check flattening and order.
  auto ids = [](const Json& board) {
    std::vector<std::string> out;
    for (const auto& t : read_kanban_board(board)) out.push_back(t.id);
    return out;
  };
  EXPECT_EQ(ids({{"columns", Json::array()}}), std::vector<std::string>{});
  // The ids come back as "2", "1": tasks keep the order of the board and are not sorted. The extra
  // members of the board and of the column are skipped.
  EXPECT_EQ(ids({{"columns", {{{"tasks", Json::array()}}, {{"tasks", {t2, t1}}, {"name", "x"}}}}, {"extra", 1}}),
            (std::vector<std::string>{"2", "1"}));
  // From the outside in: the board is an array whose one item is the list of columns. The first
  // column is again an array with one item, its task list [t1]; the second is an ordinary object
  // holding t2.
  EXPECT_EQ(ids(Json::array({Json::array({Json::array({Json::array({t1})}), {{"tasks", {t2}}}})})),
            (std::vector<std::string>{"1", "2"}))
      << "one-element array forms of both records";
  // In the fourth board a good task stands next to one with only an id, and the whole board is
  // refused, not just that task. The last is an array of two, while the array form of a board has
  // exactly one item.
  for (const Json& bad : {Json::object(), Json{{"columns", {{{"name", "todo"}}}}}, Json{{"columns", nullptr}},
                          Json{{"columns", {{{"tasks", {t1, {{"id", "x"}}}}}}}}, Json("columns"),
                          Json::array({Json::array(), Json::array()})}) {
    EXPECT_THROW((void)read_kanban_board(bad), KanbanShapeError) << bad.dump();
  }
  // The envelope follows the same rules as the board: unknown members such as "ok" are skipped,
  // and a one-item array stands for the object.
  EXPECT_EQ(read_task_envelope_value({{"ok", true}, {"task", t1}}).title, "A");
  EXPECT_EQ(read_task_envelope_value(Json::array({t2})).status, "done");
  EXPECT_THROW((void)read_task_envelope_value(t1), KanbanShapeError) << "a bare task is not an envelope";
}

TEST(KanbanTaskReader, ParsesOneValueAndRefusesDuplicateKeys) {
  // Blanks around the value are allowed; any other text after it is not.
  EXPECT_EQ(parse_kanban_json(" \n{\"task\": [1]}\t ")["task"], Json::array({1}));
  // A repeated key is refused even when both values are equal, and at each level the reader uses:
  // board, column list, task and envelope. The long run of open brackets has to end in the same
  // exception as the short bad texts, however deep it nests.
  for (const char* bad : {R"({"columns": [{"tasks": [{"id": "a", "title": "T", "id": "b"}]}]})",
                          R"({"task": {"id": "a", "id": "a"}})", R"({"columns": [], "columns": []})",
                          R"([{"id": "a", "id": "b"}])",
                          R"({"task": {}} trailing)", R"({"task": {}}{"task": {}})", "", "{",
                          "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                          "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                          "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}) {
    EXPECT_THROW((void)parse_kanban_json(bad), KanbanShapeError) << bad;
  }
  // The same key in two different objects is no duplicate.
  EXPECT_NO_THROW((void)parse_kanban_json(R"([{"id": "a"}, {"id": "b", "x": {"id": "c"}}])"));
  // Members the reader skips are skipped whole: keys repeated inside them, or repeated
  // unknown keys of a record, say nothing about the board.
  EXPECT_NO_THROW((void)parse_kanban_json(
      R"({"stats": {"n": 1, "n": 2}, "x": 1, "x": 2, "columns": [{"name": "a", "name": "b", "meta": {"k": [{"k": 1, "k": 2}]},)"
      R"( "tasks": [{"id": "1", "labels": {"l": 1, "l": 2}, "extra": 1, "extra": 2}]}]})"));
}

// Here the same reader is used through the commands, against a fake board that keeps its own
// tasks. The board logs each status change it is asked for and can be told what to answer to the
// next PATCH requests, so a test can compare what was sent with what the command made of the
// replies.
class KanbanTest : public AgentCommandTest {
 protected:
  // The order matters: the app is given the agent's pointer and the dispatcher the app's state.
  // The board handle is shared with the routes, which is how a test can change the answers later.
  void SetUp() override {
    agent = std::make_unique<FakeAgent>();
    install_gateway_routes(*agent);
    board = install_kanban_routes_with_backend(*agent, true);
    app = std::make_unique<TestApp>(agent.get());
    dispatcher = std::make_unique<Dispatcher>(app->state);
    register_kanban_commands(*dispatcher);
  }
  // Matches on the start of the path, so it sees requests of any method to any kanban route.
  std::size_t kanban_requests() const {
    std::size_t n = 0;
    for (const auto& r : agent->requests())
      if (r.path.rfind("/api/plugins/kanban", 0) == 0) ++n;
    return n;
  }
  // Queues replies for the coming PATCH requests, used one per request from the front. With the
  // queue empty the fake board decides by its own rules. It takes the mutex itself, so it must not
  // be called with that lock held.
  void script(std::vector<Reply> replies) {
    std::lock_guard l(board->mu);
    for (auto& r : replies) board->scripted_patches.push_back(std::move(r));
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  // Each entry is the id, a space and the status as it was sent.
  std::vector<std::string> moves() const {
    std::lock_guard l(board->mu);
    return board->moves;
  }
  // The smallest valid answer, a task with the three required fields inside its envelope.
  static Reply task_reply(const std::string& id, const std::string& status) {
    return Reply::json({{"task", {{"id", id}, {"title", "T"}, {"status", status}}}});
  }

  std::shared_ptr<FakeKanbanBackend> board;
};

TEST_F(KanbanTest, ListsEveryColumnFlattenedInBoardOrder) {
  const Json list = ok("list_kanban_tasks");
  ASSERT_EQ(list.size(), 3u);
  // The whole record is compared, so this also says that the unlisted assignee and completed_at
  // are null.
  EXPECT_EQ(list[0], with(kAllNull, {{"id", "k-1"}, {"title", "Revisar el informe trimestral"},
                                     {"body", "Comprobar las cifras de ventas"}, {"priority", 2},
                                     {"created_at", 1765900000}, {"comment_count", 0}}));
  EXPECT_EQ(list[1]["status"], "running");
  EXPECT_EQ(list[1]["assignee"], "agent");
  EXPECT_EQ(list[2]["status"], "done");
  EXPECT_EQ(list[2]["priority"], 0) << "a task without priority lists as 0";
  EXPECT_EQ(list[2]["body"], nullptr);
  auto got = agent->requests("GET", "/api/plugins/kanban/board");
  // One listing costs exactly one request.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Accept"), "application/json");
}

TEST_F(KanbanTest, ABoardOfTheWrongShapeFailsWhole) {
  struct Case {
    const char* what;
    Reply reply;
    // A null kind means that the command must succeed with an empty list.
    const char* kind;
    // Null when only the kind is checked.
    const char* mentions;
  } cases[] = {
      {"empty board", Reply::json({{"columns", Json::array()}}), nullptr, nullptr},
      {"one null priority among good tasks",
       Reply::json({{"columns", {{{"tasks", {{{"id", "1"}, {"title", "A"}, {"status", "todo"}},
                                             {{"id", "2"}, {"title", "B"}, {"status", "todo"}, {"priority", nullptr}}}}}}}}),
       "internal", "unexpected kanban board shape: "},
      {"a column without tasks", Reply::json({{"columns", {{{"name", "todo"}}}}}), "internal",
       "unexpected kanban board shape: "},
      {"a task naming its id twice",
       Reply::text(R"({"columns": [{"tasks": [{"id": "1", "title": "A", "status": "todo", "id": "2"}]}]})",
                   "application/json"),
       "internal", "duplicate"},
      {"a key repeated inside a member the board does not read",
       Reply::text(R"({"columns": [{"name": "todo", "meta": {"wip": 1, "wip": 2}, "tasks": []}], "x": 1, "x": 2})",
                   "application/json"),
       nullptr, nullptr},
      {"not JSON at all", Reply::text("<html>login</html>", "text/html"), "gateway_response", "JSON"},
      {"refused sign-in", Reply::json({{"detail", "login"}}, 401), "unauthorized", nullptr},
      {"server error", Reply::text("board broke", "text/plain", 500), "gateway_response", "board broke"},
  };
  // The route is replaced on each turn, so the cases do not affect one another. JSON of the wrong
  // shape is "internal", while a body that is not JSON, or a refusing status, keeps the gateway's
  // own kinds.
  for (const auto& c : cases) {
    agent->on(Role::Dashboard, "GET", "/api/plugins/kanban/board", c.reply);
    // Two types share a name here: kav::Reply is the result of a command, while plain Reply is the
    // HTTP answer given by the fake.
    kav::Reply r = call("list_kanban_tasks");
    if (!c.kind) {
      EXPECT_TRUE(r.ok) << c.what;
      EXPECT_EQ(r.value, Json::array()) << c.what;
      continue;
    }
    // Stops the test, because the value of a success has no kind or message to look at.
    ASSERT_FALSE(r.ok) << c.what << ": " << r.value.dump();
    EXPECT_EQ(r.value["kind"], c.kind) << c.what;
    if (c.mentions)
      EXPECT_NE(r.value["message"].get<std::string>().find(c.mentions), std::string::npos)
          << c.what << ": " << r.value.dump();
  }
}

TEST_F(KanbanTest, CreateUpdateAndDeleteSendOnlyWhatWasGiven) {
  Json created = ok("create_kanban_task", {{"title", "Nueva"}});
  // The seeded board ends at k-3, so the first new task gets the next number.
  EXPECT_EQ(created["id"], "k-4");
  EXPECT_EQ(created["status"], "todo");
  Json full = ok("create_kanban_task", {{"title", "Con todo"}, {"body", "texto"}, {"priority", 3}});
  EXPECT_EQ(full["priority"], 3);
  // A null argument counts as not given: the third body below has only a title, with no null
  // members.
  ok("create_kanban_task", {{"title", "Nulos"}, {"body", nullptr}, {"priority", nullptr}});
  auto posts = agent->requests("POST", "/api/plugins/kanban/tasks");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].json(), Json({{"title", "Nueva"}}));
  EXPECT_EQ(posts[1].json(), Json({{"title", "Con todo"}, {"body", "texto"}, {"priority", 3}}));
  EXPECT_EQ(posts[1].header("Content-Type"), "application/json");
  EXPECT_EQ(posts[2].json(), Json({{"title", "Nulos"}}));

  // With no changes given, the request is still sent, with an empty object as its body, and the
  // answer is the task as it stands. The id goes only into the path, which is why neither PATCH
  // body contains it.
  EXPECT_EQ(ok("update_kanban_task", {{"id", "k-4"}})["title"], "Nueva");
  Json updated = ok("update_kanban_task", {{"id", "k-4"}, {"title", "Renombrada"}, {"priority", -1}});
  EXPECT_EQ(updated["title"], "Renombrada");
  EXPECT_EQ(updated["priority"], -1);
  auto patches = agent->requests("PATCH", "/api/plugins/kanban/tasks/k-4");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].body, "{}");
  EXPECT_EQ(patches[1].json(), Json({{"title", "Renombrada"}, {"priority", -1}}));

  EXPECT_EQ(ok("delete_kanban_task", {{"id", "k-4"}}), nullptr);
  // The second delete of the same task shows that the server's 404 reaches the caller, status and
  // text included, and is not taken for success.
  Json gone = fails("delete_kanban_task", {{"id", "k-4"}});
  EXPECT_EQ(gone["kind"], "gateway_response");
  EXPECT_NE(gone["message"].get<std::string>().find("404"), std::string::npos);
  EXPECT_NE(gone["message"].get<std::string>().find("task not found"), std::string::npos);
  // Three seeded tasks plus three created, less the one deleted.
  EXPECT_EQ(ok("list_kanban_tasks").size(), 5u);
}

// The update command stands in for reading one task. Unlike the board, where a body that is not
// JSON is a "gateway_response", an empty 200 here is an "internal" shape error.
TEST_F(KanbanTest, TaskAnswersAreReadStrictly) {
  struct Case {
    const char* what;
    Reply reply;
    const char* kind;
    const char* mentions;
  } cases[] = {
      {"envelope followed by more text",
       Reply::text(R"({"task": {"id": "k-1", "title": "T", "status": "todo"}} {})", "application/json"), "internal",
       "unexpected kanban task shape: "},
      {"a task without status", Reply::json({{"task", {{"id", "k-1"}, {"title", "T"}}}}), "internal",
       "unexpected kanban task shape: "},
      {"a bare task", Reply::json({{"id", "k-1"}, {"title", "T"}, {"status", "todo"}}), "internal",
       "unexpected kanban task shape: "},
      {"an empty 200", Reply::text("", "application/json"), "internal", "unexpected kanban task shape: "},
      {"refused sign-in", Reply::json({{"detail", "x"}}, 401), "unauthorized", nullptr},
      {"validation error", Reply::text("title too long", "text/plain", 422), "gateway_response", "title too long"},
  };
  for (const auto& c : cases) {
    // One reply is enough, since an update sends a single PATCH and does not retry.
    script({c.reply});
    Json err = fails("update_kanban_task", {{"id", "k-1"}, {"title", "T"}});
    EXPECT_EQ(err["kind"], c.kind) << c.what;
    if (c.mentions)
      EXPECT_NE(err["message"].get<std::string>().find(c.mentions), std::string::npos) << c.what << err.dump();
  }
  // Also shows that the task inside the envelope may be in array form.
  script({Reply::text(" {\"task\": [\"k-1\", \"T\", null, \"todo\"]}\n", "application/json", 201)});
  EXPECT_EQ(ok("update_kanban_task", {{"id", "k-1"}})["status"], "todo") << "whitespace and any 2xx are fine";
}

TEST_F(KanbanTest, MovingToRunningIsRefusedWithoutARequest) {
  Json err = fails("move_kanban_task", {{"id", "k-1"}, {"status", "running"}});
  EXPECT_EQ(err["kind"], "invalid_config");
  EXPECT_NE(err["message"].get<std::string>().find(
                "no se puede mover una tarea a 'en ejecuci\u00f3n' manualmente \u2014 la asigna el propio agente"),
            std::string::npos);
  // Checked before the loop below, whose calls do reach the board.
  EXPECT_EQ(kanban_requests(), 0u);
  // Only the exact text is refused; the server judges the rest.
  for (const char* near : {"Running", " running", "running "}) {
    fails("move_kanban_task", {{"id", "k-1"}, {"status", near}});
  }
  // The status is passed on untouched, neither trimmed nor lower-cased. The second entry has two
  // spaces: the separator and the one that belongs to the status.
  EXPECT_EQ(moves(), (std::vector<std::string>{"k-1 Running", "k-1  running", "k-1 running "}));
}

// On a 409 the command moves the task to "ready" and then repeats the wanted move once. Any other
// refusal, or a 409 when "ready" was the wanted status, goes straight back to the caller.
TEST_F(KanbanTest, AConflictIsRetriedOnceThroughReady) {
  struct Case {
    const char* what;
    std::string status;
    std::vector<Reply> replies;
    // The status changes expected, in order. Each case lists as many as it scripts replies, so one
    // retry too many or too few shows up here.
    std::vector<std::string> sent;
    int fails_with;  // 0: resolves with the last reply's task
  } cases[] = {
      {"accepted at once", "review", {task_reply("k-1", "review")}, {"k-1 review"}, 0},
      {"409, ready accepted, then accepted",
       "done",
       {Reply::json({{"detail", "no"}}, 409), task_reply("k-1", "ready"), task_reply("k-1", "done")},
       {"k-1 done", "k-1 ready", "k-1 done"},
       0},
      {"409, ready accepted, 409 again: that last 409, nothing more",
       "done",
       {Reply::text("first", "text/plain", 409), task_reply("k-1", "ready"), Reply::text("last", "text/plain", 409)},
       {"k-1 done", "k-1 ready", "k-1 done"},
       409},
      {"409, then 500 for ready",
       "review",
       {Reply::text("conflict", "text/plain", 409), Reply::text("ready broke", "text/plain", 500)},
       {"k-1 review", "k-1 ready"},
       500},
      {"409 for ready itself is not retried", "ready", {Reply::text("no", "text/plain", 409)}, {"k-1 ready"}, 409},
      {"404 is not retried", "done", {Reply::text("gone", "text/plain", 404)}, {"k-1 done"}, 404},
      {"422 is not retried", "done", {Reply::text("bad", "text/plain", 422)}, {"k-1 done"}, 422},
  };
  for (const auto& c : cases) {
    {
      // All cases share one board, so the log and queue of the previous case are emptied first.
      // The block ends before script(), which takes the same mutex.
      std::lock_guard l(board->mu);
      board->moves.clear();
      board->scripted_patches.clear();
    }
    script(c.replies);
    kav::Reply r = call("move_kanban_task", {{"id", "k-1"}, {"status", c.status}});
    EXPECT_EQ(moves(), c.sent) << c.what;
    if (c.fails_with == 0) {
      ASSERT_TRUE(r.ok) << c.what << ": " << r.value.dump();
      // Compared with the status asked for, so the answer of the step through "ready" must not be
      // the one returned.
      EXPECT_EQ(r.value["status"], c.status) << c.what;
    } else {
      ASSERT_FALSE(r.ok) << c.what;
      EXPECT_EQ(r.value["kind"], "gateway_response") << c.what;
      // The number tells which reply came back. When "ready" itself fails with 500, the caller
      // must see that 500 and not the 409 that started the detour.
      EXPECT_NE(r.value["message"].get<std::string>().find(std::to_string(c.fails_with)), std::string::npos)
          << c.what << ": " << r.value.dump();
    }
  }
  std::lock_guard l(board->mu);
  EXPECT_TRUE(board->scripted_patches.empty()) << "no case sent fewer requests than it scripted";
}

TEST_F(KanbanTest, TheBoardsOwnRefusalOfAFinishedTaskIsHandled) {
  // The fake board reopens a finished task only through "ready".
  Json moved = ok("move_kanban_task", {{"id", "k-3"}, {"status", "todo"}});
  // Nothing is scripted here: the refusal and both later answers come from the fake board's own
  // rules.
  EXPECT_EQ(moved["status"], "todo");
  EXPECT_EQ(moves(), (std::vector<std::string>{"k-3 todo", "k-3 ready", "k-3 todo"}));
  auto patches = agent->requests("PATCH", "/api/plugins/kanban/tasks/k-3");
  ASSERT_EQ(patches.size(), 3u);
  // The step in between changes the status and nothing else.
  EXPECT_EQ(patches[1].json(), Json({{"status", "ready"}}));
}

TEST_F(KanbanTest, BadArgumentsUnsafeIdsAndAnUnreachableBoard) {
  // The id becomes part of the path. An empty one would leave no segment, and "." or ".." are
  // steps within a path by the URL rules, so these three are refused before a request is built.
  struct Case {
    const char* command;
    Json args;
    const char* kind;  // nullptr: the dispatcher's argument error
  } cases[] = {
      {"create_kanban_task", Json::object(), nullptr},
      {"create_kanban_task", {{"title", "x"}, {"priority", 1.5}}, nullptr},
      {"create_kanban_task", {{"title", "x"}, {"priority", "1"}}, nullptr},
      {"update_kanban_task", {{"title", "x"}}, nullptr},
      {"move_kanban_task", {{"id", "k-1"}}, nullptr},
      {"move_kanban_task", {{"id", "k-1"}, {"status", nullptr}}, nullptr},
      {"delete_kanban_task", {{"id", 3}}, nullptr},
      {"delete_kanban_task", {{"id", ""}}, "invalid_config"},
      {"delete_kanban_task", {{"id", ".."}}, "invalid_config"},
      {"move_kanban_task", {{"id", "."}, {"status", "done"}}, "invalid_config"},
      {"update_kanban_task", {{"id", ".."}, {"title", "x"}}, "invalid_config"},
  };
  for (const auto& c : cases) {
    Json err = fails(c.command, c.args);
    // An argument error of the dispatcher has no kind to compare, so for those cases the failure
    // alone is checked.
    if (c.kind) EXPECT_EQ(err["kind"], c.kind) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(kanban_requests(), 0u);

  // An id is one path segment: a slash cannot reach another route.
  fails("delete_kanban_task", {{"id", "k-1/../../board"}});
  // The log is in order of arrival, so the last entry is the delete just made.
  auto all = agent->requests();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().method, "DELETE");
  // Each slash travels as %2F, which keeps the whole id in one segment below tasks.
  EXPECT_EQ(all.back().path, "/api/plugins/kanban/tasks/k-1%2F..%2F..%2Fboard");
  // The odd id deleted nothing: the three seeded tasks are still there.
  EXPECT_EQ(ok("list_kanban_tasks").size(), 3u);

  // Stopping the agent gives a different kind from an error status: no answer at all is
  // "gateway_unreachable".
  agent->stop();
  EXPECT_EQ(fails("list_kanban_tasks")["kind"], "gateway_unreachable");
  EXPECT_EQ(fails("create_kanban_task", {{"title", "x"}})["kind"], "gateway_unreachable");
}

}  // namespace
}  // namespace kav::test
