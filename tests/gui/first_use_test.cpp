// A first start of an account holder in the real program against the fake agent: the
// first-use wizard walked step by step (a screenshot each in gui-artifacts/), and the
// language and look chosen in it still in force after the program is started again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "with_agent.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

// Two runs of the program share this fixture, which starts the agent with --titular and stores
// ui.configuracion_inicial_vista as false, so that signing in leads to the wizard instead of the
// chat. Each test drives the page with clicks and typed text, and waits for a step to be on screen
// before acting in it, because the page changes in its own time. What must outlast the process is
// checked by ending it, waiting for its exit and calling arrancar(). The first test also polls the
// configuration on disk before that restart.
class PrimerUso : public ConAgente {
 protected:
  std::vector<std::string> argumentos_del_agente() const override { return {"--titular"}; }
  Json configuracion_extra() const override { return {{"ui", {{"configuracion_inicial_vista", false}}}}; }
  // Only builds the script; pagina runs it. Json(clave).dump() adds the quotes and escapes, so
  // en_paso("tema") ends in === "tema". With no wizard on screen the ?. gives undefined and the
  // comparison is false rather than an error. There is no closing semicolon, so a caller can
  // append a further && condition.
  static std::string en_paso(const std::string& clave) {
    return "return document.querySelector('[data-pantalla=asistente]')?.dataset.paso === " + Json(clave).dump();
  }

  // Reads the file anew on each call. A file that is absent, or caught half written, parses as
  // discarded without throwing and gives an empty object, so a polling caller just tries again.
  Json stored_ui() {
    std::ifstream in(box.data_dir() / "kav-config.json");
    const Json c = Json::parse(in, nullptr, false);
    if (c.is_discarded() || !c.contains("config") || !c["config"].contains("ui")) return Json::object();
    return c["config"]["ui"];
  }

};

}  // namespace

TEST_F(PrimerUso, AFirstStartGoesThroughTheWizardAndKeepsLanguageAndLook) {
  enviar_inicio_de_sesion(*page);
  ASSERT_TRUE(pagina(en_paso("idioma"), 60s)) << texto() << kav->log();
  screenshot(*page, "primer-uso-1-idioma.png");

  clic("[data-idioma=en]");
  ASSERT_TRUE(pagina("return document.querySelector('#titulo-asistente')?.textContent === 'Which language shall we speak?'"))
      << texto();
  clic("[data-continuar]");

  ASSERT_TRUE(pagina(en_paso("tema"))) << texto();
  clic("[data-modo=dark]");
  clic("[data-preset=retro]");
  // Mode and preset are separate choices, stored later as theme and theme_id, so each needs its
  // own sign that it took effect.
  ASSERT_TRUE(pagina("return document.documentElement.classList.contains('dark') && "
                     "document.querySelector('[data-preset=retro]').getAttribute('aria-checked') === 'true'"))
      << texto();
  screenshot(*page, "primer-uso-2-tema.png");
  clic("[data-continuar]");

  // The step's key alone does not prove its field is drawn, and the script below writes straight
  // into that input.
  ASSERT_TRUE(pagina(en_paso("asistente") + " && !!document.querySelector('input[name=nombre]')")) << texto();
  page->eval(std::string(kEscribir) + "escribir(document.querySelector('input[name=nombre]'), 'Lía'); return true");
  ASSERT_TRUE(pagina("return document.querySelector('input[name=nombre]').value === 'Lía'"));
  screenshot(*page, "primer-uso-3-asistente.png");
  clic("[data-continuar]");

  ASSERT_TRUE(pagina(en_paso("herramientas"))) << texto();
  screenshot(*page, "primer-uso-4-herramientas.png");
  clic("[data-continuar]");

  // Four pictures came before, so the three demos take 5, 6 and 7. The names after the loop have 8
  // and 9 written in: another demo would mean renumbering them.
  int n = 5;
  for (const char* demo : {"demo-presupuesto", "demo-infografia", "demo-recordatorio"}) {
    ASSERT_TRUE(pagina(en_paso(demo))) << texto();
    ASSERT_TRUE(pagina("return document.querySelector('[data-demo]')?.dataset.etapa === 'respondido'")) << texto();
    screenshot(*page, "primer-uso-" + std::to_string(n++) + "-" + demo + ".png");
    clic("[data-continuar]");
  }

  ASSERT_TRUE(pagina(en_paso("listo"))) << texto();
  // A missing row gives an empty string, not null, so get<std::string>() does not throw and the
  // expectation reports the failure.
  const auto fila = [&](const char* clave) {
    return page->eval(std::string("return document.querySelector('[data-resumen=") + clave + "]')?.textContent ?? ''")
        .get<std::string>();
  };
  EXPECT_NE(fila("idioma").find("English"), std::string::npos) << fila("idioma");
  EXPECT_NE(fila("tema").find("Retro 95 · Dark"), std::string::npos) << fila("tema");
  // Waited for, unlike the two rows above, so the name may arrive after the step is drawn.
  ASSERT_TRUE(pagina("return (document.querySelector('[data-resumen=asistente]')?.textContent ?? '').includes('Lía')"))
      << texto();
  screenshot(*page, "primer-uso-8-listo.png");
  clic("[data-continuar]");

  ASSERT_TRUE(pagina("return !document.querySelector('[data-pantalla=asistente]') && !!document.querySelector('[data-pantalla=chat]')"))
      << texto();
  // Reaching the chat does not show that the file is written, and the process is ended just below.
  // The four values come from one read, and each default is a failing value: a missing locale
  // gives "", which is not "en".
  ASSERT_TRUE(wait_for(
      [&] {
        const Json ui = stored_ui();
        return ui.value("configuracion_inicial_vista", false) && ui.value("locale", "") == "en" &&
               ui.value("theme", "") == "dark" && ui.value("theme_id", "") == "retro";
      },
      15s))
      << stored_ui().dump();

  // Started again: no wizard, and the language and look chosen in it.
  kav->terminate();
  // The old process must be gone before the next one starts on the stored configuration.
  ASSERT_TRUE(kav->wait(30s).has_value());
  arrancar();
  // Either screen will do, since language and look must hold whether or not the session survived.
  ASSERT_TRUE(pagina("return document.documentElement.lang === 'en' && document.documentElement.classList.contains('dark') && "
                     "(!!document.querySelector('[data-pantalla=chat]') || !!document.querySelector('[data-pantalla=login]'))",
                     60s))
      << texto();
  // One look is enough: the wait above already found the chat or the login drawn.
  EXPECT_EQ(page->eval("return !!document.querySelector('[data-pantalla=asistente]')"), false);
  screenshot(*page, "primer-uso-9-tras-reiniciar.png");
}

// The account holder skips the wizard, then edits the assistant in the settings: a bad name
// is refused before anything is sent, a good change is saved and shown again on reopening.
TEST_F(PrimerUso, TheAssistantIsEditedInTheSettings) {
  enviar_inicio_de_sesion(*page);
  ASSERT_TRUE(pagina(en_paso("idioma"), 60s)) << texto() << kav->log();
  // The button is found by its Spanish text, as no other language has been chosen in this test.
  // The script returns false when it is absent, which fails the assertion with the page's text.
  ASSERT_TRUE(page->eval("const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Omitir todo');"
                         "if (!b) return false; b.click(); return true")
                  .get<bool>())
      << texto();
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-pantalla=chat] [data-abrir-ajustes]')", 30s)) << texto();
  // Returns nothing because ASSERT_TRUE needs a void function. It ends once the role field exists,
  // so the caller can use the form at once; it serves again after the restart.
  const auto abrir_identidad = [&] {
    clic("[data-abrir-ajustes]");
    ASSERT_TRUE(pagina("return !!document.querySelector('[data-seccion-nav=personalizacion]')")) << texto();
    clic("[data-seccion-nav=personalizacion]");
    ASSERT_TRUE(pagina("return !!document.querySelector('[data-pestana=identidad]')")) << texto();
    clic("[data-pestana=identidad]");
    ASSERT_TRUE(pagina("return !!document.querySelector('#campo-identidad-rol')")) << texto();
  };
  abrir_identidad();

  page->eval(std::string(kEscribir) + "escribir(document.querySelector('#campo-identidad-nombre'), 'Lía <!--'); return true");
  // The format error appears beside the field while typing, before the save button is pressed.
  ASSERT_TRUE(pagina("return document.querySelector('[data-error-campo=\"identidad.nombre\"]')?.textContent === "
                     "'Ese formato no vale aquí.'"))
      << texto();
  clic("[data-guardar-asistente]");
  ASSERT_TRUE(pagina("return document.body.innerText.includes('Revisa los campos marcados')")) << texto();
  screenshot(*page, "asistente-1-invalido.png");

  // The name replaces the refused text, and the role is the value followed from here through the
  // greeting and the restart.
  page->eval(std::string(kEscribir) +
             "escribir(document.querySelector('#campo-identidad-nombre'), 'Lía');"
             "escribir(document.querySelector('#campo-identidad-rol'), 'Asistente de facturas'); return true");
  clic("[data-guardar-asistente]");
  ASSERT_TRUE(pagina("return document.body.innerText.includes('Guardado. Se notará en tu próxima conversación.') && "
                     "!document.querySelector('[data-guardar-asistente]')"))
      << texto();
  screenshot(*page, "asistente-2-guardado.png");
  ASSERT_TRUE(pagina("return (document.querySelector('[data-saludo-asistente]')?.textContent ?? '').includes('Asistente de facturas')"))
      << texto();

  // A fresh read of the record after a restart shows the saved role.
  kav->terminate();
  ASSERT_TRUE(kav->wait(30s).has_value());
  arrancar();
  // Waiting for either screen first matters: asked too early, the login check below would find
  // nothing and skip a sign-in that was needed.
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-pantalla=chat] [data-abrir-ajustes]') || "
                     "!!document.querySelector('[data-pantalla=login]')",
                     60s))
      << texto();
  if (page->eval("return !!document.querySelector('[data-pantalla=login]')").get<bool>()) enviar_inicio_de_sesion(*page);
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-pantalla=chat] [data-abrir-ajustes]')", 60s)) << texto();
  abrir_identidad();
  ASSERT_TRUE(pagina("return document.querySelector('#campo-identidad-rol').value === 'Asistente de facturas'")) << texto();
}
