// A long conversation through the real program: signs in to the fake agent, opens a new
// conversation and sends TURNS turns (200 by default), each waiting for its reply in the
// message list; reports the resident memory of the program and of its web processes at turns
// 0, 50, 100 and 200 (or the quarter points of TURNS), and the growth. Goal: under 20 %.
//
//   xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- build/bench/chat_soak_bench [TURNS] [--pausa MIN-MAX]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_agent_auth.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long v = 0;
      in >> v;
      return v;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

std::string comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

struct Memoria {
  long programa = 0;  // kav itself
  long web = 0;       // WebKit's web processes
  long resto = 0;     // the network process and any other child
  long total() const { return programa + web + resto; }
};

Memoria medir(pid_t kav) {
  Memoria m;
  for (pid_t p : process_tree(kav)) {
    const long r = rss_kib(p);
    if (p == kav) m.programa += r;
    else if (comm(p).rfind("WebKitWebProc", 0) == 0) m.web += r;
    else m.resto += r;
  }
  return m;
}

std::string js(const std::string& text) { return Json(text).dump(); }

bool paso(bool ok, const char* que, Automation& page) {
  if (!ok) {
    std::cerr << "chat_soak_bench: " << que << " failed; page:\n"
              << page.eval("return document.body.innerText").get<std::string>().substr(0, 3000) << "\n";
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int turnos = 200;
  std::vector<std::string> args_agente = {"--fuente-desktop"};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--pausa" && i + 1 < argc) {
      args_agente.push_back("--pausa");
      args_agente.push_back(argv[++i]);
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
  page.eval("document.querySelector('[data-nueva-sesion]').click(); return true");
  if (!paso(page.wait_until("return !!document.querySelector('[data-pantalla=chat]').dataset.session && "
                            "!!document.querySelector('[data-composer] textarea')",
                            30s),
            "new conversation", page))
    return 1;

  const std::vector<int> puntos = {0, turnos / 4, turnos / 2, turnos};
  std::vector<std::pair<int, Memoria>> medidas;
  auto tomar = [&](int turno) {
    // Let the last refetches settle and the page go idle before reading.
    std::this_thread::sleep_for(3s);
    medidas.emplace_back(turno, medir(kav.process->pid()));
    const auto& m = medidas.back().second;
    std::printf("turn %3d: program %7.1f MiB, web %7.1f MiB, other %6.1f MiB, total %7.1f MiB\n", turno, m.programa / 1024.0,
                m.web / 1024.0, m.resto / 1024.0, m.total() / 1024.0);
    std::fflush(stdout);
  };
  tomar(0);
  const auto inicio = std::chrono::steady_clock::now();
  for (int t = 1; t <= turnos; ++t) {
    const std::string mensaje = "Turno " + std::to_string(t) + " de la prueba larga";
    page.eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), " + js(mensaje) + "); return true");
    if (!paso(page.wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 20s), "send button", page))
      return 1;
    page.eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
    const std::string respuesta = "He leído tu mensaje: " + mensaje;
    if (!paso(page.wait_until("return [...document.querySelectorAll('[data-lista-mensajes] [data-rol=assistant]')]"
                              "  .some(m => !m.hasAttribute('data-vivo') && m.innerText.includes(" + js(respuesta) + ")) &&"
                              "  ![...document.querySelectorAll('[data-composer] button')].some(b =>"
                              "    b.getAttribute('aria-label') === 'Detener' || b.innerText.trim() === 'Detener')",
                              90s),
              ("turn " + std::to_string(t)).c_str(), page))
      return 1;
    for (int p : puntos)
      if (p == t) tomar(t);
  }
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();

  const Memoria& a = medidas.front().second;
  const Memoria& z = medidas.back().second;
  auto crece = [](long de, long a) { return de > 0 ? 100.0 * (a - de) / de : 0.0; };
  std::printf("\n%d turns in %.0f s (%.2f s per turn)\n", turnos, segundos, segundos / turnos);
  std::printf("growth turn 0 -> %d: total %+.1f %% (goal under 20 %%), program %+.1f %%, web %+.1f %%\n", turnos,
              crece(a.total(), z.total()), crece(a.programa, z.programa), crece(a.web, z.web));
  kav.process->terminate();
  return 0;
}
