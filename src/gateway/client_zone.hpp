#pragma once
// The client-zone rule: which files of the agent's machine the client may ask for.
#include <string>
#include <string_view>

namespace kav {

// Normalises an agent file path ("report.pdf" -> "/opt/data/work/report.pdf", "\" -> "/",
// "." and empty components dropped) and accepts it when it lies under /opt/data/work/ or
// /opt/data/images/ (case ignored) or names a media file; hidden components, "secrets"
// folders, auth.json files, ".." and drive letters/URL schemes are refused. Throws
// CommandError gateway_response(403, "fuera de la zona del cliente") and logs a warning.
std::string validar_ruta_de_zona(std::string_view ruta);

}  // namespace kav
