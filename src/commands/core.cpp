// Commands the dispatcher answers itself: the tray's workspace items, the global
// shortcut.
#include <mutex>

#include "core/atajo.hpp"
#include "commands/registry.hpp"
#include "core/config_store.hpp"
#include "core/dispatcher.hpp"

namespace kav {

// The mark ties a tray request to a group and a user: group "g1" with user "ana" gives "g1:ana",
// and with no active group the text is ":ana".
std::string tray_request_text(const AppState& state) {
  AppConfig cfg = config_snapshot(state);
  return cfg.gateway.active_group_id.value_or("") + ":" + cfg.workspace.username;
}

namespace {

Json configure_workspace_tray(Invocation& inv) {
  auto open_label = inv.arg<std::string>("openLabel");
  auto new_label = inv.arg<std::string>("newLabel");
  auto items = inv.state.services->tray_items;
  // With no tray items there is nothing to label, and the command still succeeds.
  if (!items) return nullptr;
  try {
    // Both labels are set before either item is enabled, so a failure in between leaves no item
    // enabled here without its label.
    items->set_text("workspace_open", open_label);
    items->set_text("workspace_new", new_label);
    items->set_enabled("workspace_open", true);
    items->set_enabled("workspace_new", true);
  } catch (const std::exception& e) {
    throw PlainTextError(e.what());
  }
  return nullptr;
}

Json take_workspace_tray_request(Invocation& inv) {
  auto slot = inv.state.services->tray_request;
  if (!slot) return nullptr;
  std::optional<WorkspaceTrayRequestValue> request;
  {
    std::lock_guard l(slot->mu);
    request = std::move(slot->pending);
    // Moving from an optional leaves it engaged; without this reset the next call would take the
    // same request again.
    slot->pending.reset();
  }
  if (!request) return nullptr;
  const bool signed_in = inv.state.authenticated->load();
  // A "new" request counts only while signed in and under the group and user it was marked with;
  // otherwise it falls back to "open".
  if (signed_in && request->is_new && request->mark == tray_request_text(inv.state)) return "new";
  return "open";
}

Json aplicar_atajo_global(Invocation& inv) {
  auto atajo = inv.arg<std::string>("atajo");
  registrar_atajo_global(*inv.state.services, atajo);
  return nullptr;
}

}  // namespace

void register_core_commands(Dispatcher& d) {
  d.bind("configure_workspace_tray", configure_workspace_tray);
  d.bind("take_workspace_tray_request", take_workspace_tray_request);
  d.bind("aplicar_atajo_global", aplicar_atajo_global);
}

}  // namespace kav
