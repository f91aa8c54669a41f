#pragma once
#include <gtk/gtk.h>

#include <filesystem>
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
  std::optional<Json> saved(const std::string& label) const;

 private:
  void schedule_save();
  std::filesystem::path file_;
  Json states_ = Json::object();
  guint pending_ = 0;
};

}  // namespace kav::gtk
