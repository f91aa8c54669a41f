#pragma once
// Files the user handed to a window: dropped on it, or picked in one of its dialogs. The
// page names local files only by path, and a page can be made to name any path; so a
// path the page hands over is read (or written) only when the user gave that very file to
// that window, once, shortly before.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <compare>
#include <utility>

namespace kav {

// The two roads by which a page uses a file: an IPC command (reading a dropped file,
// uploading a picked logo) and the desktop facilities ("fs:read_file" of a preview, the
// "fs:write_text_file" of a save dialog). A given file may be used once on each.
enum class PathRoad { Command, Facility };

class PathGrants {
 public:
  using Clock = std::chrono::steady_clock;
  // Time the page has to use a file it was given.
  static constexpr std::chrono::minutes kLifetime{2};
  // Held at once; the oldest go first (a drop of thousands of files keeps the last ones).
  static constexpr std::size_t kMaxHeld = 4096;

  // The user gave `path` to the window `window`. The path is kept in its canonical form.
  void grant(const std::string& window, const std::string& path, Clock::time_point now = Clock::now());
  // True when `path` was given to `window` within its lifetime and not yet used on that
  // road; it is then used up there.
  bool take(const std::string& window, const std::string& path, PathRoad road = PathRoad::Command,
            Clock::time_point now = Clock::now());
  // Grants held (tests).
  std::size_t held() const;

 private:
  void drop_expired(Clock::time_point now);
  mutable std::mutex mu_;
  struct Key {
    std::string window;
    std::string path;
    PathRoad road;
    auto operator<=>(const Key&) const = default;
  };
  std::map<Key, Clock::time_point> granted_;  // -> expiry
};

// The refusal of a path the user did not give the window.
inline constexpr const char* kPathNotGiven = "ruta no permitida: el archivo no se entreg\u00f3 a esta ventana";

// Absolute, with ".", ".." and links resolved as far as the path exists; empty for a
// relative path or one that cannot be resolved.
std::string canonical_path_text(const std::string& path);

}  // namespace kav
