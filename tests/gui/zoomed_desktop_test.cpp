// The real program on a desktop whose text scaling is 1.5 (GDK_DPI_SCALE), where the web view
// zooms the whole page: in the smallest window (960 × 600) the page is 640 × 400 and still
// works: nothing reaches past the window's edge, the conversations are in view beside the
// conversation, and the settings keep the window's buttons in their header.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

class EscritorioAmpliado : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    agent = std::make_unique<FakeAgentProcess>(box);
    box.store_config(configuracion_de_prueba(*agent));
    auto running = start_kav(KAV_BINARY, box, {{"GDK_DPI_SCALE", "1.5"}});
    kav = std::move(running.process);
    page = std::move(running.page);
  }
  std::string texto() { return texto_de(*page); }
  bool espera(const std::string& condicion, std::chrono::seconds tope = 30s) { return page->wait_until("return " + condicion, tope); }

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

// Nothing wider than the page, and the boxes given by `selector` whole inside it.
constexpr const char* kDentro = R"(
  const fuera = [];
  if (document.documentElement.scrollWidth > innerWidth) fuera.push('page ' + document.documentElement.scrollWidth + ' > ' + innerWidth);
  for (const e of document.querySelectorAll(SELECTOR)) {
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)
      fuera.push((e.getAttribute('aria-label') || e.textContent || e.tagName).trim().slice(0, 30) + ' ' + JSON.stringify([r.left, r.top, r.right, r.bottom]));
  }
  return fuera;
)";

std::string dentro(const std::string& selector) {
  std::string s = kDentro;
  s.replace(s.find("SELECTOR"), 8, Json(selector).dump());
  return s;
}

TEST_F(EscritorioAmpliado, TheSmallestWindowAtOneAndAHalfStillWorks) {
  iniciar_sesion(*page);
  std::optional<XWindowInfo> w;
  ASSERT_TRUE(wait_for([&] { return (w = x_window_titled(kav->pid(), "Kav·", 0)) && w->viewable && w->width > 600; }, 30s));
  // The window at its smallest: the page is two thirds of it.
  ASSERT_EQ(std::system(fmt::format("xdotool windowsize --sync {} 960 600", w->id).c_str()), 0);
  ASSERT_TRUE(wait_for([&] { return x_size(w->id) == std::make_pair(960, 600); }, 10s));
  ASSERT_TRUE(espera("Math.abs(innerWidth - 640) <= 2 && Math.abs(innerHeight - 400) <= 2", 10s))
      << page->eval("return [innerWidth, innerHeight, devicePixelRatio]").dump();
  screenshot(*page, "ampliado-1-chat.png");

  // The chat screen: the conversations and the window's buttons in view, the conversation a
  // column to read.
  EXPECT_EQ(page->eval(dentro("[data-sesion], [data-controles-ventana] button, [data-vista], [data-abrir-ajustes]")), Json::array());
  EXPECT_GE(page->eval("return document.querySelectorAll('[data-sesion]').length").get<int>(), 3) << texto();

  // The settings: their header keeps the window's buttons and the way back, nothing leaves the page.
  page->eval("document.querySelector('[data-abrir-ajustes]').click(); return true");
  ASSERT_TRUE(espera("!!document.querySelector('[data-panel-ajustes]')")) << texto();
  screenshot(*page, "ampliado-2-ajustes.png");
  EXPECT_EQ(page->eval("return document.querySelectorAll('section[role=dialog] header [data-controles-ventana] button').length").get<int>(), 3);
  EXPECT_EQ(page->eval(dentro("section[role=dialog] header button, [data-seccion-nav], [data-seccion-ajustes=ui] [role=radiogroup]")),
            Json::array());
  // The header's minimise button does what it says in the real window.
  page->eval("document.querySelector('section[role=dialog] header [data-controles-ventana] button').click(); return true");
  EXPECT_TRUE(wait_for([&] { return !x_is_viewable(w->id); }, 10s)) << "the window was not minimised";
}

}  // namespace
