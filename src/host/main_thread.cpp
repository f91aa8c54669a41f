#include "host/main_thread.hpp"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kav::gtk {

namespace {
std::thread::id g_main_id;

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void remember_main_thread() { g_main_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

bool run_on_main(const std::function<void()>& fn, std::chrono::milliseconds timeout) {
  if (on_main_thread()) {
    fn();
    return true;
  }
  // A caller that stops waiting withdraws the task if the main loop has not reached it, so
  // an answer of "not in time" means nothing was done; a task already running is waited
  // for, so an answer never comes before the change it reports.
  enum class Stage { Queued, Running, Done, Withdrawn };
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    Stage stage = Stage::Queued;
  };
  auto shared = std::make_shared<Shared>();
  // The posted copy owns the function: the caller's stack may be gone when the loop drops it.
  auto task = std::make_shared<std::function<void()>>(fn);
  post_to_main([shared, task] {
    {
      std::lock_guard l(shared->mu);
      if (shared->stage == Stage::Withdrawn) return;
      shared->stage = Stage::Running;
    }
    struct Finish {
      Shared& s;
      ~Finish() {
        std::lock_guard l(s.mu);
        s.stage = Stage::Done;
        s.cv.notify_all();
      }
    } finish{*shared};
    (*task)();
  });
  std::unique_lock l(shared->mu);
  if (shared->cv.wait_for(l, timeout, [&] { return shared->stage == Stage::Done; })) return true;
  if (shared->stage == Stage::Queued) {
    shared->stage = Stage::Withdrawn;
    return false;
  }
  shared->cv.wait(l, [&] { return shared->stage == Stage::Done; });
  return true;
}

std::string run_on_main_checked(std::function<std::string()> fn, std::chrono::milliseconds timeout) {
  // The answer lives in shared state, so a task that runs after the caller gave up writes
  // into memory that is still there.
  auto answer = std::make_shared<std::string>();
  if (!run_on_main([fn = std::move(fn), answer] { *answer = fn(); }, timeout))
    return "the main thread did not answer in time";
  return *answer;
}

}  // namespace kav::gtk
