// The tray icon (Ayatana AppIndicator), the global shortcut (keybinder, X11) and start
// with the system (an XDG autostart entry).
#include <glib/gstdio.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string_view>

#include "host/host.hpp"
#include "base/logging.hpp"
#include "host/main_thread.hpp"

namespace kav::gtk {

namespace {

// The icon theme's name the tray shows when its own icon cannot be written to the data folder.
constexpr const char* kFallbackTrayIcon = "application-x-executable";

// ---- global shortcut ----------------------------------------------------------

std::string gtk_key_name(const std::string& key) {
  // The names that GTK's accelerator parser spells differently, or that merely belong to the same
  // set of named keys. The table is static, so it is built on the first call and reused.
  static const std::map<std::string, std::string> named = {
      {"Space", "space"},      {"Enter", "Return"},     {"Tab", "Tab"},          {"Backspace", "BackSpace"},
      {"Delete", "Delete"},    {"Escape", "Escape"},    {"Insert", "Insert"},    {"Home", "Home"},
      {"End", "End"},          {"PageUp", "Page_Up"},   {"PageDown", "Page_Down"}, {"Up", "Up"},
      {"Down", "Down"},        {"Left", "Left"},        {"Right", "Right"},      {"Plus", "plus"},
      {"Minus", "minus"},      {"Comma", "comma"},      {"Period", "period"},
  };
  auto it = named.find(key);
  if (it != named.end()) return it->second;
  // A capital would be another key name in GTK, so "K" becomes "k" ('K' - 'A' + 'a'); Shift is
  // carried by its own modifier, not by the letter's case.
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
  return key;  // digits and F1…F24 read the same in GTK's syntax
}

// Holds one shortcut at a time. Both public methods do their work on the main thread, since
// keybinder belongs to GTK's loop. keybinder keeps a raw pointer to this object as its user data,
// so the object has to live as long as the binding does.
class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  explicit KeybinderShortcuts(Host& host) : host_(host) {}

  void unregister_all() override {
    // Unbinding by the same text that was bound is how keybinder finds the entry, which is why
    // current_ keeps the keystring. With nothing bound it is empty and the call does nothing, so
    // repeated calls are harmless.
    run_on_main([this] {
      if (!current_.empty()) keybinder_unbind_all(current_.c_str());
      current_.clear();
    });
  }

  // Builds GTK's text for the shortcut and binds it: control, shift and "K" give
  // "<Control><Shift>k". current_ has room for one keystring and is overwritten here, so
  // unregister_all has to come first when another shortcut is bound; otherwise the older one stays
  // grabbed with no record to unbind it by.
  void register_accelerator(const Accelerator& a) override {
    std::string keystring;
    if (a.control) keystring += "<Control>";
    if (a.shift) keystring += "<Shift>";
    if (a.alt) keystring += "<Alt>";
    if (a.super) keystring += "<Super>";
    keystring += gtk_key_name(a.key);
    // The shortcut table lives on the main thread.
    const std::string failure = run_on_main_checked([this, keystring]() -> std::string {
      // The failures inside this lambda travel as text and are thrown after it has returned, in
      // the thread of the caller, so no exception has to cross GTK's loop. An empty text means
      // success.
      if (!init()) return "global shortcuts need an X11 display";
      guint key = 0;
      GdkModifierType mods{};
      // The parse is a check alone: keybinder gets the text, not the parsed key. GTK sets key to 0
      // when it cannot read the text, which tells a misspelt key from one that is already taken.
      gtk_accelerator_parse(keystring.c_str(), &key, &mods);
      if (key == 0) return "unknown key in " + keystring;
      if (!keybinder_bind(keystring.c_str(), &KeybinderShortcuts::pressed, this))
        return "the shortcut " + keystring + " is held by another program";
      // Recorded after the bind has succeeded, so a refused shortcut is not unbound later.
      current_ = keystring;
      return {};
    });
    if (!failure.empty()) throw std::runtime_error(failure);
  }

 private:
  // Runs on the main thread, from within register_accelerator. The answer of the first call is
  // kept: without X11 later calls return false at once, and keybinder_init is not run twice.
  bool init() {
    if (!initialised_) {
      initialised_ = true;
      supported_ = keybinder_supported();
      if (supported_) keybinder_init();
    }
    return supported_;
  }
  // keybinder reports key presses only, so every call is one press.
  static void pressed(const char*, void* self) {
    auto* s = static_cast<KeybinderShortcuts*>(self);
    // The window comes first, so it appears even if the event cannot be emitted. Exceptions stop
    // below because the caller is C code, which they must not unwind through.
    kav::show_main_window(s->host_);
    try {
      s->host_.services()->events->emit("kav:atajo-global", nullptr);
    } catch (...) {
    }
  }
  Host& host_;
  // The keystring now bound, exactly as given to keybinder; empty when there is none.
  std::string current_;
  bool initialised_ = false;
  bool supported_ = false;
};

// ---- start with the system ----------------------------------------------------

class XdgAutostart final : public kav::Autostart {
 public:
  XdgAutostart(std::string identifier, std::string name) : identifier_(std::move(identifier)), name_(std::move(name)) {}

  // Enabled means that the entry exists, is not marked Hidden and is not switched off by GNOME's
  // key. A missing file is a plain false; a file that exists but cannot be parsed throws.
  bool is_enabled() override {
    std::error_code ec;
    const auto file = entry_path();
    if (!std::filesystem::exists(file, ec)) return false;
    GKeyFile* kf = g_key_file_new();
    GError* err = nullptr;
    bool enabled = false;
    if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, &err)) {
      // A missing Hidden key reads as false, so its error is of no interest here.
      const bool hidden = g_key_file_get_boolean(kf, "Desktop Entry", "Hidden", nullptr);
      GError* e2 = nullptr;
      gboolean gnome = g_key_file_get_boolean(kf, "Desktop Entry", "X-GNOME-Autostart-enabled", &e2);
      // For GNOME's key, absent and false must be told apart, hence e2: an entry without the key
      // has e2 set and counts as enabled, while "X-GNOME-Autostart-enabled=false" leaves e2 null
      // and gnome false, which gives disabled.
      enabled = !hidden && (e2 != nullptr || gnome);
      g_clear_error(&e2);
    } else {
      // The text is copied before the error that owns it is freed. This path throws, so it frees
      // the key file itself.
      std::string cause = err->message;
      g_clear_error(&err);
      g_key_file_free(kf);
      throw std::runtime_error(cause);
    }
    g_key_file_free(kf);
    return enabled;
  }

  // Writes the whole entry anew even if there is one, which also brings Exec up to date when the
  // program has moved and drops an earlier Hidden mark.
  void enable() override {
    const auto file = entry_path();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) throw std::runtime_error(file.parent_path().string() + ": " + ec.message());
    std::string content = "[Desktop Entry]\nType=Application\nName=" + name_ + "\nExec=" + exec_quoted(executable()) +
                          "\nIcon=" + identifier_ + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    GError* err = nullptr;
    // GLib writes a temporary file and renames it over the old one, so a failed write leaves the
    // earlier entry as it was.
    if (!g_file_set_contents(file.c_str(), content.c_str(), static_cast<gssize>(content.size()), &err)) {
      std::string cause = err->message;
      g_clear_error(&err);
      throw std::runtime_error(cause);
    }
  }

  void disable() override {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so disabling twice succeeds.
    std::filesystem::remove(entry_path(), ec);
    if (ec) throw std::runtime_error(entry_path().string() + ": " + ec.message());
  }

 private:
  std::filesystem::path entry_path() const {
    return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (identifier_ + ".desktop");
  }
  // The desktop entry's own quoting: plain when nothing needs it, else double quotes with
  // ", `, $ and \ escaped (and every backslash doubled again for the key file).
  static std::string exec_quoted(const std::string& path) {
    // The characters that make quoting necessary. "/opt/kav/kav" goes out as it is, "/opt/my
    // app/kav" gets double quotes.
    if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos) return path;
    std::string out = "\"";
    for (char c : path) {
      if (c == '\\') {
        out += "\\\\\\\\";  // escaped for the quotes, then again for the key file
        continue;
      }
      // Two backslashes are written for one: the key file reader turns them into one, which then
      // escapes the character inside the quotes. A "$" is thus stored as "\\$" and read back as
      // "\$".
      if (c == '"' || c == '`' || c == '$') out += "\\\\";
      // A single % starts a field code such as %f in an Exec line, so a literal one is doubled.
      if (c == '%') out += '%';
      out += c;
    }
    return out + "\"";
  }
  static std::string executable() {
    std::error_code ec;
    // The link names the running binary whatever way it was started. If it cannot be read, the
    // bare name leaves the search to PATH.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("kav") : p.string();
  }
  std::string identifier_;
  std::string name_;
};

// ---- tray ------------------------------------------------------------------------

class IndicatorTray final : public TrayMenu {
 public:
  IndicatorTray(Host& host, const std::vector<TrayEntry>& entries, TrayHandlers handlers)
      : handlers_(std::move(handlers)) {
    menu_ = GTK_MENU(gtk_menu_new());
    // A new menu has a floating reference; sinking it makes this object an owner, which the
    // destructor's unref gives back.
    g_object_ref_sink(menu_);
    for (const auto& e : entries) {
      // Whether checked holds a value picks the kind of item, and the value itself sets the mark:
      // an entry with checked = false is a check item without its mark, one with no value is a
      // plain item.
      GtkWidget* item = e.checked ? gtk_check_menu_item_new_with_label(e.text.c_str())
                                  : gtk_menu_item_new_with_label(e.text.c_str());
      if (item == nullptr) throw std::runtime_error("menu item " + e.id + " could not be created");
      // Set before the signal is connected below, so the initial mark does not reach on_menu as a
      // choice.
      if (e.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *e.checked);
      gtk_widget_set_sensitive(item, e.enabled);
      // The item holds its own copy of the id and frees it when it is destroyed, so activated does
      // not depend on the entries passed in.
      g_object_set_data_full(G_OBJECT(item), "kav-id", g_strdup(e.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(&IndicatorTray::activated), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
      gtk_widget_show(item);
      items_[e.id] = item;
    }
    // The indicator wants the icon as a file.
    std::error_code ec;
    // An error creating the folder is not looked at here, since the write below fails too and is
    // handled there.
    auto dir = host.services()->data_dir / "icons";
    std::filesystem::create_directories(dir, ec);
    icon_path_ = (dir / "kav-tray.png").string();
    const std::string& png = host.context().default_icon_png;
    GError* err = nullptr;
    if (!g_file_set_contents(icon_path_.c_str(), png.data(), static_cast<gssize>(png.size()), &err)) {
      // A full or read-only data disk must not keep the program from starting: the copy an
      // earlier start wrote still serves (a failed write leaves it whole), else the theme's
      // generic icon stands in.
      logger("ostrel_desktop_lib")->warn("no se pudo escribir el icono de la bandeja: {}", err->message);
      // Read before the error is cleared, since the code is gone afterwards.
      const bool no_room = g_error_matches(err, G_FILE_ERROR, G_FILE_ERROR_NOSPC);
      g_clear_error(&err);
      if (no_room) host.note_disk_full();
      gchar* before = nullptr;
      gsize before_size = 0;
      // The bytes are compared, so an icon file with other contents does not count as kept. The &&
      // also keeps the view from being built on a null pointer when the read fails.
      const bool kept = g_file_get_contents(icon_path_.c_str(), &before, &before_size, nullptr) &&
                        std::string_view(before, before_size) == png;
      g_free(before);
      if (!kept) icon_path_ = kFallbackTrayIcon;
    }
    indicator_ = app_indicator_new("main-tray", icon_path_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) throw std::runtime_error("tray icon could not be created");
    app_indicator_set_title(indicator_, "Kav·");
    app_indicator_set_menu(indicator_, menu_);
    // The indicator protocol has no left click; its secondary activation (a middle click on
    // most panels) stands in for it and shows the main window.
    app_indicator_set_secondary_activate_target(indicator_, items_.at("show"));
    // A new indicator is passive, that is, not shown; it is made active last, once its menu is in
    // place.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  ~IndicatorTray() override {
    if (indicator_ != nullptr) g_object_unref(indicator_);
    g_object_unref(menu_);
  }

  void set_text(const std::string& id, const std::string& text) override {
    throw_if_failed(run_on_main_checked([this, id, text] {
      std::string failure;
      GtkWidget* item = find(id, failure);
      if (item != nullptr) gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
      return failure;
    }));
  }
  void set_enabled(const std::string& id, bool enabled) override {
    throw_if_failed(run_on_main_checked([this, id, enabled] {
      std::string failure;
      GtkWidget* item = find(id, failure);
      if (item != nullptr) gtk_widget_set_sensitive(item, enabled);
      return failure;
    }));
  }
  void set_checked(const std::string& id, bool checked) override {
    throw_if_failed(run_on_main_checked([this, id, checked] {
      std::string failure;
      GtkWidget* item = find(id, failure);
      if (item == nullptr) return failure;
      // A plain item must be refused before the cast below, which needs a check item.
      if (!GTK_IS_CHECK_MENU_ITEM(item)) return "menu item " + id + " has no check mark";
      // Setting the mark activates the item in GTK; that is not a choice of the user.
      quiet_ = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
      // GTK emits the activation within the call above, so the flag can be lowered right after it;
      // a later click by the user is reported again.
      quiet_ = false;
      return std::string();
    }));
  }

 private:
  static void throw_if_failed(const std::string& failure) {
    if (!failure.empty()) throw std::runtime_error(failure);
  }
  // Looks up on the main thread and reports an unknown id through failure, so the setters can
  // return it from their lambdas and throw in the caller's thread.
  GtkWidget* find(const std::string& id, std::string& failure) {
    auto it = items_.find(id);
    if (it == items_.end()) {
      failure = "menu item " + id + " not found";
      return nullptr;
    }
    return it->second;
  }
  static void activated(GtkMenuItem* item, gpointer self) {
    auto* t = static_cast<IndicatorTray*>(self);
    if (t->quiet_) return;
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kav-id"));
    if (id != nullptr && t->handlers_.on_menu) t->handlers_.on_menu(id);
  }
  TrayHandlers handlers_;
  GtkMenu* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  // Borrowed pointers: the menu owns the items, so they are valid as long as menu_ is.
  std::map<std::string, GtkWidget*> items_;
  std::string icon_path_;
  // Raised while set_checked changes a mark, and read by activated. Both run on the main thread,
  // so it needs no lock.
  bool quiet_ = false;
};

}  // namespace

std::shared_ptr<GlobalShortcuts> make_global_shortcuts(Host& host) { return std::make_shared<KeybinderShortcuts>(host); }

std::unique_ptr<kav::Autostart> make_xdg_autostart(const std::string& identifier, const std::string& name) {
  return std::make_unique<XdgAutostart>(identifier, name);
}

// Needs an entry with the id "show" among entries, which becomes the target of the secondary
// activation; without one the constructor throws.
std::shared_ptr<TrayMenu> make_tray(Host& host, const std::vector<TrayEntry>& entries, TrayHandlers handlers) {
  return std::make_shared<IndicatorTray>(host, entries, std::move(handlers));
}

}  // namespace kav::gtk
