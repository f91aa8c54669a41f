#pragma once
// Handing work to the GTK main loop from any thread.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kav::gtk {

// Runs `fn` on the main loop's thread, later (never inline).
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for it; inline when already there. False when the
// main loop did not start it within `timeout`: it is then withdrawn and never runs. Once
// started it is waited for to its end, however long that takes, so true means it ran.
// So `fn` never runs after the call has returned.
bool run_on_main(const std::function<void()>& fn, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs `fn` on the main thread and answers the failure text it returns ("" for none), or a
// failure of its own when the main thread did not take it in time (and it never ran).
std::string run_on_main_checked(std::function<std::string()> fn,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5));

bool on_main_thread();
void remember_main_thread();

}  // namespace kav::gtk
