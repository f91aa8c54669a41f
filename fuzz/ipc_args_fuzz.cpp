// IPC messages from the page, read and answered as the desktop host does: the bounded
// JSON reader, then any command of the table through the dispatcher, with the fake agent
// of the tests behind the gateway client. A message is {"name": text or table index,
// "args": {...}}; an index reaches the command at that place of the table, so the fuzzer
// gets to every command without having to spell its name.
//
// Nothing reaches outside a scratch folder: HOME, the temporary and data folders point
// into it, PATH holds no program (the agent runtime is never found, so no child process
// starts), the opener refuses (no browser, no file opened), and the configuration is put
// back before each message, so no message leaves another its settings.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "commands/registry.hpp"
#include "core/config_args.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "base/json_limits.hpp"
#include "base/logging.hpp"
#include "core/state.hpp"
#include "test_app.hpp"

namespace {

namespace fs = std::filesystem;

struct RefusingOpener final : kav::Opener {
  void open_url(const std::string&) override { throw std::runtime_error("no browser here"); }
  void open_path(const std::string&) override { throw std::runtime_error("no application here"); }
  void reveal_path(const std::string&) override { throw std::runtime_error("no file manager here"); }
};

// Longest a command may take to answer against the prompt fake agent. An async command
// past it is a hang the fuzzer reports.
constexpr auto kAnswerLimit = std::chrono::seconds(60);

struct Harness {
  fs::path scratch;
  std::unique_ptr<kav::test::FakeAgent> agent;
  std::unique_ptr<kav::test::TestApp> app;
  std::unique_ptr<kav::Dispatcher> dispatcher;
  kav::AppConfig initial;
  std::size_t calls = 0;

  Harness() {
    scratch = fs::temp_directory_path() / ("kav-fuzz-ipc-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    for (const char* d : {"home/Downloads", "tmp", "data", "config", "bin", "ostrel"}) fs::create_directories(scratch / d);
    ::setenv("HOME", (scratch / "home").c_str(), 1);
    ::setenv("TMPDIR", (scratch / "tmp").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    ::setenv("PATH", (scratch / "bin").c_str(), 1);
    ::setenv("OSTREL_HOME", (scratch / "ostrel").c_str(), 1);
    ::unsetenv("KAV_PANEL_URL");
    ::unsetenv("XDG_RUNTIME_DIR");  // files opened with the system stay in the scratch folder
    ::setenv("KAV_LOG", "off", 1);
    kav::install_logger();

    agent = std::make_unique<kav::test::FakeAgent>();
    agent->install_registered_routes();
    app = std::make_unique<kav::test::TestApp>(agent.get());
    // Real time: retry waits and polls end by themselves, as they do in the program.
    app->services->clock = std::make_shared<kav::SystemClock>();
    app->services->opener = std::make_shared<RefusingOpener>();
    app->edit_config([](kav::AppConfig& c) { c.gateway.timeout_ms = 2000; });
    initial = app->config();
    dispatcher = std::make_unique<kav::Dispatcher>(app->state);
    kav::register_all_commands(*dispatcher);
  }

  void reset() {
    app->edit_config([&](kav::AppConfig& c) { c = initial; });
    // Files the commands write (downloads, files opened with the system) do not pile up.
    if (++calls % 512 == 0) {
      std::error_code ec;
      fs::remove_all(scratch / "tmp" / ("kav_work_files-" + std::to_string(::geteuid())), ec);
      for (fs::directory_iterator it(scratch / "home" / "Downloads", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code rm;
        fs::remove_all(it->path(), rm);
      }
    }
  }

  kav::Reply call(const std::string& name, kav::Json args) {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<kav::Reply> reply;
    const bool found = dispatcher->invoke(name, std::move(args), "main", [&](kav::Reply r) {
      std::lock_guard l(mu);
      reply = std::move(r);
      cv.notify_all();
    });
    if (!found) return kav::Reply{false, kav::Json(kav::command_not_found_text(name))};
    std::unique_lock l(mu);
    if (!cv.wait_for(l, kAnswerLimit, [&] { return reply.has_value(); })) {
      std::fprintf(stderr, "command %s gave no answer within %lld s\n", name.c_str(),
                   static_cast<long long>(kAnswerLimit.count()));
      std::abort();
    }
    return std::move(*reply);
  }
};

Harness& harness() {
  static Harness* h = new Harness();
  return *h;
}

template <typename T>
void read_as(kav::Invocation& inv, const char* key) {
  try {
    (void)inv.arg<T>(key);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  kav::Json request = kav::parse_json_or_discarded(message);
  if (!request.is_object()) return 0;
  auto name_it = request.find("name");
  if (name_it == request.end()) return 0;
  std::string name;
  if (name_it->is_string()) {
    name = name_it->get<std::string>();
  } else if (name_it->is_number_unsigned()) {
    name = std::string(kav::kCommandTable[name_it->get<std::uint64_t>() % kav::kCommandTable.size()].name);
  } else {
    return 0;
  }
  kav::Json args = request.contains("args") ? request["args"] : kav::Json::object();

  Harness& h = harness();
  h.reset();
  // The answer is written as the host writes it.
  kav::Reply reply = h.call(name, args);
  (void)reply.value.dump(-1, ' ', false, kav::Json::error_handler_t::replace);

  kav::Invocation inv(h.dispatcher->state(), name, args, "main");
  read_as<kav::AppConfig>(inv, "config");
  read_as<kav::EndpointGroup>(inv, "group");
  read_as<kav::EndpointGroupsState>(inv, "data");
  read_as<std::vector<std::string>>(inv, "tagIds");
  read_as<std::optional<std::uint64_t>>(inv, "limit");
  read_as<double>(inv, "value");
  return 0;
}
