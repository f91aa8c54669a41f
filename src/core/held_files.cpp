#include "core/held_files.hpp"

#include "base/uuid.hpp"

namespace kav {

std::string HeldFiles::hold(const std::string& window, platform::UniqueFd fd) {
  Entry e{window, new_uuid(), {std::make_shared<const platform::UniqueFd>(std::move(fd))}};
  std::string id = e.id;
  std::lock_guard l(mu_);
  entries_.push_back(std::move(e));
  // A descriptor closes only once the last upload reading it has let it go.
  while (entries_.size() > kMaxHeld) entries_.pop_front();
  return id;
}

std::optional<HeldFiles::File> HeldFiles::find(const std::string& window, const std::string& id) const {
  std::lock_guard l(mu_);
  for (const auto& e : entries_)
    if (e.id == id && e.window == window) return e.file;
  return std::nullopt;
}

std::size_t HeldFiles::held() const {
  std::lock_guard l(mu_);
  return entries_.size();
}

}  // namespace kav
