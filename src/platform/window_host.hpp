#pragma once
// The thread that owns the program's windows. Window commands run on task threads and
// hand their work to it; the GTK host provides one, headless runs (tests, kav-ipc) have
// none and answer as if no window existed.
#include <functional>
#include <string>

#include "base/json.hpp"

namespace kav {

class Application;  // app/startup.hpp

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Runs `work` with the running application on the windows' thread and waits for it
  // (inline when already there). `work` must capture by value: when the windows' thread
  // does not answer in time the caller gets std::runtime_error and the work may still run
  // later. An exception thrown by `work` reaches the caller.
  virtual Json run(std::function<Json(Application&)> work) = 0;

  // The system backdrop this platform can draw behind a window: "mica" or "none".
  virtual std::string backdrop_kind() = 0;
  // Applies or removes it on the window `label`; throws std::runtime_error when neither
  // kind can be applied.
  virtual void set_backdrop(const std::string& label, bool enabled, bool dark) = 0;
};

}  // namespace kav
