// The vault, the integrations catalogue and the routines in the real program against the
// fake agent: a credential added from the panel is listed without its secret; connecting a
// sign-in service opens the system browser and ends when the server reports it; a routine
// is paused and another one run, and its failure is announced once, also across a restart.
// Each step leaves a screenshot in gui-artifacts/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "with_agent.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSecreto = "sk-vault-gui-5f1c9a77";
constexpr const char* kAvisoFallo = "Una rutina no ha salido bien";

class VaultIntegracionesRutinas : public ConAgente {
 protected:
  void preparar() override { instalar_navegador_falso(); }

  // The desktop's default browser in the sandbox: a script that notes each address it is given.
  void instalar_navegador_falso() {
    abiertas = box.root / "navegador-abierto.txt";
    const fs::path script = box.root / "navegador.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << abiertas.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(box.data / "applications");
    std::ofstream(box.data / "applications" / "navegador-falso.desktop")
        << "[Desktop Entry]\nType=Application\nName=Navegador falso\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(box.config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=navegador-falso.desktop\n"
           "x-scheme-handler/https=navegador-falso.desktop\n";
  }
  std::string abiertas_texto() const {
    std::ifstream in(abiertas);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // How many toasts with this title are on the page.
  int avisos(const std::string& titulo) {
    return page->eval("return [...document.querySelectorAll('li, [role=status], [role=alert], div')]"
                      ".filter(e => e.childElementCount === 0 && e.textContent.trim() === " +
                      Json(titulo).dump() + ").length")
        .get<int>();
  }

  // The main window, focused as when the person is using it (announcements then come as toasts).
  void enfocar() {
    std::optional<XWindowInfo> w;
    ASSERT_TRUE(wait_for([&] { return (w = x_window_titled(kav->pid(), "Kav·", 0)) && w->viewable; }, 30s));
    const std::string cmd = "xdotool windowactivate --sync " + std::to_string(w->id);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  XWindowInfo dialogo(const std::string& titulo) {
    for (int i = 0; i < 300; ++i) {
      if (auto w = x_window_titled(kav->pid(), titulo, 0); w && w->viewable) return *w;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no dialog titled \"" << titulo << "\"\n" << kav->log();
    return {};
  }
  static void teclas(const XWindowInfo& w, const std::string& keys) {
    const std::string cmd = "xdotool windowactivate --sync " + std::to_string(w.id) + " key --delay 80 " + keys;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  fs::path abiertas;
};

}  // namespace

TEST_F(VaultIntegracionesRutinas, CredentialIntegrationAndRoutinesFromTheirPanels) {
  ASSERT_NO_THROW(iniciar_sesion(*page)) << kav->log();
  enfocar();
  if (HasFatalFailure()) return;
  // The routines are listed (the rail counts them); the failure already there is old news.
  ASSERT_TRUE(pagina("return document.querySelector('[data-vista=automatizaciones]')?.textContent.includes('3')", 60s))
      << texto() << kav->log();

  // ---- vault: a credential typed in the panel -----------------------------------------
  clic("[data-vista=vault]");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-panel-vault=list]') && "
                     "document.body.innerText.includes('Aún no has guardado ninguna credencial')"))
      << texto();
  rellenar_credencial_api("Facturación n8n", kSecreto, "https://n8n.example/api/v1");
  if (HasFatalFailure()) return;
  screenshot(*page, "vault-1-formulario.png");
  page->eval("document.querySelector('form[data-formulario=api]').requestSubmit(); return true");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-credencial]') && "
                     "document.body.innerText.includes('Facturación n8n')"))
      << texto() << kav->log();
  EXPECT_NE(texto().find("https://n8n.example/api/v1"), std::string::npos);
  EXPECT_EQ(page->eval("return document.documentElement.outerHTML.includes('" + std::string(kSecreto) + "')").get<bool>(),
            false)
      << "the stored secret is not shown again";
  screenshot(*page, "vault-2-guardada.png");

  // ---- integrations: sign in to a service through the browser ---------------------------
  clic("[data-accion=integraciones]");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-entrada=gmail] [data-accion=conectar]')", 60s)) << texto();
  EXPECT_TRUE(page->eval("return !!document.querySelector('[data-entrada=holded]')").get<bool>())
      << "key templates sit beside the server's services";
  screenshot(*page, "integraciones-1-catalogo.png");
  clic("[data-entrada=gmail] [data-accion=conectar]");
  auto w = dialogo("Conectar Gmail");
  ASSERT_NE(w.id, 0u);
  screenshot(*page, "integraciones-2-aviso.png");
  teclas(w, "Tab Return");
  ASSERT_TRUE(wait_for([&] { return abiertas_texto().find("/kav/integraciones/gmail/autorizar") != std::string::npos; },
                       30s))
      << "the browser was not given the sign-in address\n" << kav->log();
  // The server reports the sign-in done after a few reads of its list; the page polls until then.
  ASSERT_TRUE(pagina("return document.body.innerText.includes('Gmail conectado')", 60s)) << texto();
  // The panel closes and the check prompt waits in a new conversation's composer.
  EXPECT_TRUE(pagina("return !document.querySelector('[data-panel-vault]') && "
                     "(document.querySelector('[data-composer] textarea')?.value ?? '').includes('mi Gmail')"))
      << texto();
  screenshot(*page, "integraciones-3-conectado.png");

  // ---- routines: pause one, run another whose delivery is broken --------------------------
  clic("[data-vista=automatizaciones]");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-rutina=\"informe-diario\"]')")) << texto();
  clic("[data-rutina=\"informe-diario\"]");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-detalle-rutina=\"informe-diario\"] [data-accion=pausar]')"));
  clic("[data-detalle-rutina=\"informe-diario\"] [data-accion=pausar]");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-seccion=pausadas] [data-rutina=\"informe-diario\"]')"))
      << texto();
  screenshot(*page, "rutinas-1-pausada.png");
  EXPECT_EQ(avisos(kAvisoFallo), 0) << "a failure seen before the first start is not announced";

  clic("[data-rutina=\"boletin\"]");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-detalle-rutina=\"boletin\"] [data-accion=ejecutar]')"));
  clic("[data-detalle-rutina=\"boletin\"] [data-accion=ejecutar]");
  ASSERT_TRUE(pagina("return document.body.innerText.includes('" + std::string(kAvisoFallo) + "')", 60s))
      << texto() << kav->log();
  screenshot(*page, "rutinas-2-aviso-fallo.png");
  EXPECT_EQ(avisos(kAvisoFallo), 1);

  // ---- restart: the same failed run is not announced again ----------------------------
  ASSERT_TRUE(tray_menu_click("Salir"));
  ASSERT_TRUE(kav->wait(30s).has_value()) << "Salir did not end the program";
  page.reset();
  arrancar();
  if (!pagina("return !!document.querySelector('[data-nueva-sesion]') && !document.querySelector('[data-pantalla-entrada]')",
              20s))
    ASSERT_NO_THROW(iniciar_sesion(*page)) << kav->log();
  enfocar();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pagina("return document.querySelector('[data-vista=automatizaciones]')?.textContent.includes('3')", 60s))
      << texto();
  // The list has been read and compared; an announcement would be on its way now.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(avisos(kAvisoFallo), 0) << texto();
  clic("[data-vista=automatizaciones]");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-seccion=fallidas] [data-rutina=\"boletin\"]')")) << texto();
  EXPECT_TRUE(page->eval("return !!document.querySelector('[data-seccion=pausadas] [data-rutina=\"informe-diario\"]')")
                  .get<bool>());
  screenshot(*page, "rutinas-3-tras-reinicio.png");
  EXPECT_EQ(avisos(kAvisoFallo), 0);
}
