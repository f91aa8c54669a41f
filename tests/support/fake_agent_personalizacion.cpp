/*
 * Answers the account, quota, plan, personalisation, team notice and activity routes from JSON
 * records held in one backend. The reads return the records as they stand at that moment and the
 * POSTs change the same records, so a change shows in the next read. Every handler takes the
 * backend's mutex before touching it, and a GET first looks its path up in `absent`, which lets a
 * test take a feature away after the routes are installed.
 */
#include "fake_agent_personalizacion.hpp"

#include "fake_agent_modes.hpp"

#include <algorithm>

namespace kav::test {

namespace {

Reply detail(const std::string& text, int status) { return Reply::json({{"detail", text}}, status); }

// A plan without a relative use carries "uso_relativo" as null instead of leaving the member out.
// The price is in cents: 2900 stands for 29.00 EUR.
Json plan(const char* slug, const char* nombre, int plazas, std::int64_t tokens, std::optional<double> uso,
          const char* gama, int precio) {
  Json p = {{"slug", slug},
            {"nombre", nombre},
            {"plazas", plazas},
            {"cuota_tokens", tokens},
            {"uso_relativo", uso ? Json(*uso) : Json(nullptr)},
            {"gama_integraciones", gama},
            {"integraciones_destacadas",
             Json::array({Json{{"servicio", "gmail"}, {"nombre", "Gmail"}, {"marca", "gmail"}},
                          Json{{"servicio", "holded"}, {"nombre", "Holded"}, {"marca", "holded"}}})},
            {"precio_centimos", precio},
            {"moneda", "EUR"}};
  return p;
}

}  // namespace

void seed_personalizacion(FakePersonalizacionBackend& b) {
  b.yo = {{"nombre", "Ana García"}, {"usuario", "ana.garcia"}, {"rol", "owner"}};
  // No "plan" of its own: the catalogue's current plan is worked out from the seats.
  b.perfil = {{"plazas", {{"contratadas", 5}}},
              {"cuota", {{"porcentaje", 42.6}, {"ilimitado", false}, {"limite", 4000000}}},
              {"rutinas", {{"tope", 10}, {"frecuencia_min", 3600}}}};
  // Two plans have the five contracted seats; only "equipo" also has the 4000000 tokens that the
  // profile gives as its limit.
  b.planes = {{"plazas", 5},
              {"planes", Json::array({plan("solo", "Solo", 1, 1000000, std::nullopt, "estandar", 2900),
                                      plan("equipo", "Equipo", 5, 4000000, 1.0, "media", 9900),
                                      plan("empresa", "Empresa", 5, 12000000, 3.0, "superior", 24900)})}};
  b.personalizacion = {{"identidad", {{"nombre_asistente", "Kav"}, {"empresa", "Óptica Núñez"}}},
                       {"preferencias", {{"tono", "cercano"}}},
                       {"logo", nullptr}};
  b.aviso = {{"aceptado", true},
             {"version", "2026-11"},
             {"titulo", "Uso responsable"},
             {"texto", "Kav registra en qué conversaciones escribes, no lo que escribes."},
             {"boton", "Entendido"}};
  const std::int64_t base = 1797500000;  // December 2026
  // Must stay newest first, from base + 600 down to base + 100: the activity route cuts its pages
  // in this order and does not sort.
  b.actividad = {
      Json{{"id", "ev-6"}, {"ts", base + 600}, {"tipo", "accion_externa"}, {"session_id", "s-presupuesto"},
           {"nombre", "Ana García"},
           {"datos", {{"servicio", "gmail"}, {"herramienta", "GMAIL_SEND_EMAIL"}, {"objetivo", "compras@opticanunez.es"}}}},
      Json{{"id", "ev-5"}, {"ts", base + 500}, {"tipo", "peticion"}, {"session_id", "s-presupuesto"},
           {"nombre", "Ana García"}, {"datos", {{"titulo", "Presupuesto 2026"}}}},
      Json{{"id", "ev-4"}, {"ts", base + 400}, {"tipo", "peticion"}, {"session_id", "s-presupuesto"},
           {"nombre", "Ana García"}, {"datos", Json::object()}},
      Json{{"id", "ev-3"}, {"ts", base + 300}, {"tipo", "turno_resultado"}, {"session_id", "s-presupuesto"},
           {"nombre", "Ana García"}, {"datos", Json::object()}},
      Json{{"id", "ev-2"}, {"ts", base + 200}, {"tipo", "archivo_subido"}, {"nombre", "Ana García"},
           {"datos", {{"ruta", "/opt/data/work/facturas/F-2025-318.pdf"}}}},
      Json{{"id", "ev-1"}, {"ts", base + 100}, {"tipo", "login"}, {"nombre", "Ana García"},
           {"datos", {{"dispositivo", "Kav en Linux"}}}},
  };
}

std::shared_ptr<FakePersonalizacionBackend> install_personalizacion_routes_with_backend(FakeAgent& agent, bool seed) {
  auto b = std::make_shared<FakePersonalizacionBackend>();
  if (seed) seed_personalizacion(*b);

  // A read of a stored record, or the status of its absence.
  auto read = [&agent, b](const std::string& path, Json FakePersonalizacionBackend::*member) {
    // The handler outlives this call, so it owns copies of the path and the member pointer and
    // shares the backend; `agent` is used only while the routes are being installed.
    agent.on(Role::Dashboard, "GET", path, [b, path, member](const RecordedRequest&) {
      std::lock_guard l(b->mu);
      if (auto it = b->absent.find(path); it != b->absent.end()) return detail("Not Found", it->second);
      // The member pointer picks the record at request time, which is why names, preferences and
      // logos posted later are seen here.
      return Reply::json((*b).*member);
    });
  };
  read("/kav/yo", &FakePersonalizacionBackend::yo);
  read("/kav/perfil", &FakePersonalizacionBackend::perfil);
  read("/kav/planes", &FakePersonalizacionBackend::planes);
  read("/kav/personalizacion", &FakePersonalizacionBackend::personalizacion);

  agent.on(Role::Dashboard, "POST", "/kav/yo/nombre", [b](const RecordedRequest& r) {
    const Json body = r.json();
    if (!body.is_object() || !body.contains("nombre") || !body["nombre"].is_string())
      return detail("falta el nombre", 422);
    std::lock_guard l(b->mu);
    b->yo["nombre"] = body["nombre"];
    return Reply::json({{"ok", true}, {"nombre", body["nombre"]}});
  });
  for (const char* member : {"preferencias", "identidad"}) {
    // Capturing the bare pointer is fine: it points to a string literal, which lasts as long as
    // the program.
    agent.on(Role::Dashboard, "POST", std::string("/kav/") + member, [b, member](const RecordedRequest& r) {
      const Json body = r.json();
      if (!body.is_object()) return detail("se esperaba un objeto JSON", 422);
      std::lock_guard l(b->mu);
      // The body replaces the whole section and is not merged: posting only "empresa" to the
      // identity drops the seeded "nombre_asistente".
      b->personalizacion[member] = body;
      return Reply::json({{"ok", true}, {member, body}});
    });
  }
  agent.on(Role::Dashboard, "POST", "/kav/branding/logo", [b](const RecordedRequest& r) {
    if (r.body.empty()) return detail("logo vacío", 422);
    std::lock_guard l(b->mu);
    b->logo = r.body;
    // A request without the header is kept as an empty content type, so the value always belongs
    // to the bytes stored beside it.
    b->logo_content_type = r.header("Content-Type").value_or("");
    b->personalizacion["logo"] = "/kav/branding/logo.png";
    return Reply::json({{"ok", true}, {"url", "/kav/branding/logo.png"}, {"bytes", r.body.size()}});
  });

  agent.on(Role::Dashboard, "GET", "/kav/aviso-equipo", [b](const RecordedRequest& r) {
    std::lock_guard l(b->mu);
    if (auto it = b->absent.find("/kav/aviso-equipo"); it != b->absent.end()) return detail("Not Found", it->second);
    // Works on a copy, so the language echoed to one request does not stay in the shared notice.
    Json aviso = b->aviso;
    aviso["idioma"] = r.query_param("idioma").value_or("");
    return Reply::json(aviso);
  });
  agent.on(Role::Dashboard, "POST", "/kav/aviso-equipo/aceptar", [b](const RecordedRequest& r) {
    const Json body = r.json();
    std::lock_guard l(b->mu);
    // Acceptance counts only for the version in force: with the seeded notice the body must carry
    // "2026-11"; another version, or a body that is no object, answers 409 and leaves the notice
    // unchanged.
    if (!body.is_object() || body.value("version", "") != b->aviso.value("version", ""))
      return detail("versión distinta", 409);
    b->aviso["aceptado"] = true;
    return Reply::json({{"ok", true}});
  });

  agent.on(Role::Dashboard, "GET", "/kav/actividad", [b](const RecordedRequest& r) {
    std::lock_guard l(b->mu);
    if (auto it = b->absent.find("/kav/actividad"); it != b->absent.end()) return detail("Not Found", it->second);
    std::size_t limite = 50;
    std::size_t desde = 0;
    try {
      if (auto v = r.query_param("limite")) limite = std::stoul(*v);
      // A negative cursor starts at the first event; text that is no number, or one too large,
      // throws and becomes the 422 below.
      if (auto v = r.query_param("cursor")) desde = static_cast<std::size_t>(std::max(0L, std::stol(*v)));
    } catch (const std::exception&) {
      return detail("consulta no válida", 422);
    }
    const std::string tipo = r.query_param("tipo").value_or("");
    // The type filter comes before the paging, so a cursor counts matching events only and must be
    // sent back with the same "tipo".
    std::vector<Json> filtrados;
    for (const auto& e : b->actividad)
      if (tipo.empty() || e.value("tipo", "") == tipo) filtrados.push_back(e);
    Json page = {{"eventos", Json::array()}};
    // With the six seeded events and limite=4, the first page holds indexes 0 to 3 and "siguiente"
    // 4; cursor=4 then gives the last two and no "siguiente", since 4 + 4 is past 6. A cursor
    // beyond the end gives an empty page.
    for (std::size_t i = desde; i < filtrados.size() && i < desde + limite; ++i) page["eventos"].push_back(filtrados[i]);
    // The last page has no "siguiente" at all.
    if (desde + limite < filtrados.size()) page["siguiente"] = desde + limite;
    return Reply::json(page);
  });
  return b;
}

void install_personalizacion_routes(FakeAgent& agent) {
  auto b = install_personalizacion_routes_with_backend(agent, true);
  // The mode is read once, here, so it has to be set before the routes are installed; changing it
  // later has no effect on this backend.
  if (!fake_agent_modes().assistant_editable) return;
  // The handlers are already registered and share the backend, so these additions take the lock,
  // unlike the seeding.
  std::lock_guard l(b->mu);
  b->personalizacion["permisos"] = {{"puede_editar", true}};
  b->personalizacion["reglas"] = {
      {"identidad",
       {{"nombre", {{"tipo", "texto"}, {"requerido", true}, {"max", 40}, {"una_linea", true}}},
        {"rol", {{"tipo", "texto"}, {"max", 90}}},
        {"tratamiento", {{"tipo", "enum"}, {"valores", {"tu", "usted"}}}},
        {"tono", {{"tipo", "lista_enum"}, {"valores", {"cercano", "formal", "directo", "conciso"}}, {"max_elementos", 3}}}}}};
}

KAV_FAKE_AGENT_ROUTES(personalizacion, install_personalizacion_routes)

}  // namespace kav::test
