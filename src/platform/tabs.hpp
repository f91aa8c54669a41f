#pragma once
// Browser tabs as the web-view framework holds them: child web views of the main window,
// found by label. Every operation may be called from any thread; implementations run it
// on the user-interface thread and wait for it there. Framework failures are thrown as
// std::runtime_error with the framework's own text.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kav {

// A tab's place in physical (device) pixels, relative to the main window's client area.
struct TabPlacement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 1;
  std::uint32_t h = 1;
};

// The reply of a script: the JSON text of its value, or nothing when the page reported
// no value (a thrown exception, undefined). Called at most once, on the UI thread; an
// evaluation whose web view goes away drops the callback without calling it.
using ScriptReply = std::function<void(std::optional<std::string> json)>;

// Thrown by `open` when, at the moment of creation, the label is taken or the tabs are at
// their limit: two opens at once both pass the command's own checks, only one gets the slot.
struct TabSlotTaken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TabHost {
 public:
  virtual ~TabHost() = default;
  virtual bool has_main_window() = 0;
  // Labels of every web view of the program: the application windows' and the tabs'.
  virtual std::vector<std::string> web_view_labels() = 0;
  // Creates the tab as a child of the main window, shown, loading `url` (already checked).
  // Throws TabSlotTaken when `label` exists or `max_tabs` tabs already exist.
  virtual void open(const std::string& label, const std::string& url, TabPlacement placement,
                    std::size_t max_tabs) = 0;
  virtual void place(const std::string& label, TabPlacement placement) = 0;
  virtual void set_visible(const std::string& label, bool visible) = 0;
  virtual void navigate(const std::string& label, const std::string& url) = 0;
  virtual void go_back(const std::string& label) = 0;
  virtual void go_forward(const std::string& label) = 0;
  virtual void reload(const std::string& label) = 0;
  virtual void close(const std::string& label) = 0;
  // Clears all browsing data of the tabs' shared profile. False when that profile has not
  // been opened in this run (nothing holds its files).
  virtual bool clear_browsing_data() = 0;
  // Posts the script; the reply arrives later through `reply`.
  virtual void evaluate(const std::string& label, const std::string& script, ScriptReply reply) = 0;
  // The tab's current address as the web view reports it; nothing when it has none.
  virtual std::optional<std::string> current_uri(const std::string& label) = 0;
  // {can go back, can go forward} from the web view's own history.
  virtual std::pair<bool, bool> history(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
};

// Without a desktop: no window, no web view; every operation fails.
class NullTabHost final : public TabHost {
 public:
  bool has_main_window() override { return false; }
  std::vector<std::string> web_view_labels() override { return {}; }
  void open(const std::string&, const std::string&, TabPlacement, std::size_t) override { fail(); }
  void place(const std::string&, TabPlacement) override { fail(); }
  void set_visible(const std::string&, bool) override { fail(); }
  void navigate(const std::string&, const std::string&) override { fail(); }
  void go_back(const std::string&) override { fail(); }
  void go_forward(const std::string&) override { fail(); }
  void reload(const std::string&) override { fail(); }
  void close(const std::string&) override { fail(); }
  bool clear_browsing_data() override { return false; }
  void evaluate(const std::string&, const std::string&, ScriptReply) override { fail(); }
  std::optional<std::string> current_uri(const std::string&) override { fail(); }
  std::pair<bool, bool> history(const std::string&) override { fail(); }
  void focus(const std::string&) override { fail(); }

 private:
  [[noreturn]] static void fail();
};

}  // namespace kav
