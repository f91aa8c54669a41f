// kav-ipc: runs IPC commands against the real state and dispatcher, without a window.
//   kav-ipc NAME JSON [NAME JSON …]
//   kav-ipc < file        (one "NAME JSON" pair per line)
// Prints each result on one line ("error …" for a rejection) and each emitted event as
// "event NAME PAYLOAD"; waits for background tasks (up to 60 s); exits 1 if any failed.
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/state_setup.hpp"
#include "core/dispatcher.hpp"
#include "base/json_errors.hpp"
#include "base/json_limits.hpp"
#include "base/logging.hpp"

namespace {

std::mutex out_mu;

// Answers and events may carry text that is not valid UTF-8 (an argument echoed back, a
// reader's complaint quoting the input): it is written with U+FFFD in its place.
std::string safe_dump(const kav::Json& value) {
  return value.dump(-1, ' ', false, kav::Json::error_handler_t::replace);
}

void print_line(const std::string& line) {
  std::lock_guard l(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingEvents final : public kav::EventSink {
 public:
  void emit(const std::string& name, const kav::Json& payload) override {
    print_line("event " + name + " " + safe_dump(payload));
  }
  void emit_to(const std::string&, const std::string& name, const kav::Json& payload) override {
    emit(name, payload);
  }
};

}  // namespace

int main(int argc, char** argv) {
  kav::install_logger();
  std::vector<std::pair<std::string, std::string>> calls;
  if (argc > 1) {
    if ((argc - 1) % 2 != 0) {
      std::fprintf(stderr, "usage: kav-ipc NAME JSON [NAME JSON …]\n");
      return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) calls.emplace_back(argv[i], argv[i + 1]);
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto start = line.find_first_not_of(" \t\r");
      if (start == std::string::npos || line[start] == '#') continue;
      auto space = line.find_first_of(" \t", start);
      std::string name = line.substr(start, space == std::string::npos ? std::string::npos : space - start);
      std::string json = space == std::string::npos ? "{}" : line.substr(space + 1);
      calls.emplace_back(name, json);
    }
  }

  auto services = std::make_shared<kav::Services>();
  try {
    services->data_dir = kav::default_data_dir();
  } catch (const kav::NoDataFolder& e) {
    std::fprintf(stderr, "set-up failed: %s\n", e.what());
    return 1;
  }
  services->events = std::make_shared<PrintingEvents>();
  services->keyring = kav::make_default_keyring();

  kav::AppState state;
  try {
    state = kav::build_app_state(services);
  } catch (const kav::CommandError& e) {
    std::fprintf(stderr, "set-up failed: %s\n", e.debug().c_str());
    return 1;
  }
  kav::Dispatcher dispatcher(state);
  kav::register_all_commands(dispatcher);

  bool failed = false;
  for (auto& [name, json_text] : calls) {
    kav::Json args;
    try {
      args = kav::parse_json_bounded(json_text);
    } catch (const std::exception& e) {
      print_line("error " + safe_dump(kav::Json(std::string("argument is not JSON: ") + kav::json_error_text(e))));
      failed = true;
      continue;
    }
    std::promise<kav::Reply> done;
    auto answer = done.get_future();
    bool handled = dispatcher.invoke(name, std::move(args), "main",
                                     [&done](kav::Reply r) { done.set_value(std::move(r)); },
                                     dispatcher.repeated_members_in(name, json_text, ""));
    if (!handled) {
      print_line("error " + safe_dump(kav::Json(kav::command_not_found_text(name))));
      failed = true;
      continue;
    }
    kav::Reply reply = answer.get();
    std::string text;
    try {
      text = reply.value.dump();
    } catch (const std::exception& e) {
      reply = kav::Reply{false, kav::Json(e.what())};
      text = safe_dump(reply.value);
    }
    if (reply.ok) {
      print_line(text);
    } else {
      print_line("error " + text);
      failed = true;
    }
  }
  if (!services->tasks->wait_idle(std::chrono::seconds(60))) {
    std::fprintf(stderr, "kav-ipc: background tasks still running after 60 s\n");
  }
  // Whatever still runs is stopped and joined before the dispatcher and the state go.
  services->tasks->shutdown();
  return failed ? 1 : 0;
}
