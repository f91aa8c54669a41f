// fetch_update_manifest: the maker's update manifest, fetched without the agent
// connection and without any credential.
#include "commands/updates.hpp"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "core/command_error.hpp"
#include "gateway/http.hpp"
#include "base/json_errors.hpp"
#include "core/state.hpp"
#include "commands/updater/build_settings.hpp"

namespace kav {

namespace {

// Fetches the update manifest over HTTP and returns it as parsed JSON to the command bound at the
// end. Control runs straight through fetch_update_manifest: open a response with one retry, check
// the status, read the body under a size limit, turn it into UTF-8 and parse it under a depth
// limit. Failures in these steps are turned into CommandError kinds that keep an unreachable host,
// a refused status and an unreadable body apart. The decoded text outlives the parse so that a
// parse error can quote how the body begins.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr int kMaxDepth = 64;
constexpr int32_t kStartChars = 120;

// Searches a lowercased copy but cuts from the original; lowercasing goes byte by byte, so
// positions agree in both. For example, text/plain; Charset="ISO-8859-1"; x=1 gives ISO-8859-1.
// The result is empty when there is no charset parameter, and decode_body then falls back to
// UTF-8.
std::string charset_of(const std::string& content_type) {
  std::string lower;
  for (char c : content_type) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string cs = content_type.substr(at + 8);
  if (auto semi = cs.find(';'); semi != std::string::npos) cs.resize(semi);
  while (!cs.empty() && (cs.back() == ' ' || cs.back() == '"')) cs.pop_back();
  while (!cs.empty() && (cs.front() == ' ' || cs.front() == '"')) cs.erase(0, 1);
  return cs;
}

// Unicode whitespace trimmed from both ends, then the first 120 scalar values.
std::string start_of(const std::string& text) {
  // Works on UTF-16 units, so every step uses char32At and moveIndex32 to avoid splitting a
  // surrogate pair. Text that is all whitespace ends with begin equal to end and gives an empty
  // string.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  int32_t begin = 0, end = u.length();
  while (begin < end && u_isUWhiteSpace(u.char32At(begin))) begin = u.moveIndex32(begin, 1);
  while (end > begin) {
    int32_t prev = u.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(u.char32At(prev))) break;
    end = prev;
  }
  int32_t cut = begin;
  for (int32_t n = 0; n < kStartChars && cut < end; ++n) cut = u.moveIndex32(cut, 1);
  std::string out;
  u.tempSubStringBetween(begin, cut).toUTF8String(out);
  return out;
}

// Thrown from the parse callback to abandon the document. It is not a Json::exception, so the
// nesting limit gets its own message instead of a parser one.
struct TooDeep {};

}  // namespace

std::string update_manifest_address() { return updater::update_base_url() + "/updates/latest.json"; }

std::string decode_body(const std::string& bytes, const std::string& content_type) {
  std::string charset = charset_of(content_type);
  if (charset.empty()) charset = "UTF-8";
  UErrorCode status = U_ZERO_ERROR;
  // Opened only to find out whether ICU knows the name, so that an unknown charset is reported by
  // name; the conversion below takes the name again.
  UConverter* conv = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status)) throw std::runtime_error("juego de caracteres desconocido: " + charset);
  ucnv_close(conv);
  // Undecodable bytes become U+FFFD, the converter's substitution for Unicode output.
  icu::UnicodeString u(bytes.data(), static_cast<int32_t>(bytes.size()), charset.c_str());
  if (u.isBogus()) throw std::runtime_error("no se pudo decodificar el cuerpo");
  std::string out;
  u.toUTF8String(out);
  return out;
}

Json fetch_update_manifest(const std::string& address, Clock& clock, std::stop_token stop) {
  std::unique_ptr<http::Client> client;
  try {
    http::ClientOptions o;
    o.user_agent = std::nullopt;
    o.total_timeout = kUpdateManifestTimeout;
    client = std::make_unique<http::Client>(o);
  } catch (const std::exception& e) {
    throw CommandError::internal("no se pudo preparar la consulta: " + std::string(e.what()));
  }

  std::unique_ptr<http::ResponseStream> answer;
  std::string last_failure;
  // Only a TransportError leads to another round. Any HTTP answer, even a 500, fills answer and
  // ends the loop.
  for (int attempt = 0; attempt < kUpdateManifestAttempts && !answer; ++attempt) {
    // The pause comes before the second attempt only. When the sleep reports false the loop ends,
    // and last_failure still holds the first attempt's text for the error below.
    if (attempt > 0 && !clock.sleep_for(kUpdateManifestRetryPause, stop)) break;
    try {
      answer = client->open(http::Request("GET", address), stop);
    } catch (const http::TransportError& e) {
      last_failure = e.what();
      // A cancelled request must not be tried again.
      if (e.kind() == http::TransportErrorKind::Cancelled) break;
    }
  }
  if (!answer) throw CommandError::gateway_unreachable(last_failure);
  if (answer->status() < 200 || answer->status() > 299)
    throw CommandError::gateway_response(answer->status(), address + " respondió " + http::status_text(answer->status()));

  std::string text;
  try {
    std::string bytes;
    // The size is checked after each chunk, so an oversized body is dropped early instead of being
    // held whole. Exactly 1048576 bytes still pass.
    while (answer->read_chunk(bytes, stop))
      if (bytes.size() > kMaxManifestBytes) throw std::runtime_error("el manifiesto supera 1 MiB");
    text = decode_body(bytes, answer->headers().get("Content-Type").value_or(""));
  } catch (const std::exception& e) {
    throw CommandError::internal("respuesta ilegible: " + std::string(e.what()));
  }

  try {
    // Returning true keeps every parsed value; the callback is there only for the depth check,
    // which bounds nesting while the document is being read.
    return Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxDepth) throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    throw CommandError::internal("el manifiesto no es JSON válido: anidado a más de " + std::to_string(kMaxDepth) +
                                 " niveles. Empieza por: " + start_of(text));
  } catch (const Json::exception& e) {
    throw CommandError::internal("el manifiesto no es JSON válido: " + json_error_text(e) +
                                 ". Empieza por: " + start_of(text));
  }
}

void register_updates_commands(Dispatcher& d) {
  d.bind("fetch_update_manifest", [](Invocation& inv) {
    return fetch_update_manifest(update_manifest_address(), *inv.state.services->clock, inv.stop);
  });
}

}  // namespace kav
