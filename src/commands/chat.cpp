/*
 * Sends a user's message to the gateway and relays the agent's reply to the page as events.
 * send_message checks the limits, swaps large file contents for short markers, builds the payload,
 * registers a stream handle and leaves the rest to a background RunTask. That task posts the run,
 * follows its event stream and polls the run's state when the stream is cut early; images refused
 * by /v1/runs go through the session's chat stream instead. The task and steer_stream share the
 * handle, through which the gateway's run id becomes known once the post is answered.
 */
#include "commands/chat.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "commands/runs.hpp"
#include "core/path_grants.hpp"
#include "gateway/addressing.hpp"
#include "gateway/body_sources.hpp"
#include "gateway/requests.hpp"
#include "gateway/streams.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

namespace kav::chat {

namespace {

auto log() { return logger("ostrel_desktop_lib::commands::chat"); }

// substr clamps its count, so a text shorter than the prefix simply compares unequal. ends_with
// has to test the length first, since its subtraction would wrap around.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// A member that is a text, else `fallback`.
std::string text_or(const Json& obj, const char* key, std::string fallback = {}) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace

// ---- send limits -------------------------------------------------------------------

bool is_image_attachment(std::string_view mime, std::string_view name) {
  // Either sign is enough, the media type or the name. Both comparisons are case-sensitive, so
  // "foto.PNG" counts as an image only through its media type.
  return (mime.size() >= 6 && starts_with(mime, "image/")) || ends_with(name, ".png") || ends_with(name, ".jpg") ||
         ends_with(name, ".jpeg") || ends_with(name, ".webp") || ends_with(name, ".gif");
}

// Works from the length alone and decodes nothing; nullopt means over the limit, not malformed.
// "data:image/png;base64,QUI=" leaves 4 characters after the comma, 4 * 3 / 4 = 3, less one "=" of
// padding, so 2 bytes. An empty text gives 0.
std::optional<std::uint64_t> estimated_decoded_size(std::string_view text) {
  std::string_view t = utf8::trim(text);
  if (t.size() >= 5 && starts_with(t, "data:")) {
    auto comma = t.find(',');
    if (comma != std::string_view::npos) t = t.substr(comma + 1);
  }
  if (t.size() > kMaxBase64Bytes) return std::nullopt;
  std::uint64_t padding = 0;
  for (auto it = t.rbegin(); it != t.rend() && *it == '=' && padding < 2; ++it) ++padding;
  const std::uint64_t whole = static_cast<std::uint64_t>(t.size()) * 3 / 4;
  const std::uint64_t size = whole > padding ? whole - padding : 0;
  if (size > kMaxDecodedBytes) return std::nullopt;
  return size;
}

// True when the message and its attachments may be sent. Attachments that are not an array are not
// looked at, which lets send_message check a system message with the same function.
bool check_send_limit(std::string_view text, const Json& attachments,
                      const std::vector<std::optional<std::uint64_t>>& known_sizes) {
  // Counted in UTF-16 units, as the length of a JavaScript string is, so a character outside the
  // basic plane counts as two.
  if (utf8::utf16_units_up_to(text, kMaxMessageUtf16) > kMaxMessageUtf16) return false;
  if (!attachments.is_array()) return true;
  if (attachments.size() > kMaxAttachments) return false;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const auto& a = attachments[i];
    std::string base64;
    std::string url;
    if (a.is_object()) {
      base64 = text_or(a, "base64");
      url = text_or(a, "data_url");
    } else if (a.is_string()) {
      url = a.get<std::string>();
    }
    auto size = estimated_decoded_size(base64);
    if (!size) return false;
    if (url.size() >= 5 && starts_with(url, "data:")) {
      auto from_url = estimated_decoded_size(url);
      if (!from_url) return false;
      // The same contents may come both as base64 and inside data_url. Taking the larger of the
      // two counts them once: 6 MB given in both forms adds 6 MB to the total, not 12.
      size = std::max(*size, *from_url);
    } else if (url.size() > kMaxMessageUtf16) {
      // An address that is not a data URL adds nothing to the total, but it may not be longer than
      // this bound.
      return false;
    }
    // A held file's base64 is only a marker by now, so the size measured on the open file is the
    // one that counts.
    if (i < known_sizes.size() && known_sizes[i]) {
      if (*known_sizes[i] > kMaxDecodedBytes) return false;
      size = std::max(*size, *known_sizes[i]);
    }
    total += *size;
    // Tested after each addition. Neither term is ever above kMaxDecodedBytes before the sum, so
    // the sum cannot overflow before it is refused.
    if (total > kMaxDecodedBytes) return false;
  }
  return true;
}

// ---- held files -------------------------------------------------------------------

std::vector<HeldContent> take_held_attachments(const AppState& state, const std::string& window, Json& attachments,
                                               std::vector<std::optional<std::uint64_t>>& known_sizes) {
  std::vector<HeldContent> held;
  // Kept parallel to the attachments: entry i belongs to attachment i and stays empty when that
  // one is not a held file. check_send_limit relies on this order.
  known_sizes.assign(attachments.is_array() ? attachments.size() : 0, std::nullopt);
  if (!attachments.is_array()) return held;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    Json& a = attachments[i];
    if (!a.is_object()) continue;
    auto id = a.find("adjunto");
    if (id == a.end() || !id->is_string()) continue;
    // The lookup takes the calling window as well as the id; an id it does not find stops the
    // whole send.
    auto file = state.services->held_files->find(window, id->get<std::string>());
    if (!file) throw CommandError::invalid_config(kPathNotGiven);
    struct stat st {};
    if (::fstat(file->fd->get(), &st) != 0)
      throw CommandError::internal(fmt::format("no se pudo leer el archivo: {}", std::strerror(errno)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The file may have grown since it was given: the limit is the one of every attachment.
    if (size > kMaxDecodedBytes) throw CommandError::send_limit();
    known_sizes[i] = size;
    // A marker no text of the user's can hold (a new random id): it stands where the page
    // would have put the file's Base64, in the data URL it would have made of it.
    HeldContent c{"kav-adjunto-" + new_uuid(), file->fd, size};
    const std::string mime = text_or(a, "mime_type");
    // The id means something only inside this program, so it is removed before the object becomes
    // part of the payload.
    a.erase("adjunto");
    a["base64"] = c.marker;
    // build_chat_payload takes an existing data_url as it is, so for held files the fallback media
    // type is the one chosen here and not the one used there.
    a["data_url"] = "data:" + (mime.empty() ? std::string("image/png") : mime) + ";base64," + c.marker;
    held.push_back(std::move(c));
  }
  return held;
}

std::vector<HeldContent> take_inline_contents(Json& attachments) {
  // Small contents cost nothing to repeat; Base64 needs no escaping inside a JSON string, and
  // a text that is not Base64 stays where it is, escaped by the writer.
  constexpr std::size_t kWorthSplicing = 64 * 1024;
  std::vector<HeldContent> out;
  if (!attachments.is_array()) return out;
  for (Json& a : attachments) {
    if (!a.is_object()) continue;
    auto b = a.find("base64");
    if (b == a.end() || !b->is_string() || b->get_ref<const std::string&>().size() < kWorthSplicing) continue;
    const std::string& b64 = b->get_ref<const std::string&>();
    // The parameter is unsigned because std::isalnum is undefined for negative values, which a
    // plain char above 127 can have.
    const bool plain = std::all_of(b64.begin(), b64.end(), [](unsigned char c) {
      return std::isalnum(c) || c == '+' || c == '/' || c == '=';
    });
    if (!plain) continue;
    // The text is moved out of the JSON, so no second copy of a large file exists. From here on
    // b64 no longer holds the contents, which is why the data URL below is compared with c.text.
    // The null file and zero size are not used, since body_with_held looks at text first.
    HeldContent c{"kav-adjunto-" + new_uuid(), nullptr, 0,
                  std::make_shared<const std::string>(std::move(b->get_ref<std::string&>()))};
    *b = c.marker;
    if (auto d = a.find("data_url"); d != a.end() && d->is_string()) {
      std::string& url = d->get_ref<std::string&>();
      auto comma = url.find(',');
      // The data URL is shortened only when what follows its comma is exactly the same contents;
      // any other stays whole and is sent as it is. Comparing the lengths first spares most
      // unequal texts the full comparison.
      if (comma != std::string::npos && url.size() - comma - 1 == c.text->size() &&
          url.compare(comma + 1, std::string::npos, *c.text) == 0) {
        url.resize(comma + 1);
        url += c.marker;
        // resize keeps the old capacity, so without this the large buffer could live on behind a
        // short string.
        url.shrink_to_fit();
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Turns the finished JSON text into a body in which the markers give way to the real contents.
// Each splice holds a function that makes a new reader, since one marker can stand in several
// places of the payload: content_base64, data and url, in both attachments and files.
std::shared_ptr<http::BodySource> body_with_held(const std::string& text, const std::vector<HeldContent>& held) {
  std::vector<http::Splice> splices;
  for (const auto& h : held) {
    if (h.text) {
      // The shared pointer goes along with the view, so the text stays alive for as long as the
      // body reads it.
      splices.push_back({h.marker, [t = h.text] { return std::make_shared<http::TextViewBody>(*t, t); }});
      continue;
    }
    // Only the descriptor and the measured size are captured; the file is encoded to Base64 as the
    // body is read.
    splices.push_back({h.marker, [fd = h.fd, size = h.size] {
                         return std::make_shared<http::Base64EncodedBody>(std::make_shared<http::FileBody>(fd, size));
                       }});
  }
  return http::spliced_text(text, splices);
}

// ---- chat payload -----------------------------------------------------------------

namespace {

Json image_part(const std::string& url) {
  Json inner = Json::object();
  inner["url"] = url;
  Json part = Json::object();
  part["image_url"] = std::move(inner);
  part["type"] = "image_url";
  return part;
}

// Without a slash the whole text is the name: "/a/b.txt" and "b.txt" both give "b.txt".
std::string name_after_last_slash(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Json build_chat_payload(const std::string& message, const Json* attachments,
                        const std::optional<std::vector<std::string>>& loaded_skill_ids, const Json* settings) {
  std::string final_message = message;
  std::optional<std::string> system_message;
  if (settings != nullptr && settings->is_object()) {
    auto it = settings->find("system_message");
    if (it != settings->end() && it->is_string()) system_message = it->get<std::string>();
  }

  Json files = Json::array();
  Json images = Json::array();
  Json parts = Json::array();
  // An empty list counts as no attachments, so the payload then has neither the "attachments" nor
  // the "files" member.
  const bool walked = attachments != nullptr && attachments->is_array() && !attachments->empty();
  if (walked) {
    for (const auto& a : *attachments) {
      if (a.is_string()) {
        const auto& text = a.get_ref<const std::string&>();
        // A plain string is either an image data URL or a path. Both kinds get an entry in files;
        // only the first is also an image.
        if (text.size() >= 11 && starts_with(text, "data:image/")) {
          images.push_back(text);
          parts.push_back(image_part(text));
        }
        Json entry = Json::object();
        entry["name"] = name_after_last_slash(text);
        entry["path"] = text;
        files.push_back(std::move(entry));
      } else if (a.is_object()) {
        const std::string name = text_or(a, "name", "file");
        const std::string mime = text_or(a, "mime_type");
        const std::string base64 = text_or(a, "base64");
        const std::string path = text_or(a, "path");
        std::string data_url;
        if (auto it = a.find("data_url"); it != a.end() && it->is_string()) {
          data_url = it->get<std::string>();
        } else if (!base64.empty()) {
          data_url = "data:" + (mime.empty() ? std::string("application/octet-stream") : mime) + ";base64," + base64;
        }
        const bool is_image = is_image_attachment(mime, name);
        // An image without contents, known only by its path, gets no image part and appears just
        // in files and in the note.
        if (is_image && !data_url.empty()) {
          images.push_back(data_url);
          parts.push_back(image_part(data_url));
        }
        Json entry = Json::object();
        // The contents are repeated under several names here. Large ones are markers at this
        // point, so the repetition costs little memory.
        entry["content_base64"] = base64;
        entry["data"] = base64;
        entry["mime_type"] = mime;
        entry["name"] = name;
        entry["path"] = path;
        entry["url"] = data_url;
        files.push_back(std::move(entry));
      }
    }

    // The attached-files note tells the agent where the files are in its own file
    // area. Inline data URLs are not places in that area: listing them would paste the
    // whole encoded file into the message text.
    std::string note;
    // One line for each file with a usable path: the name "plano.pdf" with the path "/x/plano.pdf"
    // gives "- plano.pdf (/x/plano.pdf)".
    for (const auto& f : files) {
      auto name = f.find("name");
      auto path = f.find("path");
      if (name == f.end() || !name->is_string() || path == f.end() || !path->is_string()) continue;
      const auto& p = path->get_ref<const std::string&>();
      if (p.empty() || starts_with(p, "data:")) continue;
      if (!note.empty()) note.push_back('\n');
      note += "- " + name->get<std::string>() + " (" + p + ")";
    }
    // A message that already names one of these two directories is left alone, and no list is
    // added to it.
    if (!note.empty() && message.find("/opt/data/work/inbox") == std::string::npos &&
        message.find("/opt/data/images") == std::string::npos) {
      final_message = message + "\n\n[Archivos adjuntos disponibles:\n" + note + "\n]";
    }
  }

  // Members in ascending byte order of their names.
  Json payload = Json::object();
  if (walked) {
    payload["attachments"] = files;
    payload["files"] = files;
  }
  // Without images the members must be absent, not empty: RunTask takes the mere presence of
  // "image_urls" as a sign that there are images. "images" holds the bare URLs and "image_urls"
  // the same ones as typed parts.
  if (!images.empty()) {
    payload["image_urls"] = std::move(parts);
    payload["images"] = std::move(images);
  }
  if (loaded_skill_ids && !loaded_skill_ids->empty()) payload["loaded_skill_ids"] = *loaded_skill_ids;
  payload["message"] = final_message;
  if (system_message) payload["system_message"] = *system_message;
  return payload;
}

// Reduces the payload to what /v1/runs is sent: the message, the images and the system message,
// which is renamed to "instructions". The file entries and loaded skill ids are not carried over,
// so the agent learns of other files only through the note in the message.
Json build_run_request(const Json& payload, const std::string& session_id) {
  const std::string message = text_or(payload, "message");
  Json body = Json::object();
  auto urls = payload.find("image_urls");
  // With images the input becomes one user message whose content is the text part followed by the
  // image parts; without them it is the plain text.
  if (urls != payload.end() && urls->is_array() && !urls->empty()) {
    Json text_part = Json::object();
    text_part["text"] = message;
    text_part["type"] = "text";
    Json content = Json::array({text_part});
    for (const auto& u : *urls) content.push_back(u);
    Json user = Json::object();
    user["content"] = std::move(content);
    user["role"] = "user";
    body["input"] = Json::array({std::move(user)});
  } else {
    body["input"] = message;
  }
  if (auto sys = payload.find("system_message"); sys != payload.end()) body["instructions"] = *sys;
  body["session_id"] = session_id;
  return body;
}

// ---- reply tracker -------------------------------------------------------------------

void ReplyTracker::track(const Json& event) {
  if (!event.is_object()) return;
  auto t = event.find("type");
  if (t == event.end() || !t->is_string()) return;
  const auto& type = t->get_ref<const std::string&>();
  // notify_run_finished reads the text and the outcome under the same mutex.
  std::lock_guard l(mu);
  if (type == "error" || type == "run.failed") {
    outcome = aviso::kFallido;
  } else if (type == "run.cancelled" || type == "run.interrupted") {
    outcome = aviso::kSilencioso;
  } else if (type == "assistant.delta") {
    // The completed text already holds the whole reply, so a late delta would repeat part of it.
    if (completed) return;
    auto d = event.find("delta");
    if (d == event.end() || !d->is_string()) return;
    // The inner min keeps the subtraction from wrapping. With 10 bytes left at most 10 are added,
    // and once the text is full the room is 0 and further deltas add nothing.
    const std::size_t room = kMaxTrackedReplyBytes - std::min(text.size(), kMaxTrackedReplyBytes);
    text.append(utf8::cut_to_bytes(d->get_ref<const std::string&>(), room));
  } else if (type == "assistant.completed") {
    // The run's last word: an earlier error (the agent unreachable for a while, then back)
    // no longer makes it a failed run. Not recorded counts as completed.
    outcome = aviso::kSinRegistrar;
    auto c = event.find("content");
    // Without a content text the reply gathered from the deltas stands, and later deltas are still
    // added.
    if (c == event.end() || !c->is_string()) return;
    // Replaces the gathered deltas instead of adding to them.
    text = std::string(utf8::cut_to_bytes(c->get_ref<const std::string&>(), kMaxTrackedReplyBytes));
    completed = true;
  } else if (type == "run.completed") {
    outcome = aviso::kSinRegistrar;
  }
}

// ---- mock stream --------------------------------------------------------------------

void mock_chat_stream(Services& services, const std::string& event_name, const std::string& run_id,
                      const std::string& message, std::stop_token stop) {
  // A failed emission is dropped, so the rest of the mock reply still goes out.
  auto emit = [&](const Json& event) {
    try {
      services.events->emit(event_name, runs::stream_envelope(event, run_id));
    } catch (const std::exception&) {
    }
  };
  const std::string reply = "Mock mode is active. You said: " + message +
                            "\n\nSprint 8 includes attachments, voice tools, and mobile polish on top of the "
                            "earlier agent UI.";
  static constexpr std::pair<const char*, const char*> kSteps[] = {
      {"run.phase", "drafting"}, {"tool.started", "web_search"}, {"tool.awaiting_approval", "terminal"}};
  for (const auto& [type, label] : kSteps) {
    Json e = Json::object();
    e["label"] = label;
    e["type"] = type;
    emit(e);
    services.clock->sleep_for(std::chrono::milliseconds(40), stop);
  }
  // Splitting at whitespace gives the deltas "Mock ", "mode ", "is " and so on; the blank line
  // inside the reply is lost and becomes a single space.
  for (auto word : utf8::split_whitespace(reply)) {
    Json e = Json::object();
    e["delta"] = std::string(word) + " ";
    e["type"] = "assistant.delta";
    emit(e);
    services.clock->sleep_for(std::chrono::milliseconds(15), stop);
  }
  emit(runs::simple_event("stream.end"));
}

// ---- the run task ------------------------------------------------------------------------

namespace {

// One run from its post to its last event. following_gateway_run_ tells the two ways of following
// apart: by a run with an id, which can be recorded, steered and polled, or by the session's chat
// stream, which has none of that. terminal_seen_ and error_emitted_ then decide whether polling is
// needed and whether a lost connection has to be reported.
class RunTask {
 public:
  RunTask(const AppState& state, ChatRun run, std::stop_token task_stop)
      : state_(state), run_(std::move(run)), task_stop_(task_stop),
        on_handle_stop_(run_.handle->stop_token(), Wake{&stop_}), on_task_stop_(task_stop, Wake{&stop_}),
        store_(runs::RunsStore::for_data_dir(state.services->data_dir)) {
    auto it = run_.payload.find("image_urls");
    has_images_ = it != run_.payload.end();
  }

  // Whatever way the task ends, its registry entry goes (when it still holds its own
  // handle) and its record in the store goes (the guard).
  ~RunTask() { runs::release_stream_slot(*state_.chat_streams, run_.session_id, run_.handle); }

  void run() {
    // Whatever drive throws ends as an error event for the page. CommandError is caught first so
    // that its own message is kept.
    try {
      drive();
    } catch (const CommandError& e) {
      end_failed(e);
    } catch (const std::exception& e) {
      end_failed(CommandError::internal(e.what()));
    }
  }

 private:
  struct Wake {
    std::stop_source* source;
    void operator()() const noexcept { source->request_stop(); }
  };

  std::stop_token stop() const { return stop_.get_token(); }

  void emit(const Json& event) {
    // The event name comes from the session, so a replaced run and its successor share it. The
    // older one has to fall silent or its events would mix into the newer reply.
    if (run_.handle->is_replaced()) return;
    // Tracked before the emission, so the notice at the end knows the reply even when the page
    // could not be reached.
    if (run_.avisos) tracker_.track(event);
    try {
      state_.services->events->emit(run_.event_name, runs::stream_envelope(event, run_.run_id));
    } catch (const std::exception&) {
    }
  }

  void emit_tracked(const Json& event) {
    if (runs::is_terminal_event(event)) terminal_seen_ = true;
    emit(event);
  }

  void drive() {
    // 1-2. Post the run. The post itself only watches the program's own stop: a user's
    // stop that comes meanwhile is acted on with the run id the answer brings, so the
    // run is still stopped on the gateway.
    if (stop().stop_requested()) return end_cancelled();
    std::optional<GatewayEventStream> stream;
    try {
      // A held file's Base64 is read from disk into the request as it goes, never whole.
      const Json request = build_run_request(run_.payload, run_.session_id);
      Json answer = run_.held.empty()
                        ? gateway_send_json(state_, "/v1/runs", request, task_stop_)
                        : gateway_send_json_source(state_, "/v1/runs", body_with_held(request.dump(), run_.held), task_stop_);
      auto id = answer.is_object() ? answer.find("run_id") : answer.end();
      if (!answer.is_object() || id == answer.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
        // The answer is the agent's: quoted in full it could put megabytes in the page's banner.
        throw CommandError::internal("/v1/runs no devolvió run_id: " + echoed(SortedJson::parse(answer.dump()).dump(), 512));
      gateway_run_id_ = id->get<std::string>();
    } catch (const CommandError& e) {
      // A failure after a stop is treated as the cancellation it most likely comes from. No run id
      // is known yet, so end_cancelled then has no run to stop on the gateway.
      if (stop().stop_requested()) return end_cancelled();
      const bool refused = e.kind() == ErrorKind::GatewayResponse;
      // This only resets the flag. A 409 is not among the statuses accepted below, so the run
      // still ends as failed.
      if (refused && e.status() == 409 && e.detail().find("permission_denied") != std::string::npos)
        reset_active_connection_flag(state_);
      // Only a refusal with 400 or 422 of a payload with images is tried again by the other road;
      // anything else is final.
      if (!(refused && (e.status() == 400 || e.status() == 422) && has_images_)) return end_failed(e);
      // 3. The gateway refuses images: the session's chat stream takes the whole payload.
      log()->warn("/v1/runs no acepta las imágenes ({}); se envían por chat/stream", e.detail());
      // From here on there is no gateway run id: nothing is recorded in the store, set_run_id is
      // not called, and a broken stream cannot be followed by polling.
      following_gateway_run_ = false;
      const std::string path = "/api/sessions/" + path_segment(run_.session_id) + "/chat/stream";
      if (run_.held.empty())
        stream.emplace(open_event_stream(state_, "POST", path, run_.payload));
      else
        stream.emplace(open_event_stream(state_, "POST", path, body_with_held(run_.payload.dump(), run_.held)));
    }

    if (following_gateway_run_) {
      // 4. Record the run; from now on steering can reach it.
      if (!store_->record(run_.session_id, gateway_run_id_, runs::unix_seconds_now(*state_.services->clock)))
        log()->warn("no se pudo registrar el run {} en {}", gateway_run_id_, runs::kRunsStoreFile);
      // Made even when recording failed, which is only logged: the reply can be followed without
      // the record.
      guard_.emplace(store_, run_.session_id, gateway_run_id_);
      run_.handle->set_run_id(gateway_run_id_);
      // A stop that came during the post is acted on here. The run id is already set, so
      // end_cancelled can ask the gateway to stop the run.
      if (stop().stop_requested()) return end_cancelled();
      // 5. Its event stream.
      stream.emplace(open_event_stream(state_, "GET", "/v1/runs/" + path_segment(gateway_run_id_) + "/events"));
    }

    // A stream fed bytes that never end a line counts as silent, and the run is then
    // followed by its state like a cut one. Keep-alive comments are signs of life: a tool
    // call may keep the agent busy for minutes with nothing else to say.
    stream->require_complete_lines();

    // 6. Follow.
    for (;;) {
      if (stop().stop_requested()) return end_cancelled();
      auto item = read_event_stream(*stream, stop());
      // Tested again after the read: an item or an end that comes with a stop must not be taken
      // for a cut stream, which would start polling.
      if (stop().stop_requested()) return end_cancelled();
      if (!item) break;
      if (auto* error = std::get_if<CommandError>(&*item)) {
        if (!stream->ended()) {
          // One malformed event: the stream goes on and so does the run.
          // Only the reader's complaint is logged, not the payload it quotes.
          log()->warn("evento del stream descartado: {}", error->detail().substr(0, error->detail().find("; raw=")));
          continue;
        }
        // A broken run stream is not reported yet, since polling below may still find how the run
        // ended. The chat stream has no such second way, so its error goes out at once.
        if (!following_gateway_run_) {
          emit(runs::error_event(error->message()));
          error_emitted_ = true;
        }
        break;
      }
      const Json& event = std::get<Json>(*item);
      if (following_gateway_run_) {
        // One gateway event can become several here, and each passes through emit_tracked so that
        // a terminal one among them is noticed.
        for (const auto& e : runs::emit_pending_steer(event, gateway_run_id_)) emit_tracked(e);
      } else {
        emit_tracked(event);
      }
    }
    stream.reset();

    // 7. The stream was cut before the run ended: follow its state.
    if (following_gateway_run_ && !terminal_seen_ && !error_emitted_) {
      log()->info("stream de /v1/runs cortado; se sigue por estado run={}", gateway_run_id_);
      // The polled events go through plain emit; the result, not the events, sets the flags below.
      // GivenUp leaves both flags false, so the lost connection is then reported.
      auto result = runs::poll_run_status(runs::gateway_status_fetcher(state_), *state_.services->clock, gateway_run_id_, stop(), [this](const Json& e) { emit(e); });
      switch (result) {
        case runs::PollResult::Terminal: terminal_seen_ = true; break;
        case runs::PollResult::TerminalFailed:
          terminal_seen_ = true;
          error_emitted_ = true;
          break;
        case runs::PollResult::Cancelled: return end_cancelled();
        case runs::PollResult::GivenUp: break;
      }
    }

    // 8-9. Normal end.
    if (!terminal_seen_ && !error_emitted_) {
      emit(runs::error_event(runs::kConnectionLostText));
      error_emitted_ = true;
    }
    emit(runs::simple_event("stream.end"));
    // error_emitted_ stays false when the failure came as a run.failed event on the stream; that
    // one reaches the notice through the tracker's outcome.
    notify_run_finished(error_emitted_);
    runs::release_stream_slot(*state_.chat_streams, run_.session_id, run_.handle);
    guard_.reset();
  }

  // 10. Failure before following.
  void end_failed(const CommandError& e) {
    // An operation broken off by a stop may surface as an error; it is then ended as a
    // cancellation, without an error event.
    if (stop().stop_requested()) return end_cancelled();
    emit(runs::error_event(e.message()));
    notify_run_finished(true);
    runs::release_stream_slot(*state_.chat_streams, run_.session_id, run_.handle);
    guard_.reset();
  }

  // 11. Cancelled by the user or by a newer message; or the program is shutting down.
  void end_cancelled() {
    // The handle's stop is looked at first, so a run the user stopped is cancelled properly even
    // when the program is quitting at the same time.
    const bool by_handle = run_.handle->stop_token().stop_requested();
    if (!by_handle) {
      // The program is quitting, not the run ending: nothing more is said, and the run's
      // record stays in the store so that the next start resumes it.
      runs::release_stream_slot(*state_.chat_streams, run_.session_id, run_.handle);
      guard_.keep();
      return;
    }
    // The id is empty when the stop came before the post was answered or when the chat stream is
    // used; there is then no run to name.
    if (!gateway_run_id_.empty()) runs::request_run_stop(state_, gateway_run_id_);
    // After a replacement the newer message owns the session's events, so this run ends without a
    // word.
    if (!run_.handle->is_replaced()) {
      emit(runs::simple_event("run.cancelled"));
      runs::release_stream_slot(*state_.chat_streams, run_.session_id, run_.handle);
    }
    guard_.reset();
  }

  void notify_run_finished(bool failed) {
    if (!run_.avisos || run_.handle->is_replaced()) return;
    const bool focus = aviso::alguna_ventana_con_foco(*state_.services);
    std::optional<std::string> body;
    {
      std::lock_guard l(tracker_.mu);
      body = aviso::resumir_para_aviso(tracker_.text, failed ? aviso::kFallido : aviso::kCompletado,
                                       tracker_.outcome, focus, *run_.avisos);
    }
    // No body means that no notice is due.
    if (!body || !state_.services->notifier) return;
    try {
      state_.services->notifier->notify(run_.avisos->titulo, *body);
    } catch (const std::exception& e) {
      log()->warn("no se pudo mostrar el aviso de fin: {}", e.what());
    }
  }

  // The store record, forgotten when the guard goes.
  class Guard {
   public:
    void emplace(std::shared_ptr<runs::RunsStore> store, const std::string& session, const std::string& run) {
      guard_ = std::make_unique<runs::RunInProgressGuard>(std::move(store), session, run);
    }
    void reset() { guard_.reset(); }
    // keep has to come before the reset: dropping the guard alone would forget the record, and the
    // next start would have nothing to resume.
    void keep() {
      if (guard_) guard_->keep();
      guard_.reset();
    }

   private:
    std::unique_ptr<runs::RunInProgressGuard> guard_;
  };

  AppState state_;
  ChatRun run_;
  std::stop_token task_stop_;
  // Declared before the two callbacks, which point to it. A stop_callback runs at once when its
  // stop was already requested, so stop_ must exist by then; members go in reverse order, so both
  // callbacks are gone before it is.
  std::stop_source stop_;
  std::stop_callback<Wake> on_handle_stop_;
  std::stop_callback<Wake> on_task_stop_;
  std::shared_ptr<runs::RunsStore> store_;
  ReplyTracker tracker_;
  Guard guard_;
  std::string gateway_run_id_;
  bool following_gateway_run_ = true;
  bool has_images_ = false;
  bool terminal_seen_ = false;
  bool error_emitted_ = false;
};

}  // namespace

// Blocks until the run has ended, so it belongs on a background task. The cleanup is done by the
// destructor of the local task.
void drive_chat_run(const AppState& state, ChatRun run, std::stop_token task_stop) {
  RunTask task(state, std::move(run), task_stop);
  task.run();
}

// ---- commands -------------------------------------------------------------------------

Json send_message(Invocation& inv) {
  auto session_id = inv.arg<std::string>("sessionId");
  auto message = inv.arg<std::string>("message");
  auto attachments = inv.arg<std::optional<std::vector<Json>>>("attachments");
  auto loaded_skill_ids = inv.arg<std::optional<std::vector<std::string>>>("loadedSkillIds");
  auto settings = inv.arg<std::optional<Json>>("settings");
  auto avisos = inv.arg<std::optional<TextosDeAviso>>("avisos");

  // Moved, not copied: a pasted file's Base64 is the largest thing a call carries.
  Json attachment_list = attachments ? Json(std::move(*attachments)) : Json(nullptr);
  attachments.reset();
  std::vector<std::optional<std::uint64_t>> known_sizes;
  // Comes before the limit check, which needs the real sizes filled in here; the list itself then
  // holds only markers for these files.
  std::vector<HeldContent> held = take_held_attachments(inv.state, inv.window_label, attachment_list, known_sizes);
  if (!check_send_limit(message, attachment_list, known_sizes)) throw CommandError::send_limit();
  if (settings && settings->is_object()) {
    auto sys = settings->find("system_message");
    // The system message has the text limit to itself: its length is not added to the message's.
    if (sys != settings->end() && sys->is_string() && !check_send_limit(sys->get<std::string>(), Json(nullptr)))
      throw CommandError::send_limit();
  }

  AppState state = inv.state;
  const AppConfig config = config_snapshot(state);
  // The program's own id, returned to the page at once and put on the run's events. It is not the
  // gateway's run id, which is known only after the post.
  const std::string run_id = runs::new_run_id();
  const std::string event_name = runs::stream_event_name(session_id);

  // The mock road branches off after the limit checks, so those apply to it too, but no handle is
  // registered.
  if (config.gateway.mock_mode) {
    auto services = state.services;
    services->tasks->spawn_long("mock chat stream", [services, event_name, run_id, message](std::stop_token stop) {
      mock_chat_stream(*services, event_name, run_id, message, stop);
    });
    return run_id;
  }

  // Only after the limit check: once the contents are markers, their real size could no longer be
  // measured from the list.
  for (auto& c : take_inline_contents(attachment_list)) held.push_back(std::move(c));
  ChatRun run;
  run.payload = build_chat_payload(message, attachment_list.is_array() ? &attachment_list : nullptr, loaded_skill_ids,
                                   settings ? &*settings : nullptr);
  run.held = std::move(held);
  run.session_id = session_id;
  run.event_name = event_name;
  run.run_id = run_id;
  run.avisos = std::move(avisos);
  run.handle = std::make_shared<ChatStreamHandle>();
  // Registered before the task is started, so the handle can already be reached while the task
  // waits to run or to get its answer.
  runs::register_stream(*state.chat_streams, session_id, run.handle);
  state.services->tasks->spawn_long("chat run", [state, run = std::move(run)](std::stop_token stop) mutable {
    drive_chat_run(state, std::move(run), stop);
  });
  return run_id;
}

// False means that the text was not delivered: it was blank or too long, or there was no run to
// take it. Other failures of the request throw.
Json steer_stream(Invocation& inv) {
  auto session_id = inv.arg<std::string>("sessionId");
  auto text = inv.arg<std::string>("text");
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty()) return false;
  if (utf8::count_chars(trimmed) > kMaxSteerChars) return false;
  std::string run_id;
  {
    // The lock covers only the copying of the id; the request below runs without it, so a slow
    // gateway does not hold up other streams.
    std::lock_guard l(inv.state.chat_streams->mu);
    auto it = inv.state.chat_streams->by_session.find(session_id);
    if (it != inv.state.chat_streams->by_session.end()) run_id = it->second->current_run_id();
  }
  // Empty when the session has no stream or when its handle has no gateway run id, as before the
  // post is answered.
  if (run_id.empty()) return false;
  Json body = Json::object();
  body["input"] = std::string(trimmed);
  try {
    gateway_post_action(inv.state, "/v1/runs/" + path_segment(run_id) + "/steer", body, inv.stop);
  } catch (const CommandError& e) {
    // The gateway has no such run or it cannot take the text now; both count as not delivered.
    if (e.kind() == ErrorKind::GatewayResponse && (e.status() == 404 || e.status() == 409)) return false;
    throw;
  }
  return true;
}

}  // namespace kav::chat

namespace kav {

void register_chat_commands(Dispatcher& d) {
  d.bind("send_message", chat::send_message);
  d.watch_repeated_members("send_message", "avisos");
  d.bind("steer_stream", chat::steer_stream);
  // The run and notice commands are bound from here too, so one call covers all three groups.
  runs::register_runs_commands(d);
  aviso::register_aviso_commands(d);
}

}  // namespace kav
