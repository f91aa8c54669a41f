#pragma once
// Desktop facilities the commands use. The GTK host provides real ones; headless runs
// (tests, kav-ipc) get the null versions, which report that no desktop is present.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kav {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a URL or a file with the system's default handler; throws std::runtime_error.
  virtual void open_url(const std::string& url) = 0;
  virtual void open_path(const std::string& path) = 0;
  virtual void reveal_path(const std::string& path) = 0;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Plain texts (implementations escape markup). Failures are swallowed and logged.
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // The same, waiting to know: true when the notification facility showed it, false when
  // there is none or it reported a failure (logged). May throw as notify() may.
  virtual bool show(const std::string& title, const std::string& body) {
    notify(title, body);
    return true;
  }
};

class WindowFocus {
 public:
  virtual ~WindowFocus() = default;
  virtual bool any_window_focused() = 0;
  virtual void show_main_window() = 0;
};

// The system's folder picker.
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Shows the picker and waits for the user (never call it on the UI thread); the chosen
  // local folder, or nullopt when the user cancelled or chose something that is not a
  // local path. Throws std::runtime_error when the picker cannot be shown or `stop` fires.
  virtual std::optional<std::string> pick_folder(std::stop_token stop) = 0;
};

class NullFolderPicker final : public FolderPicker {
 public:
  std::optional<std::string> pick_folder(std::stop_token) override;
};

class Opener;
class NullOpener final : public Opener {
 public:
  void open_url(const std::string&) override;
  void open_path(const std::string&) override;
  void reveal_path(const std::string&) override;
};

class NullNotifier final : public Notifier {
 public:
  void notify(const std::string&, const std::string&) override {}
  bool show(const std::string&, const std::string&) override { return false; }  // nothing is shown
};

class NullWindowFocus final : public WindowFocus {
 public:
  bool any_window_focused() override { return false; }
  void show_main_window() override {}
};

}  // namespace kav

namespace kav {

// A parsed accelerator: modifiers plus one key, in a platform-neutral form.
struct Accelerator {
  bool control = false;  // CommandOrControl / Control / Ctrl
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // canonical key name: "Space", "A", "5", "F1", "Enter", …
};

// System-wide shortcuts; the GTK host provides one, headless runs have none.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  virtual void unregister_all() = 0;
  // Throws std::runtime_error with the facility's wording when refused.
  virtual void register_accelerator(const Accelerator& accelerator) = 0;
};

// The two workspace items of the tray menu.
class TrayMenuItems {
 public:
  virtual ~TrayMenuItems() = default;
  // Throw std::runtime_error with the menu facility's text on failure.
  virtual void set_text(const std::string& item_id, const std::string& text) = 0;
  virtual void set_enabled(const std::string& item_id, bool enabled) = 0;
};

}  // namespace kav
