/*
 * Two credential stores sit behind one interface: a mutex-guarded map, and a wrapper that forwards
 * to another store and remembers values in this process. The wrapper answers a read first from
 * values written while the store failed, then from the store, and after a KeyringError from the
 * last value it saw there. It calls the wrapped store without holding its own mutex, so a slow
 * store does not block the status queries.
 */
#include "platform/keyring.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>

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
  // Records the mode in force at this write; changing the mode later leaves entries already
  // written as they are.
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

SessionKeepingKeyring::SessionKeepingKeyring(std::shared_ptr<Keyring> store) : store_(std::move(store)) {}

void SessionKeepingKeyring::note_outcome(bool failed) {
  std::lock_guard l(mu_);
  unusable_ = failed;
}

std::optional<std::string> SessionKeepingKeyring::read(const std::string& entry) {
  {
    std::lock_guard l(mu_);
    // This value is newer than what the store may hold, so it wins even after the store recovers,
    // until a write succeeds or the entry is removed.
    if (auto it = memory_only_.find(entry); it != memory_only_.end()) return it->second;
  }
  try {
    auto value = store_->read(entry);
    std::lock_guard l(mu_);
    unusable_ = false;
    if (value) {
      known_[entry] = *value;
    } else {
      // The store answered that the entry is absent, so the copy goes too; otherwise a later
      // failure would bring a deleted value back.
      known_.erase(entry);
    }
    return value;
  } catch (const KeyringError&) {
    std::lock_guard l(mu_);
    unusable_ = true;
    auto it = known_.find(entry);
    if (it == known_.end()) throw;
    // lost_told_ is not reset, so repeated failures raise the notice once per object.
    if (!lost_told_) {
      lost_told_ = true;
      lost_notice_pending_ = true;
    }
    return it->second;
  }
}

void SessionKeepingKeyring::write(const std::string& entry, const std::string& value) {
  try {
    store_->write(entry, value);
    std::lock_guard l(mu_);
    unusable_ = false;
    known_[entry] = value;
    memory_only_.erase(entry);
  } catch (const KeyringError&) {
    std::lock_guard l(mu_);
    unusable_ = true;
    known_.erase(entry);
    memory_only_[entry] = value;
  }
}

void SessionKeepingKeyring::remove(const std::string& entry) {
  {
    std::lock_guard l(mu_);
    // The copies go before the store is asked, so if the deletion throws, a later read cannot
    // answer from memory.
    known_.erase(entry);
    memory_only_.erase(entry);
  }
  try {
    store_->remove(entry);
  } catch (const KeyringError&) {
    note_outcome(true);
    throw;
  }
  note_outcome(false);
}

bool SessionKeepingKeyring::keeps_only_for_session(const std::string& entry) {
  {
    std::lock_guard l(mu_);
    if (memory_only_.count(entry) > 0) return true;
  }
  return store_->keeps_only_for_session(entry);
}

bool SessionKeepingKeyring::store_unusable() {
  std::lock_guard l(mu_);
  return unusable_;
}

bool SessionKeepingKeyring::take_store_lost_notice() {
  std::lock_guard l(mu_);
  // Reading and clearing under one lock lets a single caller see true.
  return std::exchange(lost_notice_pending_, false);
}

std::shared_ptr<Keyring> make_default_keyring() {
  const char* choice = std::getenv("KAV_KEYRING");
  if (choice != nullptr && std::strcmp(choice, "memory") == 0) return std::make_shared<MemoryKeyring>();
  return std::make_shared<SessionKeepingKeyring>(make_secret_service_keyring());
}

}  // namespace kav
