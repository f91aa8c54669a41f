#pragma once
// The OS credential store, addressed by entry name under one service.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace kav {

inline constexpr const char* kKeyringService = "com.vantorel.kav";

struct KeyringError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Keyring {
 public:
  virtual ~Keyring() = default;
  // Absent entry: nullopt. Store failure: KeyringError.
  virtual std::optional<std::string> read(const std::string& entry) = 0;
  // Kept where the store keeps what it keeps across restarts. A store that has no such
  // place (a Secret Service without a default collection) keeps the entry for this
  // session only, never in a file: keeps_only_for_session() then tells.
  virtual void write(const std::string& entry, const std::string& value) = 0;
  // Deleting an absent entry succeeds.
  virtual void remove(const std::string& entry) = 0;
  // Whether the last write of the entry was kept only until the session ends.
  virtual bool keeps_only_for_session(const std::string& entry) { return false; }
  // Whether the store failed its last call, so what is written now lasts for this
  // session only (a store that is never there or a locked one too).
  virtual bool store_unusable() { return false; }
  // True once, the first time a read was answered from this process's memory because
  // the store stopped answering: the sign-in then lasts for this session only.
  virtual bool take_store_lost_notice() { return false; }
};

// For tests and the headless harness; can be told to fail like a locked store.
class MemoryKeyring final : public Keyring {
 public:
  std::optional<std::string> read(const std::string& entry) override;
  void write(const std::string& entry, const std::string& value) override;
  void remove(const std::string& entry) override;
  bool keeps_only_for_session(const std::string& entry) override;
  void set_failure(std::optional<std::string> failure);
  // Acts as a store without a place for what lasts: every write is for the session only.
  void set_session_only(bool session_only);

 private:
  std::mutex mu_;
  std::map<std::string, std::string> entries_;
  std::map<std::string, bool> session_only_entries_;
  std::optional<std::string> failure_;
  bool session_only_ = false;
};

// Keeps this run's sign-in when the store goes away (a Secret Service stopped mid-session,
// or one that is not there at start): every value read or written through it is kept in
// this process's memory. While the store fails, a read of a value known this session is
// answered from memory, and a write keeps the value in memory only, for this session
// (keeps_only_for_session then tells). An entry never known this session still fails as
// the store fails, so nothing is taken for deleted. Never writes a file.
class SessionKeepingKeyring final : public Keyring {
 public:
  explicit SessionKeepingKeyring(std::shared_ptr<Keyring> store);
  std::optional<std::string> read(const std::string& entry) override;
  void write(const std::string& entry, const std::string& value) override;
  // Forgets the copies in memory, then deletes from the store (its failure is thrown:
  // the store may still hold the entry).
  void remove(const std::string& entry) override;
  bool keeps_only_for_session(const std::string& entry) override;
  bool store_unusable() override;
  bool take_store_lost_notice() override;

 private:
  void note_outcome(bool failed);
  std::shared_ptr<Keyring> store_;
  std::mutex mu_;
  std::map<std::string, std::string> known_;        // the store's value as last read or written
  std::map<std::string, std::string> memory_only_;  // written while the store failed
  bool unusable_ = false;
  bool lost_notice_pending_ = false;
  bool lost_told_ = false;
};

// Secret Service through libsecret. Without a default collection, writes go to the
// service's session collection, else to this process's memory. Never to a file.
std::shared_ptr<Keyring> make_secret_service_keyring();
// Threads the Secret Service store started to bound its calls: one for the process at
// most, however many calls it made.
int secret_service_watch_threads();

// KAV_KEYRING=memory selects the in-memory store; anything else the Secret Service, with
// this session's sign-in kept in memory when it stops answering.
std::shared_ptr<Keyring> make_default_keyring();

}  // namespace kav
