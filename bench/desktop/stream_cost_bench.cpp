// What watching costs: the CPU of every process of the real program while a reply streams at
// a model's pace (COUNT one-word deltas, each after a pause drawn between 200 and 400 ms: 3 to
// 5 a second, about 60 s for the default 200), against the same appends on the minimal
// WebKitGTK page (minimal_webview --stream: a column of text, one script evaluated per word,
// following the column's end), alternating program and page, first with the measured window
// focused and then with no window focused. Reports the CPU per delta of each and their ratio
// (goals: the program within 3 times the page focused, 2 times unfocused), and beside it what was painted: the X server's
// damage on each window (XDamage), per delta as a share of the window, which
// tells a delta that repaints its line from one that repaints the whole column. Then each
// screen at rest (the chat screen after the replies, the tour, the sign-in screen) and the
// minimal page at rest, over 30 s focused and 30 s with no window focused (goals for the chat
// screen: 1 % of a core focused, 0.5 % not focused).
//
//   xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- build-rel/bench/stream_cost_bench [COUNT] [--rondas N] [--reposo SECONDS] [--sin caras|orbe|pulsos|cuentas] [--copia] [--suelo] [--sin-reposo | --solo-programa | --solo-reposo]
//
// The last line is `figures {…}` (JSON).
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chat_bench.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

// For side-by-side trials: KAVX_KAV runs another build of the program (a copy of kav made
// before a change) in place of this build's.
std::string kav_binario() {
  const char* otro = std::getenv("KAVX_KAV");
  return otro != nullptr && *otro != '\0' ? otro : KAV_BINARY;
}
// KAVX_MINIMO likewise runs another build of the minimal page.
std::string minimo_binario() {
  const char* otro = std::getenv("KAVX_MINIMO");
  return otro != nullptr && *otro != '\0' ? otro : KAV_MINIMAL_BINARY;
}

// The page with one kind of animation taken away (`--sin NAME`), to tell what each costs: its
// style sheet stops that animation's painting and leaves everything else as built. A face's own
// frames still run in the page's script; only their drawing is taken away.
const std::map<std::string, std::string> kVariantes = {
    {"caras", "[data-avatar-widget]{visibility:hidden!important}"},
    {"orbe", "[data-orbe]{visibility:hidden!important}[data-orbe] *{animation:none!important}"},
    {"pulsos", ".animate-pulso-breve,.animate-ping-breve,.animate-giro-breve,.animate-giro-orbe,.animate-pulse,.animate-spin"
               "{animation:none!important}"},
    // Not merely hidden: a hidden countdown's text still changes each second, and that change
    // alone has the engine repaint the window's whole width below the conversation.
    {"cuentas", "[data-cuenta-atras]{display:none!important}"},
};
std::string g_variante;  // the taken-away animation's name, empty for the page as built

constexpr long kPausaMin = 200, kPausaMax = 400, kPalabrasPorParrafo = 60;
std::chrono::seconds g_reposo{30};  // each measure at rest

// CPU seconds of a process tree, by process, so that one started meanwhile counts from zero.
std::map<pid_t, double> cpu_por_proceso(pid_t pid) {
  std::map<pid_t, double> out;
  for (pid_t p : process_tree(pid)) out[p] = cpu_seconds(p);
  return out;
}
double cpu_desde(pid_t pid, const std::map<pid_t, double>& antes) {
  double usado = 0;
  for (pid_t p : process_tree(pid)) {
    auto it = antes.find(p);
    usado += cpu_seconds(p) - (it == antes.end() ? 0.0 : it->second);
  }
  return usado;
}

// The damage the X server notes on one window: what clients drew into it, read as one region
// at each poll (10 ms apart while measuring), so that a spot drawn twice in a frame counts once.
// KAVX_DANOS=1 prints each poll's rectangles.
class Danos {
 public:
  Danos(unsigned long ventana, const char* nombre) : ventana_(ventana), nombre_(nombre) {
    d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) throw std::runtime_error("no X display for the damage watch");
    int error_base = 0;
    if (!XDamageQueryExtension(d_, &evento_base_, &error_base)) throw std::runtime_error("the X server has no DAMAGE");
    int fixes_evento = 0, fixes_error = 0;
    if (!XFixesQueryExtension(d_, &fixes_evento, &fixes_error)) throw std::runtime_error("the X server has no XFIXES");
    XWindowAttributes a;
    XGetWindowAttributes(d_, ventana_, &a);
    area_ventana_ = static_cast<double>(a.width) * a.height;
    dano_ = XDamageCreate(d_, ventana_, XDamageReportNonEmpty);
    region_ = XFixesCreateRegion(d_, nullptr, 0);
    imprimir_ = std::getenv("KAVX_DANOS") != nullptr;
    XSync(d_, False);
  }
  ~Danos() {
    XFixesDestroyRegion(d_, region_);
    XDamageDestroy(d_, dano_);
    XCloseDisplay(d_);
  }
  // Takes what was drawn since the last reading; with `contar` false it is dropped.
  void leer(bool contar = true) {
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
    }
    XDamageSubtract(d_, dano_, None, region_);
    int n = 0;
    XRectangle caja{};
    XRectangle* r = XFixesFetchRegionAndBounds(d_, region_, &n, &caja);
    if (contar && n > 0) {
      ++lecturas_con_dano_;
      for (int i = 0; i < n; ++i) area_ += static_cast<double>(r[i].width) * r[i].height;
      if (imprimir_) {
        std::fprintf(stderr, "damage %s @%lld:", nombre_,
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count()));
        for (int i = 0; i < n; ++i) std::fprintf(stderr, " %dx%d+%d+%d", r[i].width, r[i].height, r[i].x, r[i].y);
        std::fprintf(stderr, "\n");
      }
    }
    if (r != nullptr) XFree(r);
  }
  void reiniciar() {
    XSync(d_, False);
    leer(false);
    area_ = 0;
    lecturas_con_dano_ = 0;
  }
  double area() const { return area_; }
  double area_ventana() const { return area_ventana_; }
  long fotogramas() const { return lecturas_con_dano_; }

 private:
  Display* d_ = nullptr;
  unsigned long ventana_;
  const char* nombre_;
  int evento_base_ = 0;
  Damage dano_ = 0;
  XserverRegion region_ = 0;
  bool imprimir_ = false;
  double area_ = 0, area_ventana_ = 1;
  long lecturas_con_dano_ = 0;
};

// Puts `ventana` on top, so that all it draws reaches the screen, and gives it the keyboard
// focus as clicking it does, or takes the focus from every window.
void al_frente(unsigned long ventana, bool con_foco) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  XRaiseWindow(d, ventana);
  XSync(d, False);
  XCloseDisplay(d);
  if (!con_foco) {
    x_focus_nothing();
    return;
  }
  d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  XSetInputFocus(d, ventana, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

std::optional<unsigned long> ventana_de(pid_t pid) {
  std::optional<XWindowInfo> mejor;
  for (const auto& w : x_windows_of(pid))
    if (w.viewable && (!mejor || w.width * w.height > mejor->width * mejor->height)) mejor = w;
  if (!mejor) return std::nullopt;
  return mejor->id;
}

struct Medida {
  double cpu_s = 0;      // CPU of the whole process tree over the stream
  double cpu_propio_s = 0;  // of which the program's own process (the rest: its web processes)
  double segundos = 0;   // the stream's wall time
  long deltas = 0;
  double area = 0;       // damaged pixels over the stream
  double area_ventana = 1;
  long fotogramas = 0;
  bool enfocada = false;
  double ms_por_delta() const { return deltas > 0 ? cpu_s * 1000.0 / static_cast<double>(deltas) : 0; }
  double porcentaje_cpu() const { return segundos > 0 ? 100.0 * cpu_s / segundos : 0; }
  double ventana_por_delta() const { return deltas > 0 ? 100.0 * area / area_ventana / static_cast<double>(deltas) : 0; }
  // Damage readings that found something: at most one per 10 ms poll, so about the frames drawn.
  double fotogramas_por_segundo() const { return segundos > 0 ? static_cast<double>(fotogramas) / segundos : 0; }
};

// Pumps the damage watch until `hecho` holds (polled every 10 ms) or `limite` passes.
template <typename F>
bool mientras(Danos& danos, F hecho, std::chrono::seconds limite) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fin) {
    danos.leer();
    if (hecho()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// ---- the program --------------------------------------------------------------------

struct Programa {
  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agente;
  RunningKav kav;
  unsigned long ventana = 0;
  int respuestas = 0;
};

void preparar(Programa& p) {
  p.agente = std::make_unique<FakeAgentProcess>(p.box, std::vector<std::string>{"--fuente-desktop"});
  p.box.store_config(configuracion_de_prueba(*p.agente));
  p.kav = start_kav(kav_binario(), p.box, {{"KAV_LOG", "warn,ostrel_desktop_lib=info"}});
  Automation& page = *p.kav.page;
  iniciar_sesion(page);
  abrir_conversacion_nueva(page);
  if (!page.wait_until("return !!document.querySelector('[data-pantalla=chat]').dataset.session", 30s))
    throw std::runtime_error("the new conversation got no id");
  // A short reply first: what is measured is a conversation in use, not its first drawing.
  enviar(page, "Calentamiento [ritmo:40@50/" + std::to_string(kPalabrasPorParrafo) + "]");
  esperar_fin(page, 60s);
  // For trials: a style sheet added to the page before anything is measured.
  std::string css = g_variante.empty() ? "" : kVariantes.at(g_variante);
  if (const char* mas = std::getenv("KAVX_CSS")) css += mas;
  if (!css.empty())
    page.eval("const s = document.createElement('style'); s.textContent = " + js(css) + "; document.head.append(s); return true");
  auto v = ventana_de(p.kav.process->pid());
  if (!v) throw std::runtime_error("the program's window was not found");
  p.ventana = *v;
}

// Fixes the focus for the measure: the program's window focused, or none.
bool poner_foco(Automation& page, unsigned long ventana, bool enfocada) {
  al_frente(ventana, enfocada);
  return page.wait_until(enfocada ? "return document.hasFocus()" : "return !document.hasFocus()", 10s);
}

Medida medir_programa(Programa& p, long deltas, bool enfocada) {
  Automation& page = *p.kav.page;
  Medida m;
  // What the page saw is printed beside the figure, whether or not the focus went as asked.
  poner_foco(page, p.ventana, enfocada);
  m.enfocada = page.eval("return document.hasFocus()").get<bool>();
  std::this_thread::sleep_for(2s);
  // The end is awaited in the page, so nothing polls the page while the deltas come.
  page.eval(
      "const sid = document.querySelector('[data-pantalla=chat]').dataset.session;"
      "const b = window.__kavCoste = { deltas: 0 };"
      "b.fin = new Promise((resolve) => { b.terminar = resolve; });"
      "b.quitar = window.__KAV_IPC__.listen('chat:stream:' + sid, (p) => {"
      "  const tipo = p && p.event && p.event.type;"
      "  if (tipo === 'assistant.delta') b.deltas++;"
      "  if (tipo === 'stream.end' || tipo === 'error') b.terminar(tipo);"
      "});"
      "return true");
  // For trials: a script run before the stream, and one run after it whose answer is printed.
  if (const char* j = std::getenv("KAVX_JS")) page.eval(j);
  Danos danos(p.ventana, "program");
  danos.reiniciar();
  const pid_t pid = p.kav.process->pid();
  const auto antes = cpu_por_proceso(pid);
  const auto t0 = std::chrono::steady_clock::now();
  enviar(page, "Coste medido " + std::to_string(++p.respuestas) + " [ritmo:" + std::to_string(deltas) + "~" +
                   std::to_string(kPausaMin) + "-" + std::to_string(kPausaMax) + "/" +
                   std::to_string(kPalabrasPorParrafo) + "]");
  const auto limite = std::chrono::seconds(60 + deltas * kPausaMax / 1000 * 2);
  auto fin = std::async(std::launch::async, [&] {
    return page.eval("return await Promise.race([window.__kavCoste.fin, new Promise((r) => setTimeout(() => r('timeout'), " +
                     std::to_string(std::chrono::milliseconds(limite).count()) + "))])");
  });
  mientras(danos, [&] { return fin.wait_for(0s) == std::future_status::ready; }, limite + 10s);
  const Json como = fin.get();
  m.cpu_s = cpu_desde(pid, antes);
  m.cpu_propio_s = cpu_seconds(pid) - antes.at(pid);
  m.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  danos.leer();
  m.area = danos.area();
  m.area_ventana = danos.area_ventana();
  m.fotogramas = danos.fotogramas();
  if (como != Json("stream.end"))
    throw std::runtime_error("the measured reply ended with " + como.dump() + " after " +
                             std::to_string(page.eval("return window.__kavCoste.deltas").get<long>()) +
                             " deltas; page:\n" + texto_de(page).substr(0, 1500));
  m.deltas = page.eval("const b = window.__kavCoste; b.quitar(); return b.deltas").get<long>();
  esperar_fin(page, 60s);
  if (const char* j = std::getenv("KAVX_JS_FIN")) std::fprintf(stderr, "trial: %s\n", page.eval(j).dump().c_str());
  return m;
}

// The chat page as it stands halfway through a reply, as a page of its own: its elements and
// its style sheets' rules as the engine holds them, no script, and the minimal page's append
// (each word into the live reply's last paragraph, the message list following its end). Run on
// the minimal page (its KAVX_PAGINA), it tells what this markup and style cost a delta, apart
// from what the program's script does to them.
const char* kCopiar =
    "const b = window.__kavCopia = {};"
    "b.fin = new Promise((resolve) => { b.listo = resolve; });"
    "setTimeout(() => {"
    "  const copia = document.documentElement.cloneNode(true);"
    "  copia.querySelectorAll('script, link[rel=stylesheet], link[rel=modulepreload], style').forEach((e) => e.remove());"
    "  const estilo = document.createElement('style');"
    "  estilo.textContent = [...document.styleSheets].map((h) => { try { return [...h.cssRules].map((r) => r.cssText).join('\\n'); } catch { return ''; } }).join('\\n');"
    "  copia.querySelector('head').append(estilo);"
    "  const guion = document.createElement('script');"
    "  guion.textContent = 'const lista = document.querySelector(\"[data-lista-mensajes]\");'"
    "    + 'let last = document.querySelector(\"[data-vivo=true] p:last-of-type\") || [...document.querySelectorAll(\"[data-mensajes] p\")].pop();'"
    "    + 'const col = last.parentElement; last.textContent = \"\";'"
    "    + 'window.kavAppend = (word, nuevo) => { last.append(word); if (nuevo) { last = document.createElement(\"p\"); col.append(last); } lista.scrollTop = lista.scrollHeight; };'"
    "    + 'window.kavCuenta = () => {};'"
    "    + 'requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.echo.postMessage(\"paint frame \" + (performance.timeOrigin + performance.now()) + \" \" + performance.timeOrigin)));';"
    "  copia.querySelector('body').append(guion);"
    "  b.listo('<!doctype html>' + copia.outerHTML);"
    "}, MITAD);"
    "return true";

// Streams one reply, not measured, and keeps the page halfway through it (above).
std::string copiar_pagina(Programa& p, long deltas) {
  Automation& page = *p.kav.page;
  std::string guion = kCopiar;
  guion.replace(guion.find("MITAD"), 5, std::to_string(deltas * (kPausaMin + kPausaMax) / 4));
  page.eval(guion);
  enviar(page, "Copia " + std::to_string(++p.respuestas) + " [ritmo:" + std::to_string(deltas) + "~" +
                   std::to_string(kPausaMin) + "-" + std::to_string(kPausaMax) + "/" +
                   std::to_string(kPalabrasPorParrafo) + "]");
  const Json html = page.eval("return await window.__kavCopia.fin");
  esperar_fin(page, std::chrono::seconds(60 + deltas * kPausaMax / 1000 * 2));
  if (!html.is_string() || html.get<std::string>().find("data-lista-mensajes") == std::string::npos)
    throw std::runtime_error("the page's copy holds no message list");
  return html.get<std::string>();
}

// ---- the minimal page ---------------------------------------------------------------

struct Minimo {
  Sandbox box;
  std::unique_ptr<Process> proceso;
  unsigned long ventana = 0;
  int corrientes = 0;
};

void preparar(Minimo& m, long deltas, const std::string& modo, const std::map<std::string, std::string>& mas = {}) {
  auto env = m.box.env();
  for (const auto& [k, v] : mas) env[k] = v;
  if (modo == "always" || modo == "never") env["KAV_HARDWARE_ACCELERATION"] = modo;
  m.proceso = std::make_unique<Process>(
      minimo_binario(),
      std::vector<std::string>{"--stream", std::to_string(deltas), std::to_string(kPausaMin), std::to_string(kPausaMax),
                               std::to_string(kPalabrasPorParrafo)},
      env, m.box.root / "minimal.log");
  if (!m.proceso->wait_for_log("paint frame", 60s)) throw std::runtime_error("the minimal page painted nothing");
  std::optional<unsigned long> v;
  wait_for([&] { return (v = ventana_de(m.proceso->pid())).has_value(); }, 10s);
  if (!v) throw std::runtime_error("the minimal page's window was not found");
  m.ventana = *v;
}

Medida medir_minimo(Minimo& m, long deltas, bool enfocada) {
  Medida out;
  al_frente(m.ventana, enfocada);
  out.enfocada = enfocada;
  std::this_thread::sleep_for(2s);
  Danos danos(m.ventana, "minimal");
  danos.reiniciar();
  const pid_t pid = m.proceso->pid();
  const auto antes = cpu_por_proceso(pid);
  const auto t0 = std::chrono::steady_clock::now();
  const std::string hecho = "stream done " + std::to_string(++m.corrientes) + "\n";
  kill(pid, SIGUSR1);
  const auto limite = std::chrono::seconds(60 + deltas * kPausaMax / 1000 * 2);
  if (!mientras(danos, [&] { return m.proceso->log().find(hecho) != std::string::npos; }, limite))
    throw std::runtime_error("the minimal page's stream did not end");
  // Its last word's frame.
  std::this_thread::sleep_for(100ms);
  danos.leer();
  out.cpu_s = cpu_desde(pid, antes);
  out.cpu_propio_s = cpu_seconds(pid) - antes.at(pid);
  out.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out.area = danos.area();
  out.area_ventana = danos.area_ventana();
  out.fotogramas = danos.fotogramas();
  out.deltas = deltas;
  return out;
}

// ---- at rest --------------------------------------------------------------------------

struct Reposo {
  std::optional<double> enfocada, sin_foco;
  double area_enfocada = 0, area_sin_foco = 0;  // damaged share of the window per second
  std::string cambios_enfocada, cambios_sin_foco;  // what the page changed meanwhile (its own count)
};

// The page's own count of what it changed while at rest: every change to the document (an
// element, an attribute, a text), by the element it fell in (its nearest data-* attribute or
// tag) and what changed there (an attribute's name, a text, the children), and the CSS
// animations running at the end. A poll whose answer is unchanged adds nothing.
const char* kContarCambios =
    "const c = window.__kavCambios = { n: 0, por: {} };"
    "const nombre = (n) => { let e = n.nodeType === 1 ? n : n.parentElement;"
    "  const cara = e && e.closest && e.closest('[data-avatar-widget]');"
    "  if (cara) return 'face ' + cara.dataset.estado + ' ' + Math.round(cara.getBoundingClientRect().width) + 'px';"
    "  for (let i = 0; e && i < 8; i++, e = e.parentElement) {"
    "    const d = [...e.attributes].find((a) => a.name.startsWith('data-') && !a.name.startsWith('data-radix') && a.name !== 'data-state');"
    "    if (d) return d.name; }"
    "  return (n.nodeType === 1 ? n : n.parentElement || {}).tagName || '?'; };"
    "const que = (m) => m.type === 'attributes' ? m.attributeName : m.type === 'characterData' ? 'text' : 'children';"
    "c.obs = new MutationObserver((l) => { for (const m of l) { c.n++; const k = nombre(m.target) + ' ' + que(m); c.por[k] = (c.por[k] || 0) + 1; } });"
    "c.obs.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });"
    "return true";
const char* kLeerCambios =
    "const c = window.__kavCambios; c.obs.disconnect();"
    "const top = Object.entries(c.por).sort((a, b) => b[1] - a[1]).slice(0, 6).map(([k, v]) => k + ' ' + v).join(', ');"
    "const anim = document.getAnimations().filter((a) => a.playState === 'running').length;"
    "return c.n + ' changes' + (top ? ' (' + top + ')' : '') + ', ' + anim + ' animations running'";

// One stretch at rest: the CPU share of the program's processes, the share of the window it
// painted a second, and what the page changed meanwhile (its own count, when there is a page).
struct Rato {
  double cpu = 0, area = 0;
  std::string cambios;
};
Rato rato_en_reposo(pid_t pid, unsigned long ventana, Automation* page, const char* nombre) {
  Rato r;
  Danos danos(ventana, nombre);
  danos.reiniciar();
  if (page != nullptr) page->eval(kContarCambios);
  const auto antes = cpu_por_proceso(pid);
  const auto t0 = std::chrono::steady_clock::now();
  mientras(danos, [] { return false; }, g_reposo);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu = 100.0 * cpu_desde(pid, antes) / s;
  r.area = 100.0 * danos.area() / danos.area_ventana() / s;
  if (page != nullptr) r.cambios = page->eval(kLeerCambios).get<std::string>();
  return r;
}

// `page` may be null (the minimal page): its focus is then taken on trust.
Reposo reposo(pid_t pid, unsigned long ventana, Automation* page) {
  Reposo r;
  // For trials: a script run before the rest, and one run after it whose answer is printed.
  if (const char* j = std::getenv("KAVX_JS_REPOSO"); j != nullptr && page != nullptr) page->eval(j);
  al_frente(ventana, true);
  if (page == nullptr || page->wait_until("return document.hasFocus()", 10s)) {
    std::this_thread::sleep_for(3s);
    const Rato x = rato_en_reposo(pid, ventana, page, "rest");
    r.enfocada = x.cpu;
    r.area_enfocada = x.area;
    r.cambios_enfocada = x.cambios;
  }
  al_frente(ventana, false);
  if (page == nullptr || page->wait_until("return !document.hasFocus()", 10s)) {
    std::this_thread::sleep_for(2s);
    const Rato x = rato_en_reposo(pid, ventana, page, "rest, not focused");
    r.sin_foco = x.cpu;
    r.area_sin_foco = x.area;
    r.cambios_sin_foco = x.cambios;
  }
  if (const char* j = std::getenv("KAVX_JS_REPOSO_FIN"); j != nullptr && page != nullptr)
    std::fprintf(stderr, "trial: %s\n", page->eval(j).dump().c_str());
  return r;
}

Reposo reposo_de_pantalla(const Json& config, const std::string& pantalla) {
  Sandbox box;
  box.store_config(config);
  auto env = box.env();
  env["KAV_AUTOMATION_SOCKET"] = (box.runtime / "automation.sock").string();
  env["KAV_LOG"] = "warn";
  Process kav(kav_binario(), {}, env, box.root / "kav.log");
  Automation page(box.runtime / "automation.sock");
  Reposo r;
  if (page.connect(60s) &&
      page.wait_until("return performance.getEntriesByName('kav:primera-pantalla').length > 0 && "
                      "!!document.querySelector('[data-pantalla=" + pantalla + "]');",
                      60s)) {
    std::this_thread::sleep_for(2s);
    if (auto v = ventana_de(kav.pid())) r = reposo(kav.pid(), *v, &page);
  }
  kav.terminate();
  kav.wait(30s);
  return r;
}

Json redondo(std::optional<double> v, int decimales = 2) {
  if (!v) return nullptr;
  const double f = std::pow(10.0, decimales);
  return std::round(*v * f) / f;
}

double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  long deltas = 200;
  int rondas = 1;
  bool sin_reposo = false;     // the streams only
  bool solo_programa = false;  // for trials: the program's streams alone, focused and not
  bool solo_reposo = false;    // the chat screen and the minimal page at rest, no streams
  bool solo_chat = false;      // for trials: the chat screen at rest alone
  bool copia = false;          // also the chat page's copy with no script, on the minimal page
  bool suelo = false;          // also the minimal page drawing what the chat screen may not stop drawing
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rondas" && i + 1 < argc) rondas = std::clamp(std::atoi(argv[++i]), 1, 10);
    else if (a == "--sin-reposo") sin_reposo = true;
    else if (a == "--solo-programa") solo_programa = sin_reposo = true;
    else if (a == "--solo-reposo") solo_reposo = true;
    else if (a == "--solo-chat") solo_reposo = solo_chat = true;
    else if (a == "--copia") copia = true;
    else if (a == "--suelo") suelo = true;
    else if (a == "--sin" && i + 1 < argc) {
      g_variante = argv[++i];
      if (!kVariantes.count(g_variante)) {
        std::fprintf(stderr, "--sin takes one of: caras, orbe, pulsos, cuentas\n");
        return 2;
      }
    } else if (a == "--reposo" && i + 1 < argc) g_reposo = std::chrono::seconds(std::clamp(std::atoi(argv[++i]), 5, 300));
    else deltas = std::clamp(std::atol(a.c_str()), 10L, 10000L);
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "stream_cost_bench needs an X server (run it under xvfb-run)\n");
    return 2;
  }
  if (std::getenv("KAV_TEST_BIN_DIR") == nullptr) setenv("KAV_TEST_BIN_DIR", KAV_BUILD_DIR, 1);
  try {
    const std::string carga_antes = load_average();
    Programa programa;
    preparar(programa);
    const std::string log = programa.kav.process->log();
    const std::string modo = log.find("pintado con aceleración por hardware") != std::string::npos ? "always"
                             : log.find("pintado sin aceleración por hardware") != std::string::npos ? "never"
                                                                                                     : "?";
    Minimo minimo;
    preparar(minimo, deltas, modo);
    // Further references, each the same appends on a minimal page of its own, measured after the
    // program in every round.
    struct Referencia {
      const char* fila_enfocada;
      const char* fila_sin_foco;
      const char* resumen;
      Minimo minimo;
      std::map<bool, std::vector<double>> ms;
    };
    std::vector<std::unique_ptr<Referencia>> referencias;
    if (copia && !solo_reposo) {
      auto& r = *referencias.emplace_back(new Referencia{"page copy, no script, focused", "page copy, no script, unfocused",
                                                         "the chat page's copy with no script", {}, {}});
      const auto ruta = r.minimo.box.root / "copia.html";
      std::ofstream(ruta) << copiar_pagina(programa, deltas);
      preparar(r.minimo, deltas, modo, {{"KAVX_PAGINA", ruta.string()}});
    }
    // The same appends on the minimal page while it draws what the chat screen may not stop
    // drawing with its two pending actions on screen (the countdowns' text once a second, the
    // focused composer's caret): what a reply costs there before any script of the program's.
    if (suelo && !solo_reposo) {
      auto& r = *referencias.emplace_back(new Referencia{"minimal page + floor, focused", "minimal page + floor, unfocused",
                                                         "the minimal page drawing the chat screen's floor beside the appends",
                                                         {}, {}});
      preparar(r.minimo, deltas, modo);
      kill(r.minimo.proceso->pid(), SIGUSR2);
    }
    std::printf("a reply of %ld one-word deltas, each after %ld-%ld ms, paragraphs of %ld words; "
                "program and minimal page alternating, %d round(s); rendering mode %s\n",
                deltas, kPausaMin, kPausaMax, kPalabrasPorParrafo, rondas, modo.c_str());
    if (!g_variante.empty()) std::printf("variant: the program's page without its %s\n", g_variante.c_str());
    std::printf("load average before %s\n", carga_antes.c_str());
    std::printf("%-30s %9s %9s %9s %10s %11s %9s %12s %8s  %s\n", "stream", "seconds", "CPU %", "ms/delta", "own ms/Δ",
                "frames", "frames/s", "% window/Δ", "focused", "load average after");
    // Each pair is a program's stream and the minimal page's right after it, in the same focus;
    // the ratio is the median of the pairs' ratios, so a burst of load falls on one pair.
    std::map<bool, std::vector<double>> kav_ms, min_ms, kav_area, min_area, razones, kav_fps, min_fps;
    auto fila = [](const char* nombre, const Medida& m) {
      std::printf("%-30s %9.1f %9.2f %9.2f %10.2f %11ld %9.1f %12.2f %8s  %s\n", nombre, m.segundos, m.porcentaje_cpu(),
                  m.ms_por_delta(), m.deltas > 0 ? m.cpu_propio_s * 1000.0 / static_cast<double>(m.deltas) : 0.0,
                  m.fotogramas, m.fotogramas_por_segundo(), m.ventana_por_delta(), m.enfocada ? "yes" : "no",
                  load_average().c_str());
      std::fflush(stdout);
    };
    for (int r = 0; r < (solo_reposo ? 0 : rondas); ++r) {
      for (const bool enfocada : {true, false}) {
        const Medida k = medir_programa(programa, deltas, enfocada);
        fila(enfocada ? "program, focused" : "program, no window focused", k);
        for (auto& r : referencias) {
          const Medida c = medir_minimo(r->minimo, deltas, enfocada);
          fila(enfocada ? r->fila_enfocada : r->fila_sin_foco, c);
          r->ms[enfocada].push_back(c.ms_por_delta());
        }
        if (solo_programa) continue;
        const Medida m = medir_minimo(minimo, deltas, enfocada);
        fila(enfocada ? "minimal page, focused" : "minimal page, no window focused", m);
        kav_ms[enfocada].push_back(k.ms_por_delta());
        min_ms[enfocada].push_back(m.ms_por_delta());
        kav_area[enfocada].push_back(k.ventana_por_delta());
        min_area[enfocada].push_back(m.ventana_por_delta());
        kav_fps[enfocada].push_back(k.fotogramas_por_segundo());
        min_fps[enfocada].push_back(m.fotogramas_por_segundo());
        if (m.ms_por_delta() > 0) razones[enfocada].push_back(k.ms_por_delta() / m.ms_por_delta());
      }
    }
    std::printf("load average after the streams %s\n", load_average().c_str());
    for (const auto& r : referencias)
      for (const bool enfocada : {true, false})
        std::printf("CPU per delta %s: %s %.2f ms (median of %zu)\n", enfocada ? "focused" : "with no window focused",
                    r->resumen, mediana(r->ms[enfocada]), r->ms[enfocada].size());
    if (solo_programa) return 0;
    auto razon = [&](bool enfocada) -> std::optional<double> {
      if (razones[enfocada].empty()) return std::nullopt;
      return mediana(razones[enfocada]);
    };
    for (const bool enfocada : {true, false})
      if (!solo_reposo) std::printf("CPU per delta %s: program %.2f ms, minimal page %.2f ms, ratio %.2f (median of %zu pairs; goal %s); "
                  "frames a second %.1f against %.1f; painted per delta %.2f %% against %.2f %% of the window\n",
                  enfocada ? "focused" : "with no window focused", mediana(kav_ms[enfocada]), mediana(min_ms[enfocada]),
                  razon(enfocada).value_or(0), razones[enfocada].size(), enfocada ? "3" : "2", mediana(kav_fps[enfocada]),
                  mediana(min_fps[enfocada]), mediana(kav_area[enfocada]), mediana(min_area[enfocada]));

    if (sin_reposo) return 0;
    // At rest: the chat screen after the replies, the minimal page, then the tour and the
    // sign-in screen, each in a program of its own.
    std::printf("%-30s %12s %14s %16s %16s\n", ("at rest (" + std::to_string(g_reposo.count()) + " s each)").c_str(), "focused %", "not focused %", "% window/s focused", "% window/s not");
    auto fila_reposo = [](const char* nombre, const Reposo& r) {
      std::printf("%-30s %12s %14s %16.2f %16.2f  load %s\n", nombre, r.enfocada ? std::to_string(*r.enfocada).substr(0, 5).c_str() : "-",
                  r.sin_foco ? std::to_string(*r.sin_foco).substr(0, 5).c_str() : "-", r.area_enfocada, r.area_sin_foco,
                  load_average().c_str());
      if (!r.cambios_enfocada.empty()) std::printf("  the page, focused: %s\n", r.cambios_enfocada.c_str());
      if (!r.cambios_sin_foco.empty()) std::printf("  the page, not focused: %s\n", r.cambios_sin_foco.c_str());
      std::fflush(stdout);
    };
    const Reposo chat = reposo(programa.kav.process->pid(), programa.ventana, programa.kav.page.get());
    fila_reposo("chat screen", chat);
    programa.kav.process->terminate();
    programa.kav.process->wait(30s);
    if (solo_chat) {
      std::printf("load average at the end %s\n", load_average().c_str());
      return 0;
    }
    const Reposo pagina = reposo(minimo.proceso->pid(), minimo.ventana, nullptr);
    fila_reposo("minimal page", pagina);
    // The same page drawing only what the chat screen must keep drawing at rest (a countdown's
    // text once a second, a focused field's caret): the floor under the chat screen's figures.
    kill(minimo.proceso->pid(), SIGUSR2);
    std::this_thread::sleep_for(1s);
    const Reposo cuenta = reposo(minimo.proceso->pid(), minimo.ventana, nullptr);
    fila_reposo("minimal page, counting down", cuenta);
    minimo.proceso->terminate();
    minimo.proceso->wait(30s);
    Json figures = {
        {"rest_chat_focused_percent", redondo(chat.enfocada)},
        {"rest_chat_unfocused_percent", redondo(chat.sin_foco)},
        {"rest_minimal_focused_percent", redondo(pagina.enfocada)},
        {"rest_minimal_unfocused_percent", redondo(pagina.sin_foco)},
        {"rest_minimal_countdown_focused_percent", redondo(cuenta.enfocada)},
        {"rest_minimal_countdown_unfocused_percent", redondo(cuenta.sin_foco)},
    };
    if (solo_reposo) {
      std::printf("load average at the end %s\n", load_average().c_str());
      std::printf("figures %s\n", figures.dump().c_str());
      return 0;
    }
    const Json tour_config = {{"ui", {{"start_with_system_applied", true}}}};
    const Json login_config = {{"ui", {{"start_with_system_applied", true}, {"onboarding_visto", true},
                                       {"configuracion_inicial_vista", true}}}};
    const Reposo tour = reposo_de_pantalla(tour_config, "onboarding");
    fila_reposo("tour", tour);
    const Reposo login = reposo_de_pantalla(login_config, "login");
    fila_reposo("sign-in screen", login);
    std::printf("load average at the end %s (goals at rest on the chat screen: 1 %% focused, 0.5 %% not focused)\n",
                load_average().c_str());

    figures.update({
        {"stream_ms_per_delta_focused", redondo(mediana(kav_ms[true]))},
        {"minimal_ms_per_delta_focused", redondo(mediana(min_ms[true]))},
        {"stream_ratio_focused", redondo(razon(true))},
        {"stream_ms_per_delta_unfocused", redondo(mediana(kav_ms[false]))},
        {"minimal_ms_per_delta_unfocused", redondo(mediana(min_ms[false]))},
        {"stream_ratio_unfocused", redondo(razon(false))},
        {"stream_frames_per_second_focused", redondo(mediana(kav_fps[true]), 1)},
        {"minimal_frames_per_second_focused", redondo(mediana(min_fps[true]), 1)},
        {"stream_frames_per_second_unfocused", redondo(mediana(kav_fps[false]), 1)},
        {"minimal_frames_per_second_unfocused", redondo(mediana(min_fps[false]), 1)},
        {"painted_window_percent_per_delta", redondo(mediana(kav_area[true]))},
        {"minimal_painted_window_percent_per_delta", redondo(mediana(min_area[true]))},
        {"rest_tour_focused_percent", redondo(tour.enfocada)},
        {"rest_tour_unfocused_percent", redondo(tour.sin_foco)},
        {"rest_login_focused_percent", redondo(login.enfocada)},
        {"rest_login_unfocused_percent", redondo(login.sin_foco)},
    });
    std::printf("figures %s\n", figures.dump().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stream_cost_bench: %s\n", e.what());
    return 1;
  }
}
