/*
 * Builds the program's shared state and tray at start, then reacts to close requests, a second
 * start and tray clicks. setup_app runs the steps in order: state, tray, avatar window if enabled,
 * start with the system, global shortcut. The state copied into the tray handler shares its
 * configuration and services with the returned one, so a tray click changes what the rest of the
 * program reads. State, tray and avatar window errors leave setup_app as exceptions, while a
 * refused autostart or shortcut registration is logged and start-up goes on.
 */
#include "app/startup.hpp"

#include <exception>
#include <mutex>

#include "app/state_setup.hpp"
#include "core/atajo.hpp"
#include "core/config_store.hpp"
#include "core/command_error.hpp"
#include "base/logging.hpp"

namespace kav {

namespace {

auto lib_log() { return logger(kLibLogTarget); }

// Swallows exceptions of every type, so it suits only steps whose failure must not stop the next
// one. Callers wrap each window call separately for that reason.
template <typename F>
void ignoring_failure(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

// With position 0, rfind can match only at the start, so a prefix found later in the text does not
// count.
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

void on_window_event(Window& window, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::CloseRequested) return;
  // Set before hiding, so a hide that throws still leaves the window alive for show_main_window to
  // find.
  event.prevent_close = true;
  ignoring_failure([&] { window.hide(); });
}

void show_main_window(Application& app) {
  Window* main = app.window(kMainWindow);
  if (main == nullptr) return;
  ignoring_failure([&] { main->unminimize(); });
  ignoring_failure([&] { main->show(); });
  ignoring_failure([&] { main->set_focus(); });
}

void on_second_instance(Application& app, const std::vector<std::string>&, const std::string&) {
  lib_log()->info(kSecondInstanceLine);
  show_main_window(app);
}

// The ids are the ones on_tray_menu_event compares against. The workspace items start disabled and
// without text; only the avatar item has a check mark, as the others carry nullopt.
std::vector<TrayEntry> tray_entries(bool avatar_checked) {
  return {
      TrayEntry{"show", "Mostrar Kav·", true, std::nullopt},
      TrayEntry{"workspace_open", "", false, std::nullopt},
      TrayEntry{"workspace_new", "", false, std::nullopt},
      TrayEntry{"avatar_widget", "Avatar flotante", true, avatar_checked},
      TrayEntry{"quit", "Salir", true, std::nullopt},
  };
}

void open_avatar_widget_window(Application& app) {
  // An existing window is shown again instead of building a second one under the same label.
  if (Window* w = app.window(kAvatarWindow)) {
    try {
      w->show();
    } catch (const std::exception& e) {
      throw CommandError::internal(std::string("show avatar widget: ") + e.what());
    }
    // The window is already visible here, so lost focus does not count as a failed opening.
    ignoring_failure([&] { w->set_focus(); });
    return;
  }
  try {
    app.create_avatar_widget_window();
  } catch (const std::exception& e) {
    throw CommandError::internal(std::string("create avatar widget window: ") + e.what());
  }
}

AppConfig set_avatar_widget_state(Application& app, const AppState& state, bool enabled) {
  {
    // The lock covers the assignment alone and is released before the save, so disk work does not
    // hold up other readers. If a later step throws, the new flag stays in memory; the tray
    // handler puts the old one back.
    std::unique_lock l(state.config->mu);
    state.config->value.avatar_widget.enabled = enabled;
  }
  // Snapshot under the store's lock, so a change made meanwhile is not undone on disk.
  persist_current_config(state);
  AppConfig copy = config_snapshot(state);
  if (!enabled) {
    if (Window* w = app.window(kAvatarWindow)) {
      try {
        w->hide();
      } catch (const std::exception& e) {
        throw CommandError::internal(std::string("hide avatar widget: ") + e.what());
      }
    }
  } else {
    open_avatar_widget_window(app);
  }
  return copy;
}

void on_tray_menu_event(Application& app, const AppState& state, TrayMenu* menu, const std::string& id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "quit") {
    app.exit(0);
  } else if (id == "avatar_widget") {
    // Kept for the rollback. For example, with true stored, the click asks for false; if hiding
    // throws, the flag returns to true, the mark is set to true, and no event goes out because now
    // equals before.
    const bool before = config_snapshot(state).avatar_widget.enabled;
    bool now = before;
    try {
      now = set_avatar_widget_state(app, state, !before).avatar_widget.enabled;
    } catch (...) {
      // The tray has nowhere to show a failure. A failed toggle changes nothing: the
      // setting goes back (in memory and, when that can be, in the store).
      {
        std::unique_lock l(state.config->mu);
        state.config->value.avatar_widget.enabled = before;
      }
      ignoring_failure([&] { save_current_config(state); });
      now = before;
    }
    // The menu flipped its own mark with the click: it always ends as the setting is.
    if (menu != nullptr) ignoring_failure([&] { menu->set_checked("avatar_widget", now); });
    // The settings' switch shows the page's copy of the configuration, which the tray changed
    // behind its back.
    if (now != before) {
      ignoring_failure([&] { state.services->events->emit_to(kMainWindow, "avatar-widget:enabled", now); });
    }
  } else if (id == "workspace_open" || id == "workspace_new") {
    // Without an authenticated session, a click on the new-workspace item is stored as a plain
    // open request.
    const bool wants_new = id == "workspace_new" && state.authenticated->load();
    std::string mark = tray_request_text(state);
    if (auto slot = state.services->tray_request) {
      std::lock_guard l(slot->mu);
      // Stored before the event is emitted, because the event carries no payload. A later click
      // replaces a request still pending.
      slot->pending = WorkspaceTrayRequestValue{wants_new, std::move(mark)};
    }
    show_main_window(app);
    ignoring_failure([&] { state.services->events->emit_to(kMainWindow, "workspace:tray-request", nullptr); });
  }
}

void apply_start_with_system(Application& app, const AppState& state) {
  auto log = lib_log();
  const AppConfig cfg = config_snapshot(state);
  Autostart& autostart = app.autostart();
  if (cfg.ui.start_with_system_applied) {
    bool registered = false;
    try {
      registered = autostart.is_enabled();
    } catch (...) {
      // When the registration can't be read, it is left as it is, just as if the user had turned
      // it off.
      return;
    }
    if (!registered) return;  // the user turned it off; leave it so
    try {
      autostart.enable();
    } catch (const std::exception& e) {
      log->warn("no se pudo refrescar el arranque con el sistema: {}", e.what());
    }
    return;
  }
  try {
    autostart.enable();
  } catch (const std::exception& e) {
    log->warn("no se pudo activar el arranque con el sistema: {}", e.what());
  }
  // The mark is set even when the registration failed, so a failed first attempt is not
  // repeated on every start.
  {
    std::unique_lock l(state.config->mu);
    state.config->value.ui.start_with_system_applied = true;
  }
  try {
    persist_current_config(state);
  } catch (const CommandError& e) {
    const std::string& d = e.detail();
    constexpr std::string_view open = "failed to open config store: ";
    constexpr std::string_view serialise = "failed to serialise config: ";
    constexpr std::string_view persist = "failed to persist config: ";
    // The known English prefix is cut off and replaced by a Spanish one, so "failed to open config
    // store: X" logs only X after the translated words. Other details are logged whole.
    if (starts_with(d, open)) {
      log->warn("no se pudo abrir el almacén de config: {}", d.substr(open.size()));
    } else if (starts_with(d, serialise)) {
      log->warn("no se pudo serializar la config: {}", d.substr(serialise.size()));
    } else if (starts_with(d, persist)) {
      log->warn("no se pudo guardar la marca de arranque: {}", d.substr(persist.size()));
    } else {
      log->warn("no se pudo guardar la marca de arranque: {}", d);
    }
  }
}

AppState setup_app(Application& app, std::shared_ptr<Services> services, std::optional<AppConfig> loaded,
                   bool* disk_full) {
  // 1–6: configuration, the two HTTP clients, the data folder and the cache database.
  AppState state;
  try {
    state = build_app_state(services, std::move(loaded), disk_full);
  } catch (const CommandError& e) {
    throw CommandError::internal("open local db: " + e.message());
  }
  lib_log()->debug("set-up: state built");
  // 7.
  const bool avatar_enabled = config_snapshot(state).avatar_widget.enabled;
  // 8.
  services->tray_request = std::make_shared<WorkspaceTrayRequest>();
  // 9. The tray: fatal on any failure.
  if (!app.has_default_window_icon()) throw std::runtime_error("no default window icon for the tray");
  {
    const bool checked = config_snapshot(state).avatar_widget.enabled;
    // The handlers must exist before build_tray returns the menu, so they reach it through this
    // slot, filled afterwards. It is weak so that a menu owning its handlers does not keep itself
    // alive; until it is filled, lock gives null, which on_tray_menu_event accepts.
    auto menu_slot = std::make_shared<std::weak_ptr<TrayMenu>>();
    TrayHandlers handlers;
    // The application is held by reference and must outlive the tray; the state is held by copy,
    // so the handler stays valid after setup_app returns.
    handlers.on_menu = [&app, state, menu_slot](const std::string& id) {
      auto menu = menu_slot->lock();
      on_tray_menu_event(app, state, menu.get(), id);
    };
    handlers.on_icon_click = [&app] { show_main_window(app); };
    std::shared_ptr<TrayMenu> menu = app.build_tray(tray_entries(checked), std::move(handlers));
    *menu_slot = menu;
    services->tray_items = menu;
  }
  lib_log()->debug("set-up: tray built");
  // 10.
  if (avatar_enabled) open_avatar_widget_window(app);
  // 11.
  apply_start_with_system(app, state);
  lib_log()->debug("set-up: start with the system applied");
  // 12.
  const std::string atajo = config_snapshot(state).ui.atajo_global;
  try {
    registrar_atajo_global(*services, atajo);
  } catch (const CommandError& e) {
    logger(kAtajoLogTarget)->warn("no se pudo registrar el atajo global «{}»: {}", atajo, e.message());
  }
  lib_log()->debug("set-up: done");
  return state;
}

}  // namespace kav
