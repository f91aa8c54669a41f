// Files in the chat screen of the real program against the fake agent: a file dropped on
// the window and a file from a work folder are attached and sent; the agent's reply names
// a document and an image, shown as a file card and a loaded thumbnail. Screenshots go to
// gui-artifacts/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

class ArchivosChat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    agent = std::make_unique<FakeAgentProcess>(box);
  }
  std::string texto() { return page->eval("return document.body.innerText").get<std::string>(); }

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

}  // namespace

TEST_F(ArchivosChat, DroppedAndWorkFolderFilesAreSentAndTheRepliesFilesShow) {
  const fs::path carpeta = box.home / "Obras";
  fs::create_directories(carpeta / "2025");
  std::ofstream(carpeta / "2025" / "presupuesto-obra.txt") << "Presupuesto: 1.250 EUR\n";
  const fs::path soltado = box.home / "Escritorio" / "plano-cocina.md";
  fs::create_directories(soltado.parent_path());
  std::ofstream(soltado) << "# Plano de la cocina\n";

  box.store_config(configuracion_de_prueba(*agent, {{"carpetas_de_trabajo",
                     {{{"id", "0b6f3c9e-5d7a-4e51-9a3c-2f1e8d7c6b5a"}, {"ruta", carpeta.string()}, {"nombre", "Obras"}}}}}));
  auto running = start_kav(KAV_BINARY, box);
  kav = std::move(running.process);
  page = std::move(running.page);

  iniciar_sesion(*page);
  abrir_conversacion_nueva(*page);

  // A path the page names by itself is not read: only a file dropped on the window is.
  page->eval("document.dispatchEvent(new CustomEvent('kav-ipc:event', {detail: JSON.stringify({"
             "  event: 'ventana:soltar-archivos', target: 'main',"
             "  payload: {tipo: 'soltar', rutas: ['/etc/passwd']}})}));"
             "return true");
  // A file dropped on the window: the window hands the page the dropped path, as its GTK
  // drop handler does, and the page reads it through the native side.
  page->drop_files({soltado.string()});
  ASSERT_TRUE(page->wait_until("return document.querySelector('[data-composer]').innerText.includes('plano-cocina.md')",
                               20s))
      << texto() << kav->log();
  EXPECT_EQ(page->eval("return document.querySelector('[data-composer]').innerText.includes('passwd')"), false)
      << texto();

  // A file of the work folder, found by its name after "@" and picked.
  page->eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), '@presupuesto');"
                                      "return true");
  ASSERT_TRUE(page->wait_until("return [...document.querySelectorAll('[data-menciones] [role=option]')]"
                               "  .some(o => o.innerText.includes('presupuesto-obra.txt'))",
                               20s))
      << texto();
  screenshot(*page, "archivos-1-mencion-carpeta.png");
  page->eval("[...document.querySelectorAll('[data-menciones] [role=option]')]"
             "  .find(o => o.innerText.includes('presupuesto-obra.txt')).click(); return true");
  ASSERT_TRUE(page->wait_until(
      "return document.querySelector('[data-composer]').innerText.includes('presupuesto-obra.txt')", 20s))
      << texto();
  screenshot(*page, "archivos-2-adjuntos.png");

  // Sent: both go up into the agent's inbox; the reply (the fake agent repeats the message)
  // names them, a document and an image of the agent's area.
  page->eval(std::string(kEscribir) +
             "escribir(document.querySelector('[data-composer] textarea'),"
             "  'Mira MEDIA:/opt/data/work/informe.pdf y MEDIA:/opt/data/images/grafico.png');"
             "return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
  page->eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
  ASSERT_TRUE(page->wait_until(
      "const r = [...document.querySelectorAll('[data-rol=assistant]')].pop();"
      "return !!r && r.innerText.includes('He leído tu mensaje') &&"
      "  r.innerText.includes('_plano-cocina.md') && r.innerText.includes('_presupuesto-obra.txt')",
      60s))
      << page->eval("return [...document.querySelectorAll('[data-rol]')].map(m => m.dataset.rol + ': ' + m.innerText).join('\\n---\\n')")
      << kav->log();
  ASSERT_TRUE(page->wait_until(
      "const r = [...document.querySelectorAll('[data-rol=assistant]')].pop();"
      "const tarjeta = r.querySelector('[data-tarjeta-archivo=\"/opt/data/work/informe.pdf\"]');"
      // The image is shown from a local address of its bytes, not from Base64 text kept in the page.
      "const img = [...r.querySelectorAll('img')].find(i => i.src.startsWith('blob:'));"
      "return !!tarjeta && tarjeta.innerText.includes('informe.pdf') && !!img && img.complete && img.naturalWidth === 2",
      30s))
      << texto() << kav->log();
  screenshot(*page, "archivos-3-respuesta.png");
}
