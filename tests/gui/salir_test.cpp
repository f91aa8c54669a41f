// Quitting from the tray while a reply is still streaming: the program stops its run task
// and the call the page is waiting on, and ends with zero. In the sanitizer build of the GUI
// suites (scripts/sanitizer-tests --gui) the same exit also runs the leak check and any
// use of the dispatcher or the state after they went would abort it.
#include <gtest/gtest.h>

#include "con_agente.hpp"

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

}  // namespace
