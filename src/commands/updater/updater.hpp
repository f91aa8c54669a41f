#pragma once
// The desktop updater: reads the per-target update manifest, downloads the package with
// progress, verifies its minisign signature with the build's public key and replaces the
// installed program (written beside it, verified, renamed over it; the old one is kept
// until the new one has started).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace kav::updater {

// Every failure; what() is a Spanish sentence for the page, never a raw library text.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Settings {
  // Tried in order; "{{target}}" and "{{arch}}" are filled in.
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::string target = "linux";
  std::string arch;
  // The installed program that an update replaces.
  std::filesystem::path program;
  std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
};

// The build's endpoints and key, this machine's architecture and the program path found
// at start.
Settings settings_from_build(const std::string& current_version);

struct Update {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
};

// `uname -m`, e.g. "x86_64".
std::string machine_arch();

// True when version `a` is newer than `b` (core numbers, then pre-release identifiers;
// build metadata after "+" ignored).
bool version_is_newer(const std::string& a, const std::string& b);

// Reads one manifest: {version, notes?, pub_date?, url, signature} for this target, or
// {version, …, platforms: {"linux-x86_64": {url, signature}}}. Throws Error.
Update read_manifest(const Json& manifest, const std::string& platform_key);

// Asks the endpoints in order: the first that answers 2xx decides. nullopt when its
// version is not newer than the running one. Throws Error (without asking anything when
// the build has no valid public key).
std::optional<Update> check(const Settings& settings, std::stop_token stop = {});

struct Progress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk)> chunk;
};

struct Installed {
  std::filesystem::path program;
  std::filesystem::path backup;  // the previous program, kept beside it
};

// Downloads beside the installed program, verifies, and renames it into place. On any
// failure the installed program is untouched and the partial file removed. Throws Error.
Installed download_and_install(const Settings& settings, const Update& update, const Progress& progress,
                               std::stop_token stop = {});

// The record of an install whose new program has not started yet, in the data folder.
void remember_pending_install(const std::filesystem::path& data_dir, const Installed& installed);
// Called once the program has started: removes the kept previous program.
void finish_pending_install(const std::filesystem::path& data_dir);

}  // namespace kav::updater
