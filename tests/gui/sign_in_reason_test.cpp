// A sign-in the user asked to keep, and a restart that cannot restore it: the real program,
// the session bus's keyring and the fake agent. The sign-in screen must say why, keep the
// name, and a later start that can read the keyring again must restore the sign-in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "fake_agent_auth.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

class MotivoDeEntrada : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "these tests need the session bus's keyring";
    agent = std::make_unique<FakeAgentProcess>(box);
    box.store_config(configuracion_de_prueba(*agent, Json::object()));
  }

  // The program with the system keyring (the session bus's Secret Service), or with no bus to
  // find it on: the keyring gone.
  void arrancar(bool con_llavero) {
    std::map<std::string, std::string> env = {{"KAV_KEYRING", "secret-service"}};
    if (!con_llavero) env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (box.root / "sin-bus").string();
    auto running = start_kav(KAV_BINARY, box, env, "kav-" + std::to_string(++arranques) + ".log");
    kav = std::move(running.process);
    page = std::move(running.page);
  }

  void cerrar() {
    page.reset();
    kav->terminate();
    ASSERT_TRUE(kav->wait(30s).has_value()) << kav->log();
  }

  Json workspace_guardado() const {
    try {
      std::ifstream in(box.data_dir() / "kav-config.json");
      return Json::parse(in)["config"].value("workspace", Json::object());
    } catch (const std::exception&) {
      return Json::object();
    }
  }

  // Signs in with "Mantener la sesión iniciada" on, and waits until the choice is saved.
  void entrar_recordando() {
    ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-pantalla=login] [role=switch][aria-labelledby=etiqueta-mantener]')", 60s)) << texto_de(*page);
    page->eval("const s = document.querySelector('[data-pantalla=login] [role=switch][aria-labelledby=etiqueta-mantener]');"
               "if (s.getAttribute('aria-checked') !== 'true') s.click(); return true");
    ASSERT_TRUE(page->wait_until("return document.querySelector('[data-pantalla=login] [role=switch][aria-labelledby=etiqueta-mantener]')?.getAttribute('aria-checked') === 'true'", 5s));
    ASSERT_NO_THROW(iniciar_sesion(*page, kav::test::kFakeUsername, kav::test::kFakePassword)) << texto_de(*page);
    ASSERT_TRUE(wait_for([&] { return workspace_guardado().value("auto_login", false); }, 15s)) << workspace_guardado().dump();
  }

  void post_al_agente(const std::string& ruta) {
    const std::string cmd = "curl -sf -o /dev/null -d '' http://127.0.0.1:" + std::to_string(agent->port()) + ruta;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  std::string diag() { return texto_de(*page) + "\n--- kav ---\n" + (kav ? kav->log() : std::string()); }

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
  int arranques = 0;
};

constexpr const char* kMotivo = "return document.querySelector('[data-pantalla=login] [data-motivo-login]')?.innerText ?? ''";
constexpr const char* kNombre = "return document.querySelector('[data-pantalla=login] input[name=username]')?.value ?? ''";

}  // namespace

TEST_F(MotivoDeEntrada, AStartWithTheKeyringGoneSaysTheSignInCouldNotBeRememberedAndTheNextStartRestoresIt) {
  arrancar(true);
  entrar_recordando();
  cerrar();

  // No keyring to read: the sign-in screen says so, with the name. A keyring that is not on the
  // bus fails at once, so the screen comes without waiting out the keyring's deadline.
  arrancar(false);
  const auto desde = std::chrono::steady_clock::now();
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-pantalla=login] [data-motivo-login]')", 30s)) << diag();
  EXPECT_LT(std::chrono::steady_clock::now() - desde, 15s) << diag();
  EXPECT_EQ(page->eval(kMotivo).get<std::string>(),
            "No se pudo recordar tu sesión: el llavero del sistema no responde. Vuelve a entrar para seguir.")
      << diag();
  EXPECT_EQ(page->eval(kNombre).get<std::string>(), kav::test::kFakeUsername) << diag();
  screenshot(*page, "motivo-llavero-ausente.png");
  // Nothing was taken for refused: the choice to be kept signed in is still there.
  EXPECT_TRUE(workspace_guardado().value("auto_login", false)) << workspace_guardado().dump();
  cerrar();

  // The keyring back: the kept sign-in comes back without asking.
  arrancar(true);
  EXPECT_TRUE(page->wait_until("return !!document.querySelector('[data-nueva-sesion]') && !document.querySelector('[data-pantalla=login]')", 60s))
      << diag();
}

TEST_F(MotivoDeEntrada, AStartAfterTheAgentForgotTheKeptSignInSaysTheAgentNoLongerKnowsIt) {
  arrancar(true);
  entrar_recordando();
  cerrar();

  // The agent restarted meanwhile and forgot every sign-in.
  post_al_agente("/__fake/reiniciar");
  arrancar(true);
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-pantalla=login] [data-motivo-login]')", 30s)) << diag();
  EXPECT_EQ(page->eval(kMotivo).get<std::string>(),
            "Kav· ya no reconoce la sesión que guardaste en este equipo. Vuelve a entrar para seguir.")
      << diag();
  EXPECT_EQ(page->eval(kNombre).get<std::string>(), kav::test::kFakeUsername) << diag();
  EXPECT_FALSE(workspace_guardado().value("auto_login", true)) << workspace_guardado().dump();
  screenshot(*page, "motivo-sesion-olvidada-al-arrancar.png");
  // A new sign-in goes through, and the reason is gone with it.
  ASSERT_NO_THROW(iniciar_sesion(*page, kav::test::kFakeUsername, kav::test::kFakePassword)) << diag();
}
