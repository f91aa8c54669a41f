// A tool call that keeps the agent busy for longer than the event stream's silence limit, with
// only keep-alive comments meanwhile, through the real program at a fast and a slow pace. The
// program runs with a short silence limit (KAV_STREAM_SILENCE_MS) so that "minutes" of a tool
// call take seconds. The turn keeps streaming: it stays running with its activity shown and no
// error, the reply arrives by the stream (the agent is never asked for the run's state) and it
// stays once the run ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "fake_agent_auth.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

struct Ritmo {
  const char* nombre;
  std::vector<std::string> args;
};

std::string js(const std::string& text) { return Json(text).dump(); }

constexpr const char* kCorriendo =
    "const corriendo = () => [...document.querySelectorAll('[data-composer] button')].some(b =>"
    "  b.getAttribute('aria-label') === 'Detener' || b.innerText.trim() === 'Detener');";
// What the page says when it takes the turn for lost or failed.
constexpr const char* kFallo =
    "const fallo = () => { const t = document.body.innerText;"
    "  return t.includes('connection lost') || t.includes('Kav no pudo responder') || t.includes('se perdió la conexión'); };";

// The silence limit the program runs with, and how long the tool keeps the agent busy: more
// than three times as long, with a keep-alive comment every 500 ms.
constexpr int kSilencioMs = 1500;
constexpr int kHerramientaMs = 5000;

class HerramientaLarga : public ::testing::TestWithParam<Ritmo> {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    agent = std::make_unique<FakeAgentProcess>(box, GetParam().args);
    box.store_config(configuracion_de_prueba(*agent));
    auto running = start_kav(KAV_BINARY, box, {{"KAV_STREAM_SILENCE_MS", std::to_string(kSilencioMs)}});
    kav = std::move(running.process);
    page = std::move(running.page);
    enviar_inicio_de_sesion(*page, kav::test::kFakeUsername, kav::test::kFakePassword);
    ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-nueva-sesion]') && "
                                 "!document.querySelector('[data-pantalla-entrada]')",
                                 60s))
        << diag();
  }

  std::string diag() {
    return page->eval("return document.body.innerText").get<std::string>() + "\n--- kav ---\n" +
           kav->log().substr(kav->log().size() > 6000 ? kav->log().size() - 6000 : 0) + "\n--- agent ---\n" + peticiones();
  }

  std::string peticiones() {
    std::string out;
    if (FILE* f = ::popen(("curl -s http://127.0.0.1:" + std::to_string(agent->port()) + "/__fake/peticiones").c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      ::pclose(f);
    }
    return out;
  }

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

}  // namespace

TEST_P(HerramientaLarga, KeepAliveCommentsKeepTheTurnStreaming) {
  page->eval("document.querySelector('[data-nueva-sesion]').click(); return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] textarea')", 30s)) << diag();
  const std::string mensaje = "Genera el informe [herramienta-larga:" + std::to_string(kHerramientaMs) + "]";
  page->eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), " + js(mensaje) + "); return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
  page->eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");

  // The tool has started: its activity is on screen.
  ASSERT_TRUE(page->wait_until(std::string(kCorriendo) + "return corriendo() && !!document.querySelector('[data-actividad-actual]')", 30s))
      << diag();
  // For longer than the silence limit, only keep-alive comments come: the turn goes on as it was.
  const Json muestra = page->eval(std::string(kCorriendo) + kFallo +
                                  "let parado = 0, fallos = 0; const fin = performance.now() + " + std::to_string(2 * kSilencioMs + 500) + ";"
                                  "while (performance.now() < fin) {"
                                  "  if (!corriendo()) parado++;"
                                  "  if (fallo()) fallos++;"
                                  "  await new Promise(r => setTimeout(r, 50));"
                                  "}"
                                  "return {parado, fallos}");
  EXPECT_EQ(muestra["parado"], 0) << diag();
  EXPECT_EQ(muestra["fallos"], 0) << diag();
  screenshot(*page, std::string("herramienta-larga-") + GetParam().nombre + ".png");

  // The rest of the reply comes and stays.
  const std::string respuesta = "He leído tu mensaje: " + mensaje;
  ASSERT_TRUE(page->wait_until(std::string(kCorriendo) +
                                   "return !corriendo() && [...document.querySelectorAll('[data-lista-mensajes] [data-rol=assistant]')]"
                                   "  .some(m => m.innerText.includes(" + js(respuesta) + "))",
                               60s))
      << diag();
  EXPECT_FALSE(page->eval(std::string(kFallo) + "return fallo()").get<bool>()) << diag();

  // By the stream, to its end: the run's state was never asked for.
  const Json pedidas = Json::parse(peticiones());
  const std::regex estado("^GET /v1/runs/[^/?]+( .*)?$");
  int eventos = 0;
  for (const auto& p : pedidas) {
    const std::string l = p.get<std::string>();
    EXPECT_FALSE(std::regex_match(l, estado)) << "the run went over to polling: " << l;
    if (l.find("/events") != std::string::npos) ++eventos;
  }
  EXPECT_EQ(eventos, 1) << diag();
}

INSTANTIATE_TEST_SUITE_P(Ritmos, HerramientaLarga,
                         ::testing::Values(Ritmo{"rapido", {}}, Ritmo{"lento", {"--pausa", "150-700", "--guardado-tras", "400"}}),
                         [](const auto& info) { return std::string(info.param.nombre); });
