#pragma once
// What the file commands need of the operating system: the user's folders, the mark of
// where a downloaded file came from, placeholder files, and the header of an executable
// image. The Linux implementation lives in platform/linux/files.cpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kav::platform {

// The user's profile (home) folder; nullopt when none can be found.
std::optional<std::filesystem::path> profile_folder();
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

}  // namespace kav::platform
