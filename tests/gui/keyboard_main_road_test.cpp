// The main road of the real program by keyboard alone, against the fake agent: sign in, open a
// conversation, send, stop the reply, open and close the settings, switch conversation and open
// a row's menu. Every key is a real X key press (xdotool) into the main window; after each one
// the page must have the focus on a control (never on the body) and draw it visibly (an outline
// or a ring), inside the window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

// Where the focus is and whether it can be seen: {ok, que, visible, dentro, detalle}.
constexpr const char* kFoco = R"(
  const e = document.activeElement;
  if (!e || e === document.body || e === document.documentElement) return {ok: false, que: 'body', visible: false, dentro: false};
  const s = getComputedStyle(e);
  const anillo = s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 1 && s.outlineColor !== 'rgba(0, 0, 0, 0)';
  const sombra = !!s.boxShadow && s.boxShadow !== 'none';
  // A text field may show its focus as a border in the ring's colour instead.
  const prueba = document.createElement('div');
  prueba.style.color = 'var(--ring)';
  document.body.appendChild(prueba);
  const colorAnillo = getComputedStyle(prueba).color;
  prueba.remove();
  const campo = e.matches('input, textarea, select, [contenteditable=true]') && s.borderTopColor === colorAnillo && parseFloat(s.borderTopWidth) >= 1;
  const r = e.getBoundingClientRect();
  const dentro = r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight;
  const nombre = (e.getAttribute('aria-label') || e.getAttribute('placeholder') || e.textContent || '').trim().slice(0, 40);
  const que = e.tagName.toLowerCase() + (e.getAttribute('role') ? '[' + e.getAttribute('role') + ']' : '') + ' "' + nombre + '"';
  return {ok: true, que, visible: anillo || sombra || campo, dentro,
          detalle: 'outline ' + s.outlineStyle + ' ' + s.outlineWidth + ' ' + s.outlineColor + '; shadow ' + s.boxShadow};
)";

// "Detener" is the stop button's text, or its name when the field holds a text to send.
constexpr const char* kEsDetener =
    "(() => { globalThis.esDetener = (b) => b.getAttribute('aria-label') === 'Detener' || b.innerText.trim() === 'Detener'; })(), ";

class CaminoPorTeclado : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    agent = std::make_unique<FakeAgentProcess>(box, argumentos_del_agente());
    box.store_config(configuracion_de_prueba(*agent, configuracion_extra()));
    auto running = start_kav(KAV_BINARY, box);
    kav = std::move(running.process);
    page = std::move(running.page);
    std::optional<XWindowInfo> w;
    ASSERT_TRUE(wait_for([&] { return (w = x_window_titled(kav->pid(), "Kav·", 0)) && w->viewable && w->width > 600; }, 30s));
    ventana = w->id;
    ASSERT_EQ(std::system(fmt::format("xdotool windowactivate --sync {}", ventana).c_str()), 0);
    ASSERT_TRUE(page->wait_until("return document.hasFocus()", 10s)) << "the window never took the keyboard";
  }

  virtual std::vector<std::string> argumentos_del_agente() const { return {}; }
  virtual Json configuracion_extra() const { return Json::object(); }

  std::string texto() { return texto_de(*page); }
  bool espera(const std::string& condicion, std::chrono::seconds tope = 30s) { return page->wait_until("return " + condicion, tope); }

  // The focus after the last key: on a control, drawn, in the window. Answers its description.
  std::string foco_visible(const std::string& paso) {
    Json f;
    // A key's effect (a screen opening, a menu moving the focus) lands within a few frames.
    wait_for([&] { f = page->eval(kFoco); return f["ok"].get<bool>() && f["visible"].get<bool>() && f["dentro"].get<bool>(); }, 3s);
    EXPECT_TRUE(f["ok"].get<bool>()) << paso << ": the focus is on the body\n" << texto();
    if (!f["ok"].get<bool>()) return "body";
    EXPECT_TRUE(f["visible"].get<bool>()) << paso << ": the focus on " << f["que"].get<std::string>() << " is not drawn ("
                                          << f["detalle"].get<std::string>() << ")";
    EXPECT_TRUE(f["dentro"].get<bool>()) << paso << ": the focus on " << f["que"].get<std::string>() << " is outside the window";
    return f["que"].get<std::string>();
  }

  // One real key press into the window, then the focus is checked. The check waits for the page
  // to have seen the key's release: on a busy machine the key can still be on its way when the
  // focus is read, and a road that presses until it arrives would then press once too often.
  std::string tecla(const std::string& k, const std::string& paso) {
    static constexpr const char* kCuenta =
        "if (window.__teclas === undefined) { window.__teclas = 0; addEventListener('keyup', e => {"
        " if (!['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) window.__teclas++; }, true); }"
        "return window.__teclas;";
    const int antes = page->eval(kCuenta).get<int>();
    EXPECT_EQ(std::system(fmt::format("xdotool key --clearmodifiers {}", k).c_str()), 0);
    // The window may also hide (Cerrar) or the page give way: then nothing more comes.
    page->wait_until(fmt::format("return window.__teclas === undefined || window.__teclas > {} || !document.hasFocus()", antes), 5s);
    return foco_visible(paso + " (" + k + ")");
  }
  void escribir(const std::string& t) {
    EXPECT_EQ(std::system(fmt::format("xdotool type --delay 15 '{}'", t).c_str()), 0);
  }
  // Presses `k` (Tab, shift+Tab, Down…) until the focus is on what `selector` matches, checking
  // the focus at every press; false when it never gets there.
  bool hasta(const std::string& selector, const std::string& k, const std::string& paso, int maximo = 60) {
    return hasta_que("!!document.activeElement?.matches(" + Json(selector).dump() + ")", k, paso, maximo);
  }
  bool hasta_que(const std::string& condicion, const std::string& k, const std::string& paso, int maximo) {
    const std::string llegado = "return " + condicion;
    for (int i = 0; i < maximo; ++i) {
      if (page->eval(llegado).get<bool>()) return true;
      const std::string que = tecla(k, paso + ", press " + std::to_string(i + 1));
      if (que == "body") return false;
    }
    return page->eval(llegado).get<bool>();
  }

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
  unsigned long ventana = 0;
};

TEST_F(CaminoPorTeclado, SignInConversationSendStopSettingsSwitchAndRowMenu) {
  // Sign in: the screen starts in the user name field.
  ASSERT_TRUE(espera("!!document.querySelector('[data-pantalla=login] input')", 30s)) << texto();
  EXPECT_NE(foco_visible("sign-in screen").find("input"), std::string::npos);
  ASSERT_TRUE(espera("document.activeElement?.matches('[data-pantalla=login] input')", 5s)) << foco_visible("sign-in");
  escribir(kUsuario);
  tecla("Tab", "sign-in, to the password");
  escribir(kClave);
  tecla("Return", "sign-in, sent");
  ASSERT_TRUE(espera("!!document.querySelector('[data-pantalla=chat]') && !document.querySelector('[data-pantalla-entrada]') && "
                     "document.querySelectorAll('[data-sesion]').length >= 3", 60s))
      << texto() << kav->log();
  const std::string tras_entrar = foco_visible("the chat screen after signing in");
  screenshot(*page, "teclado-1-chat.png");

  // Open a conversation: Tab to the list of conversations, arrows to one, Enter.
  ASSERT_TRUE(hasta("[data-sesion]", "Tab", "to the conversations (from " + tras_entrar + ")")) << texto();
  const std::string destino = "Facturas de noviembre";
  ASSERT_TRUE(hasta_que("document.activeElement?.matches('[data-sesion]') && document.activeElement.querySelector('[data-titulo]')?.innerText === " +
                            Json(destino).dump(),
                        "Down", "to the conversation " + destino, 12))
      << foco_visible("rows");
  tecla("Return", "open " + destino);
  ASSERT_TRUE(espera("document.querySelector('[data-titulo-conversacion]')?.innerText.includes(" + Json(destino).dump() + ")", 15s))
      << texto();
  screenshot(*page, "teclado-2-conversacion.png");

  // Send: Tab to the composer, type, Enter.
  ASSERT_TRUE(hasta("[data-composer] textarea", "Tab", "to the composer")) << texto();
  escribir("Cuentame la historia entera [colgado]");
  tecla("Return", "send");
  ASSERT_TRUE(espera(std::string(kEsDetener) + "[...document.querySelectorAll('[data-composer] button')].some(esDetener)", 30s))
      << texto();
  screenshot(*page, "teclado-3-en-curso.png");

  // Stop: Tab to "Detener", Enter; the focus goes back to the composer.
  ASSERT_TRUE(hasta_que(std::string(kEsDetener) + "!!document.activeElement?.closest('[data-composer]') && esDetener(document.activeElement)", "Tab",
                        "to Detener", 10))
      << texto();
  tecla("Return", "stop");
  ASSERT_TRUE(espera(std::string(kEsDetener) + "![...document.querySelectorAll('[data-composer] button')].some(esDetener)", 30s))
      << texto();
  EXPECT_TRUE(espera("document.activeElement?.matches('[data-composer] textarea')", 5s)) << foco_visible("after stopping");
  screenshot(*page, "teclado-4-detenido.png");

  // Open the settings: back through the page to the settings button, Enter; Escape closes them
  // and gives the focus back to the button.
  ASSERT_TRUE(hasta("[data-abrir-ajustes]", "shift+Tab", "to the settings button")) << texto();
  tecla("Return", "open the settings");
  ASSERT_TRUE(espera("!!document.querySelector('[data-panel-ajustes]') && !!document.activeElement?.closest('section[role=dialog]')", 10s))
      << foco_visible("settings open");
  tecla("Tab", "inside the settings");
  EXPECT_TRUE(espera("!!document.activeElement?.closest('section[role=dialog]')", 5s)) << foco_visible("settings");
  screenshot(*page, "teclado-5-ajustes.png");
  tecla("Escape", "close the settings");
  ASSERT_TRUE(espera("!document.querySelector('[data-panel-ajustes]') && document.activeElement?.matches('[data-abrir-ajustes]')", 10s))
      << foco_visible("settings closed");

  // Switch conversation: to the rows again, the one above, Enter.
  ASSERT_TRUE(hasta("[data-sesion]", "shift+Tab", "back to the conversations")) << texto();
  const std::string antes = page->eval("return document.querySelector('[data-titulo-conversacion]')?.innerText ?? ''").get<std::string>();
  tecla("Up", "the conversation above");
  const std::string otra = page->eval("return document.activeElement?.querySelector('[data-titulo]')?.innerText ?? ''").get<std::string>();
  ASSERT_FALSE(otra.empty()) << foco_visible("rows");
  ASSERT_NE(otra, antes);
  tecla("Return", "switch to " + otra);
  ASSERT_TRUE(espera("document.querySelector('[data-titulo-conversacion]')?.innerText === " + Json(otra).dump(), 15s)) << texto();
  screenshot(*page, "teclado-6-otra.png");

  // A row's menu: the context-menu key opens it on its first item; arrows move; Escape closes it
  // and the focus is back on the row.
  ASSERT_TRUE(espera("!!document.activeElement?.matches('[data-sesion]')", 5s)) << foco_visible("the row after switching");
  tecla("shift+F10", "the row's menu");
  ASSERT_TRUE(espera("!!document.activeElement?.closest('[role=menu]')", 5s)) << foco_visible("menu");
  tecla("Down", "the menu's second item");
  EXPECT_TRUE(espera("!!document.activeElement?.closest('[role=menu]')", 5s)) << foco_visible("menu");
  screenshot(*page, "teclado-7-menu.png");
  tecla("Escape", "close the menu");
  EXPECT_TRUE(espera("!document.querySelector('[role=menu]') && !!document.activeElement?.matches('[data-sesion]')", 5s))
      << foco_visible("after the menu");
}

// Closed by its own "Cerrar" and brought back by the global shortcut, the window gives the focus
// back to where the user was, not to "Cerrar" (where one Enter would hide it again).
TEST_F(CaminoPorTeclado, AWindowClosedByItsButtonComesBackWithTheFocusWhereItWas) {
  ASSERT_TRUE(espera("document.activeElement?.matches('[data-pantalla=login] input')", 30s)) << foco_visible("sign-in");
  escribir(kUsuario);
  tecla("Tab", "sign-in, to the password");
  escribir(kClave);
  tecla("Return", "sign-in, sent");
  ASSERT_TRUE(espera("!!document.querySelector('[data-pantalla=chat]') && !document.querySelector('[data-pantalla-entrada]') && "
                     "document.querySelectorAll('[data-sesion]').length >= 3", 60s))
      << texto() << kav->log();
  ASSERT_TRUE(hasta("[data-sesion]", "Tab", "to the conversations")) << texto();
  tecla("Return", "open a conversation");
  ASSERT_TRUE(espera("!!document.querySelector('[data-titulo-conversacion]')", 15s)) << texto();
  ASSERT_TRUE(hasta("[data-composer] textarea", "Tab", "to the composer")) << texto();
  escribir("Hola");

  ASSERT_TRUE(hasta("[data-controles-ventana] [data-control=cerrar]", "Tab", "to Cerrar")) << texto();
  EXPECT_EQ(std::system("xdotool key --clearmodifiers Return"), 0);
  ASSERT_TRUE(wait_for([&] { return !x_is_viewable(ventana); }, 15s)) << "Cerrar did not hide the window";

  ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+shift+space"), 0);
  ASSERT_TRUE(wait_for([&] { return x_is_viewable(ventana); }, 15s)) << "the shortcut did not bring the window back\n" << kav->log();
  ASSERT_EQ(std::system(fmt::format("xdotool windowactivate --sync {}", ventana).c_str()), 0);
  ASSERT_TRUE(page->wait_until("return document.hasFocus()", 10s));
  EXPECT_TRUE(espera("document.activeElement?.matches('[data-composer] textarea') && document.activeElement.value === 'Hola'", 10s))
      << foco_visible("back from the shortcut");
  screenshot(*page, "teclado-8-vuelta.png");

  // Closed again from a field of the settings, and shown by the program the way the tray's
  // "Mostrar Kav·" shows it: the focus is back in that field.
  ASSERT_TRUE(hasta("[data-abrir-ajustes]", "shift+Tab", "to the settings button")) << texto();
  tecla("Return", "open the settings");
  ASSERT_TRUE(espera("!!document.querySelector('[data-panel-ajustes]') && !!document.activeElement?.closest('section[role=dialog]')", 10s))
      << foco_visible("settings open");
  ASSERT_TRUE(hasta_que("!!document.activeElement?.closest('section[role=dialog]') && !document.activeElement.closest('[data-controles-ventana]')",
                        "Tab", "inside the settings", 10));
  const std::string antes = foco_visible("inside the settings");
  page->eval("document.activeElement.setAttribute('data-foco-antes', ''); return true");
  ASSERT_TRUE(hasta("[data-controles-ventana] [data-control=cerrar]", "Tab", "to Cerrar from the settings")) << texto();
  EXPECT_EQ(std::system("xdotool key --clearmodifiers Return"), 0);
  ASSERT_TRUE(wait_for([&] { return !x_is_viewable(ventana); }, 15s)) << "Cerrar did not hide the window";
  page->eval("window.__KAV_IPC__.invoke('window_show_main'); return true");
  ASSERT_TRUE(wait_for([&] { return x_is_viewable(ventana); }, 15s)) << "the window did not come back\n" << kav->log();
  ASSERT_EQ(std::system(fmt::format("xdotool windowactivate --sync {}", ventana).c_str()), 0);
  ASSERT_TRUE(page->wait_until("return document.hasFocus()", 10s));
  EXPECT_TRUE(espera("document.activeElement?.hasAttribute('data-foco-antes')", 10s))
      << foco_visible("back from Mostrar") << " (it was on " << antes << ")";
}

// The connections editor opens only through the five-tap unlock, here by keyboard on the
// sign-in's heading: four presses do nothing, five open it on the active connection's "Usar
// esta"; saving a connection leaves the focus on its row, and closing gives it back to the heading.
TEST_F(CaminoPorTeclado, TheConnectionsEditorByKeyboardFromTheUnlockToSaving) {
  ASSERT_TRUE(espera("document.activeElement?.matches('[data-pantalla=login] input')", 30s)) << foco_visible("sign-in");
  const std::string titulo = "document.activeElement?.matches('[data-pantalla=login] h1') && "
                             "document.activeElement.innerText.trim() === 'Inicia sesión para continuar'";
  ASSERT_TRUE(hasta_que(titulo, "shift+Tab", "to the heading", 12)) << texto();
  const std::string dialogo = "!!document.querySelector('[role=dialog][aria-labelledby=titulo-conexiones]')";

  // Four quick presses (one X call, so they come well within 1.2 s of each other), then longer
  // than the gesture's 1.2 s without a press: that resets the count, and no editor opened.
  EXPECT_EQ(std::system("xdotool key --clearmodifiers Return space Return space"), 0);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(page->eval("return " + dialogo).get<bool>()) << "four presses opened the editor";
  EXPECT_TRUE(page->eval("return " + titulo).get<bool>()) << foco_visible("after four presses");

  EXPECT_EQ(std::system("xdotool key --clearmodifiers Return space Return Return space"), 0);
  ASSERT_TRUE(espera(dialogo, 10s)) << "five presses did not open the editor\n" << texto();
  ASSERT_TRUE(espera("document.activeElement?.matches('[role=dialog] [data-conexion] [role=radio]') && "
                     "document.activeElement.getAttribute('aria-label') === 'Usar esta'", 10s))
      << foco_visible("the editor opened");
  const std::string fila = page->eval("return document.activeElement.closest('[data-conexion]').dataset.conexion").get<std::string>();
  screenshot(*page, "teclado-9-conexiones.png");

  // Edit that connection and save it with Enter in its name field.
  ASSERT_TRUE(hasta("[role=dialog] [data-conexion=" + Json(fila).dump() + "] button[aria-label=Editar]", "Tab", "to Editar", 6)) << texto();
  tecla("Return", "edit the connection");
  ASSERT_TRUE(espera("document.activeElement?.matches('[data-editor-conexion] input')", 10s)) << foco_visible("the connection's form");
  tecla("Return", "save");
  ASSERT_TRUE(espera("!document.querySelector('[data-editor-conexion]')", 15s)) << texto() << kav->log();
  EXPECT_TRUE(espera("document.activeElement?.matches('[role=dialog] [data-conexion=" + Json(fila).dump() + "] [role=radio]')", 10s))
      << foco_visible("after saving");

  tecla("Escape", "close the editor");
  ASSERT_TRUE(espera("!(" + dialogo + ")", 10s)) << texto();
  EXPECT_TRUE(espera(titulo, 5s)) << foco_visible("the editor closed");
}

// The first start of an account holder: the wizard opens with the focus on "Continuar" and,
// step after step by Enter alone, the focus stays on a control of the wizard.
class PrimerUsoPorTeclado : public CaminoPorTeclado {
 protected:
  std::vector<std::string> argumentos_del_agente() const override { return {"--titular"}; }
  Json configuracion_extra() const override { return {{"ui", {{"configuracion_inicial_vista", false}}}}; }
};

TEST_F(PrimerUsoPorTeclado, TheWizardStartsOnContinuarAndKeepsTheFocusOnItsControls) {
  ASSERT_TRUE(espera("document.activeElement?.matches('[data-pantalla=login] input')", 30s)) << foco_visible("sign-in");
  escribir(kUsuario);
  tecla("Tab", "sign-in, to the password");
  escribir(kClave);
  tecla("Return", "sign-in, sent");
  ASSERT_TRUE(espera("document.querySelector('[data-pantalla=asistente]')?.dataset.paso === 'idioma'", 60s)) << texto() << kav->log();
  EXPECT_TRUE(espera("document.activeElement?.matches('[data-continuar]')", 10s)) << foco_visible("the wizard opened");
  screenshot(*page, "teclado-10-asistente.png");
  for (const char* siguiente : {"tema", "asistente", "herramientas"}) {
    tecla("Return", std::string("on to ") + siguiente);
    ASSERT_TRUE(espera("document.querySelector('[data-pantalla=asistente]')?.dataset.paso === " + Json(siguiente).dump(), 15s)) << texto();
    EXPECT_TRUE(espera("!!document.activeElement?.closest('[data-pantalla=asistente]') && document.activeElement.matches('button, input, [role=radio], [tabindex]')", 5s))
        << foco_visible(std::string("the step ") + siguiente);
    // The step's own name field may take the focus; Continuar is one Tab away at most.
    if (!page->eval("return document.activeElement.matches('[data-continuar]')").get<bool>())
      ASSERT_TRUE(hasta("[data-continuar]", "Tab", std::string("to Continuar on ") + siguiente, 20)) << texto();
  }
}

}  // namespace

