// Window commands of the page's own title bar: they act on the window whose page called,
// never on one named in the arguments. Failures reach the page as bare strings.
#include <stdexcept>

#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "app/startup.hpp"

namespace kav {

namespace {

// Runs `op` on the calling window, on the windows' thread. Answers what `op` answers.
Json on_calling_window(Invocation& inv, std::function<Json(Window&)> op) {
  auto host = inv.state.services->window_host;
  if (!host) throw PlainTextError("no desktop windows in this session");
  const std::string label = inv.window_label;
  try {
    return host->run([label, op = std::move(op)](Application& app) -> Json {
      Window* w = app.window(label);
      if (w == nullptr) throw std::runtime_error("window not found: " + label);
      return op(*w);
    });
  } catch (const PlainTextError&) {
    throw;
  } catch (const std::exception& e) {
    throw PlainTextError(e.what());
  }
}

Json window_minimize(Invocation& inv) {
  return on_calling_window(inv, [](Window& w) {
    w.minimize();
    return Json(nullptr);
  });
}

Json window_toggle_maximize(Invocation& inv) {
  return on_calling_window(inv, [](Window& w) {
    // The state is read once: the answer is the opposite of what was read, since the
    // window manager applies the change later than this call returns.
    const bool was = w.is_maximized();
    if (was) w.unmaximize();
    else w.maximize();
    return Json(!was);
  });
}

Json window_close(Invocation& inv) {
  return on_calling_window(inv, [](Window& w) {
    w.request_close();
    return Json(nullptr);
  });
}

Json window_is_maximized(Invocation& inv) {
  return on_calling_window(inv, [](Window& w) { return Json(w.is_maximized()); });
}

Json window_start_dragging(Invocation& inv) {
  return on_calling_window(inv, [](Window& w) {
    w.start_dragging();
    return Json(nullptr);
  });
}

Json window_show_main(Invocation& inv) {
  auto host = inv.state.services->window_host;
  if (!host) return nullptr;
  try {
    host->run([](Application& app) {
      show_main_window(app);
      return Json(nullptr);
    });
  } catch (...) {
    // Bringing the main window forward never fails from the page's point of view.
  }
  return nullptr;
}

Json window_backdrop_kind(Invocation& inv) {
  auto host = inv.state.services->window_host;
  return host ? Json(host->backdrop_kind()) : Json("none");
}

Json window_set_backdrop(Invocation& inv) {
  const bool enabled = inv.arg<bool>("enabled");
  const bool dark = inv.arg<bool>("dark");
  auto host = inv.state.services->window_host;
  if (!host) return nullptr;
  try {
    host->set_backdrop(inv.window_label, enabled, dark);
  } catch (const std::exception& e) {
    throw PlainTextError(e.what());
  }
  return nullptr;
}

}  // namespace

void register_window_commands(Dispatcher& d) {
  d.bind("window_minimize", window_minimize);
  d.bind("window_toggle_maximize", window_toggle_maximize);
  d.bind("window_close", window_close);
  d.bind("window_is_maximized", window_is_maximized);
  d.bind("window_start_dragging", window_start_dragging);
  d.bind("window_show_main", window_show_main);
  d.bind("window_backdrop_kind", window_backdrop_kind);
  d.bind("window_set_backdrop", window_set_backdrop);
}

}  // namespace kav
