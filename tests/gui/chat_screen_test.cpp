// The chat screen of the real program against the fake agent: sign in, the seeded
// conversations, one opened with its messages, a message sent and its reply shown as
// Markdown, then a running turn stopped from the composer. Each step leaves a screenshot
// in gui-artifacts/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

// The composer's stop button: labelled while there is text to send, worded when empty.
constexpr const char* kDetener =
    "const detener = () => [...document.querySelectorAll('[data-composer] button')].find(b =>"
    "  b.getAttribute('aria-label') === 'Detener' || b.innerText.trim() === 'Detener');";

class PantallaChat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    agent = std::make_unique<FakeAgentProcess>(box);
  }

  void start() {
    box.store_config(configuracion_de_prueba(*agent));
    auto running = start_kav(KAV_BINARY, box);
    kav = std::move(running.process);
    page = std::move(running.page);
  }

  std::string texto() { return page->eval("return document.body.innerText").get<std::string>(); }

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

}  // namespace

TEST_F(PantallaChat, SignInOpenAConversationSendAndReadTheReplyAsMarkdown) {
  start();
  enviar_inicio_de_sesion(*page);

  // The seeded conversations of the agent, grouped in the sidebar.
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-sesion=\"20251210_160000_dk03\"]') && "
                               "!document.querySelector('[data-pantalla-entrada]')",
                               60s))
      << texto() << kav->log();
  EXPECT_NE(texto().find("Facturas de noviembre"), std::string::npos);
  EXPECT_NE(texto().find("Letra de la canción"), std::string::npos);
  screenshot(*page, "chat-1-conversaciones.png");

  // One conversation opened with its messages.
  page->eval("document.querySelector('[data-sesion=\"20251210_160000_dk03\"]').click(); return true");
  ASSERT_TRUE(page->wait_until("const l = document.querySelector('[data-lista-mensajes]');"
                               "return !!l && l.innerText.includes('Recibido, lo archivo con la factura F-2025-318.')",
                               30s))
      << texto();
  EXPECT_NE(texto().find("Revisa las facturas de noviembre"), std::string::npos);
  screenshot(*page, "chat-2-conversacion.png");

  // The sign-in stored the key its dashboard revealed; the gateway's health probe accepts it.
  ASSERT_TRUE(page->wait_until("return !document.body.innerText.includes('Sin conexión')", 30s)) << texto();

  // A message sent in a conversation started here; the reply arrives and is drawn as Markdown.
  page->eval("document.querySelector('[data-nueva-sesion]').click(); return true");
  ASSERT_TRUE(page->wait_until("const s = document.querySelector('[data-pantalla=chat]').dataset.session;"
                               "return !!s && s !== '20251210_160000_dk03' && !!document.querySelector('[data-composer] textarea')",
                               30s))
      << texto();
  page->eval(std::string(kEscribir) +
             "const campo = document.querySelector('[data-composer] textarea');"
             "escribir(campo, 'Resume en **negrita** el total y usa `F-2025-318`');"
             "return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
  page->eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
  ASSERT_TRUE(page->wait_until(
      "return [...document.querySelectorAll('[data-rol=assistant]')].some(m =>"
      "  [...m.querySelectorAll('strong')].some(s => s.textContent === 'negrita') &&"
      "  [...m.querySelectorAll('code')].some(c => c.textContent === 'F-2025-318') &&"
      "  m.innerText.includes('He leído tu mensaje')) &&"
      "  [...document.querySelectorAll('[data-rol=user]')].some(u => u.innerText.includes('negrita'))",
      60s))
      << texto() << kav->log();
  screenshot(*page, "chat-3-respuesta.png");

  // A turn whose stream stays open is running until the user stops it.
  page->eval(std::string(kEscribir) +
             "escribir(document.querySelector('[data-composer] textarea'), 'Cuéntame la historia entera [colgado]');"
             "return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
  page->eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
  ASSERT_TRUE(page->wait_until(std::string(kDetener) + "return !!detener()", 30s))
      << texto();
  screenshot(*page, "chat-4-en-curso.png");
  page->eval(std::string(kDetener) + "detener().click(); return true");
  ASSERT_TRUE(page->wait_until(std::string(kDetener) + "return !detener()", 30s))
      << texto() << kav->log();
  screenshot(*page, "chat-5-detenido.png");
}
