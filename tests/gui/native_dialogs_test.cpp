// The native choosers in the real program, started the way a bare session starts it (locale
// "C.UTF-8", no LANGUAGE): they speak the interface's language, not the session's, and are
// dark or light as the page is. Opened from the settings' own buttons, read as GTK draws them
// (title, button labels, background) and left with Escape on the real keyboard.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

class DialogosNativos : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    agent = std::make_unique<FakeAgentProcess>(box);
    box.store_config(configuracion_de_prueba(*agent, Json{{"ui", {{"theme", "dark"}}}}));
    auto running = start_kav(KAV_BINARY, box, {{"LANG", "C.UTF-8"}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANGUAGE", ""}});
    kav = std::move(running.process);
    page = std::move(running.page);
  }

  std::string texto() { return texto_de(*page); }
  bool espera(const std::string& condicion, std::chrono::seconds tope = 30s) {
    return page->wait_until("return " + condicion, tope);
  }
  void seccion(const std::string& clave) {
    const std::string boton = "document.querySelector('[data-seccion-nav=" + clave + "]')";
    ASSERT_TRUE(espera("!!" + boton)) << clave << "\n" << texto();
    page->eval(boton + ".click(); return true");
    ASSERT_TRUE(espera("!!document.querySelector('[data-seccion-nav=" + clave + "][aria-current=page]')")) << clave;
  }
  void elegir_idioma(const std::string& codigo) {
    page->eval("const s = [...document.querySelectorAll('[data-seccion-ajustes=ui] select')].find(x => x.querySelector('option[value=\"" +
               codigo + "\"]')); Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, '" + codigo +
               "'); s.dispatchEvent(new Event('change', { bubbles: true })); return true");
  }
  void elegir_tema(const std::string& rotulo) {
    ASSERT_TRUE(page->eval("const r = [...document.querySelectorAll('[data-seccion-ajustes=ui] [role=radio]')].find(r => r.textContent === " +
                           Json(rotulo).dump() + "); if (!r) return false; r.click(); return true")
                    .get<bool>())
        << rotulo << "\n" << texto();
  }
  // The chooser that opened, once GTK has drawn it.
  Json chooser() {
    Json found;
    wait_for(
        [&] {
          for (const auto& d : page->dialogs())
            if (d.value("file_chooser", false)) found = d;
          return !found.is_null();
        },
        15s);
    return found;
  }
  // Escape pressed on the chooser's own window; the page hears "nothing chosen".
  void escape_en(const std::string& titulo) {
    std::optional<XWindowInfo> w;
    ASSERT_TRUE(wait_for([&] { return (w = x_window_titled(kav->pid(), titulo, 0)) && w->viewable; }, 15s))
        << "no X window titled " << titulo;
    ASSERT_EQ(std::system(fmt::format("xdotool windowactivate --sync {} key Escape", w->id).c_str()), 0);
    ASSERT_TRUE(wait_for([&] { return page->dialogs().empty(); }, 15s)) << page->dialogs().dump();
  }

  // The main window (the floating avatar's carries the same title, at 128 pixels).
  XWindowInfo principal() {
    std::optional<XWindowInfo> w;
    wait_for([&] { return (w = x_window_titled(kav->pid(), "Kav·", 0)) && w->viewable && w->width > 600; }, 15s);
    return w.value_or(XWindowInfo{});
  }
  // A real click of the pointer on the element `expr` finds in the main window.
  void clic_real(const std::string& expr) {
    const XWindowInfo w = principal();
    ASSERT_NE(w.id, 0u);
    const Json r = page->eval("const e = " + expr + "; e.scrollIntoView({block: 'nearest'}); const r = e.getBoundingClientRect();"
                              "return [r.left + r.width / 2, r.top + r.height / 2, window.devicePixelRatio]");
    const auto [x0, y0] = x_origin(w.id);
    const double s = r[2].get<double>();
    const int x = x0 + static_cast<int>(r[0].get<double>() * s), y = y0 + static_cast<int>(r[1].get<double>() * s);
    ASSERT_EQ(std::system(fmt::format("xdotool mousemove --sync {} {} click 1", x, y).c_str()), 0);
  }

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

// Perceived brightness on 0 to 255 of "#rrggbb".
int brillo(const std::string& hex) {
  unsigned r = 0, g = 0, b = 0;
  if (std::sscanf(hex.c_str(), "#%02x%02x%02x", &r, &g, &b) != 3) return -1;
  return static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b);
}

bool tiene(const Json& lista, const std::string& texto) {
  for (const auto& x : lista)
    if (x == texto) return true;
  return false;
}

TEST_F(DialogosNativos, ChoosersFollowTheInterfaceLanguageAndTheme) {
  iniciar_sesion(*page);
  page->eval("document.querySelector('[data-abrir-ajustes]').click(); return true");
  ASSERT_TRUE(espera("!!document.querySelector('[data-seccion-nav=ui][aria-current=page]')")) << texto();

  struct Caso {
    const char* idioma;
    const char* tema;  // the settings' radio, in the language before the change
    bool oscuro;
    const char* titulo;  // the page's own name for the logo chooser
    const char* cancelar;
    const char* abrir;  // GTK's catalogue words; the Valencian ones differ from the Catalan
  };
  const std::vector<Caso> casos = {
      {"es", nullptr, true, "Logo de fondo", "_Cancelar", "_Abrir"},
      {"en", "Claro", false, "Background logo", "_Cancel", "_Open"},
      {"eu", "Dark", true, "Atzeko logoa", "_Utzi", "_Ireki"},
      {"ca-valencia", "Argia", false, "Logotip de fons", "_Cancel·la", "_Obri"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.idioma);
    if (c.tema != nullptr) {
      elegir_tema(c.tema);
      ASSERT_TRUE(espera(std::string("document.documentElement.classList.contains('") + (c.oscuro ? "dark" : "light") + "')"));
      elegir_idioma(c.idioma);
      ASSERT_TRUE(espera(std::string("(await window.__KAV_IPC__.invoke('get_config')).ui.locale === '") + c.idioma + "'"))
          << texto();
    }
    const std::string boton = "document.querySelector('[data-logo-de-fondo] button:last-of-type')";
    ASSERT_TRUE(espera("!!" + boton)) << texto();
    page->eval(boton + ".click(); return true");
    const Json d = chooser();
    ASSERT_FALSE(d.is_null()) << "no chooser opened\n" << kav->log();
    EXPECT_EQ(d["title"], c.titulo) << d.dump();
    EXPECT_TRUE(tiene(d["buttons"], c.cancelar)) << d.dump();
    EXPECT_TRUE(tiene(d["buttons"], c.abrir)) << d.dump();
    const int b = brillo(d["background"].get<std::string>());
    if (c.oscuro) EXPECT_LT(b, 128) << d.dump();
    else EXPECT_GT(b, 128) << d.dump();
    screenshot(*page, std::string("dialogos-nativos-") + c.idioma + ".png");
    escape_en(c.titulo);
    // The chooser gave nothing: no logo was set and the button is usable again.
    EXPECT_TRUE(espera("document.querySelector('[data-logo-de-fondo]').dataset.logoDeFondo === 'no' && !" + boton + ".disabled"));
  }

  // A chooser the native side opens on its own (a work folder) has a title in the language too.
  const std::string anadir = "document.querySelector('[data-carpetas-de-trabajo] button')";
  ASSERT_TRUE(espera("!!" + anadir)) << texto();
  page->eval(anadir + ".scrollIntoView(); " + anadir + ".click(); return true");
  const Json carpeta = chooser();
  ASSERT_FALSE(carpeta.is_null()) << kav->log();
  EXPECT_EQ(carpeta["title"], "Afig una carpeta") << carpeta.dump();
  EXPECT_TRUE(tiene(carpeta["buttons"], "_Cancel·la")) << carpeta.dump();
  EXPECT_GT(brillo(carpeta["background"].get<std::string>()), 128) << carpeta.dump();
  escape_en("Afig una carpeta");

  // The composer's attach button opens the native chooser, titled as the button, which follows
  // the page as well.
  ASSERT_EQ(std::system(fmt::format("xdotool windowactivate --sync {} key Escape", principal().id).c_str()), 0);
  ASSERT_TRUE(espera("!document.querySelector('section[role=dialog]')")) << texto();
  abrir_conversacion_nueva(*page);
  clic_real("document.querySelector('[data-selector-archivos]').parentElement.querySelector('button[aria-expanded]')");
  ASSERT_TRUE(espera("!!document.querySelector('[role=menu] [role=menuitem]')")) << texto();
  clic_real("document.querySelector('[role=menu] [role=menuitem]')");
  const Json adjuntar = chooser();
  ASSERT_FALSE(adjuntar.is_null()) << kav->log();
  EXPECT_EQ(adjuntar["title"], "Adjunta fitxers") << adjuntar.dump();
  EXPECT_TRUE(tiene(adjuntar["buttons"], "_Obri")) << adjuntar.dump();
  EXPECT_GT(brillo(adjuntar["background"].get<std::string>()), 128) << adjuntar.dump();
  escape_en("Adjunta fitxers");
}

}  // namespace
