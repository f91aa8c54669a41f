#pragma once
// One hit of the search and the answer that carries them, as the page receives both.
#include <cstddef>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace kav::busqueda_detail {

inline constexpr std::size_t kMaxHits = 30;

Json make_hit(const std::string& id, const std::optional<std::string>& title, const std::optional<std::string>& snippet,
              bool en_trabajo, std::optional<double> last_active);
// {"aciertos": hits, "origen": origen}.
Json result(Json hits, const char* origen);

}  // namespace kav::busqueda_detail
