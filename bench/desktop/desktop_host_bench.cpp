// Desktop host benchmark, measured from the user's side: the real `kav` against the
// smallest WebKitGTK program with an echo handler (minimal_webview), both started fresh
// under the current X server, in alternating runs and in the same rendering mode.
//   (a) process start to the first painted real screen: for kav the first frame after the
//       tour, sign-in or chat screen mounted (the page's mark "kav:primera-pantalla"); for
//       the minimal page its first contentful paint. Both are the page's own clock
//       (timeOrigin + mark) against the wall clock when the process was started, split at
//       the page's navigation start (the engine's own start before it, the page after);
//   (b) round trip of a trivial command over 1000 calls, in 20 batches of 50 (the page's
//       clock ticks in whole milliseconds): median batch's per-call time, mean beside it;
//       kav against the minimal page with the same isolated-world relay as its bridge;
//   (c) resident (and proportional) memory of the program and its web processes once the
//       total has settled: sampled every 250 ms until it moves less than 1 % for 2 s;
//   with the rendering mode each ran in, the machine's load, and the spread of the runs;
//   (d) idle CPU of all processes over 30 s on the tour, the sign-in and the chat screens;
//   (e) the start a returning user has: signed in (stay signed in) to a fake agent with
//       three conversations, process start to the first frame of the chat screen with its
//       conversation list drawn and its entry screen leaving (the page's mark
//       "kav:chat-con-lista"), against the minimal page's first paint. The sign-in is kept
//       in a Secret Service: the benchmark starts gnome-keyring-daemon with a new, unlocked
//       keyring in its own sandbox home, on the session bus of dbus-run-session.
// Usage: xvfb-run -a dbus-run-session -- build-rel/bench/desktop_host_bench [runs] [--solo-arranque]
// (--solo-arranque: the starts alone, without the screens at rest)
// Targets: first painted screen <= 1.3x the minimal page's first contentful paint (the tour
// <= 1.4x, the signed-in chat screen <= 1.5x); round trip <= 1.1x the minimal page with the
// isolated relay; memory (RSS) <= 1.3x; idle with no window focused <= 0.5 % of a core.
// The last line is `figures {...}` (JSON) with the headline figures, for comparing runs.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <tuple>
#include <unistd.h>
#include <sstream>
#include <thread>

#include "chat_bench.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

// For side-by-side trials: KAVX_KAV runs another build of the program (a copy of kav made
// before a change) in place of this build's.
std::string kav_binario() {
  const char* otro = std::getenv("KAVX_KAV");
  return otro != nullptr && *otro != '\0' ? otro : KAV_BINARY;
}

struct Sample {
  double paint_ms = 0;
  double navigation_ms = 0;  // process start to the page's navigation start
  double dom_ready_ms = 0;   // kav: navigation start to the end of DOMContentLoaded
  double screen_ms = 0;      // signed-in start: process start to the chat screen's first frame, before its list
  // Signed-in start, from navigation on the page's clock: the chat screen's module asked for
  // and in (its file's resource timing, when the engine gives one), and in as the start saw it
  // (the page's mark "kav:modulo-chat"); 0 when not known.
  double chat_chunk_asked_ms = 0, chat_chunk_in_ms = 0, chat_module_ms = 0;
  std::string paint_kind;
  double rtt_median_ms = 0;
  double rtt_mean_ms = 0;
  long pss_kib = 0;
  long rss_kib = 0;
  double settled_after_ms = 0;
  int processes = 0;
  std::string mode;
};

double epoch_ms_now() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

long rss_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }

std::optional<std::string> seen_line(const Process& p, const std::string& prefix, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    const std::string log = p.log();
    auto at = log.find(prefix);
    if (at != std::string::npos) {
      auto nl = log.find('\n', at);
      if (nl != std::string::npos) return log.substr(at, nl - at);
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// Waits until the tree's resident total moves less than 1 % over 2 s (at most 20 s).
void measure_settled_memory(pid_t pid, Sample& s) {
  const auto start = std::chrono::steady_clock::now();
  long previous = -1;
  int steady = 0;
  while (std::chrono::steady_clock::now() - start < 20s) {
    long total = 0;
    for (pid_t p : process_tree(pid)) total += rss_kib(p);
    if (previous > 0 && std::labs(total - previous) * 100 < previous) {
      if (++steady >= 8) break;
    } else {
      steady = 0;
    }
    previous = total;
    std::this_thread::sleep_for(250ms);
  }
  s.settled_after_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (pid_t p : process_tree(pid)) {
    s.pss_kib += pss_kib(p);
    s.rss_kib += rss_kib(p);
    ++s.processes;
  }
}

// Polls the page for the performance mark `mark` (it keeps its own time, so polling it only
// late costs nothing but the wait) and fills the sample's times against `t0`; with
// `sign_in_fails`, the sign-in screen showing ends the wait as a failure.
enum class Mark { seen, sign_in, none };
Mark read_mark(Automation& page, const std::string& mark, double t0, Sample& s, bool sign_in_fails = false) {
  const std::string script = std::string(sign_in_fails ? "if (document.querySelector('[data-pantalla=login]')) return 'login';" : "") +
                             "const m = performance.getEntriesByName(" + Json(mark).dump() + ")[0];"
                             "if (!m) return null;"
                             "const n = performance.getEntriesByType('navigation')[0];"
                             "return [performance.timeOrigin + m.startTime, performance.timeOrigin, n ? n.domContentLoadedEventEnd : 0];";
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    try {
      Json v = page.eval(script);
      if (v == Json("login")) return Mark::sign_in;
      if (v.is_array()) {
        s.paint_ms = v[0].get<double>() - t0;
        s.navigation_ms = v[1].get<double>() - t0;
        s.dom_ready_ms = v[2].get<double>();
        return Mark::seen;
      }
    } catch (const std::exception&) {
      // the page may be between documents
    }
    std::this_thread::sleep_for(100ms);
  }
  return Mark::none;
}

std::optional<Sample> run_kav(const std::string& binary) {
  Sandbox box;
  box.store_config({{"ui", {{"start_with_system_applied", true}}}});
  auto env = box.env();
  env["KAV_LOG"] = "warn,ostrel_desktop_lib=info";
  env["KAV_AUTOMATION_SOCKET"] = (box.runtime / "automation.sock").string();
  Sample s;
  const double t0 = epoch_ms_now();
  Process kav(binary, {}, env, box.root / "kav.log");
  Automation page(box.runtime / "automation.sock");
  if (!page.connect(60s)) {
    std::fprintf(stderr, "kav: no automation socket\n%s\n", kav.log().c_str());
    return std::nullopt;
  }
  const bool painted = read_mark(page, "kav:primera-pantalla", t0, s) == Mark::seen;
  if (!painted) {
    std::fprintf(stderr, "kav: no screen painted\n%s\n", kav.log().c_str());
    return std::nullopt;
  }
  s.paint_kind = "screen";
  const std::string log = kav.log();
  s.mode = log.find("pintado con aceleración por hardware") != std::string::npos ? "always"
           : log.find("pintado sin aceleración por hardware") != std::string::npos ? "never"
                                                                                   : "?";
  measure_settled_memory(kav.pid(), s);
  Json r = page.eval(R"(
    const ipc = window.__KAV_IPC__;
    const t = [];
    const start = performance.now();
    for (let b = 0; b < 20; b++) {
      const a = performance.now();
      for (let i = 0; i < 50; i++) await ipc.invoke('listar_carpetas_de_trabajo');
      t.push((performance.now() - a) / 50);
    }
    const total = performance.now() - start;
    t.sort((x, y) => x - y);
    return [(t[9] + t[10]) / 2, total / 1000];)");
  s.rtt_median_ms = r[0].get<double>();
  s.rtt_mean_ms = r[1].get<double>();
  return s;
}

std::optional<Sample> run_minimal(const std::string& binary, bool isolated, const std::string& mode) {
  Sandbox box;
  auto env = box.env();
  if (mode == "always" || mode == "never") env["KAV_HARDWARE_ACCELERATION"] = mode;
  Sample s;
  s.mode = mode;
  const double t0 = epoch_ms_now();
  Process p(binary, isolated ? std::vector<std::string>{"--isolated"} : std::vector<std::string>{}, env,
            box.root / "minimal.log");
  auto paint = seen_line(p, "paint ", 60s);
  if (!paint) {
    std::fprintf(stderr, "minimal: nothing painted\n%s\n", p.log().c_str());
    return std::nullopt;
  }
  char kind[16] = {0};
  double at = 0, navigation = 0;
  std::sscanf(paint->c_str(), "paint %15s %lf %lf", kind, &at, &navigation);
  s.paint_kind = kind;
  s.paint_ms = at - t0;
  if (navigation > 0) s.navigation_ms = navigation - t0;
  measure_settled_memory(p.pid(), s);
  auto rtt = seen_line(p, "rtt ", 30s);
  if (!rtt) return std::nullopt;
  std::sscanf(rtt->c_str(), "rtt median_ms=%lf mean_ms=%lf", &s.rtt_median_ms, &s.rtt_mean_ms);
  return s;
}

// Idle CPU of the program and its web processes on one screen: started with `config`,
// left 5 s after the screen's first frame, then measured over 30 s, and over 30 s more once
// no window has the focus. Percent of one core.
struct Idle {
  bool focused = false;
  double cpu = 0;
  std::optional<double> at_rest;
};
std::optional<Idle> idle_cpu(const std::string& binary, const Json& config, const std::string& screen) {
  Sandbox box;
  box.store_config(config);
  auto env = box.env();
  env["KAV_AUTOMATION_SOCKET"] = (box.runtime / "automation.sock").string();
  Process kav(binary, {}, env, box.root / "kav.log");
  Automation page(box.runtime / "automation.sock");
  if (!page.connect(60s)) return std::nullopt;
  if (!page.wait_until("return performance.getEntriesByName('kav:primera-pantalla').length > 0 && "
                       "!!document.querySelector('[data-pantalla=" + screen + "]');",
                       60s))
    return std::nullopt;
  std::this_thread::sleep_for(5s);
  Idle idle;
  idle.focused = page.eval("return document.hasFocus()") == Json(true);
  idle.cpu = cpu_percent_over(kav.pid(), 30s);
  // Then at rest, as when the user has switched to another program.
  idle.at_rest = cpu_percent_at_rest(kav.pid(), page, 30s);
  return idle;
}

// ---- the signed-in start ----------------------------------------------------------

// The program's environment with the sign-in kept in the Secret Service instead of memory.
std::map<std::string, std::string> with_secret_service(std::map<std::string, std::string> env) {
  env["KAV_KEYRING"] = "secret-service";
  return env;
}

// A new login keyring, unlocked, in the sandbox's home, served on this session bus.
bool start_keyring(const Sandbox& box) {
  Process daemon("/bin/sh", {"-c", "printf kav-bench | gnome-keyring-daemon --unlock --components=secrets"}, box.env(),
                 box.root / "keyring.log");
  return daemon.wait(15s) == 0;
}

// One user who signed in once with "stay signed in" and has three answered conversations:
// each start afterwards goes straight to the chat screen with them.
struct ReturningUser {
  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  bool ready = false;
  std::string why;
};

bool send_and_wait(Automation& page, const std::string& text) {
  page.eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), " + Json(text).dump() +
            "); return true");
  if (!page.wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 20s)) return false;
  page.eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
  return page.wait_until("return [...document.querySelectorAll('[data-lista-mensajes] [data-rol=assistant]')]"
                         ".some(m => !m.hasAttribute('data-vivo') && m.innerText.trim().length > 0)",
                         90s);
}

void prepare_returning_user(ReturningUser& u) {
  if (!start_keyring(u.box)) {
    u.why = "gnome-keyring-daemon did not start (run under dbus-run-session)";
    return;
  }
  u.agent = std::make_unique<FakeAgentProcess>(u.box, std::vector<std::string>{"--fuente-desktop"});
  u.box.store_config(configuracion_de_prueba(*u.agent));
  RunningKav kav = start_kav(kav_binario(), u.box, with_secret_service({{"KAV_LOG", "warn"}}), "first.log");
  Automation& page = *kav.page;
  // "Stay signed in", as the user turns it on.
  if (!page.wait_until("return !!document.querySelector('[data-pantalla=login] [role=switch][aria-labelledby=etiqueta-mantener]')", 60s)) {
    u.why = "no sign-in screen:\n" + texto_de(page).substr(0, 2000);
    return;
  }
  page.eval("const s = document.querySelector('[role=switch][aria-labelledby=etiqueta-mantener]');"
            "if (s.getAttribute('aria-checked') !== 'true') s.click(); return true");
  if (!page.wait_until("return document.querySelector('[role=switch][aria-labelledby=etiqueta-mantener]')"
                       ".getAttribute('aria-checked') === 'true'", 10s)) {
    u.why = "the stay-signed-in switch did not turn on";
    return;
  }
  iniciar_sesion(page);
  for (int i = 1; i <= 3; ++i) {
    abrir_conversacion_nueva(page);
    if (!send_and_wait(page, "Conversación " + std::to_string(i) + " para el arranque")) {
      u.why = "a conversation was not answered:\n" + texto_de(page).substr(0, 2000);
      return;
    }
  }
  // The list as the agent gives it, so the next start's list is the same one.
  page.wait_until("return document.querySelectorAll('[data-sesion]').length >= 3", 30s);
  kav.process->terminate();
  if (!kav.process->wait(30s)) {
    u.why = "the program did not quit";
    return;
  }
  u.ready = true;
}

// Process start to the chat screen painted with its list; the sign-in screen instead means
// the sign-in was not kept.
std::optional<Sample> run_chat(ReturningUser& u) {
  Sample s;
  auto env = with_secret_service(u.box.env());
  env["KAV_LOG"] = "warn";
  env["KAV_AUTOMATION_SOCKET"] = (u.box.runtime / "automation.sock").string();
  const double t0 = epoch_ms_now();
  Process kav(kav_binario(), {}, env, u.box.root / "chat.log");
  Automation page(u.box.runtime / "automation.sock");
  auto quit = [&] {
    kav.terminate();
    kav.wait(30s);
  };
  if (!page.connect(60s)) {
    quit();
    return std::nullopt;
  }
  const Mark seen = read_mark(page, "kav:chat-con-lista", t0, s, true);
  if (seen == Mark::sign_in) {
    u.why = "the start showed the sign-in screen: the sign-in was not kept";
    quit();
    return std::nullopt;
  }
  const bool painted = seen == Mark::seen;
  if (!painted) {
    u.why = "the chat screen never showed its list:\n" + texto_de(page).substr(0, 2000);
    quit();
    return std::nullopt;
  }
  s.paint_kind = "chat";
  try {
    s.screen_ms = page.eval("const m = performance.getEntriesByName('kav:primera-pantalla')[0];"
                            "return m ? performance.timeOrigin + m.startTime : 0").get<double>() - t0;
    const Json partes = page.eval(
        "const n = performance.getEntriesByType('navigation')[0]; const base = n ? n.startTime : 0;"
        "const f = performance.getEntriesByType('resource').find((e) => /\\/ChatView-[^/]*\\.js$/.test(e.name));"
        "const m = performance.getEntriesByName('kav:modulo-chat')[0];"
        "return [f ? f.startTime - base : 0, f ? f.responseEnd - base : 0, m ? m.startTime - base : 0]");
    s.chat_chunk_asked_ms = partes[0].get<double>();
    s.chat_chunk_in_ms = partes[1].get<double>();
    s.chat_module_ms = partes[2].get<double>();
  } catch (const std::exception&) {
  }
  quit();
  return s;
}

// Idle on the returning user's chat screen, measured as on the other screens.
std::optional<Idle> idle_chat(ReturningUser& u) {
  auto env = with_secret_service(u.box.env());
  env["KAV_AUTOMATION_SOCKET"] = (u.box.runtime / "automation.sock").string();
  Process kav(kav_binario(), {}, env, u.box.root / "chat-idle.log");
  Automation page(u.box.runtime / "automation.sock");
  std::optional<Idle> out;
  if (page.connect(60s) &&
      page.wait_until("return performance.getEntriesByName('kav:chat-con-lista').length > 0 && "
                      "!document.querySelector('[data-pantalla-entrada]')",
                      60s)) {
    std::this_thread::sleep_for(5s);
    Idle idle;
    idle.focused = page.eval("return document.hasFocus()") == Json(true);
    idle.cpu = cpu_percent_over(kav.pid(), 30s);
    idle.at_rest = cpu_percent_at_rest(kav.pid(), page, 30s);
    out = idle;
  }
  kav.terminate();
  kav.wait(30s);
  return out;
}

struct Spread {
  double median = 0, min = 0, max = 0;
};

template <typename F>
Spread spread(const std::vector<Sample>& runs, F f) {
  std::vector<double> v;
  for (const auto& r : runs) v.push_back(f(r));
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "needs an X server: xvfb-run -a dbus-run-session -- %s\n", argv[0]);
    return 2;
  }
  int runs = 5;
  bool only_starts = false;  // --solo-arranque: the starts alone, without the screens at rest
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--solo-arranque") only_starts = true;
    else runs = std::max(1, std::atoi(argv[i]));
  }
  if (std::getenv("KAV_TEST_BIN_DIR") == nullptr) setenv("KAV_TEST_BIN_DIR", KAV_BUILD_DIR, 1);
  ReturningUser returning;
  try {
    prepare_returning_user(returning);
  } catch (const std::exception& e) {
    returning.why = e.what();
  }
  if (!returning.ready) std::fprintf(stderr, "signed-in start not measured: %s\n", returning.why.c_str());
  const std::string load_before = load_average();
  std::vector<Sample> kav_runs, minimal_runs, relay_runs, chat_runs;
  std::string mode;
  for (int i = 0; i < runs; ++i) {
    // Alternate so all see the same machine conditions; kav first, so the minimal page
    // runs in the mode kav chose.
    if (auto k = run_kav(kav_binario())) {
      if (mode.empty()) mode = k->mode;
      kav_runs.push_back(*k);
    }
    if (auto m = run_minimal(KAV_MINIMAL_BINARY, false, mode)) minimal_runs.push_back(*m);
    if (auto r = run_minimal(KAV_MINIMAL_BINARY, true, mode)) relay_runs.push_back(*r);
    if (returning.ready) {
      if (auto c = run_chat(returning)) chat_runs.push_back(*c);
      else {
        std::fprintf(stderr, "signed-in start failed: %s\n", returning.why.c_str());
        returning.ready = false;
      }
    }
    std::fprintf(stderr, "run %d/%d done\n", i + 1, runs);
  }
  if (kav_runs.empty() || minimal_runs.empty() || relay_runs.empty()) return 1;
  std::printf("desktop host vs minimal WebKitGTK page, %d alternating runs; median [min-max]\n", runs);
  std::printf("rendering mode (hardware acceleration): kav %s, minimal %s\n", mode.c_str(), minimal_runs[0].mode.c_str());
  std::printf("machine load average before %s, after %s (8 cores shared)\n", load_before.c_str(), load_average().c_str());
  std::printf("%-44s %24s %24s %7s %7s\n", "measure", "kav", "minimal", "ratio", "target");
  auto row = [](const char* name, Spread a, Spread b, const char* target, int decimals) {
    char ka[64], kb[64];
    std::snprintf(ka, sizeof ka, "%.*f [%.*f-%.*f]", decimals, a.median, decimals, a.min, decimals, a.max);
    std::snprintf(kb, sizeof kb, "%.*f [%.*f-%.*f]", decimals, b.median, decimals, b.min, decimals, b.max);
    std::printf("%-44s %24s %24s %7.2f %7s\n", name, ka, kb, b.median > 0 ? a.median / b.median : 0.0, target);
  };
  auto paint = [](const Sample& s) { return s.paint_ms; };
  auto rtt = [](const Sample& s) { return s.rtt_median_ms; };
  auto rtt_mean = [](const Sample& s) { return s.rtt_mean_ms; };
  auto rss = [](const Sample& s) { return s.rss_kib / 1024.0; };
  auto pss = [](const Sample& s) { return s.pss_kib / 1024.0; };
  row(("start to first paint (ms; minimal: " + minimal_runs[0].paint_kind + ")").c_str(), spread(kav_runs, paint),
      spread(minimal_runs, paint), "1.30", 0);
  row("  of which process start to navigation (ms)", spread(kav_runs, [](const Sample& s) { return s.navigation_ms; }),
      spread(minimal_runs, [](const Sample& s) { return s.navigation_ms; }), "-", 0);
  row("  navigation to first paint (ms)", spread(kav_runs, [](const Sample& s) { return s.paint_ms - s.navigation_ms; }),
      spread(minimal_runs, [](const Sample& s) { return s.paint_ms - s.navigation_ms; }), "-", 0);
  // The entry script runs before DOMContentLoaded ends; the rest is the start's reads, the
  // first screen's module, its render and its frames.
  std::printf("  kav from navigation: DOMContentLoaded done at %.0f ms (median)\n",
              spread(kav_runs, [](const Sample& s) { return s.dom_ready_ms; }).median);
  if (!chat_runs.empty()) {
    row("signed-in start to chat with its list (ms)", spread(chat_runs, paint), spread(minimal_runs, paint), "1.50", 0);
    row("  of which process start to navigation (ms)", spread(chat_runs, [](const Sample& s) { return s.navigation_ms; }),
        spread(minimal_runs, [](const Sample& s) { return s.navigation_ms; }), "-", 0);
    row("  navigation to chat with its list (ms)", spread(chat_runs, [](const Sample& s) { return s.paint_ms - s.navigation_ms; }),
        spread(minimal_runs, [](const Sample& s) { return s.paint_ms - s.navigation_ms; }), "-", 0);
    row("  navigation to the chat screen's first frame (ms)",
        spread(chat_runs, [](const Sample& s) { return s.screen_ms - s.navigation_ms; }),
        spread(minimal_runs, [](const Sample& s) { return s.paint_ms - s.navigation_ms; }), "-", 0);
    std::printf("  chat from navigation: DOMContentLoaded done at %.0f ms (median); %zu of %d runs\n",
                spread(chat_runs, [](const Sample& s) { return s.dom_ready_ms; }).median, chat_runs.size(), runs);
    // Where the way to the first frame goes: the entry script (to DOMContentLoaded), the chat
    // screen's module (its file asked for and in; in as the start saw it), then its render and
    // painting (the module in to the first frame).
    auto med = [&](auto f) { return spread(chat_runs, f).median; };
    std::printf("  chat screen's module from navigation (median): file asked for at %.0f ms, in at %.0f ms (0: no "
                "resource timing); module in at %.0f ms; then %.0f ms to the first frame\n",
                med([](const Sample& s) { return s.chat_chunk_asked_ms; }),
                med([](const Sample& s) { return s.chat_chunk_in_ms; }),
                med([](const Sample& s) { return s.chat_module_ms; }),
                med([](const Sample& s) { return s.chat_module_ms > 0 ? s.screen_ms - s.navigation_ms - s.chat_module_ms : 0; }));
  } else {
    std::printf("signed-in start to chat with its list: not measured (%s)\n", returning.why.c_str());
  }
  row("round trip, median (ms) vs isolated relay", spread(kav_runs, rtt), spread(relay_runs, rtt), "1.10", 3);
  row("round trip, mean (ms) vs isolated relay", spread(kav_runs, rtt_mean), spread(relay_runs, rtt_mean), "-", 3);
  row("round trip, median (ms) vs plain handler", spread(kav_runs, rtt), spread(minimal_runs, rtt), "-", 3);
  row("memory once settled, RSS (MiB)", spread(kav_runs, rss), spread(minimal_runs, rss), "1.30", 1);
  row("memory once settled, PSS (MiB)", spread(kav_runs, pss), spread(minimal_runs, pss), "-", 1);
  row("memory settled after (ms)", spread(kav_runs, [](const Sample& s) { return s.settled_after_ms; }),
      spread(minimal_runs, [](const Sample& s) { return s.settled_after_ms; }), "-", 0);
  std::printf("processes: kav %d, minimal %d\n", kav_runs[0].processes, minimal_runs[0].processes);
  // Idle: nothing changes on the screen, so nothing should run (target <= 1 % of a core).
  // A focused window still breathes and blinks its faces; one at rest pauses them too.
  const Json tour = {{"ui", {{"start_with_system_applied", true}}}};
  const Json sign_in = {{"ui", {{"start_with_system_applied", true}, {"onboarding_visto", true},
                                {"configuracion_inicial_vista", true}}}};
  std::optional<double> idle_unfocused_max;
  bool idle_complete = true;
  if (only_starts) idle_complete = false;
  for (const auto& [name, config, screen] : only_starts ? std::vector<std::tuple<const char*, Json, const char*>>{} :
       std::vector<std::tuple<const char*, Json, const char*>>{std::tuple{"tour", tour, "onboarding"}, std::tuple{"sign-in", sign_in, "login"}, std::tuple{"chat", Json(), "chat"}}) {
    const bool chat = std::string(screen) == "chat";
    if (chat && !returning.ready) {
      std::printf("idle CPU on the chat screen: not measured (%s)\n", returning.why.c_str());
      idle_complete = false;
      continue;
    }
    auto cpu = chat ? idle_chat(returning) : idle_cpu(kav_binario(), config, screen);
    if (cpu) {
      std::printf("idle CPU over 30 s on the %s screen (window %s): %.2f %% of a core (target 1 %%)\n", name,
                  cpu->focused ? "focused" : "not focused", cpu->cpu);
      if (cpu->at_rest) {
        std::printf("  and with no window focused: %.2f %% of a core (target 0.5 %%)\n", *cpu->at_rest);
        idle_unfocused_max = std::max(idle_unfocused_max.value_or(0.0), *cpu->at_rest);
      } else
        idle_complete = false;
    } else {
      std::printf("idle CPU on the %s screen: the screen did not come up\n", name);
      idle_complete = false;
    }
  }
  // The headline figures on one line; a figure that could not be measured is null, and the
  // idle maximum is null unless all three screens were measured at rest.
  const double minimal_paint = spread(minimal_runs, paint).median;
  auto ratio = [&](const std::vector<Sample>& v) -> Json {
    if (v.empty() || minimal_paint <= 0) return nullptr;
    return std::round(spread(v, paint).median / minimal_paint * 1000) / 1000;
  };
  Json figures = {{"first_paint_tour_ratio", ratio(kav_runs)},
                  {"first_paint_chat_ratio", ratio(chat_runs)},
                  {"chat_navigation_to_first_frame_ms",
                   chat_runs.empty() ? Json(nullptr)
                                     : Json(std::round(spread(chat_runs, [](const Sample& s) { return s.screen_ms - s.navigation_ms; }).median))},
                  {"idle_unfocused_max_percent",
                   idle_complete && idle_unfocused_max ? Json(std::round(*idle_unfocused_max * 100) / 100) : Json(nullptr)}};
  std::printf("figures %s\n", figures.dump().c_str());
  return 0;
}
