#pragma once
// The connection editor's commands: list, save, delete, activate, export, import.
#include <optional>
#include <string>

#include "core/config.hpp"

namespace kav {

struct AppState;
class Dispatcher;

// The list view: the built-in group first (when it exists), then the stored groups; the
// active id as the request path resolves it.
EndpointGroupsState listed_endpoint_groups(const AppState& state);
EndpointGroupsState listed_endpoint_groups(const AppConfig& config, const std::optional<EndpointGroup>& builtin);

// The changes themselves, on a configuration record (the commands run them under the
// write lock). Each throws CommandError invalid_config with the editor's texts.
namespace endpoint_groups {
// Checks, gives an id when blank, stores (in place or appended); answers the stored group.
EndpointGroup save(AppConfig& config, EndpointGroup group);
void remove(AppConfig& config, const std::string& id, const std::optional<EndpointGroup>& builtin);
void set_active(AppConfig& config, const std::string& id, const std::optional<EndpointGroup>& builtin);
// Merges (or replaces with) the usable groups of `data`; never fails.
void import(AppConfig& config, const EndpointGroupsState& data, bool replace);
// The stored list and the stored active id, as they are.
EndpointGroupsState exported(const AppConfig& config);
}  // namespace endpoint_groups

void register_endpoint_group_commands(Dispatcher& d);

}  // namespace kav
