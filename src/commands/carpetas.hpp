#pragma once
// Work folders: the registry, the bounded search over them, and attaching local files;
// with the program test and the media-type table that the file commands share.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "base/json.hpp"

namespace kav::carpetas {

// True when the name's extension (after its last ".", ASCII lower-cased) is one of the
// program and script extensions.
bool es_programa(std::string_view nombre);
// The media type for a file name by its extension; "application/octet-stream" otherwise.
std::string mime_por_extension(std::string_view nombre);

inline constexpr std::size_t kMaxEntradas = 20000;
inline constexpr std::size_t kMaxAciertos = 40;
inline constexpr int kMaxProfundidad = 6;
inline constexpr std::uint64_t kMaxAdjunto = 26214400;

// The search walk over the folders with a prepared (trimmed, lower-cased) filter.
std::vector<Json> recorrer_carpetas(const std::vector<CarpetaDeTrabajo>& carpetas, const std::string& filtro);
// Unicode lower case of a UTF-8 text.
std::string minusculas(std::string_view text);

// Tests: `hook` runs when a command that attaches a local file has checked the path and
// not yet opened it (empty: nothing runs).
void set_between_check_and_open_for_tests(std::function<void()> hook);

}  // namespace kav::carpetas
