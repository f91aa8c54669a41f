#pragma once
// Sending a chat message and following its run: the send limits, the chat payload, the
// run task with its fallbacks, the reply tracker for the end-of-run notice, the mock
// stream, and steering.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/aviso/resumen.hpp"
#include "core/chat_streams.hpp"
#include "core/dispatcher.hpp"
#include "base/json.hpp"
#include "core/state.hpp"
#include "gateway/multipart.hpp"
#include "platform/files.hpp"

namespace kav::chat {

// ---- send limits -------------------------------------------------------------------

inline constexpr std::size_t kMaxMessageUtf16 = 32000;
inline constexpr std::size_t kMaxAttachments = 5;
inline constexpr std::uint64_t kMaxDecodedBytes = 20ull * 1024 * 1024;
inline constexpr std::size_t kMaxBase64Bytes = 27962028;
inline constexpr std::size_t kMaxSteerChars = 8000;

// The decoded size of Base64 content (or a data URL) without decoding; nullopt past the limits.
std::optional<std::uint64_t> estimated_decoded_size(std::string_view text);
// True when the text and attachments are within the limits. `known_sizes[i]`, when given,
// is the size of attachment i's content where the call does not carry it (a held file).
bool check_send_limit(std::string_view text, const Json& attachments,
                      const std::vector<std::optional<std::uint64_t>>& known_sizes = {});
// Whether an attachment counts as an image: its type says so, or else its name's
// extension (both case-sensitive).
bool is_image_attachment(std::string_view mime_type, std::string_view name);

// ---- chat payload -----------------------------------------------------------------

// Builds the payload the run task posts; members in ascending byte order.
Json build_chat_payload(const std::string& message, const Json* attachments,
                        const std::optional<std::vector<std::string>>& loaded_skill_ids, const Json* settings);
// The body of POST "/v1/runs" for a payload.
Json build_run_request(const Json& payload, const std::string& session_id);

// ---- reply tracker -------------------------------------------------------------------

inline constexpr std::size_t kMaxTrackedReplyBytes = 65536;

// What the end-of-run notice needs of a reply.
struct ReplyTracker {
  std::mutex mu;
  std::string text;
  bool completed = false;
  std::uint8_t outcome = aviso::kSinRegistrar;

  // Records one chat stream event (under the mutex).
  void track(const Json& event);
};

// ---- mock stream --------------------------------------------------------------------

// Plays the fixed little run of mock mode on `event_name`; every pause through the clock.
void mock_chat_stream(Services& services, const std::string& event_name, const std::string& run_id,
                      const std::string& message, std::stop_token stop = {});

// ---- the run task ------------------------------------------------------------------------

// An attachment's Base64 that stands in the payload as `marker` and is written into the
// request as it is sent: a file the native side holds for the window that sent it (`fd`, read
// from disk), or a text the page sent (`text`, kept once however many members name it).
struct HeldContent {
  std::string marker;
  std::shared_ptr<const platform::UniqueFd> fd;
  std::uint64_t size = 0;
  std::shared_ptr<const std::string> text;
};

// The attachments of a send whose objects name a held file ("adjunto": its id): each gets
// its Base64 and data URL as markers, its content to be read from disk. Throws CommandError
// when a file is not held for `window` or is past the limit; `known_sizes` gets each
// attachment's size where it is known only here.
std::vector<HeldContent> take_held_attachments(const AppState& state, const std::string& window, Json& attachments,
                                               std::vector<std::optional<std::uint64_t>>& known_sizes);
// The page's own Base64 texts of the attachments (a pasted file), each moved out once and
// named by a marker in its "base64" and in a "data_url" that carries the same content: the
// payload repeats an attachment's content in several members, and each copy would be a
// copy of the file in memory. Call after the limits are checked.
std::vector<HeldContent> take_inline_contents(Json& attachments);
// `text` with every marker of `held` replaced by that content's Base64, read as it is sent.
std::shared_ptr<http::BodySource> body_with_held(const std::string& text, const std::vector<HeldContent>& held);

struct ChatRun {
  Json payload;
  std::vector<HeldContent> held;
  std::string session_id;
  std::string event_name;
  std::string run_id;  // the stream's id, not the gateway's
  std::optional<TextosDeAviso> avisos;
  std::shared_ptr<ChatStreamHandle> handle;
};

// Posts the run, follows it and ends it; never throws. `task_stop` is the runtime's own
// stop (program shut-down): the task then ends as dropped.
void drive_chat_run(const AppState& state, ChatRun run, std::stop_token task_stop = {});

// ---- commands -------------------------------------------------------------------------

// Resolves with the new stream's runId; CommandError send_limit.
Json send_message(Invocation& inv);
Json steer_stream(Invocation& inv);

}  // namespace kav::chat

namespace kav {
void register_chat_commands(Dispatcher& d);
}
