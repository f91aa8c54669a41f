/*
 * Reads, writes and deletes keyring credentials for the application state, and keeps track of
 * deletions that have not been confirmed. Two sets drive this: names in `entries` read as missing
 * in this process, and names in `unconfirmed` are also saved to a file so the next start can retry
 * them. Writes and deletes hold a lock per entry around the store call and then update the sets
 * under `mu`, while reads only check the first set. resume_keyring_deletions has to run first,
 * because it sets the file path and brings back the names left over.
 */
#include "core/credentials.hpp"

#include <fstream>
#include <sstream>

#include "base/atomic_file.hpp"
#include "base/json_limits.hpp"
#include "base/logging.hpp"
#include "core/command_error.hpp"
#include "core/state.hpp"

namespace kav {

namespace {
auto log() { return logger("ostrel_desktop_lib::gateway"); }

Keyring& keyring_of(const AppState& state) {
  if (!state.services || !state.services->keyring) throw CommandError::internal("keyring: no credential store");
  return *state.services->keyring;
}

// A null result sends writes and deletes straight to the keyring, with no entry lock and no record
// of failures.
PendingKeyringDeletes* pending_of(const AppState& state) {
  return state.services ? state.services->keyring_deletes.get() : nullptr;
}

// Tells the page once that the store stopped answering and the sign-in lives in memory.
void tell_if_store_lost(const AppState& state, Keyring& keyring) {
  if (!keyring.take_store_lost_notice()) return;
  log()->warn("el llavero del sistema no responde: la sesión se guarda solo hasta que termine esta sesión");
  if (state.services->events) {
    // A failed notification is dropped so that it cannot turn a read that already finished into an
    // error.
    try {
      state.services->events->emit(kKeyringLostEvent, nullptr);
    } catch (const std::exception&) {
    }
  }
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

// The conversion to CommandError matters to the state overload below, which catches that type to
// record the failed deletion.
void delete_keyring_entry(Keyring& keyring, const std::string& entry) {
  try {
    keyring.remove(entry);
  } catch (const KeyringError& e) {
    throw CommandError::internal(std::string("keyring: ") + e.what());
  }
}

namespace {

bool pending_delete(const AppState& state, const std::string& entry) {
  auto* pending = pending_of(state);
  if (pending == nullptr) return false;
  std::lock_guard l(pending->mu);
  return pending->entries.count(entry) > 0;
}

// Creates the entry's mutex on first use and leaves it in the map, so all users of a name share
// one lock. `mu` is held just for the lookup, so a slow store call under the returned mutex does
// not hold up pending_delete.
std::shared_ptr<std::mutex> entry_lock(PendingKeyringDeletes& pending, const std::string& entry) {
  std::lock_guard l(pending.mu);
  auto& slot = pending.entry_locks[entry];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// Writes the names still unconfirmed; the file goes once none is left. A failure is
// logged: the entries still read as missing in this process.
void save_unconfirmed(PendingKeyringDeletes& pending) {
  // The path is empty until resume_keyring_deletions sets it; before that, names are kept in
  // memory only.
  if (pending.file.empty()) return;
  // Taken before the names are copied, so of two concurrent saves the one that writes last also
  // has the newer list. `mu` is released again before the disk is touched.
  std::lock_guard file_lock(pending.file_mu);
  Json names = Json::array();
  {
    std::lock_guard l(pending.mu);
    for (const auto& entry : pending.unconfirmed) names.push_back(entry);
  }
  try {
    if (names.empty()) {
      std::error_code ec;
      // Removing a file that does not exist leaves ec clear, so an already empty list is not
      // reported as a failure.
      std::filesystem::remove(pending.file, ec);
      if (ec) throw AtomicWriteError(pending.file.string() + ": " + ec.message());
    } else {
      write_file_atomically(pending.file, Json{{"entradas", names}}.dump());
    }
  } catch (const std::exception& e) {
    log()->warn("no se pudo guardar la lista de credenciales por borrar: {}", e.what());
  }
}

std::set<std::string> load_unconfirmed(const std::filesystem::path& file) {
  std::set<std::string> out;
  std::ifstream in(file, std::ios::binary);
  // No file means nothing was left over, since save_unconfirmed removes it once the list is empty.
  if (!in) return out;
  std::ostringstream text;
  text << in.rdbuf();
  try {
    const Json doc = parse_json_bounded(text.str());
    // A document that is not an object yields end(), so the next test rejects it together with a
    // missing list. For {"entradas": ["a", 5]} the result is just "a", as entries that are not
    // strings are skipped.
    const auto it = doc.is_object() ? doc.find("entradas") : doc.end();
    if (it == doc.end() || !it->is_array()) throw std::runtime_error("no \"entradas\" list");
    for (const auto& name : *it)
      if (name.is_string()) out.insert(name.get<std::string>());
  } catch (const std::exception& e) {
    // Unreadable: the credentials it named are taken as forgotten, every one of them.
    log()->warn("lista de credenciales por borrar ilegible ({}); se borran todas las de la conexión", e.what());
    out = {kKeyringSessionCookie, kKeyringApiKey};
  }
  return out;
}

// The store's value of the entry is the state's own from now on.
void settle(PendingKeyringDeletes& pending, const std::string& entry, bool lasting) {
  bool changed = false;
  {
    std::lock_guard l(pending.mu);
    pending.entries.erase(entry);
    // When the new value lasts only for the session, the name stays in `unconfirmed`: the value
    // can be read now, and whatever the store still holds is deleted at the next start.
    if (lasting) changed = pending.unconfirmed.erase(entry) > 0;
  }
  // Called after `mu` is released, because save_unconfirmed locks it again and a std::mutex cannot
  // be locked twice by one thread.
  if (changed) save_unconfirmed(pending);
}

// The store may still hold the entry: it reads as missing and is deleted at the next start.
void keep_unconfirmed(PendingKeyringDeletes& pending, const std::string& entry) {
  bool changed = false;
  {
    std::lock_guard l(pending.mu);
    pending.entries.insert(entry);
    // insert reports true only for a new name, so repeated failures on the same entry do not
    // rewrite the file.
    changed = pending.unconfirmed.insert(entry).second;
  }
  if (changed) save_unconfirmed(pending);
}

// Deletes what is still pending of `entries` from the store; what fails stays pending.
void delete_pending(const std::shared_ptr<PendingKeyringDeletes>& pending, const std::shared_ptr<Keyring>& keyring,
                    const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    // The entry lock comes before the pending check. A write in progress then finishes and clears
    // the name first, and the check skips it; checking earlier could delete the value just
    // written.
    auto lock = entry_lock(*pending, entry);
    std::lock_guard store(*lock);
    {
      std::lock_guard l(pending->mu);
      if (!pending->entries.count(entry)) continue;  // written again meanwhile
    }
    try {
      if (keyring) keyring->remove(entry);
      settle(*pending, entry, /*lasting=*/true);
    } catch (const KeyringError& e) {
      // The name stays in both sets, and the loop goes on with the remaining entries.
      log()->warn("no se pudo borrar la credencial {}: keyring: {}", entry, e.what());
    }
  }
}

}  // namespace

std::optional<std::string> read_keyring_entry(const AppState& state, const std::string& entry) {
  // Checked before the keyring is needed, so a forgotten entry reads as missing whatever the store
  // still holds.
  if (pending_delete(state, entry)) return std::nullopt;
  Keyring& keyring = keyring_of(state);
  auto value = read_keyring_entry(keyring, entry);
  tell_if_store_lost(state, keyring);
  return value;
}

void write_keyring_entry(const AppState& state, const std::string& entry, const std::string& value) {
  Keyring& keyring = keyring_of(state);
  auto* pending = pending_of(state);
  if (pending == nullptr) {
    write_keyring_entry(keyring, entry, value);
    return;
  }
  auto lock = entry_lock(*pending, entry);
  std::lock_guard store(*lock);
  // A failed write leaves a forgotten value forgotten.
  write_keyring_entry(keyring, entry, value);
  // Runs only if the write succeeded, and still under the entry lock, so a waiting deletion sees
  // the name cleared.
  settle(*pending, entry, !keyring.keeps_only_for_session(entry));
}

void delete_keyring_entry(const AppState& state, const std::string& entry) {
  Keyring& keyring = keyring_of(state);
  auto* pending = pending_of(state);
  if (pending == nullptr) {
    delete_keyring_entry(keyring, entry);
    return;
  }
  auto lock = entry_lock(*pending, entry);
  std::lock_guard store(*lock);
  try {
    delete_keyring_entry(keyring, entry);
  } catch (const CommandError&) {
    // Recorded before rethrowing: the caller gets the error, yet the entry already reads as
    // missing and is retried at the next start.
    keep_unconfirmed(*pending, entry);
    throw;
  }
  settle(*pending, entry, /*lasting=*/true);
}

void forget_keyring_entries_later(const AppState& state, const std::vector<std::string>& entries) {
  // Without the pending sets or a task runner, the deletions run right here. Failures are logged
  // instead of thrown, so one bad entry does not stop the others.
  if (!state.services || !state.services->keyring_deletes || !state.services->tasks) {
    for (const auto& entry : entries) {
      try {
        delete_keyring_entry(state, entry);
      } catch (const CommandError& e) {
        log()->warn("no se pudo borrar la credencial {}: {}", entry, e.detail());
      }
    }
    return;
  }
  auto pending = state.services->keyring_deletes;
  {
    // From here on these names read as missing, although the store has not been touched yet.
    std::lock_guard l(pending->mu);
    for (const auto& entry : entries) {
      pending->entries.insert(entry);
      pending->unconfirmed.insert(entry);
    }
  }
  // Before any store call: a crash or a failed deletion from here on still finds them at
  // the next start.
  save_unconfirmed(*pending);
  // The task captures shared pointers and its own copy of the names, because it may run after this
  // call has returned and `state` is only a reference.
  auto keyring = state.services->keyring;
  const bool handed = state.services->tasks->spawn(TaskKind::Short, "forget credentials",
                                                   [pending, keyring, entries](std::stop_token) {
                                                     delete_pending(pending, keyring, entries);
                                                   });
  // Quitting: no task runs any more. Waiting is no freeze now.
  if (!handed) delete_pending(pending, keyring, entries);
}

void resume_keyring_deletions(const AppState& state) {
  if (!state.services || !state.services->keyring_deletes) return;
  auto pending = state.services->keyring_deletes;
  const auto file = state.services->data_dir / kPendingKeyringDeletesFile;
  const auto names = load_unconfirmed(file);
  std::vector<std::string> entries(names.begin(), names.end());
  {
    std::lock_guard l(pending->mu);
    pending->file = file;
    for (const auto& entry : entries) {
      pending->entries.insert(entry);
      pending->unconfirmed.insert(entry);
    }
  }
  // Returns only after the path is set, so later failures can be saved even when nothing was left
  // over.
  if (entries.empty()) return;
  log()->info("{} credenciales de una conexión anterior siguen por borrar; se borran ahora", entries.size());
  auto keyring = state.services->keyring;
  // With no task runner, or one that refuses the task, the deletions run on the calling thread.
  if (!state.services->tasks ||
      !state.services->tasks->spawn(TaskKind::Short, "forget credentials",
                                    [pending, keyring, entries](std::stop_token) {
                                      delete_pending(pending, keyring, entries);
                                    }))
    delete_pending(pending, keyring, entries);
}

}  // namespace kav
