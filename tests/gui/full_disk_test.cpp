// The real program started with its data folder on a disk that is full: it starts and draws
// its first screen (the tray icon, the cache and the window state cannot be written), tells the
// full disk once, in words, before anything is saved, a save is refused with the system's words
// for a full disk (and told no second time), and what was stored stays as it was.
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

// How many notices of the full disk this page has shown: each notice goes after a few seconds,
// so every one that comes is counted from the first call on (it catches one already shown).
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
  // The refused save tells nothing more, and neither does a page loaded again: the same
  // notice, once per page.
  EXPECT_EQ(page->eval(std::string(kAvisos) + "return avisos()"), Json(1)) << texto_de(*page);
  page->eval("location.reload(); return true");
  EXPECT_TRUE(page->wait_until(std::string(kAvisos) + "if (document.body) avisos(); " + kPageReady +
                                   " && !!document.querySelector('[data-pantalla=login]')",
                               60s));
  EXPECT_TRUE(page->wait_until(std::string(kAvisos) + "return avisos() === 1", 20s)) << texto_de(*page);
  EXPECT_TRUE(kav->alive());
  EXPECT_EQ(contenido(box.data_dir() / "kav-config.json"), guardada);
  EXPECT_NE(kav->log().find("se usa una en memoria"), std::string::npos) << kav->log();
}

}  // namespace
