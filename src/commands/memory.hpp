#pragma once
// The agent's memory documents and the search over past sessions.
#include <string>
#include <string_view>

namespace kav {

class Dispatcher;

// The memory document of a scope. Reading accepts "user", "agent" and "context" (the
// context inspector); writing only "user" and "agent". Anything else throws CommandError
// invalid_config "unknown memory scope: {scope}".
std::string ruta_memoria_lectura(std::string_view scope);
std::string ruta_memoria_escritura(std::string_view scope);

// "/v1/memory/session-search?q=" followed by the query percent-encoded over its UTF-8
// bytes (unreserved bytes stay, a space is "%20").
std::string ruta_busqueda_sesiones(std::string_view query);

void register_memory_commands(Dispatcher& d);

}  // namespace kav
