// The frameless main window under a window manager (openbox, started by the test
// command): its own title bar moves it when dragged with the real pointer, its buttons
// maximise, restore and close it, and the window manager's geometry agrees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {


int xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()); }

class Ventana : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    box.store_config({{"ui", {{"locale", "es"}, {"onboarding_visto", true}, {"start_with_system_applied", true}}},
                      {"runtime", {{"auto_launch", false}}}});
    auto running = start_kav(KAV_BINARY, box, {{"KAV_LOG", "ostrel_desktop_lib=debug,info"}});
    kav = std::move(running.process);
    page = std::move(running.page);
    ASSERT_TRUE(wait_for([&] { return (main = x_window_titled(kav->pid(), "Kav·", 0)) && main->viewable; }, 30s));
    ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-pantalla=login] [data-barra-superior] [data-control=max]')", 30s))
        << kav->log();
  }

  // A point of the page on the screen: the element's rectangle from the page, the window's origin from X.
  std::pair<int, int> on_screen(const std::string& selector, double fx, double fy) {
    Json r = page->eval(fmt::format("const r = document.querySelector(\"{}\").getBoundingClientRect();"
                                    "return [r.left + r.width * {}, r.top + r.height * {}]",
                                    selector, fx, fy));
    auto [ox, oy] = x_origin(main->id);
    return {ox + static_cast<int>(r[0].get<double>()), oy + static_cast<int>(r[1].get<double>())};
  }

  void click(const std::pair<int, int>& at) {
    ASSERT_EQ(xdotool(fmt::format("mousemove --sync {} {} click 1", at.first, at.second)), 0);
  }

  // The web view learns its new size a little after X does; a point taken from the page
  // before then belongs to the old layout (the buttons sit at the right edge).
  bool page_fits_window() {
    const auto [w, h] = x_size(main->id);
    return page->eval(fmt::format("return window.innerWidth === {} && window.innerHeight === {}", w, h)).get<bool>();
  }

  bool is_maximized_says() {
    return page->eval("return await window.__KAV_IPC__.invoke('window_is_maximized')").get<bool>();
  }

  Sandbox box;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
  std::optional<XWindowInfo> main;
};

constexpr const char* kBarra = "[data-pantalla=login] [data-barra-superior]";
constexpr const char* kMax = "[data-pantalla=login] [data-barra-superior] [data-control=max]";
constexpr const char* kCerrar = "[data-pantalla=login] [data-barra-superior] [data-control=cerrar]";

TEST_F(Ventana, DraggingTheTitleBarWithThePointerMovesTheWindow) {
  const auto antes = x_origin(main->id);
  const auto desde = on_screen(kBarra, 0.1, 0.5);  // the bar itself, left of its buttons
  ASSERT_EQ(xdotool(fmt::format("mousemove --sync {} {} mousedown 1", desde.first, desde.second)), 0);
  // The move belongs to the window manager once the program has handed it over.
  ASSERT_TRUE(kav->wait_for_log("window move started", 15s)) << kav->log();
  for (int paso = 1; paso <= 6; ++paso)
    ASSERT_EQ(xdotool(fmt::format("mousemove --sync {} {}", desde.first - 20 * paso, desde.second + 10 * paso)), 0);
  ASSERT_EQ(xdotool("mouseup 1"), 0);
  EXPECT_TRUE(wait_for([&] {
    const auto ahora = x_origin(main->id);
    return ahora.first == antes.first - 120 && ahora.second == antes.second + 60;
  })) << "window at " << x_origin(main->id).first << "," << x_origin(main->id).second << ", was at " << antes.first
      << "," << antes.second;
  EXPECT_FALSE(is_maximized_says());
}

TEST_F(Ventana, TheMaximiseButtonMaximisesAndRestoresAndTheCommandAgrees) {
  const auto tamano = x_size(main->id);
  int pantalla_w = 0, pantalla_h = 0;
  {
    Json s = page->eval("return [screen.width, screen.height]");
    pantalla_w = s[0].get<int>();
    pantalla_h = s[1].get<int>();
  }
  ASSERT_LT(tamano.first, pantalla_w);
  EXPECT_EQ(page->eval(fmt::format("return document.querySelector(\"{}\").getAttribute('aria-label')", kMax)), "Maximizar");

  click(on_screen(kMax, 0.5, 0.5));
  EXPECT_TRUE(wait_for([&] { return x_size(main->id) == std::make_pair(pantalla_w, pantalla_h); }))
      << x_size(main->id).first << "x" << x_size(main->id).second;
  EXPECT_TRUE(page->wait_until(fmt::format("return document.querySelector(\"{}\").getAttribute('aria-label') === 'Restaurar'", kMax), 10s));
  EXPECT_TRUE(is_maximized_says());
  screenshot(*page, "ventana-maximizada.png");

  click(on_screen(kMax, 0.5, 0.5));
  EXPECT_TRUE(wait_for([&] { return x_size(main->id) == tamano; }))
      << x_size(main->id).first << "x" << x_size(main->id).second;
  EXPECT_TRUE(page->wait_until(fmt::format("return document.querySelector(\"{}\").getAttribute('aria-label') === 'Maximizar'", kMax), 10s));
  EXPECT_TRUE(wait_for([&] { return !is_maximized_says(); }));
}

TEST_F(Ventana, ADoubleClickOnTheTitleBarTogglesMaximise) {
  const auto tamano = x_size(main->id);
  const auto barra = on_screen(kBarra, 0.1, 0.5);
  ASSERT_EQ(xdotool(fmt::format("mousemove --sync {} {} click --repeat 2 --delay 60 1", barra.first, barra.second)), 0);
  EXPECT_TRUE(wait_for([&] { return is_maximized_says(); })) << kav->log();
  EXPECT_NE(x_size(main->id), tamano);
  // Maximised by the window manager, the buttons read it again: they offer to restore, and do.
  EXPECT_TRUE(page->wait_until(fmt::format("return document.querySelector(\"{}\").getAttribute('aria-label') === 'Restaurar'", kMax), 10s))
      << page->eval(fmt::format("return document.querySelector(\"{}\").getAttribute('aria-label')", kMax)).dump();
  ASSERT_TRUE(wait_for([&] { return page_fits_window(); }))
      << "page " << page->eval("return [innerWidth, innerHeight]").dump() << ", window " << x_size(main->id).first << "x"
      << x_size(main->id).second;
  click(on_screen(kMax, 0.5, 0.5));
  EXPECT_TRUE(wait_for([&] { return x_size(main->id) == tamano; }));
  EXPECT_TRUE(page->wait_until(fmt::format("return document.querySelector(\"{}\").getAttribute('aria-label') === 'Maximizar'", kMax), 10s));
}

TEST_F(Ventana, TheCloseButtonHidesTheWindowAndTheProgramLivesOn) {
  click(on_screen(kCerrar, 0.5, 0.5));
  ASSERT_TRUE(wait_for([&] { return !x_is_viewable(main->id); })) << "the close button did not hide the window";
  std::this_thread::sleep_for(300ms);  // a process that would end on close has done so by now
  EXPECT_TRUE(kav->alive());
  // The hidden page still runs; bringing the main window back keeps its state.
  page->eval("window.__marca = 'sigue'; await window.__KAV_IPC__.invoke('window_show_main'); return true");
  EXPECT_TRUE(wait_for([&] { return x_is_viewable(main->id); }));
  EXPECT_EQ(page->eval("return window.__marca"), "sigue");
}

}  // namespace
