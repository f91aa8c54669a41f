#pragma once
// Credential stores that misbehave the way the Secret Service can: calls that take their
// time until the test lets them go, and deletions it refuses.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyring.hpp"

namespace kav::test {

// Holds writes, deletions or both until release(); reads pass straight through.
class HeldKeyring final : public Keyring {
 public:
  HeldKeyring(std::shared_ptr<Keyring> inner, bool hold_writes, bool hold_deletes)
      : inner_(std::move(inner)), hold_writes_(hold_writes), hold_deletes_(hold_deletes) {}
  std::optional<std::string> read(const std::string& e) override { return inner_->read(e); }
  void write(const std::string& e, const std::string& v) override {
    if (hold_writes_) wait_for_release();
    inner_->write(e, v);
  }
  void remove(const std::string& e) override {
    if (hold_deletes_) wait_for_release();
    inner_->remove(e);
  }
  // Whether a held call is waiting (bounded wait, real time).
  bool wait_for_held() {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return waiting_ > 0; });
  }
  void release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void wait_for_release() {
    std::unique_lock l(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(l, [&] { return released_; });
  }
  std::shared_ptr<Keyring> inner_;
  const bool hold_writes_;
  const bool hold_deletes_;
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool released_ = false;
};

// Refuses every deletion while `refusing`, as a Secret Service that stopped answering.
class RefusingDeletes final : public Keyring {
 public:
  explicit RefusingDeletes(std::shared_ptr<Keyring> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> read(const std::string& e) override { return inner_->read(e); }
  void write(const std::string& e, const std::string& v) override { inner_->write(e, v); }
  void remove(const std::string& e) override {
    if (refusing) throw KeyringError("delete failed: the Secret Service did not answer in time");
    inner_->remove(e);
  }
  std::atomic<bool> refusing{true};

 private:
  std::shared_ptr<Keyring> inner_;
};

}  // namespace kav::test
