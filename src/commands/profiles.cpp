// Profile commands: list, create, delete and select the agent's profiles.
#include "commands/profiles.hpp"
#include "base/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

#include "commands/registry.hpp"
#include "core/config_store.hpp"
#include "core/dispatcher.hpp"
#include "gateway/requests.hpp"

namespace kav {

namespace {

bool is_blank(std::string_view text) { return utf8::trim(text).empty(); }

// The "id" member, else "name"; nothing when the member found is not a text.
std::optional<std::string> entry_id(const Json& entry) {
  auto it = entry.find("id");
  if (it == entry.end()) it = entry.find("name");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A missing member and one of another type both give nothing, so the value_or chains of the
// callers treat them alike.
std::optional<bool> bool_member(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it != entry.end() && it->is_boolean()) return it->get<bool>();
  return std::nullopt;
}

std::optional<std::string> text_member(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it != entry.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

std::string name_from_id(const std::string& id) { return id.empty() ? std::string() : capitalise_first(id); }

}  // namespace

// Decodes one UTF-8 character, maps it and appends the remaining bytes as they are: "ñandú" gives
// "Ñandú", and "ßa" gives "SSa" because the full mapping may yield two letters.
std::string capitalise_first(std::string_view text) {
  if (text.empty()) return {};
  int32_t pos = 0;
  UChar32 c = 0;
  U8_NEXT(text.data(), pos, static_cast<int32_t>(text.size()), c);
  // A negative value marks ill-formed UTF-8; the text is then returned unchanged.
  if (c < 0) return std::string(text);
  icu::UnicodeString first(c);
  // The root locale keeps the result independent of the user's language; under Turkish rules "i"
  // would become a dotted capital.
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out.append(text.substr(static_cast<std::size_t>(pos)));
  return out;
}

Profile default_profile() { return Profile{"default", "Principal", true, true, std::nullopt}; }

Json profile_to_json(const Profile& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["active"] = p.active;
  j["is_default"] = p.is_default;
  // The path is written as null when unknown, so the member is present in each record.
  j["path"] = p.path ? Json(*p.path) : Json(nullptr);
  return j;
}

// Goes line by line and returns the first usable name in text order, so a heading above the label
// wins over it. With "# Soul", then "Nombre del Agente:" without a value, then "# Luna", the first
// two are passed over and the result is "Luna".
std::optional<std::string> agent_name_from_soul(std::string_view soul) {
  std::size_t start = 0;
  while (start < soul.size()) {
    std::size_t end = soul.find('\n', start);
    std::string_view line = soul.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? soul.size() : end + 1;
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    static constexpr std::string_view kNameLabel = "Nombre del Agente:";
    // The label must start the line exactly; leading spaces or another letter case do not match.
    if (line.starts_with(kNameLabel)) {
      auto rest = utf8::trim(line.substr(kNameLabel.size()));
      if (!rest.empty()) return std::string(rest);
      continue;
    }
    if (line.starts_with("# ")) {
      auto rest = utf8::trim(line.substr(2));
      if (!rest.empty() && rest != "Soul" && rest != "Personalidad") return std::string(rest);
    }
  }
  return std::nullopt;
}

std::optional<Profile> profile_from_list_entry(const Json& entry,
                                               const std::function<std::optional<std::string>()>& soul_name) {
  if (!entry.is_object()) return std::nullopt;
  auto id = entry_id(entry);
  if (!id) return std::nullopt;
  Profile p;
  p.id = *id;

  // The first display member present decides, even when it is unusable.
  const Json* display = nullptr;
  for (const char* key : {"display_name", "label", "title"}) {
    if (auto it = entry.find(key); it != entry.end()) {
      display = &*it;
      break;
    }
  }
  // With {"id": "ventas", "display_name": "", "title": "Equipo"} the blank display_name is the
  // member found, so "title" is not consulted and the name becomes "Ventas".
  if (display != nullptr && display->is_string() && !is_blank(display->get_ref<const std::string&>())) {
    p.name = display->get<std::string>();
  } else if (p.id == "default") {
    // The name is fetched through a callback because list_gateway_profiles makes another request
    // for it; it is called only when this branch is reached.
    p.name = soul_name().value_or("Principal");
  } else {
    p.name = name_from_id(p.id);
  }

  bool is_default_id = p.id == "default";
  auto is_default = bool_member(entry, "is_default");
  // A boolean "gateway_running" decides, then "is_default", then the id. {"id": "default",
  // "is_default": false} is therefore neither active nor default.
  p.active = bool_member(entry, "gateway_running").value_or(is_default.value_or(is_default_id));
  p.is_default = is_default.value_or(is_default_id);
  p.path = text_member(entry, "path");
  return p;
}

// Entries without a usable id are skipped without failing the list. An answer of another shape
// gives an empty vector, which sends list_gateway_profiles on to the status.
std::vector<Profile> profiles_from_list_answer(const Json& answer,
                                               const std::function<std::optional<std::string>()>& soul_name) {
  const Json* entries = nullptr;
  if (answer.is_array()) {
    entries = &answer;
  } else if (answer.is_object()) {
    if (auto it = answer.find("profiles"); it != answer.end() && it->is_array()) entries = &*it;
  }
  std::vector<Profile> out;
  if (entries == nullptr) return out;
  for (const auto& entry : *entries) {
    if (auto p = profile_from_list_entry(entry, soul_name)) out.push_back(std::move(*p));
  }
  return out;
}

// Status entries may be bare ids or objects. The rules differ from those of the profile list: a
// text display name is taken even when blank, the fallback name is the id without capitals, and
// the soul is not asked for.
std::optional<Profile> profile_from_status_entry(const Json& entry) {
  if (entry.is_string()) {
    Profile p;
    p.id = entry.get<std::string>();
    p.name = p.id == "default" ? "Principal" : name_from_id(p.id);
    p.active = p.is_default = p.id == "default";
    return p;
  }
  if (!entry.is_object()) return std::nullopt;
  auto id = entry_id(entry);
  if (!id) return std::nullopt;
  Profile p;
  p.id = *id;
  auto it = entry.find("display_name");
  // "name" is tried only when "display_name" is absent; a display_name that is not a text leaves
  // the id as the name.
  if (it == entry.end()) it = entry.find("name");
  p.name = it != entry.end() && it->is_string() ? it->get<std::string>() : p.id;
  bool is_default_id = p.id == "default";
  // Unlike in the profile list, "is_default" has no say here: {"id": "x", "is_default": true} is
  // default but not active.
  p.active = bool_member(entry, "gateway_running").value_or(is_default_id);
  p.is_default = bool_member(entry, "is_default").value_or(is_default_id);
  p.path = text_member(entry, "path");
  return p;
}

// Given "Ventas" and the answer {"id": "ventas-2"}, the record has the id "ventas-2" and the name
// "Ventas". Its active and default marks stay false whatever the answer says.
Profile profile_from_create_answer(const Json& answer, const std::string& given_name) {
  Profile p;
  p.id = given_name;
  p.name = given_name;
  if (answer.is_object()) {
    if (auto id = entry_id(answer)) p.id = *id;
    if (auto name = text_member(answer, "name")) p.name = *name;
    p.path = text_member(answer, "path");
  }
  return p;
}

std::vector<Profile> list_gateway_profiles(const AppState& state, std::stop_token stop, bool* answered,
                                           bool* reached) {
  if (answered != nullptr) *answered = true;
  if (reached != nullptr) *reached = false;
  // 1. the profile list
  std::optional<Json> answer;
  try {
    answer = gateway_get_json(state, "/api/profiles", stop);
  } catch (const CommandError& e) {
    // Only a refused sign-in on the list request is passed on, so the caller can tell it from an
    // unreachable dashboard; the later requests swallow theirs.
    if (e.kind() == ErrorKind::Unauthorized) throw;
  } catch (const std::exception&) {
    // Any other failure of the list leads to the status.
  }
  if (answer) {
    // Set before the content is examined, because an answer without profiles still shows that the
    // dashboard was reached.
    if (reached != nullptr) *reached = true;
    auto soul_name = [&]() -> std::optional<std::string> {
      try {
        Json soul = gateway_get_json(state, "/api/profiles/default/soul", stop);
        if (!soul.is_object()) return std::nullopt;
        auto content = text_member(soul, "content");
        if (!content) return std::nullopt;
        return agent_name_from_soul(*content);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
    auto profiles = profiles_from_list_answer(*answer, soul_name);
    // An empty list is not returned; the status gets its turn, which keeps the result from being
    // empty.
    if (!profiles.empty()) return profiles;
  }

  // 2. the status
  try {
    Json status = gateway_get_json(state, "/api/status", stop);
    if (reached != nullptr) *reached = true;
    if (status.is_object()) {
      if (auto it = status.find("profiles"); it != status.end() && it->is_array()) {
        std::vector<Profile> profiles;
        for (const auto& entry : *it) {
          if (auto p = profile_from_status_entry(entry)) profiles.push_back(std::move(*p));
        }
        if (!profiles.empty()) return profiles;
      }
    }
  } catch (const std::exception&) {
    // Falls through to the default record.
  }

  // 3. the default
  if (answered != nullptr) *answered = false;
  return {default_profile()};
}

namespace {

// The built-in record stands in when the dashboard could not be asked; it says so, so the
// page can tell an agent it could not reach from one that has its default profile only.
Json list_profiles(Invocation& inv) {
  Json out = Json::array();
  bool reached = true;
  for (const auto& p : list_gateway_profiles(inv.state, inv.stop, nullptr, &reached)) out.push_back(profile_to_json(p));
  // `reached` is false only when both requests failed, so `out` then holds just the default record
  // and the mark lands on that one.
  if (!reached)
    for (auto& p : out) p["sin_respuesta"] = true;
  return out;
}

Json create_profile(Invocation& inv) {
  auto name = inv.arg<std::string>("name");
  Json body = Json::object();
  body["name"] = name;
  Json answer = gateway_send_json(inv.state, "/api/profiles", body, inv.stop);
  return profile_to_json(profile_from_create_answer(answer, name));
}

Json delete_profile(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  gateway_delete(inv.state, "/api/profiles/" + path_segment(id), inv.stop);
  return nullptr;
}

Json select_profile(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  Json body = Json::object();
  // The dashboard takes the chosen id under the member "name".
  body["name"] = id;
  try {
    gateway_send_json(inv.state, "/api/profiles/active", body, inv.stop);
  } catch (const std::exception&) {
    // The choice is kept locally even when the dashboard cannot switch now.
  }
  {
    // The write needs the exclusive lock; the block releases it before save_current_config runs.
    std::unique_lock lock(inv.state.config->mu);
    inv.state.config->value.selected_profile_id = id;
  }
  save_current_config(inv.state);
  return nullptr;
}

}  // namespace

void register_profile_commands(Dispatcher& d) {
  d.bind("list_profiles", list_profiles);
  d.bind("create_profile", create_profile);
  d.bind("delete_profile", delete_profile);
  d.bind("select_profile", select_profile);
}

}  // namespace kav
