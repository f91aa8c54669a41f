#pragma once
// What the benchmarks on the chat screen share: sending from the composer, waiting for the
// reply's end, the page's clock set against ours, and percentiles.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kav_session.hpp"

namespace kav::guitest {

// A field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:", "RssAnon:", …); 0 when absent.
inline long status_kib(pid_t pid, const std::string& campo) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == campo) {
      long v = 0;
      in >> v;
      return v;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

inline std::string js(const std::string& text) { return Json(text).dump(); }

inline double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Types `mensaje` into the composer and sends it.
inline void enviar(Automation& page, const std::string& mensaje) {
  page.eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), " + js(mensaje) +
            "); return true");
  if (!page.wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')",
                       std::chrono::seconds(20)))
    throw std::runtime_error("the send button did not come; page:\n" + texto_de(page).substr(0, 2000));
  page.eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
}

// Waits until the reply has ended on screen: the live message closed, no stop button.
inline void esperar_fin(Automation& page, std::chrono::seconds limite) {
  if (!page.wait_until("return !!document.querySelector('[data-lista-mensajes] [data-rol=assistant]') &&"
                       "  !document.querySelector('[data-lista-mensajes] [data-vivo]') &&"
                       "  ![...document.querySelectorAll('[data-composer] button')].some(b =>"
                       "    b.getAttribute('aria-label') === 'Detener' || b.innerText.trim() === 'Detener')",
                       limite))
    throw std::runtime_error("the reply did not end; page:\n" + texto_de(page).substr(0, 2000));
}

// The page's performance.now() against this program's wall clock. The page's own
// timeOrigin is not used: it is derived once from the wall clock, and was seen to be off
// by several milliseconds on a loaded machine. The best of 25 readings, each taken between
// two of our own, bounds the error by half that reading's round trip.
struct Reloj {
  double desfase_ms = 0;  // add to the page's now() for our wall clock
  double incertidumbre_ms = 0;
};

inline Reloj calibrar(Automation& page) {
  Reloj mejor{0, 1e9};
  for (int i = 0; i < 25; ++i) {
    const double antes = wall_ms();
    const double en_pagina = page.eval("return performance.now()").get<double>();
    const double despues = wall_ms();
    if ((despues - antes) / 2 < mejor.incertidumbre_ms) mejor = {(antes + despues) / 2 - en_pagina, (despues - antes) / 2};
  }
  return mejor;
}

// The value at fraction `p` of an ascending list (nearest rank).
inline double percentil(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(at, sorted.size() - 1)];
}

}  // namespace kav::guitest
