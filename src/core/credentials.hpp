#pragma once
// The credential helpers every command uses: the OS credential store behind one
// service, failures as CommandError internal "keyring: …".
#include <filesystem>
#include <map>
#include <memory>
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

// Where the names (never the values) of credentials the store has not yet confirmed
// deleted are kept across restarts, in the data folder.
inline constexpr const char* kPendingKeyringDeletesFile = "credenciales_por_borrar.json";

// The stored text (an empty one too), or nullopt when the entry is missing.
std::optional<std::string> read_keyring_entry(Keyring& keyring, const std::string& entry);
std::optional<std::string> read_keyring_entry(const AppState& state, const std::string& entry);
// Replaces any earlier value.
void write_keyring_entry(Keyring& keyring, const std::string& entry, const std::string& value);
void write_keyring_entry(const AppState& state, const std::string& entry, const std::string& value);
// A missing entry counts as deleted. Through the state, an entry the store failed to
// delete reads as missing from then on and is deleted again at the next start.
void delete_keyring_entry(Keyring& keyring, const std::string& entry);
void delete_keyring_entry(const AppState& state, const std::string& entry);

// Entries the program has let go of but the store may still hold. Each store call can
// take seconds, so a deletion runs as a task while the entries already read as missing;
// one that fails is tried again at the next start, before anything reads the entry.
struct PendingKeyringDeletes {
  std::mutex mu;                  // guards the members below; never held across a store call
  std::set<std::string> entries;  // missing as far as this process is concerned
  // What the lasting store may still hold for a connection or a sign-in that is gone;
  // kept in `file`. An entry leaves it only once the store deleted it or a lasting write
  // replaced it (a write kept for this session only leaves the old value in the store).
  std::set<std::string> unconfirmed;
  std::filesystem::path file;  // empty: nothing is kept across restarts
  // One change of an entry in the store at a time; other entries do not wait for it.
  std::map<std::string, std::shared_ptr<std::mutex>> entry_locks;
  std::mutex file_mu;  // one save of `file` at a time, each with the newest list
};

// Makes the entries read as missing at once and deletes them from the store in a task
// (failures logged at warn; the entry then stays missing for this process and is deleted
// at the next start). A write of one of them before the task reaches it wins: the task
// leaves it alone.
void forget_keyring_entries_later(const AppState& state, const std::vector<std::string>& entries);

// At start, once the data folder exists: what an earlier run could not delete reads as
// missing, and its deletion is handed to a task again.
void resume_keyring_deletions(const AppState& state);

// The event told once when the credential store stops answering mid-session and the
// sign-in is kept in memory only.
inline constexpr const char* kKeyringLostEvent = "kav:llavero-no-disponible";

}  // namespace kav
