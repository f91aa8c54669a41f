// The real program started with its data folder on a disk that is full: it starts and draws
// its first screen (the tray icon, the cache and the window state cannot be written), a save
// is refused with the system's words for a full disk, and what was stored stays as it was.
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
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-pantalla=login]')", 60s)) << texto_de(*page);
  ASSERT_NO_THROW(screenshot(*page, "disco-lleno-arranque.png"));

  // A change of theme is kept in memory and its save refused in the system's words, which the
  // page tells as "No queda espacio en el disco".
  page->eval(
      "window.__guardado = null;"
      "window.__KAV_IPC__.invoke('get_config').then(c => { c.ui.theme = 'dark';"
      "  return window.__KAV_IPC__.invoke('update_config', {config: c}); })"
      ".then(() => { window.__guardado = 'guardado'; }, e => { window.__guardado = JSON.stringify(e); });"
      "return true");
  ASSERT_TRUE(page->wait_until("return window.__guardado !== null", 20s));
  EXPECT_NE(page->eval("return window.__guardado").get<std::string>().find("No space left on device"), std::string::npos)
      << page->eval("return window.__guardado").dump();
  EXPECT_EQ(page->eval("return window.__KAV_IPC__.invoke('get_config').then(c => c.ui.theme)"), Json("dark"));
  EXPECT_TRUE(kav->alive());
  EXPECT_EQ(contenido(box.data_dir() / "kav-config.json"), guardada);
  EXPECT_NE(kav->log().find("se usa una en memoria"), std::string::npos) << kav->log();
}

}  // namespace
