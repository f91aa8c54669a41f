/*
 * Serves a catalogue of sign-in services from one mutex-guarded backend that the three dashboard
 * handlers share. A POST marks a service "pendiente" and files a countdown in `pending`; reads of
 * the list run that countdown down, so a connection is paced by requests and not by time. A DELETE
 * sets the service back and drops its countdown. Each handler answers the `absent` status first,
 * and the two that write check `puede_gestionar` before they look at the service.
 */
#include "fake_agent_integraciones.hpp"

#include <algorithm>

namespace kav::test {

namespace {

Reply refusal(const char* codigo, int status) { return Reply::json({{"codigo", codigo}, {"detail", codigo}}, status); }

// The pointer goes into `servicios`, so it holds only while the caller keeps the lock and the
// vector is not resized; null when no entry has the id.
Json* find_servicio(FakeIntegracionesBackend& b, const std::string& id) {
  for (auto& s : b.servicios)
    if (s.value("servicio", "") == id) return &s;
  return nullptr;
}

// A read of the list lets the connections in progress move on; the ones whose time came
// are connected.
void advance_pending(FakeIntegracionesBackend& b) {
  for (auto it = b.pending.begin(); it != b.pending.end();) {
    // With 2 stored by the connect, the first read leaves 1 and still shows "pendiente"; the
    // second reaches 0 and already answers "conectado", because the list is built after this step.
    if (--it->second > 0) {
      ++it;
      continue;
    }
    if (Json* s = find_servicio(b, it->first)) (*s)["estado"] = "conectado";
    // The entry goes even when its service is no longer listed; erase returns the next element, so
    // the loop must not advance again.
    it = b.pending.erase(it);
  }
}

}  // namespace

void seed_integraciones(FakeIntegracionesBackend& b) {
  b.servicios = {
      Json{{"servicio", "gmail"}, {"nombre", "Gmail"}, {"categoria", "correo"}, {"estado", "desconectado"},
           {"nivel", "publico"}, {"incluida", true}},
      Json{{"servicio", "googledrive"}, {"nombre", "Google Drive"}, {"categoria", "documentos"},
           {"estado", "conectado"}, {"nivel", "lectura"}, {"incluida", true}},
      // No brand key: the tile falls back to the service id.
      Json{{"servicio", "stripe"}, {"nombre", "Stripe"}, {"categoria", "pagos"}, {"estado", "reconectar"},
           {"nivel", "dinero"}, {"incluida", true}},
      // A category the application does not know, and a plan that lacks it.
      Json{{"servicio", "salesforce"}, {"nombre", "Salesforce"}, {"categoria", "ventas"}, {"marca", "salesforce"},
           {"estado", "desconectado"}, {"nivel", "lectura"}, {"incluida", false}},
  };
}

std::shared_ptr<FakeIntegracionesBackend> install_integraciones_routes_with_backend(FakeAgent& agent, bool seed) {
  auto b = std::make_shared<FakeIntegracionesBackend>();
  if (seed) seed_integraciones(*b);
  b->dashboard_base = agent.dashboard_base();

  agent.on(Role::Dashboard, "GET", "/kav/integraciones", [b](const RecordedRequest&) {
    std::lock_guard l(b->mu);
    if (b->absent) return Reply::json({{"detail", "Not Found"}}, *b->absent);
    advance_pending(*b);
    return Reply::json({{"servicios", b->servicios}, {"puede_gestionar", b->puede_gestionar}});
  });
  agent.on(Role::Dashboard, "POST", "/kav/integraciones/*", [b](const RecordedRequest& r) {
    const std::string id = r.params.at(0);
    std::lock_guard l(b->mu);
    if (b->absent) return Reply::json({{"detail", "Not Found"}}, *b->absent);
    if (!b->puede_gestionar) return refusal("solo-titular", 403);
    Json* s = find_servicio(*b, id);
    if (!s) return Reply::json({{"detail", "servicio desconocido"}}, 404);
    // An entry without "incluida" counts as part of the plan.
    if (!s->value("incluida", true)) return refusal("plan_insuficiente", 402);
    if (s->value("estado", "") == "conectado") return refusal("ya-conectado", 409);
    b->actions.push_back("conectar " + id);
    (*s)["estado"] = "pendiente";
    // A setting of 0 or less is stored as 1, so the POST itself answers a pending connection and
    // the next read of the list completes it.
    b->pending[id] = std::max(1, b->reads_until_connected);
    return Reply::json({{"url", b->dashboard_base + "/kav/integraciones/" + id + "/autorizar"}});
  });
  agent.on(Role::Dashboard, "DELETE", "/kav/integraciones/*", [b](const RecordedRequest& r) {
    const std::string id = r.params.at(0);
    std::lock_guard l(b->mu);
    if (b->absent) return Reply::json({{"detail", "Not Found"}}, *b->absent);
    if (!b->puede_gestionar) return refusal("solo-titular", 403);
    Json* s = find_servicio(*b, id);
    if (!s) return Reply::json({{"detail", "servicio desconocido"}}, 404);
    b->actions.push_back("desconectar " + id);
    (*s)["estado"] = "desconectado";
    // Without this, a later read of the list would turn the service just disconnected into
    // "conectado".
    b->pending.erase(id);
    return Reply::status_only(204);
  });
  return b;
}

void install_integraciones_routes(FakeAgent& agent) { install_integraciones_routes_with_backend(agent, true); }

KAV_FAKE_AGENT_ROUTES(integraciones, install_integraciones_routes)

}  // namespace kav::test
