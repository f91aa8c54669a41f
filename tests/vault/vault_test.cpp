// The vault commands against the fake agent's files API: a round trip whose answers never
// carry a secret, overlapping writes that both survive, a file changed on the agent's
// side that is not overwritten, and a secret that shows in no log, event or data file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "../gateway/log_capture.hpp"
#include "commands/vault.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_agent_files.hpp"
#include "base/logging.hpp"
#include "agent_command_test.hpp"
#include "test_app.hpp"

namespace kav::test {
namespace {

constexpr const char* kSecret = "sk-live-7f3a9c1e-no-debe-salir";
const std::string kFile = "secrets/kav-vault.env";

class VaultTest : public AgentCommandTest {
 protected:
  void SetUp() override {
    agent = std::make_unique<FakeAgent>();
    install_gateway_routes(*agent);
    files = install_files_routes_with_backend(*agent);
    app = std::make_unique<TestApp>(agent.get());
    dispatcher = std::make_unique<Dispatcher>(app->state);
    register_vault_commands(*dispatcher);
  }
  std::string stored() const {
    auto f = files->get(kFile);
    return f ? f->bytes : std::string("<none>");
  }
  static Json api(const std::string& name, const std::string& key) {
    return {{"credential", {{"kind", "api"}, {"name", name}, {"api_key", key}, {"endpoint", "https://api.example/v1"}}}};
  }

  std::shared_ptr<FakeFilesBackend> files;
};

TEST_F(VaultTest, RoundTripNeverAnswersASecret) {
  EXPECT_EQ(ok("list_vault_credentials"), Json::array()) << "no vault yet (404)";
  const Json written = ok("write_vault_credential", api("Correo", kSecret));
  EXPECT_EQ(written, Json::parse(R"([{"kind":"api","slug":"KAV_CORREO","name":"Correo",
    "endpoint":"https://api.example/v1","auth":null,"renew_on":null}])"));
  EXPECT_EQ(stored(), std::string("KAV_CORREO_API=") + kSecret +
                          "\nKAV_CORREO_ENDPOINT=https://api.example/v1\nKAV_CORREO_NAME=Correo\nKAV_CORREO_TYPE=api\n");
  auto up = agent->requests("POST", "/api/files/upload-stream");
  ASSERT_EQ(up.size(), 1u);
  ASSERT_EQ(up[0].form.size(), 2u);
  EXPECT_EQ(up[0].form[0].file_name, "kav-vault.env");
  EXPECT_EQ(up[0].form[0].content_type, "text/plain");
  EXPECT_EQ(up[0].form[1].content, kFile);

  const Json login = ok("write_vault_credential",
                        {{"credential", {{"kind", "login"}, {"name", "Banco"}, {"username", "ana"}, {"password", kSecret},
                                         {"login_url", "https://banco.example"}, {"auth", "  2fa  "}}}});
  ASSERT_EQ(login.size(), 2u);
  EXPECT_EQ(login[0]["slug"], "KAV_BANCO");
  EXPECT_EQ(login[0]["auth"], "2fa");
  EXPECT_EQ(ok("list_vault_credentials"), login);
  EXPECT_EQ(ok("list_vault_credentials").dump().find(kSecret), std::string::npos);

  EXPECT_EQ(ok("delete_vault_credential", {{"slug", "KAV_BANCO"}}).size(), 1u);
  EXPECT_EQ(ok("delete_vault_credential", {{"slug", "KAV_CORREO"}}), Json::array());
  EXPECT_EQ(stored(), "");
}

TEST_F(VaultTest, ChecksSendNothingAndBadFilesAreRefused) {
  Json bad = fails("write_vault_credential", api("***", "k"));
  EXPECT_EQ(bad["message"], "invalid configuration: nombre de credencial vacío");
  bad = fails("write_vault_credential", api("Correo", std::string(kSecret) + "\n"));
  EXPECT_EQ(bad["message"], "invalid configuration: el campo 'API' no puede contener saltos de línea");
  EXPECT_EQ(bad.dump().find(kSecret), std::string::npos);
  EXPECT_TRUE(fails("write_vault_credential", {{"credential", {{"kind", "api"}, {"name", "x"}}}}).is_string());
  EXPECT_EQ(agent->requests().size(), 0u);

  files->put(kFile, std::string("KAV_X_API=\xC3(") + kSecret + "\n");
  bad = fails("list_vault_credentials");
  EXPECT_EQ(bad["kind"], "internal");
  EXPECT_NE(bad["message"].get<std::string>().find("vault file is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 10"),
            std::string::npos);
  EXPECT_EQ(bad.dump().find(kSecret), std::string::npos);
  EXPECT_EQ(fails("write_vault_credential", api("Y", "k"))["kind"], "internal");
  EXPECT_EQ(agent->count("POST", "/api/files/upload-stream"), 0u) << "a failed read uploads nothing";

  files->put(kFile, "# keep?\nKAV_Z_NAME=Z\nKAV_Z_TYPE=api\nKAV_Z_ENDPOINT=e\nKAV_Z_NAME=Zeta\n");
  EXPECT_EQ(ok("delete_vault_credential", {{"slug", "KAV_NADA"}}).size(), 1u);
  EXPECT_EQ(stored(), "KAV_Z_ENDPOINT=e\nKAV_Z_NAME=Zeta\nKAV_Z_TYPE=api\n");

  agent->on(Role::Dashboard, "POST", "/api/files/upload-stream", Reply::json({{"detail", "disk full"}}, 507));
  bad = fails("write_vault_credential", api("Y", kSecret));
  EXPECT_EQ(bad["kind"], "gateway_response");
  EXPECT_EQ(bad.dump().find(kSecret), std::string::npos);
}

// The page's request as text: the tree it becomes keeps one value per name, so a member the
// text gives twice is told by the text and refused by the credential's reader, a repeated
// member the credential does not have is not.
TEST_F(VaultTest, AMemberGivenTwiceInTheRequestsTextIsRefused) {
  auto send = [&](const std::string& credential) {
    const std::string text = R"({"id":1,"name":"write_vault_credential","args":{"credential":)" + credential + "}}";
    std::promise<kav::Reply> done;
    auto answer = done.get_future();
    const Json request = Json::parse(text);
    EXPECT_TRUE(dispatcher->invoke("write_vault_credential", request["args"], "main",
                                   [&](kav::Reply r) { done.set_value(std::move(r)); },
                                   dispatcher->repeated_members_in("write_vault_credential", text, "args")));
    return answer.get();
  };
  struct Case {
    std::string credential;
    std::string refusal;  // empty: written
  };
  const std::vector<Case> cases = {
      {R"({"kind":"api","name":"A","name":"B","api_key":"k","endpoint":"e"})", "duplicate field `name`"},
      {R"({"kind":"api","kind":"api","name":"A","api_key":"k","endpoint":"e"})", "duplicate field `kind`"},
      {R"({"name":"A","api_key":"k","endpoint":"e","auth":null,"kind":"api","auth":"x"})", "duplicate field `auth`"},
      // The first one met again is named, even when a later one comes first in the record.
      {R"({"kind":"login","username":"u","password":"p","login_url":"l","password":"q","name":"N","name":"M"})",
       "duplicate field `password`"},
      // A repeated member of the other kind, or one no kind has, is ignored as unknown members are.
      {R"({"kind":"api","name":"Correo","api_key":"k","endpoint":"e","username":"u","username":"v","x":1,"x":2})", ""},
      // The same names deeper down are another object's.
      {R"({"kind":"api","name":"Otro","api_key":"k","endpoint":"e","extra":{"name":1,"name":2}})", ""},
  };
  for (const auto& c : cases) {
    const kav::Reply r = send(c.credential);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.ok) << c.credential << " " << r.value.dump();
    } else {
      ASSERT_FALSE(r.ok) << c.credential;
      EXPECT_EQ(r.value, "invalid args `credential` for command `write_vault_credential`: " + c.refusal) << c.credential;
    }
  }
  EXPECT_EQ(agent->count("POST", "/api/files/upload-stream"), 2u) << "only the two readable credentials were written";
  // Read without the text (the harness's own calls), the tree's one value is taken.
  EXPECT_TRUE(dispatcher->call("write_vault_credential", api("Tercero", "k")).ok);
}

TEST_F(VaultTest, OverlappingWritesBothSurvive) {
  constexpr int kWriters = 6;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      kav::Reply r = dispatcher->call("write_vault_credential", api("Servicio " + std::to_string(i), "k" + std::to_string(i)));
      if (!r.ok) ++failures;
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(ok("list_vault_credentials").size(), static_cast<std::size_t>(kWriters));
}

TEST_F(VaultTest, AFileChangedOnTheAgentIsNotOverwritten) {
  files->put(kFile, "KAV_A_NAME=A\nKAV_A_TYPE=api\nKAV_A_ENDPOINT=a\n");
  // Another client writes its credential between our read and our upload: the first
  // download of each round sees the old file, the check download sees the new one.
  std::atomic<int> downloads{0};
  agent->on(Role::Dashboard, "GET", "/api/files/download", [&](const RecordedRequest&) {
    const int n = ++downloads;
    std::string bytes = stored();
    if (n == 1) files->put(kFile, bytes + "KAV_OTRO_NAME=Otro\nKAV_OTRO_TYPE=api\nKAV_OTRO_ENDPOINT=o\n");
    return Reply::text(bytes, "application/octet-stream");
  });
  const Json list = ok("write_vault_credential", api("Nuevo", "k"));
  std::vector<std::string> slugs;
  for (const auto& c : list) slugs.push_back(c["slug"]);
  EXPECT_EQ(slugs, (std::vector<std::string>{"KAV_A", "KAV_NUEVO", "KAV_OTRO"}));
  EXPECT_NE(stored().find("KAV_OTRO_NAME=Otro"), std::string::npos);

  // A file that keeps changing is refused rather than overwritten.
  agent->on(Role::Dashboard, "GET", "/api/files/download", [&](const RecordedRequest&) {
    return Reply::text("KAV_A_NAME=" + std::to_string(++downloads) + "\n", "application/octet-stream");
  });
  const std::string before = stored();
  EXPECT_EQ(fails("write_vault_credential", api("Otra", "k"))["kind"], "internal");
  EXPECT_EQ(stored(), before);
}

// An agent whose dashboard stops answering in the middle of a vault write holds nothing
// else up: after switching to another connection, its vault is written at once.
TEST_F(VaultTest, AHungDashboardHoldsUpNoOtherAgentsVault) {
  agent->on(Role::Dashboard, "GET", "/api/files/download", [](const RecordedRequest&) {
    Reply r = Reply::status_only(200);
    r.hang = true;
    return r;
  });
  auto hung = std::async(std::launch::async, [&] { return dispatcher->call("write_vault_credential", api("Uno", "k1")); });
  for (int i = 0; i < 200 && agent->hanging() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(agent->hanging(), 1);

  FakeAgent other;
  install_gateway_routes(other);
  auto other_files = install_files_routes_with_backend(other);
  app->point_at(other);
  auto written = std::async(std::launch::async, [&] { return dispatcher->call("write_vault_credential", api("Dos", "k2")); });
  const bool done = written.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // The first agent answers again, so the hung write ends at its next attempt.
  agent->on(Role::Dashboard, "GET", "/api/files/download", Reply::status_only(404));
  agent->release_hangs();
  hung.wait();
  ASSERT_TRUE(done) << "the other agent's vault waited for the hung one";
  kav::Reply r = written.get();
  EXPECT_TRUE(r.ok) << r.value.dump();
  auto f = other_files->get(kFile);
  ASSERT_TRUE(f.has_value());
  EXPECT_NE(f->bytes.find("KAV_DOS_NAME=Dos"), std::string::npos) << f->bytes;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(VaultTest, TheSecretShowsNowhereAtDebugLevel) {
  ::setenv("KAV_LOG", "trace", 1);
  install_logger();
  std::vector<std::unique_ptr<LogCapture>> captures;
  for (const char* target : {"ostrel_desktop_lib", "ostrel_desktop_lib::gateway", "ostrel_desktop_lib::commands::vault"}) {
    captures.push_back(std::make_unique<LogCapture>(target));
    logger(target)->set_level(spdlog::level::trace);
  }
  const Json written = ok("write_vault_credential", api("Correo", kSecret));
  const Json listed = ok("list_vault_credentials");
  (void)fails("write_vault_credential", api("Mal", std::string(kSecret) + "\r"));
  EXPECT_EQ(written.dump().find(kSecret), std::string::npos);
  EXPECT_EQ(listed.dump().find(kSecret), std::string::npos);
  std::size_t lines = 0;
  for (const auto& c : captures) {
    for (const auto& line : c->lines()) {
      ++lines;
      EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    }
  }
  for (const auto& e : app->events->events()) EXPECT_EQ(e.payload.dump().find(kSecret), std::string::npos) << e.name;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app->data_dir)) {
    if (entry.is_regular_file()) EXPECT_EQ(read_all(entry.path()).find(kSecret), std::string::npos) << entry.path();
  }
  EXPECT_NE(stored().find(kSecret), std::string::npos) << "the secret did reach the agent";
}

}  // namespace
}  // namespace kav::test
