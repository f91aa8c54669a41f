// The updater facility of the main window's page: the check and the download-and-install
// run on a thread of their own; progress reaches the page as "updater:progreso" events
// ({evento: "inicio", longitud?}, {evento: "progreso", trozo}, {evento: "fin"}).
#include <atomic>
#include <chrono>
#include <thread>

#include "host/host.hpp"
#include "base/logging.hpp"
#include "host/main_thread.hpp"
#include "commands/updater/updater.hpp"

namespace kav::gtk {

namespace {
auto log() { return logger("ostrel_desktop_lib::updater"); }
constexpr std::uint64_t kProgressBytes = 64 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
}  // namespace

struct UpdaterFacility {
  struct Job {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mu;
  std::optional<updater::Update> found;
  std::optional<updater::Installed> installed;
  bool installing = false;
  std::vector<Job> jobs;  // declared last: stopped and joined first
};

namespace {

using Reply = std::function<void(bool, Json)>;

// Runs `work` on a thread of its own; the reply goes back through the main loop, unless
// the Host has gone meanwhile. Checks may overlap (the page and the settings both ask); an
// install runs alone.
void start(std::shared_ptr<UpdaterFacility> f, Reply reply, std::function<Json(std::stop_token)> work, bool install) {
  std::lock_guard l(f->mu);
  if (install && f->installing) {
    reply(false, Json("ya hay una instalación en curso"));
    return;
  }
  if (install) f->installing = true;
  // Threads that have ended are joined here, at once.
  std::erase_if(f->jobs, [](UpdaterFacility::Job& j) { return j.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<UpdaterFacility> weak = f;
  std::jthread thread([weak, done, install, reply = std::move(reply), work = std::move(work)](std::stop_token stop) {
    bool ok = true;
    Json value;
    try {
      value = work(stop);
    } catch (const std::exception& e) {
      ok = false;
      value = std::string(e.what());
      log()->warn("actualizador: {}", e.what());
    }
    if (install) {
      if (auto f = weak.lock()) {
        std::lock_guard l(f->mu);
        f->installing = false;
      }
    }
    post_to_main([weak, reply, ok, value] {
      if (weak.lock()) reply(ok, value);
    });
    done->store(true);
  });
  f->jobs.push_back({done, std::move(thread)});
}

}  // namespace

void Host::updater_check(Reply reply) {
  if (!updater_) updater_ = std::make_shared<UpdaterFacility>();
  auto settings = updater::settings_from_build(context_.version);
  std::weak_ptr<UpdaterFacility> weak = updater_;
  start(updater_, std::move(reply), [weak, settings](std::stop_token stop) -> Json {
    auto found = updater::check(settings, stop);
    if (auto f = weak.lock()) {
      std::lock_guard l(f->mu);
      f->found = found;
    }
    if (!found) {
      log()->info("sin actualizaciones: {} es la versión más reciente", settings.current_version);
      return nullptr;
    }
    log()->info("actualización disponible: {}", found->version);
    Json answer = {{"version", found->version}};
    if (!found->notes.empty()) answer["notes"] = found->notes;
    if (!found->date.empty()) answer["date"] = found->date;
    return answer;
  }, false);
}

void Host::updater_download_and_install(Reply reply) {
  if (!updater_) updater_ = std::make_shared<UpdaterFacility>();
  auto settings = updater::settings_from_build(context_.version);
  std::weak_ptr<UpdaterFacility> weak = updater_;
  const std::filesystem::path data_dir = services_->data_dir;
  Host* host = this;
  auto send = [weak, host](Json payload) {
    post_to_main([weak, host, payload = std::move(payload)] {
      if (weak.lock()) host->deliver_event(std::string("main"), "updater:progreso", payload);
    });
  };
  start(updater_, std::move(reply), [weak, settings, data_dir, send](std::stop_token stop) -> Json {
    std::optional<updater::Update> update;
    if (auto f = weak.lock()) {
      std::lock_guard l(f->mu);
      update = f->found;
    }
    if (!update) update = updater::check(settings, stop);
    if (!update) throw updater::Error("no hay ninguna actualización disponible");

    // Chunks are gathered so that a fast download does not flood the page with events.
    std::uint64_t pending = 0;
    auto last = std::chrono::steady_clock::now();
    updater::Progress progress;
    progress.started = [&](std::optional<std::uint64_t> length) {
      Json p = {{"evento", "inicio"}};
      if (length) p["longitud"] = *length;
      send(p);
    };
    progress.chunk = [&](std::uint64_t n) {
      pending += n;
      const auto now = std::chrono::steady_clock::now();
      if (pending >= kProgressBytes || now - last >= kProgressInterval) {
        send(Json{{"evento", "progreso"}, {"trozo", pending}});
        pending = 0;
        last = now;
      }
    };
    updater::Installed done = updater::download_and_install(settings, *update, progress, stop);
    if (pending > 0) send(Json{{"evento", "progreso"}, {"trozo", pending}});
    updater::remember_pending_install(data_dir, done);
    if (auto f = weak.lock()) {
      std::lock_guard l(f->mu);
      f->installed = done;
      f->found.reset();
    }
    send(Json{{"evento", "fin"}});
    return nullptr;
  }, true);
}

std::optional<std::pair<std::string, std::string>> Host::installed_update() const {
  if (!updater_) return std::nullopt;
  std::lock_guard l(updater_->mu);
  if (!updater_->installed) return std::nullopt;
  return std::make_pair(updater_->installed->program.string(), updater_->installed->backup.string());
}

}  // namespace kav::gtk
