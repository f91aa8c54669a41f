// The newcomer's road: scripts/demo (what scripts/start --demo runs once it has built) starts
// the fake agent and the program in a folder of its own, prints the account, and ends in the
// chat screen with the agent's conversations once that account is typed in. Quitting ends
// everything the demo started, and the user's own data folder and keyring stay untouched.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// A line of the demo's output such as "  password: X": X, or empty while it is not there.
std::string printed(const std::string& log, const std::string& label) {
  std::smatch m;
  const std::regex re("\\n\\s*" + label + ":\\s*(\\S+)");
  return std::regex_search(log, m, re) ? m[1].str() : "";
}

// Every process (but this test) whose environment names `text`: the demo's children inherit
// its folder in theirs, web processes included.
std::vector<std::string> processes_naming(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
    std::ifstream in(e.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (env.find(text) == std::string::npos) continue;
    std::ifstream cmd(e.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    for (auto& c : line)
      if (c == '\0') c = ' ';
    out.push_back(pid + " " + line);
  }
  return out;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    const std::string source = env_or_empty("KAV_SOURCE_DIR");
    const std::string bin = env_or_empty("KAV_TEST_BIN_DIR");
    ASSERT_FALSE(source.empty() || bin.empty()) << "CTest sets KAV_SOURCE_DIR and KAV_TEST_BIN_DIR";
    // The user's own data folder, which the demo must leave alone.
    user_data = fs::path(env_or_empty("XDG_DATA_HOME")) / "com.vantorel.kav";
    ASSERT_FALSE(fs::exists(user_data)) << "the session starts with a data folder already there";
    before_the_demo();
    socket = box.runtime / "automation.sock";
    // The road the README gives (scripts/start --demo) for the first case, the script itself beside it.
    const bool by_start = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).rfind("ThePrinted", 0) == 0;
    demo = std::make_unique<Process>(source + (by_start ? "/scripts/start" : "/scripts/demo"),
                                     by_start ? std::vector<std::string>{"--demo", "--no-build"}
                                              : std::vector<std::string>{"--no-build"},
                                     std::map<std::string, std::string>{{"KAV_BUILD_DIR", bin},
                                                                        {"KAV_AUTOMATION_SOCKET", socket.string()},
                                                                        {"TMPDIR", box.root.string()},
                                                                        {"LC_ALL", "C.UTF-8"},
                                                                        {"NO_AT_BRIDGE", "1"},
                                                                        {"NO_COLOR", "1"}},
                                     box.root / "demo.log");
    ASSERT_TRUE(demo->wait_for_log("password:", 60s)) << demo->log();
    page = std::make_unique<Automation>(socket);
    ASSERT_TRUE(page->connect(90s)) << demo->log();
    ASSERT_TRUE(page->wait_until(kPageReady, 60s)) << demo->log();
    // The folder the demo made for itself, named in its first line.
    std::smatch m;
    const std::string log = demo->log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("data in (\\S+) ")) ) << log;
    folder = m[1].str();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("fake agent at (http://127\\.0\\.0\\.1:[0-9]+)"))) << log;
    gateway = m[1].str();
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    ASSERT_FALSE(processes_naming(folder).empty()) << "no process of the demo found by its folder";
  }

  virtual void before_the_demo() {}

  // Nothing the demo started is left: no process names its folder, the folder is gone and
  // the fake agent no longer answers.
  void expect_nothing_left() {
    std::vector<std::string> left;
    EXPECT_TRUE(wait_for([&] { return (left = processes_naming(folder)).empty(); }, 15s))
        << ::testing::PrintToString(left);
    EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_NE(run("curl -s -o /dev/null -m 5 -w '%{http_code}' " + gateway + "/v1/health"), "200")
        << "the fake agent still answers at " << gateway;
    EXPECT_FALSE(fs::exists(user_data)) << "the demo wrote into the user's data folder";
    EXPECT_EQ(run("secret-tool search --all service com.vantorel.kav 2>/dev/null"), "")
        << "the demo wrote into the user's keyring";
  }

  Sandbox box;
  fs::path socket;
  fs::path user_data;
  std::string folder;
  std::string gateway;
  std::unique_ptr<Process> demo;
  std::unique_ptr<Automation> page;
};

TEST_F(Demo, ThePrintedAccountOpensTheChatWithTheAgentsConversationsAndSalirEndsEverything) {
  const std::string log = demo->log();
  const std::string user = printed(log, "user");
  const std::string password = printed(log, "password");
  ASSERT_FALSE(user.empty() || password.empty()) << log;
  // The user's name is in the form already; the printed password is what is typed.
  ASSERT_TRUE(page->wait_until("const c = [...document.querySelectorAll('[data-pantalla=login] input')];"
                               "return c.some(x => x.type !== 'password' && x.type !== 'checkbox' && x.value === " +
                                   Json(user).dump() + ")",
                               60s))
      << texto_de(*page);
  ASSERT_NO_THROW(iniciar_sesion(*page, user, password)) << demo->log();
  // The fake agent's conversations are listed in the sidebar, one with the demo's tags on it.
  EXPECT_TRUE(page->wait_until("const filas = [...document.querySelectorAll('[data-sesion]')];"
                               "return filas.length >= 3 && filas.some(f => f.innerText.includes('Facturas de noviembre') && "
                               "                                            f.innerText.includes('Importante'))",
                               30s))
      << texto_de(*page);
  // A question gets a reply that streams in with the agent's steps beside it.
  ASSERT_NO_THROW(abrir_conversacion_nueva(*page)) << texto_de(*page);
  const std::string pregunta = "¿Qué facturas vencen esta semana?";
  page->eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), " +
             Json(pregunta).dump() + "); return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
  page->eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
  EXPECT_TRUE(page->wait_until("return !!document.querySelector('[data-fila-actividad] [data-paso]')", 60s))
      << texto_de(*page);
  try {
    screenshot(*page, "demo-pasos.png");
  } catch (const std::exception&) {
  }
  if (page->wait_until("const v = document.querySelector('[data-lista-mensajes] [data-rol=assistant][data-vivo]');"
                       "return !!v && v.innerText.split(/\\s+/).length >= 6",
                       30s)) {
    try {
      screenshot(*page, "demo-respuesta.png");
    } catch (const std::exception&) {
    }
  }
  EXPECT_TRUE(page->wait_until("return [...document.querySelectorAll('[data-lista-mensajes] [data-rol=assistant]')]"
                               "  .some(b => !b.dataset.vivo && b.innerText.includes('He leído tu mensaje')) && "
                               "document.getAnimations().every(a => a.animationName !== 'kav-entrada-mensaje')",
                               60s))
      << texto_de(*page) << page->eval("return JSON.stringify(document.getAnimations().map(a => [a.animationName, a.playState, String(a.currentTime), document.hasFocus()]))");
  try {
    screenshot(*page, "demo-chat.png");
  } catch (const std::exception&) {
  }

  ASSERT_TRUE(wait_for([] { return !tray_menu_labels().empty(); }, 30s)) << "no tray menu on the session bus";
  ASSERT_TRUE(tray_menu_click("Salir"));
  const auto code = demo->wait(60s);
  ASSERT_TRUE(code.has_value()) << "Salir did not end the demo\n" << demo->log();
  EXPECT_EQ(*code, 0) << demo->log();
  expect_nothing_left();
}

TEST_F(Demo, CtrlCInItsTerminalEndsEverything) {
  // The terminal sends the interrupt to the demo's foreground group: the script and its
  // fake agent. The program, in a group of its own, is ended by the script.
  ASSERT_EQ(::kill(-demo->pid(), SIGINT), 0);
  const auto code = demo->wait(60s);
  ASSERT_TRUE(code.has_value()) << "Ctrl+C did not end the demo\n" << demo->log();
  EXPECT_EQ(*code, 130) << demo->log();
  expect_nothing_left();
}

// With the user's own Kav· already on the session bus, the demo would only show that one: it
// runs on a bus of its own instead, and ending it leaves the user's program running.
class DemoBesideTheUsersKav : public Demo {
 protected:
  void before_the_demo() override {
    theirs.store_config(Json::object());
    users = start_kav(KAV_BINARY, theirs, {}, "theirs.log");
    ASSERT_TRUE(wait_for([] { return !tray_menu_labels().empty(); }, 30s)) << "the user's program has no tray menu";
  }
  Sandbox theirs;
  RunningKav users;
};

TEST_F(DemoBesideTheUsersKav, RunsOnABusOfItsOwnAndLeavesTheUsersProgramRunning) {
  EXPECT_NE(demo->log().find("bus of its own"), std::string::npos) << demo->log();
  // The demo's page is its own program's, not the user's: it shows the sign-in to the fake agent.
  EXPECT_TRUE(page->wait_until("return !!document.querySelector('[data-pantalla=login]')", 60s)) << texto_de(*page);
  ASSERT_EQ(::kill(-demo->pid(), SIGINT), 0);
  ASSERT_TRUE(demo->wait(60s).has_value()) << demo->log();
  expect_nothing_left();
  EXPECT_TRUE(users.process->alive()) << users.process->log();
  EXPECT_FALSE(tray_menu_labels().empty()) << "the user's program lost its tray";
}

}  // namespace
