// Pending actions, tool policies and open sign-in sessions against the fake agent: what
// each command sends and answers, the absences of older servers, and the argument checks
// that send nothing.
#include "retencion_fixture.hpp"

namespace kav::test {
namespace {

// The whole error object a refused argument gives, so comparing against it checks kind, prefix and
// text at once. For "decisión desconocida" the message must read "invalid configuration: decisión
// desconocida".
Json invalid_config(const std::string& text) {
  return {{"kind", "invalid_config"}, {"message", "invalid configuration: " + text}};
}

// The steps depend on each other: the fake starts with two waiting actions, deciding acc-7f3a
// leaves one, and only then can a second decision on it fail as no longer pending.
TEST_F(RetencionTest, PendingActionsAreReadAndDecided) {
  const Json pendientes = ok("leer_acciones_pendientes");
  ASSERT_EQ(pendientes.size(), 2u);
  EXPECT_EQ(pendientes[0]["id"], "acc-7f3a");
  EXPECT_EQ(pendientes[1]["solicitante"], nullptr) << "passed through as the server sent it";

  EXPECT_EQ(ok("decidir_accion", {{"id", "acc-7f3a"}, {"decision", "siempre"}}),
            Json({{"ok", true}, {"id", "acc-7f3a"}, {"decision", "siempre"}}));
  auto sent = agent->requests("POST", "/kav/acciones/acc-7f3a/decision");
  // An ASSERT, because indexing an empty list on the next line would be undefined behaviour.
  ASSERT_EQ(sent.size(), 1u);
  // The raw text is compared, so the id must travel in the path alone and no extra member may slip
  // into the body.
  EXPECT_EQ(sent[0].body, R"({"decision":"siempre"})");
  EXPECT_EQ(ok("leer_acciones_pendientes").size(), 1u);

  // Deciding again: the server says it no longer waits; the page looks for "no_pendiente".
  Json gone = fails("decidir_accion", {{"id", "acc-7f3a"}, {"decision", "no"}});
  EXPECT_EQ(gone["kind"], "gateway_response");
  EXPECT_NE(gone["message"].get<std::string>().find("no_pendiente"), std::string::npos);

  EXPECT_EQ(ok("pedir_siempre", {{"id", "acc-91bc"}})["pedida"], true);
  sent = agent->requests("POST", "/kav/acciones/acc-91bc/pedir-siempre");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "{}") << "an empty object, never an empty body";
}

// Words are neither trimmed nor folded to lower case: "siempre" and "no" reach the server in other
// tests, while "Siempre", " no" and "NO" stop here. Both commands answer with the same error.
TEST_F(RetencionTest, DecisionsOutsideTheExactWordsAreRefusedBeforeSending) {
  struct Case {
    const char* command;
    Json args;
  } cases[] = {
      {"decidir_accion", {{"id", "acc-7f3a"}, {"decision", "Siempre"}}},
      {"decidir_accion", {{"id", "acc-7f3a"}, {"decision", " no"}}},
      {"decidir_accion", {{"id", "acc-7f3a"}, {"decision", "quizá"}}},
      {"guardar_politica", {{"herramienta", "gmail_send_message"}, {"decision", "una_vez"}}},
      {"guardar_politica", {{"herramienta", "gmail_send_message"}, {"decision", "NO"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.command, c.args), invalid_config("decisión desconocida")) << c.args.dump();
  // Counted once after the loop, so a request from any of the rows would show.
  EXPECT_EQ(kav_requests(), 0u);
}

// Form encoding differs from plain percent encoding: a space becomes "+", "~" becomes %7E and "*"
// stays. "ñ" is two bytes in UTF-8, hence %C3%B1, and an escaped "/" cannot open a second segment.
// An empty id is still sent, giving "/kav/acciones//decision".
TEST_F(RetencionTest, IdsTravelFormEncodedAsOnePathSegment) {
  struct Case {
    std::string id;
    std::string segment;
  } cases[] = {
      {"acc 7", "acc+7"},
      {"a/b", "a%2Fb"},
      {"peña", "pe%C3%B1a"},
      {"x*-._~", "x*-._%7E"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Emptied for each id, so the log holds just the three requests that follow. Their results are
    // ignored because only the paths matter here.
    agent->clear_log();
    (void)call("decidir_accion", {{"id", c.id}, {"decision", "no"}});
    (void)call("pedir_siempre", {{"id", c.id}});
    (void)call("borrar_politica", {{"herramienta", c.id}});
    std::vector<std::string> paths;
    for (const auto& r : agent->requests()) paths.push_back(r.path);
    // Comparing the full list also fixes the order of the requests and rules out an extra one.
    EXPECT_EQ(paths, (std::vector<std::string>{"/kav/acciones/" + c.segment + "/decision",
                                               "/kav/acciones/" + c.segment + "/pedir-siempre",
                                               "/kav/politicas/" + c.segment}))
        << c.id;
  }
  // Dot segments would move the request elsewhere: refused, nothing sent.
  agent->clear_log();
  // Encoding cannot help with these, since a dot passes through it unchanged, as the "x*-._~" row
  // shows. They need a check of their own.
  for (const char* id : {".", ".."}) {
    EXPECT_EQ(fails("decidir_accion", {{"id", id}, {"decision", "no"}})["kind"], "invalid_config");
    EXPECT_EQ(fails("borrar_politica", {{"herramienta", id}})["kind"], "invalid_config");
  }
  EXPECT_EQ(kav_requests(), 0u);
}

// The two reads report absence differently: pending actions give an empty list, policies give
// null. A pending member that is present but null stays null, while a missing one becomes the
// empty list.
TEST_F(RetencionTest, ReadsOfMissingFeaturesAreEmptyAndOtherFailuresReject) {
  struct Case {
    const char* what;
    // Installed on both routes, so each row shows how the two commands treat the same answer.
    Reply reply;
    Json pendientes;  // null Json with `rejects` below
    Json politicas;
    // When true, the two expected values above are not looked at.
    bool rejects;
  } cases[] = {
      {"404", Reply::json({{"detail", "Not Found"}}, 404), Json::array(), nullptr, false},
      {"405", Reply::json({{"detail", "Method Not Allowed"}}, 405), Json::array(), nullptr, false},
      {"members null", Reply::json({{"pendientes", nullptr}, {"politicas", nullptr}}), nullptr, nullptr, false},
      {"empty object", Reply::json(Json::object()), Json::array(), nullptr, false},
      {"an array", Reply::json(Json::array({1, 2})), Json::array(), nullptr, false},
      {"500", Reply::json({{"detail", "boom"}}, 500), nullptr, nullptr, true},
      {"HTML login page", Reply::text("<html>login</html>", "text/html"), nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    agent->on(Role::Dashboard, "GET", "/kav/acciones/pendientes", c.reply);
    agent->on(Role::Dashboard, "GET", "/kav/politicas", c.reply);
    if (c.rejects) {
      // The HTML row arrives without an error status, yet it must fail with the same kind as the
      // 500 instead of passing for an empty list.
      EXPECT_EQ(fails("leer_acciones_pendientes")["kind"], "gateway_response");
      EXPECT_EQ(fails("leer_politicas")["kind"], "gateway_response");
    } else {
      EXPECT_EQ(ok("leer_acciones_pendientes"), c.pendientes);
      EXPECT_EQ(ok("leer_politicas"), c.politicas);
    }
  }
  // 401 is the sign-in's business, not an absence.
  agent->on(Role::Dashboard, "GET", "/kav/politicas", Reply::json({{"detail", "no"}}, 401));
  EXPECT_EQ(fails("leer_politicas")["kind"], "unauthorized");
}

// The count of policies traces the effect on the server: two at the start, three after saving, two
// again after forgetting.
TEST_F(RetencionTest, PoliciesAreSavedListedAndForgotten) {
  EXPECT_EQ(ok("leer_politicas").size(), 2u);
  Json saved = ok("guardar_politica", {{"herramienta", "gmail_send_message"}, {"decision", "siempre"}});
  EXPECT_EQ(saved["ok"], true);
  auto sent = agent->requests("POST", "/kav/politicas");
  ASSERT_EQ(sent.size(), 1u);
  // Compared as text, so the order of the members counts too.
  EXPECT_EQ(sent[0].body, R"({"herramienta":"gmail_send_message","decision":"siempre"})");
  EXPECT_EQ(ok("leer_politicas").size(), 3u);

  // Any 2xx body answers null, even one that is not JSON.
  EXPECT_EQ(ok("borrar_politica", {{"herramienta", "gmail_send_message"}}), Json(nullptr));
  EXPECT_EQ(ok("leer_politicas").size(), 2u);
  // Writes have no absence rule.
  acciones->politicas_absent = 405;
  // The same 405 that makes both writes fail here turns the read at the end of the test into null.
  EXPECT_EQ(fails("guardar_politica", {{"herramienta", "x"}, {"decision", "no"}})["kind"], "gateway_response");
  EXPECT_EQ(fails("borrar_politica", {{"herramienta", "wordpress_publish_post"}})["kind"], "gateway_response");
  EXPECT_EQ(ok("leer_politicas"), Json(nullptr));
}

// Three sessions are open at first. Closing one by id leaves two, and closing the others ends one
// more, so cerradas is 1 and the last listing holds a single session.
TEST_F(RetencionTest, OpenSignInSessionsAreListedAndClosed) {
  const Json listed = ok("listar_sesiones_abiertas");
  ASSERT_EQ(listed["sesiones"].size(), 3u);
  EXPECT_EQ(listed["sesiones"][0]["actual"], true);
  // The session cookie identifies this program's own sign-in.
  auto reads = agent->requests("GET", "/kav/sesiones");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].header("Cookie"), std::string(kFakeSessionCookie));

  EXPECT_EQ(ok("cerrar_sesion_abierta", {{"id", "a1b2c3d4e5f60718"}}), Json(nullptr));
  EXPECT_EQ(agent->count("DELETE", "/kav/sesiones/a1b2c3d4e5f60718"), 1u);
  EXPECT_EQ(ok("cerrar_otras_sesiones"), Json({{"ok", true}, {"cerradas", 1}}));
  // at(0) throws if nothing was sent, which fails the test instead of reading past the end.
  EXPECT_EQ(agent->requests("POST", "/kav/sesiones/cerrar-otras").at(0).body, "{}");
  EXPECT_EQ(ok("listar_sesiones_abiertas")["sesiones"].size(), 1u);

  // Any JSON value passes through; a 404 is an error like any other status.
  for (const Json& v : {Json(nullptr), Json::array({"x"}), Json({{"otra", 1}})}) {
    // Replaces the answer of the GET route only; the closing commands below still reach the fake's
    // own session handling.
    agent->on(Role::Dashboard, "GET", "/kav/sesiones", Reply::json(v));
    EXPECT_EQ(ok("listar_sesiones_abiertas"), v);
  }
  abiertas->absent = 404;
  // This id is well formed, so it passes the argument check and the failure comes from the
  // server's 404.
  EXPECT_EQ(fails("cerrar_sesion_abierta", {{"id", "0badc0ffee123456"}})["kind"], "gateway_response");
  EXPECT_EQ(fails("cerrar_otras_sesiones")["kind"], "gateway_response");
}

// Length and alphabet are tested apart: there are ids of 15 and 17 characters, and others of
// exactly 16 that fail through a capital, a trailing space, a "g" or a path such as
// "../../api/env/xx".
TEST_F(RetencionTest, OpenSessionIdsMustBeSixteenLowerCaseHexCharacters) {
  for (const std::string id : {"A1B2C3D4E5F60718", "a1b2c3d4e5f6071", "a1b2c3d4e5f607189", "a1b2c3d4e5f6071 ",
                               "../../api/env/xx", "a1b2c3d4e5f6071g", ""}) {
    // The refused id is repeated in the message as given; for the empty id the message ends right
    // after the colon and space.
    EXPECT_EQ(fails("cerrar_sesion_abierta", {{"id", id}}), invalid_config("sesión no válida: " + id)) << id;
  }
  EXPECT_EQ(kav_requests(), 0u);
  // The accepting side, with every one of the sixteen allowed characters used once.
  EXPECT_TRUE(es_id_sesion_abierta("0123456789abcdef"));
}

}  // namespace
}  // namespace kav::test
