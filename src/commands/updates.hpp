#pragma once
// The update manifest the page reads to tell whether a newer version exists.
#include <chrono>
#include <stop_token>
#include <string>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace kav {

inline constexpr std::chrono::seconds kUpdateManifestTimeout{10};
inline constexpr std::chrono::milliseconds kUpdateManifestRetryPause{700};
inline constexpr int kUpdateManifestAttempts = 2;

// "https://{update host}/updates/latest.json".
std::string update_manifest_address();

// GET `address` with a client of its own (no credential, no header of ours), at most two
// attempts 700 ms apart when no answer arrives; the parsed body. Throws CommandError.
Json fetch_update_manifest(const std::string& address, Clock& clock, std::stop_token stop = {});

// The body as text: decoded with the Content-Type's charset (UTF-8 without one),
// undecodable bytes replaced. Throws std::runtime_error for an unknown charset.
std::string decode_body(const std::string& bytes, const std::string& content_type);

}  // namespace kav
