/*
 * Copies the configuration and replaces the current profile, each under its own lock, so callers
 * work on values and hold no lock afterwards.
 */
#include "core/state.hpp"

namespace kav {

AppConfig config_snapshot(const SharedConfig& config) {
  std::shared_lock l(config.mu);
  return config.value;
}

AppConfig config_snapshot(const AppState& state) { return config_snapshot(*state.config); }

void set_current_profile(const GatewayClient& gateway, std::optional<std::string> profile_id) {
  std::unique_lock l(gateway.current_profile->mu);
  gateway.current_profile->value = std::move(profile_id);
}

}  // namespace kav
