// Quitting from the tray while a reply is still streaming: the program stops its run task
// and the call the page is waiting on, and ends with zero. In the sanitizer build of the GUI
// suites (scripts/sanitizer-tests --gui) the same exit also runs the leak check and any
// use of the dispatcher or the state after they went would abort it.
#include <gtest/gtest.h>

#include <fstream>

#include "with_agent.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

class Salir : public ConAgente {
 protected:
  // Pauses between the agent's events, so the quit lands in the middle of the reply.
  std::vector<std::string> argumentos_del_agente() const override { return {"--pausa", "400-900"}; }
};

TEST_F(Salir, SalirDuringAStreamingReplyEndsWithZero) {
  ASSERT_NO_THROW(iniciar_sesion(*page)) << kav->log();
  clic("[data-nueva-sesion]");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-pantalla=chat]')?.dataset.session && "
                     "!!document.querySelector('[data-composer] textarea')"))
      << texto();
  page->eval(std::string(kEscribir) +
             "escribir(document.querySelector('[data-composer] textarea'), 'Una respuesta larga, por favor');"
             "return true");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
  clic("[data-composer] button[aria-label=\"Enviar\"]");
  // The run is live: its stop button is up and part of the reply is drawn.
  ASSERT_TRUE(pagina("return [...document.querySelectorAll('[data-composer] button')].some(b =>"
                     "  b.getAttribute('aria-label') === 'Detener' || b.innerText.trim() === 'Detener') && "
                     "!!document.querySelector('[data-lista-mensajes] [data-rol=assistant][data-vivo]')",
                     60s))
      << texto() << "\n" << kav->log();
  // A call still unanswered when the quit comes: the agent's conversations, read again.
  page->eval("window.__KAV_IPC__.invoke('list_sessions', {}).catch(() => {}); return true");

  ASSERT_TRUE(wait_for([] { return !tray_menu_labels().empty(); }, 30s)) << "no tray menu on the session bus";
  ASSERT_TRUE(tray_menu_click("Salir"));
  const auto code = kav->wait(60s);
  ASSERT_TRUE(code.has_value()) << "Salir did not end the program\n" << kav->log();
  EXPECT_EQ(*code, 0) << kav->log();
}

// The run is not over when the program quits: the agent goes on with it, the run's record
// stays in "runs_en_curso.json", and after the next start the conversation shows the whole
// reply once the agent has finished it. At the agent's slow pace and at a slower one.
class SalirYVolver : public ConAgente, public ::testing::WithParamInterface<const char*> {
 protected:
  std::vector<std::string> argumentos_del_agente() const override { return {"--pausa", GetParam()}; }
};

TEST_P(SalirYVolver, AReplyCutByQuittingShowsWholeAfterTheNextStart) {
  ASSERT_NO_THROW(iniciar_sesion(*page)) << kav->log();
  std::string id;
  ASSERT_NO_THROW(id = abrir_conversacion_nueva(*page)) << texto();
  ASSERT_FALSE(id.empty());
  const std::string mensaje = "Cuéntamelo despacio [largo]";
  // The fake agent's reply to a [largo] message: its greeting, the message, then forty parts.
  const std::string principio = "He leído tu mensaje: " + mensaje;
  const std::string final_ = "parte38 parte39 parte40";
  page->eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), " +
             Json(mensaje).dump() + "); return true");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
  clic("[data-composer] button[aria-label=\"Enviar\"]");
  // The first words are drawn.
  ASSERT_TRUE(pagina("const v = document.querySelector('[data-lista-mensajes] [data-rol=assistant][data-vivo]');"
                     "return !!v && v.innerText.includes('Hola')",
                     60s))
      << texto() << "\n" << kav->log();

  ASSERT_TRUE(wait_for([] { return !tray_menu_labels().empty(); }, 30s)) << "no tray menu on the session bus";
  ASSERT_TRUE(tray_menu_click("Salir"));
  const auto code = kav->wait(60s);
  ASSERT_TRUE(code.has_value()) << "Salir did not end the program\n" << kav->log();
  EXPECT_EQ(*code, 0) << kav->log();
  {
    std::ifstream in(box.data_dir() / "runs_en_curso.json");
    ASSERT_TRUE(in) << "no store of runs in progress after the quit";
    const Json store = Json::parse(in);
    EXPECT_TRUE(store.contains(id)) << "the quit forgot the run: " << store.dump();
  }

  page.reset();
  arrancar();
  if (!pagina("return !!document.querySelector('[data-nueva-sesion]') && !document.querySelector('[data-pantalla-entrada]')",
              20s))
    ASSERT_NO_THROW(iniciar_sesion(*page)) << kav->log();
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-sesion=' + JSON.stringify(" + Json(id).dump() + ") + ']')", 30s))
      << texto();
  clic("[data-sesion=\"" + id + "\"]");
  ASSERT_TRUE(pagina("return document.querySelector('[data-pantalla=chat]')?.dataset.session === " + Json(id).dump(), 30s))
      << texto();
  // The whole reply, in the conversation's list and no longer live, once the agent is done.
  const std::string completa =
      "[...document.querySelectorAll('[data-lista-mensajes] [data-rol=assistant]')].some(m =>"
      "  !m.hasAttribute('data-vivo') && m.innerText.includes(" + Json(principio).dump() + ") &&"
      "  m.innerText.includes(" + Json(final_).dump() + "))";
  ASSERT_TRUE(pagina("return " + completa, 120s)) << texto() << "\n" << kav->log();
  // The list is read again once the run has ended: the user's message, stored by the agent
  // with the reply, comes back too, and the reply stays through the later reads.
  const std::string pregunta =
      "[...document.querySelectorAll('[data-lista-mensajes] [data-rol=user]')].some(m => m.innerText.includes(" +
      Json(mensaje).dump() + "))";
  EXPECT_TRUE(pagina("return " + pregunta, 20s)) << texto();
  page->eval("await new Promise(r => setTimeout(r, 3000)); return true");
  EXPECT_TRUE(page->eval("return " + completa + " && " + pregunta).get<bool>()) << texto();
  screenshot(*page, std::string("salir-y-volver-") + (std::string(GetParam()) == "400-900" ? "lento" : "muy-lento") + ".png");
  EXPECT_TRUE(wait_for(
      [&] {
        std::ifstream in(box.data_dir() / "runs_en_curso.json");
        return in && !Json::parse(in).contains(id);
      },
      30s))
      << "the record of a run that ended stays";
}

INSTANTIATE_TEST_SUITE_P(Ritmos, SalirYVolver, ::testing::Values("400-900", "900-1500"));

}  // namespace
