/*
 * Finds the user's folders, opens and writes files without following links, and keeps private
 * files and folders closed to other users. Folder lookups take an environment variable if it is an
 * absolute path, and otherwise build on the home folder. The link-free functions rest on one walk
 * that opens a path component by component, each relative to the descriptor before it. Failures
 * come back as an empty optional, false, -1 with errno, or an errno value, depending on the
 * function.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kav::platform {

std::optional<std::filesystem::path> profile_folder() {
  // A relative or empty HOME is passed over in favour of the account's entry in the user database.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

// Scans the text line by line and keeps the last usable assignment of the key. With home
// /home/ana, the line XDG_DOWNLOAD_DIR="$HOME/Descargas" gives /home/ana/Descargas. Lines without
// quotes, or with a relative value, are skipped and leave an earlier match standing. A result
// equal to the home folder itself counts as no folder set.
std::optional<std::string> xdg_user_dir(std::string_view text, std::string_view key, const std::string& home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline leaves the text empty, which ends the loop after that line.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    // The equals sign must follow directly, so a longer name that merely starts with the key, such
    // as XDG_DOWNLOAD_DIR_OLD, does not match.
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
      // Drops the backslash and keeps the character after it; a lone backslash at the very end
      // stays.
      if (out[i] == '\\' && i + 1 < out.size()) ++i;
      unescaped.push_back(out[i]);
    }
    found = unescaped;
  }
  if (!found) return std::nullopt;
  // Compared without trailing slashes, so "$HOME/" also counts as home; the size check keeps "/"
  // from becoming empty. The returned value keeps its slashes.
  std::string a = *found, b = home;
  while (a.size() > 1 && a.back() == '/') a.pop_back();
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  if (a == b) return std::nullopt;
  return found;
}

namespace {

std::optional<std::filesystem::path> xdg_home(const char* variable, const char* fallback) {
  if (const char* x = std::getenv(variable); x != nullptr && x[0] == '/') return std::filesystem::path(x);
  auto home = profile_folder();
  if (!home) return std::nullopt;
  return *home / fallback;
}

}  // namespace

std::optional<std::filesystem::path> user_config_folder() { return xdg_home("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> user_cache_folder() { return xdg_home("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> downloads_folder() {
  auto home = profile_folder();
  if (!home) return std::nullopt;
  std::filesystem::path config = user_config_folder().value_or(*home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    if (auto dir = xdg_user_dir(text.str(), "XDG_DOWNLOAD_DIR", home->string())) return std::filesystem::path(*dir);
  }
  std::error_code ec;
  auto fallback = *home / "Downloads";
  // The guessed folder is returned only if it exists, while a configured one above is returned
  // unchecked.
  if (std::filesystem::is_directory(fallback, ec)) return fallback;
  return std::nullopt;
}

bool mark_downloaded_from(const std::filesystem::path& file, const std::string& origin_url) {
  // The value is stored by length, without a terminating NUL, and flags of 0 create the attribute
  // or replace it. False also covers file systems without user attributes.
  return setxattr(file.c_str(), "user.xdg.origin.url", origin_url.data(), origin_url.size(), 0) == 0;
}

bool has_executable_header(std::string_view b) {
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x
  // escape.
  if (b.size() >= 4 && b.substr(0, 4) == std::string_view("\x7f" "ELF", 4)) return true;
  return b.size() >= 2 && b.substr(0, 2) == "#!";
}

// Linux file systems carry no mark of a file whose content lives elsewhere: a count of zero
// blocks is what an ordinary sparse file has too (a fresh disk image), while network and
// user-space file systems report blocks or not as they please. So no file is taken for one.
bool is_placeholder_file(const std::filesystem::path&) { return false; }

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it is meant to
  // keep.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

// Opens each parent folder relative to the one before, with O_NOFOLLOW, so a link in a parent
// position makes the call fail. For "a/b/c" it opens a, then b inside a, then c with the caller's
// flags. Absolute paths and ".." are refused with EXDEV, since both could lead outside dir. The
// caller owns the returned descriptor and keeps ownership of dir.
int open_below_without_links(int dir, const std::filesystem::path& relative, int flags, mode_t mode) {
  if (relative.is_absolute()) {
    errno = EXDEV;
    return -1;
  }
  std::vector<std::string> names;
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      errno = EXDEV;
      return -1;
    }
    names.push_back(name);
  }
  // An empty path or "." means dir itself, reopened with the caller's flags.
  if (names.empty()) return ::openat(dir, ".", flags | O_CLOEXEC, mode);
  UniqueFd at;
  int current = dir;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    int next = ::openat(current, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    // The previous folder is closed here, after the next one has been opened through it; current
    // just borrows the number.
    at = UniqueFd(next);
    current = next;
  }
  return ::openat(current, names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int open_without_links(const std::filesystem::path& absolute, int flags, mode_t mode) {
  if (!absolute.is_absolute()) {
    errno = EXDEV;
    return -1;
  }
  UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return -1;
  // The walk starts at the root, so links in system folders above the target are refused as well.
  return open_below_without_links(root.get(), absolute.relative_path(), flags, mode);
}

namespace {

std::string random_suffix() {
  // One generator per thread needs no lock. Uniqueness is not assumed: the caller creates the file
  // with O_EXCL and tries again on a clash.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < 12; ++i) out.push_back(digits[rng() % 36]);
  return out;
}

}  // namespace

// Writes a temporary file in the target's folder, flushes it, then renames it over the target, so
// a reader finds either the old contents or the complete new ones. A link standing at the target
// name is replaced, not followed. Returns 0 or an errno value; failures after creation remove the
// temporary file.
int write_file_without_links(const std::filesystem::path& absolute, std::string_view contents) {
  const std::string name = absolute.filename().string();
  if (name.empty() || name == "." || name == "..") return EISDIR;
  UniqueFd folder(open_without_links(absolute.parent_path(), O_PATH | O_DIRECTORY));
  if (!folder) return errno;
  std::string temp;
  UniqueFd out;
  for (int attempt = 0; attempt < 8 && !out; ++attempt) {
    // Cutting the name to 64 bytes bounds the result: 1 + 64 + 1 + 12 + 4 = 82 bytes, well below
    // the usual limit of 255 for a file name.
    temp = "." + name.substr(0, 64) + "." + random_suffix() + ".tmp";
    out = UniqueFd(::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    // Only a name clash is worth another attempt; other errors would repeat.
    if (!out && errno != EEXIST) return errno;
  }
  if (!out) return EEXIST;
  auto fail = [&](int err) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return err;
  };
  while (!contents.empty()) {
    ssize_t n = ::write(out.get(), contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // write may accept fewer bytes than offered, so the loop goes on with the rest.
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(out.get()) != 0) return fail(errno);
  // Ownership is released first so the destructor does not close the same number again; close can
  // still report a delayed write error.
  if (::close(out.release()) != 0) return fail(errno);
  if (::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) return fail(errno);
  return 0;
}

namespace {

// A folder of this user's that nobody else may enter or list.
bool private_folder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

// Prefers the user's runtime folder and falls back to the temporary one. On success path is set
// and the caller owns the returned descriptor; on failure the result is -1, errno is set and path
// is untouched.
int private_work_folder(std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path base;
  std::string name = "kav_work_files";
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
    struct stat st {};
    // lstat makes a linked runtime folder fail the directory test, which leads to the temporary
    // folder.
    if (::lstat(run, &st) == 0 && private_folder(st)) base = run;
  }
  if (base.empty()) {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec || !base.is_absolute()) {
      errno = ENOENT;
      return -1;
    }
    // The temporary folder is shared between users, so the name carries the user id:
    // kav_work_files-1000 for id 1000.
    name += "-" + std::to_string(::geteuid());
  }
  UniqueFd parent(open_without_links(base, O_PATH | O_DIRECTORY));
  if (!parent) {
    // A temporary folder that is itself a link (/tmp on some systems) is still the system's.
    parent = UniqueFd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return -1;
  }
  if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  // What is checked is what was opened: a link put there is not followed, and the mode
  // and owner are those of the folder this descriptor holds.
  UniqueFd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    // A link or a plain file in the folder's place is reported like a folder with the wrong owner
    // or mode.
    if (errno == ELOOP || errno == ENOTDIR) errno = EACCES;
    return -1;
  }
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return -1;
  if (!private_folder(st)) {
    errno = EACCES;
    return -1;
  }
  path = base / name;
  return folder.release();
}

namespace {

// What is inside a folder that was open to others is narrowed too; a link is not followed
// (its own mode means nothing), and nothing of another user's is touched.
void narrow_inside(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // Masking keeps the owner's own bits: 0755 becomes 0700 and 0644 becomes 0600.
    if ((S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && (st.st_mode & 077) != 0)
      ::chmod(it->path().c_str(), st.st_mode & 0700);
  }
}

}  // namespace

bool make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error is not checked here because mkdir below then fails and reports it.
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  // A data folder the user moved elsewhere and linked back is still theirs: the folder it
  // leads to is the one narrowed.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    if (::chmod(folder.c_str(), 0700) != 0) return false;
    // Runs only when the folder had been open to others, so a folder already private costs no walk
    // through its contents.
    narrow_inside(folder);
  }
  return true;
}

bool make_private_file(const std::filesystem::path& file) {
  if (file.has_parent_path() && !make_private_folder(file.parent_path())) return false;
  // Without O_TRUNC an existing file keeps its contents. The 0600 applies only on creation, so an
  // older file's mode is narrowed through the descriptor below.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0600);
  ::close(fd);
  // SQLite puts these files beside a database, and they can hold the same data, so they are
  // narrowed too. Missing ones are skipped.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string side = file.string() + suffix;
    struct stat sst {};
    if (::lstat(side.c_str(), &sst) == 0 && S_ISREG(sst.st_mode) && (sst.st_mode & 077) != 0)
      ::chmod(side.c_str(), sst.st_mode & 0600);
  }
  return true;
}

}  // namespace kav::platform
