#pragma once
// Checking minisign signatures (Ed25519 through libsodium): the legacy form, signed over
// the file itself ("Ed"), and the prehashed form, signed over the file's BLAKE2b-512
// digest ("ED", what minisign writes by default). The trusted comment is checked too.
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kav::minisign {

// Every refusal; what() is a short Spanish sentence for the user, never a library text.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The key as the build gives it: Base64 of the two-line public-key file, the file's text
// itself, or its key line alone.
PublicKey parse_public_key(const std::string& text);
// The signature file's text, or Base64 of it (as update manifests carry it).
Signature parse_signature(const std::string& text);

// Throws Error unless `sig` is a valid signature by `key` of the file at `path`. The file
// is read in pieces; the legacy form needs it whole in memory and is refused above
// `max_legacy_bytes`.
void verify_file(const std::filesystem::path& path, const Signature& sig, const PublicKey& key,
                 std::uintmax_t max_legacy_bytes = 256u * 1024 * 1024);

}  // namespace kav::minisign
