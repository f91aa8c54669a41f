/*
 * Keeps short-lived, single-use permissions that tie a window to a file path. A grant writes one
 * entry for each road, so taking a file on one road leaves the other usable. Granting and taking
 * reduce the path to the same canonical text before the lookup, and both purge expired entries
 * under the mutex.
 */
#include "core/path_grants.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kav {

std::string canonical_path_text(const std::string& path) {
  // The system ends a path at a NUL, so text past one would be compared here but not opened.
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  const std::filesystem::path p(path);
  if (!p.is_absolute()) return {};
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  if (ec) return {};
  return c.string();
}

void PathGrants::drop_expired(Clock::time_point now) {
  std::erase_if(granted_, [&](const auto& g) { return g.second <= now; });
}

void PathGrants::grant(const std::string& window, const std::string& path, Clock::time_point now) {
  const std::string canonical = canonical_path_text(path);
  if (canonical.empty()) return;
  std::lock_guard l(mu_);
  drop_expired(now);
  for (PathRoad road : {PathRoad::Command, PathRoad::Facility}) granted_[Key{window, canonical, road}] = now + kLifetime;
  // One grant adds two entries, so 4096 entries cover 2048 files.
  while (granted_.size() > kMaxHeld) {
    auto oldest = std::min_element(granted_.begin(), granted_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    granted_.erase(oldest);
  }
}

bool PathGrants::take(const std::string& window, const std::string& path, PathRoad road, Clock::time_point now) {
  const std::string canonical = canonical_path_text(path);
  if (canonical.empty()) return false;
  std::lock_guard l(mu_);
  drop_expired(now);
  auto it = granted_.find(Key{window, canonical, road});
  if (it == granted_.end()) return false;
  granted_.erase(it);
  return true;
}

std::size_t PathGrants::held() const {
  std::lock_guard l(mu_);
  return granted_.size();
}

}  // namespace kav
