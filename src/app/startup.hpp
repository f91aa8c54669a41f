#pragma once
// Start-up and set-up of the program, written against a small interface of the
// windowing host so the order of the steps and their failure handling are the same on
// every platform (and testable without a display). The GTK host implements `Host`.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "platform/desktop.hpp"
#include "core/state.hpp"

namespace kav {

inline constexpr const char* kLibLogTarget = "ostrel_desktop_lib";
inline constexpr const char* kAtajoLogTarget = "ostrel_desktop_lib::atajo";
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kAvatarWindow = "avatar-widget";
inline constexpr const char* kSecondInstanceLine = "segunda instancia de Kav: se muestra la que ya estaba corriendo";
// To the main window: the data disk had no room for something the program keeps there (the
// cache, the window state); the page tells the user once.
inline constexpr const char* kDiskFullEvent = "kav:disco-lleno";

// One top-level window of the program. Operations throw std::runtime_error.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  // What the page's own title bar needs (the window has no system frame).
  virtual void minimize() = 0;
  virtual bool is_maximized() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  // Asks the window to close as the window manager would; on_window_event decides.
  virtual void request_close() = 0;
  // A system move that follows the pointer while its button stays down.
  virtual void start_dragging() = 0;
  // Inner size in logical pixels; the position stays.
  virtual void set_inner_size(int width, int height) = 0;
};

// Start with the system. Operations throw std::runtime_error with the cause.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual bool is_enabled() = 0;
  virtual void enable() = 0;
  virtual void disable() = 0;
};

struct TrayEntry {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<bool> checked;  // set for a check item
};

// The tray's menu after it is built: the workspace items' setters, and the check mark.
class TrayMenu : public TrayMenuItems {
 public:
  virtual void set_checked(const std::string& item_id, bool checked) = 0;
};

struct TrayHandlers {
  std::function<void(const std::string& id)> on_menu;
  std::function<void()> on_icon_click;  // a left-button release on the icon
};

// The running windowing framework, as start-up and set-up see it.
class Application {
 public:
  virtual ~Application() = default;
  // The window with this label, or nullptr.
  virtual Window* window(std::string_view label) = 0;
  // Builds the floating avatar window at "index.html#/avatar-widget"; throws.
  virtual void create_avatar_widget_window() = 0;
  virtual bool has_default_window_icon() = 0;
  // Builds the tray icon "main-tray" with these entries, in order; throws.
  virtual std::shared_ptr<TrayMenu> build_tray(const std::vector<TrayEntry>& entries, TrayHandlers handlers) = 0;
  virtual Autostart& autostart() = 0;
  // Asks the event loop to end with this exit code.
  virtual void exit(int code) = 0;
};

// ---- start-up ------------------------------------------------------------------

// The program's entry: logger, facilities, application context, one instance, the main
// window, set-up and the event loop. Returns the exit code. Defined by the desktop host.
int run(int argc, char** argv);

struct WindowEvent {
  enum class Kind { CloseRequested, Other };
  Kind kind = Kind::Other;
  bool prevent_close = false;  // set by on_window_event
};

// A close request of any window is turned into hiding that window.
void on_window_event(Window& window, WindowEvent& event);

// Unminimise, show and focus "main"; each failure is ignored.
void show_main_window(Application& app);

// Logs the second start and shows the main window; arguments are not used.
void on_second_instance(Application& app, const std::vector<std::string>& args, const std::string& cwd);

// ---- set-up --------------------------------------------------------------------

// The tray menu as set-up builds it (ids, texts, states).
std::vector<TrayEntry> tray_entries(bool avatar_checked);

// Handles a tray menu choice (show, quit, avatar toggle, workspace items).
void on_tray_menu_event(Application& app, const AppState& state, TrayMenu* menu, const std::string& id);

// Turns the floating avatar window on or off: stores and saves the flag, then shows or
// hides the window. Answers the saved configuration; throws CommandError.
AppConfig set_avatar_widget_state(Application& app, const AppState& state, bool enabled);
void open_avatar_widget_window(Application& app);  // throws CommandError

// Step 11: refresh or first enable start with the system; only logs.
void apply_start_with_system(Application& app, const AppState& state);

// The set-up hook. `services` arrives filled with the host's implementations (events,
// opener, notifier, windows, shortcuts); set-up adds the tray items and the tray request.
// Throws CommandError (or std::runtime_error from the framework) for the fatal steps.
// `loaded` is the configuration as the host already read it from the store (step 1), if it did.
// `disk_full`, when given, is set when a step went on without the disk for want of room.
AppState setup_app(Application& app, std::shared_ptr<Services> services, std::optional<AppConfig> loaded = std::nullopt,
                   bool* disk_full = nullptr);

}  // namespace kav
