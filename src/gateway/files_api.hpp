#pragma once
// The agent's files API on the dashboard ("/api/files"): list a folder, download a file,
// upload a file as a streamed multipart form, make a folder, delete an entry. Every
// caller (exchange area, downloads, attachments, vault) sends these same requests; how an
// answer is judged stays with the caller.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/form_encoding.hpp"
#include "gateway/http.hpp"
#include "gateway/multipart.hpp"
#include "gateway/requests.hpp"
#include "base/json.hpp"

namespace kav {
struct AppState;
}

namespace kav::files_api {


// "/api/files?path={}" and "/api/files/download?path={}" with the encoded path.
std::string list_request_path(std::string_view folder);
std::string download_request_path(std::string_view file);

inline constexpr std::string_view kUploadPath = "/api/files/upload-stream";
inline constexpr std::string_view kMkdirPath = "/api/files/mkdir";
inline constexpr std::string_view kDeletePath = "/api/files";

// The upload form: part "file" (file name, content type, bytes) then part "path" (the
// agent path of the target file). The bytes are borrowed: `owner` keeps them alive.
// Throws http::MultipartError for a content type that is not a media type.
std::shared_ptr<http::MultipartForm> upload_form(const std::string& file_name, const std::string& content_type,
                                                 std::string_view content, std::shared_ptr<const void> owner,
                                                 const std::string& target_path);
// The same with the bytes read from a local file while the request is sent.
std::shared_ptr<http::MultipartForm> upload_form_from_disk(const std::string& file_name,
                                                           const std::string& content_type,
                                                           const std::filesystem::path& file,
                                                           const std::string& target_path);
// The same with the bytes made by `content` while the request is sent.
std::shared_ptr<http::MultipartForm> upload_form_from_source(const std::string& file_name,
                                                             const std::string& content_type,
                                                             std::shared_ptr<http::BodySource> content,
                                                             const std::string& target_path);

// An answer whose body has not been read unless the status was outside 2xx.
struct Answer {
  std::uint16_t status = 0;
  std::string body_text;  // only for a status outside 2xx (bounded, "" when unreadable)
};

// Each sent once through build_gateway_request. Transport failures throw
// http::TransportError; errors of building the request throw CommandError.
Answer send_upload(const AppState& state, std::shared_ptr<http::MultipartForm> form, std::stop_token stop = {});
Answer send_mkdir(const AppState& state, const std::string& folder, std::stop_token stop = {});
Answer send_delete(const AppState& state, const std::string& entry, std::stop_token stop = {});

// GET list (gateway_get_json) and download (gateway_fetch_bytes).
Json list_folder(const AppState& state, std::string_view folder, std::stop_token stop = {});
FetchedBytes download(const AppState& state, std::string_view file, std::optional<std::uint64_t> limit = std::nullopt,
                      std::stop_token stop = {});
// The download handed piece by piece to `sink` (gateway_fetch_into), for writing to disk
// as it arrives.
std::optional<std::string> download_into(const AppState& state, std::string_view file,
                                         std::optional<std::uint64_t> limit, const std::function<void()>& accepted,
                                         const std::function<void(std::string_view)>& sink,
                                         std::stop_token stop = {});

}  // namespace kav::files_api
