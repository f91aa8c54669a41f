/*
 * Requests for listing, downloading, uploading, creating and deleting files on the active
 * connection are put together here. Changes go through build_gateway_request and then send_once,
 * which turns the reply into an Answer, so an HTTP error status comes back as a value and not as
 * an exception. Listing and downloads only build the path and leave the exchange to the shared
 * gateway_ helpers. The three upload_form functions differ in where the content comes from, and
 * send_upload takes the form from any of them.
 */
#include "gateway/files_api.hpp"

#include "gateway/addressing.hpp"
#include "core/state.hpp"

namespace kav::files_api {

namespace {

// An error answer's text is for the user's eyes; a hostile server cannot make us hold
// more than this of it.
constexpr std::size_t kMaxErrorBody = 64 * 1024;

// Opens the request on the client it was built for and reports the status. Errors from open reach
// the caller, as no status exists yet.
Answer send_once(const AppState& state, GatewayRequest req, std::stop_token stop) {
  auto stream = req.client->open(req.request, stop);
  Answer a;
  a.status = stream->status();
  // The body of a successful answer is left unread, and body_text stays as it was constructed.
  if (a.status >= 200 && a.status <= 299) return a;
  http::Response r;
  r.status = a.status;
  // Handed over with the body so that decode_body_text gets a complete response to work from.
  r.headers = stream->headers();
  try {
    std::string chunk;
    while (r.body.size() < kMaxErrorBody && stream->read_chunk(chunk, stop)) {
      r.body += chunk;
      // Emptied so that no piece is added twice, even if read_chunk appends to the string it is
      // given.
      chunk.clear();
    }
    // The last piece can overshoot the limit: 60 KiB held plus a piece of 16 KiB makes 76 KiB, cut
    // back to 64 KiB.
    if (r.body.size() > kMaxErrorBody) r.body.resize(kMaxErrorBody);
  } catch (const http::TransportError&) {
    // The status is already known and matters more than its text, so a connection lost here still
    // gives an answer, without the partial body.
    r.body.clear();
  }
  a.body_text = decode_body_text(r);
  return a;
}

// Shared by send_mkdir and send_delete, which differ in method and path; the target travels in the
// JSON body, also for DELETE. A missing connection or key throws in build_gateway_request, before
// anything is sent.
Answer send_json(const AppState& state, std::string_view method, std::string_view path, const std::string& target,
                 std::stop_token stop) {
  auto req = build_gateway_request(state, method, path);
  req.request.headers.set("Content-Type", "application/json");
  req.request.body = Json{{"path", target}}.dump();
  return send_once(state, std::move(req), stop);
}

}  // namespace

// Encoding keeps the folder a single query value: the "&" in "a&b" would otherwise start another
// parameter.
std::string list_request_path(std::string_view folder) { return "/api/files?path=" + form_urlencode(folder); }
std::string download_request_path(std::string_view file) {
  return "/api/files/download?path=" + form_urlencode(file);
}

// The content is passed as a view, with `owner` handed to the form alongside it to keep the bytes
// alive until the upload has been sent.
std::shared_ptr<http::MultipartForm> upload_form(const std::string& file_name, const std::string& content_type,
                                                 std::string_view content, std::shared_ptr<const void> owner,
                                                 const std::string& target_path) {
  auto form = std::make_shared<http::MultipartForm>();
  form->add_file_part("file", file_name, content_type, content, std::move(owner));
  form->add_text_part("path", target_path);
  return form;
}

std::shared_ptr<http::MultipartForm> upload_form_from_disk(const std::string& file_name,
                                                           const std::string& content_type,
                                                           const std::filesystem::path& file,
                                                           const std::string& target_path) {
  auto form = std::make_shared<http::MultipartForm>();
  form->add_file_part_from_disk("file", file_name, content_type, file);
  form->add_text_part("path", target_path);
  return form;
}

// Takes content that is produced while it is sent, such as a Base64DecodedBody.
std::shared_ptr<http::MultipartForm> upload_form_from_source(const std::string& file_name,
                                                             const std::string& content_type,
                                                             std::shared_ptr<http::BodySource> content,
                                                             const std::string& target_path) {
  auto form = std::make_shared<http::MultipartForm>();
  form->add_file_part_from_source("file", file_name, content_type, std::move(content));
  form->add_text_part("path", target_path);
  return form;
}

Answer send_upload(const AppState& state, std::shared_ptr<http::MultipartForm> form, std::stop_token stop) {
  auto req = build_gateway_request(state, "POST", kUploadPath);
  // The multipart type carries the boundary that separates the parts, so it has to come from this
  // very form, and be read before the form is moved away below.
  req.request.headers.set("Content-Type", form->content_type());
  req.request.body_source = std::move(form);
  // A redirected upload would have to send the whole body again to a place we did not name.
  req.request.max_redirects = 0;
  return send_once(state, std::move(req), stop);
}

Answer send_mkdir(const AppState& state, const std::string& folder, std::stop_token stop) {
  return send_json(state, "POST", kMkdirPath, folder, stop);
}

Answer send_delete(const AppState& state, const std::string& entry, std::stop_token stop) {
  return send_json(state, "DELETE", kDeletePath, entry, stop);
}

Json list_folder(const AppState& state, std::string_view folder, std::stop_token stop) {
  return gateway_get_json(state, list_request_path(folder), stop);
}

FetchedBytes download(const AppState& state, std::string_view file, std::optional<std::uint64_t> limit,
                      std::stop_token stop) {
  return gateway_fetch_bytes(state, download_request_path(file), limit, stop);
}

// Unlike download, which returns the bytes, this passes the caller's `accepted` and `sink` on to
// gateway_fetch_into.
std::optional<std::string> download_into(const AppState& state, std::string_view file,
                                         std::optional<std::uint64_t> limit, const std::function<void()>& accepted,
                                         const std::function<void(std::string_view)>& sink, std::stop_token stop) {
  return gateway_fetch_into(state, download_request_path(file), limit, accepted, sink, stop);
}

}  // namespace kav::files_api
