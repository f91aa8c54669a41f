// The global shortcut (keybinder, X11) and start with the system (an XDG autostart entry).
#include <glib/gstdio.h>
#include <keybinder.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "host/host.hpp"
#include "host/main_thread.hpp"

namespace kav::gtk {

namespace {

// ---- global shortcut ----------------------------------------------------------

std::string gtk_key_name(const std::string& key) {
  static const std::map<std::string, std::string> named = {
      {"Space", "space"},      {"Enter", "Return"},     {"Tab", "Tab"},          {"Backspace", "BackSpace"},
      {"Delete", "Delete"},    {"Escape", "Escape"},    {"Insert", "Insert"},    {"Home", "Home"},
      {"End", "End"},          {"PageUp", "Page_Up"},   {"PageDown", "Page_Down"}, {"Up", "Up"},
      {"Down", "Down"},        {"Left", "Left"},        {"Right", "Right"},      {"Plus", "plus"},
      {"Minus", "minus"},      {"Comma", "comma"},      {"Period", "period"},
  };
  auto it = named.find(key);
  if (it != named.end()) return it->second;
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
  return key;  // digits and F1…F24 read the same in GTK's syntax
}

class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  explicit KeybinderShortcuts(Host& host) : host_(host) {}

  void unregister_all() override {
    run_on_main([this] {
      if (!current_.empty()) keybinder_unbind_all(current_.c_str());
      current_.clear();
    });
  }

  void register_accelerator(const Accelerator& a) override {
    std::string keystring;
    if (a.control) keystring += "<Control>";
    if (a.shift) keystring += "<Shift>";
    if (a.alt) keystring += "<Alt>";
    if (a.super) keystring += "<Super>";
    keystring += gtk_key_name(a.key);
    // The shortcut table lives on the main thread.
    const std::string failure = run_on_main_checked([this, keystring]() -> std::string {
      if (!init()) return "global shortcuts need an X11 display";
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(keystring.c_str(), &key, &mods);
      if (key == 0) return "unknown key in " + keystring;
      if (!keybinder_bind(keystring.c_str(), &KeybinderShortcuts::pressed, this))
        return "the shortcut " + keystring + " is held by another program";
      current_ = keystring;
      return {};
    });
    if (!failure.empty()) throw std::runtime_error(failure);
  }

 private:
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
    kav::show_main_window(s->host_);
    try {
      s->host_.services()->events->emit("kav:atajo-global", nullptr);
    } catch (...) {
    }
  }
  Host& host_;
  std::string current_;
  bool initialised_ = false;
  bool supported_ = false;
};

// ---- start with the system ----------------------------------------------------

class XdgAutostart final : public kav::Autostart {
 public:
  XdgAutostart(std::string identifier, std::string name) : identifier_(std::move(identifier)), name_(std::move(name)) {}

  bool is_enabled() override {
    std::error_code ec;
    const auto file = entry_path();
    if (!std::filesystem::exists(file, ec)) return false;
    GKeyFile* kf = g_key_file_new();
    GError* err = nullptr;
    bool enabled = false;
    if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, &err)) {
      const bool hidden = g_key_file_get_boolean(kf, "Desktop Entry", "Hidden", nullptr);
      GError* e2 = nullptr;
      gboolean gnome = g_key_file_get_boolean(kf, "Desktop Entry", "X-GNOME-Autostart-enabled", &e2);
      enabled = !hidden && (e2 != nullptr || gnome);
      g_clear_error(&e2);
    } else {
      std::string cause = err->message;
      g_clear_error(&err);
      g_key_file_free(kf);
      throw std::runtime_error(cause);
    }
    g_key_file_free(kf);
    return enabled;
  }

  void enable() override {
    const auto file = entry_path();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) throw std::runtime_error(file.parent_path().string() + ": " + ec.message());
    std::string content = "[Desktop Entry]\nType=Application\nName=" + name_ + "\nExec=" + exec_quoted(executable()) +
                          "\nIcon=" + identifier_ + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    GError* err = nullptr;
    if (!g_file_set_contents(file.c_str(), content.c_str(), static_cast<gssize>(content.size()), &err)) {
      std::string cause = err->message;
      g_clear_error(&err);
      throw std::runtime_error(cause);
    }
  }

  void disable() override {
    std::error_code ec;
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
    if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos) return path;
    std::string out = "\"";
    for (char c : path) {
      if (c == '\\') {
        out += "\\\\\\\\";  // escaped for the quotes, then again for the key file
        continue;
      }
      if (c == '"' || c == '`' || c == '$') out += "\\\\";
      if (c == '%') out += '%';
      out += c;
    }
    return out + "\"";
  }
  static std::string executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("kav") : p.string();
  }
  std::string identifier_;
  std::string name_;
};

}  // namespace

std::shared_ptr<GlobalShortcuts> make_global_shortcuts(Host& host) { return std::make_shared<KeybinderShortcuts>(host); }

std::unique_ptr<kav::Autostart> make_xdg_autostart(const std::string& identifier, const std::string& name) {
  return std::make_unique<XdgAutostart>(identifier, name);
}

}  // namespace kav::gtk
