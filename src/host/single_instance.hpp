#pragma once
// One instance per user without a session bus: a lock file decides which process is
// the running one, and a unix socket beside it carries a second start's arguments.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace kav::gtk {

class InstanceLock {
 public:
  using OnSecond = std::function<void(std::vector<std::string> args, std::string cwd)>;
  // The lock, or nullptr when another process holds it.
  static std::unique_ptr<InstanceLock> acquire(const std::filesystem::path& data_dir);
  // Hands a second start to the running instance; waits at most a few seconds.
  static bool notify_running(const std::filesystem::path& data_dir, const std::vector<std::string>& args,
                             const std::string& cwd);
  // Starts listening on the main loop; `on_second` runs on the main thread.
  void serve(OnSecond on_second);
  ~InstanceLock();

  static std::filesystem::path socket_path(const std::filesystem::path& data_dir);

 private:
  InstanceLock(int fd, std::filesystem::path socket) : fd_(fd), socket_(std::move(socket)) {}
  static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);
  int fd_;
  std::filesystem::path socket_;
  GSocketService* service_ = nullptr;
  OnSecond on_second_;
};

}  // namespace kav::gtk
