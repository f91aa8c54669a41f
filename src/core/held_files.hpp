#pragma once
// Files the user gave a window (dropped on it, or chosen in a work folder) that its page
// attaches to a message: the native side keeps each one open and the page names it by an
// id, so the file's bytes never travel through the page. The upload reads the file from
// this very descriptor, opened once without following links when the user gave it.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/files.hpp"

namespace kav {

class HeldFiles {
 public:
  // Held at once; the oldest are closed first. An attachment lives in the composer until
  // its message is sent (a failed send keeps it for the next try), and a page that never
  // sends must not run the program out of descriptors.
  static constexpr std::size_t kMaxHeld = 64;

  struct File {
    std::shared_ptr<const platform::UniqueFd> fd;
  };

  // Keeps the open `fd` for `window`; returns the id the page names it by.
  std::string hold(const std::string& window, platform::UniqueFd fd);
  // The file `id` held for `window`; nothing for another window's or one no longer held.
  std::optional<File> find(const std::string& window, const std::string& id) const;
  std::size_t held() const;

 private:
  struct Entry {
    std::string window;
    std::string id;
    File file;
  };
  mutable std::mutex mu_;
  std::list<Entry> entries_;  // oldest first
};

}  // namespace kav
