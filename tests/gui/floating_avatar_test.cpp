// The floating avatar window of the real program against the fake agent: switched on
// from the page, it shows the face, grows and shrinks with its mini chat (the window
// manager's size checked), and the mini chat shows the agent's streamed reply. Hidden when
// the program last quit, it still comes up when switched on after a restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {


constexpr const char* kAvatar = "avatar-widget";

TEST(AvatarFlotante, SwitchedOnFromThePageItShowsTheFaceGrowsWithItsChatAndShowsTheStreamedReply) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
  Sandbox box;
  FakeAgentProcess agent(box);
  box.store_config(configuracion_de_prueba(agent));
  auto running = start_kav(KAV_BINARY, box);
  auto& kav = running.process;
  auto& page = running.page;

  enviar_inicio_de_sesion(*page);
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-pantalla=chat]')", 60s)) << kav->log();
  ASSERT_FALSE(x_window_titled(kav->pid(), "Kav·", 128).has_value());

  // On from the page: the configuration store's switch, as the settings use it.
  Json cfg = page->eval("return await window.__KAV_IPC__.invoke('set_avatar_widget_enabled', {enabled: true})");
  EXPECT_EQ(cfg["avatar_widget"]["enabled"], true);
  std::optional<XWindowInfo> ventana;
  ASSERT_TRUE(wait_for([&] { return (ventana = x_window_titled(kav->pid(), "Kav·", 128)) && ventana->viewable; }, 30s));
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-avatar-boton] svg[data-cara-avatar] [data-piezas] path')",
                               30s, kAvatar))
      << kav->log();
  // The page sized its window for the "normal" avatar (88 + 40).
  EXPECT_TRUE(wait_for([&] { return x_size(ventana->id) == std::make_pair(128, 128); }));
  EXPECT_EQ(page->eval("return document.querySelector('[data-avatar-boton] svg').getAttribute('aria-label')", kAvatar), "Kav");
  screenshot(*page, "avatar-1-cara.png", kAvatar);

  // A click on the face (the real pointer) opens the chat: the window grows to 460.
  auto [ox, oy] = x_origin(ventana->id);
  Json centro = page->eval("const r = document.querySelector('[data-avatar-boton]').getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + r.height / 2]",
                           kAvatar);
  const int cx = ox + static_cast<int>(centro[0].get<double>());
  const int cy = oy + static_cast<int>(centro[1].get<double>());
  ASSERT_EQ(std::system(fmt::format("xdotool mousemove --sync {} {} click 1", cx, cy).c_str()), 0);
  EXPECT_TRUE(wait_for([&] { return x_size(ventana->id) == std::make_pair(460, 460); }))
      << x_size(ventana->id).first << "x" << x_size(ventana->id).second;
  EXPECT_EQ(x_origin(ventana->id), std::make_pair(ox, oy));  // the position stays
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-mini-chat] input')", 10s, kAvatar));

  // The mini chat sends to the agent and shows its streamed reply.
  page->eval(std::string(kEscribir) +
                 "escribir(document.querySelector('[data-mini-chat] input'), 'Hola desde el avatar');"
                 "document.querySelector('[data-mini-chat] form').requestSubmit(); return true",
             kAvatar);
  ASSERT_TRUE(page->wait_until("const r = document.querySelector('[data-mini-respuesta]');"
                               "return !!r && r.innerText.includes('He leído tu mensaje') &&"
                               "  !document.querySelector('[data-mini-chat] input').disabled",
                               60s, kAvatar))
      << page->eval("return document.body.innerText", kAvatar).dump() << kav->log();
  EXPECT_EQ(page->eval("return document.querySelector('[data-mini-usuario]').innerText", kAvatar), "Hola desde el avatar");
  // The conversation the avatar created is the main window's last active one too.
  Json sesion = page->eval("return localStorage.getItem('kav_last_active_session')", kAvatar);
  EXPECT_TRUE(sesion.is_string() && !sesion.get<std::string>().empty());
  std::system("xdotool mousemove --sync 1000 800");  // the face's tooltip goes with the pointer
  screenshot(*page, "avatar-2-mini-chat.png", kAvatar);

  // Another click closes the chat and shrinks the window back.
  ASSERT_EQ(std::system(fmt::format("xdotool mousemove --sync {} {} click 1", cx, cy).c_str()), 0);
  EXPECT_TRUE(wait_for([&] { return x_size(ventana->id) == std::make_pair(128, 128); }))
      << x_size(ventana->id).first << "x" << x_size(ventana->id).second;

  // A right click opens the menu in the grown window: whole inside it, under the face.
  ASSERT_EQ(std::system(fmt::format("xdotool mousemove --sync {} {} click 3", cx, cy).c_str()), 0);
  EXPECT_TRUE(wait_for([&] { return x_size(ventana->id) == std::make_pair(460, 460); }))
      << x_size(ventana->id).first << "x" << x_size(ventana->id).second;
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-slot=context-menu-content]')", 10s, kAvatar));
  // Measured once the menu has settled where it is placed: the same box over two frames.
  ASSERT_TRUE(page->wait_until("const caja = () => JSON.stringify(document.querySelector('[data-slot=context-menu-content]').getBoundingClientRect());"
                               "const antes = caja(); await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                               "return getComputedStyle(document.querySelector('[data-slot=context-menu-content]')).opacity === '1' && caja() === antes",
                               10s, kAvatar));
  Json caja = page->eval("const m = document.querySelector('[data-slot=context-menu-content]').getBoundingClientRect();"
                         "const a = document.querySelector('[data-avatar-boton]').getBoundingClientRect();"
                         "return {dentro: m.left >= 0 && m.top >= 0 && m.right <= innerWidth && m.bottom <= innerHeight,"
                         "  debajo: m.top >= a.bottom, ancho: innerWidth, alto: innerHeight,"
                         "  textos: [...document.querySelectorAll('[data-slot=context-menu-content] [role=menuitem]')].map((e) => e.textContent.trim())}",
                         kAvatar);
  EXPECT_EQ(caja["dentro"], true) << caja.dump();
  EXPECT_EQ(caja["debajo"], true) << caja.dump();
  EXPECT_EQ(caja["ancho"], 460) << caja.dump();
  EXPECT_EQ(caja["textos"], Json::array({"Abrir Kav· completo", "Nueva conversación", "Tamaño del avatar", "Ocultar avatar flotante"}))
      << caja.dump();
  screenshot(*page, "avatar-2b-menu.png", kAvatar);
  // Escape from the keyboard closes it and the window shrinks back.
  ASSERT_EQ(std::system(fmt::format("xdotool windowactivate --sync {} key Escape", ventana->id).c_str()), 0);
  EXPECT_TRUE(page->wait_until("return !document.querySelector('[data-slot=context-menu-content]')", 10s, kAvatar));
  EXPECT_TRUE(wait_for([&] { return x_size(ventana->id) == std::make_pair(128, 128); }))
      << x_size(ventana->id).first << "x" << x_size(ventana->id).second;

  // Off from the page: hidden, not destroyed.
  page->eval("return await window.__KAV_IPC__.invoke('set_avatar_widget_enabled', {enabled: false})");
  EXPECT_TRUE(wait_for([&] { return !x_is_viewable(ventana->id); }));
  EXPECT_TRUE(kav->alive());
}


// Shown at once the window was an empty frame for about half a second (a click on it was lost),
// at the screen's top left over the main window's logo. It now shows once its page has its screen
// in place, at the work area's bottom right with room for its chat, and later where the user left
// it.
TEST(AvatarFlotante, ItShowsOnlyOnceItsScreenIsInPlaceAtTheBottomRightAndLaterWhereTheUserLeftIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
  Sandbox box;
  FakeAgentProcess agent(box);
  box.store_config(configuracion_de_prueba(agent));
  {
    auto running = start_kav(KAV_BINARY, box, {}, "kav-1.log");
    auto& kav = running.process;
    auto& page = running.page;
    page->eval("window.__KAV_IPC__.invoke('set_avatar_widget_enabled', {enabled: true}); return true");
    std::optional<XWindowInfo> ventana;
    ASSERT_TRUE(wait_for([&] { return (ventana = x_window_titled(kav->pid(), "Kav·", 128)) && ventana->viewable; }, 30s))
        << kav->log();
    const auto ahora = [] { return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count(); };
    const double visto = ahora();
    // The first click the moment it is on screen opens the chat: nothing of it is lost.
    const auto [ox, oy] = x_origin(ventana->id);
    ASSERT_EQ(std::system(fmt::format("xdotool mousemove --sync {} {} click 1", ox + 64, oy + 64).c_str()), 0);
    EXPECT_TRUE(wait_for([&] { return x_size(ventana->id) == std::make_pair(460, 460); }, 10s))
        << "the first click was lost: " << x_size(ventana->id).first << "x" << x_size(ventana->id).second;

    // When the page said its screen was in place, brought to this clock: the page's clock is
    // read beside ours a few times, and the reading with the shortest round trip gives the offset.
    const std::string lista = "performance.getEntriesByName('kav:ventana-lista')[0]";
    ASSERT_TRUE(page->wait_until("return !!" + lista, 30s, kAvatar)) << kav->log();
    double desfase = 0, ida_y_vuelta = 1e9;
    for (int i = 0; i < 5; ++i) {
      const double antes = ahora();
      const double suyo = page->eval("return performance.timeOrigin + performance.now()", kAvatar).get<double>();
      const double despues = ahora();
      if (despues - antes < ida_y_vuelta) {
        ida_y_vuelta = despues - antes;
        desfase = suyo - (antes + despues) / 2;
      }
    }
    const double listo = page->eval("return performance.timeOrigin + " + lista + ".startTime", kAvatar).get<double>() - desfase;
    EXPECT_GE(visto + ida_y_vuelta / 2, listo) << "the window was on screen " << listo - visto << " ms before its screen was in place";
    // And the page saw itself still hidden then: the window waited for it, not for a time-out.
    EXPECT_EQ(page->eval("return " + lista + ".detail.visibilidad", kAvatar), "hidden");
    EXPECT_EQ(page->eval("return !!document.querySelector('[data-avatar-boton] svg[data-cara-avatar]')", kAvatar), true);
    // A 1440 × 900 screen with no panel: its top left 484 pixels from the bottom right corner.
    EXPECT_EQ(x_origin(ventana->id), std::make_pair(1440 - 484, 900 - 484));

    // The chat closes again; the user moves the window; the program quits and starts again.
    ASSERT_EQ(std::system(fmt::format("xdotool mousemove --sync {} {} click 1", ox + 64, oy + 64).c_str()), 0);
    ASSERT_TRUE(wait_for([&] { return x_size(ventana->id) == std::make_pair(128, 128); }, 10s));
    ASSERT_EQ(std::system(fmt::format("xdotool windowmove --sync {} 200 150", ventana->id).c_str()), 0);
    ASSERT_TRUE(wait_for([&] { return x_origin(ventana->id) == std::make_pair(200, 150); })) << x_origin(ventana->id).first;
    ASSERT_TRUE(tray_menu_click("Salir"));
    ASSERT_TRUE(kav->wait(30s).has_value()) << "Salir did not end the program";
  }
  auto running = start_kav(KAV_BINARY, box, {}, "kav-2.log");
  std::optional<XWindowInfo> ventana;
  ASSERT_TRUE(wait_for([&] { return (ventana = x_window_titled(running.process->pid(), "Kav·", 128)) && ventana->viewable; }, 30s))
      << running.process->log();
  EXPECT_EQ(x_origin(ventana->id), std::make_pair(200, 150));
  screenshot(*running.page, "avatar-0-donde-lo-dejo.png");
}

// The window-state file as the program left it (null when there is none or it does not parse).
Json estado_de_ventanas(const Sandbox& box) {
  std::ifstream in(box.data_dir() / ".window-state.json");
  if (!in) return nullptr;
  Json doc = Json::parse(in, nullptr, false);
  return doc.is_discarded() ? Json(nullptr) : doc;
}

TEST(AvatarFlotante, HiddenWhenTheProgramLastQuitItIsShownWhenSwitchedOnFromTheTray) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
  Sandbox box;
  FakeAgentProcess agent(box);
  box.store_config(configuracion_de_prueba(agent));
  {
    // First life: on, then off, then "Salir" from the tray; the avatar is hidden at the quit.
    auto running = start_kav(KAV_BINARY, box, {}, "kav-1.log");
    auto& kav = running.process;
    auto& page = running.page;
    page->eval("return await window.__KAV_IPC__.invoke('set_avatar_widget_enabled', {enabled: true})");
    std::optional<XWindowInfo> ventana;
    ASSERT_TRUE(wait_for([&] { return (ventana = x_window_titled(kav->pid(), "Kav·", 128)) && ventana->viewable; }, 30s))
        << kav->log();
    ASSERT_TRUE(tray_menu_click("Avatar flotante"));  // the tray's check item, now off
    ASSERT_TRUE(wait_for([&] { return !x_is_viewable(ventana->id); })) << kav->log();
    ASSERT_TRUE(tray_menu_click("Salir"));
    ASSERT_TRUE(kav->wait(30s).has_value()) << "Salir did not end the program";
  }
  const Json estado = estado_de_ventanas(box);
  ASSERT_TRUE(estado.is_object() && estado.contains(kAvatar)) << estado.dump();
  ASSERT_EQ(estado[kAvatar].value("visible", true), false) << estado.dump();

  // Second life: switched on from the tray, the floating avatar is mapped and shows its face.
  auto running = start_kav(KAV_BINARY, box, {}, "kav-2.log");
  auto& kav = running.process;
  auto& page = running.page;
  ASSERT_FALSE(x_window_titled(kav->pid(), "Kav·", 128).has_value());
  ASSERT_TRUE(wait_for([] { return tray_menu_click("Avatar flotante"); }));
  std::optional<XWindowInfo> ventana;
  EXPECT_TRUE(wait_for([&] { return (ventana = x_window_titled(kav->pid(), "Kav·", 128)) && ventana->viewable; }, 30s))
      << kav->log();
  ASSERT_TRUE(ventana.has_value());
  EXPECT_TRUE(page->wait_until("return !!document.querySelector('[data-avatar-boton] svg[data-cara-avatar] [data-piezas] path')",
                               30s, kAvatar))
      << kav->log();
  EXPECT_EQ(page->eval("return (await window.__KAV_IPC__.invoke('get_config'))['avatar_widget']['enabled']"), true);
  screenshot(*page, "avatar-3-tras-reinicio.png", kAvatar);
  // And it stays so across another quit: shown at the quit, shown at the next start.
  ASSERT_TRUE(tray_menu_click("Salir"));
  ASSERT_TRUE(kav->wait(30s).has_value());
  EXPECT_EQ(estado_de_ventanas(box)[kAvatar].value("visible", false), true);
}

}  // namespace
