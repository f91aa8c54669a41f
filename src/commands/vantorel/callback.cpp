// The browser's return to the loopback listener: the request read and judged, and the
// page answered.
#include "commands/vantorel.hpp"
#include "commands/vantorel/internal.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace kav {

using namespace vantorel_detail;

// Reads and judges what the browser sends to the loopback port, and builds the page it gets back.
// A raw request becomes a method and target, classify_callback parses the target and sorts it into
// an outcome, and only a matching state with a non-empty code yields that code. The page functions
// are separate string builders: texts are escaped into HTML, then wrapped in a complete HTTP
// answer.
RequestLine parse_request_line(std::string_view raw) {
  const std::string text = utf8::make_valid(raw);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  RequestLine out;
  std::vector<std::string> pieces;
  std::size_t i = 0;
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  // Stops after two words, so the protocol version is ignored: GET /callback?code=x HTTP/1.1 gives
  // GET and /callback?code=x. An empty or one-word line leaves the missing fields empty, which
  // classify_callback then turns away.
  while (i < line.size() && pieces.size() < 2) {
    while (i < line.size() && is_ws(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_ws(line[i])) ++i;
    if (i > start) pieces.emplace_back(line.substr(start, i - start));
  }
  if (!pieces.empty()) out.method = pieces[0];
  if (pieces.size() > 1) out.target = pieces[1];
  return out;
}

namespace {

std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      // For example, %41 gives 4 * 16 + 1 = 65, the letter A. An escape that is cut short or has
      // non-hex digits is not an error; its percent sign is kept as plain text.
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Made valid only after decoding, because one character may be spread over several escapes, such
  // as %C3%B1.
  return utf8::make_valid(out);
}
}  // namespace

std::map<std::string, std::string> decode_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    // Without an ampersand, amp is npos and substr takes all that is left; the next line then
    // empties query and ends the loop.
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // Split before decoding, so an escaped %3D or %26 inside a value does not act as a separator.
    std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    out[std::move(name)] = std::move(value);
  }
  return out;
}

CallbackOutcome classify_callback(const RequestLine& line, std::string_view expected_state) {
  CurlUrl url;
  // The request line holds only a path and query, so a fixed origin is put in front to give the
  // parser a full address.
  const std::string text = "http://127.0.0.1" + line.target;
  if (curl_url_set(url.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {CallbackOutcome::Kind::BadRequest, {}};
  auto path = url.get(CURLUPART_PATH).value_or("/");
  if (line.method != "GET" || path != "/callback") return {CallbackOutcome::Kind::NotFound, {}};
  auto params = decode_query(url.get(CURLUPART_QUERY).value_or(""));
  auto state = params.find("state");
  // Judged before error and code, so a request without this attempt's state is WrongState whatever
  // else it carries, and cannot pass for a refusal by the user.
  if (state == params.end() || state->second != expected_state) return {CallbackOutcome::Kind::WrongState, {}};
  if (params.contains("error")) return {CallbackOutcome::Kind::Refused, {}};
  auto code = params.find("code");
  // A matching state with no usable code counts as a refusal, so Kind::Code always comes with a
  // non-empty code.
  if (code == params.end() || code->second.empty()) return {CallbackOutcome::Kind::Refused, {}};
  return {CallbackOutcome::Kind::Code, code->second};
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Goes through the input once, so the ampersands of the entities it writes are not escaped
  // again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string callback_page_html(std::string_view heading, std::string_view paragraph) {
  // Both texts are escaped before they are joined, since they are placed as element text in the
  // title, heading and paragraph.
  const std::string h = escape_html(heading);
  const std::string p = escape_html(paragraph);
  return "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>" + h +
         "</title><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"></head>"
         "<body style=\"font-family:system-ui,sans-serif;display:grid;place-items:center;min-height:90vh;margin:0\">"
         "<div style=\"text-align:center;max-width:28rem;padding:1rem\"><h1 style=\"font-size:1.4rem\">" +
         h + "</h1><p style=\"color:#555\">" + p + "</p></div></body></html>";
}

std::string http_response_text(std::string_view status, std::string_view body) {
  // Content-Length counts bytes, which is what body.size() gives: an ñ in UTF-8 counts as two. A
  // smaller number would make the browser cut the page short.
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n{}",
      status, body.size(), body);
}

}  // namespace kav
