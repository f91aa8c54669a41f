#include "app/state_setup.hpp"

#include "app/startup.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/partial_downloads.hpp"
#include "core/config_store.hpp"
#include "base/logging.hpp"
#include "core/db.hpp"
#include "core/command_error.hpp"
#include "platform/files.hpp"

namespace kav {

bool is_disk_full_text(std::string_view text) {
  // The database's words for SQLITE_FULL, and the system's for ENOSPC (its number too, as the
  // words follow the user's language). A bare "disk I/O error" is a failing disk, not a full one.
  for (std::string_view mark : {"database or disk is full", "No space left on device", "os error 28)"})
    if (text.find(mark) != std::string_view::npos) return true;
  return false;
}

void tell_when_disk_full(const AppState& state, std::string_view failure) {
  if (is_disk_full_text(failure) && state.services && state.services->events)
    state.services->events->emit_to(kMainWindow, kDiskFullEvent, nullptr);
}

std::filesystem::path default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (xdg != nullptr && *xdg != '\0' && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    // Never a shared folder such as /tmp: another user could make the folder first and
    // read or plant the configuration and the cache.
    auto home = platform::profile_folder();
    if (!home) throw NoDataFolder();
    base = *home / ".local" / "share";
  }
  return base / "com.vantorel.kav";
}

NoDataFolder::NoDataFolder()
    : std::runtime_error(
          "no se pudo determinar la carpeta de datos: no hay HOME ni carpeta personal en la base de usuarios "
          "(define HOME o XDG_DATA_HOME)") {}

AppState build_app_state(std::shared_ptr<Services> services, std::optional<AppConfig> loaded, bool* disk_full) {
  AppState state;
  state.services = services;

  // 0. what a killed writer left behind
  if (std::size_t n = remove_stale_temp_files(services->data_dir); n > 0)
    logger("ostrel_desktop_lib")->info("{} temporary files of interrupted saves removed", n);
  // and what a killed download left in the folders that downloads are saved into
  for (const auto& folder : {platform::downloads_folder(), platform::profile_folder()}) {
    if (!folder) continue;
    if (std::size_t n = descargas::barrer_descargas_parciales(*folder); n > 0)
      logger("ostrel_desktop_lib")->info("{} temporary files of interrupted downloads removed from {}", n, folder->string());
  }

  // 1. configuration (a missing field takes its default)
  state.config = std::make_shared<SharedConfig>();
  state.config->value = loaded ? std::move(*loaded) : load_app_config(services->data_dir);

  // 2. the gateway client's two HTTP clients
  state.gateway.config = state.config;
  init_gateway_http_clients(state.gateway);

  // 3. data folder and cache database
  // The folder holds the browser tabs' cookies and the conversations' cache: its user's alone.
  if (!platform::make_private_folder(services->data_dir))
    throw CommandError::io(std::error_code(errno, std::generic_category()));
  // A profile an older version made open to others is narrowed before any tab reads it.
  if (std::error_code ec; std::filesystem::is_directory(services->data_dir / "navegador", ec))
    platform::make_private_folder(services->data_dir / "navegador");
  try {
    state.db = CacheDb::open(services->data_dir / kCacheDbFileName);
  } catch (const CommandError& e) {
    // A full data disk must not keep the program from starting: this session's cache lives in
    // memory, and the file, which nothing was written to, serves again once there is room.
    if (!is_disk_full_text(e.message())) throw;
    logger("ostrel_desktop_lib")->warn("no se pudo abrir la caché en el disco, se usa una en memoria: {}", e.message());
    state.db = CacheDb::stand_in_for(services->data_dir / kCacheDbFileName);
    if (disk_full != nullptr) *disk_full = true;
  }
  // What an earlier run let go of but the store could not delete is never read again.
  resume_keyring_deletions(state);

  state.runtime.config = state.config;
  state.chat_streams = std::make_shared<ChatStreams>();
  state.authenticated = std::make_shared<std::atomic<bool>>(false);
  return state;
}

}  // namespace kav
