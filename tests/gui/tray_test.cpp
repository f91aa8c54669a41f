// The tray icon as a panel sees it: the test plays the panel's status notifier watcher on the
// session bus, the real program announces its item there, and the test reads the item
// (title, tooltip, icon), clicks it the ways a panel does, and opens and uses its menu.
// Without a watcher the program starts and works, and it announces the item to a watcher
// that comes later, and again to one that replaces it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

// Where a registered item lives, worked out the way panels do: a service that is an object
// path lives on the caller's connection, any other is a bus name with the item at the
// protocol's usual path.
struct ItemAddress {
  std::string bus_name;
  std::string path;
};

// A panel's watcher of our own, on a connection of its own (so that closing it takes the
// name off the bus as a panel that quits does), served by a thread with its own main loop.
class Watcher {
 public:
  // How it answers an item that registers: as a panel does, with an error, or not at all.
  enum class Answer { Takes, Refuses, NeverAnswers };

  explicit Watcher(Answer answer = Answer::Takes)
      : answer_(answer), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock l(mu_);
    cv_.wait(l, [this] { return started_; });
  }
  ~Watcher() {
    // A source on the loop's own context quits it, even when the loop has not started yet.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_,
        nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool owns_name() const { return owns_name_; }
  std::string error() const { return error_; }

  std::vector<ItemAddress> items() {
    std::lock_guard l(mu_);
    return items_;
  }
  // Registrations it did not take.
  bool wait_for_refused(int count, std::chrono::milliseconds timeout) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return refused_ >= count; });
  }
  bool wait_for_items(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return items_.size() >= count; });
  }

 private:
  void run() {
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = nullptr;
    GError* err = nullptr;
    guint object = 0;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (address != nullptr)
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
    g_free(address);
    if (bus != nullptr) {
      // The object first, so that an item that sees the name finds someone to answer it.
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&Watcher::method_call, &Watcher::get_property, nullptr, {}};
      object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                 nullptr, &err);
      g_dbus_node_info_unref(node);
      if (object != 0) {
        GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (r != nullptr) {
          guint32 answer = 0;
          g_variant_get(r, "(u)", &answer);
          owns_name_ = answer == 1;  // primary owner
          if (!owns_name_) error_ = "the watcher's name is taken";
          g_variant_unref(r);
        }
      }
    }
    if (err != nullptr) {
      error_ = err->message;
      g_clear_error(&err);
    }
    {
      std::lock_guard l(mu_);
      started_ = true;
    }
    cv_.notify_all();
    if (owns_name_) g_main_loop_run(loop_);
    for (GDBusMethodInvocation* call : unanswered_)
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "the watcher quit");
    unanswered_.clear();
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
  }

  static void method_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
                          GVariant* args, GDBusMethodInvocation* invocation, gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    if (std::string_view(method) == "RegisterStatusNotifierItem" && w->answer_ != Answer::Takes) {
      {
        std::lock_guard l(w->mu_);
        ++w->refused_;
      }
      w->cv_.notify_all();
      if (w->answer_ == Answer::Refuses)
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no room");
      else
        w->unanswered_.push_back(invocation);  // answered with an error when the watcher quits
      return;
    }
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      g_variant_get(args, "(&s)", &service);
      ItemAddress item = service[0] == '/' ? ItemAddress{sender, service} : ItemAddress{service, "/StatusNotifierItem"};
      g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", (item.bus_name + item.path).c_str()), nullptr);
      {
        std::lock_guard l(w->mu_);
        w->items_.push_back(std::move(item));
      }
      w->cv_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                GError**, gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    const std::string_view name(property);
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    std::lock_guard l(w->mu_);
    for (const auto& item : w->items_) g_variant_builder_add(&b, "s", (item.bus_name + item.path).c_str());
    return g_variant_builder_end(&b);
  }

  const Answer answer_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::vector<GDBusMethodInvocation*> unanswered_;  // the loop's thread only
  int refused_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool owns_name_ = false;
  std::string error_;
  std::vector<ItemAddress> items_;
};

// The test's side of the bus: the calls a panel makes to an item and its menu.
class Panel {
 public:
  Panel() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~Panel() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  GDBusConnection* bus() const { return bus_; }

  // The unique name that owns `name`, or empty.
  std::string owner_of(const std::string& name) {
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                       g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"));
    if (r == nullptr) return {};
    const char* owner = nullptr;
    g_variant_get(r, "(&s)", &owner);
    std::string out = owner;
    g_variant_unref(r);
    return out;
  }

  // Every property of the item, as a panel reads them, or null when it does not answer.
  GVariant* item_properties(const ItemAddress& item) {
    GVariant* r = call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"));
    if (r == nullptr) return nullptr;
    GVariant* all = g_variant_get_child_value(r, 0);
    g_variant_unref(r);
    return all;
  }

  // A click on the icon: "Activate" (the primary button), "SecondaryActivate",
  // "ContextMenu"; false when the item did not answer.
  bool click(const ItemAddress& item, const char* method) {
    GVariant* r = call(item.bus_name, item.path, "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 10, 10),
                       nullptr);
    if (r == nullptr) return false;
    g_variant_unref(r);
    return true;
  }
  bool scroll(const ItemAddress& item) {
    GVariant* r = call(item.bus_name, item.path, "org.kde.StatusNotifierItem", "Scroll",
                       g_variant_new("(is)", 120, "vertical"), nullptr);
    if (r == nullptr) return false;
    g_variant_unref(r);
    return true;
  }

  struct Entry {
    int id = 0;
    std::string label;
    bool enabled = true;
    bool visible = true;
    std::string toggle_type;
    int toggle_state = -1;
    bool has_shortcut = false;
    bool separator = false;
  };
  // The menu's top-level entries, with the menu protocol's defaults for what is not sent.
  std::vector<Entry> menu(const std::string& bus_name, const std::string& path) {
    std::vector<Entry> out;
    const char* none[] = {nullptr};
    GVariant* r = call(bus_name, path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none),
                       G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (r == nullptr) return out;
    GVariant* layout = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* item = g_variant_get_variant(boxed);
      GVariant* props = g_variant_get_child_value(item, 1);
      Entry e;
      g_variant_get_child(item, 0, "i", &e.id);
      const char* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text)) e.label = text;
      gboolean flag = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &flag)) e.enabled = flag;
      if (g_variant_lookup(props, "visible", "b", &flag)) e.visible = flag;
      if (g_variant_lookup(props, "toggle-type", "&s", &text)) e.toggle_type = text;
      g_variant_lookup(props, "toggle-state", "i", &e.toggle_state);
      e.has_shortcut = g_variant_lookup_value(props, "shortcut", nullptr) != nullptr;
      if (g_variant_lookup(props, "type", "&s", &text)) e.separator = std::string_view(text) == "separator";
      out.push_back(e);
      g_variant_unref(props);
      g_variant_unref(item);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
  }
  // What a panel sends when an entry is chosen: the menu opens, the entry is clicked.
  bool choose(const std::string& bus_name, const std::string& path, int id) {
    GVariant* opened = call(bus_name, path, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0), nullptr);
    if (opened != nullptr) g_variant_unref(opened);
    GVariant* r = call(bus_name, path, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (r == nullptr) return false;
    g_variant_unref(r);
    return true;
  }

 private:
  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method, GVariant* args,
                 const GVariantType* reply) {
    if (bus_ == nullptr) return nullptr;
    return g_dbus_connection_call_sync(bus_, dest.c_str(), path.c_str(), iface, method, args, reply,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }
  GDBusConnection* bus_;
};

std::string string_property(GVariant* all, const char* name) {
  const char* s = nullptr;
  return g_variant_lookup(all, name, "&s", &s) ? std::string(s) : std::string("<absent>");
}

class Bandeja : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    ASSERT_NE(panel.bus(), nullptr) << "GUI tests need a session bus (run them under dbus-run-session)";
    box.store_config({{"ui", {{"locale", "es"}, {"onboarding_visto", true}, {"start_with_system_applied", true}}},
                      {"runtime", {{"auto_launch", false}}}});
  }

  void start() {
    auto running = start_kav(KAV_BINARY, box, {{"KAV_LOG", "ostrel_desktop_lib=debug,info"}});
    kav = std::move(running.process);
    page = std::move(running.page);
    ASSERT_TRUE(wait_for([&] { return (main = x_window_titled(kav->pid(), "Kav·", 0)) && main->viewable; }, 30s))
        << kav->log();
    app_name = panel.owner_of("com.vantorel.kav");
    ASSERT_FALSE(app_name.empty()) << "the program owns no name on the session bus";
  }

  // The item the watcher was told of (the first time it was told).
  void registered(Watcher& watcher, ItemAddress& item) {
    ASSERT_TRUE(watcher.wait_for_items(1, 30s)) << "the program did not register its tray icon\n" << kav->log();
    item = watcher.items().front();
  }

  void hide_main_window() {
    ASSERT_TRUE(x_request_close(main->id));
    ASSERT_TRUE(wait_for([&] { return !x_is_viewable(main->id); })) << "closing did not hide the main window";
  }

  std::string menu_path(const ItemAddress& item) {
    GVariant* all = panel.item_properties(item);
    if (all == nullptr) return {};
    const char* path = nullptr;
    std::string out = g_variant_lookup(all, "Menu", "&o", &path) ? path : "";
    g_variant_unref(all);
    return out;
  }

  Sandbox box;
  Panel panel;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
  std::optional<XWindowInfo> main;
  std::string app_name;
};

TEST_F(Bandeja, TheItemCarriesItsTitleTooltipAndIconAndSaysItIsNoMenu) {
  Watcher watcher;
  ASSERT_TRUE(watcher.owns_name()) << watcher.error();
  ASSERT_NO_FATAL_FAILURE(start());
  ItemAddress item;
  ASSERT_NO_FATAL_FAILURE(registered(watcher, item));
  EXPECT_EQ(item.bus_name, app_name) << "the item is announced under another name than the program's";

  GVariant* all = panel.item_properties(item);
  ASSERT_NE(all, nullptr) << "the announced item does not answer at " << item.bus_name << item.path;
  EXPECT_EQ(string_property(all, "Id"), "main-tray");
  EXPECT_EQ(string_property(all, "Title"), "Kav·");
  EXPECT_EQ(string_property(all, "Category"), "ApplicationStatus");
  EXPECT_EQ(string_property(all, "Status"), "Active");
  gboolean is_menu = TRUE;
  ASSERT_TRUE(g_variant_lookup(all, "ItemIsMenu", "b", &is_menu));
  EXPECT_FALSE(is_menu) << "a panel would open the menu on a left click";

  GVariant* tooltip = g_variant_lookup_value(all, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
  ASSERT_NE(tooltip, nullptr) << "no tooltip";
  const char* tip_title = nullptr;
  const char* tip_text = nullptr;
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &tip_title, &tip_text);
  EXPECT_STREQ(tip_title, "Kav·");
  EXPECT_STREQ(tip_text, "");
  g_variant_unref(tooltip);

  // The icon: the program's logo at panel sizes, each image whole and drawn as the logo is
  // at that size (ARGB, alpha first, as the protocol has it).
  GError* err = nullptr;
  GdkPixbuf* logo = gdk_pixbuf_new_from_file((fs::path(KAV_WEB_DIST) / "logo.png").c_str(), &err);
  ASSERT_NE(logo, nullptr) << (err != nullptr ? err->message : "?");
  GVariant* pixmaps = g_variant_lookup_value(all, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_GT(g_variant_n_children(pixmaps), 0u) << "no icon image";
  bool has_panel_size = false;
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, i, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
    ASSERT_EQ(n, static_cast<gsize>(w) * h * 4) << w << "x" << h;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(logo, w, h, GDK_INTERP_BILINEAR);
    GdkPixbuf* expected = gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
    const guint8* rgba = gdk_pixbuf_read_pixels(expected);
    const int stride = gdk_pixbuf_get_rowstride(expected);
    long difference = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const guint8* e = rgba + y * stride + x * 4;
        const guint8* got = argb + (static_cast<size_t>(y) * w + x) * 4;
        difference += std::abs(got[0] - e[3]) + std::abs(got[1] - e[0]) + std::abs(got[2] - e[1]) +
                      std::abs(got[3] - e[2]);
      }
    EXPECT_LT(difference / (w * h * 4.0), 2.0) << "the " << w << "x" << h << " image is not the logo";
    has_panel_size |= w == 22 || w == 24;
    g_object_unref(expected);
    g_object_unref(scaled);
    g_variant_unref(bytes);
  }
  EXPECT_TRUE(has_panel_size) << "no image at a panel's row height";
  g_variant_unref(pixmaps);
  g_object_unref(logo);
  g_variant_unref(all);
  // The menu it names is there, on the same connection.
  const std::string menu = menu_path(item);
  ASSERT_FALSE(menu.empty()) << "the item names no menu";
  EXPECT_TRUE(wait_for([&] { return panel.menu(item.bus_name, menu).size() == 5; })) << "no menu at " << menu;
}

// Each way the main window goes out of sight, then the panel's clicks on the icon.
struct Hiding {
  const char* name;
  bool minimise;  // else closed (which only hides it)
};
void PrintTo(const Hiding& h, std::ostream* os) { *os << h.name; }
class BandejaClic : public Bandeja, public ::testing::WithParamInterface<Hiding> {};

TEST_P(BandejaClic, OnlyALeftClickShowsTheMainWindow) {
  Watcher watcher;
  ASSERT_TRUE(watcher.owns_name()) << watcher.error();
  ASSERT_NO_FATAL_FAILURE(start());
  ItemAddress item;
  ASSERT_NO_FATAL_FAILURE(registered(watcher, item));
  if (GetParam().minimise) {
    ASSERT_EQ(std::system(("xdotool windowminimize " + std::to_string(main->id)).c_str()), 0);
    ASSERT_TRUE(wait_for([&] { return !x_is_viewable(main->id); })) << "minimising left the window in view";
  } else {
    ASSERT_NO_FATAL_FAILURE(hide_main_window());
  }

  // The middle button, the context click and the wheel leave the window where it is.
  ASSERT_TRUE(panel.click(item, "SecondaryActivate"));
  ASSERT_TRUE(panel.click(item, "ContextMenu"));
  ASSERT_TRUE(panel.scroll(item));
  EXPECT_FALSE(wait_for([&] { return x_is_viewable(main->id); }, 1s)) << "a click other than the left one showed it";

  ASSERT_TRUE(panel.click(item, "Activate"));
  EXPECT_TRUE(wait_for([&] { return x_is_viewable(main->id); })) << "a left click did not show the main window";
  EXPECT_TRUE(page->wait_until("return document.visibilityState === 'visible'", 15s)) << "the page was not shown";
  // And hidden again, the same click brings it back again.
  ASSERT_NO_FATAL_FAILURE(hide_main_window());
  ASSERT_TRUE(panel.click(item, "Activate"));
  EXPECT_TRUE(wait_for([&] { return x_is_viewable(main->id); })) << "a second left click did not show it";
}

INSTANTIATE_TEST_SUITE_P(Bandeja, BandejaClic,
                         ::testing::Values(Hiding{"Closed", false}, Hiding{"Minimised", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bandeja, TheMenuHasItsFiveEntriesAndTheyWork) {
  Watcher watcher;
  ASSERT_TRUE(watcher.owns_name()) << watcher.error();
  ASSERT_NO_FATAL_FAILURE(start());
  ItemAddress item;
  ASSERT_NO_FATAL_FAILURE(registered(watcher, item));
  const std::string path = menu_path(item);
  ASSERT_FALSE(path.empty()) << "the item names no menu";

  // The fixed texts, the floating avatar a check item showing the stored setting (off), and
  // the workspace entries named by the page in its language (Spanish here) once it has its
  // texts: blank and disabled until then.
  const char* at_start[] = {"Mostrar Kav·", "Abrir Espacios", "Nueva página", "Avatar flotante", "Salir"};
  std::vector<Panel::Entry> menu;
  EXPECT_TRUE(wait_for([&] {
    menu = panel.menu(item.bus_name, path);
    return menu.size() == 5 && menu[1].label == at_start[1];
  })) << "the page did not name the workspace entries";
  ASSERT_EQ(menu.size(), 5u);
  for (size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    EXPECT_EQ(menu[i].label, at_start[i]);
    EXPECT_TRUE(menu[i].enabled);
    EXPECT_TRUE(menu[i].visible);
    EXPECT_EQ(menu[i].toggle_type, i == 3 ? "checkmark" : "");
    EXPECT_FALSE(menu[i].has_shortcut);
    EXPECT_FALSE(menu[i].separator);
  }
  EXPECT_EQ(menu[3].toggle_state, 0) << "the floating avatar is off in the stored settings";

  // The page's texts are taken as they come, empty ones too, and the entries stay enabled.
  page->eval("await window.__KAV_IPC__.invoke('configure_workspace_tray', { openLabel: '', newLabel: '' });"
             "return true");
  EXPECT_TRUE(wait_for([&] {
    auto m = panel.menu(item.bus_name, path);
    return m.size() == 5 && m[1].label.empty() && m[1].enabled && m[2].label.empty() && m[2].enabled;
  })) << "the workspace entries did not take the page's empty texts";

  // "Mostrar Kav·" brings the hidden window back.
  ASSERT_NO_FATAL_FAILURE(hide_main_window());
  ASSERT_TRUE(panel.choose(item.bus_name, path, menu[0].id));
  EXPECT_TRUE(wait_for([&] { return x_is_viewable(main->id); })) << "Mostrar Kav· did not show the main window";

  // The floating avatar's entry turns it on: the window comes and the mark follows the setting.
  ASSERT_TRUE(panel.choose(item.bus_name, path, menu[3].id));
  EXPECT_TRUE(wait_for([&] {
    auto m = panel.menu(item.bus_name, path);
    return m.size() == 5 && m[3].toggle_state == 1;
  })) << "the check mark did not follow the setting";
  EXPECT_TRUE(page->wait_until("const c = await window.__KAV_IPC__.invoke('get_config');"
                               "return c.avatar_widget.enabled === true",
                               15s));

  // "Salir" ends the program with zero.
  ASSERT_TRUE(panel.choose(item.bus_name, path, menu[4].id));
  const auto code = kav->wait(30s);
  ASSERT_TRUE(code.has_value()) << "Salir did not end the program\n" << kav->log();
  EXPECT_EQ(*code, 0) << kav->log();
}

TEST_F(Bandeja, WithoutAWatcherTheProgramWorksAndAnnouncesItselfToEachWatcherThatComes) {
  ASSERT_TRUE(panel.owner_of("org.kde.StatusNotifierWatcher").empty()) << "a watcher is already on the bus";
  ASSERT_NO_FATAL_FAILURE(start());
  // The program is up and answers its page.
  EXPECT_EQ(page->eval("const c = await window.__KAV_IPC__.invoke('get_config'); return typeof c.ui").get<std::string>(),
            "object");
  EXPECT_TRUE(kav->alive());
  // The item is on the bus all the same, and a left click on it works.
  const ItemAddress own{app_name, "/StatusNotifierItem"};
  ASSERT_NO_FATAL_FAILURE(hide_main_window());
  ASSERT_TRUE(panel.click(own, "Activate")) << kav->log();
  EXPECT_TRUE(wait_for([&] { return x_is_viewable(main->id); }));

  // A panel that starts later gets the icon…
  {
    Watcher first;
    ASSERT_TRUE(first.owns_name()) << first.error();
    ItemAddress item;
    ASSERT_NO_FATAL_FAILURE(registered(first, item));
    EXPECT_EQ(item.bus_name, app_name);
    EXPECT_EQ(item.path, "/StatusNotifierItem");
  }
  // …and so does the one that replaces it when it quits.
  ASSERT_TRUE(wait_for([&] { return panel.owner_of("org.kde.StatusNotifierWatcher").empty(); }));
  Watcher second;
  ASSERT_TRUE(second.owns_name()) << second.error();
  ItemAddress item;
  ASSERT_NO_FATAL_FAILURE(registered(second, item));
  EXPECT_EQ(item.bus_name, app_name);
  GVariant* all = panel.item_properties(item);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(string_property(all, "Title"), "Kav·");
  g_variant_unref(all);
  EXPECT_TRUE(kav->alive());
}

// A watcher that refuses the item, or never answers it: the program goes on, its page
// answers, and the icon still takes a left click from whoever calls it.
struct Refusal {
  const char* name;
  Watcher::Answer answer;
  const char* logged;  // what the program's log says of it, once it knows
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
class BandejaRechazada : public Bandeja, public ::testing::WithParamInterface<Refusal> {};

TEST_P(BandejaRechazada, TheProgramGoesOnWithoutItsIcon) {
  Watcher watcher(GetParam().answer);
  ASSERT_TRUE(watcher.owns_name()) << watcher.error();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(watcher.wait_for_refused(1, 30s)) << "the program did not try to register\n" << kav->log();
  // While the watcher holds the call unanswered, nothing waits on it.
  EXPECT_EQ(page->eval("const c = await window.__KAV_IPC__.invoke('get_config'); return typeof c.ui").get<std::string>(),
            "object");
  ASSERT_NO_FATAL_FAILURE(hide_main_window());
  ASSERT_TRUE(panel.click(ItemAddress{app_name, "/StatusNotifierItem"}, "Activate"));
  EXPECT_TRUE(wait_for([&] { return x_is_viewable(main->id); }));
  EXPECT_TRUE(kav->wait_for_log(GetParam().logged, 20s)) << kav->log();
  EXPECT_TRUE(kav->alive());
}

INSTANTIATE_TEST_SUITE_P(
    Bandeja, BandejaRechazada,
    ::testing::Values(Refusal{"Refused", Watcher::Answer::Refuses, "el panel no aceptó el icono de la bandeja: "},
                      Refusal{"NeverAnswered", Watcher::Answer::NeverAnswers,
                              "el panel no aceptó el icono de la bandeja: sin respuesta en"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
