#pragma once
// A conversation's first page as the cache database keeps it, with the count that tells
// whether it is still in step with the conversation list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/sesiones.hpp"

namespace kav::sesiones_detail {

// Replaces the session's cached page and records its synced count in one transaction; a
// failure is logged and leaves the old page with its count.
void rewrite_message_cache(const AppState& state, const std::string& session_id,
                           const std::vector<MessageRecord>& records, std::int64_t element_count,
                           std::optional<std::int64_t> listed_before_read);
// The cached page, or nullopt when it cannot be read.
std::optional<std::vector<MessageRecord>> cached_page(const AppState& state, const std::string& session_id);

}  // namespace kav::sesiones_detail
