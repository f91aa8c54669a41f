#pragma once
// The agent's files on this computer: opened with the system, previewed as media, saved
// to Downloads; and attachments uploaded into the agent's file area.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/partial_downloads.hpp"

namespace kav {
struct AppState;
}

namespace kav::descargas {

// The longest name of one path component on the file systems the files go to.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The safe local file name for a name or path that comes from the agent: no controls,
// reserved characters or direction marks, and at most kMaxFileNameBytes bytes (a longer
// name loses the end of its stem and keeps its extension).
std::string sanitize_file_name(std::string_view text);
// The n-th candidate name of save_file_to_downloads ("informe (2).pdf", ".env (1)"),
// shortened the same way when the number would make it too long.
std::string nombre_candidato(const std::string& nombre, int n);
// Standard padded Base64, and its strict decoder (nullopt-like: throws std::runtime_error
// with the decoder's complaint).
std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

// Downloads the agent file `ruta` (already zone-checked) into `folder` under the first free
// candidate of `nombre`, writing the body to a hidden temporary file in that folder as it
// arrives and renaming it only once complete: a failed, cut or over-`limit` download leaves
// nothing in the folder. `folder` is created when the answer is accepted; an empty optional
// there fails with "no hay carpeta de usuario". Returns the path written.
std::filesystem::path guardar_en_carpeta(const AppState& state, const std::string& ruta,
                                         const std::optional<std::filesystem::path>& folder, const std::string& nombre,
                                         std::optional<std::uint64_t> limit, std::stop_token stop = {});

}  // namespace kav::descargas
