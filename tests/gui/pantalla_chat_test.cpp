// The chat screen of the real program against the fake agent: sign in, the seeded
// conversations, one opened with its messages, a message sent and its reply shown as
// Markdown, then a running turn stopped from the composer. Each step leaves a screenshot
// in gui-artifacts/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>

#include "kav_process.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

// The page counts as ready only when the IPC object is on the window, the document has finished
// loading and the root element has at least one child. A complete document with an empty root has
// nothing drawn yet, so a query made then would find no element. start() waits on this before any
// test step runs.
constexpr const char* kPageReady =
    "return !!window.__KAV_IPC__ && document.readyState === 'complete' && !!document.getElementById('root') && "
    "document.getElementById('root').childElementCount > 0";

// Sets a React-controlled field the way typing does.
constexpr const char* kEscribir =
    "const escribir = (el, v) => {"
    "  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;"
    "  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, v);"
    "  el.dispatchEvent(new Event('input', {bubbles: true}));"
    "};";

// The composer's stop button: labelled while there is text to send, worded when empty.
constexpr const char* kDetener =
    "const detener = () => [...document.querySelectorAll('[data-composer] button')].find(b =>"
    "  b.getAttribute('aria-label') === 'Detener' || b.innerText.trim() === 'Detener');";

// Without KAV_TEST_BIN_DIR the folder goes under the current directory. An existing folder is
// accepted, so each screenshot can call this again.
fs::path artifacts_dir() {
  const char* bin = std::getenv("KAV_TEST_BIN_DIR");
  fs::path dir = fs::path(bin != nullptr ? bin : ".") / "gui-artifacts";
  fs::create_directories(dir);
  return dir;
}

void screenshot(Automation& page, const std::string& name) {
  // Two nested animation frames: the first callback runs before the pending paint, the second in
  // the following frame, so the last change to the page has had a frame to be drawn before the
  // picture is taken.
  page.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true");
  const fs::path shot = artifacts_dir() / name;
  // A picture left by an earlier run would pass the size check below even if nothing new were
  // written. Removing a file that does not exist is no error.
  fs::remove(shot);
  // This captures the root window of the X display, so the picture shows the whole screen and not
  // only the page.
  ASSERT_EQ(std::system(("import -window root " + shot.string()).c_str()), 0);
  EXPECT_GT(fs::file_size(shot), 1000u);
}

// SetUp brings up the agent alone and learns its port; the program is launched by start(), which
// the test calls itself because the configuration it writes needs that port.
class PantallaChat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    const char* bin = std::getenv("KAV_TEST_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    agent = std::make_unique<Process>((fs::path(bin) / "fake-agent").string(), std::vector<std::string>{}, box.env(),
                                      box.root / "fake-agent.log");
    // The port is known only from the agent's output, so the log is read once the dashboard line
    // has appeared in it.
    ASSERT_TRUE(agent->wait_for_log("dashboard ", 15s)) << agent->log();
    std::smatch m;
    // The match results point into the searched string, so the log is held in a named variable
    // that lives as long as they are used.
    const std::string log = agent->log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("gateway http://127\\.0\\.0\\.1:(\\d+)"))) << log;
    port = std::stoi(m[1].str());
  }

  void start() {
    // One address serves as both dashboard and gateway of the group.
    const Json punto = {{"host", "127.0.0.1"}, {"port", port}, {"standard_port", false}};
    // The configuration is stored before the program is launched, so it is there from the first
    // read. The locale matters to the test: it finds buttons and messages by their Spanish text.
    box.store_config({{"gateway",
                       {{"groups", Json::array({{{"id", "prueba"}, {"name", "Agente de prueba"}, {"dashboard", punto},
                                                 {"gateway", punto}, {"builtin", false}}})},
                        {"active_group_id", "prueba"}}},
                      {"ui", {{"locale", "es"}, {"onboarding_visto", true}, {"configuracion_inicial_vista", true},
                              {"start_with_system_applied", true}}},
                      {"runtime", {{"auto_launch", false}}}});
    auto e = box.env();
    // The program and the Automation client below must be given the same socket path, or connect()
    // finds nobody to talk to.
    e["KAV_AUTOMATION_SOCKET"] = (box.runtime / "automation.sock").string();
    kav = std::make_unique<Process>(KAV_BINARY, std::vector<std::string>{}, e, box.root / "kav.log");
    page = std::make_unique<Automation>(box.runtime / "automation.sock");
    ASSERT_TRUE(page->connect(30s)) << kav->log();
    ASSERT_TRUE(page->wait_until(kPageReady, 60s)) << kav->log();
  }

  std::string texto() { return page->eval("return document.body.innerText").get<std::string>(); }

  // Members are destroyed in reverse order, so the sandbox, declared first, outlives the two
  // processes whose logs and socket lie inside it.
  Sandbox box;
  int port = 0;
  std::unique_ptr<Process> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

}  // namespace

TEST_F(PantallaChat, SignInOpenAConversationSendAndReadTheReplyAsMarkdown) {
  start();
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-pantalla=login] input[type=password]')", 30s))
      << texto();
  // The fields are told apart by type: the user name is the first input that is neither a password
  // nor a checkbox. kEscribir is put in front of each script that types, since it is what defines
  // escribir there.
  page->eval(std::string(kEscribir) +
             "const campos = [...document.querySelectorAll('[data-pantalla=login] input')];"
             "escribir(campos.find(c => c.type !== 'password' && c.type !== 'checkbox'), 'ana.garcia');"
             "escribir(campos.find(c => c.type === 'password'), 'Correcto-Caballo-Bateria-9');"
             "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Iniciar sesión').click();"
             "return true");

  // The seeded conversations of the agent, grouped in the sidebar.
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-sesion=\"20251210_160000_dk03\"]') && "
                               "!document.querySelector('[data-pantalla-entrada]')",
                               60s))
      << texto() << kav->log();
  // The wait above has already seen a seeded row and the entry screen gone, so the titles are read
  // once, without polling.
  EXPECT_NE(texto().find("Facturas de noviembre"), std::string::npos);
  EXPECT_NE(texto().find("Letra de la canción"), std::string::npos);
  screenshot(*page, "chat-1-conversaciones.png");

  // One conversation opened with its messages.
  page->eval("document.querySelector('[data-sesion=\"20251210_160000_dk03\"]').click(); return true");
  // The text is sought inside the message list, not in the whole page, so a match elsewhere, such
  // as in the sidebar, cannot pass for the opened conversation.
  ASSERT_TRUE(page->wait_until("const l = document.querySelector('[data-lista-mensajes]');"
                               "return !!l && l.innerText.includes('Recibido, lo archivo con la factura F-2025-318.')",
                               30s))
      << texto();
  EXPECT_NE(texto().find("Revisa las facturas de noviembre"), std::string::npos);
  screenshot(*page, "chat-2-conversacion.png");

  // The sign-in stored the key its dashboard revealed; the gateway's health probe accepts it.
  ASSERT_TRUE(page->wait_until("return !document.body.innerText.includes('Sin conexión')", 30s)) << texto();

  // A message sent in a conversation started here; the reply arrives and is drawn as Markdown.
  page->eval("document.querySelector('[data-nueva-sesion]').click(); return true");
  // The session must differ from the one opened before. The old conversation has a session too, so
  // without that comparison the wait could end before the switch and the message would go to the
  // wrong place.
  ASSERT_TRUE(page->wait_until("const s = document.querySelector('[data-pantalla=chat]').dataset.session;"
                               "return !!s && s !== '20251210_160000_dk03' && !!document.querySelector('[data-composer] textarea')",
                               30s))
      << texto();
  page->eval(std::string(kEscribir) +
             "const campo = document.querySelector('[data-composer] textarea');"
             "escribir(campo, 'Resume en **negrita** el total y usa `F-2025-318`');"
             "return true");
  // The button is waited for because a click on a missing element would throw inside the script.
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
  page->eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
  // The strong text, the code text and the greeting must all be in the same assistant message. The
  // exact comparisons rule out unrendered Markdown: "**negrita**" left as plain text has no strong
  // element, and one that kept its asterisks would not equal "negrita". The user's message is
  // checked separately.
  ASSERT_TRUE(page->wait_until(
      "return [...document.querySelectorAll('[data-rol=assistant]')].some(m =>"
      "  [...m.querySelectorAll('strong')].some(s => s.textContent === 'negrita') &&"
      "  [...m.querySelectorAll('code')].some(c => c.textContent === 'F-2025-318') &&"
      "  m.innerText.includes('He leído tu mensaje')) &&"
      "  [...document.querySelectorAll('[data-rol=user]')].some(u => u.innerText.includes('negrita'))",
      60s))
      << texto() << kav->log();
  screenshot(*page, "chat-3-respuesta.png");

  // A turn whose stream stays open is running until the user stops it.
  page->eval(std::string(kEscribir) +
             "escribir(document.querySelector('[data-composer] textarea'), 'Cuéntame la historia entera [colgado]');"
             "return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
  page->eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
  // The stop button stands for the running turn: its presence shows that the turn is in progress,
  // and its absence after the click shows that it has ended.
  ASSERT_TRUE(page->wait_until(std::string(kDetener) + "return !!detener()", 30s))
      << texto();
  screenshot(*page, "chat-4-en-curso.png");
  page->eval(std::string(kDetener) + "detener().click(); return true");
  ASSERT_TRUE(page->wait_until(std::string(kDetener) + "return !detener()", 30s))
      << texto() << kav->log();
  screenshot(*page, "chat-5-detenido.png");
}
