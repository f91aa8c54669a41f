/*
 * Brings up the fake agent and the program under test, then drives the program's page for the GUI
 * tests. Two channels are used: scripts run through Automation read or change the page, while
 * xdotool sends real X events at screen coordinates or to the window holding the keyboard. The
 * agent has to be running first, because its port goes into the configuration the tests store
 * before start_kav. After that, iniciar_sesion reaches the chat screen that
 * abrir_conversacion_nueva clicks in. Failed steps throw std::runtime_error, often with the
 * process log or the page's text, so a test report shows where things stood.
 */
#include "kav_session.hpp"

#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <thread>

namespace kav::guitest {

fs::path artifacts_dir() {
  const char* bin = std::getenv("KAV_TEST_BIN_DIR");
  // Without the variable the pictures land under the current directory, whereas FakeAgentProcess
  // refuses to start without it.
  fs::path dir = fs::path(bin != nullptr ? bin : ".") / "gui-artifacts";
  fs::create_directories(dir);
  return dir;
}

fs::path screenshot(Automation& page, const std::string& name, const std::string& window) {
  // The first frame callback runs before its frame is painted; the second can only run once that
  // frame is past, so the last change has been drawn by then.
  page.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true", window);
  const fs::path shot = artifacts_dir() / name;
  // A picture left by an earlier run would satisfy the exists() check below; removing a file that
  // isn't there is no error.
  fs::remove(shot);
  if (std::system(("import -window root '" + shot.string() + "'").c_str()) != 0 || !fs::exists(shot))
    throw std::runtime_error("screenshot: import failed for " + shot.string());
  return shot;
}

FakeAgentProcess::FakeAgentProcess(const Sandbox& box, const std::vector<std::string>& args) {
  const char* bin = std::getenv("KAV_TEST_BIN_DIR");
  if (bin == nullptr) throw std::runtime_error("fake agent: KAV_TEST_BIN_DIR is not set");
  process_ = std::make_unique<Process>((fs::path(bin) / "fake-agent").string(), args, box.env(),
                                       box.root / "fake-agent.log");
  // It prints both addresses once it listens, the dashboard's last.
  if (!process_->wait_for_log("dashboard ", std::chrono::seconds(15)))
    throw std::runtime_error("fake agent did not start: " + process_->log());
  std::smatch m;
  const std::string text = process_->log();
  if (!std::regex_search(text, m, std::regex("gateway http://127\\.0\\.0\\.1:(\\d+)")))
    throw std::runtime_error("fake agent printed no gateway address: " + text);
  port_ = std::stoi(m[1].str());
}

Json FakeAgentProcess::gateway_config() const {
  // One server plays both roles, so the same address serves as dashboard and gateway. The group's
  // id and active_group_id must stay equal for this connection to be the active one.
  const Json punto = {{"host", "127.0.0.1"}, {"port", port_}, {"standard_port", false}};
  return {{"groups", Json::array({{{"id", "prueba"}, {"name", "Agente de prueba"}, {"dashboard", punto},
                                   {"gateway", punto}, {"builtin", false}}})},
          {"active_group_id", "prueba"}};
}

RunningKav start_kav(const std::string& kav_binary, const Sandbox& box, const std::map<std::string, std::string>& env,
                     const std::string& log_name) {
  auto e = box.env();
  const fs::path socket = box.runtime / "automation.sock";
  e["KAV_AUTOMATION_SOCKET"] = socket.string();
  // Applied last, so the caller's values win over the sandbox's. KAV_AUTOMATION_SOCKET should not
  // be among them: the connection below still goes to the path built here.
  for (const auto& [k, v] : env) e[k] = v;
  RunningKav out;
  out.process = std::make_unique<Process>(kav_binary, std::vector<std::string>{}, e, box.root / log_name);
  out.page = std::make_unique<Automation>(socket);
  // A loaded machine can take long to start a web process; the socket comes after it.
  if (!out.page->connect(std::chrono::seconds(90)))
    throw std::runtime_error("no automation socket: " + out.process->log());
  if (!out.page->wait_until(kPageReady, std::chrono::seconds(60)))
    throw std::runtime_error("the page was never drawn: " + out.process->log());
  return out;
}

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more try after the deadline catches a condition that came true during the last sleep, and
  // means a zero timeout still tests once. The condition runs repeatedly and is not interrupted,
  // so a slow one can overrun the timeout.
  return condition();
}

Json configuracion_de_prueba(const FakeAgentProcess& agent, const Json& extra) {
  Json c = {{"gateway", agent.gateway_config()},
            {"ui",
             {{"locale", "es"},
              {"onboarding_visto", true},
              {"configuracion_inicial_vista", true},
              {"start_with_system_applied", true}}},
            {"runtime", {{"auto_launch", false}}}};
  for (const auto& [k, v] : extra.items()) {
    // With extra {"ui": {"configuracion_inicial_vista": false}} only that member changes and
    // "locale" stays "es". Merging stops at this level: an object deeper down replaces the old one
    // whole, as does a value whose key is new or not an object on both sides.
    if (v.is_object() && c.contains(k) && c[k].is_object())
      for (const auto& [k2, v2] : v.items()) c[k][k2] = v2;
    else
      c[k] = v;
  }
  return c;
}

std::string texto_de(Automation& page) {
  // Callers use this while building an error message, so a page that can't answer yields a note
  // instead of an exception that would hide the first failure.
  try {
    return page.eval("return document.body.innerText").get<std::string>();
  } catch (const std::exception& e) {
    return std::string("(no page text: ") + e.what() + ")";
  }
}

void enviar_inicio_de_sesion(Automation& page, const std::string& usuario, const std::string& clave) {
  // Both fields drawn: the password field can come before the user's.
  if (!page.wait_until("const c = [...document.querySelectorAll('[data-pantalla=login] input')];"
                       "return c.some(x => x.type === 'password') && c.some(x => x.type !== 'password' && x.type !== 'checkbox')",
                       std::chrono::seconds(30)))
    throw std::runtime_error("no sign-in screen:\n" + texto_de(page));
  // dump() gives a quoted and escaped JSON string, which can be pasted into the script as a
  // literal even when the name holds quotes or backslashes.
  const std::string u = Json(usuario).dump();
  page.eval(std::string(kEscribir) +
            "const campos = [...document.querySelectorAll('[data-pantalla=login] input')];"
            "const usuario = campos.find(c => c.type !== 'password' && c.type !== 'checkbox');"
            "if (usuario.value !== " + u + ") escribir(usuario, " + u + ");"
            "escribir(campos.find(c => c.type === 'password'), " + Json(clave).dump() + ");"
            "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Iniciar sesi\u00f3n').click();"
            "return true");
}

void iniciar_sesion(Automation& page, const std::string& usuario, const std::string& clave) {
  enviar_inicio_de_sesion(page, usuario, clave);
  // Both conditions are needed: the new-conversation button may exist while the entry screen is
  // still up.
  if (!page.wait_until("return !!document.querySelector('[data-nueva-sesion]') && "
                       "!document.querySelector('[data-pantalla-entrada]')",
                       std::chrono::seconds(60)))
    throw std::runtime_error("the chat screen never came after signing in:\n" + texto_de(page));
}

std::string abrir_conversacion_nueva(Automation& page) {
  // Needs the chat screen already up, as iniciar_sesion leaves it; otherwise there is no button to
  // click.
  page.eval("document.querySelector('[data-nueva-sesion]').click(); return true");
  if (!page.wait_until("return !!document.querySelector('[data-composer] textarea')", std::chrono::seconds(30)))
    throw std::runtime_error("no composer in the new conversation:\n" + texto_de(page));
  return page.eval("return document.querySelector('[data-pantalla=chat]')?.dataset.session ?? ''").get<std::string>();
}

std::optional<XWindowInfo> ventana_principal_de(pid_t kav) {
  std::optional<XWindowInfo> w;
  wait_for([&] { return (w = x_window_titled(kav, "Kav\u00b7", 0)) && w->viewable && w->width > 600; },
           std::chrono::seconds(15));
  // The result of wait_for is ignored, so the last window found is tested again: after a timeout
  // it may be hidden or be the small avatar, and neither may be returned.
  return w && w->viewable && w->width > 600 ? w : std::nullopt;
}

void clic_real(Automation& page, pid_t kav, const std::string& expr) {
  const auto w = ventana_principal_de(kav);
  if (!w) throw std::runtime_error("no main window to click in");
  // The expression is pasted into the script and must yield an element or a null value. Scrolling
  // comes before measuring, or the rectangle would give the old position.
  const Json r = page.eval("const e = " + expr + "; if (!e) return null; e.scrollIntoView({block: 'nearest'});"
                           "const r = e.getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + r.height / 2, window.devicePixelRatio]");
  if (r.is_null()) throw std::runtime_error("nothing to click: " + expr);
  const auto [x0, y0] = x_origin(w->id);
  const double s = r[2].get<double>();
  // Page coordinates are CSS pixels, so they are scaled to device pixels and added to the window's
  // origin. A middle at (120, 60) with scale 2 in a window at (300, 80) gives 300 + 240 = 540 and
  // 80 + 120 = 200.
  const int x = x0 + static_cast<int>(r[0].get<double>() * s), y = y0 + static_cast<int>(r[1].get<double>() * s);
  if (std::system(("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1").c_str()) != 0)
    throw std::runtime_error("xdotool could not click");
}

void rueda_real(Automation& page, pid_t kav, const std::string& expr, int vueltas, int pausa_ms) {
  const auto w = ventana_principal_de(kav);
  if (!w) throw std::runtime_error("no main window to scroll in");
  // Unlike clic_real this does not scroll the element into view, so its middle must already be
  // inside the window.
  const Json r = page.eval("const e = " + expr + "; if (!e) return null; const r = e.getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + r.height / 2, window.devicePixelRatio]");
  if (r.is_null()) throw std::runtime_error("nothing to scroll: " + expr);
  const auto [x0, y0] = x_origin(w->id);
  const double s = r[2].get<double>();
  const int x = x0 + static_cast<int>(r[0].get<double>() * s), y = y0 + static_cast<int>(r[1].get<double>() * s);
  // Button 4 is the wheel turned up in X. One xdotool call makes all the turns, so the pause
  // between them doesn't include starting a process: 5 turns 40 ms apart become "click --repeat 5
  // --delay 40 4".
  const std::string orden = "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
                            std::to_string(vueltas) + " --delay " + std::to_string(pausa_ms) + " 4";
  if (std::system(orden.c_str()) != 0) throw std::runtime_error("xdotool could not turn the wheel");
}

void elegir_en_selector(Automation& page, pid_t kav, const fs::path& archivo) {
  std::string titulo;
  // An empty title means no chooser yet, so the title alone tells afterwards whether one opened.
  // It is also what finds the chooser's X window below.
  wait_for(
      [&] {
        for (const auto& d : page.dialogs())
          if (d.value("file_chooser", false)) titulo = d.value("title", std::string());
        return !titulo.empty();
      },
      std::chrono::seconds(20));
  if (titulo.empty()) throw std::runtime_error("no file chooser opened");
  std::optional<XWindowInfo> w;
  if (!wait_for([&] { return (w = x_window_titled(kav, titulo, 0)) && w->viewable; }, std::chrono::seconds(15)))
    throw std::runtime_error("no X window titled " + titulo);
  // The path goes in as typed text; the single quotes keep the shell off it.
  if (archivo.string().find('\'') != std::string::npos) throw std::runtime_error("a path with a quote: " + archivo.string());
  const std::string activa = "xdotool windowactivate --sync " + std::to_string(w->id);
  // Ctrl+L goes to the location field and Ctrl+A selects what it holds, so the typed path replaces
  // it. "type" takes the remaining arguments as text, which is why Return goes in a separate call.
  const std::string teclas = activa + " key --delay 60 ctrl+l ctrl+a type --delay 15 '" + archivo.string() + "'";
  if (std::system(teclas.c_str()) != 0) throw std::runtime_error("xdotool could not type into the chooser");
  // The location field completes names as they are typed; the last key only opens.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (std::system((activa + " key Return").c_str()) != 0)
    throw std::runtime_error("xdotool could not press Return");
  // Waits for the list of dialogs to be empty, so a different dialog left open also counts as a
  // failure.
  if (!wait_for([&] { return page.dialogs().empty(); }, std::chrono::seconds(15)))
    throw std::runtime_error("the chooser stayed open: " + page.dialogs().dump());
}

}  // namespace kav::guitest
