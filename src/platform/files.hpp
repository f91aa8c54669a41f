#pragma once
// What the file commands need of the operating system: the user's folders, the mark of
// where a downloaded file came from, placeholder files, and the header of an executable
// image. The Linux implementation lives in platform/linux/files.cpp.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kav::platform {

// The user's profile (home) folder; nullopt when none can be found.
std::optional<std::filesystem::path> profile_folder();
// $XDG_CONFIG_HOME and $XDG_CACHE_HOME when absolute, else ".config" and ".cache" in the
// profile folder; nullopt when there is none.
std::optional<std::filesystem::path> user_config_folder();
std::optional<std::filesystem::path> user_cache_folder();
// The user's Downloads folder: XDG_DOWNLOAD_DIR of the XDG user-dirs file, else
// "Downloads" in the profile folder when it exists; nullopt otherwise.
std::optional<std::filesystem::path> downloads_folder();
// The value of `key` in the text of a user-dirs.dirs file ("$HOME/…" expanded, or an
// absolute path); nullopt when missing, malformed, or equal to the home folder (which
// the file uses for "disabled").
std::optional<std::string> xdg_user_dir(std::string_view file_text, std::string_view key, const std::string& home);

// Records on the file where it was downloaded from (the "user.xdg.origin.url" extended
// attribute). False when the file system refuses; callers ignore that.
bool mark_downloaded_from(const std::filesystem::path& file, const std::string& origin_url);

// True for the first bytes of an executable image or script: ELF, or "#!".
bool has_executable_header(std::string_view first_bytes);
// A file whose content is not on the disk (a cloud placeholder), by the file system's own
// mark of it. Links are not followed.
bool is_placeholder_file(const std::filesystem::path& file);

// An open file descriptor, closed with the object.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() { int fd = fd_; fd_ = -1; return fd; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens `relative` below the open folder `dir` without following a link anywhere on the
// way: each folder is opened by itself (O_NOFOLLOW | O_DIRECTORY) from the one before, and
// the last name with O_NOFOLLOW added to `flags`. A path checked by name and then opened
// by name may have had a link put in it between the two; opened this way a link makes
// the open fail (ELOOP, ENOTDIR) instead of reaching another file. A ".." or an absolute
// `relative` fails with EXDEV. Returns the descriptor, or -1 with errno set.
int open_below_without_links(int dir, const std::filesystem::path& relative, int flags, mode_t mode = 0);
// The same for an absolute path, from the root folder.
int open_without_links(const std::filesystem::path& absolute, int flags, mode_t mode = 0);
// Writes `contents` whole as the file `absolute` (a new file beside it given its name, so
// a reader never sees half of it), the folder reached as open_without_links does; a link
// standing at the name is replaced, never followed. Returns 0, or an errno value.
int write_file_without_links(const std::filesystem::path& absolute, std::string_view contents);

// The folder of files opened with the system, private to this user: "kav_work_files" in
// $XDG_RUNTIME_DIR when that is the user's own private folder, else
// "kav_work_files-{uid}" in the temporary folder. Made with mode 0700 when missing; one
// found there that is not a folder of this user's with no access for others (another
// user's, a link, mode 0755) is refused, never used. Returns its descriptor (opened
// without following links) and sets `path`, or -1 with errno set (EACCES when refused).
int private_work_folder(std::filesystem::path& path);

// Makes `folder` a folder of this user alone: its missing parents are made as usual, the
// folder itself with mode 0700, and one that exists with access for others is narrowed to
// 0700, the files and folders in it too (what an older version left open to others). A link
// there is followed (a data folder moved elsewhere and linked back); another user's folder is
// left as it is. Answers whether `folder` is a folder now, with errno set when it is not.
bool make_private_folder(const std::filesystem::path& folder);

// Makes `file` (with its folder) a file of this user alone before another program fills it:
// created empty with mode 0600 when missing, narrowed to 0600 when it exists, and so are the
// journal files beside it ("-journal", "-wal", "-shm"), which SQLite would otherwise make
// with the mask's mode. Answers whether the file is there now.
bool make_private_file(const std::filesystem::path& file);

}  // namespace kav::platform
