// Application windows: a GtkWindow holding one WebKitWebView with a content manager of
// its own, so the bridge knows which window every call comes from.
#include <algorithm>
#include <stdexcept>
#include <utility>
#include <string>
#include <string_view>

#include "app/startup.hpp"
#include "host/host.hpp"
#include "host/native_look.hpp"
#include "base/logging.hpp"
#include "host/main_thread.hpp"
#include "core/navegacion.hpp"
#include "host/scripts.hpp"
#include "host/system_font.hpp"

namespace kav::gtk {

namespace {

constexpr const char* kBridgeWorld = "kav-ipc";
constexpr const char* kHandlerName = "kavIpc";
constexpr const char* kReadyHandler = "kavLista";
// A page that never says its screen is in place (a broken build, a stuck web process) still gets
// its window.
constexpr guint kReadyWaitMs = 4000;

auto nav_log() { return logger(navegacion::kLogTarget); }

std::string interface_url(const std::string& page) {
  return std::string(navegacion::kInterfaceOrigin) + "/" + page;
}

bool is_interface_document(const char* uri) {
  if (uri == nullptr) return false;
  const std::string prefix = std::string(navegacion::kInterfaceOrigin) + "/";
  return std::string(uri).rfind(prefix, 0) == 0;
}

// A move to another fragment of the page that is showing (its routes) keeps its document.
bool same_document(const char* current, const char* next, WebKitNavigationAction* action) {
  if (current == nullptr || next == nullptr) return false;
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) return false;
  const std::string_view a(current), b(next);
  const auto hash = b.find('#');
  return hash != std::string_view::npos && a.substr(0, a.find('#')) == b.substr(0, hash);
}

void on_opened(GObject*, GAsyncResult* result, gpointer) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &err)) {
    nav_log()->warn(navegacion::open_failure_message(err != nullptr ? err->message : "unknown failure"));
    g_clear_error(&err);
  }
}

void log_verdict(const navegacion::Verdict& v) {
  if (v.level == navegacion::LogLevel::Info) nav_log()->info(v.message);
  if (v.level == navegacion::LogLevel::Warn) nav_log()->warn(v.message);
}

}  // namespace

AppWindow::AppWindow(Host& host, const WindowSpec& spec) : host_(host), spec_(spec) {
  window_ = GTK_WINDOW(gtk_application_window_new(host.gtk_app()));
  gtk_window_set_title(window_, spec.title.c_str());
  gtk_window_set_default_size(window_, spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window_, spec.decorations);
  gtk_window_set_resizable(window_, spec.resizable);
  if (spec.always_on_top) gtk_window_set_keep_above(window_, TRUE);
  if (spec.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(window_, TRUE);
    gtk_window_set_skip_pager_hint(window_, TRUE);
  }
  if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(window_), spec.width, spec.height);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }

  content_ = webkit_user_content_manager_new();
  install_page_script();
  if (const std::string& sheet = ui_font_style_sheet(); !sheet.empty()) {
    WebKitUserStyleSheet* font = webkit_user_style_sheet_new(sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content_, font);
    webkit_user_style_sheet_unref(font);
  }
  WebKitUserScript* isolated =
      webkit_user_script_new_for_world(bridge_isolated_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, isolated);
  webkit_user_script_unref(isolated);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, kBridgeWorld);
  g_signal_connect(content_, "script-message-with-reply-received::kavIpc", G_CALLBACK(on_message), this);
  // Only the isolated bridge can post here: the page's own world has no such handler.
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kReadyHandler, kBridgeWorld);
  g_signal_connect(content_, "script-message-received::kavLista", G_CALLBACK(on_ready_to_show), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.web_context(), "user-content-manager",
                                       content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("KAV_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("KAV_WEB_CONSOLE") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, host.hardware_acceleration()
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(choose_files_for_page), nullptr);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  // Files dragged over the window are reported to its page; the web view still handles
  // the drag itself (a drop on no target is then refused by the navigation guard).
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);

  if (spec.label == kMainWindow) {
    // The embedded browser's tabs lie over the main window's page (browser_tabs.cpp).
    overlay_ = GTK_OVERLAY(gtk_overlay_new());
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
    gtk_widget_show(GTK_WIDGET(overlay_));
  } else {
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  }
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, interface_url(spec.page).c_str());
  // After the load is asked for, so that the web process starts sooner: scaling the logo takes
  // about 10 ms, and the window is not shown yet.
  if (GdkPixbuf* logo = host.context().default_icon) {
    // The logo in the sizes docks and switchers draw: the X server refuses one property as large
    // as the 512-pixel image alone, and GTK then sets no icon at all.
    GList* icons = nullptr;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
      if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(logo, size, size, GDK_INTERP_BILINEAR)) icons = g_list_append(icons, scaled);
    gtk_window_set_icon_list(window_, icons);
    g_list_free_full(icons, g_object_unref);
  }
  bool visible = spec.visible;
  bool recorded_visible = visible;
  host.window_states().restore(spec.label, window_, recorded_visible);
  if (spec.restore_visibility) visible = recorded_visible;
  if (spec.corner_room > 0) {
    const auto saved = host.window_states().saved(spec.label);
    if (!saved || !saved->contains("x") || !saved->contains("y")) place_in_corner();
  }
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state_event), this);
  g_signal_connect(window_, "show", G_CALLBACK(on_visibility), this);
  g_signal_connect(window_, "hide", G_CALLBACK(on_visibility), this);
  if (visible) {
    show();
    if (spec.focused) set_focus();
  }
}

AppWindow::~AppWindow() {
  if (ready_wait_ != 0) g_source_remove(ready_wait_);
}

void AppWindow::place_in_corner() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  // The monitor the main window is on, else the primary one, else the first.
  GdkMonitor* monitor = nullptr;
  if (kav::Window* main = host_.window(kMainWindow)) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(static_cast<AppWindow*>(main)->gtk_window()));
    if (gdk != nullptr) monitor = gdk_display_get_monitor_at_window(display, gdk);
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int x = std::max(area.x, area.x + area.width - spec_.corner_room);
  const int y = std::max(area.y, area.y + area.height - spec_.corner_room);
  gtk_window_move(window_, x, y);
}

void AppWindow::on_ready_to_show(WebKitUserContentManager*, JSCValue*, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  if (!is_interface_document(webkit_web_view_get_uri(w->view_))) return;
  w->ready_to_show();
}

void AppWindow::ready_to_show() {
  if (ready_wait_ != 0) {
    g_source_remove(ready_wait_);
    ready_wait_ = 0;
  }
  ready_ = true;
  if (!std::exchange(show_held_, false)) return;
  gtk_widget_show(GTK_WIDGET(window_));
  if (std::exchange(focus_held_, false)) set_focus();
}

void AppWindow::install_page_script() {
  if (page_script_ != nullptr) {
    webkit_user_content_manager_remove_script(content_, page_script_);
    webkit_user_script_unref(page_script_);
  }
  const std::string text = bridge_page_script_with(host_.start_values(), host_.hardware_acceleration());
  page_script_ = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, page_script_);
}

void AppWindow::reload_interface() {
  page_ready_ = false;
  install_page_script();
  webkit_web_view_load_uri(view_, interface_url(spec_.page).c_str());
}

void AppWindow::unminimize() { gtk_window_deiconify(window_); }
void AppWindow::show() {
  if (spec_.show_once_ready && !ready_) {
    show_held_ = true;
    if (ready_wait_ == 0)
      ready_wait_ = g_timeout_add(
          kReadyWaitMs,
          [](gpointer self) -> gboolean {
            auto* w = static_cast<AppWindow*>(self);
            w->ready_wait_ = 0;
            logger("ostrel_desktop_lib")->debug("la ventana '{}' no dijo que tenía lista su pantalla; se muestra igualmente", w->spec_.label);
            w->ready_to_show();
            return G_SOURCE_REMOVE;
          },
          this);
    return;
  }
  gtk_widget_show(GTK_WIDGET(window_));
}
void AppWindow::hide() {
  show_held_ = focus_held_ = false;
  gtk_widget_hide(GTK_WIDGET(window_));
}
void AppWindow::set_focus() {
  if (show_held_) {
    focus_held_ = true;
    return;
  }
  gtk_window_present_with_time(window_, gtk_get_current_event_time());
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void AppWindow::deliver(const std::string& record_json) {
  if (!page_ready_) return;
  // The record travels as an argument of one fixed function body, so the engine compiles that
  // body once; a script with the record written into it was a new program to parse and compile
  // for every event, garbage that a streaming reply made many times a second.
  static constexpr std::string_view kEntregar = "if (window.__kavEntregar) window.__kavEntregar(t);";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "t", g_variant_new_take_string(g_strndup(record_json.data(), record_json.size())));
  webkit_web_view_call_async_javascript_function(view_, kEntregar.data(), static_cast<gssize>(kEntregar.size()),
                                                 g_variant_builder_end(&args), kBridgeWorld, nullptr, nullptr, nullptr,
                                                 nullptr);
}

gboolean AppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  on_window_event(*w, event);
  return event.prevent_close ? TRUE : FALSE;
}

gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // This hook does not tell the top document from a frame; the top document is checked
  // again when its load starts (on_load_changed), so frames get the lenient answer here.
  navegacion::Navigation n{w->spec_.label, uri != nullptr ? uri : "", /*main_frame=*/false,
                           webkit_navigation_action_is_user_gesture(action) != FALSE};
  navegacion::Verdict v = navegacion::guardia_de_navegacion(n);
  nav_log()->debug("navegación en '{}' a {} (gesto: {}, ventana nueva: {}): {}", w->spec_.label, n.url,
                   n.user_gesture, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, static_cast<int>(v.action));
  log_verdict(v);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  switch (v.action) {
    case navegacion::Action::Allow:
      if (new_window) {
        webkit_policy_decision_ignore(decision);  // the program opens no extra windows
      } else {
        // A reload or another document of the interface starts from the configuration as
        // it is now, not as it was when the window was made.
        if (is_interface_document(uri) && !same_document(webkit_web_view_get_uri(w->view_), uri, action))
          w->install_page_script();
        webkit_policy_decision_use(decision);
      }
      break;
    case navegacion::Action::Cancel:
      webkit_policy_decision_ignore(decision);
      break;
    case navegacion::Action::OpenExternally:
      webkit_policy_decision_ignore(decision);
      // Handed over without waiting: finding the handler may take a bus activation, and
      // the window must not freeze meanwhile.
      g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, on_opened, nullptr);
      break;
  }
  return TRUE;
}

void AppWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  nav_log()->debug("carga en '{}': {} {}", w->spec_.label, static_cast<int>(event), uri != nullptr ? uri : "");
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    w->page_ready_ = false;
    w->first_request_ = true;
    navegacion::Verdict v = navegacion::guardia_de_navegacion(
        navegacion::Navigation{w->spec_.label, uri != nullptr ? uri : "", /*main_frame=*/true, false});
    if (v.action != navegacion::Action::Allow) {
      if (v.action == navegacion::Action::Cancel) log_verdict(v);
      webkit_web_view_stop_loading(view);
    }
    return;
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->page_ready_ = is_interface_document(uri);
    if (!w->page_ready_) {
      // Whatever slipped past the checks above does not stay as the window's document.
      nav_log()->warn("documento ajeno a la interfaz en '{}' ({}); se vuelve a la interfaz", w->spec_.label,
                      uri != nullptr ? uri : "");
      w->reload_interface();
    }
  }
}

gboolean AppWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  w->host_.window_states().record(w->spec_.label, w->window_);
  return FALSE;
}

gboolean AppWindow::on_state_event(GtkWidget*, GdkEventWindowState*, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  w->host_.window_states().record(w->spec_.label, w->window_);
  return FALSE;
}

void AppWindow::on_visibility(GtkWidget*, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  w->host_.window_states().record(w->spec_.label, w->window_);
}

void AppWindow::emit_drop(const char* tipo, std::optional<std::pair<int, int>> at, const Json* paths) {
  Json payload = {{"tipo", tipo}};
  if (paths != nullptr) payload["rutas"] = *paths;
  if (at) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
    payload["posicion"] = {{"x", at->first * scale}, {"y", at->second * scale}};
  }
  host_.services()->events->emit_to(spec_.label, "ventana:soltar-archivos", payload);
}

gboolean AppWindow::on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  w->emit_drop(w->dragging_ ? "sobre" : "entrar", std::make_pair(x, y));
  w->dragging_ = true;
  return FALSE;
}

void AppWindow::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  // GTK sends a leave right before a drop too; the drop's own event follows it.
  w->dragging_ = false;
  w->emit_drop("salir", std::nullopt);
}

void AppWindow::on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint,
                                      guint, gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u != nullptr; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  w->drop_files(paths, std::make_pair(x, y));
}

void AppWindow::drop_files(const std::vector<std::string>& paths, std::optional<std::pair<int, int>> at) {
  if (paths.empty()) return;
  Json list = Json::array();
  for (const auto& path : paths) {
    list.push_back(path);
    host_.allow_path(label(), path);  // the user handed these files to this window's page
  }
  emit_drop("soltar", at, &list);
}

GtkWidget* AppWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean AppWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  logger("ostrel_desktop_lib")->warn("el proceso web de la ventana '{}' terminó ({}); se recarga la interfaz",
                                     w->spec_.label, static_cast<int>(reason));
  w->reload_interface();
  return TRUE;
}

gboolean AppWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
  auto* w = static_cast<AppWindow*>(self);
  // Only the interface itself, as the top document, may call. The scripts check this
  // too; the native side does not rely on them.
  if (!is_interface_document(webkit_web_view_get_uri(w->view_)) || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "IPC is not available to this document");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text != nullptr ? text : "");
  g_free(text);
  webkit_script_message_reply_ref(reply);
  JSCContext* ctx = jsc_value_get_context(value);
  g_object_ref(ctx);
  w->host_.handle_ipc(*w, message, [reply, ctx](std::string text) {
    JSCValue* js = jsc_value_new_string(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, js);
    g_object_unref(js);
    g_object_unref(ctx);
    webkit_script_message_reply_unref(reply);
  });
  return TRUE;
}

}  // namespace kav::gtk
