// Relay of a run's reply deltas to chat stream events.
//
//   chat_relay_bench [N]      (default 100000 deltas)
//
// 1. raw:   the gateway client's event stream read alone (read_event_stream) from the
//           fake agent, items per second;
// 2. relay: send_message end to end (post, follow, translate, track, emit) on the same
//           fake run, events per second, and its ratio to the raw rate (target >= 0.5);
// 3. added latency per event: the relay's own work between an item read and its event
//           emitted (translation, reply tracking, envelope, emission), median and 99th
//           percentile (target p99 < 1 ms).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands/chat.hpp"
#include "commands/runs.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_agent_chat.hpp"
#include "gateway/requests.hpp"
#include "gateway/streams.hpp"
#include "test_app.hpp"

using namespace kav;
using Steady = std::chrono::steady_clock;

namespace {

// Counts events and notes when the last one arrived; keeps nothing else.
class CountingEvents final : public EventSink {
 public:
  void emit(const std::string&, const Json& payload) override {
    count.fetch_add(1, std::memory_order_relaxed);
    if (payload["event"]["type"] == "stream.end") last = Steady::now();
  }
  void emit_to(const std::string&, const std::string& n, const Json& p) override { emit(n, p); }
  std::atomic<std::size_t> count{0};
  Steady::time_point last;
};

double secs(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  const std::string message = "[deltas:" + std::to_string(n) + "]";

  test::FakeAgent agent;
  test::install_chat_scenarios(agent);
  test::TestApp app(&agent);
  auto sink = std::make_shared<CountingEvents>();
  app.services->events = sink;

  // 1. raw read of the same run's stream.
  const std::string run = gateway_send_json(app.state, "/v1/runs", {{"input", message}, {"session_id", "raw"}})["run_id"];
  std::vector<Json> items;
  items.reserve(static_cast<std::size_t>(n) + 2);
  auto raw_start = Steady::now();
  {
    auto stream = open_event_stream(app.state, "GET", "/v1/runs/" + run + "/events");
    while (auto item = read_event_stream(stream)) {
      if (auto* j = std::get_if<Json>(&*item)) items.push_back(std::move(*j));
    }
  }
  const double raw_s = secs(Steady::now() - raw_start);
  const double raw_rate = static_cast<double>(items.size()) / raw_s;

  // 2. relay end to end through send_message.
  Dispatcher dispatcher(app.state);
  register_chat_commands(dispatcher);
  auto relay_start = Steady::now();
  auto reply = dispatcher.call("send_message", {{"sessionId", "bench"}, {"message", message}});
  if (!reply.ok) {
    std::fprintf(stderr, "send_message failed: %s\n", reply.value.dump().c_str());
    return 1;
  }
  app.services->tasks->wait_idle(std::chrono::minutes(5));
  const double relay_s = secs(sink->last - relay_start);
  const std::size_t relayed = sink->count.load();
  const double relay_rate = static_cast<double>(relayed) / relay_s;

  // 3. the relay's own work per event, on the items the raw read produced.
  chat::ReplyTracker tracker;
  NullEventSink null_sink;
  EventSink& out = null_sink;
  std::vector<double> micros;
  micros.reserve(items.size());
  for (const auto& item : items) {
    auto t0 = Steady::now();
    for (const auto& e : runs::emit_pending_steer(item, run)) {
      (void)runs::is_terminal_event(e);
      tracker.track(e);
      out.emit("chat:stream:bench", runs::stream_envelope(e, "00000000-0000-4000-8000-000000000000"));
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  auto pct = [&](double p) { return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(p * (micros.size() - 1))]; };

  std::printf("deltas                 %ld\n", n);
  std::printf("raw stream read        %zu items in %.3f s = %.0f items/s\n", items.size(), raw_s, raw_rate);
  std::printf("relay (send_message)   %zu events in %.3f s = %.0f events/s\n", relayed, relay_s, relay_rate);
  std::printf("relay / raw            %.2f (target >= 0.50)\n", relay_rate / raw_rate);
  std::printf("added latency/event    median %.2f us, p99 %.2f us (target p99 < 1000 us)\n", pct(0.5), pct(0.99));
  const bool ok = relay_rate / raw_rate >= 0.5 && pct(0.99) < 1000.0;
  std::printf("%s\n", ok ? "targets met" : "targets NOT met");
  return ok ? 0 : 1;
}
