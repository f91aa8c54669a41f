#pragma once
// Registering an uploaded file as belonging to its conversation, when the server's
// retention policy asks for it, so that deleting the conversation deletes the file too.
#include <optional>
#include <stop_token>
#include <string>

namespace kav {
struct AppState;

// Succeeds without a session, without retention support and with a policy that does not
// ask for it; otherwise fails only with CommandError::file_registration().
void registrar_propiedad_archivos(const AppState& state, const std::string& ruta,
                                  const std::optional<std::string>& session_id, std::stop_token stop = {});

}  // namespace kav
