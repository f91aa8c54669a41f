#pragma once
// The hits of the dashboard's own search.
#include "base/json.hpp"

namespace kav::busqueda_detail {

// At most kMaxHits, one per session, without system messages or automated sessions.
Json read_server_hits(const Json& answer);

}  // namespace kav::busqueda_detail
