// Endpoint groups: the connections to the agent that the user keeps. The built-in group
// ("vantorel") is never stored, edited or deleted; it can only be made active.
#include "commands/endpoint_groups.hpp"
#include "base/uuid.hpp"
#include "base/text.hpp"


#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "core/config_args.hpp"
#include "core/config_store.hpp"
#include "core/dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "core/state.hpp"

namespace kav {

namespace {

// A field made only of whitespace counts as missing, so a host of "  " is refused just like an
// empty one.
bool blank(std::string_view s) { return trim_ascii(s).empty(); }

// Stores a group in place when its id is known, else at the end.
void upsert(std::vector<EndpointGroup>& groups, EndpointGroup group) {
  // Ids are compared exactly, and a match is overwritten in its own slot, so editing a connection
  // keeps its place in the list and no id is stored twice by this path.
  for (auto& g : groups) {
    if (g.id == group.id) {
      g = std::move(group);
      return;
    }
  }
  groups.push_back(std::move(group));
}

// Looks only at the stored groups; a caller that also accepts the built-in one has to test for it
// separately, as set_active does.
bool has_group(const AppConfig& config, const std::string& id) {
  return std::any_of(config.gateway.groups.begin(), config.gateway.groups.end(),
                     [&](const EndpointGroup& g) { return g.id == id; });
}

}  // namespace

EndpointGroupsState listed_endpoint_groups(const AppConfig& config, const std::optional<EndpointGroup>& builtin) {
  EndpointGroupsState out;
  if (builtin) out.groups.push_back(*builtin);
  out.groups.insert(out.groups.end(), config.gateway.groups.begin(), config.gateway.groups.end());
  // The active id is the resolved one, not the raw stored value, and stays unset when nothing
  // resolves. exported() gives the raw value instead.
  if (auto active = active_endpoint_group(config, builtin)) out.active_group_id = active->id;
  return out;
}

EndpointGroupsState listed_endpoint_groups(const AppState& state) {
  return listed_endpoint_groups(config_snapshot(state), builtin_endpoint_group());
}

namespace endpoint_groups {

// All refusals come before the first write to `config`. change_groups has no rollback, so a check
// added below the writes could leave a half-made change in memory.
EndpointGroup save(AppConfig& config, EndpointGroup group) {
  if (blank(group.dashboard.host)) throw CommandError::invalid_config("Dashboard: falta el DNS/host");
  if (blank(group.gateway.host)) throw CommandError::invalid_config("Gateway: falta el DNS/host");
  if (blank(group.name)) throw CommandError::invalid_config("Falta el nombre de la conexi\u00f3n");
  // Compared after trimming, so the built-in id with spaces around it cannot slip in as a stored
  // group.
  if (trim_ascii(group.id) == kBuiltinGroupId) {
    throw CommandError::invalid_config("el perfil de VantoREL viene con la aplicaci\u00f3n y no se edita");
  }
  if (blank(group.id)) group.id = new_uuid();
  // The flag in the incoming record is not believed: whatever the page sent, a stored group is
  // never marked built-in.
  group.builtin = false;
  // Stores a copy, because the caller still needs the group with its final id as the answer.
  upsert(config.gateway.groups, group);
  // The first connection saved while none is chosen becomes the active one; later saves leave the
  // user's choice alone.
  if (!config.gateway.active_group_id) config.gateway.active_group_id = group.id;
  return group;
}

void remove(AppConfig& config, const std::string& id, const std::optional<EndpointGroup>& builtin) {
  if (trim_ascii(id) == kBuiltinGroupId) {
    throw CommandError::invalid_config("el perfil de VantoREL viene con la aplicaci\u00f3n y no se borra");
  }
  auto& groups = config.gateway.groups;
  // An unknown id erases nothing and raises no error, so deleting the same group twice is harmless
  // to the list.
  groups.erase(std::remove_if(groups.begin(), groups.end(), [&](const EndpointGroup& g) { return g.id == id; }),
               groups.end());
  // Deleting the active group must not leave its id behind. The choice falls to the first group
  // left, then to the built-in one, then to none: with A, B, C stored and A active, removing A
  // activates B, while removing C leaves A active.
  if (config.gateway.active_group_id == id) {
    if (!groups.empty()) {
      config.gateway.active_group_id = groups.front().id;
    } else if (builtin) {
      config.gateway.active_group_id = builtin->id;
    } else {
      config.gateway.active_group_id.reset();
    }
  }
}

void set_active(AppConfig& config, const std::string& id, const std::optional<EndpointGroup>& builtin) {
  // The built-in id is accepted only when a built-in group is present; any other id must already
  // be stored.
  bool accepted = (id == kBuiltinGroupId && builtin.has_value()) || has_group(config, id);
  if (!accepted) throw CommandError::invalid_config(fmt::format("connection profile '{}' not found", echoed(id)));
  config.gateway.active_group_id = id;
}

void import(AppConfig& config, const EndpointGroupsState& data, bool replace) {
  // Clearing first makes the rest of the function the same for both modes: a replacing import is a
  // merge into an empty list, and ends empty when `data` has no usable group.
  if (replace) {
    config.gateway.groups.clear();
    config.gateway.active_group_id.reset();
  }
  // Each group is copied, since `data` is const and the id and flag may change. Unusable groups
  // are skipped without stopping the others. When an id repeats, the last one wins in the first
  // one's slot: A, B, A ends as two groups, with the later A in front.
  for (auto group : data.groups) {
    if (blank(group.dashboard.host) || blank(group.gateway.host) || trim_ascii(group.id) == kBuiltinGroupId) continue;
    group.builtin = false;
    if (blank(group.id)) group.id = new_uuid();
    upsert(config.gateway.groups, std::move(group));
  }
  // Runs after the merge, so the imported choice may name a group that just arrived or one stored
  // before. An id that matches no stored group is ignored, and the current choice stands.
  if (data.active_group_id && has_group(config, *data.active_group_id)) {
    config.gateway.active_group_id = data.active_group_id;
  }
  if (!config.gateway.active_group_id && !config.gateway.groups.empty()) {
    config.gateway.active_group_id = config.gateway.groups.front().id;
  }
}

EndpointGroupsState exported(const AppConfig& config) {
  return EndpointGroupsState{config.gateway.groups, config.gateway.active_group_id};
}

}  // namespace endpoint_groups

namespace {

// Runs `change` on the configuration under the write lock; afterwards, outside the lock,
// forgets the stored credentials when the active connection moved to another address,
// and saves. A change that refuses throws before touching the record: nothing is saved.
template <typename Change>
auto change_groups(const AppState& state, Change&& change) -> decltype(change(std::declval<AppConfig&>())) {
  // Both copies are taken under the same lock as the change, so the difference between them is
  // this change alone and not one made by another thread.
  AppConfig before;
  AppConfig after;
  using Result = decltype(change(std::declval<AppConfig&>()));
  // An optional of void cannot exist, so bool fills the type for changes that answer nothing, and
  // it is then never set.
  std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
  {
    std::unique_lock l(state.config->mu);
    before = state.config->value;
    if constexpr (std::is_void_v<Result>) {
      change(state.config->value);
    } else {
      result.emplace(change(state.config->value));
    }
    after = state.config->value;
  }
  // Compares the two copies rather than the live record, and needs the lock released no less than
  // the save that follows.
  forget_credentials_if_connection_changed(state, before, after);
  save_current_config(state);
  if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

Json list_endpoint_groups_cmd(Invocation& inv) {
  return endpoint_groups_state_to_json(listed_endpoint_groups(inv.state));
}

Json save_endpoint_group_cmd(Invocation& inv) {
  auto group = inv.arg<EndpointGroup>("group");
  // The lambda moves `group` away, which is fine because change_groups runs it exactly once. The
  // stored copy goes back so that the page learns a newly given id.
  auto stored =
      change_groups(inv.state, [&](AppConfig& c) { return endpoint_groups::save(c, std::move(group)); });
  return endpoint_group_to_json(stored);
}

Json delete_endpoint_group_cmd(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  change_groups(inv.state, [&](AppConfig& c) { endpoint_groups::remove(c, id, builtin_endpoint_group()); });
  return nullptr;
}

Json set_active_endpoint_group_cmd(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  change_groups(inv.state, [&](AppConfig& c) { endpoint_groups::set_active(c, id, builtin_endpoint_group()); });
  return nullptr;
}

Json export_endpoint_groups_cmd(Invocation& inv) {
  return endpoint_groups_state_to_json(endpoint_groups::exported(config_snapshot(inv.state)));
}

Json import_endpoint_groups_cmd(Invocation& inv) {
  auto data = inv.arg<EndpointGroupsState>("data");
  auto replace = inv.arg<bool>("replace");
  change_groups(inv.state, [&](AppConfig& c) { endpoint_groups::import(c, data, replace); });
  // Answers with the list as it now stands, not with `data`, so that skipped groups and the
  // resolved active id show in the page.
  return endpoint_groups_state_to_json(listed_endpoint_groups(inv.state));
}

}  // namespace

void register_endpoint_group_commands(Dispatcher& d) {
  d.bind("list_endpoint_groups", list_endpoint_groups_cmd);
  d.bind("save_endpoint_group", save_endpoint_group_cmd);
  d.bind("delete_endpoint_group", delete_endpoint_group_cmd);
  d.bind("set_active_endpoint_group", set_active_endpoint_group_cmd);
  d.bind("export_endpoint_groups", export_endpoint_groups_cmd);
  d.bind("import_endpoint_groups", import_endpoint_groups_cmd);
}

}  // namespace kav
