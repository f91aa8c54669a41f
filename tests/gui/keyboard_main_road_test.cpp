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
    agent = std::make_unique<FakeAgentProcess>(box);
    box.store_config(configuracion_de_prueba(*agent));
    auto running = start_kav(KAV_BINARY, box);
    kav = std::move(running.process);
    page = std::move(running.page);
    std::optional<XWindowInfo> w;
    ASSERT_TRUE(wait_for([&] { return (w = x_window_titled(kav->pid(), "Kav·", 0)) && w->viewable && w->width > 600; }, 30s));
    ventana = w->id;
    ASSERT_EQ(std::system(fmt::format("xdotool windowactivate --sync {}", ventana).c_str()), 0);
    ASSERT_TRUE(page->wait_until("return document.hasFocus()", 10s)) << "the window never took the keyboard";
  }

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

}  // namespace
