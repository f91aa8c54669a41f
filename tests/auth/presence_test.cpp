// The presence heartbeat and the listener: forwarding, losses with their back-off,
// endpoints that are missing, and the stop at sign-out.
#include <gtest/gtest.h>

#include <condition_variable>

#include "auth/auth_fixture.hpp"
#include "commands/presencia.hpp"

namespace kav::test {
namespace {

using namespace std::chrono;

// Short waits (request retries) pass at once; the listener's back-off waits are recorded
// and held until the test lets each one go, or until they are stopped.
class GateClock final : public Clock {
 public:
  system_clock::time_point now() override { return inner_.now(); }
  steady_clock::time_point steady_now() override { return inner_.steady_now(); }
  // Each long wait takes its place in the queue as a ticket and passes once that many releases
  // were made: the second wait has ticket 2 and needs two. It returns false when the stop comes
  // first. Waits under one second go to the manual clock and are not recorded.
  bool sleep_for(milliseconds d, std::stop_token stop) override {
    if (d < seconds(1)) return inner_.sleep_for(d, stop);
    std::unique_lock l(mu_);
    waits_.push_back(d);
    const std::size_t mine = waits_.size();
    cv_.notify_all();
    return cv_.wait(l, stop, [&] { return released_ >= mine; });
  }
  // Releases are counted, so one given before its wait begins is not lost; that wait then passes
  // at once.
  void release() {
    std::lock_guard l(mu_);
    ++released_;
    cv_.notify_all();
  }
  // Returns once at least that many long waits have begun, or false after ten real seconds, so a
  // listener that never sleeps fails the test and does not hang it.
  bool wait_for_waits(std::size_t n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, seconds(10), [&] { return waits_.size() >= n; });
  }
  std::vector<long> waits_in_seconds() const {
    std::lock_guard l(mu_);
    std::vector<long> out;
    for (auto w : waits_) out.push_back(duration_cast<seconds>(w).count());
    return out;
  }

 private:
  ManualClock inner_;
  mutable std::mutex mu_;
  // The _any variant is needed because std::condition_variable has no wait that takes a stop
  // token.
  std::condition_variable_any cv_;
  std::vector<milliseconds> waits_;
  std::size_t released_ = 0;
};

class Presence : public AuthFixture {
 protected:
  // The clock is exchanged before any command runs, so the listener sees only this one. The
  // started mark outlives a test, and a leftover would turn the next presencia_escuchar into a
  // call without effect.
  Presence() {
    app.services->clock = gate;
    EXPECT_FALSE(presence_listener_started()) << "a listener of an earlier test is still marked as started";
  }
  // The listener runs as a task that uses the application and the fake agent. It is stopped and
  // waited for here because the base class destroys both after this body.
  ~Presence() override {
    stop_presence_listener();
    app.services->tasks->wait_idle(seconds(10));
  }

  std::vector<Json> presence_events() const { return app.events->payloads(kPresenceEvent); }
  // Events arrive from another thread, so they are polled in real time, not on the gate clock.
  // More events than asked for also satisfy it, so exact counts need their own check.
  bool wait_events(std::size_t n) {
    const auto until = steady_clock::now() + seconds(10);
    while (steady_clock::now() < until) {
      if (presence_events().size() >= n) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }
  bool listener_ended() { return app.services->tasks->wait_idle(seconds(10)); }

  std::shared_ptr<GateClock> gate = std::make_shared<GateClock>();
};

const Json kDesconectado = {{"tipo", "desconectado"}};

TEST_F(Presence, ForwardsPresenceObjectsOnceAndStopsAtSignOut) {
  ASSERT_TRUE(call("login", login_args()).ok);
  // Only the first and last events may be forwarded. The others have no "tipo", a number as
  // "tipo", and a bare text in place of an object.
  Reply stream = Reply::sse({{Reply::event(R"({"tipo":"conectado","usuario":"luis"})", "presencia")},
                             {Reply::event(R"({"usuario":"sin tipo"})")},
                             {Reply::event(R"({"tipo":7})")},
                             {Reply::event(R"("texto")")},
                             {Reply::event(R"({"tipo":"sesion_abierta","session_id":"s-1"})")}});
  // The stream stays open after its events. If it closed, the listener would take it for a loss
  // and add a "desconectado".
  stream.stream_hang = true;
  agent.on(Role::Dashboard, "GET", "/kav/presencia/stream", stream);

  // Called twice to show that the second call also answers null but opens no second stream; the
  // request count is checked below.
  EXPECT_TRUE(call("presencia_escuchar").value.is_null());
  EXPECT_TRUE(call("presencia_escuchar").value.is_null());
  EXPECT_TRUE(presence_listener_started());
  ASSERT_TRUE(wait_events(2));
  // The stream carries the stored session cookie.
  auto opened = agent.requests("GET", "/kav/presencia/stream");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].header("Cookie"), "ostrel_session=" + backend->issued[0]);
  EXPECT_EQ(opened[0].header("Accept"), "text/event-stream");

  ASSERT_TRUE(call("logout").ok);
  EXPECT_FALSE(presence_listener_started());
  ASSERT_TRUE(listener_ended());
  // Only objects with a text "tipo", as the stream reader gives them (it names the
  // event in "type"); no "desconectado" for a sign-out.
  EXPECT_EQ(presence_events(),
            (std::vector<Json>{Json::parse(R"({"tipo":"conectado","usuario":"luis","type":"presencia"})"),
                               Json::parse(R"({"tipo":"sesion_abierta","session_id":"s-1","type":"message"})")}));
  EXPECT_EQ(agent.count("GET", "/kav/presencia/stream"), 1u);

  // After signing in again a new listener starts.
  ASSERT_TRUE(call("login", login_args()).ok);
  call("presencia_escuchar");
  ASSERT_TRUE(agent.wait_for_count("GET", "/kav/presencia/stream", 2));
  // The event log was not cleared, so the two events of the first listener and the two of the new
  // one make four.
  ASSERT_TRUE(wait_events(4));
}

TEST_F(Presence, MissingEndpointOrSignedOutEndsAfterOneEvent) {
  // These statuses end the listener without any back-off, unlike a lost connection or a 500. The
  // started mark must be cleared as well, or the next round's call would do nothing.
  for (int status : {404, 405, 401}) {
    SCOPED_TRACE(status);
    app.events->clear();
    agent.on(Role::Dashboard, "GET", "/kav/presencia/stream", Reply::json({{"error", "x"}}, status));
    call("presencia_escuchar");
    ASSERT_TRUE(listener_ended());
    EXPECT_EQ(presence_events(), std::vector<Json>{kDesconectado});
    EXPECT_FALSE(presence_listener_started());  // so it may be started again
    EXPECT_TRUE(gate->waits_in_seconds().empty());
  }
}

TEST_F(Presence, LostStreamWaitsDoublingUpToAMinuteAndSignOutEndsTheWait) {
  // Nothing listens on this port, so each attempt fails on connecting and counts as one loss.
  app.edit_config([](AppConfig& c) { c.gateway.groups[0].dashboard.port = static_cast<std::uint16_t>(unused_local_port()); });
  call("presencia_escuchar");
  for (std::size_t i = 1; i <= 7; ++i) {
    ASSERT_TRUE(gate->wait_for_waits(i));
    // The event is sent before the wait begins, so at the i-th wait there are exactly i events.
    EXPECT_EQ(presence_events().size(), i);  // one "desconectado" per loss
    // The seventh wait is left closed on purpose, so that the sign-out below finds the listener
    // asleep.
    if (i < 7) gate->release();
  }
  // Doubling 32 would give 64, which is cut to 60, and it stays there.
  EXPECT_EQ(gate->waits_in_seconds(), (std::vector<long>{2, 4, 8, 16, 32, 60, 60}));
  // Sign-out while the listener sleeps: it ends at once, without another event.
  ASSERT_TRUE(call("logout").ok);
  ASSERT_TRUE(listener_ended());
  EXPECT_EQ(presence_events().size(), 7u);
  for (const auto& e : presence_events()) EXPECT_EQ(e, kDesconectado);
}

TEST_F(Presence, AnEventBringsTheNextWaitBackToTwoSeconds) {
  ASSERT_TRUE(call("login", login_args()).ok);
  // The third stream carries an object without "tipo". It is not forwarded, yet it resets the
  // back-off, so the wait after it is 2 seconds and the refusal that follows gives 4.
  agent.on_sequence(Role::Dashboard, "GET", "/kav/presencia/stream",
                    {Reply::sse({}), Reply::sse({}), Reply::sse({{Reply::event(R"({"sin":"tipo"})")}}),
                     Reply::json({{"error", "boom"}}, 500)});
  call("presencia_escuchar");
  for (std::size_t i = 1; i <= 4; ++i) {
    ASSERT_TRUE(gate->wait_for_waits(i));
    if (i < 4) gate->release();
  }
  // Closed, closed, an event then closed (back to 2 s), refused with 500.
  EXPECT_EQ(gate->waits_in_seconds(), (std::vector<long>{2, 4, 2, 4}));
  EXPECT_EQ(presence_events(), std::vector<Json>(4, kDesconectado));
}

TEST_F(Presence, Heartbeat) {
  ASSERT_TRUE(call("login", login_args()).ok);
  EXPECT_TRUE(call("presencia_latido").value.is_null());
  EXPECT_TRUE(call("presencia_latido", {{"sessionId", "20260112_093011_a1b2"}}).ok);
  EXPECT_TRUE(call("presencia_latido", {{"sessionId", nullptr}}).ok);
  ASSERT_EQ(backend->heartbeats.size(), 3u);
  // An absent session and an explicit null send the same body, with the member present as null and
  // not left out.
  EXPECT_EQ(backend->heartbeats[0].dump(), R"({"session_id":null})");
  EXPECT_EQ(backend->heartbeats[1].dump(), R"({"session_id":"20260112_093011_a1b2"})");
  EXPECT_EQ(backend->heartbeats[2].dump(), R"({"session_id":null})");

  struct Case {
    Reply answer;
    std::string kind;
  };
  // A dashboard without this endpoint, shown by 404 or 405, is no error for the heartbeat. Other
  // failures are reported with their kind.
  for (const auto& c : std::vector<Case>{{Reply::status_only(404), ""},
                                         {Reply::json({{"error", "x"}}, 405), ""},
                                         {Reply::json({{"error", "x"}}, 500), "gateway_response"},
                                         {Reply::json({{"error", "x"}}, 401), "unauthorized"}}) {
    agent.on(Role::Dashboard, "POST", "/kav/presencia", c.answer);
    Answer r = call("presencia_latido", {{"sessionId", "s"}});
    EXPECT_EQ(kind_of(r), c.kind) << r.value.dump();
  }
  EXPECT_TRUE(call("presencia_latido", {{"sessionId", 5}}).value.is_string());  // not a text
}

}  // namespace
}  // namespace kav::test
