/*
 * Parses addresses and decides whether a webview may load one, must drop it, or leaves it to the
 * system. guardia_de_navegacion splits on the webview's label first: tabs are judged by
 * validar_url_de_pestana alone, other webviews by parse_address and then scheme by scheme, with
 * cancellation as the last resort. Both routes compare the host as parse_address normalised it,
 * and refusals outside tabs carry a log line whose address has passed through para_el_registro.
 * The functions keep no state between calls.
 */
#include "core/navegacion.hpp"
#include "base/text.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace kav::navegacion {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The scheme of an absolute address ("http", "data", "mailto"), lower-cased, or nothing.
std::optional<std::string> scheme_of(std::string_view text) {
  // The characters before the first colon must form a valid scheme: "a/b:c" has none because of
  // the slash, ":x" has none because it is empty, and "C:\x" yields "c".
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return lower(std::string(text.substr(0, colon)));
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  // curl allocates the returned string, so it is copied and then released with curl_free. A part
  // that is absent comes back as an error code and becomes nullopt.
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// Hierarchical addresses ("scheme://host/…") through curl's parser, always on a fresh
// handle so nothing is resolved against an earlier address.
std::optional<Address> parse_hierarchical(const std::string& text, const std::string& scheme) {
  UrlHandle u(curl_url());
  if (!u) return std::nullopt;
  // Without this flag curl refuses schemes it does not implement, and an application's own scheme
  // could not be parsed.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Address a;
  a.scheme = scheme;
  // The host is turned into lower-case punycode and written back into the handle, so that the text
  // rebuilt below names the same host the checks compare. If the conversion fails the host stays
  // empty.
  if (auto host = get_part(u.get(), CURLUPART_HOST, CURLU_PUNYCODE)) {
    a.host = lower(*host);
    if (curl_url_set(u.get(), CURLUPART_HOST, a.host.c_str(), 0) != CURLUE_OK) return std::nullopt;
  }
  a.port = get_part(u.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  if (!a.port) curl_url_set(u.get(), CURLUPART_PORT, nullptr, 0);
  auto whole = get_part(u.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!whole) return std::nullopt;
  a.text = *whole;
  return a;
}

}  // namespace

std::optional<Address> parse_address(std::string_view raw) {
  auto scheme = scheme_of(raw);
  if (!scheme) return std::nullopt;
  std::string text(raw);
  // Lower-casing keeps the length, so the scheme's size also measures the prefix of `raw`; the
  // extra 1 skips the colon.
  const std::string_view rest = raw.substr(scheme->size() + 1);
  if (rest.substr(0, 2) == "//") return parse_hierarchical(text, *scheme);
  // about:, data:, blob:, mailto:, tel: and the like carry no host of their own.
  Address a;
  a.scheme = *scheme;
  a.text = *scheme + ":" + std::string(rest);
  return a;
}

std::optional<Address> validar_url_de_pestana(std::string_view text) {
  if (text.size() > kMaxTabUrlBytes) return std::nullopt;
  text = trim_ascii(text);
  auto a = parse_address(text);
  if (!a || (a->scheme != "http" && a->scheme != "https")) return std::nullopt;
  if (a->host.empty()) return std::nullopt;
  // Trailing dots are removed from this copy only, because "x.localhost." names the same host as
  // "x.localhost". The returned address keeps them.
  std::string host = a->host;
  while (!host.empty() && host.back() == '.') host.pop_back();
  host = lower(host);
  if (host == kInterfaceHost) return std::nullopt;
  // The leading dot limits the match to subdomains: "x.localhost" is refused, "mylocalhost" is
  // not.
  constexpr std::string_view reserved = ".localhost";
  if (host.size() >= reserved.size() && host.compare(host.size() - reserved.size(), reserved.size(), reserved) == 0)
    return std::nullopt;
  return a;
}

bool es_direccion_interna(const Address& address) {
  if (address.host.empty()) return false;
  if (address.host != kInterfaceHost && address.host != kAssetHost && address.host != kIpcHost) return false;
  // Only an explicit port other than the scheme's default is present here, so ":443" on https
  // still counts as internal.
  return !address.port.has_value();
}

bool is_tab_label(std::string_view label) { return label.size() >= 4 && label.substr(0, 4) == "nav-"; }

std::string open_failure_message(std::string_view cause) {
  return fmt::format("no se pudo abrir el enlace con el sistema: {}", cause);
}

std::string para_el_registro(const Address& address) {
  std::string_view t = address.text;
  // Query and fragment carry what pages put there (sign-in codes, tokens); the log keeps where.
  const auto cut = t.find_first_of("?#");
  if (cut != std::string_view::npos) t = t.substr(0, cut);
  std::string out;
  if (address.host.empty()) {
    // mailto: and tel: hold nothing but the person reached.
    out = address.scheme + ":\u2026";
  } else {
    out = std::string(t);
    const auto start = out.find("//");
    const auto end = out.find('/', start == std::string::npos ? 0 : start + 2);
    const auto at = out.find('@', start == std::string::npos ? 0 : start + 2);
    if (start != std::string::npos && at != std::string::npos && (end == std::string::npos || at < end))
      out.erase(start + 2, at - start - 1);
    if (cut != std::string_view::npos) out += "\u2026";
  }
  return echoed(out, 256);
}

Verdict guardia_de_navegacion(const Navigation& nav) {
  if (is_tab_label(nav.webview_label)) {
    // Tabs are decided before anything else, without a log line and without looking at the frame
    // or the user's gesture.
    return Verdict{validar_url_de_pestana(nav.url) ? Action::Allow : Action::Cancel, LogLevel::None, {}};
  }
  auto address = parse_address(nav.url);
  if (!address) {
    return Verdict{Action::Cancel, LogLevel::Warn, fmt::format("navegación bloqueada a esquema '{}'", "")};
  }
  const std::string& scheme = address->scheme;
  if (scheme == kInterfaceScheme) {
    // The scheme alone is not enough: another host, or a port, is refused as foreign to the
    // interface.
    if (address->host == kInterfaceHost && !address->port) return Verdict{Action::Allow, LogLevel::None, {}};
    return Verdict{Action::Cancel, LogLevel::Warn,
                   fmt::format("navegación bloqueada a una dirección ajena de la interfaz '{}'", para_el_registro(*address))};
  }
  if (scheme == "about" || scheme == "data" || scheme == "blob") {
    // Inside a frame these hold the page's own documents (sandboxed agent HTML, previews).
    // As the top document they would inherit the window's bridge, so they never load there.
    if (!nav.main_frame) return Verdict{Action::Allow, LogLevel::None, {}};
    return Verdict{Action::Cancel, LogLevel::Warn,
                   fmt::format("navegación bloqueada a esquema '{}' como documento principal", scheme)};
  }
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") {
    // This comes before the gesture check so that even a click cannot send an internal name to the
    // system.
    if ((scheme == "http" || scheme == "https") && es_direccion_interna(*address)) {
      // Nothing of the interface is served over the plain web scheme here; whatever answers
      // on these names is some other local program.
      return Verdict{Action::Cancel, LogLevel::Warn,
                     fmt::format("navegación bloqueada a un host interno sin interfaz '{}'", para_el_registro(*address))};
    }
    if (!nav.user_gesture) {
      return Verdict{Action::Cancel, LogLevel::Warn,
                     fmt::format("navegación fuera de la interfaz cancelada en '{}' sin gesto del usuario ({})",
                                 nav.webview_label, para_el_registro(*address))};
    }
    return Verdict{Action::OpenExternally, LogLevel::Info,
                   fmt::format("navegación fuera de la interfaz cancelada en '{}'; se abre con el sistema ({})",
                               nav.webview_label, para_el_registro(*address))};
  }
  // Schemes not named above, such as file or javascript, end here, so a new one stays blocked
  // until it gets a branch.
  return Verdict{Action::Cancel, LogLevel::Warn, fmt::format("navegación bloqueada a esquema '{}'", scheme)};
}

}  // namespace kav::navegacion
