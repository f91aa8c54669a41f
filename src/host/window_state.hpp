#pragma once
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace kav::gtk {

// The window-state facility: positions, sizes and states of the program's windows
// across starts (main thread only).
class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path data_dir);
  ~WindowStateStore();
  // Applies what was recorded for `label`; `visible` becomes the recorded visibility.
  void restore(const std::string& label, GtkWindow* window, bool& visible) const;
  // Records the window's current state and saves soon after.
  void record(const std::string& label, GtkWindow* window);
  void save_now();
  // Called (main thread) when a save found no room on the disk.
  void set_on_disk_full(std::function<void()> f) { on_disk_full_ = std::move(f); }
  std::optional<Json> saved(const std::string& label) const;

 private:
  void schedule_save();
  std::filesystem::path file_;
  Json states_ = Json::object();
  guint pending_ = 0;
  std::function<void()> on_disk_full_;
};

}  // namespace kav::gtk
