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
  virtual void write(const std::string& entry, const std::string& value) = 0;
  // Deleting an absent entry succeeds.
  virtual void remove(const std::string& entry) = 0;
};

// For tests and the headless harness; can be told to fail like a locked store.
class MemoryKeyring final : public Keyring {
 public:
  std::optional<std::string> read(const std::string& entry) override;
  void write(const std::string& entry, const std::string& value) override;
  void remove(const std::string& entry) override;
  void set_failure(std::optional<std::string> failure);

 private:
  std::mutex mu_;
  std::map<std::string, std::string> entries_;
  std::optional<std::string> failure_;
};

// Secret Service through libsecret. Never falls back to a clear-text file.
std::shared_ptr<Keyring> make_secret_service_keyring();

// KAV_KEYRING=memory selects the in-memory store; anything else the Secret Service.
std::shared_ptr<Keyring> make_default_keyring();

}  // namespace kav
