// Session search. The dashboard answers when it can; otherwise the cached messages are
// searched here. Positions are counted in characters, never bytes.
#include "commands/busqueda.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "commands/sesiones.hpp"
#include "commands/tags.hpp"
#include "db.hpp"
#include "dispatcher.hpp"
#include "gateway/requests.hpp"
#include "logging.hpp"
#include "state.hpp"

namespace kav {

namespace {

constexpr std::size_t kMaxHits = 30;
constexpr std::size_t kSnippetContext = 60;

// Folded letters of U+00E0..U+00FC; 0 where the character stays as it is.
constexpr char kLatin1Fold[29] = {
    'a', 'a', 'a', 'a', 'a', 'a',  // à á â ã ä å
    0,                             // æ
    'c',                           // ç
    'e', 'e', 'e', 'e',            // è é ê ë
    'i', 'i', 'i', 'i',            // ì í î ï
    0,                             // ð
    'n',                           // ñ
    'o', 'o', 'o', 'o', 'o',       // ò ó ô õ ö
    0,                             // ÷
    0,                             // ø
    'u', 'u', 'u', 'u',            // ù ú û ü
};

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    if (s[i] < 0x80) {
      c = s[i++];
    } else {
      U8_NEXT(s, i, length, c);
      if (c < 0) c = 0xFFFD;
    }
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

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
  for (char32_t c : decode(text)) {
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

char32_t fold_char(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  auto lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  if (lower >= 0xE0 && lower <= 0xFC) {
    char folded = kLatin1Fold[lower - 0xE0];
    if (folded != 0) return static_cast<char32_t>(folded);
  }
  return lower;
}

std::u32string fold_text(std::string_view text) {
  std::u32string out = decode(text);
  for (auto& c : out) c = fold_char(c);
  return out;
}

std::optional<std::size_t> find_folded(std::u32string_view haystack, std::u32string_view needle, std::size_t start) {
  if (needle.empty() || needle.size() > haystack.size() || start > haystack.size() - needle.size()) return std::nullopt;
  auto pos = haystack.find(needle, start);
  if (pos == std::u32string_view::npos) return std::nullopt;
  return pos;
}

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
  const std::u32string chars = decode(content);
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

struct CachedRow {
  std::string session_id;
  std::optional<std::string> title;
  std::string content;
  std::optional<double> last_active;
};

std::vector<CachedRow> read_cached_rows(const AppState& state) {
  std::lock_guard lock(state.db->mu);
  std::optional<SQLite::Statement> q;
  try {
    q.emplace(state.db->conn,
              "SELECT m.session_id, s.title, m.content, s.last_active FROM cached_messages m "
              "LEFT JOIN cached_sessions s ON s.id = m.session_id "
              "WHERE m.role IN ('user', 'assistant') "
              "ORDER BY COALESCE(s.last_active, 0) DESC, m.session_id, m.seq ASC");
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite prepare: ") + e.what());
  }
  std::vector<CachedRow> rows;
  try {
    while (q->executeStep()) {
      CachedRow row;
      row.session_id = q->getColumn(0).getString();
      if (!q->getColumn(1).isNull()) row.title = q->getColumn(1).getString();
      row.content = q->getColumn(2).getString();
      auto active = q->getColumn(3);
      if (active.isInteger() || active.isFloat()) {
        row.last_active = active.getDouble();
      } else if (!active.isNull()) {
        throw CommandError::internal(fmt::format("sqlite row: Invalid column type {} at index: 3, name: last_active",
                                                 active.isText() ? "Text" : "Blob"));
      }
      rows.push_back(std::move(row));
    }
  } catch (const SQLite::Exception& e) {
    throw CommandError::internal(std::string("sqlite row: ") + e.what());
  }
  return rows;
}

}  // namespace

Json search_local_cache(const AppState& state, const std::string& trimmed_query) {
  // Read under the lock, match after it is released.
  std::vector<CachedRow> rows = read_cached_rows(state);
  std::vector<std::u32string> terms;
  for (const auto& t : query_terms(trimmed_query)) terms.push_back(fold_text(t));
  Json hits = Json::array();
  if (terms.empty()) return result(std::move(hits), "local");
  std::unordered_set<std::string> hit_sessions;
  for (const auto& row : rows) {
    if (hits.size() >= kMaxHits) break;
    if (hit_sessions.count(row.session_id)) continue;
    const std::u32string folded = fold_text(row.content);
    bool all = true;
    for (const auto& term : terms) {
      if (!find_folded(folded, term, 0)) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    hits.push_back(make_hit(row.session_id, row.title, build_snippet(row.content, terms), false, row.last_active));
    hit_sessions.insert(row.session_id);
  }
  return result(std::move(hits), "local");
}

Json search_sessions(const AppState& state, const std::string& query, std::stop_token stop) {
  const std::string trimmed = trim_unicode_whitespace(query);
  if (decode(trimmed).size() < 2) return result(Json::array(), "servidor");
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
    return search_local_cache(state, trimmed);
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
