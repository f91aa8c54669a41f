#include "platform/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kav::platform {

std::optional<std::filesystem::path> profile_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> xdg_user_dir(std::string_view text, std::string_view key, const std::string& home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    std::string_view value = line.substr(1, line.size() - 2);
    std::string out;
    if (value.substr(0, 5) == "$HOME") {
      out = home + std::string(value.substr(5));
    } else if (!value.empty() && value.front() == '/') {
      out = std::string(value);
    } else {
      continue;
    }
    // Backslash escapes as the file writes them.
    std::string unescaped;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\\' && i + 1 < out.size()) ++i;
      unescaped.push_back(out[i]);
    }
    found = unescaped;
  }
  if (!found) return std::nullopt;
  std::string a = *found, b = home;
  while (a.size() > 1 && a.back() == '/') a.pop_back();
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  if (a == b) return std::nullopt;
  return found;
}

std::optional<std::filesystem::path> downloads_folder() {
  auto home = profile_folder();
  if (!home) return std::nullopt;
  std::filesystem::path config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') {
    config = x;
  } else {
    config = *home / ".config";
  }
  std::ifstream in(config / "user-dirs.dirs");
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    if (auto dir = xdg_user_dir(text.str(), "XDG_DOWNLOAD_DIR", home->string())) return std::filesystem::path(*dir);
  }
  std::error_code ec;
  auto fallback = *home / "Downloads";
  if (std::filesystem::is_directory(fallback, ec)) return fallback;
  return std::nullopt;
}

bool mark_downloaded_from(const std::filesystem::path& file, const std::string& origin_url) {
  return setxattr(file.c_str(), "user.xdg.origin.url", origin_url.data(), origin_url.size(), 0) == 0;
}

bool has_executable_header(std::string_view b) {
  if (b.size() >= 4 && b.substr(0, 4) == std::string_view("\x7f" "ELF", 4)) return true;
  return b.size() >= 2 && b.substr(0, 2) == "#!";
}

// Linux file systems carry no mark of a file whose content lives elsewhere: a count of zero
// blocks is what an ordinary sparse file has too (a fresh disk image), while network and
// user-space file systems report blocks or not as they please. So no file is taken for one.
bool is_placeholder_file(const std::filesystem::path&) { return false; }

}  // namespace kav::platform
