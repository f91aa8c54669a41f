/*
 * Lists, connects and disconnects outside services through one gateway route. The list wraps the
 * server's answer with an availability flag, while connecting and disconnecting append a validated
 * service name to the same route and let each error through.
 */
#include "commands/integraciones.hpp"

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "core/command_error.hpp"
#include "gateway/requests.hpp"

namespace kav {

namespace {

constexpr const char* kIntegracionesPath = "/kav/integraciones";

bool servicio_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Validation comes before the name enters the route; with only "a"-"z" and "0"-"9" left, it cannot
// add a segment or a query and needs no encoding.
std::string servicio_path(std::string_view servicio) {
  return fmt::format("{}/{}", kIntegracionesPath, validar_servicio(servicio));
}

Json cmd_listar_integraciones(Invocation& inv) {
  try {
    return respuesta_disponible(gateway_get_json(inv.state, kIntegracionesPath, inv.stop));
  } catch (const CommandError& e) {
    // A dashboard without the extension (or one that has it switched off for now).
    if (e.kind() == ErrorKind::GatewayResponse && (e.status() == 404 || e.status() == 405 || e.status() == 503))
      return respuesta_no_disponible();
    throw;
  }
}

Json cmd_conectar_integracion(Invocation& inv) {
  const std::string path = servicio_path(inv.arg<std::string>("servicio"));
  return gateway_send_json(inv.state, path, Json::object(), inv.stop);
}

Json cmd_desconectar_integracion(Invocation& inv) {
  const std::string path = servicio_path(inv.arg<std::string>("servicio"));
  gateway_delete(inv.state, path, inv.stop);
  return nullptr;
}

}  // namespace

std::string validar_servicio(std::string_view servicio) {
  bool ok = !servicio.empty() && servicio.size() <= kMaxServicioBytes;
  // Goes byte by byte, so an accented letter fails on its UTF-8 bytes: "agenda2" passes, "Agenda"
  // and "mi-agenda" do not.
  for (char c : servicio) ok = ok && servicio_char(c);
  if (!ok) throw CommandError::invalid_config(fmt::format("servicio no válido: {}", servicio));
  return std::string(servicio);
}

Json respuesta_disponible(Json datos) {
  Json out = Json::object();
  out["disponible"] = true;
  // The server's data stays nested, so its own members cannot clash with `disponible`.
  out["datos"] = std::move(datos);
  return out;
}

Json respuesta_no_disponible() {
  Json out = Json::object();
  out["disponible"] = false;
  return out;
}

void register_integraciones_commands(Dispatcher& d) {
  d.bind("listar_integraciones", cmd_listar_integraciones);
  d.bind("conectar_integracion", cmd_conectar_integracion);
  d.bind("desconectar_integracion", cmd_desconectar_integracion);
}

}  // namespace kav
