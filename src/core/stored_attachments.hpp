#pragma once
// Attachments of the signed-in user's conversations, by the path the agent stored each one
// under: those this program uploaded and those the agent lists in the user's own messages.
// A page shows a stored image by naming its path, and only a path found here is read from
// the agent for it; any other file of the agent's area stays out of reach of that road.
#include <cstddef>
#include <list>
#include <mutex>
#include <set>
#include <string>

namespace kav {

class StoredAttachments {
 public:
  // Known at once; the oldest are forgotten first (a long history keeps its newest images).
  static constexpr std::size_t kMaxKnown = 4096;

  // `path` belongs to `owner` (the connection and user signed in). A new owner starts afresh:
  // what another user's conversations held is forgotten.
  void remember(const std::string& owner, const std::string& path);
  // True when `path` was remembered for `owner`.
  bool known(const std::string& owner, const std::string& path) const;
  // Everything, at sign-out.
  void forget();
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::string owner_;
  std::list<std::string> order_;  // oldest first
  std::set<std::string> paths_;
};

}  // namespace kav
