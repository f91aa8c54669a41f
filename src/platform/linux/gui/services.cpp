// The desktop services the commands use: events to the pages, the system opener,
// notifications and the window focus.
#include <gio/gio.h>
#include <libnotify/notify.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "host.hpp"
#include "logging.hpp"
#include "main_thread.hpp"

namespace kav::gtk {

namespace {

// Both kinds of emit share one path: emit passes no target, emit_to passes a window label. Callers
// may be on any thread, since delivery happens on the main loop.
class GtkEvents final : public EventSink {
 public:
  explicit GtkEvents(Host& host) : host_(host) {}
  void emit(const std::string& name, const Json& payload) override { post(std::nullopt, name, payload); }
  void emit_to(const std::string& label, const std::string& name, const Json& payload) override {
    post(label, name, payload);
  }

 private:
  void post(std::optional<std::string> target, const std::string& name, const Json& payload) {
    // Events keep their order: every emit goes through the main loop's queue.
    Host* host = &host_;
    // The closure owns copies of the name and payload because the caller's references may be gone
    // when it runs. The host is held by plain pointer and must outlive the queued work.
    post_to_main([host, target = std::move(target), name, payload] { host->deliver_event(target, name, payload); });
  }
  Host& host_;
};

class GioOpener final : public Opener {
 public:
  void open_url(const std::string& url) override { launch(url); }
  void open_path(const std::string& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    // Copied so that the GLib string can be freed before launch, which may throw.
    std::string u(uri);
    g_free(uri);
    launch(u);
  }
  // Blocks the calling thread while it waits for the file manager. A missing session bus or a
  // failed call leads to opening the parent folder instead, and an exception reaches the caller
  // only if that fails too.
  void reveal_path(const std::string& path) override {
    // The file manager's D-Bus interface selects the file; without one, open its folder.
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus != nullptr) {
      // The "^as" format takes a plain C array and finds its end by the null pointer.
      const char* uris[] = {uri, nullptr};
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
      if (r != nullptr) {
        g_variant_unref(r);
        shown = true;
      }
      // The error is dropped because the fallback below answers for it; clearing an unset error
      // does nothing.
      g_clear_error(&err);
      g_object_unref(bus);
    }
    g_free(uri);
    if (!shown) {
      GFile* parent = g_file_get_parent(file);
      char* parent_path = parent != nullptr ? g_file_get_path(parent) : nullptr;
      // The root folder has no parent, so the path itself is opened then.
      std::string p = parent_path != nullptr ? parent_path : path;
      g_free(parent_path);
      if (parent != nullptr) g_object_unref(parent);
      // Released before open_path, whose exception would otherwise skip it.
      g_object_unref(file);
      open_path(p);
      return;
    }
    g_object_unref(file);
  }

 private:
  // Starts the default application for the URI and turns GLib's error into a std::runtime_error
  // with the same message, freeing the error before the throw.
  static void launch(const std::string& uri) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
      std::string cause = err != nullptr ? err->message : "unknown failure";
      g_clear_error(&err);
      throw std::runtime_error(cause);
    }
  }
};

// Showing a notification is queued on the main loop, so notify returns before it appears and
// failures go to the log, not to the caller.
class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(const std::string& app_name) : app_name_(app_name) {}
  void notify(const std::string& title, const std::string& body) override {
    std::string t = title, b = body;
    std::string name = app_name_;
    post_to_main([t, b, name] {
      // libnotify is initialised by the first notification; if that fails, this one is dropped and
      // the next tries again.
      if (!notify_is_initted() && !notify_init(name.c_str())) {
        logger("ostrel_desktop_lib")->warn("no se pudo mostrar la notificación: libnotify no se inició");
        return;
      }
      // Bodies may carry markup for the server; the text is shown as given.
      char* escaped = g_markup_escape_text(b.c_str(), -1);
      NotifyNotification* n = notify_notification_new(t.c_str(), escaped, nullptr);
      g_free(escaped);
      GError* err = nullptr;
      if (!notify_notification_show(n, &err)) {
        logger("ostrel_desktop_lib")->warn("no se pudo mostrar la notificación: {}",
                                           err != nullptr ? err->message : "?");
        g_clear_error(&err);
      }
      // Gives up the reference from notify_notification_new, whether or not showing succeeded.
      g_object_unref(n);
    });
  }

 private:
  std::string app_name_;
};

class GtkWindowFocus final : public WindowFocus {
 public:
  explicit GtkWindowFocus(Host& host) : host_(host) {}
  bool any_window_focused() override {
    // Shared with the closure so that if the wait times out, a late run still writes to live
    // memory and not to a finished stack frame.
    auto result = std::make_shared<std::atomic<bool>>(false);
    Host* host = &host_;
    run_on_main([host, result] {
      for (AppWindow* w : host->windows())
        if (gtk_window_is_active(w->gtk_window()) && gtk_widget_get_visible(GTK_WIDGET(w->gtk_window())))
          result->store(true);
    });
    // Stays false when no window is both active and visible, and also when the main loop did not
    // answer in time.
    return result->load();
  }
  void show_main_window() override {
    Host* host = &host_;
    // Queued, so the window may not be visible yet when this returns.
    post_to_main([host] { kav::show_main_window(*host); });
  }

 private:
  Host& host_;
};

}  // namespace

std::shared_ptr<EventSink> make_event_sink(Host& host) { return std::make_shared<GtkEvents>(host); }
std::shared_ptr<Opener> make_opener() { return std::make_shared<GioOpener>(); }
std::shared_ptr<Notifier> make_notifier(const std::string& app_name) {
  return std::make_shared<LibnotifyNotifier>(app_name);
}
std::shared_ptr<WindowFocus> make_window_focus(Host& host) { return std::make_shared<GtkWindowFocus>(host); }

}  // namespace kav::gtk
