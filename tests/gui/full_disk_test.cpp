// The real program started with its data folder on a disk that is full: it starts and draws
// its first screen (the tray icon, the cache and the window state cannot be written), marks the
// window once, in words, before anything is saved, and keeps the mark: a save is refused with
// the system's words for a full disk, a pin is refused rather than kept in memory only, the mark
// stays through them and a reload, and what was stored stays as it was.
// The data folder is a small tmpfs, so the test needs the right to mount one (root).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

std::string contenido(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// How many notices of the full disk this page has shown, counted from the first call on (a
// notice that faded would still count).
constexpr const char* kAvisos =
    "const avisos = () => {"
    "  if (!window.__avisosDisco) {"
    "    const vistos = new Set();"
    "    const mirar = () => { for (const a of document.querySelectorAll('[role=alert], [role=status]'))"
    "      if (a.innerText.includes('No queda espacio en el disco')) vistos.add(a); };"
    "    new MutationObserver(mirar).observe(document.body, {childList: true, subtree: true, characterData: true});"
    "    mirar();"
    "    window.__avisosDisco = vistos;"
    "  }"
    "  return window.__avisosDisco.size;"
    "};";

class DiscoLleno : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    if (::mount("tmpfs", box.data.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
      GTEST_SKIP() << "no tmpfs for the data folder (" << std::strerror(errno) << ")";
    montado = true;
    box.store_config({{"runtime", {{"auto_launch", false}}},
                      {"ui",
                       {{"locale", "es"},
                        {"onboarding_visto", true},
                        {"configuracion_inicial_vista", true},
                        {"start_with_system_applied", true}}}});
    guardada = contenido(box.data_dir() / "kav-config.json");
    // Every block the disk has left goes to one file.
    std::ofstream relleno(box.data / "relleno", std::ios::binary);
    const std::string bloque(4096, 'x');
    while (relleno.write(bloque.data(), static_cast<std::streamsize>(bloque.size())) && relleno.flush()) {
    }
  }

  void TearDown() override {
    page.reset();
    if (kav) kav->terminate();
    kav.reset();
    if (montado) ::umount2(box.data.c_str(), MNT_DETACH);
  }

  Sandbox box;
  bool montado = false;
  std::string guardada;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

TEST_F(DiscoLleno, ArrancaDibujaSuPrimeraPantallaYNoEstropeaLoGuardado) {
  auto running = start_kav(KAV_BINARY, box, {}, "kav.log");
  kav = std::move(running.process);
  page = std::move(running.page);
  ASSERT_TRUE(page->wait_until(std::string(kAvisos) + "avisos(); return !!document.querySelector('[data-pantalla=login]')", 60s))
      << texto_de(*page);
  // Told at start, before anything is saved: once, in words.
  EXPECT_TRUE(page->wait_until(std::string(kAvisos) + "return avisos() === 1", 20s)) << texto_de(*page) << "\n" << kav->log();
  ASSERT_NO_THROW(screenshot(*page, "disco-lleno-arranque.png"));

  // A change of theme is kept in memory and its save refused in the system's words, which the
  // page tells as "No queda espacio en el disco". The words follow the user's language; the
  // error's number does not.
  page->eval(
      "window.__guardado = null;"
      "window.__KAV_IPC__.invoke('get_config').then(c => { c.ui.theme = 'dark';"
      "  return window.__KAV_IPC__.invoke('update_config', {config: c}); })"
      ".then(() => { window.__guardado = 'guardado'; }, e => { window.__guardado = JSON.stringify(e); });"
      "return true");
  ASSERT_TRUE(page->wait_until("return window.__guardado !== null", 20s));
  EXPECT_NE(page->eval("return window.__guardado").get<std::string>().find("(os error 28)"), std::string::npos)
      << page->eval("return window.__guardado").dump();
  EXPECT_EQ(page->eval("return window.__KAV_IPC__.invoke('get_config').then(c => c.ui.theme)"), Json("dark"));
  // A pin on the cache that stands in memory for the full file would be gone at the next start:
  // it is refused in the same words.
  page->eval(
      "window.__fijada = null;"
      "window.__KAV_IPC__.invoke('toggle_pinned_session', {sessionId: 's1'})"
      ".then(() => { window.__fijada = 'guardada'; }, e => { window.__fijada = JSON.stringify(e); });"
      "return true");
  ASSERT_TRUE(page->wait_until("return window.__fijada !== null", 20s));
  EXPECT_NE(page->eval("return window.__fijada").get<std::string>().find("database or disk is full"), std::string::npos)
      << page->eval("return window.__fijada").dump();
  // The refused saves add no notice: the one mark stays, and so it does in a page loaded again.
  EXPECT_EQ(page->eval(std::string(kAvisos) + "return avisos()"), Json(1)) << texto_de(*page);
  EXPECT_EQ(page->eval("return !!document.querySelector('[data-disco-lleno]')"), Json(true)) << texto_de(*page);
  page->eval("location.reload(); return true");
  EXPECT_TRUE(page->wait_until(std::string(kAvisos) + "if (document.body) avisos(); " + kPageReady +
                                   " && !!document.querySelector('[data-pantalla=login]')",
                               60s));
  EXPECT_TRUE(page->wait_until(std::string(kAvisos) + "return avisos() === 1", 20s)) << texto_de(*page);
  EXPECT_TRUE(page->wait_until("return !!document.querySelector('[data-disco-lleno] button')", 20s)) << texto_de(*page);
  ASSERT_NO_THROW(screenshot(*page, "disco-lleno-marca.png"));
  EXPECT_TRUE(kav->alive());
  EXPECT_EQ(contenido(box.data_dir() / "kav-config.json"), guardada);
  EXPECT_NE(kav->log().find("se usa una en memoria"), std::string::npos) << kav->log();
}

}  // namespace
