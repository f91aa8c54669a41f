/*
 * A path is brought to one absolute spelling first and judged afterwards, so that different ways
 * of writing the same path meet the same checks. Refusals for hidden names, secrets and auth files
 * come before the two grounds for acceptance, a root folder or a media extension, and therefore
 * hold inside the accepted roots too. The work is on the text alone; the file system is not
 * consulted.
 */
#include "gateway/client_zone.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.hpp"
#include "core/command_error.hpp"
#include "base/logging.hpp"

namespace kav {

namespace {

constexpr std::string_view kWorkRoot = "/opt/data/work/";
constexpr std::array<std::string_view, 2> kAcceptedRoots = {"/opt/data/work/", "/opt/data/images/"};
constexpr std::array<std::string_view, 16> kMediaExtensions = {"png", "jpg", "jpeg", "gif", "webp", "bmp",
                                                               "avif", "mp3", "wav", "ogg", "oga", "opus",
                                                               "m4a", "flac", "mp4", "webm"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The root locale keeps the result independent of the machine's language; Turkish rules, for one,
// would turn "I" into a dotless letter.
std::string unicode_lower(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Logs the path as the caller gave it, before normalising, while the error carries only the fixed
// text.
[[noreturn]] void refuse(std::string_view as_given) {
  logger("ostrel_desktop_lib::commands::zona_del_cliente")
      ->warn("archivo fuera de la zona del cliente, no se pide: {}", as_given);
  throw CommandError::gateway_response(403, "fuera de la zona del cliente");
}

}  // namespace

std::string validar_ruta_de_zona(std::string_view ruta) {
  std::string text(trim_ascii(ruta));
  std::replace(text.begin(), text.end(), '\\', '/');

  // A drive letter or a URL scheme in the first segment.
  auto first = std::string_view(text).substr(0, text.find('/'));
  // "C:\x" has become "C:/x" by now, so its first segment is "C:". An absolute path has an empty
  // first segment, and a colon further on is let through.
  if (first.find(':') != std::string_view::npos) refuse(ruta);

  std::string candidate;
  if (!text.empty() && text.front() == '/') {
    candidate = text;
  } else {
    std::string_view rest = text;
    while (rest.substr(0, 2) == "./") rest.remove_prefix(2);
    candidate = std::string(kWorkRoot) + std::string(rest);
  }

  std::vector<std::string_view> components;
  std::string_view c = candidate;
  while (!c.empty()) {
    auto slash = c.find('/');
    auto part = c.substr(0, slash);
    c = slash == std::string_view::npos ? std::string_view() : c.substr(slash + 1);
    // "./a//b.png" ends up as "/opt/data/work/a/b.png".
    if (part.empty() || part == ".") continue;
    if (part == "..") refuse(ruta);
    components.push_back(part);
  }
  if (components.empty()) refuse(ruta);

  std::string name = unicode_lower(components.back());
  for (auto part : components) {
    // Empty parts were dropped above, so front() has a character to read.
    if (part.front() == '.' || ascii_lower(part) == "secrets") refuse(ruta);
  }
  if (name == "auth.json" || name.rfind("auth.json.", 0) == 0) refuse(ruta);

  std::string normalised;
  for (auto part : components) {
    normalised += '/';
    normalised += part;
  }

  std::string lowered = unicode_lower(normalised);
  for (auto root : kAcceptedRoots) {
    // The roots end in "/", so "/opt/data/workshop/a.txt" does not match. Nor does the bare work
    // folder, which is what empty input becomes. The path returned keeps its own upper and lower
    // case.
    if (lowered.rfind(root, 0) == 0) return normalised;
  }
  auto dot = name.rfind('.');
  if (dot != std::string::npos) {
    std::string_view ext = std::string_view(name).substr(dot + 1);
    if (std::find(kMediaExtensions.begin(), kMediaExtensions.end(), ext) != kMediaExtensions.end()) {
      return normalised;
    }
  }
  refuse(ruta);
}

}  // namespace kav
