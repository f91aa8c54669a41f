#pragma once
// The connection editor's commands: list, save, delete, activate, export, import.
#include <optional>

#include "config.hpp"

namespace kav {

struct AppState;
class Dispatcher;

// The list view: the built-in group first (when it exists), then the stored groups; the
// active id as the request path resolves it.
EndpointGroupsState listed_endpoint_groups(const AppState& state);
EndpointGroupsState listed_endpoint_groups(const AppConfig& config, const std::optional<EndpointGroup>& builtin);

void register_endpoint_group_commands(Dispatcher& d);

}  // namespace kav
