// Typing in the composer as the user does it, through X input: key presses go to the X
// server (XTEST, the way xdotool sends them) while the window has the keyboard focus, and the
// page notes, for each character that lands in the composer, the animation frame that draws
// it. Measured at rest and while a reply streams at RATE deltas per second (200 by default);
// reports key press to that frame, p50, p95 and p99. Goals: p95 <= 50 ms while streaming,
// <= 25 ms at rest. The last line is `figures {...}` (JSON).
//
// The time to the frame is taken at the frame's animation callback, just before it paints;
// the page's clock is set against ours by side-by-side readings.
//
//   xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- build-rel/bench/composer_typing_bench [KEYS] [--ritmo RATE]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "chat_bench.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCampo = "document.querySelector('[data-composer] textarea')";

bool en_curso(Automation& page) {
  return page.eval("return !!document.querySelector('[data-lista-mensajes] [data-vivo]')") == Json(true);
}

// The program's main window: its largest viewable one.
unsigned long ventana_principal(pid_t pid) {
  unsigned long mejor = 0;
  int area = 0;
  for (const auto& w : x_windows_of(pid))
    if (w.viewable && w.width * w.height > area) {
      area = w.width * w.height;
      mejor = w.id;
    }
  return mejor;
}

// Empties the composer, gives it the focus (the window's and the page's) and starts noting
// the characters that arrive: [input event time, its frame's time, the field's length].
void preparar(Automation& page, Display* x, unsigned long ventana) {
  XRaiseWindow(x, ventana);
  XSetInputFocus(x, ventana, RevertToParent, CurrentTime);
  XSync(x, False);
  page.eval(std::string(kEscribir) + "const c = " + kCampo + "; escribir(c, ''); c.focus();"
            "const b = window.__kavTeclas = window.__kavTeclas || { vistos: [] }; b.vistos = [];"
            "if (!b.instalado) { b.instalado = true;"
            "  document.addEventListener('input', (e) => {"
            "    if (!(e.target instanceof HTMLTextAreaElement) || !e.target.closest('[data-composer]')) return;"
            "    const t = performance.now(), n = e.target.value.length;"
            "    requestAnimationFrame(() => b.vistos.push([t, performance.now(), n]));"
            "  }, true); }"
            "return true");
  if (!page.wait_until("return document.hasFocus() && document.activeElement === " + std::string(kCampo), 10s))
    throw std::runtime_error("the composer did not take the focus");
}

struct Tanda {
  std::vector<double> retrasos;  // key press to its frame, ms
  std::size_t pulsadas = 0;
  double incertidumbre_ms = 0;
};

// Presses `teclas` letters at an uneven pace (80 to 160 ms apart, as a typist's), then reads
// what the page noted. `mientras` says whether to go on (a streaming reply still running).
Tanda teclear(Automation& page, Display* x, int teclas, const std::function<bool()>& mientras) {
  std::vector<double> pulsos;
  for (int i = 0; i < teclas && mientras(); ++i) {
    const KeyCode k = XKeysymToKeycode(x, XK_a + (i % 26));
    const double t = wall_ms();
    XTestFakeKeyEvent(x, k, True, 0);
    XTestFakeKeyEvent(x, k, False, 0);
    XFlush(x);
    pulsos.push_back(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(80 + (i * 37) % 81));
  }
  std::this_thread::sleep_for(500ms);
  const Json vistos = page.eval("return window.__kavTeclas.vistos");
  Tanda out;
  out.pulsadas = pulsos.size();
  const Reloj reloj = calibrar(page);
  out.incertidumbre_ms = reloj.incertidumbre_ms;
  // The field's length after key i is i + 1 (it started empty); a character typed twice over
  // (a repeat) or not at all is left out.
  std::vector<bool> visto(pulsos.size(), false);
  for (const auto& v : vistos) {
    const long n = v[2].get<long>();
    if (n < 1 || n > static_cast<long>(pulsos.size()) || visto[n - 1]) continue;
    visto[n - 1] = true;
    out.retrasos.push_back(v[1].get<double>() + reloj.desfase_ms - pulsos[n - 1]);
  }
  std::sort(out.retrasos.begin(), out.retrasos.end());
  return out;
}

void informar(const char* nombre, const Tanda& t) {
  std::printf("%s: %zu keys pressed, %zu characters drawn; key press to its frame (ms): p50 %.1f  p95 %.1f  p99 %.1f  "
              "max %.1f (page clock within +-%.2f ms)\n",
              nombre, t.pulsadas, t.retrasos.size(), percentil(t.retrasos, 0.5), percentil(t.retrasos, 0.95),
              percentil(t.retrasos, 0.99), t.retrasos.empty() ? 0.0 : t.retrasos.back(), t.incertidumbre_ms);
}

}  // namespace

int main(int argc, char** argv) {
  int teclas = 60;
  long ritmo = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ritmo" && i + 1 < argc)
      ritmo = std::clamp(std::atol(argv[++i]), 1L, 1000L);
    else
      teclas = std::clamp(std::atoi(a.c_str()), 5, 1000);
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::cerr << "composer_typing_bench needs an X server (run it under xvfb-run)\n";
    return 2;
  }
  if (std::getenv("KAV_TEST_BIN_DIR") == nullptr) setenv("KAV_TEST_BIN_DIR", KAV_BUILD_DIR, 1);
  Display* x = XOpenDisplay(nullptr);
  int ev = 0, er = 0, mayor = 0, menor = 0;
  if (x == nullptr || !XTestQueryExtension(x, &ev, &er, &mayor, &menor)) {
    std::cerr << "composer_typing_bench: no X server with the XTEST extension\n";
    return 2;
  }
  try {
    Sandbox box;
    FakeAgentProcess agente(box, {"--fuente-desktop"});
    box.store_config(configuracion_de_prueba(agente));
    RunningKav kav = start_kav(KAV_BINARY, box, {{"KAV_LOG", "warn"}});
    Automation& page = *kav.page;
    iniciar_sesion(page);
    abrir_conversacion_nueva(page);
    const std::string forma = "@" + std::to_string(ritmo) + "/60]";
    // A short reply first, so that the conversation is in use, not drawn for the first time.
    enviar(page, "Calentamiento [ritmo:100" + forma);
    esperar_fin(page, 60s);
    const unsigned long ventana = ventana_principal(kav.process->pid());
    if (ventana == 0) throw std::runtime_error("no window of the program on the X server");

    const std::string carga = load_average();
    preparar(page, x, ventana);
    const Tanda reposo = teclear(page, x, teclas, [] { return true; });

    // A reply long enough for every key: the keys take at most 160 ms each.
    const long deltas = std::max(400L, static_cast<long>(ritmo * (teclas * 0.16 + 5)));
    enviar(page, "Entrega mientras se escribe [ritmo:" + std::to_string(deltas) + forma);
    if (!page.wait_until("return !!document.querySelector('[data-lista-mensajes] [data-vivo]')", 30s))
      throw std::runtime_error("the reply did not start streaming");
    preparar(page, x, ventana);
    // Checking the stream between keys costs one script call each; its answer also tells
    // when the reply has ended, so that only keys pressed during it count.
    const Tanda streaming = teclear(page, x, teclas, [&] { return en_curso(page); });
    const bool seguia = en_curso(page);
    esperar_fin(page, std::chrono::seconds(60 + deltas / ritmo * 2));

    std::printf("composer typing through X input, load average before %s, after %s\n", carga.c_str(),
                load_average().c_str());
    informar("at rest", reposo);
    informar(("while a reply streams at " + std::to_string(ritmo) + " deltas per second").c_str(), streaming);
    if (!seguia) std::printf("  (the reply ended before the last key: the keys after it were not pressed)\n");
    std::printf("goals: p95 <= 50 ms while streaming, <= 25 ms at rest\n");
    auto p95 = [](const Tanda& t) -> Json {
      if (t.retrasos.empty()) return nullptr;
      return std::round(percentil(t.retrasos, 0.95) * 10) / 10;
    };
    std::printf("figures %s\n",
                Json{{"key_to_paint_streaming_p95_ms", p95(streaming)}, {"key_to_paint_rest_p95_ms", p95(reposo)}}
                    .dump()
                    .c_str());
    kav.process->terminate();
    XCloseDisplay(x);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "composer_typing_bench: " << e.what() << "\n";
    XCloseDisplay(x);
    return 1;
  }
}
