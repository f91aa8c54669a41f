// fake-agent: serves the fake agent's realistic routes for manual and GUI tests.
//   fake-agent [--port N] [--dashboard-port M] [--pausa MIN-MAX] [--guardado-tras MS] [--pregunta-al-crear]
//              [--fuente-desktop | --fuente-api] [--titular] [--reiniciado] [--demo] [--con-imagenes]
// --pausa: every event of a run's stream waits MIN to MAX ms, and turns are stored only when
// their run ends (--guardado-tras later). --pregunta-al-crear: the user's message is stored
// when its run is created, the reply when the run ends, nothing for a stopped run. --fuente-api: a conversation that receives a run
// becomes "api_server"; by default it keeps the "desktop" source it was created with.
// POST /__fake/reiniciar forgets every dashboard sign-in, as a restarted agent does.
// --reiniciado: started as such an agent, so a sign-in of the process it stands in for (on the
// same port) is refused from its first request on. --demo adds what the tests' agent starts
// without and a newcomer's tour shows (scripts/demo): credentials in the vault. --con-imagenes:
// the run API takes image
// parts, as an agent whose model reads images; by default it refuses them (422).
// One port: one server plays gateway and dashboard. Prints the two base addresses, then
// serves until SIGINT/SIGTERM.
//
// Compiled into the executable only (KAV_FAKE_AGENT_MAIN); inside the support library
// this file is empty.
#ifdef KAV_FAKE_AGENT_MAIN

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <string>

#include <unistd.h>

#include "fake_agent.hpp"
#include "fake_agent_modes.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int parse_port(const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 65535) {
    std::fprintf(stderr, "fake-agent: invalid port '%s'\n", text);
    std::exit(2);
  }
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int dashboard_port = -1;  // -1: same server as the gateway
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--port" || a == "--gateway-port") && i + 1 < argc) {
      port = parse_port(argv[++i]);
    } else if (a == "--dashboard-port" && i + 1 < argc) {
      dashboard_port = parse_port(argv[++i]);
    } else if (a == "--pausa" && i + 1 < argc) {
      const std::string range = argv[++i];
      const auto dash = range.find('-');
      const int low = parse_port(range.substr(0, dash).c_str());
      const int high = dash == std::string::npos ? low : parse_port(range.substr(dash + 1).c_str());
      kav::test::fake_agent_modes().pause_min = std::chrono::milliseconds(low);
      kav::test::fake_agent_modes().pause_max = std::chrono::milliseconds(std::max(low, high));
    } else if (a == "--conversacion-larga" && i + 1 < argc) {
      kav::test::fake_agent_modes().long_conversation = static_cast<std::size_t>(parse_port(argv[++i]));
    } else if (a == "--ritmo-paginas" && i + 1 < argc) {
      const std::string range = argv[++i];
      const auto dash = range.find('-');
      const int low = parse_port(range.substr(0, dash).c_str());
      const int high = dash == std::string::npos ? low : parse_port(range.substr(dash + 1).c_str());
      kav::test::fake_agent_modes().pages_pause_min = std::chrono::milliseconds(low);
      kav::test::fake_agent_modes().pages_pause_max = std::chrono::milliseconds(std::max(low, high));
    } else if (a == "--guardado-tras" && i + 1 < argc) {
      kav::test::fake_agent_modes().store_lag = std::chrono::milliseconds(parse_port(argv[++i]));
    } else if (a == "--con-imagenes") {
      kav::test::fake_agent_modes().accepts_images = true;
    } else if (a == "--pregunta-al-crear") {
      kav::test::fake_agent_modes().store_question_at_creation = true;
    } else if (a == "--fuente-desktop") {
      kav::test::fake_agent_modes().keep_desktop_source = true;
    } else if (a == "--fuente-api") {
      kav::test::fake_agent_modes().keep_desktop_source = false;
    } else if (a == "--titular") {
      kav::test::fake_agent_modes().assistant_editable = true;
    } else if (a == "--demo") {
      kav::test::fake_agent_modes().demo = true;
    } else if (a == "--reiniciado") {
      kav::test::fake_agent_modes().restarts.store(1);
    } else if (a == "--help" || a == "-h") {
      std::printf("usage: fake-agent [--port N] [--dashboard-port M] [--pausa MIN-MAX] [--guardado-tras MS] "
                  "[--conversacion-larga N] [--ritmo-paginas MIN-MAX] "
                  "[--pregunta-al-crear] [--fuente-desktop | --fuente-api] [--titular] [--reiniciado] [--demo] [--con-imagenes]\n");
      return 0;
    } else {
      std::fprintf(stderr, "fake-agent: unknown argument '%s'\n", a.c_str());
      return 2;
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  kav::test::FakeAgent agent(port, dashboard_port);
  agent.install_registered_routes();
  std::printf("gateway %s\ndashboard %s\n", agent.gateway_base().c_str(), agent.dashboard_base().c_str());
  std::printf("route sets:");
  for (const auto& set : kav::test::registered_route_sets()) std::printf(" %s", set.name);
  std::printf("\n");
  std::fflush(stdout);
  while (g_stop == 0) ::usleep(100 * 1000);
  agent.stop();
  return 0;
}

#endif  // KAV_FAKE_AGENT_MAIN
