// The native half of one IPC round trip, without the web view: parse the request text,
// dispatch a trivial synchronous command, write the reply text. This is what every call
// of the page costs on the main thread.
//   ipc_dispatch_bench [CALLS]   (default 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/dispatcher.hpp"
#include "test_app.hpp"

using namespace kav;
using Steady = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 100000;
  test::TestApp app;
  Dispatcher d(app.state);
  register_all_commands(d);
  const std::string request = R"({"id":17,"name":"listar_carpetas_de_trabajo","args":{}})";
  std::size_t bytes = 0;
  auto once = [&] {
    Json r = Json::parse(request, nullptr, false);
    Json id = r["id"];
    const std::string name = r["name"].get<std::string>();
    Json args = r.contains("args") ? r["args"] : Json::object();
    d.invoke(name, std::move(args), "main", [&](Reply reply) {
      bytes += Json{{"id", id}, {"ok", reply.ok}, {"value", std::move(reply.value)}}.dump().size();
    });
  };
  for (int i = 0; i < 1000; ++i) once();
  const auto t0 = Steady::now();
  for (int i = 0; i < calls; ++i) once();
  const double us = std::chrono::duration<double, std::micro>(Steady::now() - t0).count() / calls;
  std::printf("native side of a trivial call: %.2f us (%zu bytes answered)\n", us, bytes);
  return 0;
}
