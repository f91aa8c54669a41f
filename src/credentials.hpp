#pragma once
// The credential helpers every command uses: the OS credential store behind one
// service, failures as CommandError internal "keyring: …".
#include <optional>
#include <string>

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

}  // namespace kav
