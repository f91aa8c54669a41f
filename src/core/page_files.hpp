#pragma once
// What a page may reach of this computer's files by naming them, through the IPC commands
// and the desktop facilities alike. A page can be made to name any path, so what it names
// is used only when the user gave that very file to that window (path_grants.hpp), and
// never when it is one of the program's own stores, whoever gave it: the configuration,
// the cache database, the run store, the window state, the browser's profile, the web
// views' data, the logs, the start-with-the-system entry, the folder of files opened with
// the system. A page that could write the configuration could name any folder as a work
// folder, and read every file below it through the work-folder commands.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/path_grants.hpp"

namespace kav {

// The program's own stores, for the data folder `data_dir` (whose name is the program's
// identifier): the data folder with everything below it, the configuration and cache
// folders of that name, the start-with-the-system entry and the folder of files opened
// with the system.
std::vector<std::filesystem::path> program_stores(const std::filesystem::path& data_dir);

// True when the canonical path `path` is one of `roots` or lies below one.
bool within_any(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// The canonical form of the path the page named when it may use it on `road`: no NUL,
// absolute, not in the program's stores, and given to `window` (the grant is then used
// up on that road). nullopt otherwise. The file is to be opened from the answer with
// platform::open_without_links, so a link put on the way since it was given is not
// followed.
std::optional<std::string> take_given_path(PathGrants& grants, const std::vector<std::filesystem::path>& stores,
                                           const std::string& window, const std::string& path, PathRoad road);

// What the page gets when a path it named is refused or its file fails.
struct PageFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The file facilities' work for the window `window` (each throws PageFileError): the bytes
// of "fs:read_file" and "fs:read_text_file", the write of "fs:write_text_file" (whole, a
// link at the name replaced, never followed), and the canonical path that
// "opener:reveal_item_in_dir" shows: a given file, or one in the Downloads folder (the
// profile folder when there is none, where saves land then).
std::string read_given_file(PathGrants& grants, const std::filesystem::path& data_dir, const std::string& window,
                            const std::string& path);
void write_given_file(PathGrants& grants, const std::filesystem::path& data_dir, const std::string& window,
                      const std::string& path, std::string_view contents);
std::string revealable_path(PathGrants& grants, const std::filesystem::path& data_dir, const std::string& window,
                            const std::string& path);

}  // namespace kav
