#pragma once
// Outside services the agent can be connected to, served by the program's own dashboard
// extension. A dashboard without the extension is not an error for the list: the feature
// is reported as unavailable instead.
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kav {

class Dispatcher;

inline constexpr std::size_t kMaxServicioBytes = 40;

// The name itself when it holds 1 to 40 bytes of "a"-"z" and "0"-"9"; otherwise throws
// CommandError invalid_config "servicio no válido: {name}".
std::string validar_servicio(std::string_view servicio);

// The shared answer of optional server features: {"disponible": true, "datos": …} or,
// when unavailable, {"disponible": false} with no `datos` member at all.
Json respuesta_disponible(Json datos);
Json respuesta_no_disponible();

void register_integraciones_commands(Dispatcher& d);

}  // namespace kav
