/*
 * Replaces files whole, sets unusable ones aside under a stamped name, and clears temporaries
 * whose writers have died. The functions share no memory, only a naming scheme: the writer puts
 * its process id into the temporary's name, and the cleaner parses it back to learn whether that
 * process still runs. A change to the pattern must be made in both.
 */
#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace kav {

namespace fs = std::filesystem;

namespace {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::generic_category().message(err), err); }

}  // namespace

void write_file_atomically(const fs::path& file, std::string_view text) {
  // Threads of one process get different numbers here, and the process id in the name keeps
  // processes apart.
  static std::atomic<unsigned> counter{0};
  const fs::path dir = file.parent_path();
  std::error_code ec;
  // The files written here are their user's alone (0600), and so is a folder made for them.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // Only the last folder gets mode 0700; parents made above take the default, and a folder already
  // there keeps its own mode.
  if (!ec && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) ec = std::error_code(errno, std::generic_category());
  if (ec) throw AtomicWriteError(fmt::format("{}: {}", dir.string(), ec.message()));
  // The temporary sits in the target's folder because rename cannot cross file systems. A first
  // write of "a.json" by process 4242 uses ".a.json.tmp-4242-0".
  const fs::path temp = dir / fmt::format(".{}.tmp-{}-{}", file.filename().string(), ::getpid(), counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw AtomicWriteError(fmt::format("{}: {}", temp.string(), os_error_text(errno)));
  // The error number comes in by value, since close and unlink may overwrite errno. `open` is
  // false once close was called: the descriptor must not be closed twice.
  auto fail = [&](int err, bool open) {
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    throw AtomicWriteError(fmt::format("{}: {}", file.string(), os_error_text(err)));
  };
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, true);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Must come before the rename, or a crash could leave the new name on data that never reached
  // the disk.
  if (::fsync(fd) != 0) fail(errno, true);
  if (::close(fd) != 0) fail(errno, false);
  if (::rename(temp.c_str(), file.c_str()) != 0) fail(errno, false);
  // The new file already stands, so a failed folder sync is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::optional<fs::path> keep_file_aside(const fs::path& file, std::error_code& error) {
  error.clear();
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  for (int n = 1; n < 1000; ++n) {
    fs::path target = file;
    target += n == 1 ? fmt::format(".unreadable-{}", stamp) : fmt::format(".unreadable-{}-{}", stamp, n);
    // No-replace rename: another process keeping its own copy aside at the same moment
    // cannot overwrite this one, nor this one that.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) {
      error = std::error_code(errno, std::generic_category());
      return std::nullopt;
    }
    // A file system without the no-replace rename.
    if (fs::exists(target, error)) continue;
    fs::rename(file, target, error);
    if (error) return std::nullopt;
    return target;
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

std::size_t remove_stale_temp_files(const fs::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // ".{name}.tmp-{pid}-{n}"
    const std::string name = it->path().filename().string();
    if (name.size() < 2 || name[0] != '.') continue;
    // The last mark counts, as the file's own name may hold one: ".a.tmp-b.tmp-12-0" gives process
    // 12.
    auto mark = name.rfind(".tmp-");
    if (mark == std::string::npos) continue;
    auto dash = name.find('-', mark + 5);
    if (dash == std::string::npos) continue;
    long pid = 0;
    try {
      pid = std::stol(name.substr(mark + 5, dash - mark - 5));
    } catch (const std::exception&) {
      continue;
    }
    // For kill, zero and negative numbers mean process groups, not one process.
    if (pid <= 0) continue;
    // Signal 0 only asks whether the process exists; EPERM means it does, under another user.
    const bool alive = pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    if (alive) continue;
    std::error_code rm;
    if (fs::remove(it->path(), rm)) ++removed;
  }
  return removed;
}

}  // namespace kav
