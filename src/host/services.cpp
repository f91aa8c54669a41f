// The desktop services the commands use: events to the pages, the system opener,
// notifications and the window focus.
#include <gio/gio.h>
#include <libnotify/notify.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <stdexcept>

#include "host/host.hpp"
#include "base/logging.hpp"
#include "host/main_thread.hpp"
#include "host/native_look.hpp"

namespace kav::gtk {

namespace {

// Both emits end in post; the optional target tells them apart, holding no value for emit and the
// label for emit_to.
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
    // The lambda owns copies of the target, name and payload, because the caller's references may
    // be gone by the time the queue runs it. The Host is held by plain pointer, so it must outlive
    // what is queued here.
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
    std::string u(uri);
    g_free(uri);
    launch(u);
  }
  void reveal_path(const std::string& path) override {
    // The file manager's D-Bus interface selects the file; without one, open its folder.
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    GError* err = nullptr;
    // No session bus gives null, which leaves shown false and leads to the folder below.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus != nullptr) {
      const char* uris[] = {uri, nullptr};
      // The "^as" format reads a C array up to its nullptr, so that last entry in uris must stay.
      // The call blocks the calling thread for up to 3000 ms.
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
      if (r != nullptr) {
        g_variant_unref(r);
        shown = true;
      }
      g_clear_error(&err);
      g_object_unref(bus);
    }
    g_free(uri);
    if (!shown) {
      // For "/home/u/a.txt" this opens "/home/u". The root has no parent, so the path itself is
      // opened then.
      GFile* parent = g_file_get_parent(file);
      char* parent_path = parent != nullptr ? g_file_get_path(parent) : nullptr;
      std::string p = parent_path != nullptr ? parent_path : path;
      g_free(parent_path);
      if (parent != nullptr) g_object_unref(parent);
      // Released before open_path, which can throw.
      g_object_unref(file);
      open_path(p);
      return;
    }
    g_object_unref(file);
  }

 private:
  static void launch(const std::string& uri) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
      // The message is copied out first, since clearing the error frees it.
      std::string cause = err != nullptr ? err->message : "unknown failure";
      g_clear_error(&err);
      throw std::runtime_error(cause);
    }
  }
};

// Two ways to the same show_now on the main thread: notify queues the text and returns, show waits
// to learn whether the server took it.
class LibnotifyNotifier final : public Notifier {
 public:
  // Takes its own reference to the icon, dropped in the destructor; a null icon means the
  // notification goes out without an image.
  LibnotifyNotifier(const std::string& app_name, const std::string& icon_name, GdkPixbuf* icon)
      : app_name_(app_name), icon_name_(icon_name), icon_(icon != nullptr ? GDK_PIXBUF(g_object_ref(icon)) : nullptr) {}
  ~LibnotifyNotifier() override {
    if (icon_ != nullptr) g_object_unref(icon_);
  }
  void notify(const std::string& title, const std::string& body) override {
    std::string t = title, b = body;
    // The queued lambda gets a reference of its own, as the notifier may be destroyed before the
    // lambda runs; it gives that reference back after showing.
    Look look{app_name_, icon_name_, icon_ != nullptr ? GDK_PIXBUF(g_object_ref(icon_)) : nullptr};
    post_to_main([t, b, look] {
      (void)show_now(look, t, b);
      if (look.icon != nullptr) g_object_unref(look.icon);
    });
  }

  bool show(const std::string& title, const std::string& body) override {
    auto shown = std::make_shared<std::atomic<bool>>(false);
    std::string t = title, b = body;
    Look look{app_name_, icon_name_, icon_};
    // The flag is shared with the lambda, not captured by reference, so it exists for as long as
    // either side holds it. A false from run_on_main counts as not shown.
    if (!run_on_main([shown, t, b, look] { shown->store(show_now(look, t, b)); })) return false;
    return shown->load();
  }

 private:
  // Who the notification is from, as the notification server shows it.
  struct Look {
    std::string name;
    std::string icon_name;
    // A plain pointer: copying a Look leaves the reference count alone, so whoever builds one must
    // keep the icon alive until show_now returns.
    GdkPixbuf* icon;
  };

  // On the main thread.
  static bool show_now(const Look& look, const std::string& t, const std::string& b) {
    // The first notification starts libnotify. If that fails, the next notification tries again.
    if (!notify_is_initted() && !notify_init(look.name.c_str())) {
      logger("ostrel_desktop_lib")->warn("no se pudo mostrar la notificación: libnotify no se inició");
      return false;
    }
    // Bodies may carry markup for the server; the text is shown as given.
    char* escaped = g_markup_escape_text(b.c_str(), -1);
    // The icon by name for a server that finds the installed theme icon, the desktop entry it
    // belongs to, and the image itself for one that does not (a program run from its build).
    NotifyNotification* n = notify_notification_new(t.c_str(), escaped, look.icon_name.empty() ? nullptr : look.icon_name.c_str());
    g_free(escaped);
    if (!look.icon_name.empty()) notify_notification_set_hint_string(n, "desktop-entry", look.icon_name.c_str());
    if (look.icon != nullptr) notify_notification_set_image_from_pixbuf(n, look.icon);
    GError* err = nullptr;
    const bool ok = notify_notification_show(n, &err) != FALSE;
    if (!ok) {
      logger("ostrel_desktop_lib")->warn("no se pudo mostrar la notificación: {}", err != nullptr ? err->message : "?");
      g_clear_error(&err);
    }
    g_object_unref(n);
    return ok;
  }

  std::string app_name_;
  std::string icon_name_;
  GdkPixbuf* icon_;
};

class GtkWindowFocus final : public WindowFocus {
 public:
  explicit GtkWindowFocus(Host& host) : host_(host) {}
  bool any_window_focused() override {
    // Stays false unless some window is both active and visible, so a lambda that did not run
    // reads as no focus.
    auto result = std::make_shared<std::atomic<bool>>(false);
    Host* host = &host_;
    run_on_main([host, result] {
      for (AppWindow* w : host->windows())
        if (gtk_window_is_active(w->gtk_window()) && gtk_widget_get_visible(GTK_WIDGET(w->gtk_window())))
          result->store(true);
    });
    return result->load();
  }
  void show_main_window() override {
    Host* host = &host_;
    // The kav:: is needed: inside the class the bare name finds this member, which takes no
    // arguments.
    post_to_main([host] { kav::show_main_window(*host); });
  }

 private:
  Host& host_;
};

// The picker is a GTK dialog, so it is made and answered on the main thread; the
// command's task only posts it there and waits for the answer.
class GtkFolderPicker final : public FolderPicker {
 public:
  explicit GtkFolderPicker(Host& host) : host_(host) {}

  std::optional<std::string> pick_folder(std::stop_token stop) override {
    // Waiting here would block the loop that has to show the dialog and deliver its answer.
    if (on_main_thread()) throw std::runtime_error("the folder picker cannot be awaited on the main thread");
    auto answer = std::make_shared<Answer>();
    Host* host = &host_;
    // The answer is shared because a stop lets this method leave while the dialog is still open; a
    // later response then fills an Answer that nobody reads.
    post_to_main([host, answer] { show(*host, answer); });
    // Registered before the lock is taken: a stop already requested runs it at once.
    std::stop_callback on_stop(stop, [answer] {
      // Without the lock the wake-up could fall between the waiter's check and its sleep and be
      // lost. This is also why pick_folder must not hold mu while registering: a callback run at
      // once on the same thread would lock it twice.
      std::lock_guard g(answer->mu);
      answer->cv.notify_all();
    });
    // Declared after on_stop, so it unlocks first on the way out; the callback's destructor may
    // have to wait for a running callback that wants this same mutex.
    std::unique_lock l(answer->mu);
    answer->cv.wait(l, [&] { return answer->done || stop.stop_requested(); });
    // Looks at done, not at the stop, so an answer that arrives together with a stop is still
    // returned.
    if (!answer->done) throw std::runtime_error("cancelled");
    return answer->path;
  }

 private:
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    // Separate from path, since an empty path is a valid answer: the dialog was dismissed or the
    // choice has no local path.
    bool done = false;
    std::optional<std::string> path;
    void set(std::optional<std::string> p) {
      std::lock_guard l(mu);
      path = std::move(p);
      done = true;
      cv.notify_all();
    }
  };

  static void show(Host& host, const std::shared_ptr<Answer>& answer) {
    AppWindow* main = nullptr;
    // With no window labelled "main" the pointer stays null and the dialog opens without a parent.
    for (AppWindow* w : host.windows()) {
      if (w->label() == "main") main = w;
    }
    with_page_look(main != nullptr ? main->view() : nullptr,
                   [main, answer] { show_chooser(main != nullptr ? main->gtk_window() : nullptr, answer); });
  }

  static void show_chooser(GtkWindow* parent, const std::shared_ptr<Answer>& answer) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(default_chooser_title("folder").c_str(), parent,
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The signal carries just a raw pointer, so a shared_ptr on the heap keeps the Answer alive
    // until the response handler deletes it.
    auto* held = new std::shared_ptr<Answer>(answer);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer user) {
                       auto* held = static_cast<std::shared_ptr<Answer>*>(user);
                       std::optional<std::string> path;
                       // Any other response leaves path empty, but set is still called below so
                       // that the waiting task wakes.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (GFile* f = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d))) {
                           // A location that is not a local path (a remote URI) has none.
                           if (char* p = g_file_get_path(f)) {
                             path = p;
                             g_free(p);
                           }
                           g_object_unref(f);
                         }
                       }
                       (*held)->set(std::move(path));
                       delete held;
                       g_object_unref(d);
                       release_interface_theme();
                     }),
                     held);
    // Returns at once, without waiting for the user. The reference from
    // gtk_file_chooser_native_new is therefore dropped in the response handler, not here.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  Host& host_;
};

}  // namespace

// The picker, the event sink and the window focus each keep a reference to the host, which must
// outlive them; the opener and the notifier do not need it.
std::shared_ptr<FolderPicker> make_folder_picker(Host& host) { return std::make_shared<GtkFolderPicker>(host); }

std::shared_ptr<EventSink> make_event_sink(Host& host) { return std::make_shared<GtkEvents>(host); }
std::shared_ptr<Opener> make_opener() { return std::make_shared<GioOpener>(); }
std::shared_ptr<Notifier> make_notifier(const std::string& app_name, const std::string& icon_name, GdkPixbuf* icon) {
  return std::make_shared<LibnotifyNotifier>(app_name, icon_name, icon);
}
std::shared_ptr<WindowFocus> make_window_focus(Host& host) { return std::make_shared<GtkWindowFocus>(host); }

}  // namespace kav::gtk
