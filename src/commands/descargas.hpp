#pragma once
// The agent's files on this computer: opened with the system, previewed as media, saved
// to Downloads; and attachments uploaded into the agent's file area.
#include <string>
#include <string_view>

namespace kav::descargas {

// The safe local file name for a name or path that comes from the agent.
std::string sanitize_file_name(std::string_view text);
// The n-th candidate name of save_file_to_downloads ("informe (2).pdf", ".env (1)").
std::string nombre_candidato(const std::string& nombre, int n);
// Standard padded Base64, and its strict decoder (nullopt-like: throws std::runtime_error
// with the decoder's complaint).
std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

}  // namespace kav::descargas
