/*
 * Keeps one background listener on the dashboard's presence stream, passes its events to the page,
 * and sends the session heartbeat. The page's command sets the started flag and spawns a task tied
 * to the current generation number; the task opens the stream, reads it, and reconnects with
 * growing waits after a loss. Sign-out raises the generation, clears the flag and wakes the
 * waiters, so an older task finds its number outdated and ends. The generation, the flag and the
 * stop signal are shared by the whole process.
 */
#include "commands/presencia.hpp"

#include <mutex>

#include "commands/auth.hpp"
#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "gateway/requests.hpp"
#include "gateway/streams.hpp"
#include "base/logging.hpp"

namespace kav {

namespace {

// The wake-up of sign-out: waiters take the current source's token before they wait;
// a wake-up fires that source and puts a fresh one in its place, so only waits that
// were registered before it are woken.
class StopSignal {
 public:
  std::stop_token token() {
    std::lock_guard l(mu_);
    return source_.get_token();
  }
  void wake_all() {
    std::stop_source fired;
    {
      std::lock_guard l(mu_);
      fired = std::exchange(source_, std::stop_source{});
    }
    // Fired after the lock is released, because stop callbacks run inside request_stop on this
    // thread and must not find mu_ held.
    fired.request_stop();
  }

 private:
  std::mutex mu_;
  std::stop_source source_;
};

std::atomic<std::uint64_t> g_generation{0};
std::atomic<bool> g_started{false};
StopSignal g_stop_signal;

void emit_presence(const AppState& state, const Json& payload) {
  try {
    state.services->events->emit(kPresenceEvent, payload);
  } catch (...) {
    // A page that cannot be reached does not end the listener.
  }
}

const Json& desconectado() {
  static const Json value = {{"tipo", "desconectado"}};
  return value;
}

}  // namespace

std::uint64_t presence_generation() { return g_generation.load(); }
bool presence_listener_started() { return g_started.load(); }

void stop_presence_listener() {
  // The generation rises before the wake-up: a listener that takes its token too late to be woken
  // still finds the new number in its second check.
  g_generation.fetch_add(1);
  g_started.store(false);
  g_stop_signal.wake_all();
}

std::chrono::milliseconds next_presence_wait(std::chrono::milliseconds current) {
  // From 2 s the waits run 4, 8, 16, 32 and then 60, since 64 is cut to the limit.
  return std::min<std::chrono::milliseconds>(current * 2, kPresenceLongestWait);
}

bool es_endpoint_ausente(const CommandError& error, std::optional<std::uint16_t> refused_status) {
  auto absent = [](std::uint16_t s) { return s == 404 || s == 405; };
  // An error that carries its own HTTP status is judged by that alone; refused_status counts only
  // for the other kinds.
  if (error.kind() == ErrorKind::GatewayResponse) return absent(error.status());
  return refused_status && absent(*refused_status);
}

bool es_no_autorizado(const CommandError& error, std::optional<std::uint16_t> refused_status) {
  if (error.kind() == ErrorKind::Unauthorized) return true;
  if (error.kind() == ErrorKind::GatewayResponse) return error.status() == 401;
  return refused_status && *refused_status == 401;
}

void tarea_de_presencia(AppState state, std::uint64_t generation, std::stop_token task_stop) {
  auto log = logger("ostrel_desktop_lib::commands::presencia");
  std::chrono::milliseconds wait = kPresenceFirstWait;
  for (;;) {
    if (g_generation.load() != generation) return;

    // One token for "sign-out woke us" or "the program is ending".
    std::stop_source stop;
    // A stop_callback built on a token that has already fired runs at once, so an earlier stop is
    // not missed. Both callbacks are declared after `stop` and are therefore destroyed before it.
    std::stop_callback on_signal(g_stop_signal.token(), [&] { stop.request_stop(); });
    std::stop_callback on_task(task_stop, [&] { stop.request_stop(); });
    // A sign-out between the check above and taking the token is seen here.
    if (g_generation.load() != generation) return;

    std::optional<CommandError> failure;
    std::optional<std::uint16_t> refused_status;
    bool lost = false;
    try {
      GatewayEventStream stream = open_event_stream(state, "GET", "/kav/presencia/stream");
      for (;;) {
        auto item = read_event_stream(stream, stop.get_token());
        // Looked at before the item, so a read ended by sign-out or shutdown is not taken for a
        // lost connection and reported to the page.
        if (stop.stop_requested()) return;  // sign-out or shutdown: nothing more is said
        if (g_generation.load() != generation) return;
        if (!item) {
          lost = true;  // the server closed the stream
          break;
        }
        if (auto* value = std::get_if<Json>(&*item)) {
          // Any JSON event proves the connection works and resets the wait to 2 s, even one that
          // is not forwarded for lack of a text "tipo".
          wait = kPresenceFirstWait;
          auto tipo = value->is_object() ? value->find("tipo") : value->end();
          if (value->is_object() && tipo != value->end() && tipo->is_string()) emit_presence(state, *value);
          continue;
        }
        failure = std::get<CommandError>(*item);
        refused_status = stream.refused_status();
        break;
      }
    } catch (const CommandError& e) {
      failure = e;
    }

    if (failure && !lost) {
      // A missing endpoint or a refused sign-in would not improve by retrying, so the task ends
      // here; clearing the started flag lets a later presencia_escuchar start another.
      if (es_endpoint_ausente(*failure, refused_status) || es_no_autorizado(*failure, refused_status)) {
        log->debug("presence stream unavailable ({}); listener ends", failure->kind_text());
        emit_presence(state, desconectado());
        std::uint64_t expected = generation;
        if (g_generation.load() == expected) g_started.store(false);
        return;
      }
      log->debug("presence stream lost: {}", failure->message());
    }

    emit_presence(state, desconectado());
    if (!state.services->clock->sleep_for(wait, stop.get_token())) return;
    if (stop.stop_requested()) return;
    // Doubled after the sleep, so the first retry waits 2 s and the next 4 s unless an event
    // arrives in between.
    wait = next_presence_wait(wait);
  }
}

namespace {

Json presencia_latido(Invocation& inv) {
  const auto session_id = inv.arg<std::optional<std::string>>("sessionId");
  Json body = Json::object();
  body["session_id"] = session_id ? Json(*session_id) : Json(nullptr);
  try {
    gateway_send_json(inv.state, "/kav/presencia", body, inv.stop);
  } catch (const CommandError& e) {
    // A dashboard without the presence endpoint counts as a successful heartbeat; other failures
    // reach the caller.
    if (es_endpoint_ausente(e, std::nullopt)) return nullptr;
    throw;
  }
  return nullptr;
}

Json presencia_escuchar(Invocation& inv) {
  // The exchange tests and sets the flag in one step, so of two simultaneous calls only one spawns
  // a task.
  if (g_started.exchange(true)) return nullptr;
  const std::uint64_t generation = g_generation.load();
  AppState state = inv.state;
  state.services->tasks->spawn_long("presencia", [state, generation](std::stop_token stop) {
    tarea_de_presencia(state, generation, stop);
  });
  return nullptr;
}

}  // namespace

void register_presencia_commands(Dispatcher& d) {
  d.bind("presencia_latido", presencia_latido);
  d.bind("presencia_escuchar", presencia_escuchar);
}

}  // namespace kav
