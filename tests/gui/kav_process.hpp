#pragma once
// Drives the real `kav` executable for GUI tests and benchmarks: starts it in a private
// home, talks to its pages through the automation socket, and finds its X11 windows.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kav::guitest {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A private home with XDG folders under one temporary directory.
struct Sandbox {
  Sandbox();
  ~Sandbox();
  fs::path root, home, data, config, runtime;
  fs::path data_dir() const { return data / "com.vantorel.kav"; }
  // Writes kav-config.json with {"config": config}.
  void store_config(const Json& config) const;
  std::map<std::string, std::string> env() const;
};

class Process {
 public:
  // Starts `program` with `args`, the sandbox environment plus `extra`; stdout and stderr
  // go to `log_path`.
  Process(const std::string& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const fs::path& log_path);
  ~Process();
  pid_t pid() const { return pid_; }
  bool alive();
  // Waits for the exit; nullopt on timeout. Exit status, or 128+signal.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void terminate();
  std::string log() const;
  // Waits until the log holds `text`.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  pid_t pid_ = -1;
  fs::path log_path_;
  std::optional<int> status_;
};

// One connection to the automation socket.
class Automation {
 public:
  explicit Automation(fs::path socket) : socket_(std::move(socket)) {}
  ~Automation();
  // Connects, retrying until `timeout`.
  bool connect(std::chrono::milliseconds timeout);
  // Runs the body of an async function in the page's world of `window`; throws
  // std::runtime_error when the script fails.
  Json eval(const std::string& script, const std::string& window = "main");
  // Where the browser tab `label` is in the main window's layout pixels:
  // {x, y, w, h, visible, scale}, or null when there is no such tab.
  Json tab_geometry(const std::string& label);
  // The program's native dialogs open now: [{title, buttons: [labels], background: "#rrggbb",
  // file_chooser}].
  Json dialogs();
  // Drops the files on the window as the pointer would (the window then lets its page read them).
  void drop_files(const std::vector<std::string>& paths, const std::string& window = "main");
  // Polls `condition` (a script answering true/false) until it holds.
  bool wait_until(const std::string& condition, std::chrono::milliseconds timeout, const std::string& window = "main");

 private:
  Json request(const Json& request);
  fs::path socket_;
  int fd_ = -1;
  std::string buffer_;
};

// X11 windows of one process.
struct XWindowInfo {
  unsigned long id = 0;
  std::string title;
  int width = 0, height = 0;
  bool viewable = false;
};
std::vector<XWindowInfo> x_windows_of(pid_t pid);
std::optional<XWindowInfo> x_window_titled(pid_t pid, const std::string& title, int width);
// Asks the window to close the way a window manager does (WM_DELETE_WINDOW).
bool x_request_close(unsigned long window);
bool x_is_viewable(unsigned long window);
// The window's WM_CLASS: its instance name and its class.
std::pair<std::string, std::string> x_class(unsigned long window);
// The sizes of the icons the window carries in _NET_WM_ICON (width, height), largest last.
std::vector<std::pair<unsigned long, unsigned long>> x_icon_sizes(unsigned long window);
// Takes the keyboard focus away from every window, as switching to another program does.
bool x_focus_nothing();
// The window's top-left corner on the screen.
std::pair<int, int> x_origin(unsigned long window);
// The window's inner size as the X server has it.
std::pair<int, int> x_size(unsigned long window);

// Labels of the tray menu's entries as the running instance exports them over D-Bus,
// and a click on one of them (the way a panel delivers it).
std::vector<std::string> tray_menu_labels();
bool tray_menu_click(const std::string& label);

// Every process whose parent chain leads to `pid`, including `pid`.
std::vector<pid_t> process_tree(pid_t pid);
// Proportional set size in KiB (resident memory with shared pages split fairly).
long pss_kib(pid_t pid);
// CPU time (user + system) `pid` alone has used so far, in seconds.
double cpu_seconds(pid_t pid);
// CPU used by `pid` and every process under it over `period`, in percent of one core.
double cpu_percent_over(pid_t pid, std::chrono::milliseconds period);
// The same once no window has the focus, as when the user has switched to another program:
// the page must have seen the focus go, then settles 2 s. Nothing when it never saw it.
std::optional<double> cpu_percent_at_rest(pid_t pid, Automation& page, std::chrono::milliseconds period);
// The machine's load averages over 1, 5 and 15 minutes, "a.aa b.bb c.cc".
std::string load_average();

}  // namespace kav::guitest
