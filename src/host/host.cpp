#include "host/host.hpp"
#include "host/native_look.hpp"
#include "base/json_limits.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "app/state_setup.hpp"
#include "core/config.hpp"
#include "core/config_store.hpp"
#include "core/command_error.hpp"
#include "base/logging.hpp"
#include "platform/files.hpp"
#include "host/main_thread.hpp"
#include "core/navegacion.hpp"
#include "host/browser_tabs.hpp"

namespace kav::gtk {

namespace {
auto lib_log() { return logger(kLibLogTarget); }
// The engine's default is 30 s.
constexpr double kMemoryPollSeconds = 120;
}  // namespace

Host::Host(GtkApplication* app, AppContext context) : app_(app), context_(std::move(context)) {
  services_ = std::make_shared<Services>();
  services_->data_dir = default_data_dir();
  services_->keyring = make_default_keyring();
  services_->events = make_event_sink(*this);
  services_->opener = make_opener();
  services_->folder_picker = make_folder_picker(*this);
  services_->notifier = make_notifier(context_.product_name, context_.identifier, context_.default_icon);
  services_->windows = make_window_focus(*this);
  services_->window_host = make_window_host(*this);
  services_->shortcuts = make_global_shortcuts(*this);
  services_->tabs = make_tab_host(*this);
  autostart_ = make_xdg_autostart(context_.identifier, context_.product_name);
  window_states_ = std::make_unique<WindowStateStore>(services_->data_dir);
  window_states_->set_on_disk_full([this] { note_disk_full(); });

  render_mode_ = detect_render_mode();
  lib_log()->info("pintado {}: {}", render_mode_.hardware ? "con aceleración por hardware" : "sin aceleración por hardware",
             render_mode_.reason);
  // The interface keeps its local storage across starts, in the data folder.
  const std::string web_data = (services_->data_dir / "webview").string();
  const std::string web_cache = (services_->data_dir / "webview-cache").string();
  // The engine makes what it keeps there with the process's mask: the folders are the user's alone.
  for (const auto& folder : {web_data, web_cache})
    if (!platform::make_private_folder(folder))
      lib_log()->warn("no se pudo hacer privada la carpeta {}: {}", folder, std::strerror(errno));
  WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", web_data.c_str(), "base-cache-directory",
      web_cache.c_str(), nullptr));
  // The web process reads its whole memory map (30 ms and more on a grown page) at every poll of
  // its memory-pressure watch, also in a window nobody looks at. A page of ours grows in minutes,
  // not seconds: polling a quarter as often costs nothing in what the watch catches.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                 "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  // Every page is local and compiled in: no need for the browser-sized memory caches.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_interface_scheme(*this);
}

Host::~Host() {
  updater_.reset();  // stops a download under way and waits for its thread
  // Tasks hold the dispatcher and the state: they stop and are joined before either goes.
  if (services_ && services_->tasks) services_->tasks->shutdown();
  for (auto& [label, w] : windows_) window_states_->record(label, w->gtk_window());
  window_states_->set_on_disk_full(nullptr);  // no page is left to tell
  window_states_->save_now();
  windows_.clear();
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

kav::Window* Host::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<AppWindow*> Host::windows() {
  std::vector<AppWindow*> out;
  for (auto& [label, w] : windows_) out.push_back(w.get());
  return out;
}

void Host::create_main_window() {
  windows_.emplace(context_.main_window.label, std::make_unique<AppWindow>(*this, context_.main_window));
}

void Host::create_avatar_widget_window() {
  WindowSpec spec = avatar_widget_window_spec();
  if (windows_.count(spec.label)) throw std::runtime_error("a window labelled avatar-widget already exists");
  windows_.emplace(spec.label, std::make_unique<AppWindow>(*this, spec));
}

std::shared_ptr<TrayMenu> Host::build_tray(const std::vector<TrayEntry>& entries, TrayHandlers handlers) {
  tray_ = make_tray(*this, entries, std::move(handlers));
  return tray_;
}

void Host::exit(int code) {
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

void Host::request_restart() {
  restart_ = true;
  exit(0);
}

void Host::load_start_config() {
  if (start_config_ || state_) return;
  try {
    start_config_ = load_app_config(services_->data_dir);
    // Before the first web view starts its web process, which takes the language with it:
    // the engine's (its own pages) and GTK's catalogue (its dialogs, and the web process's).
    follow_engine_language(start_config_->ui.locale);
    kav::gtk::follow_interface_language(start_config_->ui.locale);
  } catch (const std::exception& e) {
    // Set-up reads it again and fails or goes on there, as it would have.
    lib_log()->warn("la configuración no se pudo leer antes de la ventana: {}", e.what());
    follow_engine_language(AppConfig{}.ui.locale);
  }
}

void Host::follow_engine_language(const std::string& locale) {
  // A language tag and nothing else goes to the engine (it also becomes the pages' requested
  // language); anything else keeps what it had.
  if (locale.empty() || locale.size() > 35 || locale == engine_language_) return;
  for (char c : locale)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return;
  const char* languages[] = {locale.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(web_context_, languages);
  engine_language_ = locale;
}

std::string Host::start_values() const {
  try {
    if (state_) return app_config_to_json(config_snapshot(*state_)).dump();
    if (start_config_) return app_config_to_json(*start_config_).dump();
  } catch (const std::exception& e) {
    lib_log()->warn("la configuración no se pudo dar a la página al empezar: {}", e.what());
  }
  return {};
}

bool Host::setup() {
  try {
    lib_log()->debug("set-up: begins");
    std::optional<AppConfig> loaded = std::move(start_config_);
    start_config_.reset();
    bool disk_full = false;
    AppState state = setup_app(*this, services_, std::move(loaded), &disk_full);
    state_ = state;
    if (disk_full) note_disk_full();
    dispatcher_ = std::make_unique<Dispatcher>(state);
    register_all_commands(*dispatcher_);
    return true;
  } catch (const CommandError& e) {
    lib_log()->error("set-up failed: {}", e.message());
  } catch (const std::exception& e) {
    lib_log()->error("set-up failed: {}", e.what());
  }
  return false;
}

void Host::handle_ipc(AppWindow& from, const std::string& message, std::function<void(std::string)> send) {
  Json request = parse_json_or_discarded(message);
  Json id = request.is_object() && request.contains("id") ? request["id"] : Json(nullptr);
  // Answers always go out on the main thread, whichever thread finishes the command.
  std::function<void(bool, Json)> answer = [send = std::move(send), id](bool ok, Json value) mutable {
    static std::atomic<bool> answered{false};
    if (!answered.exchange(true)) lib_log()->debug("primera llamada IPC respondida");
    std::string text;
    try {
      text = Json{{"id", id}, {"ok", ok}, {"value", std::move(value)}}.dump();
    } catch (const std::exception& e) {
      text = Json{{"id", id}, {"ok", false}, {"value", std::string("unserialisable answer: ") + e.what()}}.dump(
          -1, ' ', false, Json::error_handler_t::replace);
    }
    if (on_main_thread()) {
      send(std::move(text));
    } else {
      post_to_main([send, text = std::move(text)]() mutable { send(std::move(text)); });
    }
  };
  if (request.is_discarded()) {
    answer(false, Json(json_depth_within(message) ? "malformed IPC message"
                                                  : "malformed IPC message: JSON nested deeper than 256 levels"));
    return;
  }
  if (!request.is_object() || !request.contains("name") || !request["name"].is_string()) {
    answer(false, Json("malformed IPC message: no command name"));
    return;
  }
  // The page's bridge listens for events before it sends anything: what it could not hear before
  // it started goes with its first call.
  if (from.take_first_request())
    for (const auto& [label, record] : held_events_)
      if (label == from.label()) from.deliver(record);
  const std::string name = request["name"].get<std::string>();
  // Moved out, not copied: an attachment's Base64 text is the largest thing a call carries.
  Json args = request.contains("args") ? std::move(request["args"]) : Json::object();
  if (name.find(':') != std::string::npos) {
    handle_facility(from, name, args, answer);
    return;
  }
  if (!dispatcher_) {
    answer(false, Json(command_not_found_text(name)));
    return;
  }
  if (name == "update_config") {
    auto saved = answer;
    answer = [this, saved](bool ok, Json value) mutable {
      const Json* locale = nullptr;
      if (ok && value.is_object() && value.contains("ui") && value["ui"].is_object() && value["ui"].contains("locale") &&
          value["ui"]["locale"].is_string())
        locale = &value["ui"]["locale"];
      if (locale != nullptr) {
        std::string code = locale->get<std::string>();
        if (on_main_thread()) {
          follow_engine_language(code);
        } else {
          post_to_main([this, code] { follow_engine_language(code); });
        }
      }
      saved(ok, std::move(value));
    };
  }
  const bool handled = dispatcher_->invoke(name, std::move(args), from.label(),
                                           [answer](Reply r) mutable { answer(r.ok, std::move(r.value)); },
                                           dispatcher_->repeated_members_in(name, message, "args"));
  if (!handled) answer(false, Json(command_not_found_text(name)));
}

void Host::deliver_event(const std::optional<std::string>& target, const std::string& name, const Json& payload) {
  Json record = {{"event", name}, {"payload", payload}, {"target", target ? Json(*target) : Json(nullptr)}};
  std::string text;
  try {
    text = record.dump();
  } catch (const std::exception& e) {
    lib_log()->warn("evento {} no enviado: {}", name, e.what());
    return;
  }
  for (auto& [label, w] : windows_) {
    if (target && label != *target) continue;
    w->deliver(text);
  }
}

void Host::note_disk_full() {
  if (std::exchange(disk_full_noted_, true)) return;
  const std::string record =
      Json{{"event", kDiskFullEvent}, {"payload", nullptr}, {"target", kMainWindow}, {"retener", true}}.dump();
  held_events_.emplace_back(kMainWindow, record);
  if (auto it = windows_.find(kMainWindow); it != windows_.end()) it->second->deliver(record);
}

void Host::allow_path(const std::string& window, const std::string& path) {
  if (services_ && services_->path_grants) services_->path_grants->grant(window, path);
}

}  // namespace kav::gtk
