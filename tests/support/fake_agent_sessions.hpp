#pragma once
// The dashboard's session side for the fake agent: listings with paging and source
// filter, one session, its messages, create, fork, rename, delete and search, over an
// in-memory store seeded with a realistic Spanish-speaking workspace.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "base/json.hpp"

namespace kav::test {

struct FakeSessionsBackend {
  mutable std::mutex mu;
  // Session objects as the dashboard sends them, in listing order (most recent first).
  std::vector<Json> sessions;
  // Raw message objects per session id (tool rows and all).
  std::map<std::string, std::vector<Json>> messages;
  int next_id = 1;

  // Behaviour knobs.
  bool search_available = true;         // false: "/api/sessions/search" answers 404
  std::optional<int> listing_status;    // force every "/api/sessions" listing to this status
  bool require_cookie = false;          // 401 for a request without a Cookie header
  bool bare_array_listing = false;      // listings as a bare array without "total"

  // A session object (with its fields) or null.
  Json find(const std::string& id) const;
  // Adds a session at the front of the listing and returns it.
  Json add(Json session, std::vector<Json> session_messages = {});
  std::size_t size() const;
};

// The seed: a few desktop conversations (accented Spanish), a forked-away parent, a
// scheduled routine, a messaging conversation and an API conversation started by a user.
void seed_sessions(FakeSessionsBackend& backend);

// Installs the routes over a backend (seeded unless `seed` is false) and gives it back.
std::shared_ptr<FakeSessionsBackend> install_sessions_routes_with_backend(FakeAgent& agent, bool seed = true);
void install_sessions_routes(FakeAgent& agent);

// The session store whose routes were installed last on `agent` (null when none is alive),
// for other route sets that change conversations (the deletion with its files).
std::shared_ptr<FakeSessionsBackend> sessions_backend_of(const FakeAgent& agent);

}  // namespace kav::test
