// IPC messages from the page, read as the desktop host reads them: the bounded JSON
// reader, then a command's argument readers through the dispatcher. The commands are
// the tag store's (they write to a cache database in a scratch folder) and the
// configuration record readers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "commands/registry.hpp"
#include "config_args.hpp"
#include "db.hpp"
#include "dispatcher.hpp"
#include "json_limits.hpp"
#include "state.hpp"

namespace {

kav::Dispatcher& dispatcher() {
  static kav::Dispatcher* d = [] {
    auto services = std::make_shared<kav::Services>();
    services->data_dir = std::filesystem::temp_directory_path() / ("kav-fuzz-ipc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(services->data_dir);
    kav::AppState state;
    state.services = services;
    state.db = kav::CacheDb::open(services->data_dir / "local-cache.sqlite3");
    auto* out = new kav::Dispatcher(state);
    kav::register_tags_commands(*out);
    return out;
  }();
  return *d;
}

template <typename T>
void read_as(kav::Invocation& inv, const char* key) {
  try {
    (void)inv.arg<T>(key);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  kav::Json request = kav::parse_json_or_discarded(message);
  if (!request.is_object()) return 0;
  auto name = request.find("name");
  if (name == request.end() || !name->is_string()) return 0;
  kav::Json args = request.contains("args") ? request["args"] : kav::Json::object();

  // The answer is written as the host writes it.
  kav::Reply reply = dispatcher().call(name->get<std::string>(), args);
  (void)reply.value.dump(-1, ' ', false, kav::Json::error_handler_t::replace);

  kav::Invocation inv(dispatcher().state(), name->get<std::string>(), args, "main");
  read_as<kav::AppConfig>(inv, "config");
  read_as<kav::EndpointGroup>(inv, "group");
  read_as<kav::EndpointGroupsState>(inv, "data");
  read_as<std::vector<std::string>>(inv, "tagIds");
  read_as<std::optional<std::uint64_t>>(inv, "limit");
  read_as<double>(inv, "value");
  return 0;
}
