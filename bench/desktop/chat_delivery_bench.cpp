// The path of a reply's delta in the real program, from the agent's event stream to the
// page's listener: the gateway client's read, the translation, the post to the main loop,
// the serialisation and the script evaluated in the page. Signs in to the fake agent, opens
// a conversation and sends a message whose reply is DELTAS one-word deltas written RATE per
// second (200 by default), in paragraphs of WORDS words (60 by default; 0 writes the whole
// reply as one paragraph, the worst case for drawing it). The fake agent notes the
// wall-clock time just before each delta is handed to the connection; a listener the
// benchmark adds beside the chat screen's own, on the same event, notes when each arrives on
// the page's clock, set against ours by reading both side by side. Reports the delay's median, 95th and 99th percentile and maximum;
// goal: p99 <= 5 ms at 200 deltas per second.
//
//   xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- build-rel/bench/chat_delivery_bench [DELTAS] [--ritmo RATE] [--parrafo WORDS]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "chat_bench.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

// The page's clock resolution: the smallest step between distinct readings over 50 ms.
double resolucion_del_reloj(Automation& page) {
  return page
      .eval("let min = Infinity, last = performance.now(); const end = last + 50;"
            "while (true) { const t = performance.now(); if (t > last) { min = Math.min(min, t - last); last = t; }"
            "  if (t >= end) break; }"
            "return min")
      .get<double>();
}

}  // namespace

int main(int argc, char** argv) {
  long deltas = 2000;
  long ritmo = 200;
  long parrafo = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ritmo" && i + 1 < argc) {
      ritmo = std::clamp(std::atol(argv[++i]), 1L, 1000L);
    } else if (a == "--parrafo" && i + 1 < argc) {
      parrafo = std::clamp(std::atol(argv[++i]), 0L, 100000L);
    } else {
      deltas = std::clamp(std::atol(a.c_str()), 10L, 100000L);
    }
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::cerr << "chat_delivery_bench needs an X server (run it under xvfb-run)\n";
    return 2;
  }
  if (std::getenv("KAV_TEST_BIN_DIR") == nullptr) setenv("KAV_TEST_BIN_DIR", KAV_BUILD_DIR, 1);

  try {
    Sandbox box;
    FakeAgentProcess agente(box, {"--fuente-desktop"});
    box.store_config(configuracion_de_prueba(agente));
    RunningKav kav = start_kav(KAV_BINARY, box, {{"KAV_LOG", "warn"}});
    Automation& page = *kav.page;
    iniciar_sesion(page);
    abrir_conversacion_nueva(page);
    if (!page.wait_until("return !!document.querySelector('[data-pantalla=chat]').dataset.session", 30s))
      throw std::runtime_error("the new conversation got no id");

    // One short paced reply first, so that what is measured is a conversation in use, not
    // the first drawing of a live message.
    const std::string forma = "@" + std::to_string(ritmo) + "/" + std::to_string(parrafo) + "]";
    enviar(page, "Calentamiento [ritmo:100" + forma);
    esperar_fin(page, 60s);

    // Registered after the chat screen's own listener, so each arrival is noted once the
    // screen has taken the event. The end is awaited in the page, so that nothing polls the
    // page while the deltas arrive.
    const std::string sesion = page.eval(
        "const sid = document.querySelector('[data-pantalla=chat]').dataset.session;"
        "const b = window.__kavEntrega = { recibidos: [], fotogramas: [] };"
        "const fotograma = (t) => { b.fotogramas.push(t); if (!b.terminado) requestAnimationFrame(fotograma); };"
        "b.fin = new Promise((resolve) => { b.terminar = resolve; });"
        "b.quitar = window.__KAV_IPC__.listen('chat:stream:' + sid, (p) => {"
        "  b.recibidos.push([performance.now(), p]);"
        "  if (b.recibidos.length === 1) requestAnimationFrame(fotograma);"
        "  const tipo = p && p.event && p.event.type;"
        "  if (tipo === 'stream.end' || tipo === 'error') { b.terminado = true; b.terminar(tipo); }"
        "});"
        "return sid").get<std::string>();
    if (const char* css = std::getenv("KAVX_CSS"))
      page.eval("const s = document.createElement('style'); s.textContent = " + js(css) + "; document.head.append(s); return true");
    if (const char* j = std::getenv("KAVX_JS")) page.eval(j);
    const double resolucion = resolucion_del_reloj(page);
    const std::string carga_antes = load_average();
    const auto limite = std::chrono::seconds(60 + deltas / ritmo * 2);
    enviar(page, "Entrega medida [ritmo:" + std::to_string(deltas) + forma);
    const Json fin = page.eval("return await Promise.race([window.__kavEntrega.fin, new Promise((r) => setTimeout(() => "
                               "r('timeout'), " + std::to_string(std::chrono::milliseconds(limite).count()) + "))])");
    if (fin != Json("stream.end")) throw std::runtime_error("the measured reply ended with " + fin.dump());
    esperar_fin(page, 60s);

    const Reloj reloj = calibrar(page);

    // How long the page's frames took while the deltas came: a slow frame holds every
    // delta that arrives during it.
    std::vector<double> fotogramas;
    for (const auto& intervalo : page.eval("const f = window.__kavEntrega.fotogramas;"
                                           "return f.slice(1).map((t, i) => t - f[i])"))
      fotogramas.push_back(intervalo.get<double>());
    std::sort(fotogramas.begin(), fotogramas.end());
    const Json recibidos = page.eval(
        "const b = window.__kavEntrega; b.quitar();"
        "return b.recibidos.filter(([, p]) => p && p.event && p.event.type === 'assistant.delta')"
        "  .map(([t, p]) => [t, String(p.event.delta)])");

    httplib::Client cliente("127.0.0.1", agente.port());
    auto respuesta = cliente.Get("/__fake/ritmo");
    if (!respuesta || respuesta->status != 200) throw std::runtime_error("the fake agent gave no write times");
    const Json escritos = Json::parse(respuesta->body)["written_us"];
    if (escritos.size() != static_cast<std::size_t>(deltas))
      throw std::runtime_error("the fake agent wrote " + std::to_string(escritos.size()) + " deltas, not " +
                               std::to_string(deltas));

    // Every word of every delta the page received ("p17 ") against when delta 17 was written;
    // a delta that carried several words counts for each.
    std::vector<double> retrasos;
    std::vector<std::pair<long, double>> serie;  // delta index, delay: the backlog over time
    std::vector<bool> visto(escritos.size(), false);
    for (const auto& r : recibidos) {
      const double llegada_us = (r[0].get<double>() + reloj.desfase_ms) * 1000.0;
      std::istringstream palabras(r[1].get<std::string>());
      std::string w;
      while (palabras >> w) {
        if (w.size() < 2 || w[0] != 'p') continue;
        const long i = std::atol(w.c_str() + 1);
        if (i < 0 || i >= deltas || visto[i]) continue;
        visto[i] = true;
        retrasos.push_back((llegada_us - escritos[i].get<double>()) / 1000.0);
        if (i % std::max(1L, deltas / 10) == 0 || i == deltas - 1) serie.emplace_back(i, retrasos.back());
      }
    }
    std::sort(retrasos.begin(), retrasos.end());
    const double primera = escritos.front().get<double>(), ultima = escritos.back().get<double>();
    const double ritmo_logrado = deltas > 1 ? (deltas - 1) / ((ultima - primera) / 1e6) : 0;

    std::printf("session %s, load before %s, after %s\n", sesion.c_str(), carga_antes.c_str(), load_average().c_str());
    std::printf("deltas written %ld at %.1f per second (asked %ld), %s, received by the page's listener %zu\n",
                deltas, ritmo_logrado, ritmo,
                parrafo > 0 ? ("paragraphs of " + std::to_string(parrafo) + " words").c_str() : "one paragraph",
                retrasos.size());
    std::printf("page clock: resolution %.3f ms; set against ours within +-%.3f ms (best of 25 readings)\n", resolucion,
                reloj.incertidumbre_ms);
    std::printf("delay from the agent's stream to the page's listener (ms): p50 %.3f  p95 %.3f  p99 %.3f  max %.3f  "
                "min %.3f\n",
                percentil(retrasos, 0.5), percentil(retrasos, 0.95), percentil(retrasos, 0.99),
                retrasos.empty() ? 0.0 : retrasos.back(), retrasos.empty() ? 0.0 : retrasos.front());
    std::printf("page frames during the reply: %zu, interval p50 %.1f  p95 %.1f  max %.1f ms\n", fotogramas.size(),
                percentil(fotogramas, 0.5), percentil(fotogramas, 0.95), fotogramas.empty() ? 0.0 : fotogramas.back());
    std::printf("delay by delta:");
    for (const auto& [i, d] : serie) std::printf("  #%ld %.1f", i, d);
    std::printf("\n");
    const bool completo = retrasos.size() == static_cast<std::size_t>(deltas);
    const bool ok = completo && percentil(retrasos, 0.99) <= 5.0;
    if (!completo) std::printf("%ld deltas never reached the listener\n", deltas - static_cast<long>(retrasos.size()));
    std::printf("%s (goal: p99 <= 5 ms at 200 deltas per second)\n", ok ? "goal met" : "goal NOT met");
    // The chat screen left alone after the reply: nothing changes on it, so nothing should run.
    // An unfocused window pauses its CSS animations, so the focus is reported with the figure.
    const bool enfocada = page.eval("return document.hasFocus()").get<bool>();
    if (const char* j = std::getenv("KAVX_JS_REPOSO")) page.eval(j);
    std::this_thread::sleep_for(5s);
    std::printf("idle CPU over 30 s on the chat screen after the reply (window %s): %.2f %% of a core (target 1 %%)\n",
                enfocada ? "focused" : "not focused", cpu_percent_over(kav.process->pid(), 30s));
    if (const char* j = std::getenv("KAVX_JS_REPOSO_FIN")) std::printf("%s\n", page.eval(j).dump().c_str());
    // And at rest, as when the user has switched to another program.
    if (auto reposo = cpu_percent_at_rest(kav.process->pid(), page, 30s))
      std::printf("  and with no window focused: %.2f %% of a core\n", *reposo);
    kav.process->terminate();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "chat_delivery_bench: " << e.what() << "\n";
    return 1;
  }
}
