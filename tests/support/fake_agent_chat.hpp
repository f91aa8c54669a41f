#pragma once
// The agent's run API for the fake agent: POST /v1/runs, the run's event stream, its
// state, steer, stop and approval, and the session chat stream that takes messages with
// images. What a run does is chosen by markers in the message text:
//
//   (no marker)    deltas, a tool call, "run.completed"
//   [corte]        the event stream breaks after two deltas; the state is "running" at
//                  the first poll and "completed" after
//   [aprobacion]   the stream ends at an approval request; the state waits for approval
//                  until POST /v1/runs/{id}/approval decides it
//   [fallo]        the stream reports "run.failed"
//   [colgado]      the stream sends one delta and stays open (stop tests)
//   [sin-fin]      the stream ends at once; the state stays "running"
//   [perdido]      the stream ends at once; the state is "running" at the first
//                  question and the run is unknown (404) after
//   [lento]        POST /v1/runs answers after 300 ms (stop while posting)
//   [sin-id]       POST /v1/runs answers without "run_id"
//   [sin-id-largo] the same, with a 200,000-byte field in the answer
//   [permiso]      POST /v1/runs answers 409 with "permission_denied"
//   [ajena]        the same, but only the first time that text is sent (an agent that will
//                  not continue a conversation it takes as foreign; sent again in the
//                  replacement, it runs)
//   [deltas:N]     N one-word deltas, then "run.completed" (benchmark)
//   [ritmo:N@R/W]  N one-word deltas written R per second (200 without "@R"), each
//                  written on its own, a blank line after every W words ("/W" left out:
//                  one paragraph); GET /__fake/ritmo answers the latest such run's
//                  id and the wall-clock time (microseconds since the epoch) just
//                  before each delta was handed to the connection (delivery benchmark)
//   [sin-terminal] the stream ends cleanly after three deltas with no terminal event; the
//                  state is "running" at the first poll and "completed" after
//   [largo]        a longer reply whose deltas come at least 500 ms apart (over 20 s)
//   [indicacion:X] events at least 400 ms apart; after the fourth word a "run.progress"
//                  event reports the steer X pending, which the run takes at its next step
//   [indicacion-tarde:X] the same pace; "run.completed" reports X still pending (never read)
//   [herramienta-larga:MS] a tool call that keeps the agent busy for MS milliseconds, during
//                  which the stream sends only keep-alive comments (one every 500 ms, whatever
//                  the pace); then the tool's end and the reply. The state says "running" until
//                  the last event is due. Sent with an image, the session chat stream does
//                  the same in its own format.
//
// With a pace set (fake_agent_modes()), every event of a stream waits a pause drawn
// between the bounds, the turn is stored only when the run has ended, and until then the
// run's state says "running" (also when nobody reads its stream any more); a stop that comes
// after the stream's terminal event is refused with 409, as the run is over. With
// `store_question_at_creation` the question is stored when the run is created, the reply
// when it ends, and nothing more for a stopped run.
//
// A run request whose "input" carries images is refused with 422; the session chat
// stream "/api/sessions/{id}/chat/stream" then answers in the chat's own event format.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "base/json.hpp"

namespace kav::test {

struct FakeRun {
  std::string id;
  std::string session_id;
  std::string message;
  std::string reply;  // what the agent answers
  int polls = 0;
  bool stopped = false;
  std::optional<std::string> approval_choice;
  std::vector<std::string> steers;
  bool store_pending = false;  // paced: the turn is stored when the run ends
  bool question_stored = false;  // the question was stored at creation: only the reply is left
  // Paced: when the stream's last event is due. The run goes on whether or not anyone
  // still reads its stream (a client that quits and comes back), so its state says
  // "running" until then.
  std::optional<std::chrono::steady_clock::time_point> paced_end;
  // Paced, for a run whose stream reaches its end: when its terminal event is written. A stop
  // that comes later finds the run over (a client replacing a finished turn's stream may still
  // send one) and is refused, so it takes nothing from the turn's stored reply.
  std::optional<std::chrono::steady_clock::time_point> ended_at;
};

class FakeChatBackend {
 public:
  // Runs in creation order.
  std::vector<FakeRun> runs() const;
  std::optional<FakeRun> run(const std::string& id) const;
  // Bodies posted to the session chat stream.
  std::vector<Json> chat_stream_bodies() const;
  // Bodies posted to /v1/runs (also the refused ones).
  std::vector<Json> run_requests() const;

  // The reply of the fake agent to a message.
  static std::string reply_for(const std::string& message);

  struct State;
  std::shared_ptr<State> state;
};

// Installs the run routes and returns the backend that records what happened.
FakeChatBackend install_chat_scenarios(FakeAgent& agent);
// The form the route-set registry wants.
void install_chat_routes(FakeAgent& agent);

}  // namespace kav::test
