#pragma once
// The hidden temporary files of downloads being written beside their destination
// (".kav-{uuid}.part", held under an exclusive lock by their writer), and the sweep at
// start-up that removes what a download cut short by the end of the program left behind.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace kav::descargas {

// Removes from `folder` the hidden temporary files of downloads that were cut short by the
// end of the program (".kav-{uuid}.part", not held by a running download); returns how
// many. Never throws.
std::size_t barrer_descargas_parciales(const std::filesystem::path& folder);
// True for the name of such a temporary file.
bool es_nombre_parcial(std::string_view name);

}  // namespace kav::descargas
