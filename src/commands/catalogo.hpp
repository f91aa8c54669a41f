#pragma once
// The agent's catalogue (plugins, extensions, the extension hub, skills, toolsets) and its
// memory with the search over past sessions. The commands are thin: one request to the
// gateway each, the gateway's JSON passed on unchanged.
#include <string>
#include <string_view>

namespace kav {

class Dispatcher;

// "/v1/skills/{id}/{action}" for enable, disable, install or load (exact spelling);
// otherwise throws CommandError invalid_config "unknown skill action: {action}".
std::string ruta_accion_skill(std::string_view id, std::string_view action);

// The memory document of a scope. Reading accepts "user", "agent" and "context" (the
// context inspector); writing only "user" and "agent". Anything else throws CommandError
// invalid_config "unknown memory scope: {scope}".
std::string ruta_memoria_lectura(std::string_view scope);
std::string ruta_memoria_escritura(std::string_view scope);

// "/v1/memory/session-search?q=" followed by the query percent-encoded over its UTF-8
// bytes (unreserved bytes stay, a space is "%20").
std::string ruta_busqueda_sesiones(std::string_view query);

void register_catalogo_commands(Dispatcher& d);

}  // namespace kav
