#pragma once
// The dashboard extension's account and personalisation for the fake agent: the user
// "ana.garcia" of a five-seat team, her quota, plan catalogue, activity feed, the team
// notice (already accepted) and the workspace's personalisation. Each read can be
// missing the way an older server is.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "base/json.hpp"

namespace kav::test {

struct FakePersonalizacionBackend {
  mutable std::mutex mu;
  Json yo;               // {nombre, usuario, rol}
  Json perfil;           // {plan?, plazas: {contratadas}, cuota: {...}, rutinas: {...}}
  Json planes;           // {planes: [...], plazas}
  Json personalizacion;  // {identidad, preferencias, logo}
  Json aviso;            // {aceptado, version, titulo, texto, boton}
  // Newest first; `ts` in seconds. Pages are cut by the request's limit and cursor (the
  // index of the next event).
  std::vector<Json> actividad;
  // Bytes and content type of the last logo received.
  std::string logo;
  std::string logo_content_type;
  // Status of a missing feature by path ("/kav/perfil", "/kav/planes", …).
  std::map<std::string, int> absent;
};

void seed_personalizacion(FakePersonalizacionBackend& backend);

std::shared_ptr<FakePersonalizacionBackend> install_personalizacion_routes_with_backend(FakeAgent& agent,
                                                                                        bool seed = true);
void install_personalizacion_routes(FakeAgent& agent);

}  // namespace kav::test
