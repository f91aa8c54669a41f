#pragma once
// The shared application state. Copies share every member (handles, not data).
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/clock.hpp"
#include "core/config.hpp"
#include "core/credentials.hpp"
#include "core/held_files.hpp"
#include "core/path_grants.hpp"
#include "core/gateway_client.hpp"
#include "platform/desktop.hpp"
#include "platform/events.hpp"
#include "platform/keyring.hpp"
#include "platform/tabs.hpp"
#include "platform/window_host.hpp"
#include "core/runtime_state.hpp"
#include "core/stored_attachments.hpp"
#include "core/chat_streams.hpp"
#include "base/tasks.hpp"

namespace kav {

class CacheDb;  // db.hpp

// What the state needs from the machine it runs on. Tests swap in fakes.
struct Services {
  std::filesystem::path data_dir;  // the application data folder
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  std::shared_ptr<TaskRuntime> tasks = std::make_shared<TaskRuntime>();
  std::shared_ptr<EventSink> events = std::make_shared<NullEventSink>();
  std::shared_ptr<Keyring> keyring = std::make_shared<MemoryKeyring>();
  std::shared_ptr<PendingKeyringDeletes> keyring_deletes = std::make_shared<PendingKeyringDeletes>();
  // Files the user dropped on a window or picked in its dialogs (path_grants.hpp).
  std::shared_ptr<PathGrants> path_grants = std::make_shared<PathGrants>();
  // Of those, the ones a page attached to a message, held open until it is sent.
  std::shared_ptr<HeldFiles> held_files = std::make_shared<HeldFiles>();
  // Once sent, the images a page may show by their stored path (stored_attachments.hpp).
  std::shared_ptr<StoredAttachments> stored_attachments = std::make_shared<StoredAttachments>();
  std::shared_ptr<Opener> opener = std::make_shared<NullOpener>();
  std::shared_ptr<FolderPicker> folder_picker = std::make_shared<NullFolderPicker>();
  std::shared_ptr<Notifier> notifier = std::make_shared<NullNotifier>();
  std::shared_ptr<WindowFocus> windows = std::make_shared<NullWindowFocus>();
  std::shared_ptr<TabHost> tabs = std::make_shared<NullTabHost>();  // the embedded browser's tabs
  std::shared_ptr<WindowHost> window_host;           // null without a desktop
  std::shared_ptr<GlobalShortcuts> shortcuts;        // null without a desktop
  std::shared_ptr<TrayMenuItems> tray_items;         // null until the tray exists
  std::shared_ptr<struct WorkspaceTrayRequest> tray_request;  // null until set-up
};

struct AppState {
  std::shared_ptr<SharedConfig> config;
  GatewayClient gateway;
  RuntimeState runtime;
  std::shared_ptr<ChatStreams> chat_streams;
  std::shared_ptr<CacheDb> db;
  std::shared_ptr<std::atomic<bool>> authenticated;
  std::shared_ptr<Services> services;
};

struct WorkspaceTrayRequestValue {
  bool is_new = false;
  std::string mark;
};

struct WorkspaceTrayRequest {
  std::mutex mu;
  std::optional<WorkspaceTrayRequestValue> pending;
};

// Copy of the configuration taken under the read lock.
AppConfig config_snapshot(const AppState& state);
AppConfig config_snapshot(const SharedConfig& config);

// "{active_group_id}:{username}" of the current configuration: marks under which
// connection and user a tray request was made.
std::string tray_request_text(const AppState& state);

}  // namespace kav
