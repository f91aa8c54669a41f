// Random texts and the PKCE challenge of a sign-in attempt, in base64url.
#include "commands/vantorel.hpp"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace kav {

namespace {

// The static runs sodium_init once, even with several threads arriving together, and keeps its
// result, so a failure is reported again by each later call. A return of 1 means already
// initialised, hence the test for negative values only.
void ensure_sodium() {
  static const int ready = sodium_init();
  if (ready < 0) throw CommandError::internal("sodium: initialisation failed");
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  ensure_sodium();
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length includes the terminating NUL that libsodium writes, which the resize below removes:
  // 32 bytes need 44 characters here and end as a text of 43.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string base64url_decode(std::string_view text) {
  ensure_sodium();
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) throw std::runtime_error(fmt::format("invalid base64url character 0x{:02X}", static_cast<unsigned char>(c)));
  }
  // One character left over after groups of four carries 6 bits, too few for a byte, so no valid
  // text has that length.
  if (text.size() % 4 == 1) throw std::runtime_error("invalid base64url length");
  std::string out(text.size() * 3 / 4 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size())
    throw std::runtime_error("invalid base64url text (trailing bits)");
  out.resize(len);
  return out;
}

// n counts random bytes, not characters: 32 gives a text of 43. The raw bytes are wiped once
// encoded.
std::string random_url_safe_string(std::size_t n) {
  ensure_sodium();
  std::string bytes(n, '\0');
  randombytes_buf(bytes.data(), n);
  auto out = base64url_encode(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return out;
}

// The raw 32-byte digest is encoded, not its hexadecimal form, so the challenge has 43 characters
// whatever the verifier's length.
std::string pkce_challenge(std::string_view verifier) {
  ensure_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace kav
