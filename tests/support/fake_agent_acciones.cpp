/*
 * Serves the dashboard's pending actions, tool policies and open sessions from lists held in
 * memory. Each install function makes a backend, fills it when asked, registers handlers that
 * share ownership of it and hands it back, so that a test can read or change the state behind the
 * routes. A handler takes the backend's mutex and answers the configured status when the feature
 * is marked absent, before it touches the lists. Deciding an action with "siempre" writes a policy
 * for each of its tools, which the policy routes then list.
 */
#include "fake_agent_acciones.hpp"

#include <algorithm>

namespace kav::test {

namespace {

Reply detail(const std::string& text, int status) { return Reply::json({{"detail", text}}, status); }

// Removes only the first object whose `key` member equals `value` and tells whether there was one.
// A missing member reads as "". The list has no lock of its own, so callers hold the backend's
// mutex.
bool erase_by(std::vector<Json>& list, const char* key, const std::string& value) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Json& o) { return o.value(key, "") == value; });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

}  // namespace

// Replaces both lists without locking, so it has to run before the routes can be called, as the
// install function does.
void seed_acciones(FakeAccionesBackend& b) {
  // A lone string in inner braces becomes a one-element array, the shape the decision route
  // indexes for the service.
  b.pendientes = {
      Json{{"tipo", "accion_pendiente"},
           {"id", "acc-7f3a"},
           {"servicios", {"gmail"}},
           {"herramientas", {"gmail_send_message"}},
           {"objetivo", "Enviar el presupuesto a Óptica Núñez"},
           {"contenido", {{"para", "compras@opticanunez.es"}, {"asunto", "Presupuesto 2026"}}},
           {"solicitante", "ana.garcia"},
           {"caduca_en", 170}},
      // A routine's action that moves money, without an expiry of its own.
      Json{{"tipo", "accion_pendiente"},
           {"id", "acc-91bc"},
           {"servicios", {"holded"}},
           {"herramientas", {"holded_pay_invoice"}},
           {"objetivo", "Pagar la factura F-2025-318"},
           {"dinero", true},
           {"solicitante", nullptr}},
  };
  b.politicas = {Json{{"herramienta", "gmail_create_draft"}, {"servicio", "gmail"}, {"decision", "siempre"}},
                 Json{{"herramienta", "wordpress_publish_post"}, {"servicio", "wordpress"}, {"decision", "no"}}};
}

// Exactly one session is "actual", the one the close routes keep. From this seed, closing the
// others removes two.
void seed_sesiones_abiertas(FakeSesionesAbiertasBackend& b) {
  b.sesiones = {
      Json{{"id", "3f9a0c1d2b4e5f60"}, {"dispositivo", "Kav en Linux"}, {"actual", true},
           {"ultimo_uso", "2026-12-17T09:58:00Z"}, {"recordada", true}},
      Json{{"id", "a1b2c3d4e5f60718"}, {"dispositivo", "Chrome en Windows"}, {"actual", false},
           {"ultimo_uso", "2026-12-15T17:20:00Z"}, {"recordada", false}},
      Json{{"id", "0badc0ffee123456"}, {"dispositivo", "Safari en iOS"}, {"actual", false},
           {"ultimo_uso", "2026-11-30T12:00:00Z"}, {"recordada", true}},
  };
}

std::shared_ptr<FakeAccionesBackend> install_acciones_routes_with_backend(FakeAgent& agent, bool seed) {
  auto b = std::make_shared<FakeAccionesBackend>();
  if (seed) seed_acciones(*b);

  agent.on(Role::Dashboard, "GET", "/kav/acciones/pendientes", [b](const RecordedRequest&) {
    std::lock_guard l(b->mu);
    if (b->acciones_absent) return detail("Not Found", *b->acciones_absent);
    return Reply::json({{"pendientes", b->pendientes}});
  });
  agent.on(Role::Dashboard, "POST", "/kav/acciones/*/decision", [b](const RecordedRequest& r) {
    const std::string id = r.params.at(0);
    const Json body = r.json();
    std::lock_guard l(b->mu);
    if (b->acciones_absent) return detail("Not Found", *b->acciones_absent);
    auto it = std::find_if(b->pendientes.begin(), b->pendientes.end(),
                           [&](const Json& a) { return a.value("id", "") == id; });
    // Deciding removes the action, so a second decision on the same id gets 409, as an unknown id
    // does.
    if (it == b->pendientes.end()) return detail("no_pendiente", 409);
    const std::string decision = body.is_object() ? body.value("decision", "") : "";
    if (decision == "siempre") {
      // For "acc-7f3a" this stores {gmail_send_message, gmail, siempre}. With several services,
      // each tool is filed under the first.
      const std::string servicio = (*it)["servicios"].empty() ? "" : (*it)["servicios"][0].get<std::string>();
      for (const auto& h : (*it)["herramientas"]) {
        erase_by(b->politicas, "herramienta", h.get<std::string>());
        b->politicas.push_back({{"herramienta", h}, {"servicio", servicio}, {"decision", "siempre"}});
      }
    }
    // Erasing comes last because `it` points into the list and the policy loop reads through it.
    // Decisions other than "siempre" are only recorded.
    b->decididas[id] = decision;
    b->pendientes.erase(it);
    return Reply::json({{"ok", true}, {"id", id}, {"decision", decision}});
  });
  agent.on(Role::Dashboard, "POST", "/kav/acciones/*/pedir-siempre", [b](const RecordedRequest& r) {
    const std::string id = r.params.at(0);
    std::lock_guard l(b->mu);
    if (b->acciones_absent) return detail("Not Found", *b->acciones_absent);
    if (!r.json().is_object()) return detail("se esperaba un objeto JSON", 422);
    // The id is logged without looking it up: the action stays pending, no policy changes, and a
    // repeated request is logged again.
    b->pedidas_siempre.push_back(id);
    return Reply::json({{"ok", true}, {"pedida", true}});
  });

  agent.on(Role::Dashboard, "GET", "/kav/politicas", [b](const RecordedRequest&) {
    std::lock_guard l(b->mu);
    if (b->politicas_absent) return detail("Method Not Allowed", *b->politicas_absent);
    return Reply::json({{"politicas", b->politicas}});
  });
  agent.on(Role::Dashboard, "POST", "/kav/politicas", [b](const RecordedRequest& r) {
    const Json body = r.json();
    std::lock_guard l(b->mu);
    if (b->politicas_absent) return detail("Method Not Allowed", *b->politicas_absent);
    // The presence check has to come before the index, since `body` is const and indexing a const
    // object needs an existing key.
    if (!body.is_object() || !body.contains("herramienta") || !body["herramienta"].is_string())
      return detail("falta la herramienta", 422);
    const std::string h = body["herramienta"];
    erase_by(b->politicas, "herramienta", h);
    // "gmail_create_draft" gives the service "gmail"; a name without "_" is used whole.
    Json p = {{"herramienta", h}, {"servicio", h.substr(0, h.find('_'))}, {"decision", body.value("decision", "")}};
    b->politicas.push_back(p);
    return Reply::json({{"ok", true}, {"politica", p}});
  });
  agent.on(Role::Dashboard, "DELETE", "/kav/politicas/*", [b](const RecordedRequest& r) {
    std::lock_guard l(b->mu);
    if (b->politicas_absent) return detail("Method Not Allowed", *b->politicas_absent);
    if (!erase_by(b->politicas, "herramienta", r.params.at(0))) return detail("no existe esa política", 404);
    // A body that is not JSON: the command does not read it.
    return Reply::text("borrada", "text/plain");
  });
  return b;
}

std::shared_ptr<FakeSesionesAbiertasBackend> install_sesiones_abiertas_routes_with_backend(FakeAgent& agent,
                                                                                          bool seed) {
  auto b = std::make_shared<FakeSesionesAbiertasBackend>();
  if (seed) seed_sesiones_abiertas(*b);
  agent.on(Role::Dashboard, "GET", "/kav/sesiones", [b](const RecordedRequest&) {
    std::lock_guard l(b->mu);
    if (b->absent) return detail("Not Found", *b->absent);
    return Reply::json({{"sesiones", b->sesiones}});
  });
  agent.on(Role::Dashboard, "DELETE", "/kav/sesiones/*", [b](const RecordedRequest& r) {
    std::lock_guard l(b->mu);
    if (b->absent) return detail("Not Found", *b->absent);
    const std::string id = r.params.at(0);
    auto it = std::find_if(b->sesiones.begin(), b->sesiones.end(), [&](const Json& s) { return s.value("id", "") == id; });
    // An unknown id must be turned away before the next check reads through `it`.
    if (it == b->sesiones.end()) return detail("sesión no encontrada", 404);
    if (it->value("actual", false)) return detail("no se puede cerrar la sesión actual", 409);
    b->sesiones.erase(it);
    return Reply::status_only(204);
  });
  agent.on(Role::Dashboard, "POST", "/kav/sesiones/cerrar-otras", [b](const RecordedRequest& r) {
    std::lock_guard l(b->mu);
    if (b->absent) return detail("Not Found", *b->absent);
    if (!r.json().is_object()) return detail("se esperaba un objeto JSON", 422);
    const auto before = b->sesiones.size();
    std::erase_if(b->sesiones, [](const Json& s) { return !s.value("actual", false); });
    return Reply::json({{"ok", true}, {"cerradas", before - b->sesiones.size()}});
  });
  return b;
}

// The returned pointer can be dropped, because the handlers hold their own copies of it.
void install_acciones_routes(FakeAgent& agent) { install_acciones_routes_with_backend(agent, true); }
void install_sesiones_abiertas_routes(FakeAgent& agent) { install_sesiones_abiertas_routes_with_backend(agent, true); }

// Static registrars add both sets during static initialization, for install_registered_routes() to
// find. The macro supplies its own semicolon.
KAV_FAKE_AGENT_ROUTES(acciones, install_acciones_routes)
KAV_FAKE_AGENT_ROUTES(sesiones_abiertas, install_sesiones_abiertas_routes)

}  // namespace kav::test
