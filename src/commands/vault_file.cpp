/*
 * Turns the vault's KEY=value text into a map and back, and converts between that map and
 * credentials. A credential is spread over several keys that share a slug derived from its name,
 * each ending in a field suffix such as _NAME or _TYPE. Reading goes from parse_vault_text to
 * group_vault_keys, which rebuilds the credentials without their secret fields. Writing goes from
 * read_credential_input to apply_credential, which checks everything before it replaces the slug's
 * keys. Values are written without escaping, so the format depends on the line break checks.
 */
#include "commands/vault_file.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/dispatcher.hpp"
#include "core/command_error.hpp"

namespace kav::vault {

namespace {

// The code points with Unicode's White_Space property, so a no-break space pasted around a value
// is trimmed too. The zero width space U+200B isn't among them and stays.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `i`; invalid bytes count as themselves (never white).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  // Sets len to at least 1 and never past the end of the text, so loops that advance by it finish
  // even on broken input. For C3 B3 the result is (3 << 6) | 0x33 = 0xF3, the letter ó.
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (b < 0x80) {
    len = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && cont(1)) {
    len = 2;
    return ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
  }
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    len = 3;
    return ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
  }
  if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    len = 4;
    return ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
  }
  len = 1;
  return 0xFFFD;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Scans forwards only, since code points are decoded from their first byte. The end moves past
// each non-white code point, so inner spaces survive: "  a b " has start 2 and end 5, giving "a
// b". A text of nothing but white space comes out empty.
std::string trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = 1;
    if (!is_white_space(decode_at(text, start, len))) break;
    start += len;
  }
  std::size_t end = start;  // one past the last non-white code point
  for (std::size_t i = start; i < text.size();) {
    std::size_t len = 1;
    const char32_t c = decode_at(text, i, len);
    i += len;
    if (!is_white_space(c)) end = i;
  }
  return std::string(text.substr(start, end - start));
}

// Trimming first lets an indented # count as a comment and removes the CR of a CRLF line. Only the
// first = separates, so "A=b=c" is key A with value "b=c".
std::optional<std::pair<std::string, std::string>> parse_vault_line(std::string_view line) {
  const std::string t = trim_white_space(line);
  if (t.empty() || t[0] == '#') return std::nullopt;
  const auto eq = t.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return std::make_pair(trim_white_space(std::string_view(t).substr(0, eq)),
                        trim_white_space(std::string_view(t).substr(eq + 1)));
}

// A key that appears twice keeps its last value. With a final newline, start ends up equal to the
// size; that last empty line yields no entry and the loop breaks.
KeyMap parse_vault_text(std::string_view text) {
  KeyMap map;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    const auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (auto entry = parse_vault_line(line)) map[std::move(entry->first)] = std::move(entry->second);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return map;
}

// Only the map's entries are written, so comments and lines that weren't entries don't survive a
// rewrite. Nothing is quoted: a value with a newline would come back as two lines, which
// check_credential prevents for new credentials.
std::string render_vault(const KeyMap& map) {
  std::string out;
  for (const auto& [k, v] : map) fmt::format_to(std::back_inserter(out), "{}={}\n", k, v);
  return out;
}

// Builds what the page may see of one credential. The API and CLAVE fields are deliberately left
// out of the result and not even consulted. A group without a name, with an unknown type or
// lacking a field its type requires gives nothing, so it doesn't appear in the list.
std::optional<Json> read_vault_group(const std::string& slug, const std::map<std::string, std::string>& fields) {
  auto get = [&](const char* f) -> const std::string* {
    auto it = fields.find(f);
    return it == fields.end() ? nullptr : &it->second;
  };
  const std::string* name = get("NAME");
  if (!name) return std::nullopt;
  const std::string* auth = get("AUTH");
  const std::string* renew = get("RENOVAR");
  const std::string* type = get("TYPE");
  if (!type) return std::nullopt;
  Json out = Json::object();
  if (*type == "login") {
    const std::string* user = get("USUARIO");
    const std::string* url = get("URL");
    if (!user || !url) return std::nullopt;
    out["kind"] = "login";
    out["slug"] = slug;
    out["name"] = *name;
    out["username"] = *user;
    out["login_url"] = *url;
  } else if (*type == "api") {
    const std::string* endpoint = get("ENDPOINT");
    if (!endpoint) return std::nullopt;
    out["kind"] = "api";
    out["slug"] = slug;
    out["name"] = *name;
    out["endpoint"] = *endpoint;
  } else {
    return std::nullopt;
  }
  out["auth"] = auth ? Json(*auth) : Json(nullptr);
  out["renew_on"] = renew ? Json(*renew) : Json(nullptr);
  return out;
}

Json group_vault_keys(const KeyMap& map) {
  std::map<std::string, std::map<std::string, std::string>> slugs;
  for (const auto& [key, value] : map) {
    for (const char* suffix : kSuffixes) {
      if (!ends_with(key, suffix)) continue;
      // The suffix includes its underscore, which suffix + 1 skips: KAV_MAIL_NAME becomes slug
      // KAV_MAIL and field NAME. Keys with no known suffix are ignored here but remain in the map
      // and are written back.
      slugs[key.substr(0, key.size() - std::char_traits<char>::length(suffix))][suffix + 1] = value;
      break;
    }
  }
  Json out = Json::array();
  for (const auto& [slug, fields] : slugs) {
    if (auto c = read_vault_group(slug, fields)) out.push_back(std::move(*c));
  }
  return out;
}

// Makes the key prefix from a name: "Año 1" is uppercased to "AÑO 1", then Ñ and the space each
// become one underscore, giving KAV_A_O_1. Different names can meet in one slug, as "a b" and
// "a-b" do, and the later write then replaces the earlier credential.
std::string vault_prefix_from_name(std::string_view name) {
  const std::string trimmed = trim_white_space(name);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  // The root locale keeps the slug independent of the machine's language; Turkish rules, for
  // example, would turn i into a dotted capital that isn't kept.
  u.toUpper(icu::Locale::getRoot());
  std::string upper;
  u.toUTF8String(upper);
  std::string slug;
  for (std::size_t i = 0; i < upper.size();) {
    std::size_t len = 1;
    const char32_t c = decode_at(upper, i, len);
    i += len;
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    slug += keep ? static_cast<char>(c) : '_';
  }
  // Outer underscores go, and a name with no ASCII letter or digit has nothing left and is
  // refused. A name that already starts with the prefix isn't given a second one: "kav_mail"
  // becomes KAV_MAIL.
  const auto first = slug.find_first_not_of('_');
  if (first == std::string::npos) throw CommandError::invalid_config("nombre de credencial vacío");
  slug = slug.substr(first, slug.find_last_not_of('_') - first + 1);
  if (slug.rfind("KAV_", 0) == 0) return slug;
  return "KAV_" + slug;
}

bool has_line_break(std::string_view value) {
  // The file is ours, but its readers are not: one that splits lines on every Unicode
  // line end (VT, FF, FS, GS, RS, NEL, LS, PS) or stops at a NUL would read a second
  // entry out of one value, so all of them count as a line break.
  static constexpr std::string_view kAsciiBreaks("\r\n\v\f\x1c\x1d\x1e\0", 8);
  // The set is built with an explicit length of 8 because its last character is a NUL, which would
  // end an ordinary string literal early.
  if (value.find_first_of(kAsciiBreaks) != std::string_view::npos) return true;
  // The remaining line ends take two or three bytes in UTF-8, so they are matched as sequences.
  // Writing the bound as i + 1 < size avoids the wraparound that size - 1 would have on an empty
  // value.
  for (std::size_t i = 0; i + 1 < value.size(); ++i) {
    const auto b = static_cast<unsigned char>(value[i]);
    const auto n = static_cast<unsigned char>(value[i + 1]);
    if (b == 0xC2 && n == 0x85) return true;  // U+0085
    if (b == 0xE2 && n == 0x80 && i + 2 < value.size()) {
      const auto t = static_cast<unsigned char>(value[i + 2]);
      if (t == 0xA8 || t == 0xA9) return true;  // U+2028, U+2029
    }
  }
  return false;
}

// The error carries the field's label and not the value, which may be a secret.
void check_no_line_breaks(std::string_view value, std::string_view label) {
  if (has_line_break(value))
    throw CommandError::invalid_config(fmt::format("el campo '{}' no puede contener saltos de línea", label));
}

// Checks shape only: types, required members and repeats. Line breaks and empty names are left to
// check_credential.
VaultCredentialInput read_credential_input(const Json& value) {
  if (!value.is_object()) throw ArgError(fmt::format("invalid type: {}, expected a tagged credential", describe_json_value(value)));
  // A required member that is absent throws and a null one fails the string test, so the results
  // dereferenced below always hold a value. For an optional member, null and absent mean the same.
  auto text = [&](const char* key, bool required) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end() || (!required && it->is_null())) {
      if (required) throw ArgError(fmt::format("missing field `{}`", key));
      return std::nullopt;
    }
    if (!it->is_string())
      throw ArgError(fmt::format("invalid type: {}, expected a string", describe_json_value(*it)));
    return it->get<std::string>();
  };
  VaultCredentialInput in;
  // The tag is looked for first, so a second one is met before anything else; the members
  // of its kind are then read in the text's order, a repeated one refused where it is met.
  refuse_repeated_member({"kind"});
  auto kind = value.find("kind");
  if (kind == value.end()) throw ArgError("missing field `kind`");
  if (!kind->is_string() || (*kind != "api" && *kind != "login"))
    throw ArgError(fmt::format("unknown variant {}, expected `api` or `login`", describe_json_value(*kind)));
  in.kind = kind->get<std::string>();
  // Only the members of the chosen kind are examined; one that belongs to the other kind is
  // ignored, not refused.
  if (in.kind == "api")
    refuse_repeated_member({"name", "api_key", "endpoint", "auth", "renew_on"});
  else
    refuse_repeated_member({"name", "username", "password", "login_url", "auth", "renew_on"});
  in.name = *text("name", true);
  if (in.kind == "api") {
    in.api_key = *text("api_key", true);
    in.endpoint = *text("endpoint", true);
  } else {
    in.username = *text("username", true);
    in.password = *text("password", true);
    in.login_url = *text("login_url", true);
  }
  in.auth = text("auth", false);
  in.renew_on = text("renew_on", false);
  return in;
}

namespace {

// Gives the fields to store, without the slug and without NAME, which apply_credential adds
// itself. It also checks the optional fields, so it can throw.
std::vector<std::pair<std::string, std::string>> entries_of(const VaultCredentialInput& in) {
  std::vector<std::pair<std::string, std::string>> out;
  if (in.kind == "api") {
    out = {{"TYPE", "api"}, {"API", in.api_key}, {"ENDPOINT", in.endpoint}};
  } else {
    out = {{"TYPE", "login"}, {"USUARIO", in.username}, {"CLAVE", in.password}, {"URL", in.login_url}};
  }
  const std::pair<const std::optional<std::string>*, const char*> optional[] = {{&in.auth, "AUTH"},
                                                                               {&in.renew_on, "RENOVAR"}};
  for (const auto& [v, field] : optional) {
    // An absent or blank optional field writes no entry. As apply_credential removes the old keys
    // first, leaving the field blank also clears a value stored before.
    if (!*v) continue;
    std::string t = trim_white_space(**v);
    if (t.empty()) continue;
    // Checked after trimming, so a newline at the end of Auth or Renovar is dropped quietly while
    // one inside is refused. The required fields are checked untrimmed.
    check_no_line_breaks(t, field == std::string_view("AUTH") ? "Auth" : "Renovar");
    out.emplace_back(field, std::move(t));
  }
  return out;
}

}  // namespace

// Throws on the first problem and otherwise returns the slug, changing nothing. It runs before any
// request and again inside apply_credential, so a map can't be changed with unchecked input.
std::string check_credential(const VaultCredentialInput& in) {
  if (in.kind == "api") {
    check_no_line_breaks(in.api_key, "API");
    check_no_line_breaks(in.endpoint, "Endpoint");
  } else {
    check_no_line_breaks(in.username, "Usuario");
    check_no_line_breaks(in.password, "Clave");
    check_no_line_breaks(in.login_url, "URL");
  }
  std::string slug = vault_prefix_from_name(in.name);
  // The name is written as it is, and a line break would split it into two entries.
  check_no_line_breaks(in.name, "Nombre");
  (void)entries_of(in);
  return slug;
}

// Erases the suffixes of both kinds, secrets included; a key that isn't there is simply skipped.
void remove_slug(KeyMap& map, const std::string& slug) {
  for (const char* suffix : kSuffixes) map.erase(slug + suffix);
}

// The check comes before the removal, so a refused credential leaves the map untouched. Removing
// the old keys first keeps leftovers out when the kind changes: a login rewritten as api loses its
// _USUARIO, _CLAVE and _URL keys instead of keeping an old password in the file.
std::string apply_credential(KeyMap& map, const VaultCredentialInput& in) {
  const std::string slug = check_credential(in);
  remove_slug(map, slug);
  map[slug + "_NAME"] = in.name;
  for (auto& [field, value] : entries_of(in)) map[fmt::format("{}_{}", slug, field)] = std::move(value);
  return slug;
}

}  // namespace kav::vault
