// Deleting conversations in the real program against the fake agent: the sidebar's
// Delete asks in the desktop's warning dialog, which lists the files that go with the
// conversation; cancelling keeps it; confirming takes it out of the list, and a server
// that could not remove every file says so. Each step leaves a screenshot in gui-artifacts/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "with_agent.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRama = "20251205_100000_dk02";     // two files, opened first
constexpr const char* kInforme = "20251203_101010_ap01";  // ten files, one the server cannot remove

class Borrado : public ConAgente {
 protected:

  std::string texto() { return page->eval("return document.body.innerText").get<std::string>(); }
  static std::string fila(const std::string& id) { return "document.querySelector('[data-sesion=\"" + id + "\"]')"; }

  void signIn() {
    enviar_inicio_de_sesion(*page);
    ASSERT_TRUE(page->wait_until("return !!" + fila(kRama) + " && !!" + fila(kInforme) +
                                     " && !document.querySelector('[data-pantalla-entrada]')",
                                 60s))
        << texto() << kav->log();
  }

  // Right click on the row, then the menu's "Borrar".
  void pedirBorrado(const std::string& id) {
    page->eval("const f = " + fila(id) + "; const r = f.getBoundingClientRect();"
               "f.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,"
               "  clientX: r.left + 20, clientY: r.top + 10})); return true");
    ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-menu-sesion=\"" + id + "\"]')", 10s));
    page->eval("[...document.querySelectorAll('[data-menu-sesion=\"" + id +
               "\"] [role=menuitem]')].find(b => b.textContent.trim() === 'Borrar').click(); return true");
  }

  // The desktop's warning dialog, once it is on screen.
  XWindowInfo dialogo() {
    for (int i = 0; i < 200; ++i) {
      if (auto w = x_window_titled(kav->pid(), "Borrar sesión", 0); w && w->viewable) return *w;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no dialog titled \"Borrar sesión\"\n" << kav->log();
    return {};
  }
  bool dialogoCerrado() {
    for (int i = 0; i < 200; ++i) {
      auto w = x_window_titled(kav->pid(), "Borrar sesión", 0);
      if (!w || !w->viewable) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Keyboard as a person uses it: the dialog opens on its first button (Cancel); Tab moves to OK.
  static void teclas(const XWindowInfo& w, const std::string& keys) {
    const std::string cmd = "xdotool windowactivate --sync " + std::to_string(w.id) + " key --delay 80 " + keys;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

};

}  // namespace

TEST_F(Borrado, DeleteTheOpenConversationWithItsFilesThenOneWhoseCleanupIsPartial) {
  signIn();
  if (HasFatalFailure()) return;
  page->eval(fila(kRama) + ".click(); return true");
  ASSERT_TRUE(page->wait_until(std::string("return document.querySelector('[data-pantalla=chat]').dataset.session === '") +
                                   kRama + "'",
                               30s));

  // Cancelled: nothing is deleted and nothing is said.
  pedirBorrado(kRama);
  auto w = dialogo();
  ASSERT_NE(w.id, 0u);
  screenshot(*page, "borrado-1-confirmacion.png");
  teclas(w, "Return");
  ASSERT_TRUE(dialogoCerrado());
  std::this_thread::sleep_for(500ms);  // a deletion would have started by now; none must follow
  EXPECT_TRUE(page->eval("return !!" + fila(kRama)).get<bool>());
  EXPECT_EQ(texto().find("No se pudo"), std::string::npos);

  // Confirmed: the conversation and its two files go; the screen returns to an empty chat.
  pedirBorrado(kRama);
  w = dialogo();
  ASSERT_NE(w.id, 0u);
  teclas(w, "Tab Return");
  ASSERT_TRUE(page->wait_until("return !" + fila(kRama) +
                                   " && document.querySelector('[data-pantalla=chat]').dataset.session === ''",
                               30s))
      << texto() << kav->log();
  EXPECT_TRUE(page->eval("return location.hash").get<std::string>().ends_with("#/chat"));
  screenshot(*page, "borrado-2-borrada.png");

  // The report: one of its files stays on the server, which the warning says.
  pedirBorrado(kInforme);
  w = dialogo();
  ASSERT_NE(w.id, 0u);
  teclas(w, "Tab Return");
  ASSERT_TRUE(page->wait_until("return !" + fila(kInforme) +
                                   " && document.body.innerText.includes('Conversación eliminada; limpieza pendiente')",
                               30s))
      << texto() << kav->log();
  EXPECT_NE(texto().find("No se pudo eliminar 1 archivo. No se considera borrado"), std::string::npos);
  screenshot(*page, "borrado-3-limpieza-parcial.png");

  // The server agrees: a fresh listing no longer has either.
  page->eval("window.location.reload(); return true");
  ASSERT_TRUE(page->wait_until(std::string(kPageReady) + " && !!document.querySelector('[data-sesion]')", 60s));
  EXPECT_FALSE(page->eval("return !!" + fila(kRama) + " || !!" + fila(kInforme)).get<bool>());
}
