// The HTTP client of panel and dashboard exchanges, and the trust anchors it uses.
#include "commands/vantorel.hpp"
#include "commands/vantorel/internal.hpp"

#include <mutex>

namespace kav {

namespace {

std::mutex g_trust_mu;
std::optional<std::string> g_panel_trust_file;

}  // namespace

void set_panel_trust_file(std::optional<std::string> ca_file) {
  std::lock_guard l(g_trust_mu);
  g_panel_trust_file = std::move(ca_file);
}

http::ClientOptions panel_client_options() {
  http::ClientOptions options;
  options.total_timeout = kPanelRequestLimit;
  options.max_body_bytes = 1u << 20;  // token and account records
  std::lock_guard l(g_trust_mu);
  options.ca_file = g_panel_trust_file;
  return options;
}

namespace vantorel_detail {

std::unique_ptr<http::Client> panel_http_client() {
  try {
    return std::make_unique<http::Client>(panel_client_options());
  } catch (const std::exception& e) {
    throw CommandError::internal(e.what());
  }
}

}  // namespace vantorel_detail

}  // namespace kav
