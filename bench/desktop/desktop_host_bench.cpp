// Desktop host benchmark: the real `kav` against the smallest WebKitGTK program with an
// echo handler (minimal_webview), both started fresh under the current X server.
//   (a) time from process start to the first answered IPC call;
//   (b) round trip of a trivial synchronous command over 1000 calls: the page's clock
//       ticks in whole milliseconds, so the calls are timed in 20 batches of 50 and the
//       median batch's per-call time is reported, with the overall mean beside it;
//   (c) resident memory of the program plus its web processes a few seconds after
//       start (resident set size, the measure the target is set on), with the
//       proportional set size beside it (shared library pages split between the
//       processes that map them, so libraries both programs load count once).
// Usage: xvfb-run -a dbus-run-session -- build/bench/desktop_host_bench [runs]
// Targets: start <= 1.3x, round trip <= 1.2x, memory <= 1.3x of the minimal page.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "kav_process.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

struct Sample {
  double start_ms = 0;
  double page_request_ms = 0;  // kav only: start to the interface page's first request
  double rtt_median_ms = 0;
  double rtt_mean_ms = 0;
  long pss_kib = 0;
  long rss_kib = 0;
  int processes = 0;
};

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

// Waits for a line in the log, checking every millisecond; the time it was first seen.
std::optional<std::chrono::steady_clock::time_point> seen(const Process& p, const std::string& text,
                                                          std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (p.log().find(text) != std::string::npos) return std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

void measure_memory(pid_t pid, Sample& s) {
  for (pid_t p : process_tree(pid)) {
    s.pss_kib += pss_kib(p);
    s.rss_kib += rss_kib(p);
    ++s.processes;
  }
}

std::optional<Sample> run_kav(const std::string& binary) {
  Sandbox box;
  box.store_config({{"ui", {{"start_with_system_applied", true}}}});
  auto env = box.env();
  env["KAV_LOG"] = "warn,ostrel_desktop_lib=debug,ostrel_desktop_lib::navegacion=debug";
  env["KAV_AUTOMATION_SOCKET"] = (box.runtime / "automation.sock").string();
  Sample s;
  const auto t0 = std::chrono::steady_clock::now();
  Process kav(binary, {}, env, box.root / "kav.log");
  auto t1 = seen(kav, "primera llamada IPC respondida", 60s);
  if (!t1) {
    std::fprintf(stderr, "kav: no IPC call answered\n%s\n", kav.log().c_str());
    return std::nullopt;
  }
  s.start_ms = std::chrono::duration<double, std::milli>(*t1 - t0).count();
  {
    // The log's own clock says when the host asked for the page, relative to the answer.
    const std::string log = kav.log();
    auto stamp = [&](const std::string& text) -> double {
      auto at = log.find(text);
      if (at == std::string::npos) return 0;
      auto line = log.rfind('\n', at);
      line = line == std::string::npos ? 0 : line + 1;
      int h = 0, m = 0;
      double sec = 0;
      std::sscanf(log.c_str() + line + 11, "%d:%d:%lfZ", &h, &m, &sec);
      return (h * 3600 + m * 60) * 1000.0 + sec * 1000.0;
    };
    const double request = stamp("navegación en 'main' a kav://"), answer = stamp("primera llamada IPC respondida");
    if (request > 0 && answer > 0) s.page_request_ms = s.start_ms - (answer - request);
  }
  std::this_thread::sleep_for(3s);
  measure_memory(kav.pid(), s);
  Automation page(box.runtime / "automation.sock");
  if (!page.connect(10s)) return std::nullopt;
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

std::optional<Sample> run_minimal(const std::string& binary, bool isolated) {
  Sandbox box;
  Sample s;
  const auto t0 = std::chrono::steady_clock::now();
  Process p(binary, isolated ? std::vector<std::string>{"--isolated"} : std::vector<std::string>{}, box.env(),
            box.root / "minimal.log");
  auto t1 = seen(p, "first IPC answered", 60s);
  if (!t1) {
    std::fprintf(stderr, "minimal: no IPC call answered\n%s\n", p.log().c_str());
    return std::nullopt;
  }
  s.start_ms = std::chrono::duration<double, std::milli>(*t1 - t0).count();
  std::this_thread::sleep_for(3s);
  measure_memory(p.pid(), s);
  if (!seen(p, "rtt ", 30s)) return std::nullopt;
  std::string log = p.log();
  auto at = log.find("rtt median_ms=");
  std::sscanf(log.c_str() + at, "rtt median_ms=%lf mean_ms=%lf", &s.rtt_median_ms, &s.rtt_mean_ms);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Sample summarise(const std::vector<Sample>& runs) {
  auto pick = [&](auto f) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(f(r));
    return median(v);
  };
  Sample s;
  s.start_ms = pick([](const Sample& r) { return r.start_ms; });
  s.page_request_ms = pick([](const Sample& r) { return r.page_request_ms; });
  s.rtt_median_ms = pick([](const Sample& r) { return r.rtt_median_ms; });
  s.rtt_mean_ms = pick([](const Sample& r) { return r.rtt_mean_ms; });
  s.pss_kib = static_cast<long>(pick([](const Sample& r) { return static_cast<double>(r.pss_kib); }));
  s.rss_kib = static_cast<long>(pick([](const Sample& r) { return static_cast<double>(r.rss_kib); }));
  s.processes = static_cast<int>(pick([](const Sample& r) { return static_cast<double>(r.processes); }));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "needs an X server: xvfb-run -a dbus-run-session -- %s\n", argv[0]);
    return 2;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<Sample> kav_runs, minimal_runs, relay_runs;
  for (int i = 0; i < runs; ++i) {
    // Alternate so all see the same machine conditions.
    if (auto m = run_minimal(KAV_MINIMAL_BINARY, false)) minimal_runs.push_back(*m);
    if (auto r = run_minimal(KAV_MINIMAL_BINARY, true)) relay_runs.push_back(*r);
    if (auto k = run_kav(KAV_BINARY)) kav_runs.push_back(*k);
    std::fprintf(stderr, "run %d/%d done\n", i + 1, runs);
  }
  if (kav_runs.empty() || minimal_runs.empty()) return 1;
  const Sample k = summarise(kav_runs), m = summarise(minimal_runs);
  std::printf("desktop host vs minimal WebKitGTK page (median of %d runs)\n", runs);
  std::printf("%-34s %12s %12s %8s %8s\n", "measure", "kav", "minimal", "ratio", "target");
  auto row = [](const char* name, double a, double b, const char* target) {
    std::printf("%-34s %12.3f %12.3f %8.2f %8s\n", name, a, b, b > 0 ? a / b : 0.0, target);
  };
  row("start to first IPC answer (ms)", k.start_ms, m.start_ms, "1.30");
  row("round trip, median (ms)", k.rtt_median_ms, m.rtt_median_ms, "1.20");
  row("round trip, mean (ms)", k.rtt_mean_ms, m.rtt_mean_ms, "-");
  row("memory, RSS of all processes (MiB)", k.rss_kib / 1024.0, m.rss_kib / 1024.0, "1.30");
  row("memory, PSS of all processes (MiB)", k.pss_kib / 1024.0, m.pss_kib / 1024.0, "-");
  std::printf("processes: kav %d, minimal %d\n", k.processes, m.processes);
  std::printf("kav: start to the interface page's request %.1f ms; the rest until the first answer is the page's "
              "own boot (%.1f ms)\n",
              k.page_request_ms, k.start_ms - k.page_request_ms);
  if (!relay_runs.empty()) {
    const Sample r = summarise(relay_runs);
    std::printf("minimal page with the isolated-world relay: round trip median %.3f ms (%.2fx of plain), "
                "kav %.2fx of it\n",
                r.rtt_median_ms, m.rtt_median_ms > 0 ? r.rtt_median_ms / m.rtt_median_ms : 0.0,
                r.rtt_median_ms > 0 ? k.rtt_median_ms / r.rtt_median_ms : 0.0);
  }
  return 0;
}
