#include "platform/keyring.hpp"

#include <cstdlib>
#include <cstring>

namespace kav {

std::optional<std::string> MemoryKeyring::read(const std::string& entry) {
  std::lock_guard l(mu_);
  if (failure_) throw KeyringError(*failure_);
  auto it = entries_.find(entry);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryKeyring::write(const std::string& entry, const std::string& value) {
  std::lock_guard l(mu_);
  if (failure_) throw KeyringError(*failure_);
  entries_[entry] = value;
  session_only_entries_[entry] = session_only_;
}

void MemoryKeyring::remove(const std::string& entry) {
  std::lock_guard l(mu_);
  if (failure_) throw KeyringError(*failure_);
  entries_.erase(entry);
  session_only_entries_.erase(entry);
}

bool MemoryKeyring::keeps_only_for_session(const std::string& entry) {
  std::lock_guard l(mu_);
  auto it = session_only_entries_.find(entry);
  return it != session_only_entries_.end() && it->second;
}

void MemoryKeyring::set_session_only(bool session_only) {
  std::lock_guard l(mu_);
  session_only_ = session_only;
}

void MemoryKeyring::set_failure(std::optional<std::string> failure) {
  std::lock_guard l(mu_);
  failure_ = std::move(failure);
}

std::shared_ptr<Keyring> make_default_keyring() {
  const char* choice = std::getenv("KAV_KEYRING");
  if (choice != nullptr && std::strcmp(choice, "memory") == 0) return std::make_shared<MemoryKeyring>();
  return make_secret_service_keyring();
}

}  // namespace kav
