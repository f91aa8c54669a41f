// The interface scheme: serves the embedded web application to the application windows, and
// the sent images their pages show, streamed from the agent (stored_images.hpp).
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <string>

#include "commands/stored_images.hpp"
#include "host/embedded_assets.hpp"
#include "host/host.hpp"
#include "host/main_thread.hpp"
#include "base/logging.hpp"
#include "core/navegacion.hpp"

namespace kav::gtk {

namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            std::string_view content_type, const std::string* csp, bool immutable = false) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers of its own the response's type comes from them, not from the setter.
  if (!content_type.empty())
    soup_message_headers_set_content_type(headers, std::string(content_type).c_str(), nullptr);
  if (csp != nullptr) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Built files carry their content's hash in their name: the engine may keep them, so a
  // module named by a preload link and then imported is fetched once, not twice.
  soup_message_headers_append(headers, "Cache-Control", immutable ? "max-age=31536000, immutable" : "no-cache");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(navegacion::kInterfaceOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A fresh nonce per page load, in the policy and on the page's own script elements: the
// policy runs no other inline script, so markup slipped into the page cannot run any.
std::string fresh_nonce() {
  unsigned char raw[18];
  randombytes_buf(raw, sizeof raw);
  char text[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
  return text;
}

std::string policy_with_nonce(const std::string& policy, const std::string& nonce) {
  const std::string directive = "script-src 'self'";
  auto at = policy.find(directive);
  if (at == std::string::npos) return policy;
  std::string out = policy;
  out.insert(at + directive.size(), " 'nonce-" + nonce + "'");
  return out;
}

std::string page_with_nonce(const std::string& html, const std::string& nonce) {
  std::string out;
  out.reserve(html.size() + 64);
  const std::string tag = "<script";
  std::size_t from = 0;
  for (auto at = html.find(tag); at != std::string::npos; at = html.find(tag, from)) {
    const std::size_t end = at + tag.size();
    out.append(html, from, end - from);
    if (end < html.size() && (html[end] == ' ' || html[end] == '>' || html[end] == '\n' || html[end] == '\t'))
      out += " nonce=\"" + nonce + "\"";
    from = end;
  }
  out.append(html, from, std::string::npos);
  return out;
}

// ---- sent images ------------------------------------------------------------------

// Images streaming from the agent at once; the others wait their turn, so a conversation full
// of images neither opens a connection per image nor keeps many workers busy.
constexpr int kMaxImageStreams = 4;
// A web view that stops reading an image (it went off screen) lets it go after this.
constexpr std::chrono::seconds kStalledImage{30};

struct ImageStreams {
  int running = 0;
  std::deque<std::function<void()>> waiting;
};
ImageStreams& image_streams() {  // main thread only
  static ImageStreams streams;
  return streams;
}

void next_image_stream() {
  auto& streams = image_streams();
  while (streams.running < kMaxImageStreams && !streams.waiting.empty()) {
    auto start = std::move(streams.waiting.front());
    streams.waiting.pop_front();
    start();
  }
}

// The web view closed its end (it no longer wants the image), or never read on.
struct ImageAbandoned {};

// Writes all of `bytes` to the non-blocking socket `fd`, waiting while the web view reads.
void send_all(int fd, std::string_view bytes, std::stop_token stop) {
  auto last_progress = std::chrono::steady_clock::now();
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      last_progress = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw ImageAbandoned{};
    if (stop.stop_requested() || std::chrono::steady_clock::now() - last_progress > kStalledImage)
      throw ImageAbandoned{};
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 200);
  }
}

void respond_with_stream(WebKitURISchemeRequest* request, int reader, const std::string& content_type) {
  GInputStream* stream = g_unix_input_stream_new(reader, TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, -1);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, content_type.c_str(), nullptr);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Shown as an image of the page only; opened as a document (an SVG in a frame), it runs
  // nothing and reaches nothing.
  soup_message_headers_append(headers, "Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  soup_message_headers_append(headers, "Cross-Origin-Resource-Policy", "same-origin");
  // A stored attachment never changes; the page's memory may keep it while it is open.
  soup_message_headers_append(headers, "Cache-Control", "private, max-age=3600");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void start_image_stream(AppState state, WebKitURISchemeRequest* request, stored_images::Image image) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    finish(request, 503, "Service Unavailable", {}, "text/plain", nullptr);
    g_object_unref(request);
    return;
  }
  const int reader = pair[0], writer = pair[1];
  // One byte waits unread at the writer's end: closed with it there, the socket is reset, and
  // the web view's read fails instead of taking a body cut short for the whole image (which
  // its memory would then keep). Read first, the close is a plain end of the image.
  const char mark = 0;
  ::send(reader, &mark, 1, MSG_NOSIGNAL);
  ::shutdown(reader, SHUT_WR);
  const int flags = fcntl(writer, F_GETFL);
  fcntl(writer, F_SETFL, flags | O_NONBLOCK);
  ++image_streams().running;
  const bool spawned = state.services->tasks->spawn(
      TaskKind::Long, "imagen adjunta", [state, request, image, reader, writer](std::stop_token stop) {
        bool answered = false;
        int failure = 0;
        try {
          stored_images::fetch(
              state, image,
              [&] {
                answered = true;
                post_to_main([request, reader, type = image.content_type] {
                  respond_with_stream(request, reader, type);
                  g_object_unref(request);
                });
              },
              [&](std::string_view piece) { send_all(writer, piece, stop); }, stop);
        } catch (const CommandError& e) {
          failure = stored_images::status_of_failure(e);
          logger("ostrel_desktop_lib::scheme")->debug("imagen adjunta no servida: {}", e.message());
        } catch (const ImageAbandoned&) {
          failure = 504;  // the web view went; one that only stopped reading gets no cut image
        } catch (const std::exception& e) {
          failure = 502;
          logger("ostrel_desktop_lib::scheme")->warn("imagen adjunta no servida: {}", e.what());
        }
        if (answered && failure == 0) {
          char read_mark;
          ::recv(writer, &read_mark, 1, MSG_DONTWAIT);
        }
        ::close(writer);
        post_to_main([request, reader, answered, failure] {
          if (!answered) {
            ::close(reader);
            finish(request, failure != 0 ? failure : 502, "Error", {}, "text/plain", nullptr);
            g_object_unref(request);
          }
          --image_streams().running;
          next_image_stream();
        });
      });
  if (!spawned) {
    --image_streams().running;
    ::close(reader);
    ::close(writer);
    finish(request, 503, "Service Unavailable", {}, "text/plain", nullptr);
    g_object_unref(request);
  }
}

void serve_stored_image(Host& host, WebKitURISchemeRequest* request, std::string_view uri) {
  const AppState* state = host.state();
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (state == nullptr || (method != nullptr && std::string_view(method) != "GET")) {
    finish(request, state == nullptr ? 503 : 405, "Refused", {}, "text/plain", nullptr);
    return;
  }
  std::string_view query;
  if (auto q = uri.find('?'); q != std::string_view::npos) query = uri.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  auto verdict = stored_images::check_request(*state, query);
  if (auto* refusal = std::get_if<stored_images::Refusal>(&verdict)) {
    logger("ostrel_desktop_lib::scheme")->debug("imagen adjunta rechazada ({}): {}", refusal->status, refusal->reason);
    finish(request, refusal->status, "Refused", {}, "text/plain", nullptr);
    return;
  }
  g_object_ref(request);
  image_streams().waiting.push_back(
      [state = *state, request, image = std::get<stored_images::Image>(std::move(verdict))]() mutable {
        start_image_stream(std::move(state), request, std::move(image));
      });
  next_image_stream();
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<Host*>(data);
  // Only the application windows are served the interface; any other view sharing the
  // web context (a browser tab) gets nothing.
  WebKitWebView* asking = webkit_uri_scheme_request_get_web_view(request);
  bool ours = false;
  for (AppWindow* w : host->windows()) ours = ours || w->view() == asking;
  if (!ours) {
    finish(request, 404, "Not Found", {}, "text/plain", nullptr);
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto address = navegacion::parse_address(uri != nullptr ? uri : "");
  if (!address || address->host != navegacion::kInterfaceHost || address->port) {
    finish(request, 404, "Not Found", {}, "text/plain", nullptr);
    return;
  }
  // The path as the page asked for it, without query or fragment, as the table keys it.
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";
  if (path == stored_images::kRoutePath) {
    serve_stored_image(*host, request, uri != nullptr ? uri : "");
    return;
  }
  if (path == "/") path = "/index.html";
  const assets::Table& table = *host->context().assets;
  const assets::Entry* entry = assets::find(table, path);
  if (entry == nullptr) {
    finish(request, 404, "Not Found", {}, "text/plain", nullptr);
    return;
  }
  auto body = assets::decompress(*entry);
  if (!body) {
    logger("ostrel_desktop_lib")->warn("recurso embebido dañado: {}", path);
    finish(request, 500, "Internal Server Error", {}, "text/plain", nullptr);
    return;
  }
  std::string_view type = assets::content_type_for(path);
  const bool html = type == "text/html";
  logger("ostrel_desktop_lib::scheme")->debug("recurso servido: {}", path);
  if (html && path == kAgentDocumentPath) {
    // An agent's document: its scripts are the agent's, so it runs under a policy of its own
    // and is never given the page's nonce.
    const std::string policy = agent_document_policy();
    finish(request, 200, "OK", std::move(*body), type, &policy, false);
    return;
  }
  if (html) {
    const std::string nonce = fresh_nonce();
    const std::string policy = policy_with_nonce(host->context().content_security_policy, nonce);
    finish(request, 200, "OK", page_with_nonce(*body, nonce), type, &policy, false);
    return;
  }
  finish(request, 200, "OK", std::move(*body), type.empty() ? "application/octet-stream" : type, nullptr,
         path.rfind("/assets/", 0) == 0);
}

}  // namespace

void register_interface_scheme(Host& host) {
  WebKitWebContext* ctx = host.web_context();
  const std::string scheme(navegacion::kInterfaceScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  // A secure, CORS-capable origin of its own: module scripts and Web Crypto work, and no
  // other origin can read it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), serve, &host, nullptr);
}

}  // namespace kav::gtk
