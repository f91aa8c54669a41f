// Integrations: the service-name rule, the list's availability answer, and connecting and
// disconnecting against the fake agent's extension.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent_command_test.hpp"
#include "commands/integraciones.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_agent_integraciones.hpp"
#include "core/command_error.hpp"
#include "test_app.hpp"

namespace kav::test {
namespace {

// Runs the integration commands by name through a real dispatcher, so a call made with ok() or
// fails() ends as an HTTP request to a FakeAgent that records what it received. SetUp builds
// agent, routes, app and dispatcher in that order, since the app is given the agent's raw pointer
// and the dispatcher works on the app's state. The backend is the state behind the routes; tests
// change it under its mutex and release that before the next command.
class IntegracionesTest : public AgentCommandTest {
 protected:
  void SetUp() override {
    agent = std::make_unique<FakeAgent>();
    install_gateway_routes(*agent);
    backend = install_integraciones_routes_with_backend(*agent, true);
    app = std::make_unique<TestApp>(agent.get());
    dispatcher = std::make_unique<Dispatcher>(app->state);
    register_integraciones_commands(*dispatcher);
  }
  // rfind with position 0 can match only at the start, so this is a prefix test. It counts
  // requests of any method and with any text after the prefix, so a badly formed service path
  // would be counted too.
  std::size_t integration_requests() const {
    std::size_t n = 0;
    for (const auto& r : agent->requests())
      if (r.path.rfind("/kav/integraciones", 0) == 0) ++n;
    return n;
  }

  std::shared_ptr<FakeIntegracionesBackend> backend;
};

TEST(ValidarServicio, AcceptsOnlyShortLowerCaseAsciiNames) {
  const std::string forty(40, 'a');
  // Forty is the longest accepted length. It goes in as c_str() so that the braced list has one
  // element type, const char*.
  for (const std::string good : {"a", "correo2", "0", forty.c_str()}) EXPECT_EQ(validar_servicio(good), good);
  // Forty-one letters is one past the limit. The name with a NUL is built with an explicit length
  // of 3, because a plain literal would end at "a" and be accepted.
  const std::string bad[] = {"", "Correo", "mi-correo", "a b", "mi_correo", std::string(41, 'a'), "../x",
                             "gmail/", "caf\xC3\xA9", std::string("a\0b", 3), "gmail\n"};
  for (const auto& name : bad) {
    try {
      validar_servicio(name);
      // Reached only when nothing was thrown; ADD_FAILURE records the name and lets the loop try
      // the others.
      ADD_FAILURE() << "accepted " << name;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::InvalidConfig) << name;
      EXPECT_EQ(e.detail(), "servicio no válido: " + name);
    }
  }
}

TEST_F(IntegracionesTest, AnAvailableListCarriesTheServersAnswerAsDatos) {
  const Json answer = ok("listar_integraciones");
  ASSERT_TRUE(answer.is_object());
  ASSERT_EQ(answer.size(), 2u);
  // The member order is part of the answer: "datos" would come first if the keys were sorted.
  EXPECT_EQ(answer.begin().key(), "disponible");
  EXPECT_EQ(answer["disponible"], true);
  EXPECT_EQ(answer["datos"]["puede_gestionar"], true);
  ASSERT_EQ(answer["datos"]["servicios"].size(), 4u);
  EXPECT_EQ(answer["datos"]["servicios"][3]["categoria"], "ventas") << "passed through as the server sent it";

  // Replaces the seeded route, to show that datos may be any JSON and not just the usual object.
  agent->on(Role::Dashboard, "GET", "/kav/integraciones", Reply::json(Json::array()));
  EXPECT_EQ(ok("listar_integraciones"), (Json{{"disponible", true}, {"datos", Json::array()}}));
}

TEST_F(IntegracionesTest, AMissingOrSwitchedOffExtensionIsUnavailableOtherFailuresReject) {
  for (int status : {404, 405, 503}) {
    {
      std::lock_guard l(backend->mu);
      backend->absent = status;
    }
    const Json answer = ok("listar_integraciones");
    // Comparing the dumped text also proves that there is no datos member, not even a null one.
    EXPECT_EQ(answer.dump(), R"({"disponible":false})") << status;
  }
  // The neighbours of the absent statuses: 503 reads as switched off, while 500 and 502 are
  // failures that the caller must see.
  struct Case {
    int status;
    const char* kind;
  } rejected[] = {{500, "gateway_response"}, {502, "gateway_response"}, {400, "gateway_response"},
                  {401, "unauthorized"}};
  for (const auto& c : rejected) {
    {
      std::lock_guard l(backend->mu);
      backend->absent = c.status;
    }
    EXPECT_EQ(fails("listar_integraciones")["kind"], c.kind) << c.status;
  }
  // Comes last because the agent answers nothing after it stops.
  agent->stop();
  const Json unreachable = fails("listar_integraciones");
  EXPECT_NE(unreachable["kind"], "gateway_response") << "an unreachable dashboard is not an absent feature";
}

TEST_F(IntegracionesTest, ConnectPostsAnEmptyObjectAndAnswersTheServersJson) {
  // The "extra" member stands for anything the command does not know; it has to survive the round
  // trip.
  agent->on(Role::Dashboard, "POST", "/kav/integraciones/correo2",
            Reply::json({{"url", "https://proveedor.example/autorizar?x=1"}, {"extra", {1, 2}}}));
  const Json answer = ok("conectar_integracion", {{"servicio", "correo2"}});
  EXPECT_EQ(answer, (Json{{"url", "https://proveedor.example/autorizar?x=1"}, {"extra", {1, 2}}}));
  auto posted = agent->requests("POST", "/kav/integraciones/correo2");
  ASSERT_EQ(posted.size(), 1u);
  // The body is an empty JSON object, not an empty body.
  EXPECT_EQ(posted[0].body, "{}");
  EXPECT_EQ(posted[0].header("Cookie"), std::string(kFakeSessionCookie)) << "a dashboard request with the session";

  // The seeded server finishes the sign-in on its own pace.
  EXPECT_NE(ok("conectar_integracion", {{"servicio", "gmail"}})["url"].get<std::string>().find("/gmail/"),
            std::string::npos);
  // The order and number of these two calls matter: the first listing after connecting shows
  // "pendiente" and the next "conectado", so a listing added in between would break the second
  // check.
  EXPECT_EQ(ok("listar_integraciones")["datos"]["servicios"][0]["estado"], "pendiente");
  EXPECT_EQ(ok("listar_integraciones")["datos"]["servicios"][0]["estado"], "conectado");
}

TEST_F(IntegracionesTest, TheServersRefusalsComeBackUnchanged) {
  struct Case {
    const char* servicio;
    bool manager;
    const char* codigo;
  } cases[] = {{"googledrive", true, "ya-conectado"},
               {"salesforce", true, "plan_insuficiente"},
               {"gmail", false, "solo-titular"}};
  for (const auto& c : cases) {
    {
      // The inner block drops the lock before the command runs; a route that takes the same mutex
      // would otherwise wait for this thread.
      std::lock_guard l(backend->mu);
      backend->puede_gestionar = c.manager;
    }
    const Json e = fails("conectar_integracion", {{"servicio", c.servicio}});
    EXPECT_EQ(e["kind"], "gateway_response") << c.servicio;
    EXPECT_NE(e["message"].get<std::string>().find(c.codigo), std::string::npos) << e.dump();
  }
  // The last case left puede_gestionar false, and this call runs in that state.
  EXPECT_EQ(fails("desconectar_integracion", {{"servicio", "gmail"}})["kind"], "gateway_response");
}

TEST_F(IntegracionesTest, DisconnectAnswersNullOnAnySuccess) {
  EXPECT_EQ(ok("desconectar_integracion", {{"servicio", "googledrive"}}), nullptr);
  EXPECT_EQ(agent->count("DELETE", "/kav/integraciones/googledrive"), 1u);
  EXPECT_EQ(ok("listar_integraciones")["datos"]["servicios"][1]["estado"], "desconectado");
  // A JSON body, a bare 200 and a bare 202 all give null, so the answer does not depend on the
  // body of the reply.
  for (const Reply& reply : {Reply::json({{"ok", true}}), Reply::status_only(200), Reply::status_only(202)}) {
    agent->on(Role::Dashboard, "DELETE", "/kav/integraciones/stripe", reply);
    EXPECT_EQ(ok("desconectar_integracion", {{"servicio", "stripe"}}), nullptr);
  }
}

TEST_F(IntegracionesTest, BadNamesAndArgumentsSendNothing) {
  const Json bad_names[] = {"", "Correo", "mi-correo", "a b", std::string(41, 'x'), "..", "gmail%2F..", 5, nullptr};
  for (const char* command : {"conectar_integracion", "desconectar_integracion"}) {
    for (const auto& name : bad_names) {
      const Json e = fails(command, {{"servicio", name}});
      // The number and the null are refused too, but only text gets as far as the name rule, so
      // its message is checked only for text.
      if (name.is_string()) {
        EXPECT_EQ(e["kind"], "invalid_config");
        EXPECT_EQ(e["message"], "invalid configuration: servicio no válido: " + name.get<std::string>());
      }
    }
    fails(command, Json::object());
  }
  // Covers all twenty refused calls: nine names and one missing argument for each of the two
  // commands.
  EXPECT_EQ(integration_requests(), 0u);
  std::lock_guard l(backend->mu);
  EXPECT_TRUE(backend->actions.empty());
}

// The longest valid name through the whole command, the counterpart of the 41 letters refused
// above.
TEST_F(IntegracionesTest, AFortyLetterNameIsSent) {
  const std::string forty(40, 'z');
  agent->on(Role::Dashboard, "POST", "/kav/integraciones/" + forty, Reply::json({{"url", "https://x.example/"}}));
  ok("conectar_integracion", {{"servicio", forty}});
  EXPECT_EQ(agent->count("POST", "/kav/integraciones/" + forty), 1u);
}

}  // namespace
}  // namespace kav::test
