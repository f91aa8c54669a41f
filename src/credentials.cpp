#include "credentials.hpp"

#include "gateway/error.hpp"
#include "state.hpp"

namespace kav {

namespace {
Keyring& keyring_of(const AppState& state) {
  if (!state.services || !state.services->keyring) throw CommandError::internal("keyring: no credential store");
  return *state.services->keyring;
}
}  // namespace

std::optional<std::string> read_keyring_entry(Keyring& keyring, const std::string& entry) {
  try {
    return keyring.read(entry);
  } catch (const KeyringError& e) {
    throw CommandError::internal(std::string("keyring: ") + e.what());
  }
}

void write_keyring_entry(Keyring& keyring, const std::string& entry, const std::string& value) {
  try {
    keyring.write(entry, value);
  } catch (const KeyringError& e) {
    throw CommandError::internal(std::string("keyring: ") + e.what());
  }
}

void delete_keyring_entry(Keyring& keyring, const std::string& entry) {
  try {
    keyring.remove(entry);
  } catch (const KeyringError& e) {
    throw CommandError::internal(std::string("keyring: ") + e.what());
  }
}

std::optional<std::string> read_keyring_entry(const AppState& state, const std::string& entry) {
  return read_keyring_entry(keyring_of(state), entry);
}
void write_keyring_entry(const AppState& state, const std::string& entry, const std::string& value) {
  write_keyring_entry(keyring_of(state), entry, value);
}
void delete_keyring_entry(const AppState& state, const std::string& entry) {
  delete_keyring_entry(keyring_of(state), entry);
}

}  // namespace kav
