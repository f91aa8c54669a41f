#pragma once
// One registration function per command group; each binds its bodies to the table.
namespace kav {
class Dispatcher;
void register_config_commands(Dispatcher& d);   // commands/config.cpp
void register_core_commands(Dispatcher& d);     // commands/core.cpp (tray request, work folders, shortcut)
}  // namespace kav
