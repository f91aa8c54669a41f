/*
 * Turns three memory commands into gateway requests: reading a memory document, writing one, and
 * searching past sessions. Each handler takes its arguments, has a ruta_ function build the path,
 * and returns the gateway's JSON unchanged.
 */
#include "commands/memory.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/dispatcher.hpp"
#include "core/command_error.hpp"
#include "gateway/http.hpp"
#include "gateway/requests.hpp"

namespace kav {

namespace {

Json cmd_get_memory(Invocation& inv) {
  const auto scope = inv.arg<std::optional<std::string>>("scope");
  // Without a scope the agent's own document is read; writing has no such default.
  return gateway_get_json(inv.state, ruta_memoria_lectura(scope.value_or("agent")), inv.stop);
}

Json cmd_update_memory(Invocation& inv) {
  // The path is built first, so an unknown scope throws before anything is sent.
  const std::string path = ruta_memoria_escritura(inv.arg<std::string>("scope"));
  return gateway_send_json(inv.state, path, inv.arg<Json>("body"), inv.stop);
}

Json cmd_session_search(Invocation& inv) {
  return gateway_get_json(inv.state, ruta_busqueda_sesiones(inv.arg<std::string>("query")), inv.stop);
}

}  // namespace

std::string ruta_memoria_lectura(std::string_view scope) {
  if (scope == "context") return "/v1/memory/context-inspector";
  // Every other scope is settled by the write path, so both directions share one list and one
  // error; only "context" is read-only.
  return ruta_memoria_escritura(scope);
}

std::string ruta_memoria_escritura(std::string_view scope) {
  if (scope == "user") return "/v1/memory/user";
  if (scope == "agent") return "/v1/memory/agent";
  throw CommandError::invalid_config(fmt::format("unknown memory scope: {}", scope));
}

std::string ruta_busqueda_sesiones(std::string_view query) {
  return "/v1/memory/session-search?q=" + http::encode_query_value(query);
}

void register_memory_commands(Dispatcher& d) {
  d.bind("get_memory", cmd_get_memory);
  d.bind("update_memory", cmd_update_memory);
  d.bind("session_search", cmd_session_search);
}

}  // namespace kav
