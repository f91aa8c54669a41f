#pragma once
// Replacing the program file of a running program, the OS part of self-update.
#include <filesystem>
#include <string>

namespace kav::instalacion {

// The program file this process was started from, found once, at the first call (call it
// early: once the file has been replaced, the process's own link names a deleted file).
std::filesystem::path installed_program();

// A fresh empty file beside `program`, for the download; its path.
std::filesystem::path create_staging_file(const std::filesystem::path& program);

// Gives `staged` the permissions of `program`, keeps the current program as the returned
// backup beside it, and renames `staged` over `program` in one step. Throws
// std::runtime_error with the OS reason; then `program` is as it was.
std::filesystem::path replace_program(const std::filesystem::path& staged, const std::filesystem::path& program);

// Puts `backup` back in place of `program` (when the new one cannot start).
bool restore_program(const std::filesystem::path& backup, const std::filesystem::path& program);

}  // namespace kav::instalacion
