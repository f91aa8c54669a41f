// A conversation of 3,000 stored rows read back in the real window with the wheel, turned fast
// to the top, against an agent that answers its pages at once and one that takes its time
// (pages asked for together then come back in any order). Every message the agent holds must
// be in the list once, at its own place, from the first to the newest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLarga = "20251224_090000_lrg1";
// 3,000 rows, every ninth a tool row the program leaves out.
constexpr int kFilas = 3000;
constexpr int kMensajes = kFilas - kFilas / 9;

struct Ritmo {
  const char* nombre;
  const char* pausa;  // the agent's pause before each page, "MIN-MAX" ms; empty: none
};

class LecturaLarga : public ::testing::TestWithParam<Ritmo> {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    std::vector<std::string> args = {"--conversacion-larga", std::to_string(kFilas)};
    if (*GetParam().pausa) args.insert(args.end(), {"--ritmo-paginas", GetParam().pausa});
    agent = std::make_unique<FakeAgentProcess>(box, args);
    box.store_config(configuracion_de_prueba(*agent));
    auto running = start_kav(KAV_BINARY, box);
    kav = std::move(running.process);
    page = std::move(running.page);
  }

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

// The list's size as it tells a screen reader, the scroll position and whether more is offered.
constexpr const char* kEstado =
    "const c = document.querySelector('[data-lista-mensajes]');"
    "const f = c && c.querySelector('[role=list] [role=listitem]');"
    "const boton = [...document.querySelectorAll('[data-lista-mensajes] button')].some(b =>"
    "  /Cargar mensajes anteriores|Cargando…/.test(b.innerText));"
    "return {total: Number(f?.getAttribute('aria-setsize') ?? 0), arriba: c ? c.scrollTop : -1, boton,"
    "  fallo: !!document.querySelector('[data-anteriores-fallo]')};";

}  // namespace

TEST_P(LecturaLarga, TheWheelToTheTopBringsEveryMessageOnceInOrder) {
  iniciar_sesion(*page);
  const std::string sesion = std::string("[data-sesion=\"") + kLarga + "\"]";
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('" + sesion + "')", 60s)) << texto_de(*page);
  page->eval("document.querySelector('" + sesion + "').click(); return true");
  const std::string ultimo = "larga-" + std::to_string(kMensajes - 1);
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-mensaje=\"" + ultimo + "\"]')", 60s))
      << texto_de(*page);

  // Fast turns of the real wheel over the list, until the start is held and in view. The bound
  // only ends a list that never gets there; a slow machine takes minutes to read 50 pages.
  const auto hasta = std::chrono::steady_clock::now() + 900s;
  Json estado;
  while (std::chrono::steady_clock::now() < hasta) {
    rueda_real(*page, kav->pid(), "document.querySelector('[data-lista-mensajes]')", 80, 2);
    estado = page->eval(kEstado);
    ASSERT_FALSE(estado["fallo"].get<bool>()) << "an older page failed: " << estado.dump() << "\n" << agent->log();
    if (!estado["boton"].get<bool>() && estado["arriba"].get<double>() <= 1) break;
  }
  ASSERT_EQ(estado["total"], kMensajes) << estado.dump();
  ASSERT_FALSE(estado["boton"].get<bool>()) << estado.dump();
  screenshot(*page, "conversacion-larga-" + std::string(GetParam().nombre) + ".png");

  // Down through the whole list from its top: each place holds its own message, and no message
  // is drawn twice.
  // Put back at the top at every poll: a measurement that lands meanwhile may move the view.
  ASSERT_TRUE(page->wait_until("const c = document.querySelector('[data-lista-mensajes]'); c.scrollTop = 0;"
                               "return !!c.querySelector('[aria-posinset=\"1\"]')",
                               30s))
      << page->eval(kEstado).dump();
  std::map<int, std::string> lugares;
  for (int paso = 0; paso < 4000; ++paso) {
    const Json r = page->eval(
        "const c = document.querySelector('[data-lista-mensajes]');"
        "await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));"
        "const filas = [...c.querySelectorAll('[role=list] [role=listitem]')].map((f) =>"
        "  [Number(f.getAttribute('aria-posinset')), f.querySelector('[data-mensaje]')?.getAttribute('data-mensaje') ?? '']);"
        "const fin = c.scrollTop + c.clientHeight >= c.scrollHeight - 1;"
        "c.scrollTop += Math.floor(c.clientHeight * 0.6);"
        "return {filas, fin};");
    std::set<std::string> vistas;
    for (const auto& f : r["filas"]) {
      const std::string id = f[1].get<std::string>();
      if (id.empty()) continue;
      EXPECT_TRUE(vistas.insert(id).second) << id << " drawn twice";
      const int lugar = f[0].get<int>();
      auto [it, nuevo] = lugares.emplace(lugar, id);
      EXPECT_EQ(it->second, id) << "place " << lugar;
    }
    if (r["fin"].get<bool>()) break;
  }
  ASSERT_EQ(static_cast<int>(lugares.size()), kMensajes);
  for (const auto& [lugar, id] : lugares) ASSERT_EQ(id, "larga-" + std::to_string(lugar - 1)) << "place " << lugar;
}

INSTANTIATE_TEST_SUITE_P(Ritmos, LecturaLarga,
                         ::testing::Values(Ritmo{"rapido", ""}, Ritmo{"lento", "150-900"}),
                         [](const auto& info) { return std::string(info.param.nombre); });
