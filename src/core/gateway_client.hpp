/*
 * Holds what gateway calls share. Copying a GatewayClient copies only shared pointers, so the
 * copies see one profile and one gateway map; both HTTP clients are null until
 * init_gateway_http_clients builds them.
 */
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/shared_config.hpp"

namespace kav {

namespace http {
class Client;  // gateway/http.hpp
}

// Nothing here enforces the lock: take `mu` shared to read `value`, exclusively to change it.
template <typename T>
struct Guarded {
  mutable std::shared_mutex mu;
  T value{};
};

struct GatewayClient {
  std::shared_ptr<http::Client> api_client;
  std::shared_ptr<http::Client> stream_client;
  std::shared_ptr<SharedConfig> config;
  std::shared_ptr<Guarded<std::optional<std::string>>> current_profile =
      std::make_shared<Guarded<std::optional<std::string>>>();
  std::shared_ptr<Guarded<std::map<std::string, bool>>> legacy_gateways =
      std::make_shared<Guarded<std::map<std::string, bool>>>();
};

void set_current_profile(const GatewayClient& gateway, std::optional<std::string> profile_id);

}  // namespace kav

namespace kav {
// Builds `api_client` and `stream_client` (user agent "ostrel-desktop/0.1.0").
void init_gateway_http_clients(GatewayClient& gateway);
}  // namespace kav
