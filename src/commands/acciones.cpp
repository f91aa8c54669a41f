/*
 * Carries decisions about waiting actions, and standing decisions per tool, from the command
 * dispatcher to the gateway and back. The handlers take their arguments from the Invocation,
 * refuse an unknown decision word before anything is sent, and hand inv.stop to the request so
 * that it can be cancelled. The two reading commands turn a missing endpoint into an empty result;
 * other failures go on to the caller as they were thrown.
 */
#include "commands/acciones.hpp"

#include <fmt/format.h>

#include "base/form_encoding.hpp"
#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "gateway/requests.hpp"

namespace kav {

bool es_decision_de_accion(std::string_view decision) {
  return decision == "una_vez" || decision == "siempre" || decision == "no";
}

bool es_decision_de_politica(std::string_view decision) { return decision == "siempre" || decision == "no"; }

std::string segmento_de_accion(std::string_view id) {
  // The encoding leaves dots as they are, so path_segment is called here just for its exception;
  // its result is not needed.
  if (id == "." || id == "..") (void)path_segment(id);  // throws its invalid_config refusal
  return form_urlencode(id);
}

namespace {

// A 404 or 405 is read as a server that does not offer the endpoint. Other statuses, such as 500,
// are real failures, and the callers rethrow them.
bool feature_absent(const CommandError& e) {
  return e.kind() == ErrorKind::GatewayResponse && (e.status() == 404 || e.status() == 405);
}

CommandError decision_desconocida() { return CommandError::invalid_config("decisión desconocida"); }

Json cmd_leer_acciones_pendientes(Invocation& inv) {
  Json answer;
  try {
    answer = gateway_get_json(inv.state, "/kav/acciones/pendientes", inv.stop);
  } catch (const CommandError& e) {
    if (feature_absent(e)) return Json::array();
    throw;
  }
  // An answer of another shape reads like an absent feature: an empty list, not an error.
  if (!answer.is_object()) return Json::array();
  auto it = answer.find("pendientes");
  if (it == answer.end()) return Json::array();
  return std::move(*it);
}

Json cmd_decidir_accion(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  auto decision = inv.arg<std::string>("decision");
  if (!es_decision_de_accion(decision)) throw decision_desconocida();
  Json body = Json::object();
  body["decision"] = decision;
  return gateway_send_json(inv.state, fmt::format("/kav/acciones/{}/decision", segmento_de_accion(id)), body, inv.stop);
}

Json cmd_pedir_siempre(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  return gateway_send_json(inv.state, fmt::format("/kav/acciones/{}/pedir-siempre", segmento_de_accion(id)),
                           Json::object(), inv.stop);
}

Json cmd_leer_politicas(Invocation& inv) {
  Json answer;
  try {
    answer = gateway_get_json(inv.state, "/kav/politicas", inv.stop);
  } catch (const CommandError& e) {
    // null instead of an empty list lets the caller tell a server without policies from one that
    // has none saved.
    if (feature_absent(e)) return nullptr;
    throw;
  }
  if (!answer.is_object()) return nullptr;
  auto it = answer.find("politicas");
  if (it == answer.end()) return nullptr;
  return std::move(*it);
}

Json cmd_guardar_politica(Invocation& inv) {
  auto herramienta = inv.arg<std::string>("herramienta");
  auto decision = inv.arg<std::string>("decision");
  if (!es_decision_de_politica(decision)) throw decision_desconocida();
  Json body = Json::object();
  body["herramienta"] = herramienta;
  body["decision"] = decision;
  return gateway_send_json(inv.state, "/kav/politicas", body, inv.stop);
}

Json cmd_borrar_politica(Invocation& inv) {
  auto herramienta = inv.arg<std::string>("herramienta");
  // Here the tool name is part of the path and needs encoding; guardar_politica sends it in the
  // body as it is.
  gateway_delete(inv.state, fmt::format("/kav/politicas/{}", segmento_de_accion(herramienta)), inv.stop);
  return nullptr;
}

}  // namespace

void register_acciones_commands(Dispatcher& d) {
  d.bind("leer_acciones_pendientes", cmd_leer_acciones_pendientes);
  d.bind("decidir_accion", cmd_decidir_accion);
  d.bind("pedir_siempre", cmd_pedir_siempre);
  d.bind("leer_politicas", cmd_leer_politicas);
  d.bind("guardar_politica", cmd_guardar_politica);
  d.bind("borrar_politica", cmd_borrar_politica);
}

}  // namespace kav
