// Session search. The dashboard answers when it can; otherwise the cached messages are
// searched here. Positions are counted in characters, never bytes.
#include "commands/busqueda.hpp"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "db_pares.hpp"
#include "commands/sesiones.hpp"
#include "commands/tags.hpp"
#include "db.hpp"
#include "dispatcher.hpp"
#include "command_deadline.hpp"
#include "gateway/requests.hpp"
#include "base/logging.hpp"
#include "state.hpp"

namespace kav {

namespace {

constexpr std::size_t kMaxHits = 30;

// What a local search may spend: it stops when the command is stopped or its time is up.
// Set for the thread that runs the search; every loop over the cache asks it.
struct SearchBudget {
  std::stop_token stop;
  CommandClock::time_point until;
  bool spent() const { return stop.stop_requested() || CommandClock::now() >= until; }
  void check() const {
    if (stop.stop_requested()) throw CommandError::cancelado();
    if (CommandClock::now() >= until) {
      logger("ostrel_desktop_lib::commands::busqueda")
          ->warn("la búsqueda local se detiene: pasó su tiempo ({} ms)", kLocalSearchLimit.count());
      throw CommandError::timeout(static_cast<std::uint64_t>(kLocalSearchLimit.count()));
    }
  }
};
thread_local const SearchBudget* current_budget = nullptr;

// Between rows and between messages: throws once the search must stop.
void keep_going() {
  if (current_budget != nullptr) current_budget->check();
}

// While a statement runs under the cache's lock: SQLite stops it when the search must stop
// (the statement then fails, and keep_going() tells why).
class InterruptWhenSpent {
 public:
  explicit InterruptWhenSpent(SQLite::Database& conn) : db_(conn.getHandle()) {
    if (current_budget != nullptr) sqlite3_progress_handler(db_, 10000, &InterruptWhenSpent::poll, nullptr);
  }
  ~InterruptWhenSpent() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  InterruptWhenSpent(const InterruptWhenSpent&) = delete;
  InterruptWhenSpent& operator=(const InterruptWhenSpent&) = delete;

 private:
  static int poll(void*) { return current_budget != nullptr && current_budget->spent() ? 1 : 0; }
  sqlite3* db_;
};

[[noreturn]] void throw_row_failure(const SQLite::Exception& e) {
  keep_going();  // an interrupted statement is the budget's doing
  throw CommandError::internal(std::string("sqlite row: ") + e.what());
}
constexpr std::size_t kSnippetContext = 60;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::vector<std::u32string> split_whitespace(std::string_view text) {
  std::vector<std::u32string> pieces;
  std::u32string current;
  for (char32_t c : decode_utf8(text)) {
    if (is_space(c)) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  for (const auto& piece : split_whitespace(text)) {
    if (!out.empty()) out += ' ';
    out += encode(piece);
  }
  return out;
}

std::vector<std::string> query_terms(std::string_view text) {
  std::vector<std::string> terms;
  for (auto& piece : split_whitespace(text)) {
    std::size_t a = 0, b = piece.size();
    while (a < b && (piece[a] == U'"' || piece[a] == U'*')) ++a;
    while (b > a && (piece[b - 1] == U'"' || piece[b - 1] == U'*')) --b;
    if (a < b) terms.push_back(encode(std::u32string_view(piece).substr(a, b - a)));
  }
  return terms;
}

std::string build_snippet(std::string_view content, const std::vector<std::u32string>& terms) {
  const std::u32string chars = decode_utf8(content);
  std::u32string folded = chars;
  for (auto& c : folded) c = fold_char(c);
  const std::size_t n = folded.size();
  if (terms.empty()) return collapse_whitespace(content);
  const std::size_t p = find_folded(folded, terms[0], 0).value_or(0);
  const std::size_t s = p < kSnippetContext ? 0 : p - kSnippetContext;
  const std::size_t e = std::min(n, p + terms[0].size() + kSnippetContext);

  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  const std::u32string_view window(folded.data(), e);
  for (const auto& term : terms) {
    std::size_t from = s;
    while (auto m = find_folded(window, term, from)) {
      ranges.emplace_back(*m, *m + term.size());
      from = *m + term.size();
    }
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }

  std::string out;
  if (p > kSnippetContext) out += "...";
  std::size_t next = 0;  // first merged range not yet closed
  for (std::size_t i = s; i < e; ++i) {
    while (next < merged.size() && merged[next].second <= i) ++next;
    if (next < merged.size() && merged[next].first == i) out += ">>>";
    append_utf8(out, chars[i]);
    if (next < merged.size() && merged[next].second == i + 1) out += "<<<";
  }
  if (e < n) out += "...";
  return collapse_whitespace(out);
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

namespace {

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
    if (e.contains("session_id")) {
      id = text_member(e, "session_id");
    } else {
      id = text_member(e, "id");
    }
    if (!id || id->empty()) continue;
    if (!seen.insert(*id).second) continue;
    std::optional<std::string> snippet;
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

struct CachedSession {
  std::string id;
  std::optional<std::string> title;
  std::optional<double> last_active;
  const char* unreadable = nullptr;  // "Text" or "Blob" when last_active is not a number
  bool hit = false;
};

struct CachedMessage {
  std::uint32_t session;  // index into the sessions
  std::int64_t seq;
  std::string content;
};

// The user and assistant messages of the cache with their sessions, in search order:
// sessions by COALESCE(last_active, 0) descending then id, messages by seq; messages of
// sessions that were never listed count as activity 0 with no title.
//
// Read as two plain scans and ordered here: sorting the joined rows inside SQLite spills
// every message's text to temporary files, which costs more than the whole search.
struct CacheSnapshot {
  std::vector<CachedSession> sessions;
  std::vector<CachedMessage> messages;
  std::vector<std::uint32_t> order;  // indices into messages
};

CacheSnapshot read_cache_snapshot(const AppState& state) {
  CacheSnapshot snap;
  {
    std::lock_guard lock(state.db->mu);
    InterruptWhenSpent interrupt(state.db->conn);
    std::optional<SQLite::Statement> sessions_q, messages_q;
    try {
      sessions_q.emplace(state.db->conn, "SELECT id, title, last_active FROM cached_sessions");
      messages_q.emplace(state.db->conn,
                         "SELECT session_id, seq, content FROM cached_messages WHERE role IN ('user', 'assistant')");
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite prepare: ") + e.what());
    }
    std::unordered_map<std::string, std::uint32_t> index;
    try {
      while (sessions_q->executeStep()) {
        CachedSession s;
        s.id = sessions_q->getColumn(0).getString();
        if (!sessions_q->getColumn(1).isNull()) s.title = sessions_q->getColumn(1).getString();
        const SQLite::Column active = sessions_q->getColumn(2);
        if (active.isInteger() || active.isFloat()) {
          s.last_active = active.getDouble();
        } else if (!active.isNull()) {
          s.unreadable = active.isText() ? "Text" : "Blob";
        }
        index.emplace(s.id, static_cast<std::uint32_t>(snap.sessions.size()));
        snap.sessions.push_back(std::move(s));
      }
      std::string last_id;
      std::uint32_t last_index = 0;
      bool have_last = false;
      while (messages_q->executeStep()) {
        const SQLite::Column id_col = messages_q->getColumn(0);
        const std::string_view id(id_col.getText(), static_cast<std::size_t>(id_col.getBytes()));
        if (!have_last || id != last_id) {
          last_id.assign(id);
          auto [it, added] = index.try_emplace(last_id, static_cast<std::uint32_t>(snap.sessions.size()));
          if (added) snap.sessions.push_back(CachedSession{last_id, std::nullopt, std::nullopt, nullptr, false});
          last_index = it->second;
          have_last = true;
          if (const char* type = snap.sessions[last_index].unreadable) {
            throw CommandError::internal(
                fmt::format("sqlite row: Invalid column type {} at index: 3, name: last_active", type));
          }
        }
        const SQLite::Column content = messages_q->getColumn(2);
        snap.messages.push_back(CachedMessage{last_index, messages_q->getColumn(1).getInt64(),
                                              std::string(content.getText(), static_cast<std::size_t>(content.getBytes()))});
      }
    } catch (const SQLite::Exception& e) {
      throw_row_failure(e);
    }
  }

  std::vector<std::uint32_t> by_activity(snap.sessions.size());
  for (std::uint32_t i = 0; i < by_activity.size(); ++i) by_activity[i] = i;
  std::sort(by_activity.begin(), by_activity.end(), [&](std::uint32_t a, std::uint32_t b) {
    const double ka = snap.sessions[a].last_active.value_or(0.0), kb = snap.sessions[b].last_active.value_or(0.0);
    if (ka != kb) return ka > kb;
    return snap.sessions[a].id < snap.sessions[b].id;
  });
  std::vector<std::uint32_t> rank(snap.sessions.size());
  for (std::uint32_t r = 0; r < by_activity.size(); ++r) rank[by_activity[r]] = r;

  snap.order.resize(snap.messages.size());
  for (std::uint32_t i = 0; i < snap.order.size(); ++i) snap.order[i] = i;
  std::sort(snap.order.begin(), snap.order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto& ma = snap.messages[a];
    const auto& mb = snap.messages[b];
    if (ma.session != mb.session) return rank[ma.session] < rank[mb.session];
    return ma.seq < mb.seq;
  });
  return snap;
}

}  // namespace

namespace {

// Every user and assistant message, read whole and walked in order.
Json search_by_scan(const AppState& state, const std::vector<std::u32string>& terms,
                    const std::vector<std::string>& terms_utf8) {
  CacheSnapshot snap = read_cache_snapshot(state);
  Json hits = Json::array();
  std::string buffer;
  std::size_t seen = 0;
  for (std::uint32_t i : snap.order) {
    if (hits.size() >= kMaxHits) break;
    if ((++seen & 255) == 0) keep_going();
    const CachedMessage& message = snap.messages[i];
    CachedSession& session = snap.sessions[message.session];
    if (session.hit) continue;  // one hit per session: its first matching message
    const std::string_view folded = fold_utf8(message.content, buffer);
    bool all = true;
    for (const auto& term : terms_utf8) {
      if (folded.find(term) == std::string_view::npos) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    hits.push_back(make_hit(session.id, session.title, build_snippet(message.content, terms), false,
                            session.last_active));
    session.hit = true;
  }
  return hits;
}

struct Candidate {
  std::int64_t rowid;
  std::int64_t seq;
  std::uint32_t session;
};

// Contents are fetched this many candidates at a time, so the lock is not held while
// they are matched.
constexpr std::size_t kCandidateBatch = 64;

Json search_sessions_in_order(const AppState& state, const std::vector<std::u32string>& terms,
                              const std::vector<std::string>& terms_utf8,
                              const std::unordered_set<std::string>* only = nullptr);

// The messages the index names, in the order of the scan, checked against the rule: the
// same hits as the scan, reading only the candidates' rows. Nothing when there are more
// than `many_candidates`.
std::optional<Json> search_by_index(const AppState& state, const std::string& match,
                                    const std::vector<std::u32string>& terms,
                                    const std::vector<std::string>& terms_utf8, std::size_t many_candidates) {
  std::vector<std::int64_t> rowids;
  {
    std::lock_guard lock(state.db->mu);
    InterruptWhenSpent interrupt(state.db->conn);
    std::optional<SQLite::Statement> q;
    try {
      q.emplace(state.db->conn, "SELECT rowid FROM cached_messages_fts WHERE cached_messages_fts MATCH ?1 LIMIT ?2");
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite prepare: ") + e.what());
    }
    try {
      q->bind(1, match);
      q->bind(2, static_cast<std::int64_t>(many_candidates) + 1);
      while (q->executeStep()) rowids.push_back(q->getColumn(0).getInt64());
    } catch (const SQLite::Exception& e) {
      throw_row_failure(e);
    }
  }
  if (rowids.size() > many_candidates) return std::nullopt;

  std::vector<CachedSession> sessions;
  std::vector<Candidate> candidates;
  {
    std::lock_guard lock(state.db->mu);
    InterruptWhenSpent interrupt(state.db->conn);
    std::optional<SQLite::Statement> q;
    try {
      q.emplace(state.db->conn,
                "SELECT m.rowid, m.session_id, m.seq, s.title, s.last_active FROM cached_messages m "
                "LEFT JOIN cached_sessions s ON s.id = m.session_id "
                "WHERE m.rowid IN (SELECT rowid FROM cached_messages_fts WHERE cached_messages_fts MATCH ?1) "
                "AND m.role IN ('user', 'assistant')");
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite prepare: ") + e.what());
    }
    std::unordered_map<std::string, std::uint32_t> index;
    try {
      q->bind(1, match);
      while (q->executeStep()) {
        const std::string id = q->getColumn(1).getString();
        auto [it, added] = index.try_emplace(id, static_cast<std::uint32_t>(sessions.size()));
        if (added) {
          CachedSession s;
          s.id = id;
          if (!q->getColumn(3).isNull()) s.title = q->getColumn(3).getString();
          const SQLite::Column active = q->getColumn(4);
          if (active.isInteger() || active.isFloat()) {
            s.last_active = active.getDouble();
          } else if (!active.isNull()) {
            throw CommandError::internal(fmt::format("sqlite row: Invalid column type {} at index: 3, name: last_active",
                                                     active.isText() ? "Text" : "Blob"));
          }
          sessions.push_back(std::move(s));
        }
        candidates.push_back(Candidate{q->getColumn(0).getInt64(), q->getColumn(2).getInt64(), it->second});
      }
    } catch (const SQLite::Exception& e) {
      throw_row_failure(e);
    }
  }
  std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    if (a.session != b.session) {
      const CachedSession& sa = sessions[a.session];
      const CachedSession& sb = sessions[b.session];
      const double ka = sa.last_active.value_or(0.0), kb = sb.last_active.value_or(0.0);
      if (ka != kb) return ka > kb;
      return sa.id < sb.id;
    }
    return a.seq < b.seq;
  });

  Json hits = Json::array();
  std::string buffer;
  std::vector<std::pair<const Candidate*, std::string>> batch;
  std::size_t next = 0;
  while (next < candidates.size() && hits.size() < kMaxHits) {
    keep_going();
    batch.clear();
    {
      std::lock_guard lock(state.db->mu);
      try {
        SQLite::Statement content(state.db->conn, "SELECT content FROM cached_messages WHERE rowid = ?1");
        for (; next < candidates.size() && batch.size() < kCandidateBatch; ++next) {
          const Candidate& c = candidates[next];
          if (sessions[c.session].hit) continue;
          content.bind(1, c.rowid);
          if (content.executeStep()) {
            const SQLite::Column text = content.getColumn(0);
            batch.emplace_back(&c, std::string(text.getText(), static_cast<std::size_t>(text.getBytes())));
          }
          content.reset();
        }
      } catch (const SQLite::Exception& e) {
        throw CommandError::internal(std::string("sqlite row: ") + e.what());
      }
    }
    for (const auto& [c, text] : batch) {
      if (hits.size() >= kMaxHits) break;
      CachedSession& session = sessions[c->session];
      if (session.hit) continue;
      const std::string_view folded = fold_utf8(text, buffer);
      bool all = true;
      for (const auto& term : terms_utf8) {
        if (folded.find(term) == std::string_view::npos) {
          all = false;
          break;
        }
      }
      if (!all) continue;
      hits.push_back(make_hit(session.id, session.title, build_snippet(text, terms), false, session.last_active));
      session.hit = true;
    }
  }
  return hits;
}

bool holds_all(std::string_view text, const std::vector<std::string>& terms_utf8, std::string& buffer) {
  const std::string_view folded = fold_utf8(text, buffer);
  for (const auto& term : terms_utf8) {
    if (folded.find(term) == std::string_view::npos) return false;
  }
  return true;
}

// When a common word makes a large share of the messages candidates, the scan's own order
// finds 30 hits within the first sessions: sessions in that order, each one's messages in
// sequence order, until 30 hits, reading nothing further. Sessions without activity
// (never listed, or listed without a positive one) are only gathered when the walk gets
// that far. With `only`, every other session is passed over.
Json search_sessions_in_order(const AppState& state, const std::vector<std::u32string>& terms,
                              const std::vector<std::string>& terms_utf8,
                              const std::unordered_set<std::string>* only) {
  std::vector<CachedSession> listed;
  {
    std::lock_guard lock(state.db->mu);
    try {
      SQLite::Statement q(state.db->conn, "SELECT id, title, last_active FROM cached_sessions");
      while (q.executeStep()) {
        CachedSession s;
        s.id = q.getColumn(0).getString();
        if (only && !only->count(s.id)) continue;
        if (!q.getColumn(1).isNull()) s.title = q.getColumn(1).getString();
        const SQLite::Column active = q.getColumn(2);
        if (active.isInteger() || active.isFloat()) {
          s.last_active = active.getDouble();
        } else if (!active.isNull()) {
          s.unreadable = active.isText() ? "Text" : "Blob";
        }
        listed.push_back(std::move(s));
      }
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite row: ") + e.what());
    }
  }
  auto before = [](const CachedSession& a, const CachedSession& b) {
    const double ka = a.last_active.value_or(0.0), kb = b.last_active.value_or(0.0);
    if (ka != kb) return ka > kb;
    return a.id < b.id;
  };
  std::sort(listed.begin(), listed.end(), before);

  Json hits = Json::array();
  std::string buffer;
  std::vector<std::string> contents;
  // One session: its candidate messages read under the lock, matched after it.
  std::optional<SQLite::Statement> rows;
  {
    std::lock_guard lock(state.db->mu);
    try {
      rows.emplace(state.db->conn,
                   "SELECT content FROM cached_messages WHERE session_id = ?1 "
                   "AND role IN ('user', 'assistant') ORDER BY seq");
    } catch (const SQLite::Exception& e) {
      throw CommandError::internal(std::string("sqlite prepare: ") + e.what());
    }
  }
  auto visit = [&](const CachedSession& session) {
    keep_going();
    contents.clear();
    {
      std::lock_guard lock(state.db->mu);
      try {
        rows->reset();
        rows->bind(1, session.id);
        bool first = true;
        while (rows->executeStep()) {
          if (first && session.unreadable) {
            throw CommandError::internal(
                fmt::format("sqlite row: Invalid column type {} at index: 3, name: last_active", session.unreadable));
          }
          first = false;
          const SQLite::Column text = rows->getColumn(0);
          contents.emplace_back(text.getText(), static_cast<std::size_t>(text.getBytes()));
        }
      } catch (const SQLite::Exception& e) {
        throw CommandError::internal(std::string("sqlite row: ") + e.what());
      }
    }
    for (const auto& text : contents) {
      if (!holds_all(text, terms_utf8, buffer)) continue;
      hits.push_back(make_hit(session.id, session.title, build_snippet(text, terms), false, session.last_active));
      return;
    }
  };

  std::size_t i = 0;
  for (; i < listed.size() && hits.size() < kMaxHits && listed[i].last_active.value_or(0.0) > 0; ++i) visit(listed[i]);
  if (hits.size() >= kMaxHits) return hits;

  // The rest: activity 0 (listed with 0 or none, and sessions never listed) by id, then
  // negative activity.
  std::vector<CachedSession> rest;
  {
    std::unordered_set<std::string> known;
    for (const auto& s : listed) known.insert(s.id);
    auto add_unlisted = [&](std::string id) {
      if (!known.count(id)) rest.push_back(CachedSession{std::move(id), std::nullopt, std::nullopt, nullptr, false});
    };
    if (only) {
      for (const auto& id : *only) add_unlisted(id);
    } else {
      std::lock_guard lock(state.db->mu);
      try {
        SQLite::Statement q(state.db->conn, "SELECT DISTINCT session_id FROM cached_messages");
        while (q.executeStep()) add_unlisted(q.getColumn(0).getString());
      } catch (const SQLite::Exception& e) {
        throw CommandError::internal(std::string("sqlite row: ") + e.what());
      }
    }
  }
  for (std::size_t j = i; j < listed.size(); ++j) rest.push_back(listed[j]);
  std::sort(rest.begin(), rest.end(), before);
  for (const auto& s : rest) {
    if (hits.size() >= kMaxHits) break;
    visit(s);
  }
  return hits;
}

// The sessions whose pair filter holds every character and pair of every term.
std::unordered_set<std::string> sessions_passing_filter(const AppState& state,
                                                        const std::vector<std::string>& terms_utf8) {
  std::string needed(kPairFilterBytes, '\0');
  for (const auto& term : terms_utf8) {
    const std::string bits = pair_filter_of_folded(term);
    for (std::size_t i = 0; i < needed.size(); ++i) needed[i] = static_cast<char>(needed[i] | bits[i]);
  }
  std::unordered_set<std::string> passing;
  std::lock_guard lock(state.db->mu);
  InterruptWhenSpent interrupt(state.db->conn);
  try {
    SQLite::Statement q(state.db->conn, "SELECT session_id, pairs FROM cached_session_pairs");
    while (q.executeStep()) {
      const SQLite::Column pairs = q.getColumn(1);
      const std::string_view have(static_cast<const char*>(pairs.getBlob()),
                                  static_cast<std::size_t>(pairs.getBytes()));
      if (pair_filter_holds(have, needed)) passing.insert(q.getColumn(0).getString());
    }
  } catch (const SQLite::Exception& e) {
    throw_row_failure(e);
  }
  return passing;
}

}  // namespace

std::optional<std::string> index_match_expression(const std::vector<std::string>& folded_terms) {
  std::string out;
  for (const auto& term : folded_terms) {
    const std::u32string chars = decode_utf8(term);
    for (std::size_t i = 0; i + 3 <= chars.size(); ++i) {
      if (!out.empty()) out += " AND ";
      out += '"';
      for (char32_t c : chars.substr(i, 3)) {
        if (c == U'"') out += '"';
        append_utf8(out, c);
      }
      out += '"';
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Json search_local_cache(const AppState& state, const std::string& trimmed_query, std::size_t many_candidates,
                        std::stop_token stop) {
  const SearchBudget budget{stop, CommandClock::now() + kLocalSearchLimit};
  const SearchBudget* outer = std::exchange(current_budget, &budget);
  struct Restore {
    const SearchBudget* outer;
    ~Restore() { current_budget = outer; }
  } restore{outer};
  keep_going();
  std::vector<std::u32string> terms;
  std::vector<std::string> terms_utf8;
  for (const auto& t : query_terms(trimmed_query)) {
    terms.push_back(fold_text(t));
    terms_utf8.push_back(encode(terms.back()));
  }
  if (terms.empty()) return result(Json::array(), "local");
  const auto match = index_match_expression(terms_utf8);
  if (match) {
    if (auto hits = search_by_index(state, *match, terms, terms_utf8, many_candidates)) {
      return result(std::move(*hits), "local");
    }
  }
  // Too short for the trigram index: the sessions' pair filter tells exactly which
  // sessions hold a term made of the letters and digits it records, and one such term is
  // enough to narrow the walk (the other terms only add bits, each a superset of its own).
  const bool narrowed = std::any_of(terms_utf8.begin(), terms_utf8.end(), [](const std::string& term) {
    return term.size() < 3 && pair_filter_covers(term);
  });
  if (narrowed) {
    const auto only = sessions_passing_filter(state, terms_utf8);
    return result(search_sessions_in_order(state, terms, terms_utf8, &only), "local");
  }
  if (match) return result(search_sessions_in_order(state, terms, terms_utf8), "local");
  return result(search_by_scan(state, terms, terms_utf8), "local");
}

std::string cap_query(const std::string& trimmed) {
  // Counted in characters: the first kMaxQueryChars of them, then back to the last white
  // space within them, so that no word is searched cut in two (unless it is all there is).
  if (trimmed.size() <= kMaxQueryChars) return trimmed;  // at most that many characters
  const auto length = static_cast<std::int64_t>(trimmed.size());
  std::int64_t i = 0;
  std::size_t chars = 0, last_space = std::string::npos;
  while (i < length && chars < kMaxQueryChars) {
    UChar32 c;
    const auto at = static_cast<std::size_t>(i);
    U8_NEXT(trimmed.data(), i, length, c);
    if (c >= 0 && is_space(static_cast<char32_t>(c))) last_space = at;
    ++chars;
  }
  if (i >= length) return trimmed;
  if (last_space != std::string::npos) return trim_unicode_whitespace(trimmed.substr(0, last_space));
  return trimmed.substr(0, static_cast<std::size_t>(i));
}

Json search_sessions(const AppState& state, const std::string& query, std::stop_token stop) {
  const std::string trimmed = cap_query(trim_unicode_whitespace(query));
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
    if (e.kind() == ErrorKind::Unauthorized) throw;
    logger("ostrel_desktop_lib::commands::busqueda")
        ->info("búsqueda en el servidor no disponible ({}); se busca en la caché local", e.message());
    return search_local_cache(state, trimmed, kManyCandidates, stop);
  }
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
