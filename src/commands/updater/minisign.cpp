/*
 * Parses minisign keys and signatures and checks a file against them. Both parsers bring their
 * input to plain text, split it into lines and copy fixed byte ranges out of the decoded Base64;
 * verify_file then takes the two results. It compares the key ids, checks the signature of the
 * file or its digest, and last checks the second signature, which covers the first one and the
 * trusted comment. Each step that fails throws Error, so a normal return means that both
 * signatures matched.
 */
#include "commands/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace kav::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The closing space belongs to the prefix: parse_signature cuts this length off, and a space left
// in the comment would change the bytes that the global signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  if (sodium_init() < 0) throw Error("no se pudo iniciar la biblioteca criptográfica");
}

// Whitespace is skipped, but decoding must reach the end of the text. Bad input gives an empty
// vector, which the callers' exact length checks then refuse.
std::vector<unsigned char> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return {};
  out.resize(len);
  return out;
}

// Accepts both line endings and drops empty lines at the end, so "a\r\nb\n\n" gives two lines, "a"
// and "b". Empty lines in between stay and count.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// The text itself when it starts with the untrusted comment, else its Base64 decoding.
std::string plain_text(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.erase(0, 1);
  if (starts_with(trimmed, kUntrusted)) return trimmed;
  auto raw = from_base64(trimmed);
  return std::string(raw.begin(), raw.end());
}

}  // namespace

PublicKey parse_public_key(const std::string& text) {
  if (text.empty()) throw Error("esta compilación no tiene clave pública de actualización");
  std::string key_line;
  std::string plain = plain_text(text);
  auto lines = lines_of(plain);
  // A bare key line also passes through plain_text, but its decoded bytes do not form two lines
  // with the comment prefix, so the original text is used instead.
  if (lines.size() == 2 && starts_with(lines[0], kUntrusted)) key_line = lines[1];
  else key_line = text;  // the key line alone
  auto raw = from_base64(key_line);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which gives the offsets 2 and 10
  // below.
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') throw Error("la clave pública de actualización no es válida");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw.data() + 2, 8);
  std::memcpy(k.key.data(), raw.data() + 10, 32);
  return k;
}

Signature parse_signature(const std::string& text) {
  const std::string plain = plain_text(text);
  auto lines = lines_of(plain);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    throw Error("la firma del paquete no tiene el formato esperado");
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. These checks must come before
  // the copies, which read fixed lengths.
  if (sig.size() != 74 || global.size() != 64) throw Error("la firma del paquete no tiene el formato esperado");
  Signature s;
  if (sig[0] == 'E' && sig[1] == 'd') s.prehashed = false;
  else if (sig[0] == 'E' && sig[1] == 'D') s.prehashed = true;
  else throw Error("la firma del paquete usa un algoritmo desconocido");
  std::memcpy(s.key_id.data(), sig.data() + 2, 8);
  std::memcpy(s.signature.data(), sig.data() + 10, 64);
  s.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(s.global_signature.data(), global.data(), 64);
  return s;
}

void verify_file(const std::filesystem::path& path, const Signature& sig, const PublicKey& key,
                 std::uintmax_t max_legacy_bytes) {
  ensure_sodium();
  if (sig.key_id != key.key_id) throw Error("el paquete está firmado con otra clave");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("no se pudo leer el paquete descargado");
  std::vector<unsigned char> message;
  // Both branches leave in `message` the bytes that were signed: here the 64-byte digest, below
  // the whole file.
  if (sig.prehashed) {
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      // The last read usually comes up short and sets the stream's fail bit, yet its bytes count,
      // so gcount decides and not the stream state.
      const auto got = in.gcount();
      if (got > 0) crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(buf.data()), got);
    }
    if (in.bad()) throw Error("no se pudo leer el paquete descargado");
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&st, message.data(), message.size());
  } else {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > max_legacy_bytes) throw Error("el paquete es demasiado grande para su firma");
    message.resize(size);
    in.read(reinterpret_cast<char*>(message.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) throw Error("no se pudo leer el paquete descargado");
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    throw Error("la firma del paquete no es válida");
  // Signed here are the 64 signature bytes followed directly by the comment without its prefix. An
  // altered comment fails at this point even when the file itself matches.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    throw Error("la firma del paquete no es válida");
}

}  // namespace kav::minisign
