/*
 * Holds the process-wide modes and decides whether a dashboard cookie is refused after a restart.
 */
#include "fake_agent_modes.hpp"

namespace kav::test {

void FakeAgentModes::set_cookie_check(std::function<bool(const std::optional<std::string>&)> check) {
  std::lock_guard l(mu_);
  cookie_check_ = std::move(check);
}

bool FakeAgentModes::refuses_cookie(const std::optional<std::string>& cookie_header) const {
  if (restarts.load() == 0) return false;
  std::function<bool(const std::optional<std::string>&)> check;
  {
    std::lock_guard l(mu_);
    // Copied so that the check runs with `mu_` released; while none is set, no cookie is refused.
    check = cookie_check_;
  }
  return check && !check(cookie_header);
}

FakeAgentModes& fake_agent_modes() {
  static FakeAgentModes modes;
  return modes;
}

}  // namespace kav::test
