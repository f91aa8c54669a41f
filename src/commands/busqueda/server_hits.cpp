/*
 * Turns the dashboard's search answer into the same hits the local search gives. Entries are taken
 * in the order received until the cap is reached, and fields of an unexpected type are treated as
 * absent, so a malformed answer yields fewer hits or none instead of an error.
 */
#include "commands/busqueda/server_hits.hpp"

#include <optional>
#include <string>
#include <unordered_set>

#include "commands/busqueda.hpp"
#include "commands/busqueda/hits.hpp"
#include "commands/sesiones.hpp"

namespace kav::busqueda_detail {

namespace {

std::optional<std::string> text_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

std::optional<double> number_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_number()) return it->get<double>();
  return std::nullopt;
}

}  // namespace

Json read_server_hits(const Json& answer) {
  Json hits = Json::array();
  if (!answer.is_object()) return hits;
  auto results = answer.find("results");
  if (results == answer.end() || !results->is_array()) return hits;
  std::unordered_set<std::string> seen;
  for (const auto& e : *results) {
    if (hits.size() >= kMaxHits) break;
    if (!e.is_object()) continue;
    auto role = text_member(e, "role");
    if (role == std::optional<std::string>("system")) continue;
    if (is_automated_source(text_member(e, "source"))) continue;
    std::optional<std::string> id;
    // When session_id is present but not a string, the entry is dropped; id is consulted only if
    // the key is missing.
    if (e.contains("session_id")) {
      id = text_member(e, "session_id");
    } else {
      id = text_member(e, "id");
    }
    if (!id || id->empty()) continue;
    // The first usable entry of a session wins, and later ones are ignored.
    if (!seen.insert(*id).second) continue;
    std::optional<std::string> snippet;
    // A tool message still counts as a hit, flagged en_trabajo, but without its snippet.
    if (role == std::optional<std::string>("user") || role == std::optional<std::string>("assistant")) {
      if (auto raw = text_member(e, "snippet")) {
        std::string collapsed = collapse_whitespace(*raw);
        if (!collapsed.empty()) snippet = std::move(collapsed);
      }
    }
    auto last_active = number_member(e, "last_active");
    if (!last_active) last_active = number_member(e, "session_started");
    hits.push_back(make_hit(*id, text_member(e, "title"), snippet, role == std::optional<std::string>("tool"),
                            last_active));
  }
  return hits;
}

}  // namespace kav::busqueda_detail
