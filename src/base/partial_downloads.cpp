#include "base/partial_downloads.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav::descargas {

namespace fs = std::filesystem;

bool es_nombre_parcial(std::string_view name) {
  // ".kav-" + a lower-case UUID + ".part", as the downloads' ArchivoParcial names them.
  if (name.size() != 5 + 36 + 5 || !name.starts_with(".kav-") || !name.ends_with(".part")) return false;
  std::string_view id = name.substr(5, 36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::size_t barrer_descargas_parciales(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!es_nombre_parcial(it->path().filename().native())) continue;
    // Only a regular file of ours that no running download holds: the writer keeps an
    // exclusive lock on it for as long as it writes.
    int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace kav::descargas
