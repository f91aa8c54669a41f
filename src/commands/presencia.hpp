#pragma once
// Presence: the heartbeat of the session the user is in, and the one long-lived listener
// that follows the dashboard's presence stream and forwards it to the page as
// "kav:presencia".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "core/command_error.hpp"
#include "core/state.hpp"

namespace kav {

class Dispatcher;

inline constexpr const char* kPresenceEvent = "kav:presencia";
inline constexpr std::chrono::seconds kPresenceFirstWait{2};
inline constexpr std::chrono::seconds kPresenceLongestWait{60};

// Process-wide controls of the listener.
std::uint64_t presence_generation();
bool presence_listener_started();
// Sign-out: a new generation, the started flag cleared, every waiting listener woken.
void stop_presence_listener();

// The next wait after `current` (doubling, at most 60 s).
std::chrono::milliseconds next_presence_wait(std::chrono::milliseconds current);

// Whether a failure means the endpoint is missing (404/405) or the user is not signed in
// (401). Decided on the HTTP status of the refused answer, never on message text.
bool es_endpoint_ausente(const CommandError& error, std::optional<std::uint16_t> refused_status);
bool es_no_autorizado(const CommandError& error, std::optional<std::uint16_t> refused_status);

// The listener's body (runs on a task of the asynchronous runtime).
void tarea_de_presencia(AppState state, std::uint64_t generation, std::stop_token task_stop);

void register_presencia_commands(Dispatcher& d);

}  // namespace kav
