#pragma once
// The desktop facilities a page calls directly, past the command table, as the host's
// access list grants them: those of every window and those of the main window alone.
#include <array>
#include <string_view>

namespace kav {

inline constexpr std::array<std::string_view, 4> kFacilitiesOfEveryWindow = {
    "app:version", "window:inner_position", "window:scale_factor", "window:cursor_position"};

inline constexpr std::array<std::string_view, 15> kFacilitiesOfTheMainWindow = {
    "process:restart",      "opener:open_url",      "opener:reveal_item_in_dir", "shell:open",
    "dialog:open",          "dialog:save",          "dialog:message",            "fs:read_file",
    "fs:read_text_file",    "fs:write_text_file",   "autostart:is_enabled",      "autostart:enable",
    "autostart:disable",    "updater:check",        "updater:download_and_install"};

}  // namespace kav
