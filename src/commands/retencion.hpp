#pragma once
// The server's retention policy and the deletion of a conversation together with the
// work files that belong to it: a preview with a token, then the confirmation.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kav {

struct AppState;
class Dispatcher;

// Each record reads from a JSON object (any key order, unknown keys ignored, every
// field required) or from an array of exactly its fields in declaration order, and
// throws std::runtime_error with the reader's complaint ("missing field `days`").
// `to_json` writes the fields in declaration order.

struct PoliticaRetencion {
  std::uint32_t version = 0;
  bool enabled = false;
  std::uint32_t days = 0;
  std::string scope;
  std::string mode;
  bool session_file_cleanup = false;
  bool ownership_registration = false;

  static PoliticaRetencion from_json(const Json& v);
  Json to_json() const;
  // Version 1, scope "work", mode "modified_age", 60 days; the three flags may be anything.
  bool supported() const;
};

struct ArchivoBorrado {
  std::string path;
  std::uint64_t bytes = 0;
};

struct VistaBorrado {
  std::uint32_t version = 0;
  std::string session_id;
  std::string token;
  double expires_at = 0;
  std::vector<ArchivoBorrado> files;
  std::uint64_t preserved_shared = 0;
  std::uint64_t preserved_unknown = 0;
  bool active = false;

  static VistaBorrado from_json(const Json& v);
  Json to_json() const;
};

struct ArchivoFallido {
  std::string path;
};

struct ResultadoBorrado {
  bool ok = false;
  bool session_deleted = false;
  std::uint64_t deleted_files = 0;
  std::vector<ArchivoFallido> failed_files;
  std::uint64_t preserved_shared = 0;
  std::uint64_t preserved_unknown = 0;

  static ResultadoBorrado from_json(const Json& v);
  Json to_json() const;
};

inline constexpr std::size_t kMaxSessionIdBytes = 200;
inline constexpr std::size_t kMaxDeletionTokenBytes = 4096;

// 1 to 200 bytes of ASCII letters, digits, "-" and "_".
bool es_id_sesion_valido(std::string_view id);
// The conversation's deletion path "/kav/conversaciones/{id}/borrado", or throws
// CommandError internal "invalid_session_id".
std::string validar_id_sesion(std::string_view id);

// What the checks of the preview accept: version 1, the very session asked for, a
// token, a conversation that is not running.
bool vista_aceptable(const VistaBorrado& vista, std::string_view requested_id);

// The supported policy, or nothing (logged as the rules say); never throws.
std::optional<PoliticaRetencion> politica_retencion(const AppState& state, std::stop_token stop = {});
VistaBorrado preparar_borrado_conversacion(const AppState& state, const std::string& id, std::stop_token stop = {});
ResultadoBorrado borrar_conversacion_archivos(const AppState& state, const std::string& id, const std::string& token,
                                              std::stop_token stop = {});

void register_retencion_commands(Dispatcher& d);

}  // namespace kav
