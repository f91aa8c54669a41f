// The vault env file "secrets/kav-vault.env": its reader on any text the agent may hold,
// and its writer on any credential the page may send. Beyond not crashing:
// - what was read, written and read again is the same map;
// - a credential the writer accepted reads back as exactly its own keys, also for a
//   reader that splits lines on every Unicode line end or stops at a NUL (the agent's
//   side may be one): no value can carry a second key.
// (Values are written as given and read trimmed of white space.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/vault_file.hpp"
#include "core/command_error.hpp"

namespace {

using kav::vault::KeyMap;

[[noreturn]] void fail(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// The keys a strict line reader finds: lines end at CR, LF, VT, FF, FS, GS, RS, NUL,
// U+0085, U+2028 and U+2029.
std::set<std::string> keys_by_unicode_lines(std::string_view text) {
  std::set<std::string> keys;
  std::size_t start = 0;
  auto take = [&](std::size_t end) {
    if (auto kv = kav::vault::parse_vault_line(text.substr(start, end - start))) keys.insert(kv->first);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    if (b == '\r' || b == '\n' || b == '\v' || b == '\f' || b == 0x1c || b == 0x1d || b == 0x1e || b == 0) len = 1;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) len = 2;
    if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
      len = 3;
    if (len == 0) {
      ++i;
      continue;
    }
    take(i);
    i += len;
    start = i;
  }
  take(text.size());
  return keys;
}

// Splits the input on the byte 0x01 into the fields of a credential.
std::vector<std::string> fields_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\x01') {
      out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (data[0] & 1) {
    // The reader, then the writer on what it read.
    KeyMap map = kav::vault::parse_vault_text(text);
    (void)kav::vault::group_vault_keys(map).dump(-1, ' ', false, kav::Json::error_handler_t::replace);
    const std::string rendered = kav::vault::render_vault(map);
    if (kav::vault::parse_vault_text(rendered) != map) fail("vault: read, written and read again is another map");
    if (kav::vault::render_vault(kav::vault::parse_vault_text(rendered)) != rendered) fail("vault: rendering is not stable");
    return 0;
  }

  // The writer on a credential made of the input's fields.
  auto f = fields_of(text);
  f.resize(8);
  kav::vault::VaultCredentialInput in;
  in.kind = (data[0] & 2) ? "login" : "api";
  in.name = f[0];
  in.api_key = f[1];
  in.endpoint = f[2];
  in.username = f[1];
  in.password = f[2];
  in.login_url = f[3];
  if (data[0] & 4) in.auth = f[4];
  if (data[0] & 8) in.renew_on = f[5];
  KeyMap map;
  std::string slug;
  try {
    slug = kav::vault::apply_credential(map, in);
  } catch (const kav::CommandError&) {
    if (!map.empty()) fail("vault: a refused credential changed the map");
    return 0;
  }
  std::set<std::string> written;
  for (const auto& [k, v] : map) {
    if (k.rfind(slug, 0) != 0) fail("vault: a key outside the credential's slug");
    written.insert(k);
  }
  const std::string rendered = kav::vault::render_vault(map);
  // Values are written as given and read trimmed.
  KeyMap trimmed = map;
  for (auto& [k, v] : trimmed) v = kav::vault::trim_white_space(v);
  if (kav::vault::parse_vault_text(rendered) != trimmed) fail("vault: a written credential reads back otherwise");
  if (keys_by_unicode_lines(rendered) != written) fail("vault: a value carries another key for a Unicode line reader");
  (void)kav::vault::group_vault_keys(map).dump(-1, ' ', false, kav::Json::error_handler_t::replace);
  return 0;
}
