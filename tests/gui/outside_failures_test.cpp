// The real program against the fake agent, where something outside fails: the agent keeps its
// vault locked, and the desktop has no browser for web links. In each the person finds a way
// forward in the window (the form kept and saved once unlocked; the sign-in address left to copy).
// Each step leaves a screenshot in gui-artifacts/.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include "with_agent.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSecreto = "sk-bloqueada-7d2e";

class SinSalida : public ConAgente {
 protected:
  // No application of the desktop takes web links: the one browser the machine has is removed
  // from them for this user, as on a desktop where no browser is installed.
  void preparar() override {
    fs::create_directories(box.config);
    std::ofstream(box.config / "mimeapps.list") << "[Removed Associations]\n"
                                                  "x-scheme-handler/http=chromium.desktop;\n"
                                                  "x-scheme-handler/https=chromium.desktop;\n";
  }

  void al_agente(const std::string& ruta) {
    const std::string cmd = "curl -sf -o /dev/null -d '' http://127.0.0.1:" + std::to_string(agent->port()) + ruta;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  XWindowInfo ventana(const std::string& titulo) {
    std::optional<XWindowInfo> w;
    EXPECT_TRUE(wait_for([&] { return (w = x_window_titled(kav->pid(), titulo, 0)) && w->viewable; }, 30s))
        << "no window titled \"" << titulo << "\"\n" << kav->log();
    return w.value_or(XWindowInfo{});
  }
  static void teclas(const XWindowInfo& w, const std::string& keys) {
    const std::string cmd = "xdotool windowactivate --sync " + std::to_string(w.id) + " key --delay 80 " + keys;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // A click of the real pointer on the centre of the element, as the person makes it.
  void clic_real(const XWindowInfo& w, const std::string& selector) {
    auto [ox, oy] = x_origin(w.id);
    Json c = page->eval("const r = document.querySelector(" + Json(selector).dump() +
                        ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]");
    const std::string cmd = fmt::format("xdotool mousemove --sync {} {} click 1", ox + static_cast<int>(c[0].get<double>()),
                                        oy + static_cast<int>(c[1].get<double>()));
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::string valor(const std::string& campo) {
    return page->eval("return document.querySelector('form[data-formulario=api] input[name=" + campo + "]')?.value ?? null")
        .get<std::string>();
  }
};

TEST_F(SinSalida, ALockedVaultAndNoBrowserEachLeaveAWayForward) {
  ASSERT_NO_THROW(iniciar_sesion(*page)) << kav->log();
  const XWindowInfo principal = ventana("Kav·");
  if (HasFatalFailure()) return;

  // ---- the agent keeps its vault locked ------------------------------------------------
  al_agente("/__fake/boveda/bloquear");
  clic("[data-vista=vault]");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-panel-vault=list]')")) << texto();
  rellenar_credencial_api("Facturación", kSecreto, "https://facturas.example/api");
  if (HasFatalFailure()) return;
  page->eval("document.querySelector('form[data-formulario=api]').requestSubmit(); return true");
  ASSERT_TRUE(pagina("return document.body.innerText.includes('El Vault está bloqueado en el agente')", 30s))
      << texto() << kav->log();
  EXPECT_EQ(texto().find("Algo no ha ido bien"), std::string::npos);
  // Nothing typed is lost: the same form can be sent again as it stands.
  EXPECT_EQ(valor("name"), "Facturación");
  EXPECT_EQ(valor("api_key"), kSecreto);
  EXPECT_EQ(valor("endpoint"), "https://facturas.example/api");
  screenshot(*page, "sin-salida-1-vault-bloqueado.png");

  al_agente("/__fake/boveda/desbloquear");
  page->eval("document.querySelector('form[data-formulario=api]').requestSubmit(); return true");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-credencial]') && document.body.innerText.includes('Facturación')", 30s))
      << texto() << kav->log();
  screenshot(*page, "sin-salida-2-vault-guardado.png");

  // ---- no browser takes the sign-in address ----------------------------------------------
  clic("[data-accion=integraciones]");
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-entrada=gmail] [data-accion=conectar]')", 60s)) << texto();
  clic("[data-entrada=gmail] [data-accion=conectar]");
  const XWindowInfo aviso = ventana("Conectar Gmail");
  if (HasFatalFailure()) return;
  teclas(aviso, "Tab Return");
  // The address is left on the row with its own copy button, whether the page could still copy
  // it or not, and the connection is waited for.
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-entrada=gmail] [data-enlace-a-mano]')", 30s))
      << texto() << kav->log();
  EXPECT_TRUE(pagina("return document.querySelector('[data-entrada=gmail]')?.dataset.estado === 'esperando'")) << texto();
  EXPECT_EQ(page->eval("return document.querySelector('[data-entrada=gmail] [data-direccion]').textContent").get<std::string>(),
            fmt::format("http://127.0.0.1:{}/kav/integraciones/gmail/autorizar", agent->port()));
  screenshot(*page, "sin-salida-3-sin-navegador.png");
  clic_real(principal, "[data-entrada=gmail] [data-copiar-direccion]");
  ASSERT_TRUE(pagina("return document.querySelector('[data-entrada=gmail] [data-copiar-direccion]').innerText.includes('Enlace copiado')"))
      << "a click of the person's own copies the address\n" << texto();
  screenshot(*page, "sin-salida-4-enlace-copiado.png");
  // The person finishes in a browser of their own: the server reports it and the page follows.
  ASSERT_TRUE(pagina("return document.body.innerText.includes('Gmail conectado')", 60s)) << texto();
}

}  // namespace
