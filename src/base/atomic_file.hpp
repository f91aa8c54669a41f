#pragma once
// Files that hold the user's data are replaced whole: a crash or a full disk leaves the
// old file or the new one, never a truncated mix.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace kav {

struct AtomicWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Creates the folder when missing, writes `text` to a fresh hidden file beside `file`
// (mode 0600), syncs it, renames it over `file` and syncs the folder. Throws
// AtomicWriteError "{path}: {reason} (os error N)"; the temporary file is removed then.
void write_file_atomically(const std::filesystem::path& file, std::string_view text);

// Moves an unusable stored file out of the way, keeping it for the user beside the new
// one as "{name}.unreadable-{UTC stamp}" ("-2", "-3"… when that name is taken): a kept
// copy is never replaced by a later one. Returns the copy's path; on failure nullopt,
// with the reason in `error`.
std::optional<std::filesystem::path> keep_file_aside(const std::filesystem::path& file, std::error_code& error);

// Removes the temporary files that writes into `dir` left behind when their process was
// killed (those of live processes stay). Returns how many went. Never throws.
std::size_t remove_stale_temp_files(const std::filesystem::path& dir);

}  // namespace kav
