// Session search. The dashboard answers when it can; otherwise the cached messages are
// searched here (busqueda/). Positions are counted in characters, never bytes.
#include "commands/busqueda.hpp"

#include <fmt/format.h>

#include "commands/busqueda/characters.hpp"
#include "commands/busqueda/hits.hpp"
#include "commands/busqueda/server_hits.hpp"
#include "commands/sesiones.hpp"
#include "commands/tags.hpp"
#include "core/dispatcher.hpp"
#include "gateway/requests.hpp"
#include "base/logging.hpp"
#include "core/state.hpp"

namespace kav {

using namespace busqueda_detail;

Json search_sessions(const AppState& state, const std::string& query, std::stop_token stop) {
  const std::string trimmed = cap_query(trim_unicode_whitespace(query));
  // Counted in code points, so a lone "ñ" is one character although it takes two bytes. Shorter
  // queries get an empty list marked "servidor" without any request being made.
  if (decode_utf8(trimmed).size() < 2) return result(Json::array(), "servidor");
  std::string excluded;
  for (const auto& source : AUTOMATED_SOURCES) {
    if (!excluded.empty()) excluded += ',';
    excluded += source;
  }
  const std::string path = fmt::format("/api/sessions/search?q={}&limit={}&exclude_sources={}",
                                       form_urlencode(trimmed), kMaxHits, form_urlencode(excluded));
  Json answer;
  try {
    answer = gateway_get_json(state, path, stop);
  } catch (const CommandError& e) {
    // A rejected login must reach the caller; falling back would hide it behind local results.
    // Other command errors lead to the cache.
    if (e.kind() == ErrorKind::Unauthorized) throw;
    logger("ostrel_desktop_lib::commands::busqueda")
        ->info("búsqueda en el servidor no disponible ({}); se busca en la caché local", e.message());
    // Receives the same stop token, so a search stopped during the request also stops here instead
    // of walking the cache.
    return search_local_cache(state, trimmed, kManyCandidates, stop);
  }
  // Outside the try block: an exception while reading the server's answer goes to the caller and
  // does not start a local search.
  return result(read_server_hits(answer), "servidor");
}

namespace {

Json cmd_search_sessions(Invocation& inv) {
  auto query = inv.arg<std::string>("query");
  return search_sessions(inv.state, query, inv.stop);
}

}  // namespace

void register_busqueda_commands(Dispatcher& d) { d.bind("search_sessions", cmd_search_sessions); }

}  // namespace kav
