// The recipe library in the real program against the fake agent: the agent's own skills
// decide what is offered, and a recipe chosen from the library lands in the open
// conversation's composer and is sent as the person's message. Each step leaves a
// screenshot in gui-artifacts/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "with_agent.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

class Recetas : public ConAgente {};

constexpr const char* kPrompt =
    "Prepara un presupuesto para [cliente] con estas partidas: [partidas]. Pásalo a PDF y envíaselo a [correo].";

}  // namespace

TEST_F(Recetas, ARecipeChosenInTheLibraryIsSentFromTheComposer) {
  ASSERT_NO_THROW(iniciar_sesion(*page)) << kav->log();
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-vista=recetas]') && !!document.querySelector('[data-nueva-sesion]')",
                     60s))
      << texto();
  // The recipe goes into the conversation that is open.
  clic("[data-nueva-sesion]");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-pantalla=chat]')?.dataset.session && "
                     "!!document.querySelector('[data-composer] textarea')"))
      << texto();
  const std::string sesion = page->eval("return document.querySelector('[data-pantalla=chat]').dataset.session").get<std::string>();

  clic("[data-vista=recetas]");
  // The fake agent's skills do not include the infographic one, so that recipe is not offered
  // once they are read.
  ASSERT_TRUE(pagina("return document.querySelectorAll('[data-receta-biblioteca]').length === 15 && "
                     "!document.querySelector('[data-receta-biblioteca=infografia]')"))
      << texto() << kav->log();
  EXPECT_NE(texto().find("Qué le puedes pedir"), std::string::npos);
  screenshot(*page, "recetas-1-biblioteca.png");

  clic("[data-receta-biblioteca=presupuesto]");
  ASSERT_TRUE(pagina("return !document.querySelector('[data-biblioteca-recetas]') && "
                     "document.querySelector('[data-composer] textarea')?.value === " + Json(kPrompt).dump(),
                     60s))
      << texto();
  EXPECT_EQ(page->eval("return document.querySelector('[data-pantalla=chat]').dataset.session").get<std::string>(), sesion);
  EXPECT_EQ(page->eval("const c = document.querySelector('[data-composer] textarea');"
                       "return c.value.slice(c.selectionStart, c.selectionEnd)")
                .get<std::string>(),
            "[cliente]");
  screenshot(*page, "recetas-2-compositor.png");

  ASSERT_TRUE(pagina("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]:not([disabled])')"));
  clic("[data-composer] button[aria-label=\"Enviar\"]");
  // A composer's text is not part of the page's text: the prompt there is the sent message.
  ASSERT_TRUE(pagina("return document.querySelector('[data-composer] textarea')?.value === '' && "
                     "document.body.innerText.includes(" + Json(kPrompt).dump() + ")",
                     60s))
      << texto() << kav->log();
  screenshot(*page, "recetas-3-enviada.png");
}
