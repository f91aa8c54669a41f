#pragma once
// The vault commands: list, write and delete credentials kept in the agent's file
// "secrets/kav-vault.env" through the files API. Secrets travel one way: the page sends
// them inside a credential to write, and no answer, event, log line or error carries one.
//
// Writes are read-modify-write of the whole file, so they run one at a time in the
// program, and before uploading a write downloads the file again: when it changed on the
// agent's side meanwhile, the change is made again on the new content (up to three
// times) instead of overwriting what another client wrote.
#include <string>
#include <string_view>

namespace kav {

class Dispatcher;

inline constexpr std::string_view kVaultAgentPath = "secrets/kav-vault.env";

// "vault file is not valid UTF-8: …" without quoting the bytes (they may be secrets);
// empty when valid.
std::string describe_invalid_utf8(std::string_view bytes);

void register_vault_commands(Dispatcher& d);

}  // namespace kav
