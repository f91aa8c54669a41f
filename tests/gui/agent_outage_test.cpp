// The agent killed in the middle of a reply, through the real program at a fast and a slow
// pace: the process goes away for 15 s and a new one comes up on the same port, having forgotten the
// sign-in and every conversation made since it started. While the agent is down the turn stops
// looking alive (no "Detener", no "Añadir indicación", the lost connection said in the turn);
// once it is back the user is asked to sign in again, and what they typed during the outage is
// on screen after signing in, in the composer or offered back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_agent_auth.hpp"
#include "with_agent.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

std::string js(const std::string& text) { return Json(text).dump(); }

constexpr auto kCaida = 15s;

// The composer's buttons by their name, as the user reads them.
constexpr const char* kBoton =
    "const boton = (n) => [...document.querySelectorAll('[data-composer] button')].some(b =>"
    "  b.getAttribute('aria-label') === n || b.innerText.trim() === n);";
constexpr const char* kAvisoCaida = "const avisoCaida = () => document.querySelector('[data-aviso-turno=sin-conexion]');";

// What the user does with the text typed while the agent is away.
enum class Gesto { Escribe, PulsaEnviar };
struct Caso {
  const char* nombre;
  Gesto gesto;
  // The fake agent's pace: none (its own) or pauses between events with turns stored only
  // once their run has ended.
  std::vector<std::string> ritmo;
};

class AgenteCaido : public ConAgente, public ::testing::WithParamInterface<Caso> {
 protected:
  std::vector<std::string> argumentos_del_agente() const override { return GetParam().ritmo; }

  void matar_agente() {
    puerto_ = agent->port();
    agent.reset();
  }
  // A new process on the same address: it knows no sign-in and none of the conversations the
  // old one was given.
  void arrancar_agente() {
    auto args = GetParam().ritmo;
    args.insert(args.end(), {"--port", std::to_string(puerto_), "--reiniciado"});
    agent = std::make_unique<FakeAgentProcess>(box, args);
  }

  std::string diag() {
    std::string texto;
    try {
      texto = texto_de(*page);
    } catch (const std::exception& e) {
      texto = e.what();
    }
    std::string guardado;
    try {
      guardado = page->eval("return Object.keys(localStorage).filter(k => k.startsWith('kav_borrador') || k.startsWith('kav_pendiente'))"
                            "  .map(k => k + ' = ' + localStorage.getItem(k)).join('\\n')")
                     .get<std::string>();
    } catch (const std::exception& e) {
      guardado = e.what();
    }
    texto += "\n--- kept in the page ---\n" + guardado;
    if (agent) texto += "\n--- agent's requests ---\n" + peticiones();
    const std::string log = kav->log();
    return texto + "\n--- kav ---\n" + log.substr(log.size() > 6000 ? log.size() - 6000 : 0) + "\n--- agent ---\n" +
           (agent ? agent->log().substr(0, 2000) : std::string("(down)"));
  }

  // What the agent was asked that changes something (not the periodic reads).
  std::string peticiones() {
    std::string out, todo;
    if (FILE* f = ::popen(("curl -s http://127.0.0.1:" + std::to_string(agent->port()) + "/__fake/peticiones").c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) todo.append(buf, n);
      ::pclose(f);
    }
    try {
      for (const auto& p : Json::parse(todo)) {
        const std::string l = p.get<std::string>();
        if (l.rfind("GET ", 0) != 0 && l.rfind("POST /kav/presencia", 0) != 0) out += l + "\n";
      }
    } catch (const std::exception& e) {
      out += e.what();
    }
    return out;
  }

  // Whether the agent has been asked for conversations (their list or messages) with the old
  // sign-in's cookie, which the new process refuses.
  bool lista_pedida_con_sesion() {
    std::string todo;
    if (FILE* f = ::popen(("curl -s http://127.0.0.1:" + std::to_string(agent->port()) + "/__fake/peticiones").c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) todo.append(buf, n);
      ::pclose(f);
    }
    try {
      for (const auto& p : Json::parse(todo)) {
        const std::string l = p.get<std::string>();
        if (l.rfind("GET /api/sessions", 0) == 0 && l.size() > 9 && l.compare(l.size() - 9, 9, " [cookie]") == 0) return true;
      }
    } catch (const std::exception&) {
    }
    return false;
  }

  void escribir(const std::string& t) {
    page->eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), " + js(t) + "); return true");
  }

  int puerto_ = 0;
};

}  // namespace

TEST_P(AgenteCaido, TheTurnStopsLookingAliveAndWhatWasTypedReachesTheUserAgain) {
  ASSERT_NO_THROW(iniciar_sesion(*page, kav::test::kFakeUsername, kav::test::kFakePassword)) << diag();
  ASSERT_TRUE(pagina("return !document.body.innerText.includes('Sin conexión')", 30s)) << diag();
  ASSERT_NO_THROW(abrir_conversacion_nueva(*page)) << diag();
  const std::string pregunta = "Escribe el resumen del trimestre [largo]";
  escribir(pregunta);
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s)) << diag();
  clic("[data-composer] button[aria-label=\"Enviar\"]");
  // Halfway through the reply: some of it on screen, still being written.
  ASSERT_TRUE(pagina(std::string(kBoton) +
                         "return boton('Detener') && [...document.querySelectorAll('[data-lista-mensajes] [data-vivo]')]"
                         "  .some(m => m.innerText.includes('parte2'))",
                     60s))
      << diag();

  const std::string perdida = page->eval("return document.querySelector('[data-pantalla=chat]')?.dataset.session ?? ''").get<std::string>();
  ASSERT_FALSE(perdida.empty()) << diag();

  matar_agente();
  const auto caida = std::chrono::steady_clock::now();
  // Typed at once, while the page still knows nothing: once it does, the text must not be
  // offered as a steer of a turn that is not running.
  const std::string escrito = "Y añade las cifras de marzo, que no se pierdan";
  escribir(escrito);
  // From the moment the turn says the connection is lost until the agent is back, nothing
  // offers to stop or steer it, and nothing on screen says the agent is at work or online: the
  // sidebar's running conversations and rows, the header's running mark and presence dot.
  page->eval(std::string(kBoton) + kAvisoCaida +
             "window.__caida = {aviso: null, vivo: 0, muestras: 0, marcas: []};"
             "const t0 = performance.now();"
             "window.__muestreo = setInterval(() => {"
             "  if (!avisoCaida()) return;"
             "  if (__caida.aviso === null) __caida.aviso = performance.now() - t0;"
             "  __caida.muestras++;"
             "  if (boton('Detener') || boton('Añadir indicación')) __caida.vivo++;"
             "  const m = [document.querySelector('[data-en-marcha]') && 'en marcha',"
             "    [...document.querySelectorAll('[data-sesion]')].some(f => f.innerText.includes('Ejecutando tarea…')) && 'fila',"
             "    document.querySelector('[data-orbe]') && 'cabecera',"
             "    document.querySelector('[data-presencia-agente=conectado]') && 'presencia'].filter(Boolean).join(',');"
             "  if (m && __caida.marcas.length < 20) __caida.marcas.push(m);"
             "}, 50);"
             "return true");
  // Within the watch's bound: the poll of a reachable agent (8 s) and one answer, with room for a
  // loaded machine; well inside the outage.
  EXPECT_TRUE(pagina(std::string(kAvisoCaida) +
                         "return !!avisoCaida() && avisoCaida().innerText.includes('Se perdió la conexión')",
                     12s))
      << diag();
  if (GetParam().gesto == Gesto::PulsaEnviar) {
    EXPECT_TRUE(pagina("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 5s)) << diag();
    clic("[data-composer] button[aria-label=\"Enviar\"]");
    EXPECT_TRUE(pagina("return document.body.innerText.includes('Se enviará cuando vuelva')", 10s)) << diag();
  }
  screenshot(*page, std::string("agente-caido-") + GetParam().nombre + ".png");
  std::this_thread::sleep_until(caida + kCaida);
  const Json muestreo = page->eval("clearInterval(window.__muestreo); return window.__caida");
  EXPECT_FALSE(muestreo["aviso"].is_null()) << muestreo.dump() << "\n" << diag();
  EXPECT_GT(muestreo["muestras"].get<int>(), 0) << muestreo.dump();
  EXPECT_EQ(muestreo["vivo"].get<int>(), 0) << muestreo.dump() << "\n" << diag();
  EXPECT_EQ(muestreo["marcas"], Json::array()) << muestreo.dump() << "\n" << diag();
  EXPECT_TRUE(page->eval("return document.querySelector('[data-sin-conexion]')?.innerText.includes('Se ha interrumpido la conexión') === true")
                  .get<bool>())
      << diag();
  EXPECT_TRUE(page->eval(std::string(kBoton) + "return !boton('Detener') && !boton('Añadir indicación')").get<bool>()) << diag();

  // Every text shown from the agent's return on, notices that came and went included.
  page->eval(
      "window.__vistos = [];"
      "new MutationObserver(() => { for (const t of ['Conexión restablecida', 'Tu sesión ha caducado', 'Kav no pudo responder'])"
      "  if (document.body.innerText.includes(t) && !__vistos.includes(t)) __vistos.push(t); })"
      ".observe(document.body, {subtree: true, childList: true, characterData: true});"
      "return true");
  arrancar_agente();
  const auto vuelta = std::chrono::steady_clock::now();
  // The new agent refuses the old sign-in: back to the sign-in screen, which says why (a restart
  // that forgot it, not an expiry) and that the text is kept. The page hears of the return at its
  // next probe (3 s while the agent is away); the first refused read of conversations is then enough.
  std::optional<std::chrono::steady_clock::time_point> primer_rechazo;
  bool en_la_entrada = false;
  while (!en_la_entrada && std::chrono::steady_clock::now() - vuelta < 60s) {
    if (!primer_rechazo && lista_pedida_con_sesion()) primer_rechazo = std::chrono::steady_clock::now();
    en_la_entrada = page->eval("return !!document.querySelector('[data-pantalla=login] input[type=password]')").get<bool>();
    if (!en_la_entrada) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(en_la_entrada) << diag();
  const auto llegada = std::chrono::steady_clock::now();
  EXPECT_LT(llegada - vuelta, 15s) << diag();
  ASSERT_TRUE(primer_rechazo.has_value()) << "the sign-in screen came with no refused read of conversations\n" << diag();
  EXPECT_LT(llegada - *primer_rechazo, 5s) << diag();
  std::printf("sign-in screen %.1f s after the agent's return, %.1f s after its first refusal\n",
              std::chrono::duration<double>(llegada - vuelta).count(), std::chrono::duration<double>(llegada - *primer_rechazo).count());
  EXPECT_TRUE(pagina("return document.querySelector('[data-motivo-login]')?.innerText.includes("
                     "'Kav· se ha reiniciado y ha olvidado tu sesión') === true",
                     10s))
      << diag();
  EXPECT_TRUE(pagina("return document.body.innerText.includes('lo que estabas escribiendo sigue guardado')", 10s)) << diag();
  // No recovery was announced before the sign-out, and the lost turn was not told twice.
  EXPECT_EQ(page->eval("return window.__vistos").dump(), "[]") << diag();
  screenshot(*page, std::string("agente-caido-entrada-") + GetParam().nombre + ".png");
  ASSERT_NO_THROW(iniciar_sesion(*page, kav::test::kFakeUsername, kav::test::kFakePassword)) << diag();
  // The new agent's list is its own: the conversations it was born with, not the one the old
  // process was given.
  ASSERT_TRUE(pagina("return !!document.querySelector('[data-sesion=\"20251210_160000_dk03\"]')", 30s)) << diag();
  EXPECT_FALSE(page->eval("return !!document.querySelector('[data-sesion=" + js(perdida) + "]')").get<bool>()) << perdida << "\n" << diag();
  // Where the user lands, the text is in the composer or offered back, and stays there.
  const std::string en_el_campo = "document.querySelector('[data-composer] textarea')?.value === " + js(escrito);
  const std::string a_la_vista = "return " + en_el_campo + " || document.body.innerText.includes(" + js(escrito) + ")";
  ASSERT_TRUE(pagina(a_la_vista, 30s)) << diag();
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(page->eval(a_la_vista).get<bool>()) << diag();
  screenshot(*page, std::string("agente-caido-vuelta-") + GetParam().nombre + ".png");
  // Offered back: taken up, it is in a new conversation's field, and nothing was sent meanwhile.
  if (!page->eval("return " + en_el_campo).get<bool>()) {
    ASSERT_TRUE(pagina("return !!document.querySelector('[data-borrador-olvidado] [data-seguir-escribiendo]')", 5s)) << diag();
    clic("[data-borrador-olvidado] [data-seguir-escribiendo]");
    EXPECT_TRUE(pagina("return !!document.querySelector('[data-pantalla=chat]')?.dataset.session && " + en_el_campo, 30s))
        << diag();
  }
  EXPECT_FALSE(page->eval("return !!document.querySelector('[data-borrador-olvidado]')").get<bool>()) << diag();
  EXPECT_EQ(page->eval("return [...document.querySelectorAll('[data-lista-mensajes] [data-rol=user]')].length").get<int>(), 0)
      << diag();
}

const std::vector<std::string> kLento = {"--pausa", "150-700", "--guardado-tras", "400"};

INSTANTIATE_TEST_SUITE_P(Gestos, AgenteCaido,
                         ::testing::Values(Caso{"escrito_rapido", Gesto::Escribe, {}}, Caso{"enviado_rapido", Gesto::PulsaEnviar, {}},
                                           Caso{"escrito_lento", Gesto::Escribe, kLento},
                                           Caso{"enviado_lento", Gesto::PulsaEnviar, kLento}),
                         [](const auto& info) { return std::string(info.param.nombre); });
