// The floating avatar window: switching it on and off, and the size its page asks for.
#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "commands/avatar_widget.hpp"
#include "commands/registry.hpp"
#include "core/config.hpp"
#include "core/dispatcher.hpp"
#include "app/startup.hpp"

namespace kav {

namespace {

// Needs a desktop session: without a window host this command throws, while resizing and hiding
// answer null as if done. The work runs as a callback handed to the host, and its JSON, the
// resulting configuration, is the command's answer.
Json set_avatar_widget_enabled(Invocation& inv) {
  const bool enabled = inv.arg<bool>("enabled");
  auto host = inv.state.services->window_host;
  if (!host) throw CommandError::internal("create avatar widget window: no desktop session");
  // Copied so the callback owns its state and holds no reference into the invocation.
  const AppState state = inv.state;
  try {
    return host->run([state, enabled](Application& app) {
      return app_config_to_json(set_avatar_widget_state(app, state, enabled));
    });
  } catch (const CommandError&) {
    // Keeps the kind and message of a command error raised inside the callback; other exceptions
    // become internal errors with the prefix below.
    throw;
  } catch (const std::exception& e) {
    throw CommandError::internal(std::string("create avatar widget window: ") + e.what());
  }
}

Json avatar_widget_set_expanded(Invocation& inv) {
  const bool expanded = inv.arg<bool>("expanded");
  const std::uint32_t avatar_px = inv.arg<std::uint32_t>("avatarPx");
  // Worked out before the host is checked, so the callback carries a single int.
  const int side = avatar_widget_side(expanded, avatar_px);
  auto host = inv.state.services->window_host;
  if (!host) return nullptr;
  try {
    host->run([side](Application& app) {
      // With no avatar window there is nothing to resize, and the command still succeeds.
      if (Window* w = app.window(kAvatarWindow)) w->set_inner_size(side, side);
      return Json(nullptr);
    });
  } catch (const std::exception& e) {
    throw CommandError::internal(std::string("resize avatar widget: ") + e.what());
  }
  return nullptr;
}

Json avatar_widget_hide(Invocation& inv) {
  auto host = inv.state.services->window_host;
  if (!host) return nullptr;
  try {
    host->run([](Application& app) {
      if (Window* w = app.window(kAvatarWindow)) w->hide();
      return Json(nullptr);
    });
  } catch (const std::exception& e) {
    throw CommandError::internal(std::string("hide avatar widget: ") + e.what());
  }
  return nullptr;
}

}  // namespace

// The expanded side ignores avatar_px. Otherwise 64 gives 104, 10 is raised to 24 and gives 64,
// and 5000 is lowered to 4096 and gives 4136. Clamping before the cast keeps a huge unsigned value
// from turning into a negative side.
int avatar_widget_side(bool expanded, std::uint32_t avatar_px) {
  if (expanded) return kAvatarWidgetExpandedSide;
  // The page sends 44, 64 or 88; anything larger than a screen is read as a screen's worth.
  const std::uint32_t px = std::clamp<std::uint32_t>(avatar_px, 24, kAvatarWidgetMaxAvatarPx);
  return static_cast<int>(px) + 40;
}

void register_avatar_widget_commands(Dispatcher& d) {
  d.bind("set_avatar_widget_enabled", set_avatar_widget_enabled);
  d.bind("avatar_widget_set_expanded", avatar_widget_set_expanded);
  d.bind("avatar_widget_hide", avatar_widget_hide);
}

}  // namespace kav
