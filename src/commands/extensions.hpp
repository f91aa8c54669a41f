#pragma once
// Plugins, extensions and the extension hub of the agent. Each command is one request to
// the gateway, whose JSON is passed on unchanged.
namespace kav {

class Dispatcher;

void register_extensions_commands(Dispatcher& d);

}  // namespace kav
