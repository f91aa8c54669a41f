// The settings in the real program against the fake agent: opened from the chat, the
// account section shows the person's name and open sign-in sessions, the whole window
// follows a change of language, a new global shortcut is recorded and works, another
// device's session is closed, diagnostics run, and signing out leads to the sign-in screen, where a connection is added and removed. Each
// step leaves a screenshot in gui-artifacts/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "with_agent.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOtroDispositivo = "a1b2c3d4e5f60718";  // "Chrome en Windows"

class Ajustes : public ConAgente {
 protected:

  // Shows one section of the settings through its button in the section column.
  void seccion(const std::string& clave) {
    const std::string boton = "document.querySelector('[data-seccion-nav=" + clave + "]')";
    ASSERT_TRUE(espera("!!" + boton)) << clave << "\n" << texto();
    page->eval(boton + ".click(); return true");
    ASSERT_TRUE(espera("!!document.querySelector('[data-seccion-nav=" + clave + "][aria-current=page]')")) << clave;
  }
  std::string texto() { return page->eval("return document.body.innerText").get<std::string>(); }
  bool espera(const std::string& condicion, std::chrono::seconds tope = 30s) { return page->wait_until("return " + condicion, tope); }
  // Clicks the first button inside `dentro` whose text (trimmed) is `rotulo`.
  void pulsar(const std::string& dentro, const std::string& rotulo) {
    ASSERT_TRUE(page->eval("const b = [...document.querySelectorAll(" + Json(dentro + " button").dump() +
                           ")].find(b => b.textContent.trim() === " + Json(rotulo).dump() +
                           "); if (!b) return false; b.click(); return true")
                    .get<bool>())
        << rotulo << "\n" << texto();
  }

};

TEST_F(Ajustes, AccountLanguageSessionsDiagnosticsSignOutAndConnections) {
  iniciar_sesion(*page);
  page->eval("document.querySelector('[data-abrir-ajustes]').click(); return true");
  ASSERT_TRUE(espera("!!document.querySelector('[data-seccion-nav=ui][aria-current=page]')")) << texto();
  seccion("session");
  const std::string campoNombre = "document.querySelector('[data-bloque-cuenta=nombre] input')";
  ASSERT_TRUE(espera("!!" + campoNombre + " && " + campoNombre + ".value === 'Ana García' && " +
                     "document.querySelectorAll('[data-sesion-abierta]').length === 3"))
      << texto() << kav->log();
  EXPECT_NE(texto().find("Consumo de tu plan este mes"), std::string::npos);
  EXPECT_NE(texto().find("42 %"), std::string::npos);
  screenshot(*page, "ajustes-1-cuenta.png");

  // The theme and the language apply to the whole window, the panel included, and are saved.
  seccion("ui");
  page->eval("[...document.querySelectorAll('[data-seccion-ajustes=ui] [role=radio]')].find(r => r.textContent === 'Claro').click(); return true");
  ASSERT_TRUE(espera("document.documentElement.classList.contains('light') && "
                     "document.querySelector('[data-autoguardado]').dataset.autoguardado === 'guardado'"))
      << texto();
  screenshot(*page, "ajustes-1b-tema-claro.png");
  // The language is a drop-down; React hears a change only through the element's own value setter.
  const auto elegirIdioma = [&](const std::string& codigo) {
    page->eval("const s = [...document.querySelectorAll('[data-seccion-ajustes=ui] select')].find(x => x.querySelector('option[value=\"" + codigo +
               "\"]'));Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, '" + codigo +
               "');s.dispatchEvent(new Event('change', { bubbles: true })); return true");
  };
  elegirIdioma("en");
  ASSERT_TRUE(espera("document.documentElement.lang === 'en' && document.body.innerText.includes('Settings › Interface')")) << texto();
  seccion("session");
  ASSERT_TRUE(espera("document.body.innerText.includes('Your name') && document.body.innerText.includes('Open sessions')")) << texto();
  screenshot(*page, "ajustes-2-ingles.png");
  seccion("ui");
  elegirIdioma("es");
  ASSERT_TRUE(espera("document.documentElement.lang === 'es' && document.body.innerText.includes('Ajustes › Interfaz')")) << texto();

  // A new global shortcut is recorded: registered by the program, stored, and it works.
  page->eval(R"(
    window.__atajos = 0;
    window.__KAV_IPC__.listen('kav:atajo-global', () => { window.__atajos += 1; });
    const b = document.querySelector('[data-atajo-global] button');
    b.scrollIntoView(); b.focus(); b.click();
    return true;)");
  ASSERT_TRUE(espera("!!document.querySelector('[data-atajo-global] button[data-grabando]')")) << texto();
  page->eval("document.querySelector('[data-atajo-global] button').dispatchEvent(new KeyboardEvent('keydown', "
             "{ code: 'KeyK', key: 'k', ctrlKey: true, altKey: true, bubbles: true })); return true");
  // The indicator already reads "Guardado" from the theme, so wait for the stored value itself.
  ASSERT_TRUE(espera("document.querySelector('[data-atajo-global]').dataset.atajoGlobal === 'CommandOrControl+Alt+K' && "
                     "(await window.__KAV_IPC__.invoke('get_config')).ui.atajo_global === 'CommandOrControl+Alt+K'"))
      << texto() << kav->log();
  EXPECT_NE(texto().find("Ctrl + Alt + K"), std::string::npos);
  screenshot(*page, "ajustes-1c-atajo.png");
  ASSERT_EQ(std::system("xdotool key ctrl+alt+k"), 0);
  EXPECT_TRUE(espera("window.__atajos > 0", 15s)) << kav->log();

  // Another device's session is closed on the server and leaves the list.
  seccion("session");
  pulsar(std::string("[data-sesion-abierta=\"") + kOtroDispositivo + "\"]", "Cerrar");
  ASSERT_TRUE(espera(std::string("!document.querySelector('[data-sesion-abierta=\"") + kOtroDispositivo +
                     "\"]') && document.querySelectorAll('[data-sesion-abierta]').length === 2"))
      << texto() << agent->log();
  screenshot(*page, "ajustes-3-sesion-cerrada.png");

  // Diagnostics, after five taps on the title.
  page->eval("const h = [...document.querySelectorAll('section[role=dialog] h2')].find(h => h.textContent.startsWith('Ajustes'));"
             "for (let i = 0; i < 5; i++) h.click(); return true");
  ASSERT_TRUE(espera("!!document.querySelector('[data-seccion-nav=diagnostics][aria-current=page]') && "
                     "!!document.querySelector('[data-seccion-ajustes=diagnostics]')"))
      << texto();
  pulsar("[data-seccion-ajustes=diagnostics]", "Ejecutar diagnóstico");
  ASSERT_TRUE(espera("['ok', 'fail', 'absent'].includes(document.querySelector('[data-sonda=connection]').dataset.estado)", 60s))
      << texto();
  EXPECT_EQ(page->eval("return document.querySelector('[data-sonda=conversations]').dataset.estado").get<std::string>(), "ok");
  EXPECT_EQ(page->eval("return document.querySelector('[data-sonda=capabilities]').dataset.estado").get<std::string>(), "ok");
  page->eval("document.querySelector('[data-seccion-ajustes=diagnostics]').scrollIntoView(); return true");
  screenshot(*page, "ajustes-4-diagnostico.png");

  // Signing out from the open settings leads to the sign-in screen (the settings' own step
  // back in history must not bring the chat route back).
  seccion("session");
  page->eval("document.querySelector('[data-bloque-cuenta=salir]').scrollIntoView(); return true");
  pulsar("[data-bloque-cuenta=salir]", "Cerrar sesión");
  const bool fuera = espera("document.body.innerText.includes('Inicia sesión para continuar')");
  screenshot(*page, "ajustes-5-fuera.png");
  ASSERT_TRUE(fuera) << texto() << page->eval("return location.hash").dump();

  // There, a connection is added and removed in the connections editor.
  page->eval("const h = [...document.querySelectorAll('h1, h2')].find(h => h.textContent.includes('Inicia sesión para continuar'));"
             "for (let i = 0; i < 5; i++) h.click(); return true");
  ASSERT_TRUE(espera("!!document.querySelector('[aria-labelledby=titulo-conexiones]')")) << texto();
  pulsar("[aria-labelledby=titulo-conexiones]", "Añadir conexión");
  ASSERT_TRUE(espera("!!document.querySelector('[data-editor-conexion]')"));
  page->eval(std::string(kEscribir) +
             "const c = [...document.querySelectorAll('[data-editor-conexion] input:not([type=number])')];"
             "escribir(c[0], 'Oficina'); escribir(c[1], '127.0.0.1'); escribir(c[2], '127.0.0.1'); return true");
  pulsar("[data-editor-conexion]", "Guardar");
  ASSERT_TRUE(espera("[...document.querySelectorAll('[data-conexion]')].some(f => f.textContent.includes('Oficina'))")) << texto();
  screenshot(*page, "ajustes-6-conexion-anadida.png");
  page->eval("const f = [...document.querySelectorAll('[data-conexion]')].find(f => f.textContent.includes('Oficina'));"
             "f.querySelector('button[aria-label=Borrar]').click(); return true");
  ASSERT_TRUE(espera("![...document.querySelectorAll('[data-conexion]')].some(f => f.textContent.includes('Oficina'))")) << texto();
  screenshot(*page, "ajustes-7-conexion-borrada.png");
}

// A colour chosen in the chat screen's settings shows at once; closing the settings right
// away takes the preview back, and the save that still follows brings the colour again.
TEST_F(Ajustes, AccentPreviewUndoneOnCloseThenSaved) {
  iniciar_sesion(*page);
  page->eval("document.querySelector('[data-abrir-ajustes]').click(); return true");
  ASSERT_TRUE(espera("!!document.querySelector('[data-seccion-ajustes=ui] input[type=color]')")) << texto();
  const std::string pintado = "document.documentElement.style.getPropertyValue('--color-rose-500')";
  const std::string antes = page->eval("return " + pintado + ".trim()").get<std::string>();
  // Change and close in one task, well inside the save's delay however slow the machine is.
  // Observer callbacks come later than the changes, so each change is read from the value it replaced.
  ASSERT_TRUE(page->eval("window.__acentos = [];"
                         "const antes = (t) => ((t || '').match(/--color-rose-500:\\s*([^;]*)/) || [, ''])[1].trim();"
                         "new MutationObserver((rs) => rs.forEach((r) => window.__acentos.push(antes(r.oldValue))))"
                         "  .observe(document.documentElement, { attributes: true, attributeOldValue: true, attributeFilter: ['style'] });"
                         "const i = document.querySelector('[data-seccion-ajustes=ui] input[type=color]');"
                         "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, '#2255aa');"
                         "i.dispatchEvent(new Event('input', { bubbles: true }));"
                         "const b = [...document.querySelectorAll('section[role=dialog] button')]"
                         "  .find(b => b.textContent.trim() === 'Volver al chat');"
                         "if (!b) return false; b.click(); return true")
                  .get<bool>())
      << texto();
  ASSERT_TRUE(espera("!document.querySelector('section[role=dialog]') && "
                     "(await window.__KAV_IPC__.invoke('get_config')).ui.accent_color === '#2255aa' && " +
                     pintado + " !== " + Json(antes).dump()))
      << texto() << kav->log();
  screenshot(*page, "ajustes-8-acento-guardado.png");

  // What the page painted, in order: the preview, the stored colour again, then the saved one.
  std::vector<std::string> pasos;
  for (const auto& v : page->eval("return [...window.__acentos, " + pintado + ".trim()]").get<std::vector<std::string>>())
    if (pasos.empty() || pasos.back() != v) pasos.push_back(v);
  const std::string nuevo = page->eval("return " + pintado + ".trim()").get<std::string>();
  EXPECT_EQ(pasos, (std::vector<std::string>{antes, nuevo, antes, nuevo}));
}

}  // namespace
