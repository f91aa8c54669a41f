// The tray icon as a status notifier item of our own on the session bus, with its menu
// exported by libdbusmenu. The indicator library we used before could neither take a left
// click nor carry a tooltip; the item protocol has both (`Activate`, `ToolTip`).
//
// The item lives at /StatusNotifierItem on the application's own bus connection and is
// announced to the panel's watcher whenever one owns its name, so a panel started (or
// restarted) after the program still gets the icon. Without a watcher, or without a session
// bus at all, the program runs on without a tray.
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging.hpp"
#include "host/host.hpp"
#include "host/main_thread.hpp"

namespace kav::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kTooltip = "Kav·";
// A panel's watcher that takes longer than this to answer is not waited on; its next
// appearance on the bus tries again.
constexpr int kRegisterTimeoutMs = 5000;
// What panels ask for: their own row height and the usual sizes around it.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64};

constexpr const char* kItemXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

std::shared_ptr<spdlog::logger> tray_log() { return logger("ostrel_desktop_lib::tray"); }

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The icon at each size a panel may ask for, as the protocol wants it: 32-bit ARGB in
// network byte order, row by row.
GVariant* pixmaps_of(GdkPixbuf* icon) {
  GVariantBuilder sizes;
  g_variant_builder_init(&sizes, G_VARIANT_TYPE("a(iiay)"));
  for (int size : kPixmapSizes) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR);
    if (scaled == nullptr) continue;
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
    g_object_unref(scaled);
    if (rgba == nullptr) continue;
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    std::vector<guchar> argb(static_cast<size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const guchar* p = pixels + y * stride + x * 4;
        guchar* q = argb.data() + (static_cast<size_t>(y) * size + x) * 4;
        q[0] = p[3];
        q[1] = p[0];
        q[2] = p[1];
        q[3] = p[2];
      }
    }
    g_object_unref(rgba);
    g_variant_builder_add(&sizes, "(ii@ay)", size, size,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  return g_variant_builder_end(&sizes);
}

class StatusNotifierTray final : public TrayMenu {
 public:
  StatusNotifierTray(Host& host, const std::vector<TrayEntry>& entries, TrayHandlers handlers)
      : handlers_(std::move(handlers)) {
    try {
      build(host, entries);
    } catch (...) {
      release();
      throw;
    }
  }

  ~StatusNotifierTray() override { release(); }

  void set_text(const std::string& id, const std::string& text) override {
    throw_if_failed(run_on_main_checked([this, id, text] {
      std::string failure;
      if (DbusmenuMenuitem* item = find(id, failure))
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
      return failure;
    }));
  }
  void set_enabled(const std::string& id, bool enabled) override {
    throw_if_failed(run_on_main_checked([this, id, enabled] {
      std::string failure;
      if (DbusmenuMenuitem* item = find(id, failure))
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
      return failure;
    }));
  }
  void set_checked(const std::string& id, bool checked) override {
    throw_if_failed(run_on_main_checked([this, id, checked] {
      std::string failure;
      DbusmenuMenuitem* item = find(id, failure);
      if (item == nullptr) return failure;
      const char* kind = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE);
      if (kind == nullptr || std::string_view(kind) != DBUSMENU_MENUITEM_TOGGLE_CHECK)
        return "menu item " + id + " has no check mark";
      dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE, toggle_state(checked));
      return std::string();
    }));
  }

 private:
  void build(Host& host, const std::vector<TrayEntry>& entries) {
    root_ = dbusmenu_menuitem_new_with_id(0);
    if (root_ == nullptr) throw std::runtime_error("tray menu could not be created");
    for (const auto& e : entries) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      if (item == nullptr) throw std::runtime_error("menu item " + e.id + " could not be created");
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, e.text.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, e.enabled);
      if (e.checked) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE, toggle_state(*e.checked));
      }
      g_object_set_data_full(G_OBJECT(item), "kav-id", g_strdup(e.id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&StatusNotifierTray::chosen), this);
      dbusmenu_menuitem_child_append(root_, item);
      g_object_unref(item);  // the root holds it
      items_[e.id] = item;
    }

    GdkPixbuf* icon = host.context().default_icon;
    if (icon == nullptr) throw std::runtime_error("tray icon could not be created: no default window icon");
    pixmaps_ = g_variant_ref_sink(pixmaps_of(icon));
    // A theme that knows the program's icon lets the panel draw it at its own size; the
    // pixmaps serve every other panel.
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme != nullptr && gtk_icon_theme_has_icon(theme, host.context().identifier.c_str()))
      icon_name_ = host.context().identifier;

    bus_ = g_application_get_dbus_connection(G_APPLICATION(host.gtk_app()));
    if (bus_ == nullptr) {
      // The single-instance fallback runs without a session bus: no panel could show the
      // item, and the menu's handlers simply never fire.
      tray_log()->info("sin bus de sesión: el programa sigue sin icono en la bandeja");
      return;
    }
    g_object_ref(bus_);

    GError* err = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &err);
    if (node == nullptr) throw_error("tray icon could not be created: ", err);
    static const GDBusInterfaceVTable vtable = {&StatusNotifierTray::method_call, &StatusNotifierTray::get_property,
                                                nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface),
                                                      &vtable, this, nullptr, &err);
    g_dbus_node_info_unref(node);
    if (registration_ == 0) throw_error("tray icon could not be created: ", err);

    // The server finds the same shared session connection the application uses, so the
    // menu is exported under the name the item is announced with.
    server_ = dbusmenu_server_new(kMenuPath);
    if (server_ == nullptr) throw std::runtime_error("tray menu could not be exported");
    dbusmenu_server_set_root(server_, root_);

    cancel_ = g_cancellable_new();
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &StatusNotifierTray::watcher_appeared, &StatusNotifierTray::watcher_vanished,
                                            this, nullptr);
  }

  void release() {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    watch_ = 0;
    if (cancel_ != nullptr) {
      g_cancellable_cancel(cancel_);
      g_clear_object(&cancel_);
    }
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    registration_ = 0;
    g_clear_object(&server_);
    // An event the menu server queued may still reach an item after this: not our handler.
    for (auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item, this);
    items_.clear();
    g_clear_object(&root_);
    g_clear_pointer(&pixmaps_, g_variant_unref);
    g_clear_object(&bus_);
  }

  static int toggle_state(bool checked) {
    return checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED;
  }
  [[noreturn]] static void throw_error(const std::string& step, GError* err) {
    std::string cause = err != nullptr ? err->message : "?";
    g_clear_error(&err);
    throw std::runtime_error(step + cause);
  }
  static void throw_if_failed(const std::string& failure) {
    if (!failure.empty()) throw std::runtime_error(failure);
  }
  DbusmenuMenuitem* find(const std::string& id, std::string& failure) {
    auto it = items_.find(id);
    if (it == items_.end()) {
      failure = "menu item " + id + " not found";
      return nullptr;
    }
    return it->second;
  }

  static void chosen(DbusmenuMenuitem* item, guint, gpointer self) {
    auto* t = static_cast<StatusNotifierTray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kav-id"));
    if (id != nullptr && t->handlers_.on_menu) t->handlers_.on_menu(id);
  }

  static void method_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer self) {
    auto* t = static_cast<StatusNotifierTray*>(self);
    const std::string_view name(method);
    // Answer first: the window's showing must not keep the panel waiting.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The panel's primary click is the left button's; the other buttons, the wheel and the
    // context click ask nothing of the program (the panel opens the exported menu itself).
    if (name == "Activate" && t->handlers_.on_icon_click) t->handlers_.on_icon_click();
  }

  static GVariant* get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                GError** error, gpointer self) {
    auto* t = static_cast<StatusNotifierTray*>(self);
    const std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("main-tray");
    if (name == "Title") return g_variant_new_string(kTooltip);
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(t->icon_name_.c_str());
    if (name == "IconPixmap") return g_variant_ref(t->pixmaps_);
    if (name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName")
      return g_variant_new_string("");
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", t->icon_name_.c_str(), no_pixmaps(), kTooltip, "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // Each appearance of a watcher (the panel started, or restarted) gets the item anew.
  static void watcher_appeared(GDBusConnection* bus, const char*, const char* owner, gpointer self) {
    auto* t = static_cast<StatusNotifierTray*>(self);
    g_dbus_connection_call(bus, owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs, t->cancel_,
                           &StatusNotifierTray::registered, self);
  }
  static void watcher_vanished(GDBusConnection*, const char*, gpointer) {
    tray_log()->debug("no status notifier watcher on the bus");
  }
  static void registered(GObject* bus, GAsyncResult* result, gpointer) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &err);
    if (reply != nullptr) {
      g_variant_unref(reply);
      tray_log()->debug("tray icon registered with the status notifier watcher");
      return;
    }
    // Cancelled means the tray itself went away: nothing to tell. A panel that never answers
    // is named apart, since GLib's own words for it follow the user's language.
    if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      tray_log()->warn("el panel no aceptó el icono de la bandeja: sin respuesta en {} ms", kRegisterTimeoutMs);
    else if (!g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      tray_log()->warn("el panel no aceptó el icono de la bandeja: {}", err->message);
    g_clear_error(&err);
  }

  TrayHandlers handlers_;
  DbusmenuMenuitem* root_ = nullptr;
  std::map<std::string, DbusmenuMenuitem*> items_;
  GVariant* pixmaps_ = nullptr;
  std::string icon_name_;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  DbusmenuServer* server_ = nullptr;
  GCancellable* cancel_ = nullptr;
  guint watch_ = 0;
};

}  // namespace

std::shared_ptr<TrayMenu> make_tray(Host& host, const std::vector<TrayEntry>& entries, TrayHandlers handlers) {
  return std::make_shared<StatusNotifierTray>(host, entries, std::move(handlers));
}

}  // namespace kav::gtk
