/*
 * Lists, writes and deletes credentials in one env file held by the agent, reached through the
 * files API. A listing is a single download, parsed and grouped. A write or delete goes through
 * change_vault, which takes the agent's turn, downloads and parses the file, applies the change to
 * the map, downloads again to compare, and uploads the whole file. The only state shared between
 * commands is the set of busy agents in VaultTurns; the vault content is fetched afresh each time
 * and isn't cached.
 */
#include "commands/vault.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "commands/registry.hpp"
#include "core/command_deadline.hpp"
#include "commands/vault_file.hpp"
#include "core/dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "gateway/files_api.hpp"
#include "gateway/requests.hpp"

namespace kav {

// Lets inv.arg build a credential from the command's JSON with the vault's own reader and its
// error texts.
template <>
struct ArgReader<vault::VaultCredentialInput> {
  static vault::VaultCredentialInput read(const Json& v) { return vault::read_credential_input(v); }
};

// Walks the text one sequence at a time and describes the first bad one by length and index. For
// E2 82 41 the third byte isn't a continuation, so the answer is 2 bytes from index 0; E2 82 at
// the end of the text is reported as incomplete from index 0.
std::string describe_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes the first byte calls for; 9 marks a byte that can't start a
    // sequence. C0 and C1 could only begin overlong forms, and bytes above F4 would pass U+10FFFF,
    // so they are refused below.
    std::size_t need = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 9;
    if (need == 9 || (need == 1 && b < 0xC2) || (need == 3 && b > 0xF4))
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    std::size_t k = 1;
    for (; k <= need; ++k) {
      if (i + k >= s.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) break;
      // Some first bytes narrow the range of the second: after E0 and F0 low values would be
      // overlong, after ED high ones would be surrogates, and after F4 high ones would exceed
      // U+10FFFF.
      if (k == 1 && ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F) || (b == 0xF0 && c < 0x90) || (b == 0xF4 && c > 0x8F)))
        break;
    }
    if (k <= need) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    i += need + 1;
  }
  return {};
}

namespace {

// Changes of one agent's vault go one at a time in this program (two at once would each
// upload a file without the other's change), but no lock is held across the agent's
// requests: a change waits for its turn only within its own limit and until it is
// stopped, and the vault of another agent never waits for this one.
class VaultTurns {
 public:
  // Holding a Turn is what keeps an agent marked busy, so the mark is cleared even when a change
  // throws. It refers to its VaultTurns, which must outlive it.
  class Turn {
   public:
    Turn(VaultTurns& turns, std::string agent) : turns_(turns), agent_(std::move(agent)) {}
    ~Turn() {
      {
        std::lock_guard l(turns_.mu_);
        turns_.busy_.erase(agent_);
      }
      // All waiters are woken because they share one condition variable but may wait for different
      // agents; waking just one could pick a command whose agent is still busy.
      turns_.cv_.notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    VaultTurns& turns_;
    std::string agent_;
  };

  // Waits for the agent's vault to be free. Past the command's limit: timeout; stopped:
  // the stop's error.
  std::unique_ptr<Turn> take(const std::string& agent, std::stop_token stop, std::uint64_t timeout_ms) {
    std::unique_lock l(mu_);
    auto free = [&] { return busy_.count(agent) == 0; };
    bool got = false;
    // Without a command deadline the wait has no time limit and ends only with a free vault or a
    // stop. Here timeout_ms merely fills the error; it doesn't set the length of the wait.
    if (auto left = command_time_left()) {
      got = cv_.wait_for(l, stop, *left, free);
    } else {
      got = cv_.wait(l, stop, free);
    }
    if (!got) {
      if (stop.stop_requested()) throw CommandError::internal("vault: el guardado se detuvo antes de empezar");
      throw CommandError::timeout(timeout_ms);
    }
    // Marked while the lock from the successful wait is still held, so two waiters can't both find
    // the agent free.
    busy_.insert(agent);
    return std::make_unique<Turn>(*this, agent);
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::set<std::string> busy_;
};

VaultTurns& vault_turns() {
  static VaultTurns turns;
  return turns;
}

// The file's bytes; nothing when it does not exist yet.
std::optional<std::string> download_vault(const AppState& state, std::stop_token stop) {
  try {
    return files_api::download(state, kVaultAgentPath, std::nullopt, stop).bytes;
  } catch (const CommandError& e) {
    if (e.kind() == ErrorKind::GatewayResponse && e.status() == 404) return std::nullopt;
    throw;
  }
}

// A file that doesn't exist yet is an empty vault, so the first write creates it. Invalid UTF-8 is
// refused before parsing, since a change would otherwise write those bytes back.
vault::KeyMap key_map_of(const std::optional<std::string>& bytes) {
  if (!bytes) return {};
  if (auto bad = describe_invalid_utf8(*bytes); !bad.empty())
    throw CommandError::internal(fmt::format("vault file is not valid UTF-8: {}", bad));
  return vault::parse_vault_text(*bytes);
}

void upload_vault(const AppState& state, const vault::KeyMap& map, std::stop_token stop) {
  auto text = std::make_shared<const std::string>(vault::render_vault(map));
  std::shared_ptr<http::MultipartForm> form;
  try {
    form = files_api::upload_form("kav-vault.env", "text/plain", *text, text, std::string(kVaultAgentPath));
  } catch (const http::MultipartError& e) {
    throw CommandError::internal(fmt::format("build multipart part: {}", e.what()));
  }
  files_api::Answer a;
  try {
    a = files_api::send_upload(state, form, stop);
  } catch (const http::TransportError& e) {
    throw map_transport_error(state, e);
  }
  if (a.status == 401) throw CommandError::unauthorized();
  if (a.status < 200 || a.status > 299) throw CommandError::gateway_response(a.status, a.body_text);
}

constexpr int kAttempts = 3;

// Downloads, changes, checks that the agent's file is still what was read, uploads.
template <typename Change>
Json change_vault(Invocation& inv, Change&& change) {
  // The agent is identified by its base address, so commands for the same address queue behind
  // each other. With no connection configured they share the empty key.
  const AppConfig settings = gateway_settings_snapshot(inv.state.gateway);
  const auto turn = vault_turns().take(dashboard_base_url(settings).value_or(""), inv.stop,
                                       std::max<std::uint64_t>(settings.gateway.timeout_ms, 1000));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto read = download_vault(inv.state, inv.stop);
    vault::KeyMap map = key_map_of(read);
    // The change runs once per attempt on a freshly parsed map, so it must give the same result
    // when repeated and must not move out of what it captured.
    change(map);
    // The raw bytes are compared, as optionals: a file created or removed between the two
    // downloads also counts as changed, even when its content is empty.
    if (download_vault(inv.state, inv.stop) != read) continue;
    upload_vault(inv.state, map, inv.stop);
    return vault::group_vault_keys(map);
  }
  throw CommandError::internal("vault: el archivo cambió en el agente mientras se guardaba; vuelve a intentarlo");
}

// Takes no turn, since it changes nothing, and so it doesn't wait for a write in progress.
Json cmd_list_vault_credentials(Invocation& inv) {
  return vault::group_vault_keys(key_map_of(download_vault(inv.state, inv.stop)));
}

Json cmd_write_vault_credential(Invocation& inv) {
  const auto input = inv.arg<vault::VaultCredentialInput>("credential");
  (void)vault::check_credential(input);  // every check before any request
  return change_vault(inv, [&](vault::KeyMap& map) { vault::apply_credential(map, input); });
}

// The slug is used exactly as given, without the conversion applied to names. One that matches
// nothing leaves the entries as they were, yet the file is still uploaded.
Json cmd_delete_vault_credential(Invocation& inv) {
  const auto slug = inv.arg<std::string>("slug");
  return change_vault(inv, [&](vault::KeyMap& map) { vault::remove_slug(map, slug); });
}

}  // namespace

void register_vault_commands(Dispatcher& d) {
  d.bind("list_vault_credentials", cmd_list_vault_credentials);
  d.bind("write_vault_credential", cmd_write_vault_credential);
  // The command and member names must match the binding above and the argument read in
  // cmd_write_vault_credential.
  d.watch_repeated_members("write_vault_credential", "credential");
  d.bind("delete_vault_credential", cmd_delete_vault_credential);
}

}  // namespace kav
