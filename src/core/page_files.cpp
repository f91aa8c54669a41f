/*
 * Decides whether a path named by a page may be used, then reads, writes or reveals that file.
 * Each request is first made canonical, then compared with the program's own stores, and only then
 * matched against the grants of the asking window. Reading and writing open the canonical path
 * without following links, so a link inserted after the check does not redirect them. Refusals
 * share one message, which does not tell the page which check failed.
 */
#include "core/page_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <system_error>

#include "platform/files.hpp"

namespace kav {

namespace fs = std::filesystem;

std::vector<fs::path> program_stores(const fs::path& data_dir) {
  std::vector<fs::path> out;
  if (!data_dir.empty()) out.push_back(data_dir);
  const fs::path id = data_dir.filename();
  // With an empty name, the joined paths below would stand for the user's whole configuration and
  // cache folders.
  if (!id.empty()) {
    if (auto config = platform::user_config_folder()) {
      out.push_back(*config / id);
      out.push_back(*config / "autostart" / (id.string() + ".desktop"));
    }
    if (auto cache = platform::user_cache_folder()) out.push_back(*cache / id);
  }
  // Found the way the folder is found for opening, without making it.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/')
    out.push_back(fs::path(run) / "kav_work_files");
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (!ec) out.push_back(temp / ("kav_work_files-" + std::to_string(::geteuid())));
  // Each also as its links resolve, since a page names canonical paths.
  const std::size_t named = out.size();
  // The count is fixed beforehand because the loop appends to the list it walks, and entries are
  // reached by index since appending may move them. weakly_canonical accepts a path whose last
  // parts do not exist yet.
  for (std::size_t i = 0; i < named; ++i) {
    fs::path c = fs::weakly_canonical(out[i], ec);
    if (!ec && c != out[i]) out.push_back(c);
  }
  return out;
}

// Compares whole components, so "/a/bc" is not within "/a/b", while "/a/b" itself and "/a/b/c"
// are. Nothing is resolved here: links and ".." must be gone beforehand. An empty root has no
// components to differ and would contain every path.
bool within_any(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    auto p = path.begin();
    bool inside = true;
    for (auto r = root.begin(); r != root.end(); ++r) {
      if (r->empty()) continue;  // a trailing separator
      if (p == path.end() || *p != *r) {
        inside = false;
        break;
      }
      ++p;
    }
    if (inside) return true;
  }
  return false;
}

std::optional<std::string> take_given_path(PathGrants& grants, const std::vector<fs::path>& stores,
                                           const std::string& window, const std::string& path, PathRoad road) {
  const std::string canonical = canonical_path_text(path);  // empty for a NUL or a relative path
  if (canonical.empty()) return std::nullopt;
  if (within_any(canonical, stores)) return std::nullopt;
  // Last on purpose, since taking uses the grant up: a path refused by the earlier checks leaves
  // it untouched.
  if (!grants.take(window, canonical, road)) return std::nullopt;
  return canonical;
}

namespace {

// A link put on the way since the file was given: not the file that was given.
bool link_on_the_way(int err) { return err == ELOOP || err == ENOTDIR || err == EXDEV; }

std::string given_or_refused(PathGrants& grants, const fs::path& data_dir, const std::string& window,
                             const std::string& path) {
  auto canonical = take_given_path(grants, program_stores(data_dir), window, path, PathRoad::Facility);
  if (!canonical) throw PageFileError(kPathNotGiven);
  return *canonical;
}

}  // namespace

// The grant is spent before the file is opened, so a failed read does not give it back.
std::string read_given_file(PathGrants& grants, const fs::path& data_dir, const std::string& window,
                            const std::string& path) {
  const std::string canonical = given_or_refused(grants, data_dir, window, path);
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer, and O_NOCTTY keeps a
  // terminal from becoming the process's own.
  platform::UniqueFd fd(platform::open_without_links(canonical, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (link_on_the_way(errno)) throw PageFileError(kPathNotGiven);
    throw PageFileError(std::string("failed to read the file: ") + std::strerror(errno));
  }
  struct stat st {};
  // Asks about the open descriptor and not the path, so the answer concerns the very file that
  // will be read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw PageFileError("failed to read the file: not a file");
  std::string out;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any byte arrived; the read is simply repeated.
      if (errno == EINTR) continue;
      throw PageFileError(std::string("failed to read the file: ") + std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void write_given_file(PathGrants& grants, const fs::path& data_dir, const std::string& window, const std::string& path,
                      std::string_view contents) {
  const std::string canonical = given_or_refused(grants, data_dir, window, path);
  // The error comes back as the return value, not through errno, with 0 for success.
  if (int err = platform::write_file_without_links(canonical, contents); err != 0) {
    if (link_on_the_way(err)) throw PageFileError(kPathNotGiven);
    throw PageFileError(std::string("failed to write the file: ") + std::strerror(err));
  }
}

// Program stores are refused first, even when they lie inside the folder allowed below. A path
// under that folder needs no grant and spends none; any other path uses up one.
std::string revealable_path(PathGrants& grants, const fs::path& data_dir, const std::string& window,
                            const std::string& path) {
  const std::string canonical = canonical_path_text(path);
  if (canonical.empty() || within_any(canonical, program_stores(data_dir))) throw PageFileError(kPathNotGiven);
  auto folder = platform::downloads_folder();
  if (!folder) folder = platform::profile_folder();
  if (folder) {
    const std::string root = canonical_path_text(folder->string());
    // The folder is made canonical to match the form of the path, and an empty result is skipped
    // because within_any would take it as containing everything.
    if (!root.empty() && within_any(canonical, {fs::path(root)})) return canonical;
  }
  if (grants.take(window, canonical, PathRoad::Facility)) return canonical;
  throw PageFileError(kPathNotGiven);
}

}  // namespace kav
