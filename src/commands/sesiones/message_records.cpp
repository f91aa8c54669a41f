// One message as the page receives it, read from the dashboard's several shapes.
#include "commands/sesiones.hpp"

#include <fmt/format.h>

#include "commands/sesiones/answer_fields.hpp"
#include "commands/tags.hpp"
#include "base/json_limits.hpp"

namespace kav {

using namespace sesiones_detail;

Json message_record_to_json(const MessageRecord& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["role"] = m.role;
  j["content"] = m.content;
  set_opt(j, "created_at", m.created_at);
  j["sources"] = m.sources;
  return j;
}

// A part that is neither an object nor a string gives nullopt, so normalize_message skips it when
// it joins a content array.
std::optional<std::string> message_text(const Json& part) {
  if (part.is_object()) return text_member(part, "text");
  if (part.is_string()) return part.get<std::string>();
  return std::nullopt;
}

namespace {

bool is_blank(const std::string& s) { return trim_unicode_whitespace(s).empty(); }

// Fallback for a message whose own text is blank. The items come as an array or as a string
// holding one; blank texts are skipped and the rest joined by line breaks, so "a", " " and "b"
// give two lines, a and b. The result is nullopt, not empty text, when nothing is found.
std::optional<std::string> codex_items_text(const Json& message) {
  auto it = message.find("codex_message_items");
  if (it == message.end()) return std::nullopt;
  Json items;
  if (it->is_array()) {
    items = *it;
  } else if (it->is_string()) {
    items = parse_json_or_discarded(it->get<std::string>());
    // Text that fails to parse yields a discarded value, which is not an array either, so this
    // test covers both cases.
    if (!items.is_array()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  std::vector<std::string> taken;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    auto content = item.find("content");
    if (content != item.end() && content->is_array()) {
      for (const auto& part : *content) {
        auto t = text_member(part, "text");
        if (t && !is_blank(*t)) taken.push_back(*t);
      }
    } else {
      // Reached only without a content array; an item that has one is not searched for its own
      // text, even if its parts gave nothing.
      auto t = text_member(item, "text");
      if (t && !is_blank(*t)) taken.push_back(*t);
    }
  }
  if (taken.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += taken[i];
  }
  return joined;
}

// Drops each whole line that contains an image data URI, along with any other text on it. A line
// break is written before every kept line but the first, so removing the middle one of three lines
// leaves two lines with no gap.
std::string drop_image_data_lines(const std::string& content) {
  if (content.find("data:image/") == std::string::npos) return content;
  std::string out;
  bool first = true;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = content.find('\n', start);
    std::string piece = content.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (piece.find("data:image/") == std::string::npos) {
      if (!first) out += '\n';
      out += piece;
      first = false;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

// Gives nullopt for a non-object, for the role "tool", and for a message with neither text nor a
// non-empty sources array. The position counts the elements of the answer, including those
// dropped.
std::optional<MessageRecord> normalize_message(const Json& value, const std::string& session_id, std::size_t position) {
  if (!value.is_object()) return std::nullopt;
  MessageRecord m;
  auto id = number_or_text(first_present(value, {"id", "message_id"}));
  // Without a usable id one is built from the position: session "s1" and position 3 give "s1-3".
  m.id = id && !id->empty() ? *id : fmt::format("{}-{}", session_id, position);

  const Json* role = first_present(value, {"role", "sender", "type"});
  m.role = role != nullptr && role->is_string() ? role->get<std::string>() : "assistant";
  if (m.role == "tool") return std::nullopt;

  auto content = value.find("content");
  // A string content wins even when empty; text and message are then not consulted, and only the
  // codex items can fill it.
  if (content != value.end() && content->is_string()) {
    m.content = content->get<std::string>();
  } else if (auto t = text_member(value, "text")) {
    m.content = *t;
  } else if (auto msg = text_member(value, "message")) {
    m.content = *msg;
  } else if (content != value.end() && content->is_array()) {
    for (const auto& part : *content)
      if (auto t = message_text(part)) m.content += *t;
  }
  if (is_blank(m.content)) {
    if (auto codex = codex_items_text(value)) m.content = *codex;
  }

  auto sources = value.find("sources");
  m.sources = sources != value.end() ? *sources : Json(nullptr);
  if (is_blank(m.content) && !(m.sources.is_array() && !m.sources.empty())) return std::nullopt;
  // Done after the blank test on purpose of order: a message made only of image data passes that
  // test and is kept with empty content, where stripping first would drop it.
  m.content = drop_image_data_lines(m.content);

  auto created = value.find("created_at");
  if (created != value.end() && created->is_string()) {
    // A created_at that is not a string is passed over in favour of timestamp, where a number is
    // accepted as well and empty text counts as no time.
    m.created_at = created->get<std::string>();
  } else if (auto ts = value.find("timestamp"); ts != value.end()) {
    m.created_at = number_or_text(&*ts);
    if (m.created_at && m.created_at->empty()) m.created_at.reset();
  }
  return m;
}

}  // namespace kav
