#pragma once
// The dashboard extension's retention side for the fake agent: the retention policy, the
// files each conversation owns, and the deletion of a conversation with its files after a
// preview whose token is refused once the files changed. Conversations themselves live in
// the session store (fake_agent_sessions.hpp), found at request time.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "base/json.hpp"

namespace kav::test {

struct FakeArchivo {
  std::string path;
  std::uint64_t bytes = 0;
};

struct FakeRetencionBackend {
  mutable std::mutex mu;
  // The answer of GET "/kav/work/retencion" (any JSON: tests put unsupported or broken
  // policies here), or a refusal with this status instead.
  Json policy;
  std::optional<int> policy_status;
  // false: the deletion routes answer 404 like a server without the extension.
  bool deletion_available = true;
  // Files each conversation owns, and the counts of files kept (shared, unknown owner).
  std::map<std::string, std::vector<FakeArchivo>> files;
  std::map<std::string, std::uint64_t> shared;
  std::map<std::string, std::uint64_t> unknown;
  // Paths that the server fails to delete.
  std::set<std::string> undeletable;
  // Extra members of the preview answer (optional fields a newer server may send).
  Json preview_extra = Json::object();

  // Token issued -> the session and the file list it was issued for. Tokens are used once.
  struct Issued {
    std::string session_id;
    std::string fingerprint;
  };
  std::map<std::string, Issued> tokens;
  int next_token = 1;

  void own(const std::string& session_id, const std::string& path, std::uint64_t bytes);
  std::vector<FakeArchivo> files_of(const std::string& session_id) const;
};

// The supported policy: version 1, 60 days on "work" by modification age, cleanup on.
Json supported_retention_policy();

// Seeds files for the seeded conversations of fake_agent_sessions.
void seed_retencion(FakeRetencionBackend& backend);

std::shared_ptr<FakeRetencionBackend> install_retencion_routes_with_backend(FakeAgent& agent, bool seed = true);
void install_retencion_routes(FakeAgent& agent);

}  // namespace kav::test
