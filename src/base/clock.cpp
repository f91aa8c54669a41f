/*
 * Gives the clock interface a real wait that a stop request cuts short, and a virtual one that
 * moves its times on and returns at once, its state under one mutex.
 */
#include "base/clock.hpp"

namespace kav {

bool SystemClock::sleep_for(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Timeout and stop both end the wait with false, so the token decides.
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : wall_(start) {}

std::chrono::system_clock::time_point ManualClock::now() {
  std::lock_guard l(mu_);
  return wall_;
}
std::chrono::steady_clock::time_point ManualClock::steady_now() {
  std::lock_guard l(mu_);
  return steady_;
}
bool ManualClock::sleep_for(std::chrono::milliseconds d, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  // Called before locking, because advance takes the same non-recursive mutex.
  advance(d);
  std::lock_guard l(mu_);
  slept_ += d;
  return !stop.stop_requested();
}
void ManualClock::advance(std::chrono::milliseconds d) {
  std::lock_guard l(mu_);
  wall_ += d;
  steady_ += d;
}
std::chrono::milliseconds ManualClock::slept() const {
  std::lock_guard l(mu_);
  return slept_;
}

}  // namespace kav
