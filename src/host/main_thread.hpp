#pragma once
// Handing work to the GTK main loop from any thread.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kav::gtk {

// Runs `fn` on the main loop's thread, later (never inline).
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for it, at most `timeout`; inline when already
// there. False when it did not run in time. `fn` may still run after a timeout, when the
// caller has returned: it must own what it touches (capture by value), never the caller's
// locals by reference.
bool run_on_main(const std::function<void()>& fn, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs `fn` on the main thread and answers the failure text it returns ("" for none), or a
// failure of its own when the main thread did not take it in time. Same ownership rule.
std::string run_on_main_checked(std::function<std::string()> fn,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5));

bool on_main_thread();
void remember_main_thread();

}  // namespace kav::gtk
