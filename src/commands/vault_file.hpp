#pragma once
// The vault file "secrets/kav-vault.env": one KEY=value line per entry, keys grouped into
// credentials by slug and suffix ("_NAME", "_TYPE", "_API", …). Pure text handling; the
// secrets (API, CLAVE) are never read into a listed credential.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace kav::vault {

// Ordered by byte-wise comparison of the keys (std::string compares bytes unsigned).
using KeyMap = std::map<std::string, std::string>;

// Trims the Unicode White_Space characters from both ends of UTF-8 text.
std::string trim_white_space(std::string_view text);

// One line -> (key, value), or nothing for blank lines, comments and lines without "=".
std::optional<std::pair<std::string, std::string>> parse_vault_line(std::string_view line);
// The whole file; a key on several lines keeps the last value.
KeyMap parse_vault_text(std::string_view text);
// "KEY=value\n" per entry in key order; "" for an empty map.
std::string render_vault(const KeyMap& map);

// The nine suffixes in the order they are tried.
inline constexpr const char* kSuffixes[] = {"_NAME", "_TYPE", "_API", "_ENDPOINT", "_USUARIO",
                                            "_CLAVE", "_URL", "_AUTH", "_RENOVAR"};

// One slug's fields (NAME, TYPE, …) -> the credential the page sees, or nothing.
std::optional<Json> read_vault_group(const std::string& slug, const std::map<std::string, std::string>& fields);
// Every credential in slug order.
Json group_vault_keys(const KeyMap& map);

// The slug of a display name: trimmed, upper-cased (full mapping), every character other
// than an ASCII letter or digit as "_", "_" stripped from both ends, "KAV_" in front
// unless already there. Throws CommandError invalid_config "nombre de credencial vacío".
std::string vault_prefix_from_name(std::string_view name);

// True when the text holds a line end of any reader: CR, LF, VT, FF, FS, GS, RS, NUL,
// U+0085, U+2028 or U+2029.
bool has_line_break(std::string_view value);
// Throws CommandError invalid_config "el campo '{label}' no puede contener saltos de línea"
// when has_line_break.
void check_no_line_breaks(std::string_view value, std::string_view label);

// What the page sends to write one credential.
struct VaultCredentialInput {
  std::string kind;  // "api" or "login"
  std::string name;
  std::string api_key, endpoint;                       // api
  std::string username, password, login_url;          // login
  std::optional<std::string> auth, renew_on;
};
// Reads the tagged object; throws ArgError ("missing field `{}`", "unknown variant `{}`") as
// the argument reader reports it. A member given twice is refused with ArgError "duplicate field
// `{}`": the parsed value keeps one member per name, so the dispatcher notes the repeated names
// from the request's text and this reader refuses those it knows (refuse_repeated_member).
VaultCredentialInput read_credential_input(const Json& value);

// Checks, then the new map: the slug's nine old keys removed and the credential's keys
// put in. Throws the checks' CommandErrors; returns the slug.
std::string apply_credential(KeyMap& map, const VaultCredentialInput& input);
// The checks alone (line breaks, slug), in the order a write runs them.
std::string check_credential(const VaultCredentialInput& input);
// Removes the nine keys of `slug` (taken as it is).
void remove_slug(KeyMap& map, const std::string& slug);

}  // namespace kav::vault
