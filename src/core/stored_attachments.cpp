/*
 * Remembers a bounded number of paths for one owner at a time. The set answers lookups and the
 * list gives the order of eviction; both hold the same paths, so they change together under the
 * mutex.
 */
#include "core/stored_attachments.hpp"

namespace kav {

void StoredAttachments::remember(const std::string& owner, const std::string& path) {
  std::lock_guard l(mu_);
  if (owner != owner_) {
    order_.clear();
    paths_.clear();
    owner_ = owner;
  }
  // A repeated path keeps its old place in the eviction order.
  if (!paths_.insert(path).second) return;
  order_.push_back(path);
  while (order_.size() > kMaxKnown) {
    paths_.erase(order_.front());
    order_.pop_front();
  }
}

bool StoredAttachments::known(const std::string& owner, const std::string& path) const {
  std::lock_guard l(mu_);
  return owner == owner_ && paths_.count(path) > 0;
}

void StoredAttachments::forget() {
  std::lock_guard l(mu_);
  order_.clear();
  paths_.clear();
  owner_.clear();
}

std::size_t StoredAttachments::size() const {
  std::lock_guard l(mu_);
  return paths_.size();
}

}  // namespace kav
