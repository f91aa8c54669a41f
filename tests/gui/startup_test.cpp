// The start of the real program: the page's bridge brings the stored configuration at
// document start, so the first screen is drawn in the stored language without waiting for
// a read; a reload of the page starts from the configuration as it is then, not as it was
// when the window was made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

// The language of the configuration the bridge brought, or "" when it brought none.
constexpr const char* kLocaleDelPuente =
    "const t = window.__KAV_IPC__ && window.__KAV_IPC__.arranque;"
    "return typeof t === 'string' ? String(JSON.parse(t).ui.locale) : ''";

// The sign-in screen in English, with the document's language at the moment it first showed.
constexpr const char* kLoginEnIngles =
    "const b = [...document.querySelectorAll('[data-pantalla=login] button[type=submit]')];"
    "return b.some(x => x.textContent.trim() === 'Sign in') && document.documentElement.lang === 'en'";

class Arranque : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    // Tour and wizard seen, no session kept, English stored: the start lands on the sign-in.
    box.store_config({{"runtime", {{"auto_launch", false}}},
                      {"ui",
                       {{"locale", "en"},
                        {"onboarding_visto", true},
                        {"configuracion_inicial_vista", true},
                        {"start_with_system_applied", true}}}});
    auto running = start_kav(KAV_BINARY, box, {}, "kav.log");
    kav = std::move(running.process);
    page = std::move(running.page);
  }

  std::string texto() { return page->eval("return document.body.innerText").get<std::string>(); }

  Sandbox box;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

TEST_F(Arranque, LaPaginaEmpiezaConLaConfiguracionGuardadaYUnaRecargaConLaDeEseMomento) {
  ASSERT_EQ(page->eval(kLocaleDelPuente), Json("en"));
  ASSERT_TRUE(page->wait_until(kLoginEnIngles, 30s)) << texto();
  // A start at the default log level says nothing of facilities this platform lacks: nothing
  // there for the user to act on.
  EXPECT_THAT(kav->log(), ::testing::Not(::testing::HasSubstr("not available on Linux yet"))) << kav->log();
  ASSERT_NO_THROW(screenshot(*page, "arranque-login-en.png"));

  // The language changes through the page's own save, then the page loads again: its bridge
  // now brings Galician, and the sign-in screen is drawn in it.
  page->eval(
      "window.__guardado = null;"
      "window.__KAV_IPC__.invoke('get_config').then(c => { c.ui.locale = 'gl';"
      "  return window.__KAV_IPC__.invoke('update_config', {config: c}); })"
      ".then(c => { window.__guardado = c.ui.locale; }, e => { window.__guardado = 'error: ' + JSON.stringify(e); });"
      "return true");
  ASSERT_TRUE(page->wait_until("return window.__guardado !== null", 10s));
  ASSERT_EQ(page->eval("return window.__guardado"), Json("gl"));
  page->eval("location.reload(); return true");
  ASSERT_TRUE(page->wait_until("return !window.__guardado && !!window.__KAV_IPC__", 30s));
  EXPECT_EQ(page->eval(kLocaleDelPuente), Json("gl"));
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-pantalla=login]') &&"
                               " document.documentElement.lang === 'gl'",
                               30s))
      << texto();
  ASSERT_NO_THROW(screenshot(*page, "arranque-login-gl-recargada.png"));
}

// The program names first the family the engine draws the page's "system-ui, sans-serif"
// with, so the font matcher's first answer is the one kept (the start's font matching halves).
// What the user sees must not change: text in the page's own family has the width it has in
// the generic names, in every weight, size and slant, while a serif family's does not.
TEST_F(Arranque, LaFamiliaQueElProgramaNombraEsLaQueElMotorDibujaConLosNombresGenericos) {
  ASSERT_TRUE(page->wait_until(kLoginEnIngles, 30s)) << texto();
  const Json r = page->eval(R"(
    const familia = getComputedStyle(document.documentElement).getPropertyValue('--familia-del-sistema').trim();
    const cuerpo = getComputedStyle(document.body).fontFamily;
    const ancho = (f, peso, tam, estilo) => {
      const s = document.createElement('span');
      s.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap;font-family:' + f +
        ';font-weight:' + peso + ';font-size:' + tam + 'px;font-style:' + estilo;
      s.textContent = 'Kav· conversación 0123 WWiil ¿Qué? — Sign in';
      document.body.appendChild(s);
      const w = s.getBoundingClientRect().width;
      s.remove();
      return w;
    };
    const distintas = [];
    let conSerif = 0;
    for (const peso of [400, 500, 600, 700])
      for (const tam of [12, 13, 14, 16, 20])
        for (const estilo of ['normal', 'italic']) {
          const propia = ancho(cuerpo, peso, tam, estilo);
          if (propia !== ancho('system-ui, sans-serif', peso, tam, estilo)) distintas.push([peso, tam, estilo]);
          if (propia !== ancho('serif', peso, tam, estilo)) conSerif++;
        }
    return {familia, cuerpo, distintas, conSerif};
  )");
  const std::string familia = r["familia"].get<std::string>();
  ASSERT_FALSE(familia.empty()) << r.dump();
  EXPECT_EQ(r["cuerpo"].get<std::string>().rfind(familia, 0), 0u) << r.dump();
  EXPECT_EQ(r["distintas"], Json::array()) << r.dump();
  EXPECT_EQ(r["conSerif"], Json(40)) << r.dump();
}

// Painted in software the page is told so at document start, and a breathing face then has no
// layer of its own: moving one made the engine repaint everything beside and below it.
TEST(ArranqueSinComposicion, LaPaginaLoSabeYLasCarasRespiranSinCapaPropia) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
  Sandbox box;
  box.store_config({{"runtime", {{"auto_launch", false}}},
                    {"ui", {{"onboarding_visto", true}, {"configuracion_inicial_vista", true}, {"start_with_system_applied", true}}}});
  auto kav = start_kav(KAV_BINARY, box, {{"KAV_HARDWARE_ACCELERATION", "never"}}, "kav.log");
  EXPECT_EQ(kav.page->eval("return window.__KAV_IPC__.compuesta"), Json(false));
  ASSERT_TRUE(kav.page->wait_until("return document.querySelectorAll('[data-pantalla=login] svg[data-cara-avatar]').length > 0", 30s));
  EXPECT_EQ(kav.page->eval("return [...document.querySelectorAll('svg[data-cara-avatar]')]"
                           ".filter(s => s.style.willChange === 'transform' || s.style.transform !== '').length"),
            Json(0));
}

}  // namespace
