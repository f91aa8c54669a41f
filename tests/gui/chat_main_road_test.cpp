// The chat's main road through the real program against the fake agent, at a fast pace and at
// a slow one (pauses between events, turns stored only when the run has ended): a reply stays
// in the message list when its run ends and through the refetch that follows, survives a
// switch to another conversation mid-stream, a stream cut short is finished by polling, text
// typed after a send is never wiped, a conversation made here is not forked on every turn, and
// an expired sign-in sends the user back to the sign-in screen with the draft kept. Every
// check reads what the page shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <memory>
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

// Texts of the page, as scripts.
constexpr const char* kLista = "const lista = () => document.querySelector('[data-lista-mensajes]');";
constexpr const char* kCorriendo =
    "const corriendo = () => [...document.querySelectorAll('[data-composer] button')].some(b =>"
    "  b.getAttribute('aria-label') === 'Detener' || b.innerText.trim() === 'Detener');";
// Stored (not live) assistant messages of the list holding a text.
constexpr const char* kRespuestaEnLista =
    "const respuestaEnLista = (t) => [...document.querySelectorAll('[data-lista-mensajes] [data-rol=assistant]')]"
    "  .some(m => !m.hasAttribute('data-vivo') && m.innerText.includes(t));";

std::string js(const std::string& text) { return Json(text).dump(); }

const std::string kRespuesta = "He leído tu mensaje: ";

class CaminoChat : public ::testing::TestWithParam<Ritmo> {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    auto args = GetParam().args;
    args.push_back(fuente());
    agent = std::make_unique<FakeAgentProcess>(box, args);
    box.store_config(configuracion_de_prueba(*agent));
    auto running = start_kav(KAV_BINARY, box);
    kav = std::move(running.process);
    page = std::move(running.page);
    iniciarSesion();
  }

  // How the agent records the source of a conversation that receives a run.
  virtual const char* fuente() const { return "--fuente-desktop"; }

  std::string texto() { return page->eval("return document.body.innerText").get<std::string>(); }
  std::string diag() {
    std::string errores;
    try {
      errores = page->eval("return (window.__errores ?? []).slice(-10).join('\\n')").get<std::string>();
    } catch (const std::exception& e) {
      errores = e.what();
    }
    return texto() + "\n--- page errors ---\n" + errores + "\n--- kav ---\n" + kav->log().substr(kav->log().size() > 6000 ? kav->log().size() - 6000 : 0) +
           "\n--- agent ---\n" + peticiones();
  }

  // The agent's last requests that change something, run or read messages (not the periodic polls).
  std::string peticiones() {
    std::string out;
    try {
      for (const auto& p : Json::parse(curl("http://127.0.0.1:" + std::to_string(agent->port()) + "/__fake/peticiones"))) {
        const std::string l = p.get<std::string>();
        const bool lectura = l.rfind("GET ", 0) == 0 && l.find("/v1/runs") == std::string::npos &&
                             l.find("/messages") == std::string::npos;
        if (lectura || l.rfind("POST /kav/presencia", 0) == 0) continue;
        out += l + "\n";
      }
    } catch (const std::exception& e) {
      out += e.what();
    }
    return out;
  }

  static std::string curl(const std::string& url) {
    std::string out;
    if (FILE* f = ::popen(("curl -s " + url).c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      ::pclose(f);
    }
    return out;
  }

  void iniciarSesion() {
    // The page's uncaught errors, for diag().
    page->eval("if (!window.__errores) { window.__errores = [];"
               "  addEventListener('error', e => __errores.push(String(e.message) + ' ' + (e.error?.stack ?? '')));"
               "  addEventListener('unhandledrejection', e => __errores.push('rechazo: ' + String(e.reason?.stack ?? e.reason)));"
               "  const ce = console.error; console.error = (...a) => { __errores.push(a.map(String).join(' ')); ce(...a); }; }"
               "return true");
    enviar_inicio_de_sesion(*page, kav::test::kFakeUsername, kav::test::kFakePassword);
    ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-nueva-sesion]') && "
                                 "!document.querySelector('[data-pantalla-entrada]') && "
                                 "!document.body.innerText.includes('Sin conexión')",
                                 60s))
        << diag();
  }

  std::string sesionActiva() {
    return page->eval("return document.querySelector('[data-pantalla=chat]')?.dataset.session ?? ''").get<std::string>();
  }

  // A new conversation, opened; gives its id.
  std::string nuevaConversacion() {
    const std::string antes = sesionActiva();
    page->eval("document.querySelector('[data-nueva-sesion]').click(); return true");
    EXPECT_TRUE(page->wait_until("const s = document.querySelector('[data-pantalla=chat]').dataset.session;"
                                 "return !!s && s !== " + js(antes) + " && !!document.querySelector('[data-composer] textarea')",
                                 30s))
        << diag();
    return sesionActiva();
  }

  void escribir(const std::string& t) {
    ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] textarea')", 10s)) << diag();
    page->eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), " + js(t) + "); return true");
  }
  std::string campo() { return page->eval("return document.querySelector('[data-composer] textarea')?.value ?? null").dump(); }

  void enviar(const std::string& t) {
    escribir(t);
    ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
    page->eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
  }

  // The run of `mensaje` has ended: its reply is in the list and nothing runs.
  void esperarFinDelTurno(const std::string& mensaje) {
    ASSERT_TRUE(page->wait_until(std::string(kCorriendo) + kRespuestaEnLista + "return !corriendo() && respuestaEnLista(" +
                                     js(kRespuesta + mensaje) + ")",
                                 90s))
        << diag();
  }

  // From now for `ms`, how many samples (every animation frame or so) missed the reply in the list.
  int ausenciasDurante(const std::string& respuesta, int ms) {
    return page
        ->eval(std::string(kRespuestaEnLista) + "let faltas = 0; const fin = performance.now() + " + std::to_string(ms) + ";"
               "while (performance.now() < fin) {"
               "  if (!respuestaEnLista(" + js(respuesta) + ")) faltas++;"
               "  await new Promise(r => setTimeout(r, 15));"
               "}"
               "return faltas")
        .get<int>();
  }

  bool respuestaVisible(const std::string& t, std::chrono::milliseconds espera) {
    return page->wait_until(std::string(kRespuestaEnLista) + "return respuestaEnLista(" + js(t) + ")", espera);
  }

  // Polls the agent's stored messages of a conversation until one holds the text.
  bool agenteGuardo(const std::string& id, const std::string& t, std::chrono::milliseconds espera) {
    const std::string url = "http://127.0.0.1:" + std::to_string(agent->port()) + "/api/sessions/" + id + "/messages";
    const auto fin = std::chrono::steady_clock::now() + espera;
    while (std::chrono::steady_clock::now() < fin) {
      const std::string out = curl(url);
      if (out.find(Json(t).dump().substr(1, Json(t).dump().size() - 2)) != std::string::npos) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  void postAlAgente(const std::string& ruta) {
    // An empty body with its length: the agent's server refuses a POST without one.
    const std::string cmd = "curl -sf -o /dev/null -d '' http://127.0.0.1:" + std::to_string(agent->port()) + ruta;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // Types `t` and watches the field for `ms`: how many samples did not hold it.
  int campoCambiaDurante(const std::string& t, int ms) {
    escribir(t);
    return page
        ->eval("let malos = 0; const fin = performance.now() + " + std::to_string(ms) + ";"
               "while (performance.now() < fin) {"
               "  if (document.querySelector('[data-composer] textarea')?.value !== " + js(t) + ") malos++;"
               "  await new Promise(r => setTimeout(r, 15));"
               "}"
               "return malos")
        .get<int>();
  }

  // Bodies shared with the agent that stores a question when its run is created.
  void indicacionUnaVez();
  void paradaQueSeQueda();

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

}  // namespace

// 1 and 5: replies stay when their run ends, first turn and follow-ups, and the conversation
// made here keeps its id and title (no fork, no recreate) turn after turn.
TEST_P(CaminoChat, RepliesStayWhenTheRunEndsAndTheConversationIsNotForked) {
  const std::string id = nuevaConversacion();
  for (int turno = 1; turno <= 3; ++turno) {
    const std::string mensaje = "Turno " + std::to_string(turno) + " del camino";
    enviar(mensaje);
    esperarFinDelTurno(mensaje);
    ASSERT_TRUE(respuestaVisible(kRespuesta + mensaje, 5s)) << "turno " << turno << "\n" << diag();
    // Through the refetches that follow the end and the agent storing the turn late.
    EXPECT_EQ(ausenciasDurante(kRespuesta + mensaje, 4000), 0) << "turno " << turno << "\n" << diag();
    EXPECT_EQ(sesionActiva(), id) << "the conversation was replaced on turn " << turno;
  }
  screenshot(*page, std::string("camino-1-respuestas-") + GetParam().nombre + ".png");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-lista-mensajes]')", 10s))
      << page->eval("return location.href + ' ' + document.readyState + ' ' + document.body.innerHTML.slice(0, 3000)").dump()
      << diag();
  const std::string todo = texto();
  EXPECT_EQ(todo.find("(copia)"), std::string::npos) << todo;
  for (int turno = 1; turno <= 3; ++turno)
    EXPECT_NE(page->eval(std::string(kLista) + "return lista().innerText").get<std::string>().find(
                  "Turno " + std::to_string(turno) + " del camino"),
              std::string::npos);
}

// 2: switching away while the reply streams and back: the reply in progress is there, and the
// finished one too.
TEST_P(CaminoChat, SwitchingConversationsMidStreamKeepsTheReply) {
  const std::string id = nuevaConversacion();
  const std::string mensaje = "Cuéntamelo despacio [largo]";
  enviar(mensaje);
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-lista-mensajes] [data-vivo]')", 30s)) << diag();
  page->eval("document.querySelector('[data-sesion=\"20251210_160000_dk03\"]').click(); return true");
  ASSERT_TRUE(page->wait_until("return document.querySelector('[data-pantalla=chat]').dataset.session === '20251210_160000_dk03' &&"
                               "  (document.querySelector('[data-lista-mensajes]')?.innerText ?? '').includes('F-2025-318')",
                               30s))
      << diag();
  page->eval("await new Promise(r => setTimeout(r, 1500)); return true");
  page->eval("document.querySelector('[data-sesion=\"" + id + "\"]').click(); return true");
  // The reply in progress shows on return: the user's message and the live bubble (or, when a
  // loaded machine took longer than the run to get back, the finished reply).
  ASSERT_TRUE(page->wait_until(std::string(kCorriendo) + kRespuestaEnLista +
                                   "const l = document.querySelector('[data-lista-mensajes]');"
                                   "return !!l && l.innerText.includes(" + js(mensaje) + ") &&"
                                   "  ((corriendo() && !!l.querySelector('[data-vivo]')) || respuestaEnLista(" + js(kRespuesta + mensaje) + "))",
                               20s))
      << diag();
  screenshot(*page, std::string("camino-2-vuelta-") + GetParam().nombre + ".png");
  esperarFinDelTurno(mensaje);
  ASSERT_TRUE(respuestaVisible(kRespuesta + mensaje, 5s)) << diag();
  EXPECT_EQ(ausenciasDurante(kRespuesta + mensaje, 3000), 0) << diag();

  // A run that ends while another conversation is shown: its reply is there on return.
  const std::string segundo = "Y ahora otra cosa [largo]";
  enviar(segundo);
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-lista-mensajes] [data-vivo]')", 30s)) << diag();
  page->eval("document.querySelector('[data-sesion=\"20251210_160000_dk03\"]').click(); return true");
  ASSERT_TRUE(page->wait_until("return document.querySelector('[data-pantalla=chat]').dataset.session === '20251210_160000_dk03'", 5s));
  // Until the agent has stored the finished turn (so the run has ended).
  ASSERT_TRUE(agenteGuardo(id, kRespuesta + segundo, 60s)) << diag();
  page->eval("await new Promise(r => setTimeout(r, 500)); return true");
  page->eval("document.querySelector('[data-sesion=\"" + id + "\"]').click(); return true");
  ASSERT_TRUE(respuestaVisible(kRespuesta + segundo, 10s)) << diag();
  EXPECT_EQ(ausenciasDurante(kRespuesta + segundo, 2000), 0) << diag();
}

// 3: the event stream ends without a terminal event; the program finishes the run by polling
// and the reply is shown at once.
TEST_P(CaminoChat, AReplyFinishedByPollingIsShown) {
  nuevaConversacion();
  const std::string mensaje = "Respuesta cortada [sin-terminal]";
  enviar(mensaje);
  esperarFinDelTurno(mensaje);
  ASSERT_TRUE(respuestaVisible(kRespuesta + mensaje, 3s)) << diag();
  EXPECT_EQ(ausenciasDurante(kRespuesta + mensaje, 3000), 0) << diag();
  EXPECT_EQ(texto().find("Kav no pudo responder"), std::string::npos) << diag();
}

// 4: text typed right after a send, during the run and just after its end is never wiped.
TEST_P(CaminoChat, TextTypedAfterASendIsNeverWiped) {
  nuevaConversacion();
  for (int turno = 1; turno <= 2; ++turno) {
    const std::string mensaje = "Primero esto " + std::to_string(turno);
    enviar(mensaje);
    // Typing while the send is still on its way and the run goes on.
    page->eval("await new Promise(r => setTimeout(r, 50)); return true");
    escribir("sigui");
    esperarFinDelTurno(mensaje);
    escribir("siguiente paso " + std::to_string(turno));
    const std::string esperado = Json("siguiente paso " + std::to_string(turno)).dump();
    // Watch the field for a while after the end: it must keep the text.
    const int cambios = page->eval("let malos = 0; const fin = performance.now() + 3000;"
                                   "while (performance.now() < fin) {"
                                   "  if (document.querySelector('[data-composer] textarea')?.value !== " + esperado + ") malos++;"
                                   "  await new Promise(r => setTimeout(r, 15));"
                                   "}"
                                   "return malos")
                              .get<int>();
    EXPECT_EQ(cambios, 0) << campo() << "\n" << diag();
    EXPECT_EQ(campo(), esperado);
    escribir("");
  }
}

// 6: the agent restarts and forgets the sign-in: the next dashboard call that fails sends the
// user back to the sign-in screen, and the text being sent is kept as the draft.
TEST_P(CaminoChat, AnExpiredSignInAsksToSignInAgainAndKeepsTheDraft) {
  const std::string id = nuevaConversacion();
  const std::string primero = "Antes del reinicio";
  enviar(primero);
  esperarFinDelTurno(primero);
  ASSERT_TRUE(respuestaVisible(kRespuesta + primero, 10s)) << diag();

  // The gateway key still works, so the next turn runs; the dashboard refuses the old sign-in.
  // Its reply is long, so the run is still going when the user signs in again: the page, which
  // forgot every turn at the sign-out, must join it halfway.
  postAlAgente("/__fake/reiniciar");
  const std::string segundo = "Después del reinicio [largo]";
  enviar(segundo);
  const std::string borrador = "Esto no se puede perder";
  escribir(borrador);
  const auto reinicio = std::chrono::steady_clock::now();
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-pantalla=login] input[type=password]')", 60s))
      << diag();
  // The sign-in was a week from its end: the screen says the agent no longer knows it, not that
  // it expired. The first refusal is enough (the send's own list read comes within seconds).
  EXPECT_LT(std::chrono::steady_clock::now() - reinicio, 20s) << diag();
  EXPECT_TRUE(page->wait_until("return document.querySelector('[data-motivo-login]')?.innerText.includes("
                               "'Kav· ya no reconoce tu sesión, aunque aún no había caducado') === true",
                               10s))
      << diag();
  screenshot(*page, std::string("camino-6-sesion-caducada-") + GetParam().nombre + ".png");

  iniciarSesion();
  page->eval("location.hash = '#/chat/" + id + "'; return true");
  ASSERT_TRUE(page->wait_until("return document.querySelector('[data-pantalla=chat]')?.dataset.session === " + js(id) +
                                   " && document.querySelector('[data-composer] textarea')?.value === " + js(borrador),
                               30s))
      << campo() << "\n" << diag();
  // Nothing sent was lost: the turn sent after the restart is there with its whole reply, once,
  // and no truncated copy of it made of the deltas heard after joining.
  const std::string entera = kRespuesta + segundo + " parte1";
  EXPECT_TRUE(respuestaVisible(entera, 90s)) << diag();
  EXPECT_NE(page->eval(std::string(kLista) + "return lista().innerText").get<std::string>().find(segundo), std::string::npos);
  EXPECT_EQ(page->eval("return [...document.querySelectorAll('[data-lista-mensajes] [data-rol=assistant]')]"
                       ".filter(m => m.innerText.includes('parte40')).length")
                .get<int>(),
            1)
      << diag();
  EXPECT_EQ(page->eval("return [...document.querySelectorAll('[data-lista-mensajes] [data-rol=assistant]')]"
                       ".filter(m => m.innerText.includes('parte') && !m.innerText.includes(" + js(entera) + ")).length")
                .get<int>(),
            0)
      << diag();
}

// 7: a text typed while the reply streams steers the run. The agent reports it pending on a
// progress note and takes it at its next step: it reaches the agent once (one run, one steer),
// no notice says otherwise, and while the run goes on it stands after the words written before
// it. A steer the agent still reports unread when the run ends is sent once more, with the notice.
TEST_P(CaminoChat, ASteerReachesTheAgentOnce) { indicacionUnaVez(); }

void CaminoChat::indicacionUnaVez() {
  nuevaConversacion();
  const std::string indicacion = "Más formal, por favor";
  const std::string mensaje = "Redacta el correo [indicacion:" + indicacion + "]";
  const auto carreras = [&] {
    int n = 0;
    for (const auto& l : Json::parse(curl("http://127.0.0.1:" + std::to_string(agent->port()) + "/__fake/peticiones")))
      if (const auto r = l.get<std::string>(); r == "POST /v1/runs" || r.rfind("POST /v1/runs ", 0) == 0) ++n;
    return n;
  };
  const std::string kAviso = "Kav terminó antes de leer tu indicación";
  const std::string kBotonIndicar =
      "const indicar = () => [...document.querySelectorAll('[data-composer] button')].find(b => b.innerText.trim() === 'Añadir indicación');";
  enviar(mensaje);
  ASSERT_TRUE(page->wait_until("return (document.querySelector('[data-lista-mensajes] [data-vivo]')?.innerText ?? '').includes('soy')", 30s))
      << diag();
  escribir(indicacion);
  ASSERT_TRUE(page->wait_until(std::string(kBotonIndicar) + "return !!indicar()", 10s)) << diag();
  page->eval(std::string(kBotonIndicar) + "indicar().click(); return true");
  // The reply stays one bubble that grows, every frame until its run ends.
  page->eval("window.__partida = 0; const mirar = () => {"
             "  const l = [...document.querySelectorAll('[data-lista-mensajes] [data-rol]')];"
             "  let i = l.length - 1;"
             "  while (i >= 0 && !(l[i].dataset.rol === 'user' && l[i].innerText.includes('Redacta el correo'))) i--;"
             "  if (i >= 0 && l.slice(i + 1).filter(m => m.dataset.rol === 'assistant').length > 1) window.__partida++;"
             "  if (!window.__finVigilancia) requestAnimationFrame(mirar);"
             "}; requestAnimationFrame(mirar); return true");
  // Drawn where it was sent: after the reply's first words, which stay above it.
  ASSERT_TRUE(page->wait_until(
      "const l = [...document.querySelectorAll('[data-lista-mensajes] [data-mensaje]')];"
      "const i = l.findIndex(m => m.dataset.rol === 'user' && m.innerText.includes(" + js(indicacion) + ") && !m.innerText.includes('[indicacion'));"
      "return i > 0 && l[i - 1].dataset.rol === 'assistant' && l[i - 1].hasAttribute('data-vivo')",
      15s))
      << diag();
  screenshot(*page, std::string("camino-7-indicacion-") + GetParam().nombre + ".png");
  esperarFinDelTurno(mensaje);
  page->eval("window.__finVigilancia = true; return true");
  EXPECT_EQ(page->eval("return window.__partida").get<int>(), 0) << diag();
  // Time for a wrong second send to show: the agent's stored turn and the re-reads that follow.
  ASSERT_TRUE(agenteGuardo(sesionActiva(), "Tengo en cuenta: " + indicacion, 30s)) << diag();
  EXPECT_EQ(ausenciasDurante(kRespuesta + mensaje, 3000), 0) << diag();
  EXPECT_EQ(carreras(), 1) << diag();
  EXPECT_EQ(texto().find(kAviso), std::string::npos) << diag();

  const std::string tarde = "Y tutéale";
  const std::string segundo = "Otro correo [indicacion-tarde:" + tarde + "]";
  // The notice lives a few seconds, and the turn it starts runs longer than that at the slow
  // pace: whether it was shown is recorded as it happens.
  page->eval("window.__avisoVisto = false; const aviso = " + js(kAviso) + ";"
             "new MutationObserver((_, o) => { if (document.body.textContent.includes(aviso)) { window.__avisoVisto = true; o.disconnect(); } })"
             ".observe(document.body, { subtree: true, childList: true, characterData: true }); return true");
  enviar(segundo);
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-lista-mensajes] [data-vivo]')", 30s)) << diag();
  escribir(tarde);
  ASSERT_TRUE(page->wait_until(std::string(kBotonIndicar) + "return !!indicar()", 10s)) << diag();
  page->eval(std::string(kBotonIndicar) + "indicar().click(); return true");
  esperarFinDelTurno(segundo);
  ASSERT_TRUE(page->wait_until("return window.__avisoVisto === true", 20s)) << diag();
  esperarFinDelTurno(tarde);
  page->eval("await new Promise(r => setTimeout(r, 2000)); return true");
  EXPECT_EQ(carreras(), 3) << diag();
  // The first steer, which this agent never stores, still stands in its own turn.
  EXPECT_TRUE(page->eval("const l = [...document.querySelectorAll('[data-lista-mensajes] [data-mensaje]')].map(m => m.innerText);"
                         "const i = l.findIndex(t => t.includes(" + js(indicacion) + ") && !t.includes('[indicacion'));"
                         "const j = l.findIndex(t => t.includes('Otro correo'));"
                         "return i > 0 && j > i")
                  .get<bool>())
      << diag();
  screenshot(*page, std::string("camino-7-indicaciones-") + GetParam().nombre + ".png");
}

// 8: "Detener" keeps what the reply had written, marked as stopped, and it stays through the
// next turn, its stored messages and the reads that follow (the agent stores nothing of a run
// that never ended at a slow pace, and the whole planned reply at once at a fast one).
TEST_P(CaminoChat, AStoppedReplyStaysThroughTheNextTurn) { paradaQueSeQueda(); }

void CaminoChat::paradaQueSeQueda() {
  nuevaConversacion();
  const std::string pregunta = "Cuéntame la historia entera [colgado]";
  enviar(pregunta);
  ASSERT_TRUE(page->wait_until("return (document.querySelector('[data-lista-mensajes] [data-vivo]')?.innerText ?? '').includes('Pensando')", 30s))
      << diag();
  page->eval(std::string(kCorriendo) +
             "[...document.querySelectorAll('[data-composer] button')].find(b => b.getAttribute('aria-label') === 'Detener' ||"
             "  b.innerText.trim() === 'Detener').click(); return true");
  // The stopped text right after the message it answered.
  const std::string detenida =
      "const detenida = () => { const l = [...document.querySelectorAll('[data-lista-mensajes] [data-rol]')];"
      "  const i = l.findIndex(m => m.dataset.rol === 'user' && m.innerText.includes(" + js(pregunta) + "));"
      "  return i >= 0 && !!l[i + 1]?.hasAttribute('data-detenida') && l[i + 1].innerText.includes('Pensando'); };";
  ASSERT_TRUE(page->wait_until(std::string(kCorriendo) + detenida + "return !corriendo() && detenida()", 30s)) << diag();
  // Told once, in the banner under the conversation.
  EXPECT_EQ(page->eval("return document.body.innerText.split('Detuviste la respuesta.').length - 1").get<int>(), 1) << diag();
  screenshot(*page, std::string("camino-8-detenida-") + GetParam().nombre + ".png");
  const std::string siguiente = "Otra pregunta después de parar";
  enviar(siguiente);
  esperarFinDelTurno(siguiente);
  ASSERT_TRUE(agenteGuardo(sesionActiva(), kRespuesta + siguiente, 30s)) << diag();
  const int faltas = page->eval(detenida + "let faltas = 0; const fin = performance.now() + 4000;"
                                "while (performance.now() < fin) { if (!detenida()) faltas++; await new Promise(r => setTimeout(r, 15)); }"
                                "return faltas")
                         .get<int>();
  EXPECT_EQ(faltas, 0) << diag();
}

// The same roads against an agent that stores the user's message when its run is created, the
// reply when the run ends and nothing for a stopped run.
class PreguntaAlCrear : public CaminoChat {};

TEST_P(PreguntaAlCrear, ASteerReachesTheAgentOnce) { indicacionUnaVez(); }
TEST_P(PreguntaAlCrear, AStoppedReplyStaysThroughTheNextTurn) { paradaQueSeQueda(); }

// An agent that turns a conversation its run API touched into an "api_server" one, so the
// replacement path decides on a foreign source.
class CaminoChatAjena : public CaminoChat {
 protected:
  const char* fuente() const override { return "--fuente-api"; }
};

// 4 when the send replaces the conversation: text typed after the send, while the page moves to
// the replacement and runs the turn there, and right after the reply ends, stays in the field.
TEST_P(CaminoChatAjena, TextTypedWhileASendReplacesTheConversationIsNeverWiped) {
  // A conversation of this user started on another device (desktop, with messages): the first
  // send from here forks it, and the turn runs in the fork.
  const std::string otra = "20251210_160000_dk03";
  page->eval("document.querySelector('[data-sesion=\"" + otra + "\"]').click(); return true");
  ASSERT_TRUE(page->wait_until("return document.querySelector('[data-pantalla=chat]').dataset.session === " + js(otra) +
                                   " && (document.querySelector('[data-lista-mensajes]')?.innerText ?? '').includes('F-2025-318')",
                               30s))
      << diag();
  const std::string primero = "Sigo desde aquí";
  enviar(primero);
  escribir("sigui");
  ASSERT_TRUE(page->wait_until("const s = document.querySelector('[data-pantalla=chat]')?.dataset.session;"
                               "return !!s && s !== " + js(otra),
                               30s))
      << diag();
  const std::string copia = sesionActiva();
  esperarFinDelTurno(primero);
  EXPECT_EQ(campo(), js("sigui")) << diag();
  EXPECT_EQ(campoCambiaDurante("siguiente paso", 3000), 0) << campo() << "\n" << diag();
  screenshot(*page, std::string("camino-4-copia-") + GetParam().nombre + ".png");

  // The fork is this desktop's own now (and "api_server" to the agent): no second replacement.
  const std::string segundo = "Y una segunda pregunta";
  enviar(segundo);
  esperarFinDelTurno(segundo);
  EXPECT_EQ(sesionActiva(), copia);
  EXPECT_EQ(campoCambiaDurante("tercera", 2000), 0) << campo() << "\n" << diag();
  escribir("");

  // A new conversation the agent refuses as foreign: the page replaces it (forced) and sends
  // the text again in the new one, while the user goes on typing.
  const std::string nueva = nuevaConversacion();
  const std::string rechazado = "Empiezo aquí [ajena]";
  enviar(rechazado);
  escribir("mientras");
  ASSERT_TRUE(page->wait_until("const s = document.querySelector('[data-pantalla=chat]')?.dataset.session;"
                               "return !!s && s !== " + js(nueva),
                               30s))
      << diag();
  esperarFinDelTurno(rechazado);
  EXPECT_EQ(campo(), js("mientras")) << diag();
  EXPECT_EQ(campoCambiaDurante("mientras tanto", 3000), 0) << campo() << "\n" << diag();
  EXPECT_EQ(texto().find("no admite seguir esta conversación"), std::string::npos) << diag();
}

// The first turn of a new conversation with the agent storing the turn at once, a little after
// the run, and late (after the page's first re-reads): the reply is in the list when the run
// ends, through the reads that follow, and after leaving the conversation and coming back once
// the agent has stored it (read from the agent or the native cache, no longer from this page).
class PrimerTurno : public CaminoChat {};

TEST_P(PrimerTurno, TheReplyIsThereWhenTheRunEndsAndOnReturn) {
  const std::string id = nuevaConversacion();
  const std::string mensaje = "Primera pregunta de la conversación";
  enviar(mensaje);
  esperarFinDelTurno(mensaje);
  EXPECT_EQ(ausenciasDurante(kRespuesta + mensaje, 4000), 0) << diag();
  ASSERT_TRUE(agenteGuardo(id, kRespuesta + mensaje, 30s)) << diag();
  page->eval("await new Promise(r => setTimeout(r, 1000)); return true");
  page->eval("document.querySelector('[data-sesion=\"20251210_160000_dk03\"]').click(); return true");
  ASSERT_TRUE(page->wait_until("return (document.querySelector('[data-lista-mensajes]')?.innerText ?? '').includes('F-2025-318')", 30s))
      << diag();
  page->eval("document.querySelector('[data-sesion=\"" + id + "\"]').click(); return true");
  ASSERT_TRUE(respuestaVisible(kRespuesta + mensaje, 10s)) << diag();
  EXPECT_EQ(ausenciasDurante(kRespuesta + mensaje, 3000), 0) << diag();
}

INSTANTIATE_TEST_SUITE_P(Ritmos, PrimerTurno,
                         ::testing::Values(Ritmo{"rapido", {}}, Ritmo{"lento", {"--pausa", "150-700", "--guardado-tras", "400"}},
                                           Ritmo{"lento_guardado_tardio", {"--pausa", "150-700", "--guardado-tras", "2500"}}),
                         [](const ::testing::TestParamInfo<Ritmo>& i) { return std::string(i.param.nombre); });

INSTANTIATE_TEST_SUITE_P(Ritmos, CaminoChatAjena,
                         ::testing::Values(Ritmo{"rapido", {}}, Ritmo{"lento", {"--pausa", "150-700", "--guardado-tras", "400"}}),
                         [](const ::testing::TestParamInfo<Ritmo>& i) { return std::string(i.param.nombre); });

INSTANTIATE_TEST_SUITE_P(Ritmos, PreguntaAlCrear,
                         ::testing::Values(Ritmo{"rapido", {"--pregunta-al-crear"}},
                                           Ritmo{"lento", {"--pausa", "150-700", "--guardado-tras", "400", "--pregunta-al-crear"}}),
                         [](const ::testing::TestParamInfo<Ritmo>& i) { return std::string(i.param.nombre); });

INSTANTIATE_TEST_SUITE_P(Ritmos, CaminoChat,
                         ::testing::Values(Ritmo{"rapido", {}}, Ritmo{"lento", {"--pausa", "150-700", "--guardado-tras", "400"}}),
                         [](const ::testing::TestParamInfo<Ritmo>& i) { return std::string(i.param.nombre); });
