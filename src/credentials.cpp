/*
 * Reads, writes and deletes credential entries, turning keyring failures into internal command
 * errors. The overloads that take the state also heed the list of pending deletions: a listed
 * entry reads as missing, and a write or direct delete takes it off the list first. Deferred
 * deletion lists its entries at once and leaves the slow store calls to a task. Where both locks
 * are needed, store_mu is taken before mu, and mu is released before the store is called.
 */
#include "credentials.hpp"

#include "gateway/error.hpp"
#include "base/logging.hpp"
#include "state.hpp"

namespace kav {

namespace {
// The reference is valid only while the state's services keep this keyring.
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

namespace {
bool pending_delete(const AppState& state, const std::string& entry) {
  if (!state.services || !state.services->keyring_deletes) return false;
  auto& pending = *state.services->keyring_deletes;
  std::lock_guard l(pending.mu);
  return pending.entries.count(entry) > 0;
}

void drop_pending(PendingKeyringDeletes& pending, const std::string& entry) {
  std::lock_guard l(pending.mu);
  pending.entries.erase(entry);
}

// Serialises a change of the store with the deletions handed to a task.
template <typename Fn>
void change_entry(const AppState& state, const std::string& entry, Fn&& fn) {
  Keyring& keyring = keyring_of(state);
  if (!state.services->keyring_deletes) {
    fn(keyring);
    return;
  }
  auto& pending = *state.services->keyring_deletes;
  std::lock_guard store(pending.store_mu);
  // Taking the entry off the list under store_mu settles the race with the deletion task: the task
  // has either finished with this entry already, or finds it unlisted afterwards and leaves the
  // new value alone.
  drop_pending(pending, entry);
  fn(keyring);
}
}  // namespace

std::optional<std::string> read_keyring_entry(const AppState& state, const std::string& entry) {
  // The store may still hold the old value here, so the list has to be asked first.
  if (pending_delete(state, entry)) return std::nullopt;
  return read_keyring_entry(keyring_of(state), entry);
}
void write_keyring_entry(const AppState& state, const std::string& entry, const std::string& value) {
  change_entry(state, entry, [&](Keyring& k) { write_keyring_entry(k, entry, value); });
}
void delete_keyring_entry(const AppState& state, const std::string& entry) {
  change_entry(state, entry, [&](Keyring& k) { delete_keyring_entry(k, entry); });
}

void forget_keyring_entries_later(const AppState& state, const std::vector<std::string>& entries) {
  if (!state.services || !state.services->keyring_deletes || !state.services->tasks) {
    for (const auto& entry : entries) {
      // Caught entry by entry, so one failure does not keep the rest from being tried.
      try {
        delete_keyring_entry(state, entry);
      } catch (const CommandError& e) {
        logger("ostrel_desktop_lib::gateway")->warn("no se pudo borrar la credencial {}: {}", entry, e.detail());
      }
    }
    return;
  }
  auto pending = state.services->keyring_deletes;
  {
    std::lock_guard l(pending->mu);
    for (const auto& entry : entries) pending->entries.insert(entry);
  }
  auto keyring = state.services->keyring;
  // The task owns copies of the shared pointers and of the names, so it does not depend on the
  // caller's state or arguments staying alive.
  const bool handed = state.services->tasks->spawn_long("forget credentials", [pending, keyring, entries](std::stop_token) {
    for (const auto& entry : entries) {
      // Locked anew for each entry, so a write waits for the store call in progress and not for
      // the whole list.
      std::lock_guard store(pending->store_mu);
      {
        std::lock_guard l(pending->mu);
        if (!pending->entries.count(entry)) continue;  // written again meanwhile
      }
      try {
        if (keyring) keyring->remove(entry);
        // Unlisted only after the store has removed it; the other way round, a read in between
        // could return the old value. When remove throws, this is skipped and the entry stays
        // listed.
        drop_pending(*pending, entry);
      } catch (const KeyringError& e) {
        logger("ostrel_desktop_lib::gateway")->warn("no se pudo borrar la credencial {}: keyring: {}", entry, e.what());
      }
    }
  });
  if (!handed) {
    // Quitting: no task runs any more, and the next start must not find them. Waiting is
    // no freeze now.
    for (const auto& entry : entries) {
      try {
        delete_keyring_entry(state, entry);
      } catch (const CommandError& e) {
        logger("ostrel_desktop_lib::gateway")->warn("no se pudo borrar la credencial {}: {}", entry, e.detail());
      }
    }
  }
}

}  // namespace kav
