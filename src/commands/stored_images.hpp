#pragma once
// Sent images, shown in the page through the interface scheme ("/adjunto?ruta=…"): which
// requests are served, and the agent's file read piece by piece for the web view. Served is
// an image attachment of the signed-in user's conversations (StoredAttachments) by the path
// the agent stored it under, within the client zone and at most an attachment's size, so the
// page never holds a large image whole as Base64 text and cannot name any other agent file.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "commands/chat.hpp"
#include "core/state.hpp"

namespace kav::stored_images {

// The route's path under the interface origin; its one query member "ruta" names the image
// (percent-encoded as the page's encodeURIComponent writes it).
inline constexpr std::string_view kRoutePath = "/adjunto";
inline constexpr std::size_t kMaxQueryBytes = 2048;
// Nothing larger was sent as one attachment.
inline constexpr std::uint64_t kMaxBytes = chat::kMaxDecodedBytes;

// Whose attachments are remembered and served: the connection and the user signed in to it.
std::string owner_of_attachments(const AppState& state);
// The stored path of a file this program uploaded for the signed-in user.
void remember_upload(const AppState& state, const std::string& path);
// The stored paths of the images a user message of `owner` carries, as the send writes them
// ("[Imagen adjunta: \"name\" (disponible en PATH)]").
void remember_from_user_text(const AppState& state, const std::string& owner, std::string_view text);

struct Image {
  std::string agent_path;    // normalised by the client-zone rule
  std::string content_type;  // from its extension, never from the agent's answer
};
struct Refusal {
  int status;
  std::string reason;
};
using Verdict = std::variant<Image, Refusal>;

// The verdict on a request whose query is `query` (the text after "?", without a fragment).
Verdict check_request(const AppState& state, std::string_view query);

// The image read from the agent: `accepted` once the agent answers with the file, then each
// piece to `sink` as it arrives. Throws CommandError: the agent's refusal, or
// "html_resource_limit" past kMaxBytes.
void fetch(const AppState& state, const Image& image, const std::function<void()>& accepted,
           const std::function<void(std::string_view)>& sink, std::stop_token stop = {});

// The HTTP status the page gets for a failed fetch.
int status_of_failure(const CommandError& error);

}  // namespace kav::stored_images
