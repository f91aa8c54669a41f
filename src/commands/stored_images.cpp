/*
 * Decides which stored images the page may load and streams them from the agent. Uploads and user
 * messages put paths into the shared stored_attachments service under an owner, and check_request
 * looks a requested path up there under the current owner. Both sides apply the same extension
 * test and the same client-zone normalisation, so they compare one spelling of a path. fetch takes
 * the Image that check_request returned, and status_of_failure turns its errors into an HTTP
 * status.
 */
#include "commands/stored_images.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"
#include "gateway/client_zone.hpp"
#include "gateway/files_api.hpp"

namespace kav::stored_images {

namespace {

// The images a user bubble shows as a thumbnail, by the stored file's extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
}};

// Gives an empty view when the last segment has no listed extension. "a.png/b" has no type because
// the dot lies in a directory name, and ".png" has none because its only dot comes first;
// "x.tar.PNG" gives image/png.
std::string_view image_type(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) c = ascii_lower_char(c);
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return {};
}

// The client-zone form of `path`, or nothing (the rule's own refusal is not this road's).
std::optional<std::string> in_zone(std::string_view path) {
  try {
    return validar_ruta_de_zona(path);
  } catch (const CommandError&) {
    return std::nullopt;
  }
}

// %XX sequences decoded ("+" stays itself, as encodeURIComponent writes it); nothing for a
// broken sequence or a NUL.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters must follow the percent sign. In "a%4", i is 1 and 1 + 2 reaches the size of
    // 3, so the text is refused before anything past its end is read.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_digit(text[i + 1]);
    const int lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%2F" hi is 2 and lo is 15, giving 47, the slash.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// A path of another type or outside the zone is dropped without an error, so one such path does
// not stop the scan of a message that carries several images.
void remember(const AppState& state, const std::string& owner, std::string_view path) {
  if (image_type(path).empty()) return;
  if (auto normalised = in_zone(path)) state.services->stored_attachments->remember(owner, *normalised);
}

}  // namespace

std::string owner_of_attachments(const AppState& state) { return tray_request_text(state); }

void remember_upload(const AppState& state, const std::string& path) {
  remember(state, owner_of_attachments(state), path);
}

void remember_from_user_text(const AppState& state, const std::string& owner, std::string_view text) {
  static constexpr std::string_view kMarker = "[Imagen adjunta:";
  static constexpr std::string_view kStored = "(disponible en ";
  // A malformed marker is passed over with continue and the search resumes one character after its
  // start, so a later well-formed attachment in the same text is still found.
  for (auto at = text.find(kMarker); at != std::string_view::npos; at = text.find(kMarker, at + 1)) {
    std::string_view rest = text.substr(at + kMarker.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '"') continue;
    const auto name_end = rest.find('"', 1);
    if (name_end == std::string_view::npos) continue;
    rest.remove_prefix(name_end + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with(kStored)) continue;
    rest.remove_prefix(kStored.size());
    const auto close = rest.find(')');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ']') continue;
    remember(state, owner, rest.substr(0, close));
  }
}

Verdict check_request(const AppState& state, std::string_view query) {
  if (query.size() > kMaxQueryBytes) return Refusal{414, "consulta demasiado larga"};
  static constexpr std::string_view kKey = "ruta=";
  // A raw "&" refuses the whole query, so a path that contains one has to arrive with it written
  // as %26.
  if (!query.starts_with(kKey) || query.find('&') != std::string_view::npos)
    return Refusal{400, "se espera ?ruta=…"};
  auto path = percent_decoded(query.substr(kKey.size()));
  if (!path || path->empty()) return Refusal{400, "ruta ilegible"};
  const std::string_view type = image_type(*path);
  if (type.empty()) return Refusal{403, "no es una imagen"};
  auto normalised = in_zone(*path);
  if (!normalised) return Refusal{403, "fuera de la zona del cliente"};
  if (!state.authenticated || !state.authenticated->load()) return Refusal{403, "sin sesión"};
  // The owner is worked out anew for each request, so a path remembered under a different owner is
  // refused here.
  if (!state.services->stored_attachments->known(owner_of_attachments(state), *normalised))
    return Refusal{403, "no es un adjunto de tus conversaciones"};
  return Image{*normalised, std::string(type)};
}

void fetch(const AppState& state, const Image& image, const std::function<void()>& accepted,
           const std::function<void(std::string_view)>& sink, std::stop_token stop) {
  files_api::download_into(state, image.agent_path, kMaxBytes, accepted, sink, stop);
}

// The order of the tests matters. A gateway answer is settled by its status first: 404 stays 404
// and a 500, for instance, becomes 502. The message is searched for the size limit only for errors
// of other kinds.
int status_of_failure(const CommandError& error) {
  if (error.kind() == ErrorKind::GatewayResponse) return error.status() == 404 ? 404 : 502;
  if (error.message().find("html_resource_limit") != std::string::npos) return 413;
  if (error.kind() == ErrorKind::Unauthorized) return 403;
  return 502;
}

}  // namespace kav::stored_images
