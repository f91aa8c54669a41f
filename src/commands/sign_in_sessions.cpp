/*
 * Binds three commands to the dashboard's session routes: a read of the list, a delete of one
 * session, and an empty JSON object sent to close the others. All three pass the invocation's stop
 * token to the gateway helpers.
 */
#include "commands/sign_in_sessions.hpp"

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "core/command_error.hpp"
#include "gateway/requests.hpp"

namespace kav {

bool es_id_sesion_abierta(std::string_view id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

namespace {

Json cmd_listar_sesiones_abiertas(Invocation& inv) { return gateway_get_json(inv.state, "/kav/sesiones", inv.stop); }

Json cmd_cerrar_sesion_abierta(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  // This test has to come before the delete, because the id is joined to the path unescaped: hex
  // digits alone cannot form a slash or a percent sign that would alter the route.
  if (!es_id_sesion_abierta(id)) throw CommandError::invalid_config(fmt::format("sesión no válida: {}", id));
  gateway_delete(inv.state, "/kav/sesiones/" + id, inv.stop);
  return nullptr;
}

Json cmd_cerrar_otras_sesiones(Invocation& inv) {
  return gateway_send_json(inv.state, "/kav/sesiones/cerrar-otras", Json::object(), inv.stop);
}

}  // namespace

void register_sesiones_abiertas_commands(Dispatcher& d) {
  d.bind("listar_sesiones_abiertas", cmd_listar_sesiones_abiertas);
  d.bind("cerrar_sesion_abierta", cmd_cerrar_sesion_abierta);
  d.bind("cerrar_otras_sesiones", cmd_cerrar_otras_sesiones);
}

}  // namespace kav
