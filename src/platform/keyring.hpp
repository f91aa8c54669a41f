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

// Secret Service through libsecret. Without a default collection, writes go to the
// service's session collection, else to this process's memory. Never to a file.
std::shared_ptr<Keyring> make_secret_service_keyring();

// KAV_KEYRING=memory selects the in-memory store; anything else the Secret Service.
std::shared_ptr<Keyring> make_default_keyring();

}  // namespace kav
