#pragma once
// Handing work to the GTK main loop from any thread.
#include <chrono>
#include <functional>
#include <optional>

namespace kav::gtk {

// Runs `fn` on the main loop's thread, later (never inline).
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for it, at most `timeout`; inline when already
// there. False when it did not run in time.
bool run_on_main(const std::function<void()>& fn, std::chrono::milliseconds timeout = std::chrono::seconds(5));

bool on_main_thread();
void remember_main_thread();

}  // namespace kav::gtk
