#pragma once
// The GTK 3 + WebKitGTK 4.1 host: application windows with their web views, the
// interface scheme, the IPC bridge, events to the pages, and the desktop services.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/context.hpp"
#include "core/dispatcher.hpp"
#include "app/startup.hpp"
#include "platform/render_mode.hpp"
#include "host/window_state.hpp"

namespace kav::gtk {

class Host;

// One top-level window of the program with its web view. Lives until the process ends
// (closing only hides it).
class AppWindow final : public kav::Window {
 public:
  AppWindow(Host& host, const WindowSpec& spec);
  ~AppWindow() override;
  std::string label() const override { return spec_.label; }
  void unminimize() override;
  void show() override;
  void hide() override;
  void set_focus() override;
  // Title-bar operations (window_controls.cpp).
  void minimize() override;
  bool is_maximized() override;
  void maximize() override;
  void unmaximize() override;
  void request_close() override;
  void start_dragging() override;
  void set_inner_size(int width, int height) override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // Holds the page and, over it, the browser's tabs; main window only (else nullptr).
  GtkOverlay* overlay() const { return overlay_; }
  // The page has a bridge: its top document is the interface and has started.
  bool page_ready() const { return page_ready_; }
  // Delivers one event record ({event, payload, target}) to the page.
  void deliver(const std::string& record_json);
  // True for the first IPC call of each document the window loads, false after.
  bool take_first_request() { return std::exchange(first_request_, false); }
  // Files dropped on the window (by the pointer, or by the test automation): they become
  // the page's to read once, and the page hears of the drop at (x, y) when known.
  void drop_files(const std::vector<std::string>& paths, std::optional<std::pair<int, int>> at);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state_event(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_visibility(GtkWidget*, gpointer self);
  static void on_ready_to_show(WebKitUserContentManager*, JSCValue*, gpointer self);
  // The page has its screen in place, or the wait for it ended: a show held back happens now.
  void ready_to_show();
  void place_in_corner();
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info,
                                    guint time, gpointer self);
  void emit_drop(const char* tipo, std::optional<std::pair<int, int>> at, const Json* paths = nullptr);
  // (Re)installs the page world's bridge with the configuration as it stands now, so a
  // document loaded later never starts from an older one.
  void install_page_script();
  // Loads the interface page again (a crashed web process, a foreign document).
  void reload_interface();
  bool dragging_ = false;
  WebKitUserScript* page_script_ = nullptr;

  Host& host_;
  WindowSpec spec_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool page_ready_ = false;
  bool first_request_ = true;
  bool ready_ = false;  // its page said its screen is in place (or the wait for that ended)
  bool show_held_ = false;   // shown before its page was ready: shown when it is
  bool focus_held_ = false;  // and focused then
  guint ready_wait_ = 0;
};

// What the machine paints with (render_mode_probe.cpp).
RenderMode detect_render_mode();

class Host final : public kav::Application {
 public:
  Host(GtkApplication* app, AppContext context);
  ~Host() override;

  // kav::Application
  kav::Window* window(std::string_view label) override;
  void create_avatar_widget_window() override;
  bool has_default_window_icon() override { return context_.default_icon != nullptr; }
  std::shared_ptr<TrayMenu> build_tray(const std::vector<TrayEntry>& entries, TrayHandlers handlers) override;
  kav::Autostart& autostart() override { return *autostart_; }
  void exit(int code) override;

  // Reads the stored configuration, once, before any window exists: the first page gets it
  // with its bridge and set-up takes it over as its first step.
  void load_start_config();
  // The configuration as the page's bridge hands it over at document start (the JSON text
  // `get_config` would answer), or empty when none was read yet.
  std::string start_values() const;
  // Creates the main window from the context (before set-up, like a declared window).
  void create_main_window();
  // Runs the set-up hook; false (and logged) when it failed.
  bool setup();

  std::shared_ptr<Services> services() const { return services_; }
  // The program's state once set-up has made it; nullptr before.
  const AppState* state() const { return state_ ? &*state_ : nullptr; }
  const AppContext& context() const { return context_; }
  WebKitWebContext* web_context() const { return web_context_; }
  // Chosen once at start (see platform/render_mode.hpp); every app window follows it.
  bool hardware_acceleration() const { return render_mode_.hardware; }
  GtkApplication* gtk_app() const { return app_; }
  WindowStateStore& window_states() { return *window_states_; }
  int exit_code() const { return exit_code_; }
  std::vector<AppWindow*> windows();

  // One IPC call ({id, name, args} as JSON text) from a window's bridge. `send` gets the
  // reply record ({id, ok, value} as JSON text) exactly once, on the main thread.
  void handle_ipc(AppWindow& from, const std::string& message, std::function<void(std::string)> send);

  // Events to the pages (main thread only).
  void deliver_event(const std::optional<std::string>& target, const std::string& name, const Json& payload);
  // The data disk had no room for something kept there (main thread only): the main window's
  // page is told, and so is every page it loads later, even one that is still starting.
  void note_disk_full();

  // A path the user dropped on a window or picked in its dialog becomes usable by that
  // window's page: once by a command, once through the file facilities, for a short time
  // (PathGrants).
  void allow_path(const std::string& window, const std::string& path);

  // Restart requested by the page: the loop ends, then the program starts itself again.
  void request_restart();
  bool restart_requested() const { return restart_; }

  // The updater facility ("updater:check", "updater:download_and_install"); the reply
  // comes on the main thread once the work, done on a thread of its own, has ended.
  void updater_check(std::function<void(bool, Json)> reply);
  void updater_download_and_install(std::function<void(bool, Json)> reply);
  // The program file and its kept predecessor after an update was installed.
  std::optional<std::pair<std::string, std::string>> installed_update() const;

 private:
  friend class AppWindow;
  void handle_facility(AppWindow& from, const std::string& name, const Json& args,
                       std::function<void(bool, Json)> reply);
  // The engine's own pages inside ours (the PDF viewer's toolbar) speak the engine's preferred
  // language, the system's unless told: it follows the interface's language (main thread).
  void follow_engine_language(const std::string& locale);

  GtkApplication* app_;
  AppContext context_;
  WebKitWebContext* web_context_ = nullptr;
  RenderMode render_mode_;
  std::shared_ptr<Services> services_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::optional<AppState> state_;
  std::optional<AppConfig> start_config_;
  std::string engine_language_;
  std::map<std::string, std::unique_ptr<AppWindow>, std::less<>> windows_;
  std::unique_ptr<kav::Autostart> autostart_;
  std::unique_ptr<WindowStateStore> window_states_;
  std::shared_ptr<TrayMenu> tray_;
  int exit_code_ = 0;
  bool restart_ = false;
  // Events a page must get even when it was not listening yet when they happened: given to each
  // document of their window at its first IPC call, and held by its bridge for a later listener.
  std::vector<std::pair<std::string, std::string>> held_events_;  // window label, record
  bool disk_full_noted_ = false;
  std::shared_ptr<struct UpdaterFacility> updater_;
};

// Services of the desktop, one file each.
std::shared_ptr<EventSink> make_event_sink(Host& host);
std::shared_ptr<Opener> make_opener();
std::shared_ptr<FolderPicker> make_folder_picker(Host& host);
std::shared_ptr<Notifier> make_notifier(const std::string& app_name, const std::string& icon_name, GdkPixbuf* icon);
std::shared_ptr<WindowFocus> make_window_focus(Host& host);
std::shared_ptr<WindowHost> make_window_host(Host& host);  // window_controls.cpp
std::shared_ptr<GlobalShortcuts> make_global_shortcuts(Host& host);
std::unique_ptr<kav::Autostart> make_xdg_autostart(const std::string& identifier, const std::string& name);
std::shared_ptr<TrayMenu> make_tray(Host& host, const std::vector<TrayEntry>& entries, TrayHandlers handlers);
void register_interface_scheme(Host& host);

// Start-up on GTK (main.cpp calls kav::run, which calls this).
int run_gtk(int argc, char** argv);

}  // namespace kav::gtk
