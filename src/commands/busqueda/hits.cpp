/*
 * Builds the JSON the search answers with: make_hit describes one session's match, writing null
 * for an absent title, snippet or activity so that its keys stay the same, and result wraps the
 * array of hits with its origin.
 */
#include "commands/busqueda/hits.hpp"

namespace kav::busqueda_detail {

Json make_hit(const std::string& id, const std::optional<std::string>& title, const std::optional<std::string>& snippet,
              bool en_trabajo, std::optional<double> last_active) {
  Json hit = Json::object();
  hit["id"] = id;
  hit["title"] = title ? Json(*title) : Json(nullptr);
  hit["snippet"] = snippet ? Json(*snippet) : Json(nullptr);
  hit["en_trabajo"] = en_trabajo;
  hit["last_active"] = last_active ? Json(*last_active) : Json(nullptr);
  return hit;
}

Json result(Json hits, const char* origen) {
  Json out = Json::object();
  out["aciertos"] = std::move(hits);
  out["origen"] = origen;
  return out;
}

}  // namespace kav::busqueda_detail
