#pragma once
#include <shared_mutex>

#include "core/config.hpp"

namespace kav {

// The one in-memory configuration record behind one reader-writer lock, shared by
// AppState, GatewayClient and RuntimeState.
struct SharedConfig {
  mutable std::shared_mutex mu;
  AppConfig value;
};

}  // namespace kav
