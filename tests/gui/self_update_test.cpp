// Self-update end to end: the real program, installed in a temporary folder, finds a newer
// signed package on a fake update host, shows the update dialog with its progress,
// installs the package over itself and restarts into it. A package with a bad signature
// shows the dialog's error and leaves the installed program as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fake_update_host.hpp"
#include "kav_session.hpp"
#include "commands/updater/build_settings.hpp"
#include "commands/updater/updater.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;
using kav::testing::FakeUpdateHost;
using kav::testing::read_file;
using kav::testing::SigningKey;
using kav::testing::write_file;

namespace {

// Writes `value` into the program file's build-setting slot after `marker`.
void write_slot(const fs::path& program, const std::string& marker, const std::string& value) {
  std::string bytes = read_file(program);
  std::size_t at = 0;
  for (;;) {
    at = bytes.find(marker, at);
    ASSERT_NE(at, std::string::npos) << "no slot " << marker << " in " << program;
    const std::string_view rest(bytes.data() + at + marker.size(), kav::updater::kSlotMarkerSize - marker.size());
    if (rest.find_first_not_of('\0') == std::string_view::npos) break;
    at += marker.size();
  }
  ASSERT_LT(value.size(), kav::updater::kSlotValueSize);
  std::string slot(kav::updater::kSlotValueSize, '\0');
  slot.replace(0, value.size(), value);
  bytes.replace(at + kav::updater::kSlotMarkerSize, slot.size(), slot);
  write_file(program, bytes);
  fs::permissions(program, fs::perms(0755));
}

constexpr const char* kDialogo = "document.querySelector('[data-dialogo-actualizacion]')";

class Actualizacion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    key = SigningKey::make(box.root / "key");
    manifest_path = "/updates/latest-linux-" + kav::updater::machine_arch() + ".json";
    // The program as `cmake --install` leaves it, with the test's update host and key.
    program = box.root / "install" / "bin" / "kav";
    fs::create_directories(program.parent_path());
    install_copy(program);
  }

  void install_copy(const fs::path& to) {
    fs::copy_file(KAV_BINARY, to, fs::copy_options::overwrite_existing);
    write_slot(to, kav::updater::kSlotMarkerUpdateHost, host.host());
    write_slot(to, kav::updater::kSlotMarkerUpdaterPubkey, key.pubkey_setting());
  }

  void offer(const std::string& version, const fs::path& package, const std::string& signature) {
    Json m = {{"version", version},
                   {"notes", "Novedades de prueba:\n- lectura en voz alta\n- actualizaciones firmadas"},
                   {"pub_date", "2026-12-17T12:00:00Z"},
                   {"url", host.base() + "/paquetes/kav"},
                   {"signature", signature}};
    host.serve(manifest_path, m.dump());
    host.serve("/paquetes/kav", read_file(package), "application/octet-stream");
  }

  std::string text_of(Automation& page, const std::string& selector) {
    return page.eval("const e = document.querySelector('" + selector + "'); return e ? e.textContent : null")
        .get<std::string>();
  }

  Sandbox box;
  FakeUpdateHost host;
  SigningKey key;
  std::string manifest_path;
  fs::path program;
};

TEST_F(Actualizacion, TheDialogShowsTheNewVersionAndItsProgressThenTheProgramRestartsIntoIt) {
  // The new build: marks that it ran, then starts the program (a copy outside the install
  // folder, so that the restart is seen to run the installed file).
  const fs::path real = box.root / "real" / "kav";
  fs::create_directories(real.parent_path());
  install_copy(real);
  const fs::path marker = box.root / "nueva-version-arrancada";
  const fs::path package = box.root / "kav-0.1.43";
  // The mark is renamed into place: the test polls for it and must never read it half written.
  write_file(package, "#!/bin/sh\necho \"$$\" > '" + marker.string() + ".tmp' && mv '" + marker.string() + ".tmp' '" +
                          marker.string() + "'\nexec '" + real.string() + "' \"$@\"\n" +
                          std::string(512 * 1024, '#') + "\n");
  offer("0.1.43", package, key.sign(package));
  host.pace(32 * 1024, 0ms);
  host.hold_after(200 * 1024);

  auto kav = start_kav(program.string(), box);
  ASSERT_TRUE(kav.page->wait_until(std::string("return !!") + kDialogo, 30s)) << kav.process->log();
  EXPECT_EQ(text_of(*kav.page, "[data-titulo-actualizacion]"), "Nueva versión disponible — 0.1.43");
  EXPECT_THAT(text_of(*kav.page, "[data-notas]"), ::testing::HasSubstr("actualizaciones firmadas"));
  EXPECT_EQ(kav.page->eval("return [...document.querySelectorAll('[data-dialogo-actualizacion] button')].map(b => b.textContent)"),
            Json::array({"Instalar y reiniciar"}))
      << "an update on offer is installed: only a failure offers to go on without it";
  screenshot(*kav.page, "actualizacion-1-disponible.png");

  kav.page->eval("document.querySelector('[data-instalar]').click(); return true");
  ASSERT_TRUE(kav.page->wait_until(
      std::string("const l = document.querySelector('[data-linea-actualizacion]');"
                  "return !!l && /^\\d+% — \\d/.test(l.textContent)"),
      30s))
      << kav.process->log();
  // The host holds the download after 200 KiB: the page shows it part-way.
  ASSERT_TRUE(kav.page->wait_until("const l = document.querySelector('[data-linea-actualizacion]');"
                                   "const m = l && /^(\\d+)% — /.exec(l.textContent);"
                                   "return !!m && +m[1] > 0 && +m[1] < 100",
                                   30s))
      << text_of(*kav.page, "[data-linea-actualizacion]");
  ASSERT_TRUE(host.holding());
  EXPECT_EQ(text_of(*kav.page, "[data-titulo-actualizacion]"), "Descargando actualización…");
  EXPECT_EQ(read_file(program).substr(0, 4), std::string("\x7f" "ELF")) << "nothing installed before the end";
  screenshot(*kav.page, "actualizacion-2-descargando.png");

  // The restarted program is the new version: it finds nothing newer.
  offer("0.1.42", package, key.sign(package));
  const pid_t pid = kav.process->pid();
  host.release();

  ASSERT_TRUE(kav.process->wait_for_log("versión 0.1.43 instalada", 60s)) << kav.process->log();
  for (int i = 0; i < 3000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(marker)) << "the new program never ran: " << kav.process->log();
  EXPECT_EQ(std::stoi(read_file(marker)), pid) << "the restart replaces the process in place";
  EXPECT_EQ(read_file(program), read_file(package));

  Automation after(box.runtime / "automation.sock");
  ASSERT_TRUE(after.connect(60s)) << kav.process->log();
  ASSERT_TRUE(after.wait_until(kPageReady, 60s)) << kav.process->log();
  // The new program has started: the kept old one goes.
  for (int i = 0; i < 1500 && fs::exists(program.string() + ".old"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fs::exists(program.string() + ".old"));
  // Its own check at start finds nothing newer, and there is nothing to announce.
  ASSERT_TRUE(kav.process->wait_for_log("sin actualizaciones: 0.1.42 es la versión más reciente", 60s))
      << kav.process->log();
  after.eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true");
  EXPECT_FALSE(after.eval(std::string("return !!") + kDialogo).get<bool>());
  screenshot(after, "actualizacion-3-reiniciado.png");
}

TEST_F(Actualizacion, APackageWithABadSignatureShowsTheErrorAndLeavesTheProgram) {
  const fs::path package = box.root / "kav-0.1.43";
  const fs::path other = box.root / "otro";
  write_file(package, "#!/bin/sh\necho nueva\n");
  write_file(other, "#!/bin/sh\necho otra\n");
  offer("0.1.43", package, key.sign(other));
  const std::string before = read_file(program);

  auto kav = start_kav(program.string(), box);
  ASSERT_TRUE(kav.page->wait_until("return !!document.querySelector('[data-instalar]')", 30s)) << kav.process->log();
  kav.page->eval("document.querySelector('[data-instalar]').click(); return true");
  ASSERT_TRUE(kav.page->wait_until(std::string("return ") + kDialogo + "?.dataset.dialogoActualizacion === 'install-error'", 30s))
      << kav.process->log();
  EXPECT_EQ(text_of(*kav.page, "[data-titulo-actualizacion]"), "No se pudo instalar la actualización");
  EXPECT_EQ(text_of(*kav.page, "[data-linea-actualizacion]"),
            "La descarga terminó pero la instalación no pudo completarse. Puedes seguir usando Kav· y volver a intentarlo más tarde.");
  EXPECT_THAT(kav.process->log(), ::testing::HasSubstr("la firma del paquete no es válida"));
  screenshot(*kav.page, "actualizacion-4-firma-mala.png");
  EXPECT_TRUE(kav.process->alive());
  EXPECT_EQ(read_file(program), before);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(program.parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"kav"});

  // This build has no downloads page, and the dialog still has a way out: Escape, pressed on
  // the real keyboard, leaves the screen beneath usable.
  EXPECT_FALSE(kav.page->eval("return !!document.querySelector('[data-descargar-a-mano]')").get<bool>());
  EXPECT_TRUE(kav.page->eval("return !!document.querySelector('[data-mas-tarde]')").get<bool>());
  std::optional<XWindowInfo> w;
  ASSERT_TRUE(wait_for([&] { return (w = x_window_titled(kav.process->pid(), "Kav·", 0)) && w->viewable; }, 30s));
  const std::string escape = "xdotool windowactivate --sync " + std::to_string(w->id) + " key Escape";
  ASSERT_EQ(std::system(escape.c_str()), 0) << escape;
  ASSERT_TRUE(kav.page->wait_until(std::string("return !") + kDialogo, 10s)) << "Escape left the dialog up";
  EXPECT_TRUE(kav.page->eval("const e = document.elementFromPoint(innerWidth / 2, innerHeight / 2);"
                             "return !!e && !e.closest('[data-dialogo-actualizacion]')")
                  .get<bool>());
  screenshot(*kav.page, "actualizacion-5-mas-tarde.png");

  // After a restart the same package is offered again, to be installed.
  ASSERT_TRUE(tray_menu_click("Salir"));
  ASSERT_TRUE(kav.process->wait(30s).has_value()) << "Salir did not end the program";
  kav.page.reset();
  auto otra = start_kav(program.string(), box, {}, "kav-2.log");
  ASSERT_TRUE(otra.page->wait_until("return !!document.querySelector('[data-instalar]')", 30s)) << otra.process->log();
  EXPECT_EQ(text_of(*otra.page, "[data-titulo-actualizacion]"), "Nueva versión disponible — 0.1.43");
  EXPECT_FALSE(otra.page->eval("return !!document.querySelector('[data-mas-tarde]')").get<bool>());
}

}  // namespace
