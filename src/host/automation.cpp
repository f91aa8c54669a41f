// Automation for tests and benchmarks: with KAV_AUTOMATION_SOCKET set at start, the
// program listens on that unix socket (mode 0600) for lines
//   {"window": "main", "script": "<body of an async function>"}
//   {"window": "main", "drop": ["/path", …]}  (files dropped on the window)
//   {"dialogs": true}  (the native dialogs open: titles, buttons, background colour)
// runs each script in the page's own world of that window, awaits it, and answers one
// line {"ok": true, "value": …} or {"ok": false, "error": "…"}. Without the variable
// nothing listens.
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json_limits.hpp"
#include "host/automation.hpp"
#include "host/host.hpp"
#include "base/logging.hpp"
#include "host/browser_tabs.hpp"

namespace kav::gtk {

namespace {

struct Connection {
  Host* host;
  GSocketConnection* conn;
  GDataInputStream* in;
  GOutputStream* out;
};

void read_next(Connection* c);

void collect_buttons(GtkWidget* widget, Json& labels) {
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget)) {
    if (const char* label = gtk_button_get_label(GTK_BUTTON(widget)); label != nullptr) labels.push_back(label);
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l != nullptr; l = l->next) collect_buttons(GTK_WIDGET(l->data), labels);
    g_list_free(children);
  }
  // The header bar's buttons are not among the window's children.
  if (GTK_IS_WINDOW(widget)) {
    if (GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(widget)); bar != nullptr) collect_buttons(bar, labels);
  }
}

// The program's own dialogs as drawn: title, button labels (mnemonic marks kept) and the
// background colour their style gives them.
Json open_dialogs() {
  Json out = Json::array();
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!GTK_IS_DIALOG(w) || !gtk_widget_get_visible(w)) continue;
    Json buttons = Json::array();
    collect_buttons(w, buttons);
    GdkRGBA bg{};
    char colour[8] = "";
    if (gtk_style_context_lookup_color(gtk_widget_get_style_context(w), "theme_bg_color", &bg))
      std::snprintf(colour, sizeof colour, "#%02x%02x%02x", static_cast<int>(bg.red * 255 + 0.5),
                    static_cast<int>(bg.green * 255 + 0.5), static_cast<int>(bg.blue * 255 + 0.5));
    const char* title = gtk_window_get_title(GTK_WINDOW(w));
    out.push_back(Json{{"title", title != nullptr ? title : ""},
                       {"buttons", buttons},
                       {"background", colour},
                       {"file_chooser", GTK_IS_FILE_CHOOSER(w) != FALSE}});
  }
  g_list_free(toplevels);
  return out;
}

void close_connection(Connection* c) {
  g_object_unref(c->in);
  g_object_unref(c->conn);
  delete c;
}

void send_line(Connection* c, const Json& answer) {
  std::string line = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  g_output_stream_write_all(c->out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

struct Pending {
  Connection* c;
};

void script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GError* err = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
  if (value == nullptr) {
    send_line(p->c, Json{{"ok", false}, {"error", err != nullptr ? err->message : "script failed"}});
    g_clear_error(&err);
  } else {
    Json v = nullptr;
    if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
      char* text = jsc_value_to_json(value, 0);
      if (text != nullptr) {
        v = parse_json_or_discarded(text);
        g_free(text);
      }
    }
    g_object_unref(value);
    send_line(p->c, Json{{"ok", true}, {"value", v}});
  }
  read_next(p->c);
}

void line_read(GObject*, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(c->in, result, &length, nullptr);
  if (line == nullptr) {
    close_connection(c);
    return;
  }
  Json request = parse_json_or_discarded(line);
  g_free(line);
  // {"dialogs": true}: the native dialogs open now.
  if (request.is_object() && request.value("dialogs", false)) {
    send_line(c, Json{{"ok", true}, {"value", open_dialogs()}});
    read_next(c);
    return;
  }
  // {"window", "drop": [paths]}: the files are dropped on the window as the pointer would.
  if (request.is_object() && request.contains("drop") && request["drop"].is_array()) {
    auto* target = dynamic_cast<AppWindow*>(c->host->window(request.value("window", std::string("main"))));
    std::vector<std::string> paths;
    for (const auto& p : request["drop"])
      if (p.is_string()) paths.push_back(p.get<std::string>());
    if (target != nullptr) target->drop_files(paths, std::nullopt);
    send_line(c, target != nullptr ? Json{{"ok", true}, {"value", nullptr}} : Json{{"ok", false}, {"error", "no window"}});
    read_next(c);
    return;
  }
  if (!request.is_object() || !request.contains("script") || !request["script"].is_string()) {
    send_line(c, Json{{"ok", false}, {"error", "expected {\"window\", \"script\"}"}});
    read_next(c);
    return;
  }
  const std::string label = request.value("window", std::string("main"));
  auto* window = dynamic_cast<AppWindow*>(c->host->window(label));
  // Browser tabs are reached by their label too, and can report where they are.
  WebKitWebView* view = window != nullptr ? window->view() : tab_view(*c->host, label);
  if (request.value("geometry", false)) {
    send_line(c, Json{{"ok", true}, {"value", tab_geometry(*c->host, label)}});
    read_next(c);
    return;
  }
  if (view == nullptr) {
    send_line(c, Json{{"ok", false}, {"error", "no window " + label}});
    read_next(c);
    return;
  }
  const std::string script = request["script"].get<std::string>();
  webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()),
                                                 nullptr, nullptr, nullptr, nullptr, script_done, new Pending{c});
}

void read_next(Connection* c) {
  g_data_input_stream_read_line_async(c->in, G_PRIORITY_DEFAULT, nullptr, line_read, c);
}

gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
  auto* c = new Connection{static_cast<Host*>(data), G_SOCKET_CONNECTION(g_object_ref(conn)), nullptr, nullptr};
  c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn)));
  c->out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  read_next(c);
  return TRUE;
}

}  // namespace

void start_automation(Host& host) {
  const char* path = g_getenv("KAV_AUTOMATION_SOCKET");
  if (path == nullptr || *path == '\0') return;
  ::unlink(path);
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path);
  GError* err = nullptr;
  const mode_t old = ::umask(0077);
  const bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err);
  ::umask(old);
  g_object_unref(address);
  if (!ok) {
    logger(kLibLogTarget)->warn("automatización no disponible en {}: {}", path, err != nullptr ? err->message : "?");
    g_clear_error(&err);
    g_object_unref(service);
    return;
  }
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &host);
  g_socket_service_start(service);
  logger(kLibLogTarget)->warn("automatización activa en {} (solo para pruebas)", path);
}

}  // namespace kav::gtk
