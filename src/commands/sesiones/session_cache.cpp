#include "commands/sesiones/session_cache.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "commands/sesiones/answer_fields.hpp"
#include "core/db.hpp"
#include "core/state.hpp"

namespace kav {

std::int64_t state_millis_now(const AppState& state) {
  auto since = state.services->clock->now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

namespace sesiones_detail {

void write_session_cache(const AppState& state, const std::vector<SessionSummary>& sessions) {
  // The batch is one transaction: a failure leaves the previous cache whole.
  try {
    std::lock_guard lock(state.db->mu);
    const std::int64_t cached_at = state_millis_now(state);
    try {
      SQLite::Transaction tx(state.db->conn, SQLite::TransactionBehavior::IMMEDIATE);
      SQLite::Statement upsert(
          state.db->conn,
          "INSERT INTO cached_sessions (id, title, source, updated_at, last_active, message_count, preview, "
          "profile_id, is_active, cached_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
          "ON CONFLICT(id) DO UPDATE SET title = excluded.title, source = excluded.source, "
          "updated_at = excluded.updated_at, last_active = excluded.last_active, "
          "message_count = excluded.message_count, preview = excluded.preview, profile_id = excluded.profile_id, "
          "is_active = excluded.is_active, cached_at = excluded.cached_at");
      auto bind_opt = [&](int i, const std::optional<std::string>& v) {
        if (v) {
          upsert.bind(i, *v);
        } else {
          upsert.bind(i);
        }
      };
      for (const auto& s : sessions) {
        upsert.bind(1, s.id);
        bind_opt(2, s.title);
        bind_opt(3, s.source);
        bind_opt(4, s.updated_at);
        upsert.bind(5, session_sort_key(s));
        upsert.bind(6, s.message_count);
        bind_opt(7, s.preview);
        bind_opt(8, s.profile_id);
        upsert.bind(9, s.is_active ? 1 : 0);
        upsert.bind(10, cached_at);
        upsert.exec();
        upsert.reset();
      }
      tx.commit();
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite upsert session: ") + e.what());
    }
  } catch (const CommandError& e) {
    log()->warn("failed to cache session list: {}", e.message());
  }
}

// The cached list in the answer's own shape (the cache keeps no activity or starter).
// Built straight from the rows: this is the whole offline answer, at sizes of thousands.
// The rows are scanned in table order and sorted here rather than by ORDER BY: the
// sorter would copy every whole row through a temporary b-tree only to order it by one
// number, about as costly as the rest of the read.
std::optional<Json> read_session_cache(const AppState& state) {
  // Where a row goes under "ORDER BY last_active DESC": the storage class first (blob,
  // text, number, null), then the value, descending; ties keep the table's order. Text
  // and blob keys are rare (the column is numeric), so their bytes are kept aside.
  struct SortKey {
    double number;
    std::uint32_t row;
    std::uint32_t storage_class;  // 0 null, 1 number, 2 text, 3 blob
  };
  try {
    std::lock_guard lock(state.db->mu);
    // Sized up front: growing buffers of this size one doubling at a time costs more
    // than counting the rows.
    const auto expected = static_cast<std::size_t>(
        std::max<std::int64_t>(0, state.db->conn.execAndGet("SELECT count(*) FROM cached_sessions").getInt64()));
    SQLite::Statement q(state.db->conn,
                        "SELECT id, title, source, updated_at, preview, profile_id, message_count, last_active "
                        "FROM cached_sessions");
    auto text = [&](int i) -> Json {
      const SQLite::Column c = q.getColumn(i);
      if (c.isNull()) return nullptr;
      const char* p = c.getText();
      return std::string(p, static_cast<std::size_t>(c.getBytes()));
    };
    std::vector<Json> rows;
    std::vector<SortKey> keys;
    std::unordered_map<std::uint32_t, std::string> byte_keys;
    rows.reserve(expected);
    keys.reserve(expected);
    while (q.executeStep()) {
      Json s = Json::object();
      // Keys are known distinct: appended in order without the per-key lookup.
      auto& members = *s.get_ptr<Json::object_t*>();
      members.reserve(10);
      Json id = text(0);
      members.emplace_back("id", id.is_null() ? Json("") : std::move(id));
      members.emplace_back("title", text(1));
      members.emplace_back("source", text(2));
      members.emplace_back("updated_at", text(3));
      members.emplace_back("preview", text(4));
      members.emplace_back("profile_id", text(5));
      members.emplace_back("is_active", false);
      members.emplace_back("message_count", q.getColumn(6).getInt64());
      members.emplace_back("iniciada_por", nullptr);
      members.emplace_back("iniciada_por_usuario", nullptr);
      rows.push_back(std::move(s));

      SortKey k{0, static_cast<std::uint32_t>(keys.size()), 0};
      const SQLite::Column last_active = q.getColumn(7);
      if (last_active.isInteger() || last_active.isFloat()) {
        k.storage_class = 1;
        k.number = last_active.getDouble();
      } else if (!last_active.isNull()) {
        k.storage_class = last_active.isText() ? 2 : 3;
        byte_keys[k.row] = last_active.getString();
      }
      keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
      if (a.storage_class != b.storage_class) return a.storage_class > b.storage_class;
      if (a.storage_class == 1 && a.number != b.number) return a.number > b.number;
      if (a.storage_class >= 2) {
        const std::string& x = byte_keys[a.row];
        const std::string& y = byte_keys[b.row];
        if (x != y) return x > y;
      }
      return a.row < b.row;
    });
    Json out = Json::array();
    auto& items = *out.get_ptr<Json::array_t*>();
    items.reserve(rows.size());
    for (const auto& k : keys) items.push_back(std::move(rows[k.row]));
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace sesiones_detail

}  // namespace kav
