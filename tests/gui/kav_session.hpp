#pragma once
// The set-up the GUI tests share: page scripts, screenshots into gui-artifacts/, the fake
// agent as a process, and the program started with its automation socket.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kav_process.hpp"

namespace kav::guitest {

// ---- page scripts shared by the GUI tests ----------------------------------------

// True once the page's bridge is in and React has drawn its first screen.
inline constexpr const char* kPageReady =
    "return !!window.__KAV_IPC__ && document.readyState === 'complete' && !!document.getElementById('root') && "
    "document.getElementById('root').childElementCount > 0";

// Declares `escribir(el, value)`, which sets a React-controlled field the way typing does;
// put it in front of a script that uses it.
inline constexpr const char* kEscribir =
    "const escribir = (el, v) => {"
    "  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;"
    "  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, v);"
    "  el.dispatchEvent(new Event('input', {bubbles: true}));"
    "};";

// gui-artifacts/ in the test build folder (KAV_TEST_BIN_DIR), created on demand.
fs::path artifacts_dir();
// Lets the page of `window` draw its last change, then saves the whole screen as artifacts_dir()/name.
// Returns the file; throws std::runtime_error when the capture fails.
fs::path screenshot(Automation& page, const std::string& name, const std::string& window = "main");

// `fake-agent` from the test build folder (KAV_TEST_BIN_DIR), one server playing gateway
// and dashboard on a free port; stopped with the object.
class FakeAgentProcess {
 public:
  // Throws std::runtime_error, with the agent's log, when it does not come up.
  explicit FakeAgentProcess(const Sandbox& box, const std::vector<std::string>& args = {});
  int port() const { return port_; }
  std::string log() const { return process_->log(); }
  // A configuration's "gateway" member with one connection to this agent, active.
  Json gateway_config() const;

 private:
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

// The program `kav_binary` started in the sandbox with its automation socket.
struct RunningKav {
  std::unique_ptr<Process> process;
  std::unique_ptr<Automation> page;
};
// Starts it and waits until its page is drawn (kPageReady); `env` adds to the sandbox's
// environment, its output goes to `log_name` in the sandbox. Throws std::runtime_error, with the program's log, when it does not get there.
RunningKav start_kav(const std::string& kav_binary, const Sandbox& box,
                     const std::map<std::string, std::string>& env = {}, const std::string& log_name = "kav.log");

// Polls `condition` every 20 ms until it holds or `timeout` passes; answers its last value.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// A stored configuration for a user past the tour and the first-run steps, in Spanish, with
// `agent` as the only connection and the runtime not started by the program; `extra`'s members
// are added (an object member is merged one level down, so {"ui": {...}} adds to "ui").
Json configuracion_de_prueba(const FakeAgentProcess& agent, const Json& extra = Json::object());

// The fake agent's account.
inline constexpr const char* kUsuario = "ana.garcia";
inline constexpr const char* kClave = "Correcto-Caballo-Bateria-9";

// Fills the sign-in screen once it is shown and presses "Iniciar sesión"; does not wait for
// the answer. Throws std::runtime_error, with the page's text, when the screen never comes.
void enviar_inicio_de_sesion(Automation& page, const std::string& usuario = kUsuario,
                             const std::string& clave = kClave);
// Signs in and waits until the chat screen is up (its entry screen gone). Throws as above.
void iniciar_sesion(Automation& page, const std::string& usuario = kUsuario, const std::string& clave = kClave);
// Opens a new conversation and waits for its composer; answers the conversation's id
// (empty while the page has not given it one yet). Throws as above.
std::string abrir_conversacion_nueva(Automation& page);
// The page's visible text.
std::string texto_de(Automation& page);

// The program's main window (the floating avatar's carries the same title, at 128 pixels).
std::optional<XWindowInfo> ventana_principal_de(pid_t kav);
// A real click of the pointer on the middle of the element the script expression `expr`
// finds in the main window (scrolled into view first). Throws std::runtime_error when there
// is no main window or no such element.
void clic_real(Automation& page, pid_t kav, const std::string& expr);
// Real turns of the wheel upwards, `vueltas` of them `pausa_ms` apart, with the pointer on the
// middle of the element `expr` finds in the main window. Throws as clic_real.
void rueda_real(Automation& page, pid_t kav, const std::string& expr, int vueltas, int pausa_ms);
// Answers the file chooser open now as a user does: its location field (Ctrl+L), the file's
// path typed in, Return. Throws std::runtime_error when no chooser opens or it stays open.
void elegir_en_selector(Automation& page, pid_t kav, const fs::path& archivo);

}  // namespace kav::guitest
