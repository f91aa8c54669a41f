/*
 * Plays an agent's run API from a script, with bracketed markers in the user's message choosing
 * what happens. POST /v1/runs builds a reply from the message and stores a FakeRun; the events
 * route streams that run and the status route polls it. Both read the markers again, so a marker's
 * stream and status must be changed together. The routes share one State, and pointers from find
 * are used under its mutex. A turn is reported at creation, by a thread after the stream, or by
 * the completing poll; store_pending keeps the last two from both doing it.
 */
#include "fake_agent_chat.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <sodium.h>

#include "fake_agent_modes.hpp"

namespace kav::test {

struct FakeChatBackend::State {
  // Guards all the members below. Route handlers, the threads that store turns and the callbacks
  // that note written deltas use them at the same time.
  mutable std::mutex mu;
  std::vector<FakeRun> runs;
  std::vector<Json> chat_stream_bodies;
  std::vector<Json> run_requests;
  // Each image part of a run request as the agent decoded it: {media type, bytes, SHA-256}.
  std::vector<Json> run_images;
  int next_id = 1;
  // A fixed seed, so the same sequence of requests draws the same pauses in each test run.
  std::mt19937 pace_rng{20261217};
  std::set<std::string> refused_texts;  // messages already refused once by [ajena]
  // The latest [ritmo] run and when each of its deltas was written.
  std::string paced_run;
  std::vector<std::int64_t> paced_written_us;

  // Call it with the mutex held and do not keep the pointer after releasing it: a new run can make
  // the vector move its elements. Code that comes back later looks the id up again.
  FakeRun* find(const std::string& id) {
    for (auto& r : runs)
      if (r.id == id) return &r;
    return nullptr;
  }
};

namespace {

bool has(const std::string& text, const char* marker) { return text.find(marker) != std::string::npos; }

std::optional<long> deltas_marker(const std::string& text) {
  auto at = text.find("[deltas:");
  if (at == std::string::npos) return std::nullopt;
  // The 8 skips "[deltas:" and strtol stops at the bracket, so "[deltas:50]" gives 50. Without
  // digits the result is 0, which streams a start and an end with no deltas between.
  return std::strtol(text.c_str() + at + 8, nullptr, 10);
}

struct Ritmo {
  long deltas = 0;
  long per_second = 200;
  long per_paragraph = 0;  // words before each blank line; 0 writes one paragraph
  // An uneven pace, as a model writes: each pause drawn between these (ms); 0 keeps the rate.
  long pause_min_ms = 0, pause_max_ms = 0;
};

// Reads "[ritmo:N@R~A-B/P]", where all but N is optional but the order is fixed, since each step
// looks only at the character where the last number stopped. "[ritmo:6~20-80/3]" gives 6 deltas,
// pauses of 20 to 80 ms and a blank line after every third word.
std::optional<Ritmo> ritmo_marker(const std::string& text) {
  auto at = text.find("[ritmo:");
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  Ritmo r;
  r.deltas = std::clamp(std::strtol(text.c_str() + at + 7, &end, 10), 1L, 100000L);
  if (*end == '@') r.per_second = std::clamp(std::strtol(end + 1, &end, 10), 1L, 1000L);
  if (*end == '~') {
    r.pause_min_ms = std::clamp(std::strtol(end + 1, &end, 10), 1L, 10000L);
    // A single value such as "~40" means a constant pause of 40 ms.
    r.pause_max_ms = r.pause_min_ms;
    // The minimum is the lower bound here, so "~80-20" becomes 80 to 80. The random distribution
    // built from the two needs min <= max.
    if (*end == '-') r.pause_max_ms = std::clamp(std::strtol(end + 1, &end, 10), r.pause_min_ms, 10000L);
  }
  if (*end == '/') r.per_paragraph = std::clamp(std::strtol(end + 1, nullptr, 10), 0L, 100000L);
  return r;
}

// Both the stored reply and the streamed deltas are built from this, so the deltas joined together
// equal the reply. With 3 words per paragraph, i = 2 gives "p2" followed by a blank line.
std::string ritmo_word(long i, const Ritmo& r) {
  const bool fin_de_parrafo = r.per_paragraph > 0 && (i + 1) % r.per_paragraph == 0;
  return "p" + std::to_string(i) + (fin_de_parrafo ? "\n\n" : " ");
}

// Splits on any whitespace, so line breaks in a reply are lost in its deltas. Callers add one
// space to each word, which leaves the joined deltas with a trailing space that the final output
// does not have.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

bool authorised(const RecordedRequest& req) {
  auto auth = req.header("Authorization");
  // "Bearer " is 7 characters, so at least one more must follow. The token's value is not compared
  // with anything.
  return auth && auth->rfind("Bearer ", 0) == 0 && auth->size() > 7;
}

Reply unauthorised() { return Reply::json({{"error", "invalid API key"}}, 401); }

// The SSE event name repeats the "event" member of the data, or is "message" when there is none.
std::string sse(const Json& data) { return Reply::event(data.dump(), data.value("event", std::string("message"))); }

// The text of a run request's input: the text itself, or the text part of the one message.
// The image parts of a run's input, each decoded from its data URL: what the model would see.
Json image_parts_of(const Json& input) {
  Json out = Json::array();
  if (!input.is_array()) return out;
  for (const auto& msg : input) {
    if (!msg.is_object() || !msg.contains("content") || !msg["content"].is_array()) continue;
    for (const auto& part : msg["content"]) {
      if (!part.is_object() || part.value("type", "") != "image_url") continue;
      const auto* url = part.contains("image_url") && part["image_url"].is_object() && part["image_url"].contains("url") &&
                                part["image_url"]["url"].is_string()
                            ? &part["image_url"]["url"].get_ref<const std::string&>()
                            : nullptr;
      // One entry goes out for each image_url part, even if its URL cannot be decoded. The members
      // then stay null, so the position in the list still tells which image it was.
      Json seen = {{"type", nullptr}, {"bytes", nullptr}, {"sha256", nullptr}};
      const auto comma = url ? url->find(',') : std::string::npos;
      // The test for comma >= 7 keeps comma - 7 from wrapping around, since both are unsigned.
      if (url && url->rfind("data:", 0) == 0 && comma != std::string::npos && comma >= 7 &&
          url->compare(comma - 7, 7, ";base64") == 0) {
        // Takes off the 5 characters of "data:" and the 7 of ";base64". In
        // "data:image/png;base64,..." the comma is at 21, so 9 characters from position 5 give
        // "image/png". The checks above imply that the comma is at 12 or later.
        seen["type"] = url->substr(5, comma - 12);
        // Sized from the whole URL, which is longer than its base64 part, so the decoded bytes are
        // sure to fit.
        std::string bytes(url->size() / 4 * 3 + 3, '\0');
        std::size_t n = 0;
        // No characters are ignored and no end pointer is passed, so the whole rest of the URL
        // must be valid padded base64. If it is not, the type stays set while bytes and sha256
        // stay null.
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), url->data() + comma + 1,
                              url->size() - comma - 1, nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0) {
          unsigned char digest[crypto_hash_sha256_BYTES];
          // Hashes the n decoded bytes, not the buffer, which is larger.
          crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), n);
          char hex[crypto_hash_sha256_BYTES * 2 + 1];
          sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
          seen["bytes"] = n;
          seen["sha256"] = std::string(hex);
        }
      }
      out.push_back(std::move(seen));
    }
  }
  return out;
}

// Joins the text parts of all messages with nothing between them, and sets has_images if any part
// is an image. A plain string is returned as it is and never counts as having images.
std::string input_text(const Json& input, bool& has_images) {
  has_images = false;
  if (input.is_string()) return input.get<std::string>();
  std::string text;
  if (input.is_array())
    for (const auto& msg : input)
      if (msg.is_object() && msg.contains("content") && msg["content"].is_array())
        for (const auto& part : msg["content"]) {
          if (part.value("type", "") == "text") text += part.value("text", "");
          if (part.value("type", "") == "image_url") has_images = true;
        }
  return text;
}

// "[indicacion:X]" and "[indicacion-tarde:X]": the steering text X the test sends mid-run.
std::optional<std::string> steer_marker(const std::string& text, const char* marker) {
  auto at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  // The marker passed in includes its colon, so "[indicacion:" does not match inside
  // "[indicacion-tarde:". An unclosed marker counts as absent.
  at += std::strlen(marker);
  auto end = text.find(']', at);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(at, end - at);
}

// A run slow enough to be steered: at least 400 ms between events. "[indicacion:X]" reports X
// pending on a progress event after the first words and takes it at the next step (the reply
// ends with it); "[indicacion-tarde:X]" reports it still pending when the run completes.
std::optional<std::vector<StreamChunk>> steered_events(const FakeRun& run) {
  // No delays are set here; the events route adds them when it sees the marker.
  const auto taken = steer_marker(run.message, "[indicacion:");
  const auto late = steer_marker(run.message, "[indicacion-tarde:");
  if (!taken && !late) return std::nullopt;
  std::vector<StreamChunk> chunks;
  chunks.push_back({sse({{"event", "run.started"}, {"run_id", run.id}})});
  const auto all = words(run.reply);
  for (std::size_t i = 0; i < all.size(); ++i) {
    chunks.push_back({sse({{"event", "message.delta"}, {"delta", all[i] + " "}})});
    // Index 3 is the fourth word, so with the usual greeting the steer is reported pending right
    // after "Hola, soy el agente".
    if (taken && i == 3) chunks.push_back({sse({{"event", "run.progress"}, {"pending_steer", *taken}})});
  }
  Json completed = {{"event", "run.completed"}, {"output", run.reply}};
  if (late) completed["pending_steer"] = *late;
  chunks.push_back({sse(completed)});
  chunks.push_back({"data: [DONE]\n\n"});
  return chunks;
}

// "[herramienta-larga:MS]": how long the tool call keeps the agent busy.
std::optional<std::chrono::milliseconds> long_tool_marker(const std::string& text) {
  auto at = text.find("[herramienta-larga:");
  if (at == std::string::npos) return std::nullopt;
  // The 19 is the length of "[herramienta-larga:". The time is kept between 0 and 3600000 ms,
  // which is one hour.
  return std::chrono::milliseconds(std::clamp(std::strtol(text.c_str() + at + 19, nullptr, 10), 0L, 3600000L));
}

constexpr auto kKeepAliveEvery = std::chrono::milliseconds(500);
// A line that begins with a colon is a comment in SSE: clients skip it, but it still puts bytes on
// the connection.
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
bool is_keep_alive(const StreamChunk& c) { return c.text == kKeepAlive; }

// The comments a busy agent sends while a tool runs, spread over `busy`.
void keep_alive_for(std::vector<StreamChunk>& chunks, std::chrono::milliseconds busy) {
  // The last pause is cut short so that the sum is exactly busy: 1200 ms becomes 500, 500 and 200.
  // A busy time of 0 adds nothing.
  for (auto sent = std::chrono::milliseconds(0); sent < busy; sent += kKeepAliveEvery)
    chunks.push_back({std::string(kKeepAlive), std::min(kKeepAliveEvery, busy - sent)});
}

std::vector<StreamChunk> long_tool_events(const FakeRun& run, std::chrono::milliseconds busy) {
  std::vector<StreamChunk> chunks;
  chunks.push_back({sse({{"event", "run.started"}, {"run_id", run.id}})});
  chunks.push_back({sse({{"event", "tool.started"}, {"tool", "terminal"}, {"preview", {{"command", "python informe.py"}}}})});
  // Placed between tool.started and tool.completed, so the waiting falls inside the tool call.
  keep_alive_for(chunks, busy);
  chunks.push_back({sse({{"event", "tool.completed"}, {"tool", "terminal"}, {"preview", nullptr}})});
  for (const auto& w : words(run.reply)) chunks.push_back({sse({{"event", "message.delta"}, {"delta", w + " "}})});
  chunks.push_back({sse({{"event", "run.completed"}, {"output", run.reply}})});
  chunks.push_back({"data: [DONE]\n\n"});
  return chunks;
}

std::vector<StreamChunk> normal_events(const FakeRun& run) {
  std::vector<StreamChunk> chunks;
  chunks.push_back({sse({{"event", "run.started"}, {"run_id", run.id}})});
  chunks.push_back({sse({{"event", "reasoning.available"}, {"text", "Leo el mensaje."}})});
  chunks.push_back({sse({{"event", "tool.started"}, {"tool", "web_search"}, {"preview", {{"query", "hola"}}}})});
  chunks.push_back({sse({{"event", "tool.completed"}, {"tool", "web_search"}, {"preview", nullptr}})});
  for (const auto& w : words(run.reply)) chunks.push_back({sse({{"event", "message.delta"}, {"delta", w + " "}})});
  chunks.push_back({sse({{"event", "run.completed"}, {"output", run.reply}})});
  chunks.push_back({"data: [DONE]\n\n"});
  return chunks;
}

// Used by both the stream event and the status poll, so a client sees the same request_id
// whichever way it learns of the approval.
Json approval_object() {
  return {{"request_id", "apr_1"},
          {"command", "rm -rf /tmp/kav-prueba"},
          {"description", "Borrar la carpeta temporal"},
          {"choices", {"once", "session", "deny"}},
          {"pattern_key", "rm"}};
}

// The checks run from top to bottom and the first marker found decides the stream, so a message
// with two markers follows the earlier branch. A message without markers falls through to
// normal_events.
Reply events_reply(const FakeRun& run) {
  const std::string& m = run.message;
  if (auto n = deltas_marker(m)) {
    std::vector<StreamChunk> chunks;
    std::string batch;
    batch += sse({{"event", "run.started"}, {"run_id", run.id}});
    for (long i = 0; i < *n; ++i) {
      batch += sse({{"event", "message.delta"}, {"delta", "w" + std::to_string(i) + " "}});
      // Many events are packed into one chunk of a little over 256 KiB. The size is tested after a
      // whole event is added, so no event is split between chunks, and std::exchange leaves an
      // empty batch for the next one.
      if (batch.size() > 262144) chunks.push_back({std::exchange(batch, std::string())});
    }
    batch += sse({{"event", "run.completed"}, {"output", "bench"}});
    chunks.push_back({batch});
    return Reply::sse(std::move(chunks));
  }
  if (has(m, "[sin-terminal]")) {
    // The stream ends cleanly after a few deltas, without any terminal event.
    auto all = words(run.reply);
    std::vector<StreamChunk> chunks = {{sse({{"event", "run.started"}, {"run_id", run.id}})}};
    for (std::size_t i = 0; i < 3 && i < all.size(); ++i)
      chunks.push_back({sse({{"event", "message.delta"}, {"delta", all[i] + " "}})});
    return Reply::sse(std::move(chunks));
  }
  if (has(m, "[corte]")) {
    auto all = words(run.reply);
    std::vector<StreamChunk> chunks = {{sse({{"event", "run.started"}, {"run_id", run.id}})}};
    for (std::size_t i = 0; i < 2 && i < all.size(); ++i)
      chunks.push_back({sse({{"event", "message.delta"}, {"delta", all[i] + " "}})});
    Reply r = Reply::sse(std::move(chunks));
    // Two deltas at most are queued and no final event, so a client can learn how the run ended
    // only by polling its status.
    r.close_early = true;
    return r;
  }
  if (has(m, "[aprobacion]")) {
    Json approval = approval_object();
    approval["event"] = "approval.request";
    // The stream stops at the request. What follows depends on the choice posted to the approval
    // route and shows in the status poll.
    return Reply::sse({{sse({{"event", "run.started"}, {"run_id", run.id}})},
                       {sse({{"event", "message.delta"}, {"delta", "Necesito permiso. "}})},
                       {sse(approval)}});
  }
  if (has(m, "[fallo]")) {
    return Reply::sse({{sse({{"event", "run.started"}, {"run_id", run.id}})},
                       {sse({{"event", "message.delta"}, {"delta", "Intento… "}})},
                       {sse({{"event", "run.failed"}, {"error", "el modelo no respondió"}})},
                       {"data: [DONE]\n\n"}});
  }
  if (has(m, "[colgado]")) {
    Reply r = Reply::sse({{sse({{"event", "run.started"}, {"run_id", run.id}})},
                          {sse({{"event", "message.delta"}, {"delta", "Pensando "}})}});
    r.stream_hang = true;
    return r;
  }
  if (has(m, "[sin-fin]") || has(m, "[perdido]")) return Reply::sse({{sse({{"event", "run.started"}, {"run_id", run.id}})}});
  if (auto steered = steered_events(run)) return Reply::sse(std::move(*steered));
  if (auto busy = long_tool_marker(m)) return Reply::sse(long_tool_events(run, *busy));
  return Reply::sse(normal_events(run));
}

// Changes the run as well as reading it, because the number of polls decides some answers. The
// caller holds the mutex. A stop is tested first and so overrides any marker.
Json status_of(FakeRun& run) {
  ++run.polls;
  const std::string& m = run.message;
  Json out = {{"run_id", run.id}};
  if (run.stopped) {
    out["status"] = "cancelled";
  } else if (has(m, "[corte]") || has(m, "[sin-terminal]")) {
    // The first poll still says running and the second says completed, so a client whose stream
    // broke off has to ask more than once.
    if (run.polls == 1) {
      out["status"] = "running";
    } else {
      out["status"] = "completed";
      out["output"] = run.reply;
    }
  } else if (has(m, "[aprobacion]")) {
    if (!run.approval_choice) {
      out["status"] = "waiting_for_approval";
      // Stays in this state for as long as no choice is posted. After that "deny" fails the run
      // and any other choice completes it.
      out["approval"] = approval_object();
    } else if (*run.approval_choice == "deny") {
      out["status"] = "failed";
      out["error"] = {{"message", "aprobación denegada"}, {"code", "denied"}};
    } else {
      out["status"] = "completed";
      out["output"] = run.reply;
    }
  } else if (has(m, "[fallo]")) {
    out["status"] = "failed";
    out["error"] = "el modelo no respondió";
  } else if (has(m, "[sin-fin]") || has(m, "[colgado]") || has(m, "[perdido]")) {
    out["status"] = "running";
  } else if (run.paced_end && std::chrono::steady_clock::now() < *run.paced_end) {
    // paced_end is set when the events are requested, so an ordinary run that has not been
    // streamed yet skips this branch and reports completed at once.
    out["status"] = "running";
  } else {
    out["status"] = "completed";
    out["output"] = run.reply;
  }
  // The latest steer is reported as still pending, and only on a completed run.
  if (!run.steers.empty() && out["status"] == "completed") out["pending_steer"] = run.steers.back();
  return out;
}

// Deltas at a steady rate, each noting when it went out; the pause before each is the
// interval (whole milliseconds, so 200 per second is 5 ms apart), or one drawn from the
// marker's range for an uneven pace.
Reply paced_events(const std::shared_ptr<FakeChatBackend::State>& st, const FakeRun& run, const Ritmo& ritmo) {
  // The state now belongs to this run: older times are dropped, and the id test in note ignores
  // deltas that an earlier run is still writing.
  st->paced_run = run.id;
  st->paced_written_us.clear();
  // Integer division rounds down, so 300 per second becomes 3 ms, slightly faster than asked.
  const auto interval = std::chrono::milliseconds(std::max(1L, 1000 / ritmo.per_second));
  auto note = [st, id = run.id] {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Runs when a delta is written, not while the reply is being built, so it has to take the lock
    // itself.
    std::lock_guard l(st->mu);
    if (st->paced_run == id) st->paced_written_us.push_back(now.count());
  };
  std::vector<StreamChunk> chunks;
  chunks.push_back({sse({{"event", "run.started"}, {"run_id", run.id}})});
  std::uniform_int_distribution<long> pausa(ritmo.pause_min_ms, ritmo.pause_max_ms);
  for (long i = 0; i < ritmo.deltas; ++i) {
    // The caller holds the state's lock.
    const auto espera = ritmo.pause_max_ms > 0 ? std::chrono::milliseconds(pausa(st->pace_rng)) : interval;
    // Only the deltas carry the note, so the list of times has one entry per delta and none for
    // the start or the end.
    chunks.push_back({sse({{"event", "message.delta"}, {"delta", ritmo_word(i, ritmo)}}), espera, note});
  }
  chunks.push_back({sse({{"event", "run.completed"}, {"output", run.reply}}), interval});
  chunks.push_back({"data: [DONE]\n\n"});
  return Reply::sse(std::move(chunks));
}

// Stores a paced turn once (the thread that waited for its stream, or the completing poll).
void store_turn(const std::shared_ptr<FakeChatBackend::State>& st, FakeAgent& agent, const std::string& run_id) {
  // The strings are copied under the lock so that report_turn can be called after it is released.
  std::string session, message, reply;
  {
    std::lock_guard l(st->mu);
    auto* run = st->find(run_id);
    if (run == nullptr || !run->store_pending) return;
    // Cleared in the same locked section that tests it, so when the thread and a poll both come to
    // store the turn, only the first one does.
    run->store_pending = false;
    // The question of this stopped run is already in the session, and its reply is not added.
    if (run->question_stored && run->stopped) return;
    session = run->session_id;
    // An empty message tells that the question was stored before, so only the reply is new.
    if (!run->question_stored) message = run->message;
    reply = run->reply;
  }
  agent.report_turn(session, message, reply);
}

}  // namespace

// Depends on the message alone. The benchmark and rhythm markers come first because their replies
// must match the generated deltas; the other replies start with a fixed greeting and repeat the
// message, markers included.
std::string FakeChatBackend::reply_for(const std::string& message) {
  if (message.find("[deltas:") != std::string::npos) return "bench";
  if (auto r = ritmo_marker(message)) {
    std::string reply;
    for (long i = 0; i < r->deltas; ++i) reply += ritmo_word(i, *r);
    return reply;
  }
  // A visual view asked for: the agent answers with the page's path only.
  if (message.rfind("[kav:visual]", 0) == 0) return "/opt/data/work/outputs/vista-ventas.html";
  std::string reply = "Hola, soy el agente de prueba. He leído tu mensaje: " + message;
  if (message.find("[largo]") != std::string::npos)
    for (int i = 1; i <= 40; ++i) reply += " parte" + std::to_string(i);
  // For "[indicacion:más corto]" the reply ends with "Tengo en cuenta: más corto.", which shows
  // that the steer was taken. The late marker adds nothing.
  if (auto steer = steer_marker(message, "[indicacion:")) reply += " Tengo en cuenta: " + *steer + ".";
  return reply;
}

// Returns copies made under the lock, so a test can look at them while routes go on changing the
// originals.
std::vector<FakeRun> FakeChatBackend::runs() const {
  std::lock_guard l(state->mu);
  return state->runs;
}

std::optional<FakeRun> FakeChatBackend::run(const std::string& id) const {
  std::lock_guard l(state->mu);
  if (auto* r = state->find(id)) return *r;
  return std::nullopt;
}

std::vector<Json> FakeChatBackend::chat_stream_bodies() const {
  std::lock_guard l(state->mu);
  return state->chat_stream_bodies;
}

std::vector<Json> FakeChatBackend::run_requests() const {
  std::lock_guard l(state->mu);
  return state->run_requests;
}

FakeChatBackend install_chat_scenarios(FakeAgent& agent) {
  FakeChatBackend backend;
  backend.state = std::make_shared<FakeChatBackend::State>();
  // The handlers share the state through this pointer, so it lives as long as they do. The agent
  // is captured by reference instead and must outlive the routes and the threads that store turns.
  auto st = backend.state;

  agent.on(Role::Gateway, "POST", "/v1/runs", [st, &agent](const RecordedRequest& req) {
    if (!authorised(req)) return unauthorised();
    Json body = req.json();
    {
      std::lock_guard l(st->mu);
      // Recorded before the body is checked, so requests refused below are listed too.
      st->run_requests.push_back(body);
    }
    if (!body.is_object() || !body.contains("input")) return Reply::json({{"error", "input is required"}}, 400);
    bool images = false;
    const std::string text = input_text(body["input"], images);
    if (images) {
      // Decoded before the check for image support, so the images of a refused run can still be
      // inspected.
      Json seen = image_parts_of(body["input"]);
      std::lock_guard l(st->mu);
      for (auto& i : seen) st->run_images.push_back(std::move(i));
    }
    if (images && !fake_agent_modes().accepts_images)
      return Reply::json({{"error", {{"message", "image input is not supported by this model"}, {"type", "invalid_request"}}}},
                         422);
    if (has(text, "[permiso]")) return Reply::json({{"error", {{"code", "permission_denied"}}}}, 409);
    if (has(text, "[ajena]")) {
      std::lock_guard l(st->mu);
      // insert reports true only for a text not seen before: the first request gets 409 and the
      // same text sent again goes through. The whole message is the key, so another message with
      // this marker is refused once as well.
      if (st->refused_texts.insert(text).second)
        return Reply::json({{"error", {{"code", "permission_denied"}}}}, 409);
    }
    // Like the next case, this answers without a run_id and creates no run. The two markers cannot
    // be confused, because "[sin-id]" includes its closing bracket.
    if (has(text, "[sin-id-largo]")) return Reply::json({{"status", std::string(200000, 'x')}});
    if (has(text, "[sin-id]")) return Reply::json({{"status", "started"}});
    FakeRun run;
    run.session_id = body.value("session_id", "");
    run.message = text;
    run.reply = FakeChatBackend::reply_for(text);
    {
      std::lock_guard l(st->mu);
      char id[32];
      // Numbered under the lock, so ids are unique and follow the order of creation: run_000001,
      // run_000002 and so on.
      std::snprintf(id, sizeof id, "run_%06d", st->next_id++);
      run.id = id;
      st->runs.push_back(run);
    }
    if (!run.session_id.empty()) {
      // A run without a session stores nothing. Otherwise there are three cases: the question now
      // and the reply later, the whole turn later for runs that take time, or the whole turn now.
      if (fake_agent_modes().store_question_at_creation) {
        agent.report_turn(run.session_id, run.message, "");
        std::lock_guard l(st->mu);
        // The run is looked up again because the lock was released in between and the vector may
        // have grown.
        if (auto* stored = st->find(run.id)) stored->store_pending = stored->question_stored = true;
      } else if (fake_agent_modes().paced() || has(text, "[largo]") || has(text, "[indicacion") ||
                 has(text, "[herramienta-larga:")) {
        std::lock_guard l(st->mu);
        if (auto* stored = st->find(run.id)) stored->store_pending = true;
      } else {
        agent.report_turn(run.session_id, run.message, run.reply);
      }
    }
    Reply r = Reply::json({{"run_id", run.id}, {"status", "started"}}, 202);
    // Only the answer is held back; the run already exists by then.
    if (has(text, "[lento]")) r.delay = std::chrono::milliseconds(300);
    return r;
  });

  // The image parts the runs received, decoded, oldest first.
  agent.on(Role::Any, "GET", "/__fake/imagenes-de-runs", [st](const RecordedRequest&) {
    std::lock_guard l(st->mu);
    return Reply::json(Json(st->run_images));
  });

  agent.on(Role::Gateway, "GET", "/v1/runs/*/events", [st, &agent](const RecordedRequest& req) {
    if (!authorised(req)) return unauthorised();
    std::lock_guard l(st->mu);
    auto* run = st->find(req.params.at(0));
    if (run == nullptr) return Reply::json({{"error", "run not found"}}, 404);
    // Returns before the pacing below, which could replace the delays that paced_events has just
    // set.
    if (auto ritmo = ritmo_marker(run->message)) return paced_events(st, *run, *ritmo);
    Reply reply = events_reply(*run);
    const auto& modes = fake_agent_modes();
    const bool largo = has(run->message, "[largo]");
    const bool steered = has(run->message, "[indicacion");
    const bool long_tool = has(run->message, "[herramienta-larga:");
    std::chrono::milliseconds total{0};
    // The keep-alive comments already carry their delays, so the length of a long tool call is
    // simply their sum.
    if (reply.stream && long_tool)
      for (const auto& chunk : *reply.stream) total += chunk.delay;
    if (reply.stream && (modes.paced() || largo || steered)) {
      // Starts again from zero because the loop below counts all the chunks, keep-alives included.
      total = {};
      auto low = modes.pause_min, high = std::max(modes.pause_min, modes.pause_max);
      if (largo || steered) {
        // Raises the lower limit without shortening slower modes: a mode of 100 to 600 ms with
        // [largo] becomes 500 to 600, and one with no pauses becomes a steady 500.
        low = std::max(low, std::chrono::milliseconds(largo ? 500 : 400));
        high = std::max(high, low);
      }
      std::uniform_int_distribution<long> pause(low.count(), high.count());
      for (auto& chunk : *reply.stream) {
        // Keep-alive comments keep their own rhythm: they stand for time, not for events.
        if (!is_keep_alive(chunk)) chunk.delay = std::chrono::milliseconds(pause(st->pace_rng));
        total += chunk.delay;
      }
    }
    // Worked out when the reply is built, as now plus all the pauses; status_of says running until
    // then. With no pauses it stays unset.
    if (total.count() > 0) run->paced_end = std::chrono::steady_clock::now() + total;
    // A run whose stream reaches its end is over when the last event is written; the turn is
    // stored a little later, as a real agent does. Runs finished by their state store it there.
    const bool ends_in_stream = !has(run->message, "[sin-terminal]") && !has(run->message, "[corte]") &&
                                !has(run->message, "[aprobacion]") && !has(run->message, "[colgado]");
    if (run->paced_end && ends_in_stream && reply.stream) {
      // The terminal event is the last one before "[DONE]".
      auto at = *run->paced_end;
      // Takes off the pause before "[DONE]": with 12 chunks of 400 ms the stream lasts 4800 ms,
      // but the run is over at 4400, and a stop after that gets 409.
      if (!reply.stream->empty() && reply.stream->back().text.rfind("data: [DONE]", 0) == 0) at -= reply.stream->back().delay;
      run->ended_at = at;
    }
    if (run->store_pending && ends_in_stream) {
      // Detached because the handler has to return the reply before it can be streamed. The thread
      // keeps the id rather than the pointer, and if a poll has stored the turn meanwhile,
      // store_turn finds nothing pending.
      std::thread([st, &agent, id = run->id, wait = total + modes.store_lag] {
        std::this_thread::sleep_for(wait);
        store_turn(st, agent, id);
      }).detach();
    }
    return reply;
  });

  agent.on(Role::Gateway, "GET", "/v1/runs/*", [st, &agent](const RecordedRequest& req) {
    if (!authorised(req)) return unauthorised();
    std::lock_guard l(st->mu);
    auto* run = st->find(req.params.at(0));
    if (run == nullptr) return Reply::json({{"error", "run not found"}}, 404);
    // A lost run: known at the first question, forgotten after.
    if (has(run->message, "[perdido]") && run->polls++ >= 1) return Reply::json({{"error", "run not found"}}, 404);
    // For a lost run the test above raised polls from 0 to 1 and this call makes it 2, so the next
    // question gets 404.
    Json status = status_of(*run);
    if (status.value("status", "") == "completed" && run->store_pending) {
      // Cleared before reporting, so a thread still waiting for the stream's end does not store
      // the turn a second time.
      run->store_pending = false;
      agent.report_turn(run->session_id, run->question_stored ? "" : run->message, run->reply);
    }
    return Reply::json(status);
  });

  agent.on(Role::Gateway, "POST", "/v1/runs/*/stop", [st](const RecordedRequest& req) {
    if (!authorised(req)) return unauthorised();
    std::lock_guard l(st->mu);
    auto* run = st->find(req.params.at(0));
    if (run == nullptr) return Reply::json({{"error", "run not found"}}, 404);
    // ended_at is known only once a paced stream has been requested; without it a stop is accepted
    // at any time.
    if (run->ended_at && std::chrono::steady_clock::now() >= *run->ended_at)
      return Reply::json({{"error", "run is not active"}}, 409);
    // Only marks the run: the next poll says cancelled, and a stream already handed out is not
    // changed.
    run->stopped = true;
    return Reply::json({{"run_id", run->id}, {"status", "stopping"}});
  });

  agent.on(Role::Gateway, "POST", "/v1/runs/*/steer", [st](const RecordedRequest& req) {
    if (!authorised(req)) return unauthorised();
    std::lock_guard l(st->mu);
    auto* run = st->find(req.params.at(0));
    if (run == nullptr) return Reply::json({{"error", "run not found"}}, 404);
    if (run->stopped) return Reply::json({{"error", "run is not active"}}, 409);
    Json body = req.json();
    if (!body.is_object() || !body.contains("input") || !body["input"].is_string())
      return Reply::json({{"error", "input is required"}}, 400);
    // Kept in order of arrival. The stream does not react to it; status_of reports the last one
    // once the run is completed.
    run->steers.push_back(body["input"].get<std::string>());
    return Reply::json({{"accepted", true}});
  });

  agent.on(Role::Gateway, "POST", "/v1/runs/*/approval", [st](const RecordedRequest& req) {
    if (!authorised(req)) return unauthorised();
    std::lock_guard l(st->mu);
    auto* run = st->find(req.params.at(0));
    if (run == nullptr) return Reply::json({{"error", "run not found"}}, 404);
    Json body = req.json();
    // Saved for the next poll to act on. A second answer replaces the first.
    run->approval_choice = body.value("choice", "");
    return Reply::json({{"ok", true}});
  });

  agent.on(Role::Any, "GET", "/__fake/ritmo", [st](const RecordedRequest&) {
    std::lock_guard l(st->mu);
    return Reply::json({{"run_id", st->paced_run}, {"written_us", st->paced_written_us}});
  });

  // Separate from the runs: it creates no FakeRun and reports no turn, and the body is kept for
  // chat_stream_bodies. Here the kind of event is in the "type" member of the data.
  agent.on(Role::Any, "POST", "/api/sessions/*/chat/stream", [st](const RecordedRequest& req) {
    if (!authorised(req)) return unauthorised();
    Json body = req.json();
    {
      std::lock_guard l(st->mu);
      st->chat_stream_bodies.push_back(body);
    }
    // Shows how many images arrived: two give "Veo 2 imagen(es).", and a body without images gives
    // 0.
    const std::string reply = "Veo " + std::to_string(body.value("images", Json::array()).size()) + " imagen(es).";
    std::vector<StreamChunk> chunks;
    if (auto busy = long_tool_marker(body.value("message", std::string()))) {
      chunks.push_back({Reply::event(Json({{"preview", {{"command", "python informe.py"}}}, {"tool_name", "terminal"}, {"type", "tool.started"}}).dump())});
      keep_alive_for(chunks, *busy);
      chunks.push_back({Reply::event(Json({{"preview", nullptr}, {"tool_name", "terminal"}, {"type", "tool.completed"}}).dump())});
    }
    for (const auto& w : words(reply))
      chunks.push_back({Reply::event(Json({{"delta", w + " "}, {"type", "assistant.delta"}}).dump())});
    // Repeats the whole text after the deltas, so a client can check what it put together.
    chunks.push_back({Reply::event(Json({{"content", reply}, {"type", "assistant.completed"}}).dump())});
    chunks.push_back({Reply::event(Json({{"type", "done"}}).dump())});
    chunks.push_back({"data: [DONE]\n\n"});
    return Reply::sse(std::move(chunks));
  });
  return backend;
}

// The returned backend is not needed here, since the handlers keep the state alive.
void install_chat_routes(FakeAgent& agent) { install_chat_scenarios(agent); }

KAV_FAKE_AGENT_ROUTES(chat, install_chat_routes)

}  // namespace kav::test
