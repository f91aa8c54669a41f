// Every request the native side makes, against an agent that answers every request with a
// redirect to another server: every 3xx code (300 to 399) and a doubled "Location" in both
// orders. Nothing may reach the other server, and so no answer of it is ever taken.
//
// Two walks: each kind of request through each client the program builds (where the rule
// lives), and each command of the command table (so a request added later is covered).
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "command_samples.hpp"
#include "commands/registry.hpp"
#include "commands/vantorel.hpp"
#include "core/dispatcher.hpp"
#include "gateway/files_api.hpp"
#include "gateway/http.hpp"
#include "gateway/multipart.hpp"
#include "gateway/requests.hpp"
#include "gateway/streams.hpp"
#include "hostile_agent.hpp"
#include "core/path_grants.hpp"
#include "commands/runtime/local_runtime.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

using namespace std::chrono_literals;
using test::Hostile;
using test::HostileAgent;

const char* const kOtherServersAnswer = R"({"marca":"respuesta del otro servidor"})";

// What the agent answers: one 3xx code with one Location, or a 302 with two of them.
struct Redirect {
  std::string what;
  Hostile answer;
};

std::vector<Redirect> every_redirect(const std::string& elsewhere) {
  std::vector<Redirect> out;
  for (int code = 300; code <= 399; ++code) {
    out.push_back({fmt::format("{}", code),
                   Hostile::answer(code, "", "text/plain", {{"Location", elsewhere + "/llegada"}})});
  }
  out.push_back({"302, the other server's Location first",
                 Hostile::answer(302, "", "text/plain", {{"Location", elsewhere + "/llegada"}, {"Location", "/aqui"}})});
  out.push_back({"302, the other server's Location last",
                 Hostile::answer(302, "", "text/plain", {{"Location", "/aqui"}, {"Location", elsewhere + "/llegada"}})});
  return out;
}

class EveryRequestRedirect : public ::testing::Test {
 protected:
  EveryRequestRedirect() : elsewhere("127.0.0.2"), app(nullptr, {.timeout_ms = 2000}), dispatcher(app.state) {
    elsewhere.on_any(Hostile::answer(200, kOtherServersAnswer));
    point_at_agent();
    register_all_commands(dispatcher);
  }
  ~EveryRequestRedirect() override {
    agent.kill();
    app.services->tasks->request_stop();
    app.services->tasks->wait_idle(20s);
  }

  // Before each call: a command may have changed the connection or dropped a credential.
  void point_at_agent() {
    app.edit_config([&](AppConfig& c) {
      EndpointGroup g;
      g.id = "redirige";
      g.name = "Agente que redirige";
      g.dashboard = EndpointConfig{"127.0.0.1", false, static_cast<std::uint16_t>(agent.port())};
      g.gateway = EndpointConfig{"127.0.0.1", false, static_cast<std::uint16_t>(agent.port())};
      c.gateway.groups.clear();
      c.gateway.groups.push_back(g);
      c.gateway.active_group_id = "redirige";
      c.gateway.timeout_ms = 2000;
    });
    app.set_api_key(test::kFakeApiKey);
    app.set_session_cookie(test::kFakeSessionCookie);
  }

  std::string other_server_heard() const {
    auto got = elsewhere.received();
    std::string out;
    for (const auto& r : got) out += r + "; ";
    return out;
  }

  HostileAgent agent;
  HostileAgent elsewhere;
  test::TestApp app;
  Dispatcher dispatcher;
};

// Each method and body shape through each client: a same-origin-only rule that skipped a
// code, a method or a client would show here.
TEST_F(EveryRequestRedirect, NoClientFollowsARedirectToAnotherServer) {
  std::vector<std::pair<std::string, http::ClientOptions>> clients = {
      {"api", api_client_options()},
      {"stream", stream_client_options()},
      {"panel", panel_client_options()},
      {"plain", http::ClientOptions{}},
  };
  struct Shape {
    const char* method;
    bool body;
    bool streamed;
  };
  const Shape shapes[] = {{"GET", false, false},   {"HEAD", false, false}, {"DELETE", false, false},
                          {"POST", true, false},   {"PUT", true, false},   {"PATCH", true, false},
                          {"POST", false, true}};
  for (const auto& r : every_redirect(elsewhere.base())) {
    agent.on_any(r.answer);
    for (const auto& [client_name, options] : clients) {
      http::Client client(options);
      for (const auto& s : shapes) {
        http::Request req(s.method, agent.base() + "/v1/algo");
        req.headers.set("Authorization", "Bearer secreto", true);
        if (s.body) req.body = R"({"token":"t"})";
        if (s.streamed) {
          auto form = std::make_shared<http::MultipartForm>();
          form->add_text_part("path", "/opt/data/work");
          req.body_source = form;
        }
        const std::string what = fmt::format("{} {} on the {} client", r.what, s.method, client_name);
        for (bool open : {false, true}) {
          try {
            std::uint16_t status = 0;
            std::string body;
            if (open) {
              auto answer = client.open(req);
              status = answer->status();
              body = answer->read_all();
            } else {
              auto answer = client.send(req);
              status = answer.status;
              body = answer.body;
            }
            // A 3xx that names nowhere curl would go (none here do) is the only answer
            // that may come back, and it is the agent's own.
            EXPECT_NE(body, kOtherServersAnswer) << what;
            EXPECT_TRUE(status >= 300 && status <= 399) << what << ": " << status;
          } catch (const http::TransportError& e) {
            EXPECT_TRUE(e.kind() == http::TransportErrorKind::Redirect || e.kind() == http::TransportErrorKind::Other)
                << what << ": " << e.what();
          }
        }
      }
    }
    ASSERT_EQ(other_server_heard(), "") << r.what;
  }
}

// The program's own request roads (helpers, files API, streams, probe, sign-in), each under
// every redirect.
TEST_F(EveryRequestRedirect, NoRequestRoadReachesAnotherServer) {
  for (const auto& r : every_redirect(elsewhere.base())) {
    agent.on_any(r.answer);
    point_at_agent();
    auto attempt = [&](const char* road, auto&& send) {
      try {
        send();
        ADD_FAILURE() << road << " took a redirect answer as its own (" << r.what << ")";
      } catch (const CommandError& e) {
        EXPECT_EQ(e.message().find("respuesta del otro servidor"), std::string::npos) << road << ": " << e.message();
      } catch (const http::TransportError& e) {
        EXPECT_TRUE(e.kind() == http::TransportErrorKind::Redirect || e.kind() == http::TransportErrorKind::Other)
            << road << ": " << e.what();
      }
    };
    attempt("gateway_get_json", [&] { gateway_get_json(app.state, "/v1/health"); });
    attempt("gateway_get_json (dashboard)", [&] { gateway_get_json(app.state, "/api/sessions"); });
    attempt("gateway_send_json", [&] { gateway_send_json(app.state, "/v1/runs", Json{{"input", "hola"}}); });
    attempt("gateway_post_action", [&] { gateway_post_action(app.state, "/api/acciones/a1/decision", Json::object()); });
    attempt("gateway_delete", [&] { gateway_delete(app.state, "/api/sessions/s1"); });
    attempt("gateway_fetch_bytes", [&] { gateway_fetch_bytes(app.state, "/api/files/download?path=x", 1024); });
    attempt("gateway_fetch_bytes without a limit", [&] { gateway_fetch_bytes(app.state, "/api/files/download?path=x"); });
    attempt("files_api upload", [&] {
      auto a = files_api::send_upload(app.state, files_api::upload_form("a.txt", "text/plain", "hola", nullptr, "/x"));
      if (a.status < 200 || a.status > 299) throw CommandError::gateway_response(a.status, a.body_text);
    });
    attempt("files_api mkdir", [&] {
      auto a = files_api::send_mkdir(app.state, "/opt/data/work/x");
      if (a.status < 200 || a.status > 299) throw CommandError::gateway_response(a.status, a.body_text);
    });
    attempt("event stream", [&] {
      auto stream = open_event_stream(app.state, "GET", "/v1/runs/r1/events");
      while (auto item = read_event_stream(stream)) {
        if (auto* e = std::get_if<CommandError>(&*item)) throw *e;
        ADD_FAILURE() << "an event came through a redirect: " << std::get<Json>(*item).dump();
      }
      throw CommandError::internal("the stream ended");
    });
    EXPECT_FALSE(refresh_api_server_key(app.state)) << r.what;
    auto health = probe_runtime(app.state);
    EXPECT_FALSE(health.api_reachable) << r.what;
    ASSERT_EQ(other_server_heard(), "") << r.what;
  }
}

// Every command of the table, under a redirect of each kind the rule must tell apart: a
// code curl follows, ones it would not have been asked to check before, the last code, and
// a doubled Location in both orders.
TEST_F(EveryRequestRedirect, NoCommandReachesAnotherServer) {
  ASSERT_EQ(test::commands_without_sample(), std::vector<std::string>{}) << "give each new command a sample";
  const auto redirects = every_redirect(elsewhere.base());
  for (const auto& r : redirects) {
    const int code = std::atoi(r.what.c_str());
    if (!(code == 300 || code == 302 || code == 305 || code == 307 || code == 399 || r.what.starts_with("302,"))) {
      continue;
    }
    agent.on_any(r.answer);
    for (const auto& sample : test::command_samples()) {
      // These two wait for the user to finish in the browser; their requests go to the
      // maker's panel, whose client the first test covers.
      if (sample.name == "login_vantorel" || sample.name == "conectar_vantorel_empresa") continue;
      point_at_agent();
      if (sample.name == "subir_logo") app.services->path_grants->grant("main", test::sample_logo_path());
      Reply reply = dispatcher.call(sample.name, sample.args);
      EXPECT_EQ(reply.value.dump().find("respuesta del otro servidor"), std::string::npos)
          << sample.name << " under " << r.what << ": " << reply.value.dump();
      ASSERT_EQ(other_server_heard(), "") << sample.name << " under " << r.what;
    }
  }
  // What the commands left running (a run's stream, the presence listener) is stopped
  // before the last look.
  app.services->tasks->request_stop();
  app.services->tasks->wait_idle(20s);
  EXPECT_EQ(other_server_heard(), "");
  EXPECT_GT(agent.received().size(), 100u) << "the commands did talk to the agent";
}

}  // namespace
}  // namespace kav
