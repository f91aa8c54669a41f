#pragma once
// The agent's skills and toolsets: listing them and the four skill actions.
#include <string>
#include <string_view>

namespace kav {

class Dispatcher;

// "/v1/skills/{id}/{action}" for enable, disable, install or load (exact spelling);
// otherwise throws CommandError invalid_config "unknown skill action: {action}".
std::string ruta_accion_skill(std::string_view id, std::string_view action);

void register_skills_commands(Dispatcher& d);

}  // namespace kav
