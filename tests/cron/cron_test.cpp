// Scheduled routines: the job-object reading table, and the five commands against the
// fake agent (what each sends, what it answers, the absent and refused servers).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/cron.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_agent_cron.hpp"
#include "agent_command_test.hpp"
#include "test_app.hpp"

namespace kav::test {
namespace {

// Turns a dropped job into null, so one table can hold both outcomes as plain Json.
Json summary(Json job) {
  auto s = resumir_trabajo_cron(job);
  return s ? s->to_json() : Json(nullptr);
}

// Each row feeds one job object as a server might send it and compares the whole record. In the
// first, enabled is false and last_status is "error": the status becomes "paused", yet the error
// is still reported in last_status. In the fourth, values of the wrong type are skipped for the
// next spelling, so the number in last_run_at gives way to "ayer" in last_run, and "yes" or 0 do
// not pause the job because they are not booleans.
TEST(CronSummary, ReadsEveryKnownSpellingIntoOneRecord) {
  struct Case {
    const char* what;
    Json job;
    Json expected;  // null: dropped
  } cases[] = {
      {"older names, paused wins over failed",
       {{"job_id", "a1"}, {"title", "Informe"}, {"cron", "0 9 * * *"}, {"enabled", false}, {"last_status", "error"}},
       {{"id", "a1"}, {"name", "Informe"}, {"description", nullptr}, {"schedule", "0 9 * * *"},
        {"human_schedule", "0 9 * * *"}, {"status", "paused"}, {"last_run", nullptr}, {"next_run", nullptr},
        {"target_folder", nullptr}, {"last_status", "error"}, {"last_error", nullptr}}},
      {"schedule object with display; delivery failure",
       {{"id", "b2"}, {"schedule", {{"expr", "0 8 * * 1"}, {"display", "Lunes a las 8"}}},
        {"last_status", "delivery_failed"}, {"last_delivery_error", "SMTP 550"}, {"prompt", "Haz X"}},
       {{"id", "b2"}, {"name", "Tarea programada"}, {"description", "Haz X"}, {"schedule", "0 8 * * 1"},
        {"human_schedule", "Lunes a las 8"}, {"status", "failed"}, {"last_run", nullptr}, {"next_run", nullptr},
        {"target_folder", nullptr}, {"last_status", "delivery_failed"}, {"last_error", "SMTP 550"}}},
      {"bare state passes through",
       {{"id", "c3"}, {"state", "running"}},
       {{"id", "c3"}, {"name", "Tarea programada"}, {"description", nullptr}, {"schedule", ""},
        {"human_schedule", ""}, {"status", "running"}, {"last_run", nullptr}, {"next_run", nullptr},
        {"target_folder", nullptr}, {"last_status", nullptr}, {"last_error", nullptr}}},
      {"non-string members are passed over; empty last_status is null and not a failure",
       {{"id", "d4"}, {"name", 5}, {"title", "T"}, {"last_run_at", 1700000000}, {"last_run", "ayer"},
        {"next_run_at", nullptr}, {"last_status", ""}, {"paused", "yes"}, {"enabled", 0}, {"status", true},
        {"human_schedule", 3}, {"schedule_display", "Cada hora"}, {"schedule", {{"cron", "0 * * * *"}}},
        {"target_folder", "Salidas"}, {"last_error", nullptr}, {"last_fire_error", "boom"}},
       {{"id", "d4"}, {"name", "T"}, {"description", nullptr}, {"schedule", "0 * * * *"},
        {"human_schedule", "Cada hora"}, {"status", "scheduled"}, {"last_run", "ayer"}, {"next_run", nullptr},
        {"target_folder", "Salidas"}, {"last_status", nullptr}, {"last_error", "boom"}}},
      {"a schedule member of another type hides cron",
       {{"id", "e5"}, {"schedule", 42}, {"cron", "0 1 * * *"}, {"paused", true}},
       {{"id", "e5"}, {"name", "Tarea programada"}, {"description", nullptr}, {"schedule", ""},
        {"human_schedule", ""}, {"status", "paused"}, {"last_run", nullptr}, {"next_run", nullptr},
        {"target_folder", nullptr}, {"last_status", nullptr}, {"last_error", nullptr}}},
      {"an empty id still counts", {{"id", ""}, {"status", "x"}},
       {{"id", ""}, {"name", "Tarea programada"}, {"description", nullptr}, {"schedule", ""},
        {"human_schedule", ""}, {"status", "x"}, {"last_run", nullptr}, {"next_run", nullptr},
        {"target_folder", nullptr}, {"last_status", nullptr}, {"last_error", nullptr}}},
      {"numeric id dropped", {{"id", 7}, {"name", "x"}}, nullptr},
      {"string element dropped", "a1", nullptr},
      {"null element dropped", nullptr, nullptr},
  };
  // A dropped job gives null and has no members to check, so the test of the keys is kept for
  // objects.
  for (const auto& c : cases) {
    const Json got = summary(c.job);
    EXPECT_EQ(got, c.expected) << c.what;
    if (got.is_object()) {
      // The page relies on every member being there, in this order.
      std::vector<std::string> keys;
      for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "schedule", "human_schedule", "status",
                                                "last_run", "next_run", "target_folder", "last_status", "last_error"}))
          << c.what;
    }
  }
}

// The two readers treat a badly typed wrapper differently. For the job list, a "jobs" member that
// is present settles the matter even when it is no array. For the runs, a "runs" member holding a
// string is passed over and "items" is tried next.
TEST(CronSummary, ListAndRunAnswerShapes) {
  const Json job = {{"id", "j"}};
  // The number between the two jobs is left out without spoiling the rest: three elements give two
  // records.
  EXPECT_EQ(resumir_lista_cron(Json::array({job, 3, job})).size(), 2u);
  EXPECT_EQ(resumir_lista_cron({{"jobs", {job}}}).size(), 1u);
  EXPECT_EQ(resumir_lista_cron({{"data", {job, job}}}).size(), 2u);
  EXPECT_EQ(resumir_lista_cron({{"jobs", Json::object()}, {"data", {job}}}), Json::array()) << "data is not tried";
  EXPECT_EQ(resumir_lista_cron("jobs"), Json::array());
  EXPECT_EQ(resumir_lista_cron(nullptr), Json::array());

  EXPECT_EQ(sesion_de_ultima_ejecucion({{"sessions", {{{"session_id", "s9"}}}}}), "s9");
  // Only the first run is used, so s1 is returned and s2 is ignored.
  EXPECT_EQ(sesion_de_ultima_ejecucion(Json::array({{{"id", "s1"}}, {{"id", "s2"}}})), "s1");
  EXPECT_EQ(sesion_de_ultima_ejecucion({{"runs", "x"}, {"items", {{{"id", "s3"}}}}}), "s3");
  EXPECT_EQ(sesion_de_ultima_ejecucion(Json::array()), nullptr);
  // An id that is not a string, or a run that is not an object, gives null and no error.
  EXPECT_EQ(sesion_de_ultima_ejecucion(Json::array({{{"id", 5}}})), nullptr);
  EXPECT_EQ(sesion_de_ultima_ejecucion(Json::array({"s1"})), nullptr);
}

// Puts the cron commands in front of a fake agent whose routes share a small job store with the
// tests, so a test can check the reply, the request sent and the effect on the server.
class CronTest : public AgentCommandTest {
 protected:
  void SetUp() override {
    // The order matters: the routes are installed on the agent, the app takes a pointer to it, and
    // the dispatcher is built on the app's state.
    agent = std::make_unique<FakeAgent>();
    install_gateway_routes(*agent);
    cron = install_cron_routes_with_backend(*agent, true);
    app = std::make_unique<TestApp>(agent.get());
    dispatcher = std::make_unique<Dispatcher>(app->state);
    register_cron_commands(*dispatcher);
  }
  // Counts what reached the agent under /api/cron. Zero shows that a command stopped before
  // sending anything.
  std::size_t cron_requests() const {
    std::size_t n = 0;
    for (const auto& r : agent->requests())
      if (r.path.rfind("/api/cron", 0) == 0) ++n;
    return n;
  }

  // Shared with the agent's routes, so the tests hold its mu while they touch it.
  std::shared_ptr<FakeCronBackend> cron;
};

TEST_F(CronTest, ListsTheSeededJobsWhateverTheWrapping) {
  for (const char* shape : {"jobs", "data", "array"}) {
    {
      // The inner block gives the lock back before the command runs, so a route that needs it can
      // answer.
      std::lock_guard l(cron->mu);
      cron->list_shape = shape;
    }
    const Json list = ok("list_cron_jobs");
    ASSERT_EQ(list.size(), 3u) << shape;
    EXPECT_EQ(list[0]["id"], "informe-diario");
    EXPECT_EQ(list[0]["human_schedule"], "0 9 * * 1-5");
    EXPECT_EQ(list[0]["status"], "scheduled");
    EXPECT_EQ(list[0]["target_folder"], "Informes");
    // This id has a space and a slash in it, which the encoding test below relies on.
    EXPECT_EQ(list[1]["id"], "copia semanal/1");
    EXPECT_EQ(list[1]["status"], "paused");
    EXPECT_EQ(list[1]["last_status"], nullptr);
    EXPECT_EQ(list[2]["status"], "failed");
    EXPECT_EQ(list[2]["last_error"], "SMTP 550");
  }
}

// A dashboard without the routines road has none; one that failed to answer is not one without
// routines, and the page must hear it to offer the read again.
TEST_F(CronTest, AMissingListIsEmptyButAFailingOneIsAnError) {
  // Each call to on() puts its answer in place of the seeded one for the same method and path.
  // Both of these statuses are read as a dashboard without the road, hence an empty list.
  for (int status : {404, 405}) {
    agent->on(Role::Dashboard, "GET", "/api/cron/jobs", Reply::json({{"detail", "nope"}}, status));
    EXPECT_EQ(ok("list_cron_jobs"), Json::array()) << status;
  }
  for (int status : {500, 502}) {
    agent->on(Role::Dashboard, "GET", "/api/cron/jobs", Reply::json({{"detail", "nope"}}, status));
    EXPECT_EQ(fails("list_cron_jobs")["kind"], "gateway_response") << status;
  }
  agent->on(Role::Dashboard, "GET", "/api/cron/jobs", Reply::text("<html>proxy</html>", "text/html"));
  EXPECT_EQ(fails("list_cron_jobs")["kind"], "gateway_response") << "a body that is not JSON";

  agent->on(Role::Dashboard, "GET", "/api/cron/jobs", Reply::json({{"detail", "login"}}, 401));
  EXPECT_EQ(fails("list_cron_jobs")["kind"], "unauthorized");

  // Stopping the agent comes last, since no route can answer after it.
  agent->stop();
  EXPECT_EQ(fails("list_cron_jobs")["kind"], "gateway_unreachable") << "an unreachable dashboard";
}

// The steps build on each other and on the seeded order, with informe-diario first and boletin
// third. Boletin has to be deleted near the end, because the last three failures depend on it
// being gone.
TEST_F(CronTest, PauseResumeRunDeleteAndLastRun) {
  EXPECT_EQ(ok("toggle_cron_job", {{"jobId", "informe-diario"}, {"enabled", false}}), false);
  EXPECT_EQ(ok("list_cron_jobs")[0]["status"], "paused");
  EXPECT_EQ(ok("toggle_cron_job", {{"jobId", "informe-diario"}, {"enabled", true}}), true);
  EXPECT_EQ(ok("list_cron_jobs")[0]["status"], "scheduled");
  // A pause has nothing to send, yet its body is an empty JSON object and not an empty text.
  auto posted = agent->requests("POST", "/api/cron/jobs/informe-diario/pause");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, "{}");
  EXPECT_EQ(agent->count("POST", "/api/cron/jobs/informe-diario/resume"), 1u);

  // True means that the server took the request to run, not that the run went well: the same job
  // is listed as failed right after.
  EXPECT_EQ(ok("trigger_cron_job", {{"jobId", "boletin"}}), true);
  const Json rerun = ok("list_cron_jobs")[2];
  EXPECT_EQ(rerun["status"], "failed") << "a broken delivery fails again";
  // Compared with the seeded time, so a failure left over from before cannot pass for the new run.
  EXPECT_NE(rerun["last_run"], "2026-12-17T08:00:00Z") << "as a run of its own";

  EXPECT_EQ(ok("ultima_ejecucion_cron", {{"jobId", "informe-diario"}}), "sess-run-9");
  auto runs = agent->requests("GET", "/api/cron/jobs/informe-diario/runs");
  ASSERT_EQ(runs.size(), 1u);
  // Only the latest run is of interest, so just one is asked for.
  EXPECT_EQ(runs[0].query, "limit=1");
  // The job exists but has no session to offer, which is null and a success. Once the job is
  // deleted, the same call is an error.
  EXPECT_EQ(ok("ultima_ejecucion_cron", {{"jobId", "boletin"}}), nullptr);

  EXPECT_EQ(ok("delete_cron_job", {{"jobId", "boletin"}}), nullptr);
  EXPECT_EQ(ok("list_cron_jobs").size(), 2u);
  // Gone now: the server's 404 comes back as it is.
  Json gone = fails("delete_cron_job", {{"jobId", "boletin"}});
  EXPECT_EQ(gone["kind"], "gateway_response");
  EXPECT_NE(gone["message"].get<std::string>().find("404"), std::string::npos);
  EXPECT_EQ(fails("trigger_cron_job", {{"jobId", "boletin"}})["kind"], "gateway_response");
  EXPECT_EQ(fails("ultima_ejecucion_cron", {{"jobId", "boletin"}})["kind"], "gateway_response");
}

// A slash inside an id must not split the path. In "copia semanal/1" the space becomes + and the
// slash %2F, so the server still sees one segment.
TEST_F(CronTest, JobIdsTravelFormEncodedAsOneSegment) {
  EXPECT_EQ(segmento_de_trabajo("copia semanal/1"), "copia+semanal%2F1");
  // The characters * - . _ stay as they are, while ~ is escaped and ñ becomes its two UTF-8 bytes,
  // C3 and B1.
  EXPECT_EQ(segmento_de_trabajo("x*-._~ñ"), "x*-._%7E%C3%B1");
  EXPECT_EQ(ok("toggle_cron_job", {{"jobId", "copia semanal/1"}, {"enabled", true}}), true);
  EXPECT_EQ(agent->count("POST", "/api/cron/jobs/copia+semanal%2F1/resume"), 1u);
  std::lock_guard l(cron->mu);
  EXPECT_EQ(cron->actions.back(), "resume copia semanal/1") << "the server decoded the one segment back";
}

// Covers arguments that are missing or of the wrong type, then ids that are proper strings but
// unfit for a path. An empty id would leave no segment for the job, and since the encoding keeps
// dots as they are, "." and ".." would still read as steps within the path. They have to be
// refused before a request is built.
TEST_F(CronTest, BadArgumentsAndUnsafeIdsSendNothing) {
  struct Case {
    const char* command;
    Json args;
  } cases[] = {
      {"toggle_cron_job", {{"jobId", "a"}, {"enabled", "true"}}},
      {"toggle_cron_job", {{"jobId", "a"}}},
      {"toggle_cron_job", {{"jobId", 5}, {"enabled", true}}},
      {"trigger_cron_job", Json::object()},
      {"delete_cron_job", {{"jobId", nullptr}}},
      {"delete_cron_job", {{"jobId", ""}}},
      {"delete_cron_job", {{"jobId", ".."}}},
      {"trigger_cron_job", {{"jobId", "."}}},
      {"ultima_ejecucion_cron", {{"jobId", ""}}},
  };
  for (const auto& c : cases) fails(c.command, c.args);
  // Counted before the list is read, because that read is itself a request under /api/cron.
  EXPECT_EQ(cron_requests(), 0u);
  EXPECT_EQ(ok("list_cron_jobs").size(), 3u) << "nothing was deleted";
}

}  // namespace
}  // namespace kav::test
