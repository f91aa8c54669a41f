#pragma once
// The credential helpers every command uses: the OS credential store behind one
// service, failures as CommandError internal "keyring: …".
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/keyring.hpp"

namespace kav {

struct AppState;

// The entries the program keeps.
inline constexpr const char* kKeyringSessionCookie = "kav-session-cookie";
inline constexpr const char* kKeyringApiKey = "kav-api-key";
inline constexpr const char* kKeyringPanelRefresh = "kav-panel-refresh";
inline constexpr const char* kKeyringWorkspacePassword = "kav-workspace-password";

// The stored text (an empty one too), or nullopt when the entry is missing.
std::optional<std::string> read_keyring_entry(Keyring& keyring, const std::string& entry);
std::optional<std::string> read_keyring_entry(const AppState& state, const std::string& entry);
// Replaces any earlier value.
void write_keyring_entry(Keyring& keyring, const std::string& entry, const std::string& value);
void write_keyring_entry(const AppState& state, const std::string& entry, const std::string& value);
// A missing entry counts as deleted.
void delete_keyring_entry(Keyring& keyring, const std::string& entry);
void delete_keyring_entry(const AppState& state, const std::string& entry);

// Entries the program has let go of but the store may still hold: each store call can
// take seconds, so the deletion runs as a task while the entries already read as missing.
struct PendingKeyringDeletes {
  std::mutex mu;                  // guards `entries`
  std::set<std::string> entries;  // missing as far as the program is concerned
  std::mutex store_mu;            // one write or deletion of a state's entries at a time
};

// Makes the entries read as missing at once and deletes them from the store in a task
// (failures logged at warn; the entry then stays missing for this process). A write of
// one of them before the task reaches it wins: the task leaves it alone.
void forget_keyring_entries_later(const AppState& state, const std::vector<std::string>& entries);

}  // namespace kav
