// A long conversation through the real program: signs in to the fake agent, opens a new
// conversation and sends TURNS turns (200 by default), each waiting for its reply in the
// message list; reports the resident memory of the program and of its web processes at turn 0,
// at 5, 12.5, 25, 50 and 100 % of TURNS and at turn 200, and the growth. Goals: at most 15 % from
// turn 0 to 200 and 5 % from turn 200 to 1,000.
//
//   xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- build-rel/bench/chat_soak_bench [TURNS] [--pausa MIN-MAX]
//       [--detener-cada N] [--indicar-cada M] [--pregunta-al-crear]
//
// --detener-cada N stops every Nth turn once its reply has begun (the fake agent's "[colgado]"
// run, which writes "Pensando" and waits); --indicar-cada M steers every Mth other turn while it
// replies ("Indicación para el paso M: …", with "[largo]" when no --pausa paces the agent, so the
// run is still going when the steer is sent); --pregunta-al-crear has the agent store each
// question when its run is made and nothing more for a stopped run (without it and with
// --pausa a stopped turn is never stored; unpaced, the agent stores it whole at once). The checks
// then also hold that the questions stand in the order they were sent, each stopped text stays
// right after its question, a steer shows once
// right after it is sent and never twice, never outside its turn (after its question, before
// the next), and that no steer reached the agent as a question of its own.
//
// It also prints the page's element count and, for the web processes, their own memory
// (without mapped files) apart from what they share, and that memory by kind of mapping (brk
// heap, compiled code, small, medium and large private mappings). Beside memory, each reading
// prints what the page holds: React's fibers and hooks, the query cache's entries and
// observers, the chat engine's maps (`tamanos()`), the listeners on the window and document and
// the timers waiting (counted from before turn 0), running animations and performance entries;
// at the end, the counters that changed from turn 200 (or the quarter point) to the last
// reading. Every script it runs each turn has the same text every turn. Knobs for finding where memory goes:
// KAV_SOAK_REPOSO=SECONDS idles longer before each reading (3 by default);
// JSC_logGC=1 (the web process inherits it) logs each script-heap collection, and the bench
// then counts them; KAV_SOAK_LOG=FILE keeps that log; KAV_SOAK_SIN_ANIMACIONES=1 asks for
// reduced motion, as a user who turned animations off would have. For taking the page apart:
// KAV_SOAK_CSS=RULES adds a style sheet and KAV_SOAK_JS=SCRIPT runs a script once before
// turn 0 (hiding the whole page showed the growth is not in drawing it), and
// KAV_SOAK_EXTRA_SCRIPT=SCRIPT runs one after every turn (a hundred more commands or script
// calls a turn added nothing, so neither path keeps memory). The CPU the program and its web
// processes used over the turns is printed too, for weighing a saving against its cost.
// At each reading and at the end it checks what the user sees: one conversation on the agent
// (no session made after the first turn, so no fork; each question received once) and each
// turn's question and reply once in the message list, none missing (at the end with the older
// pages loaded). A failed check is printed and makes the program exit with 3.
// The last line is `figures {...}` (JSON): growth_0_200_percent and growth_200_1000_percent
// (null when the run has fewer turns; 1,000 turns give both), checks_passed, and with stops or
// steers their counts, the stopped texts and steers found in place in the whole conversation (a
// steer the agent never stores may have left the list by then), and the doubled bubbles.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_agent_auth.hpp"
#include "chat_bench.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

long rss_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }

std::string comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The resident anonymous memory of a process by kind of mapping: the brk heap, executable
// mappings (compiled code), and the other private mappings by size (small ones up to 1 MiB,
// medium ones up to 16 MiB, large reservations beyond). A kind that grows with the turns
// tells which allocator keeps what.
struct Anonima {
  long heap = 0, codigo = 0, pequenas = 0, medianas = 0, grandes = 0;
  void sumar(const Anonima& o) {
    heap += o.heap, codigo += o.codigo, pequenas += o.pequenas, medianas += o.medianas, grandes += o.grandes;
  }
};

Anonima anonima_kib(pid_t pid) {
  Anonima a;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string linea;
  long* destino = nullptr;
  while (std::getline(in, linea)) {
    unsigned long desde = 0, hasta = 0;
    char permisos[8] = {};
    int consumidos = 0;
    if (std::sscanf(linea.c_str(), "%lx-%lx %7s %*s %*s %*s%n", &desde, &hasta, permisos, &consumidos) == 3) {
      std::string nombre = linea.substr(static_cast<std::size_t>(consumidos));
      nombre.erase(0, nombre.find_first_not_of(' '));
      const unsigned long kib = (hasta - desde) / 1024;
      if (nombre == "[heap]") destino = &a.heap;
      else if (!nombre.empty()) destino = nullptr;
      else if (permisos[2] == 'x') destino = &a.codigo;
      else destino = kib <= 1024 ? &a.pequenas : kib <= 16384 ? &a.medianas : &a.grandes;
    } else if (destino != nullptr && linea.rfind("Anonymous:", 0) == 0) {
      *destino += std::atol(linea.c_str() + 10);
    }
  }
  return a;
}

struct Memoria {
  long programa = 0;  // kav itself
  long web = 0;       // WebKit's web processes
  long resto = 0;     // the network process and any other child
  long web_anon = 0;  // the web processes' own memory, without mapped files and shared memory
  long web_shmem = 0; // their shared memory (painted buffers handed to the program)
  Anonima web_mapas;  // their anonymous memory by kind of mapping
  double cpu_programa = 0, cpu_web = 0;  // CPU seconds used so far
  long total() const { return programa + web + resto; }
};

Memoria medir(pid_t kav) {
  Memoria m;
  for (pid_t p : process_tree(kav)) {
    const long r = rss_kib(p);
    if (p == kav) {
      m.programa += r;
      m.cpu_programa += cpu_seconds(p);
    } else if (comm(p).rfind("WebKitWebProc", 0) == 0) {
      m.cpu_web += cpu_seconds(p);
      m.web += r;
      m.web_anon += status_kib(p, "RssAnon:");
      m.web_shmem += status_kib(p, "RssShmem:");
      m.web_mapas.sumar(anonima_kib(p));
    }
    else m.resto += r;
  }
  return m;
}

bool paso(bool ok, const char* que, Automation& page) {
  if (!ok) {
    std::cerr << "chat_soak_bench: " << que << " failed; page:\n"
              << page.eval("return document.body.innerText").get<std::string>().substr(0, 3000) << "\n";
  }
  return ok;
}

// Waits inside the page, checking every 100 ms, and answers once: one script call per wait
// instead of one every 25 ms, so the harness's own calls do not fill the web process.
bool esperar(Automation& page, const std::string& condicion, int segundos) {
  const Json r = page.eval("const fin = Date.now() + " + std::to_string(segundos * 1000) +
                           ";"
                           "const cumple = () => { " + condicion + " };"
                           "return await new Promise(listo => {"
                           "  const mirar = () => { let ok = false; try { ok = !!cumple(); } catch (e) {}"
                           "    if (ok || Date.now() > fin) listo(ok); else setTimeout(mirar, 100); };"
                           "  mirar(); });");
  return r == Json(true);
}

// What the user sees, checked at each reading: the conversation is still one conversation on
// the agent (no session created since the first turn, no fork, each question received once)
// and the message list holds each turn's question and reply once, none missing among those it
// shows (the oldest ones wait behind "Cargar mensajes anteriores"; `todo` loads them first).
struct Vista {
  std::string sesion;  // the conversation open in the page
  std::set<std::string> sesiones;  // the agent's sessions after the first turn
};

Json pedir(int puerto, const std::string& ruta) {
  httplib::Client cliente("127.0.0.1", puerto);
  cliente.set_read_timeout(10, 0);
  auto r = cliente.Get(ruta);
  if (!r || r->status != 200) return nullptr;
  return Json::parse(r->body, nullptr, false);
}

std::set<std::string> sesiones_del_agente(int puerto) {
  std::set<std::string> ids;
  const Json r = pedir(puerto, "/api/sessions?limit=100000");
  if (r.is_object() && r["sessions"].is_array())
    for (const auto& s : r["sessions"]) ids.insert(s.value("id", ""));
  return ids;
}

// Each turn's count of `patron` (its first group is the turn's number) among `textos`.
std::map<int, int> por_turno(const std::vector<std::string>& textos, const std::regex& patron) {
  std::map<int, int> n;
  for (const auto& t : textos)
    for (auto it = std::sregex_iterator(t.begin(), t.end(), patron); it != std::sregex_iterator(); ++it)
      ++n[std::stoi((*it)[1])];
  return n;
}

const std::regex kPregunta("Turno (\\d+) de la prueba larga");
const std::regex kRespuesta("He leído tu mensaje: Turno (\\d+) de la prueba larga");
const std::regex kIndicacionTexto("Indicación para el paso (\\d+)");
// What a "[colgado]" run writes before it waits; a stopped turn's reply is only this.
constexpr const char* kDetenida = "Pensando";

// Which turns are stopped and which steered: every `detener`th turn is stopped, every
// `indicar`th of the others steered (0: none).
struct Plan {
  int detener = 0, indicar = 0;
  bool pregunta_al_crear = false;
  // Unpaced, the fake agent stores a turn whole when its run is made (a stopped one too, with
  // the reply it would have written); paced, only when the run ends, which a stopped run never
  // does; with --pregunta-al-crear, the question at once and nothing more for a stopped run.
  bool pausado = false;
  int preguntas_guardadas(int t) const { return se_detiene(t) && pausado && !pregunta_al_crear ? 0 : 1; }
  int respuestas(int t) const { return se_detiene(t) && (pausado || pregunta_al_crear) ? 0 : 1; }
  bool se_detiene(int t) const { return detener > 0 && t % detener == 0; }
  bool se_indica(int t) const { return !se_detiene(t) && indicar > 0 && t % indicar == 0; }
  int detenidos(int desde, int hasta) const {
    int n = 0;
    for (int t = std::max(1, desde); t <= hasta; ++t) n += se_detiene(t);
    return n;
  }
  int indicados(int desde, int hasta) const {
    int n = 0;
    for (int t = std::max(1, desde); t <= hasta; ++t) n += se_indica(t);
    return n;
  }
};

std::string indicacion_de(int t) { return "Indicación para el paso " + std::to_string(t) + ": más breve"; }

// Turns from 1 to `turnos` whose count is not `esperado(k)` (from `desde` on; before it, a
// turn may show fewer, as an older page may end within it), and counts for turns never sent.
std::string fuera_de(const std::map<int, int>& n, int desde, int turnos, const std::function<int(int)>& esperado) {
  std::string mal;
  for (int k = 1; k <= turnos; ++k) {
    const int c = n.count(k) ? n.at(k) : 0;
    if (k >= desde ? c != esperado(k) : c > esperado(k)) mal += " " + std::to_string(k) + "x" + std::to_string(c);
  }
  for (const auto& [k, c] : n)
    if (k < 1 || k > turnos) mal += " " + std::to_string(k) + "x" + std::to_string(c);
  return mal;
}

std::string fuera_de_uno(const std::map<int, int>& n, int desde, int turnos) {
  return fuera_de(n, desde, turnos, [](int) { return 1; });
}

// The first number `patron` finds in `texto`, or 0.
int turno_de(const std::string& texto, const std::regex& patron) {
  std::smatch m;
  return std::regex_search(texto, m, patron) ? std::stoi(m[1]) : 0;
}

// A bubble holds its text and, after it, small labels ("Enviado", "Añadida durante la respuesta")
// and the time: its first line is the text.
std::string primera_linea(const std::string& texto) {
  const auto inicio = texto.find_first_not_of(" \n\t");
  if (inicio == std::string::npos) return "";
  return texto.substr(inicio, texto.find('\n', inicio) - inicio);
}

// What the user sees of the stopped turns and the steers, in the list's order.
struct EnSuSitio {
  int detenidas = 0;   // stopped turns whose stopped text follows their question
  int indicaciones = 0;  // steers shown after their turn's question and before the next
  int dobles = 0;      // questions, replies, stopped texts or steers shown more than once
};

bool comprobar(Automation& page, int puerto, const Vista& vista, int turnos, bool todo, const Plan& plan,
               EnSuSitio* sitio = nullptr) {
  bool ok = true;
  std::string informe;
  auto falla = [&](const std::string& que) {
    ok = false;
    informe += "\n            FAILED: " + que;
  };
  // The agent: no new session, and the open one holds each turn once (a turn paced by
  // --pausa is stored a moment after its reply ends).
  const auto sesiones = sesiones_del_agente(puerto);
  for (const auto& s : sesiones)
    if (!vista.sesiones.count(s)) falla("the agent has a session created after the first turn: " + s);
  // A stopped turn is stored as its question alone or not at all, as the agent stores it; a
  // steer never as a turn of its own.
  const auto pregunta_guardada = [&](int k) { return plan.preguntas_guardadas(k); };
  const auto respuesta_esperada = [&](int k) { return plan.respuestas(k); };
  std::map<int, int> guardadas_p, guardadas_r;
  const auto plazo = std::chrono::steady_clock::now() + 15s;
  std::string mal_agente;
  do {
    const Json r = pedir(puerto, "/api/sessions/" + vista.sesion + "/messages");
    std::vector<std::string> usuario, agente;
    if (r.is_object() && r["messages"].is_array())
      for (const auto& m : r["messages"])
        if (m.contains("content") && m["content"].is_string())
          (m.value("role", "") == "user" ? usuario : agente).push_back(m["content"].get<std::string>());
    guardadas_p = por_turno(usuario, kPregunta);
    guardadas_r = por_turno(agente, kRespuesta);
    const auto guardadas_i = por_turno(usuario, kIndicacionTexto);
    mal_agente = fuera_de(guardadas_p, 1, turnos, pregunta_guardada) + fuera_de(guardadas_r, 1, turnos, respuesta_esperada);
    if (!guardadas_i.empty()) mal_agente += " (steers stored as questions:" + fuera_de(guardadas_i, 1, turnos, [](int) { return 0; }) + ")";
    if (mal_agente.empty()) break;
    std::this_thread::sleep_for(500ms);
  } while (std::chrono::steady_clock::now() < plazo);
  if (!mal_agente.empty()) falla("the agent's copy of the conversation, turns not there once:" + mal_agente);

  // The page.
  if (todo) {
    // While a page loads, the button reads "Cargando…" and is marked disabled (it keeps the focus).
    const std::string boton =
        "const mas = () => [...document.querySelectorAll('[data-lista-mensajes] button')].find(b => "
        "['Cargar mensajes anteriores', 'Cargando…'].includes(b.innerText.trim()));"
        "const libre = b => b.getAttribute('aria-disabled') !== 'true';";
    for (int i = 0; i < 500 && page.eval(boton + "const b = mas(); if (b && libre(b)) b.click(); return !!b") == Json(true); ++i)
      if (!esperar(page, boton + "const b = mas(); return !b || libre(b)", 20)) break;
  }
  // The list draws only the messages near the view: it is read by scrolling it from the end up,
  // each row once by its place in the list. With older pages still to load the walk stops short
  // of the top, where reading upwards would load one (the list does so within 800 px of it).
  const Json vistos = page.eval(
      "const lista = document.querySelector('[data-lista-mensajes]');"
      "const mas = [...(lista?.querySelectorAll('button') ?? [])].some(b => b.innerText.trim() === 'Cargar mensajes anteriores');"
      "const filas = new Map();"
      "const cuadro = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "const leer = () => { for (const f of lista?.querySelectorAll('[role=list] [role=listitem]') ?? []) {"
      "  const bs = [...f.querySelectorAll('[data-rol]')]; if (bs.length) filas.set(Number(f.getAttribute('aria-posinset')), bs.map(b => [b.dataset.rol, b.innerText])); } };"
      "if (lista) {"
      "  const tope = mas ? 1000 : 0;"
      "  lista.scrollTop = lista.scrollHeight; await cuadro();"
      "  for (let i = 0; i < 100000; i++) { leer(); if (lista.scrollTop <= tope) break;"
      "    lista.scrollTop = Math.max(tope, lista.scrollTop - lista.clientHeight / 2); await cuadro(); }"
      "  lista.scrollTop = lista.scrollHeight; await cuadro(); }"
      "const orden = [...filas.entries()].sort((x, y) => x[0] - y[0]).flatMap(e => e[1]);"
      "const de = rol => orden.filter(f => f[0] === rol).map(f => f[1]);"
      "return {sesion: document.querySelector('[data-pantalla=chat]')?.dataset.session ?? '', usuario: de('user'), agente: de('assistant'), orden, mas}");
  if (vistos.value("sesion", "") != vista.sesion)
    falla("the page shows conversation " + vistos.value("sesion", "") + ", not " + vista.sesion);
  const auto burbujas_p = vistos["usuario"].get<std::vector<std::string>>();
  const auto burbujas_r = vistos["agente"].get<std::vector<std::string>>();
  const auto vistas_p = por_turno(burbujas_p, kPregunta);
  const auto vistas_r = por_turno(burbujas_r, kRespuesta);
  // Without the button the whole conversation is on screen; with it, the newest part from the
  // oldest question shown on (an older page may end on a reply).
  // A stopped turn the agent never stored is held by the page, before the newest page when what
  // followed it is older: the window starts at the first question the agent holds.
  int desde = 1;
  if (vistos.value("mas", false)) {
    desde = turnos;
    for (const auto& b : burbujas_p)
      if (const int k = turno_de(b, kPregunta); k > 0 && plan.preguntas_guardadas(k) > 0) {
        desde = std::clamp(k, 1, turnos);
        break;
      }
  }
  const std::string mal_p = fuera_de_uno(vistas_p, desde, turnos);
  std::string mal_r = fuera_de(vistas_r, desde, turnos, respuesta_esperada);
  if (!mal_p.empty()) falla("questions in the list not there once:" + mal_p);
  if (!mal_r.empty()) falla("replies in the list not there once:" + mal_r);
  // A steer's bubble is the user's too; a stopped turn's reply is its stopped text alone.
  const auto es_indicacion = [](const std::string& b) { return std::regex_search(b, kIndicacionTexto) && !std::regex_search(b, kPregunta); };
  const auto es_detenida = [](const std::string& b) { return primera_linea(b) == kDetenida; };
  std::size_t sin_turno = 0;
  for (const auto& b : burbujas_p)
    if (!std::regex_search(b, kPregunta) && !es_indicacion(b)) ++sin_turno;
  for (const auto& b : burbujas_r)
    if (!std::regex_search(b, kRespuesta) && !es_detenida(b)) ++sin_turno;
  if (sin_turno > 0) falla(std::to_string(sin_turno) + " bubbles that belong to no turn");

  // In the list's order: each stopped turn's question is followed by its stopped text and
  // nothing else of it, each steer sits once within its own turn (after its question, before the
  // next one's), and no stopped text or steer shows anywhere else.
  EnSuSitio en_sitio;
  std::string mal_sitio;
  {
    std::vector<std::pair<std::string, std::string>> orden;
    for (const auto& b : vistos["orden"]) orden.emplace_back(b[0].get<std::string>(), b[1].get<std::string>());
    int turno_actual = 0;  // the turn of the latest question above
    std::map<int, int> detenidas, indicaciones;
    for (std::size_t i = 0; i < orden.size(); ++i) {
      const auto& [rol, texto] = orden[i];
      if (rol == "user" && !es_indicacion(texto)) {
        // The questions in the order they were sent: none drifts below a later one.
        const int k = turno_de(texto, kPregunta);
        if (k <= turno_actual) mal_sitio += " turn " + std::to_string(k) + " after turn " + std::to_string(turno_actual) + ";";
        turno_actual = k;
        continue;
      }
      if (rol == "assistant" && es_detenida(texto)) {
        // Right after its question (an older page may also begin with it).
        const bool tras_pregunta = i > 0 && orden[i - 1].first == "user" && !es_indicacion(orden[i - 1].second) &&
                                   turno_de(orden[i - 1].second, kPregunta) == turno_actual;
        if (plan.se_detiene(turno_actual) && tras_pregunta) ++detenidas[turno_actual];
        else if (i > 0 || turno_actual != 0)
          mal_sitio += " stopped text after turn " + std::to_string(turno_actual) + " (after " + orden[i - 1].first + " \"" +
                       primera_linea(orden[i - 1].second).substr(0, 60) + "\");";
      } else if (rol == "user") {
        const int k = turno_de(texto, kIndicacionTexto);
        if (k == turno_actual && plan.se_indica(k)) ++indicaciones[k];
        else if (turno_actual != 0) mal_sitio += " steer " + std::to_string(k) + " within turn " + std::to_string(turno_actual) + ";";
      }
    }
    for (int k = desde; k <= turnos; ++k) {
      if (plan.se_detiene(k)) {
        const int c = detenidas.count(k) ? detenidas[k] : 0;
        if (c == 1) ++en_sitio.detenidas;
        else mal_sitio += " turn " + std::to_string(k) + " shows its stopped text " + std::to_string(c) + " times;";
        if (c > 1) en_sitio.dobles += c - 1;
      }
      // An agent that never stores a steer may see it go from the list after a while (the page
      // does not keep forever what the agent does not hold); shown, it is shown once.
      if (plan.se_indica(k)) {
        const int c = indicaciones.count(k) ? indicaciones[k] : 0;
        if (c == 1) ++en_sitio.indicaciones;
        if (c > 1) {
          mal_sitio += " turn " + std::to_string(k) + " shows its steer " + std::to_string(c) + " times;";
          en_sitio.dobles += c - 1;
        }
      }
    }
    const auto doble = [](const std::map<int, int>& n) {
      int d = 0;
      for (const auto& [k, c] : n) d += std::max(0, c - 1);
      return d;
    };
    en_sitio.dobles += doble(vistas_p) + doble(vistas_r);
  }
  if (!mal_sitio.empty()) falla("stopped texts and steers not in their place:" + mal_sitio);
  if (sitio != nullptr) *sitio = en_sitio;
  std::printf("          checks: %s; agent: %zu sessions, none new, %d turns stored in %s; list: turns %d-%d shown%s, "
              "%zu question and %zu reply bubbles; %d of %d stopped texts and %d of %d steers in place%s\n",
              ok ? "ok" : "FAILED", sesiones.size(), turnos, vista.sesion.c_str(), desde, turnos,
              vistos.value("mas", false) ? " (older ones behind the button)" : "", burbujas_p.size(), burbujas_r.size(),
              en_sitio.detenidas, plan.detenidos(desde, turnos), en_sitio.indicaciones, plan.indicados(desde, turnos),
              informe.c_str());
  std::fflush(stdout);
  return ok;
}

// Counters the page keeps from before turn 0 on, for telling what grows with the turns: the
// listeners on the window and the document (those outlive any element), and the timers and
// intervals waiting. Counting wraps the calls; it changes nothing they do.
constexpr const char* kContar = R"js(
if (!window.__kavSoakCuenta) {
  const cuenta = { oyentes: new Map(), temporizadores: new Set(), intervalos: new Set() };
  window.__kavSoakCuenta = cuenta;
  const claveDe = (tipo, opciones) => tipo + '|' + (typeof opciones === 'boolean' ? opciones : !!(opciones && opciones.capture));
  const conjunto = (t) => { let m = cuenta.oyentes.get(t); if (!m) { m = new Map(); cuenta.oyentes.set(t, m); } return m; };
  const anadir = EventTarget.prototype.addEventListener, quitar = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function (tipo, fn, opciones) {
    if ((this === window || this === document) && fn) {
      const m = conjunto(this), k = claveDe(tipo, opciones);
      if (!m.has(k)) m.set(k, new Set());
      m.get(k).add(fn);
      if (opciones && typeof opciones === 'object' && opciones.once) {
        const q = () => m.get(k)?.delete(fn);
        anadir.call(this, tipo, q, { once: true, capture: !!opciones.capture });
      }
    }
    return anadir.call(this, tipo, fn, opciones);
  };
  EventTarget.prototype.removeEventListener = function (tipo, fn, opciones) {
    if (this === window || this === document) cuenta.oyentes.get(this)?.get(claveDe(tipo, opciones))?.delete(fn);
    return quitar.call(this, tipo, fn, opciones);
  };
  const st = window.setTimeout, ct = window.clearTimeout, si = window.setInterval, ci = window.clearInterval;
  window.setTimeout = function (fn, ms, ...resto) {
    let id;
    const envuelta = typeof fn === 'function' ? function () { cuenta.temporizadores.delete(id); return fn.apply(this, arguments); } : fn;
    id = st.call(window, envuelta, ms, ...resto);
    cuenta.temporizadores.add(id);
    return id;
  };
  window.clearTimeout = function (id) { cuenta.temporizadores.delete(id); return ct.call(window, id); };
  window.setInterval = function (...a) { const id = si.apply(window, a); cuenta.intervalos.add(id); return id; };
  window.clearInterval = function (id) { cuenta.intervalos.delete(id); return ci.call(window, id); };
}
return true;
)js";

// What the page holds at a reading: React's fibers and hooks, the query cache's entries (by
// the first part of their key) and observers, the chat engine's maps, the counters above, the
// running animations.
constexpr const char* kLeerPagina = R"js(
const r = { nodos: document.getElementsByTagName('*').length, hojas: document.styleSheets.length };
const raiz = document.getElementById('root');
const clave = raiz && Object.keys(raiz).find(k => k.startsWith('__reactContainer$'));
let fibras = 0, componentes = 0, ganchos = 0, cliente = null;
const pila = clave ? [raiz[clave]] : [];
while (pila.length) {
  const f = pila.pop();
  fibras++;
  if (typeof f.type === 'function' || (f.type && typeof f.type === 'object')) componentes++;
  for (let h = f.memoizedState; h && typeof h === 'object' && 'next' in h && 'memoizedState' in h; h = h.next) ganchos++;
  if (!cliente && f.memoizedProps && f.memoizedProps.client && typeof f.memoizedProps.client.getQueryCache === 'function')
    cliente = f.memoizedProps.client;
  if (f.sibling) pila.push(f.sibling);
  if (f.child) pila.push(f.child);
}
r.react = { fibras, componentes, ganchos };
if (cliente) {
  const consultas = cliente.getQueryCache().getAll();
  const porClave = {};
  let observadores = 0, elementos = 0;
  for (const q of consultas) {
    const k = String(q.queryKey[0]);
    porClave[k] = (porClave[k] || 0) + 1;
    observadores += q.getObserversCount();
    if (Array.isArray(q.state.data)) elementos += q.state.data.length;
  }
  r.consultas = { entradas: consultas.length, observadores, elementos, mutaciones: cliente.getMutationCache().getAll().length, porClave };
}
if (window.__kavTamanosChat) r.motor = window.__kavTamanosChat();
const c = window.__kavSoakCuenta;
if (c) {
  let oyentes = 0;
  for (const m of c.oyentes.values()) for (const s of m.values()) oyentes += s.size;
  r.cuenta = { oyentes, temporizadores: c.temporizadores.size, intervalos: c.intervalos.size };
}
r.animaciones = document.getAnimations ? document.getAnimations().length : -1;
r.rendimiento = performance.getEntries().length;
r.burbujas = document.querySelectorAll('[data-lista-mensajes] [data-rol]').length;
return r;
)js";

}  // namespace

int main(int argc, char** argv) {
  int turnos = 200;
  std::vector<std::string> args_agente = {"--fuente-desktop"};
  Plan plan;
  bool pausado = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--pausa" && i + 1 < argc) {
      args_agente.push_back("--pausa");
      args_agente.push_back(argv[++i]);
      plan.pausado = pausado = true;
    } else if (a == "--detener-cada" && i + 1 < argc) {
      plan.detener = std::max(0, std::atoi(argv[++i]));
    } else if (a == "--indicar-cada" && i + 1 < argc) {
      plan.indicar = std::max(0, std::atoi(argv[++i]));
    } else if (a == "--pregunta-al-crear") {
      args_agente.push_back(a);
      plan.pregunta_al_crear = true;
    } else {
      turnos = std::max(4, std::atoi(a.c_str()));
    }
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::cerr << "chat_soak_bench needs an X server (run it under xvfb-run)\n";
    return 2;
  }
  if (std::getenv("KAV_TEST_BIN_DIR") == nullptr) setenv("KAV_TEST_BIN_DIR", KAV_BUILD_DIR, 1);

  Sandbox box;
  if (std::getenv("KAV_SOAK_SIN_ANIMACIONES") != nullptr) {
    fs::create_directories(box.config / "gtk-3.0");
    std::ofstream(box.config / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-enable-animations=0\n";
  }
  FakeAgentProcess agente(box, args_agente);
  box.store_config({{"gateway", agente.gateway_config()},
                    {"ui", {{"locale", "es"}, {"onboarding_visto", true}, {"configuracion_inicial_vista", true},
                            {"start_with_system_applied", true}}},
                    {"runtime", {{"auto_launch", false}}}});
  RunningKav kav = start_kav(KAV_BINARY, box, {{"KAV_LOG", "warn"}});
  Automation& page = *kav.page;

  if (!paso(page.wait_until("return !!document.querySelector('[data-pantalla=login] input[type=password]')", 60s), "sign-in screen", page))
    return 1;
  page.eval(std::string(kEscribir) +
            "const campos = [...document.querySelectorAll('[data-pantalla=login] input')];"
            "escribir(campos.find(c => c.type !== 'password' && c.type !== 'checkbox'), " + js(kav::test::kFakeUsername) + ");"
            "escribir(campos.find(c => c.type === 'password'), " + js(kav::test::kFakePassword) + ");"
            "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Iniciar sesión').click();"
            "return true");
  if (!paso(page.wait_until("return !!document.querySelector('[data-nueva-sesion]') && !document.querySelector('[data-pantalla-entrada]')", 60s),
            "sign-in", page))
    return 1;
  const auto sesiones_antes = sesiones_del_agente(agente.port());
  page.eval("document.querySelector('[data-nueva-sesion]').click(); return true");
  if (!paso(page.wait_until("return !!document.querySelector('[data-pantalla=chat]').dataset.session && "
                            "!!document.querySelector('[data-composer] textarea')",
                            30s),
            "new conversation", page))
    return 1;

  // The quarter points, plus two early ones that show how much of the growth is the page
  // warming up (first replies drawn, code compiled) rather than kept per turn.
  // Turn 200 is always among them, for the growth from the warm page on.
  std::vector<int> puntos = {0, std::max(1, turnos / 20), std::max(2, turnos / 8), turnos / 4, turnos / 2, turnos};
  if (turnos > 200) puntos.push_back(200);
  std::sort(puntos.begin(), puntos.end());
  puntos.erase(std::unique(puntos.begin(), puntos.end()), puntos.end());
  std::vector<std::pair<int, Memoria>> medidas;
  std::vector<Json> lecturas;  // the page's counters at each reading, beside `medidas`
  Vista vista;
  bool comprobaciones_ok = true;
  const char* reposo_env = std::getenv("KAV_SOAK_REPOSO");
  const int reposo = reposo_env != nullptr ? std::max(1, std::atoi(reposo_env)) : 3;
  auto tomar = [&](int turno) {
    // Let the last refetches settle and the page go idle before reading.
    const auto gcs = [&] {
      const std::string log = kav.process->log();
      size_t n = 0;
      for (size_t at = log.find("START M"); at != std::string::npos; at = log.find("START M", at + 1)) ++n;
      return n;
    };
    const size_t gc_antes = gcs();
    std::this_thread::sleep_for(std::chrono::seconds(reposo));
    if (std::getenv("JSC_logGC") != nullptr)
      std::printf("          collections: %zu so far, %zu while idle for %d s\n", gc_antes, gcs() - gc_antes, reposo);
    const Json pagina = page.eval(kLeerPagina);
    std::printf("          page: %d elements, %d style sheets, %d bubbles, %d animations, %d performance entries\n",
                pagina.value("nodos", 0), pagina.value("hojas", 0), pagina.value("burbujas", 0), pagina.value("animaciones", 0),
                pagina.value("rendimiento", 0));
    // What the page keeps, printed whole so that a figure that grows with the turns stands out.
    std::printf("          kept: react %s; queries %s; engine %s; window/document listeners, timers %s\n",
                pagina.value("react", Json::object()).dump().c_str(), pagina.value("consultas", Json::object()).dump().c_str(),
                pagina.value("motor", Json::object()).dump().c_str(), pagina.value("cuenta", Json::object()).dump().c_str());
    lecturas.push_back(pagina);
    medidas.emplace_back(turno, medir(kav.process->pid()));
    const auto& m = medidas.back().second;
    std::printf("turn %3d: program %7.1f MiB, web %7.1f MiB (own %6.1f, shared %5.1f), other %6.1f MiB, total %7.1f MiB\n", turno,
                m.programa / 1024.0, m.web / 1024.0, m.web_anon / 1024.0, m.web_shmem / 1024.0, m.resto / 1024.0,
                m.total() / 1024.0);
    const auto& w = m.web_mapas;
    std::printf("          web anonymous by mapping: heap %.1f, code %.1f, small %.1f, medium %.1f, large %.1f MiB\n",
                w.heap / 1024.0, w.codigo / 1024.0, w.pequenas / 1024.0, w.medianas / 1024.0, w.grandes / 1024.0);
    std::fflush(stdout);
    if (turno > 0) comprobaciones_ok = comprobar(page, agente.port(), vista, turno, false, plan) && comprobaciones_ok;
  };
  if (const char* css = std::getenv("KAV_SOAK_CSS"))
    page.eval("const s = document.createElement('style'); s.textContent = " + js(css) + "; document.head.appendChild(s); return true");
  if (const char* script = std::getenv("KAV_SOAK_JS")) page.eval(std::string(script) + "; return true");
  page.eval(kContar);
  // Which turns stop and steer, told to the page once so that the per-turn script keeps one text.
  page.eval("window.__kavSoakPlan = " +
            Json{{"detener", plan.detener}, {"indicar", plan.indicar}, {"largo", !pausado}}.dump() + "; return true");
  tomar(0);
  const auto inicio = std::chrono::steady_clock::now();
  int detenidos = 0, indicados = 0;
  for (int t = 1; t <= turnos; ++t) {
    const std::string mensaje = "Turno " + std::to_string(t) + " de la prueba larga" +
                                (plan.se_detiene(t) ? " [colgado]" : plan.se_indica(t) && !pausado ? " [largo]" : "");
    const std::string respuesta = "He leído tu mensaje: " + mensaje;
    // Every script the bench runs is the same text every turn, so the engine compiles each once:
    // the page makes the turn's texts from its own count of turns. A script whose text changed
    // each turn (even one small one holding the texts) was compiled anew each turn and its code
    // kept, which the web process's memory then counted as the page's.
    const Json escritos = page.eval(
        "const n = (window.__kavSoak?.turno ?? 0) + 1;"
        "const plan = window.__kavSoakPlan ?? {};"
        "const detener = plan.detener > 0 && n % plan.detener === 0;"
        "const indicar = !detener && plan.indicar > 0 && n % plan.indicar === 0;"
        "const mensaje = 'Turno ' + n + ' de la prueba larga' + (detener ? ' [colgado]' : indicar && plan.largo ? ' [largo]' : '');"
        "window.__kavSoak = {turno: n, mensaje, respuesta: 'He le\u00eddo tu mensaje: ' + mensaje,"
        "  indicacion: 'Indicaci\u00f3n para el paso ' + n + ': m\u00e1s breve'};"
        "return window.__kavSoak");
    if (escritos.value("mensaje", "") != mensaje || escritos.value("respuesta", "") != respuesta ||
        escritos.value("indicacion", "") != indicacion_de(t)) {
      std::cerr << "chat_soak_bench: the page made the texts " << escritos.dump() << " for turn " << t << "\n";
      return 1;
    }
    page.eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), window.__kavSoak.mensaje); return true");
    if (!paso(esperar(page, "return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 20), "send button", page))
      return 1;
    page.eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
    if (plan.se_detiene(t) || plan.se_indica(t)) {
      // The reply has begun: its live bubble shows text and the turn can be stopped.
      if (!paso(esperar(page, "const v = document.querySelector('[data-lista-mensajes] [data-vivo]');"
                              "return !!v && v.innerText.trim().length > 0 &&"
                              "  [...document.querySelectorAll('[data-composer] button')].some(b => b.innerText.trim() === 'Detener')",
                        60),
                ("the live reply of turn " + std::to_string(t)).c_str(), page))
        return 1;
    }
    if (plan.se_detiene(t)) {
      page.eval("[...document.querySelectorAll('[data-composer] button')].find(b => b.innerText.trim() === 'Detener').click(); return true");
      // Stopped: nothing runs, and what it had written stays as a reply after its question.
      if (!paso(esperar(page, "const filas = [...document.querySelectorAll('[data-lista-mensajes] [data-rol]')];"
                              "const i = filas.findIndex(f => f.dataset.rol === 'user' && f.innerText.includes(window.__kavSoak.mensaje));"
                              "return i >= 0 && filas[i + 1]?.dataset.rol === 'assistant' && !filas[i + 1].hasAttribute('data-vivo') &&"
                              "  filas[i + 1].innerText.trim().startsWith('Pensando') &&"
                              "  ![...document.querySelectorAll('[data-composer] button')].some(b =>"
                              "    b.getAttribute('aria-label') === 'Detener' || b.innerText.trim() === 'Detener')",
                        30),
                ("the stop of turn " + std::to_string(t)).c_str(), page))
        return 1;
      ++detenidos;
    }
    if (plan.se_indica(t)) {
      page.eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), window.__kavSoak.indicacion); return true");
      const std::string boton = "[...document.querySelectorAll('[data-composer] button')].find(b => b.innerText.trim() === 'A\u00f1adir indicaci\u00f3n')";
      if (!paso(esperar(page, "return !!" + boton, 20), ("the steer button of turn " + std::to_string(t)).c_str(), page)) return 1;
      page.eval(boton + ".click(); return true");
      if (!paso(esperar(page, "return [...document.querySelectorAll('[data-lista-mensajes] [data-rol=user]')]"
                              "  .some(m => m.innerText.includes(window.__kavSoak.indicacion))",
                        20),
                ("the steer of turn " + std::to_string(t)).c_str(), page))
        return 1;
      ++indicados;
    }
    if (!plan.se_detiene(t) &&
        !paso(esperar(page, "return [...document.querySelectorAll('[data-lista-mensajes] [data-rol=assistant]')]"
                              "  .some(m => !m.hasAttribute('data-vivo') && m.innerText.includes(window.__kavSoak.respuesta)) &&"
                              "  ![...document.querySelectorAll('[data-composer] button')].some(b =>"
                              "    b.getAttribute('aria-label') === 'Detener' || b.innerText.trim() === 'Detener')",
                              90),
              ("turn " + std::to_string(t)).c_str(), page))
      return 1;
    if (const char* extra = std::getenv("KAV_SOAK_EXTRA_SCRIPT")) page.eval(extra);
    if (t == 1) {
      vista.sesion = page.eval("return document.querySelector('[data-pantalla=chat]').dataset.session").get<std::string>();
      vista.sesiones = sesiones_del_agente(agente.port());
      std::size_t nuevas = 0;
      for (const auto& s : vista.sesiones) nuevas += sesiones_antes.count(s) == 0;
      std::printf("          the first turn made %zu new session(s) on the agent; the conversation is %s\n", nuevas, vista.sesion.c_str());
      if (nuevas > 1 || !vista.sesiones.count(vista.sesion)) {
        std::printf("          checks: FAILED: one new conversation should be one new session on the agent, the open one\n");
        comprobaciones_ok = false;
      }
    }
    if (std::find(puntos.begin(), puntos.end(), t) != puntos.end()) tomar(t);
  }
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();

  const Memoria& a = medidas.front().second;
  const Memoria& z = medidas.back().second;
  auto crece = [](long de, long a) { return de > 0 ? 100.0 * (a - de) / de : 0.0; };
  std::printf("\n%d turns in %.0f s (%.2f s per turn); CPU used over the turns: program %.1f s, web %.1f s\n", turnos,
              segundos, segundos / turnos, z.cpu_programa - a.cpu_programa, z.cpu_web - a.cpu_web);
  std::printf("growth turn 0 -> %d: total %+.1f %% (goals: 15 %% to turn 200, 5 %% from 200 to 1,000), program %+.1f %%, web %+.1f %%\n", turnos,
              crece(a.total(), z.total()), crece(a.programa, z.programa), crece(a.web, z.web));
  for (const auto& [turno, m] : medidas)
    if (turno == turnos / 4 && turno > 0)
      std::printf("growth turn %d -> %d (kept per turn once warm): total %+.1f %%, web %+.1f %% (%.0f KiB per turn)\n", turno,
                  turnos, crece(m.total(), z.total()), crece(m.web, z.web),
                  static_cast<double>(z.total() - m.total()) / std::max(1, turnos - turno));
  // The headline figures on one line, null where the run was too short for them: the growth
  // of the total from turn 0 to 200 and from 200 to 1,000 (against the total at turn 200).
  auto en = [&](int turno) -> const Memoria* {
    for (const auto& [t, m] : medidas)
      if (t == turno) return &m;
    return nullptr;
  };
  auto figura = [&](int de, int a) -> Json {
    const Memoria* x = en(de);
    const Memoria* y = en(a);
    if (x == nullptr || y == nullptr) return nullptr;
    return std::round(crece(x->total(), y->total()) * 100) / 100;
  };
  if (const Memoria* m200 = en(200))
    if (turnos > 200)
      std::printf("growth turn 200 -> %d: total %+.1f %%, web %+.1f %%\n", turnos, crece(m200->total(), z.total()),
                  crece(m200->web, z.web));
  // The page's counters that differ between the warm page (turn 200, or the quarter point of a
  // shorter run) and the last reading: what the page keeps adding to with the turns.
  {
    std::function<void(const Json&, const std::string&, std::map<std::string, double>&)> aplanar =
        [&](const Json& j, const std::string& prefijo, std::map<std::string, double>& salida) {
          if (j.is_number()) salida[prefijo] = j.get<double>();
          else if (j.is_object())
            for (const auto& [k, v] : j.items()) aplanar(v, prefijo.empty() ? k : prefijo + "." + k, salida);
        };
    const int desde = turnos > 200 ? 200 : turnos / 4;
    std::size_t i = 0;
    while (i < medidas.size() && medidas[i].first != desde) ++i;
    if (i < medidas.size() && i < lecturas.size() && lecturas.size() == medidas.size()) {
      std::map<std::string, double> a_, z_;
      aplanar(lecturas[i], "", a_);
      aplanar(lecturas.back(), "", z_);
      std::string cambios;
      for (const auto& [k, v] : z_)
        if (!a_.count(k) || a_.at(k) != v)
          cambios += " " + k + " " + (a_.count(k) ? std::to_string(static_cast<long>(a_.at(k))) : "-") + "->" +
                     std::to_string(static_cast<long>(v));
      std::printf("page counters changed from turn %d to %d:%s\n", desde, turnos, cambios.empty() ? " none" : cambios.c_str());
    }
  }
  // Last, the whole conversation paged in: every turn once, from the first (after the readings,
  // so that the older pages do not count in the memory).
  std::printf("whole conversation:\n");
  EnSuSitio sitio;
  comprobaciones_ok = comprobar(page, agente.port(), vista, turnos, true, plan, &sitio) && comprobaciones_ok;
  {
    // What the whole conversation costs once paged in: the list draws only what is near the view.
    const Json nodos = page.eval("return document.getElementsByTagName('*').length");
    const Memoria m = medir(kav.process->pid());
    std::printf("          every page loaded: page %d elements; program %.1f MiB, web %.1f MiB (own %.1f), total %.1f MiB\n",
                nodos.is_number() ? nodos.get<int>() : -1, m.programa / 1024.0, m.web / 1024.0, m.web_anon / 1024.0,
                m.total() / 1024.0);
  }
  std::printf("checks (one conversation, each turn's question and reply once%s): %s\n",
              plan.detener || plan.indicar ? ", each stopped text and steer once in its place" : "",
              comprobaciones_ok ? "passed" : "FAILED");
  Json figuras = {{"growth_0_200_percent", figura(0, 200)},
                  {"growth_200_1000_percent", figura(200, 1000)},
                  {"checks_passed", comprobaciones_ok}};
  if (plan.detener || plan.indicar) {
    figuras["turns"] = turnos;
    figuras["seconds_per_turn"] = std::round(segundos / turnos * 100) / 100;
    figuras["stop_every"] = plan.detener;
    figuras["steer_every"] = plan.indicar;
    figuras["stops"] = detenidos;
    figuras["steers"] = indicados;
    figuras["stopped_texts_in_place"] = sitio.detenidas;
    figuras["steers_in_place"] = sitio.indicaciones;
    figuras["doubled_bubbles"] = sitio.dobles;
  }
  std::printf("figures %s\n", figuras.dump().c_str());
  // KAV_SOAK_LOG=FILE keeps the program's log (and its web processes', which share it), for
  // example with JSC_logGC=1 to see the script heap's size after each collection.
  if (const char* destino = std::getenv("KAV_SOAK_LOG")) std::ofstream(destino) << kav.process->log();
  kav.process->terminate();
  return comprobaciones_ok ? 0 : 3;
}
