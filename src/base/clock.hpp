#pragma once
// Time behind an interface so that tests never wait for real delays.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace kav {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  // Sleeps up to `d`; returns false when `stop` was requested first.
  virtual bool sleep_for(std::chrono::milliseconds d, std::stop_token stop = {}) = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
  bool sleep_for(std::chrono::milliseconds d, std::stop_token stop = {}) override;
};

// A clock that only moves when a sleeper asks it to: every sleep advances virtual time
// at once, so retry and polling loops run instantly and deterministically in tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{} +
                                                                     std::chrono::hours(24 * 365 * 56));
  std::chrono::system_clock::time_point now() override;
  std::chrono::steady_clock::time_point steady_now() override;
  bool sleep_for(std::chrono::milliseconds d, std::stop_token stop = {}) override;
  void advance(std::chrono::milliseconds d);
  // Total virtual time slept, for asserting retry delays.
  std::chrono::milliseconds slept() const;

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_{};
  std::chrono::milliseconds slept_{0};
};

}  // namespace kav
