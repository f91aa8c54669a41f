/*
 * Swaps the running program's file for a downloaded one and can swap it back. The order is to find
 * the program, create a staging file beside it, let the caller fill that file, then replace;
 * restoring takes the backup path that replacing returned. Working in one folder keeps the renames
 * within one file system.
 */
#include "platform/installation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace kav::instalacion {

namespace fs = std::filesystem;

namespace {

std::runtime_error os_error(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

// A rename is recorded in the folder, so the folder is flushed to make it survive a crash. This is
// best effort: failures are ignored.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

fs::path installed_program() {
  static std::once_flag once;
  static fs::path program;
  std::call_once(once, [] {
    std::error_code ec;
    // If the link cannot be read, the path stays empty for the life of the process.
    program = fs::read_symlink("/proc/self/exe", ec);
  });
  return program;
}

fs::path create_staging_file(const fs::path& program) {
  std::string templ = (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
  // mkostemp fills in the X characters inside templ, so afterwards it holds the real name.
  int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) throw os_error("no se puede escribir en " + program.parent_path().string());
  ::close(fd);
  return templ;
}

fs::path replace_program(const fs::path& staged, const fs::path& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) throw os_error("no se encuentra " + program.string());
  if (::chmod(staged.c_str(), st.st_mode & 07777) != 0) throw os_error("no se pudieron dar permisos al paquete");
  {
    // The new contents are flushed before the rename, so the program name does not end up on an
    // incomplete file after a crash.
    int fd = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw os_error("no se pudo abrir el paquete");
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) throw os_error("no se pudo guardar el paquete");
  }
  // The previous program stays as a second name of the same file until the new one has
  // started; the rename then swaps the name in one step.
  const fs::path backup = program.string() + ".old";
  ::unlink(backup.c_str());
  // link refuses an existing name, which is why an older backup is removed first.
  if (::link(program.c_str(), backup.c_str()) != 0) throw os_error("no se pudo conservar el programa anterior");
  if (::rename(staged.c_str(), program.c_str()) != 0) {
    // The message is built before unlink, which could overwrite errno.
    auto err = os_error("no se pudo sustituir " + program.string());
    ::unlink(backup.c_str());
    throw err;
  }
  sync_folder(program.parent_path());
  return backup;
}

bool restore_program(const fs::path& backup, const fs::path& program) {
  // The rename uses up the backup name; on failure both files stay as they were.
  if (::rename(backup.c_str(), program.c_str()) != 0) return false;
  sync_folder(program.parent_path());
  return true;
}

}  // namespace kav::instalacion
