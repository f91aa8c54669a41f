/*
 * Starts a program in a throwaway home, talks to its pages over a Unix socket with one JSON object
 * per line, and watches it from outside through X11, D-Bus and /proc. A sandbox supplies the
 * folders and environment a process is started with, and must outlive that process because its
 * destructor deletes the folders. The process id is then the key for the window, CPU and memory
 * probes. Connecting the automation comes before any script. Most waits are polls against a
 * steady-clock deadline, and each X11 or D-Bus probe gets its own connection reference and answers
 * with an empty or zero value when there is no server or bus.
 */
#include "kav_process.hpp"

#include <gio/gio.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kav::guitest {

// ---- sandbox -------------------------------------------------------------------

Sandbox::Sandbox() {
  // The random number and the test's own pid go into the folder name so that tests running side by
  // side don't share a home.
  std::random_device rd;
  root = fs::temp_directory_path() / ("kav-gui-" + std::to_string(rd()) + std::to_string(::getpid()));
  home = root / "home";
  data = root / "data";
  config = root / "config";
  runtime = root / "run";
  for (const auto& d : {home, data, config, runtime}) fs::create_directories(d);
  // The XDG rules want the runtime folder open to its owner alone, so the mode left by the umask
  // is replaced, not added to.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // KAV_KEEP_SANDBOX counts as set with any value, even an empty one. The error_code overload
  // keeps a failed removal from throwing out of a destructor.
  if (std::getenv("KAV_KEEP_SANDBOX") == nullptr) fs::remove_all(root, ec);
}

void Sandbox::store_config(const Json& config_value) const {
  // The folder is made here, as the constructor stops at the data folder above it. The stream is a
  // temporary, closed at the end of its statement, so the file is complete on return and a program
  // started next reads all of it.
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "kav-config.json") << Json{{"config", config_value}}.dump();
}

std::map<std::string, std::string> Sandbox::env() const {
  // These entries are laid over the test's own environment by Process, so variables not named
  // here, such as DISPLAY, still reach the program.
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", data.string()},
          {"XDG_CONFIG_HOME", config.string()},
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"XDG_RUNTIME_DIR", runtime.string()},
          {"KAV_KEYRING", "memory"},
          {"NO_COLOR", "1"},
          // The accessibility bridge makes synchronous calls on every input event; an
          // unresponsive registry in a bare test session would stall the program.
          {"NO_AT_BRIDGE", "1"}};
}

// ---- process ---------------------------------------------------------------------

extern "C" char** environ;

// Everything that allocates memory is done before the fork. In a test process with several threads
// the child may only make async-signal-safe calls until it executes the program.
Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const fs::path& log_path)
    : log_path_(log_path) {
  // A map keeps one value per name, so the entries of env replace inherited ones instead of
  // standing beside them as duplicates.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : merged) env_text.push_back(k + "=" + v);
  // Both arrays hold pointers into the strings of env_text and all_args. Those vectors must not
  // grow or be destroyed before execve, and each array has to end with a null pointer.
  std::vector<char*> envp, argv;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> all_args = {program};
  all_args.insert(all_args.end(), args.begin(), args.end());
  for (auto& s : all_args) argv.push_back(s.data());
  argv.push_back(nullptr);
  // O_CLOEXEC closes this descriptor in the new program, while the copies that dup2 puts on 1 and
  // 2 stay open. O_TRUNC means the log holds only this run.
  int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("cannot open " + log_path.string());
  pid_ = ::fork();
  // The child leads a process group of its own, which lets the destructor kill its helpers with it
  // through a negative pid. When execve fails the child leaves with 127, so a bad path shows up as
  // an exit status and not as an exception.
  if (pid_ == 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setpgid(0, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  // The log descriptor is closed before this check so that a failed fork doesn't leak it.
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

// Asks with SIGTERM first and gives 5 seconds. Only a process that outlives them has its whole
// group killed.
Process::~Process() {
  if (alive()) {
    terminate();
    if (!wait(std::chrono::seconds(5))) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      // Collects the killed process, which would otherwise stay a zombie for as long as the test
      // runs.
      wait(std::chrono::seconds(5));
    }
  }
}

// This is also where the exit is collected, so it changes state. Once waitpid has returned the pid
// the kernel may give it to another process; the saved status_ therefore answers every later call
// without asking again.
bool Process::alive() {
  if (status_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // A normal exit keeps its code and a signal becomes 128 plus its number: an end by SIGTERM,
    // 15, reads as 143.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return r == 0;
}

// The state is looked at before the deadline, so a zero timeout still reports a process that has
// already ended.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (alive()) {
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

void Process::terminate() {
  // Going through alive() keeps the signal from reaching a stranger that was given the pid after
  // the exit was collected.
  if (alive()) ::kill(pid_, SIGTERM);
}

std::string Process::log() const {
  std::ifstream in(log_path_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the whole log again on each pass, so text written before the call counts too. With a zero
// timeout it answers false without reading.
bool Process::wait_for_log(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// ---- automation ------------------------------------------------------------------

Automation::~Automation() {
  if (fd_ >= 0) ::close(fd_);
}

bool Automation::connect(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // Each try takes a new socket, closed again if the program isn't listening yet; fd_ is set
    // only on success.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte less than the array is copied, and addr starts zeroed, so the path ends in a null
    // byte.
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      fd_ = fd;
      return true;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Json Automation::eval(const std::string& script, const std::string& window) {
  return request(Json{{"window", window}, {"script", script}});
}

Json Automation::tab_geometry(const std::string& label) {
  // The geometry flag travels with an empty script, so the request keeps the same shape as eval's.
  return request(Json{{"window", label}, {"script", ""}, {"geometry", true}});
}

Json Automation::dialogs() { return request(Json{{"dialogs", true}}); }

void Automation::drop_files(const std::vector<std::string>& paths, const std::string& window) {
  request(Json{{"window", window}, {"drop", paths}});
}

// One exchange at a time: the request is sent as a line and the call blocks until a full line
// comes back. Answers are matched to requests by order alone, so two threads must not share a
// connection.
Json Automation::request(const Json& request) {
  if (fd_ < 0) throw std::runtime_error("automation: not connected");
  // dump() without an indent writes line breaks inside strings as escapes, so a script of several
  // lines still travels as one line.
  std::string line = request.dump() + "\n";
  // MSG_NOSIGNAL turns a closed peer into an error here; the default SIGPIPE would end the test
  // process.
  if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("automation: send failed");
  for (;;) {
    // An answer can arrive in pieces or with bytes after its newline. The buffer is a member so
    // that what follows the newline is kept for the next call.
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      Json answer = Json::parse(buffer_.substr(0, nl));
      buffer_.erase(0, nl + 1);
      // An answer without "ok" counts as a failure. Its line has already left the buffer, so the
      // connection can be used again after this throw.
      if (!answer.value("ok", false)) throw std::runtime_error("script failed: " + answer.value("error", std::string()));
      return answer["value"];
    }
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Zero means the program closed the connection, a negative value that the read failed; both
    // end the request.
    if (n <= 0) throw std::runtime_error("automation: connection closed");
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

bool Automation::wait_until(const std::string& condition, std::chrono::milliseconds timeout,
                            const std::string& window) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    try {
      // Only the JSON value true ends the wait. A script that returns 1 or a non-empty string is
      // asked again until the deadline, so conditions turn their result into a boolean with !! or
      // a comparison.
      if (eval(condition, window) == Json(true)) return true;
    } catch (const std::exception&) {
      // the page may be between documents
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// ---- X11 ---------------------------------------------------------------------------

namespace {

// A window listed a moment ago may be gone when its properties are read (a dialog closing, a
// menu unmapped): Xlib's default answer to that is to end the test process. Such a window is
// simply not there; any other error is still said.
int on_x_error(Display* d, XErrorEvent* e) {
  // XGetWindowAttributes also asks for the geometry, which reports a vanished window as
  // BadDrawable and not BadWindow, hence both codes. Xlib ignores the return value; the failed
  // call itself then reports failure to its caller.
  if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
  char text[256] = {};
  XGetErrorText(d, e->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, e->request_code);
  return 0;
}

// Holds one connection for the length of a scope. d is null when no X server can be reached, and
// users test it before any other call.
struct Display_ {
  Display* d = [] {
    // A function-local static installs the handler once for the whole process, before the first
    // connection is opened.
    static const bool handled = (XSetErrorHandler(on_x_error), true);
    (void)handled;
    return XOpenDisplay(nullptr);
  }();
  ~Display_() {
    if (d != nullptr) XCloseDisplay(d);
  }
};

std::optional<unsigned long> cardinal(Display* d, Window w, const char* name) {
  // True asks for an existing atom only. If no client has ever named it, no window can carry the
  // property and the answer is nullopt.
  Atom atom = XInternAtom(d, name, True);
  if (atom == None) return std::nullopt;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  // Reads a single item. Xlib hands over 32-bit properties as an array of longs, which is why the
  // data is read as unsigned long even where a long has 64 bits.
  if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data != nullptr && n == 1)
    out = *reinterpret_cast<unsigned long*>(data);
  if (data != nullptr) XFree(data);
  return out;
}

std::string utf8_title(Display* d, Window w) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", True), utf8 = XInternAtom(d, "UTF8_STRING", True);
  std::string out;
  if (net_name != None && utf8 != None) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // The length is counted in units of 4 bytes, so up to 4096 bytes of title are read. For 8-bit
    // data n is a count of bytes.
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
        data != nullptr)
      out.assign(reinterpret_cast<char*>(data), n);
    if (data != nullptr) XFree(data);
  }
  return out;
}

// Walks the window tree depth first, adding a parent before its children. It goes on below a match
// as well, since a window of the process can hold others that carry the pid.
void collect(Display* d, Window w, pid_t pid, std::vector<XWindowInfo>& out) {
  if (auto p = cardinal(d, w, "_NET_WM_PID"); p && static_cast<pid_t>(*p) == pid) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, w, &attrs)) {
      out.push_back(XWindowInfo{w, utf8_title(d, w), attrs.width, attrs.height, attrs.map_state == IsViewable});
    }
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  // A window that vanished makes the query fail, and its branch is left out while the walk goes
  // on.
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) collect(d, children[i], pid, out);
    if (children != nullptr) XFree(children);
  }
}

}  // namespace

std::vector<XWindowInfo> x_windows_of(pid_t pid) {
  Display_ x;
  std::vector<XWindowInfo> out;
  if (x.d == nullptr) return out;
  collect(x.d, DefaultRootWindow(x.d), pid, out);
  return out;
}

// A width of 0 matches any width; another value tells apart windows with the same title. The first
// match in tree order wins.
std::optional<XWindowInfo> x_window_titled(pid_t pid, const std::string& title, int width) {
  for (const auto& w : x_windows_of(pid))
    if (w.title == title && (width == 0 || w.width == width)) return w;
  return std::nullopt;
}

bool x_request_close(unsigned long window) {
  Display_ x;
  if (x.d == nullptr) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(x.d, "WM_PROTOCOLS", False);
  // Format 32 says that the data is read as longs, the protocol atom first and the time second.
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x.d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. Success means
  // it was sent, not that the window closed.
  const bool ok = XSendEvent(x.d, window, False, NoEventMask, &ev) != 0;
  XFlush(x.d);
  return ok;
}

bool x_focus_nothing() {
  Display_ x;
  if (x.d == nullptr) return false;
  XSetInputFocus(x.d, None, RevertToNone, CurrentTime);
  // XSync waits until the server has handled the request, so the focus has already moved when this
  // returns.
  XSync(x.d, False);
  return true;
}

bool x_is_viewable(unsigned long window) {
  Display_ x;
  if (x.d == nullptr) return false;
  XWindowAttributes attrs;
  return XGetWindowAttributes(x.d, window, &attrs) && attrs.map_state == IsViewable;
}

std::pair<std::string, std::string> x_class(unsigned long window) {
  Display_ x;
  if (x.d == nullptr) return {};
  XClassHint hint{};
  // A window without WM_CLASS, or one that is gone, gives two empty strings.
  if (XGetClassHint(x.d, window, &hint) == 0) return {};
  std::pair<std::string, std::string> out{hint.res_name != nullptr ? hint.res_name : "", hint.res_class != nullptr ? hint.res_class : ""};
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return out;
}

std::vector<std::pair<unsigned long, unsigned long>> x_icon_sizes(unsigned long window) {
  Display_ x;
  std::vector<std::pair<unsigned long, unsigned long>> out;
  if (x.d == nullptr) return out;
  Atom atom = XInternAtom(x.d, "_NET_WM_ICON", True);
  if (atom == None) return out;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  // The length limit is 4194304 items of 32 bits, so a set of large icons comes in one read.
  if (XGetWindowProperty(x.d, window, atom, 0, 1 << 22, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data != nullptr) {
    // Format 32 comes as longs: width, height, then width × height pixels, for each icon.
    const auto* v = reinterpret_cast<const unsigned long*>(data);
    // A 16 × 16 icon takes 2 + 256 = 258 items, so the next one starts at index 258. A 48 × 48
    // icon there needs 2306 more and fits only if n is at least 2564.
    for (unsigned long i = 0; i + 2 <= n;) {
      const unsigned long w = v[i], h = v[i + 1];
      // Stops at an empty size or at an icon whose pixels would run past the data, keeping the
      // sizes found so far.
      if (w == 0 || h == 0 || i + 2 + w * h > n) break;
      out.emplace_back(w, h);
      i += 2 + w * h;
    }
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::pair<int, int> x_origin(unsigned long window) {
  Display_ x;
  if (x.d == nullptr) return {0, 0};
  int rx = 0, ry = 0;
  Window child;
  // Translates the window's own (0, 0) into root coordinates, so the result holds even when a
  // window manager has put the window inside a frame.
  XTranslateCoordinates(x.d, window, DefaultRootWindow(x.d), 0, 0, &rx, &ry, &child);
  return {rx, ry};
}

std::pair<int, int> x_size(unsigned long window) {
  Display_ x;
  if (x.d == nullptr) return {0, 0};
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(x.d, window, &attrs)) return {0, 0};
  return {attrs.width, attrs.height};
}

// ---- tray menu over D-Bus ------------------------------------------------------------

namespace {

struct MenuItem {
  int id;
  std::string label;
};

std::optional<std::string> app_bus_owner(GDBusConnection* bus) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner",
                                            g_variant_new("(s)", "com.vantorel.kav"), G_VARIANT_TYPE("(s)"),
                                            G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  if (r == nullptr) return std::nullopt;
  const char* owner = nullptr;
  // "&s" lends a pointer into the reply, so the text is copied before the reply is released.
  g_variant_get(r, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(r);
  return out;
}

// Where the tray item says its menu is, as a panel reads it.
std::optional<std::string> menu_path(GDBusConnection* bus, const std::string& owner) {
  GVariant* r = g_dbus_connection_call_sync(bus, owner.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                            "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  if (r == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(r, "(v)", &value);
  std::optional<std::string> out;
  // A value of another type than an object path counts as no menu.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) out = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(r);
  return out;
}

std::vector<MenuItem> menu_items(GDBusConnection* bus, const std::string& owner, const std::string& path) {
  std::vector<MenuItem> out;
  const char* props[] = {"label", nullptr};
  // Asks from the root entry, 0, with unlimited depth, -1, and for the label property only. The
  // reply holds a revision number and then the layout: id, properties, children.
  GVariant* r = g_dbus_connection_call_sync(bus, owner.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                            g_variant_new("(ii^as)", 0, -1, props), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            3000, nullptr, nullptr);
  if (r == nullptr) return out;
  GVariant* layout = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  // Only the root's direct children are read, so entries inside submenus aren't listed. Each child
  // comes boxed in a variant and is opened first.
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* item = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(item, 0, "i", &id);
    properties = g_variant_get_child_value(item, 1);
    // An entry without a label, such as a separator, keeps the empty text and still takes its
    // place in the list.
    const char* label = "";
    g_variant_lookup(properties, "label", "&s", &label);
    out.push_back({id, label});
    g_variant_unref(properties);
    g_variant_unref(item);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

}  // namespace

std::vector<std::string> tray_menu_labels() {
  std::vector<std::string> out;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return out;
  if (auto owner = app_bus_owner(bus))
    if (auto path = menu_path(bus, *owner))
      for (const auto& item : menu_items(bus, *owner, *path)) out.push_back(item.label);
  g_object_unref(bus);
  return out;
}

bool tray_menu_click(const std::string& label) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  bool clicked = false;
  auto owner = app_bus_owner(bus);
  // The name's owner and the menu path are looked up on each click, and so are the ids below, so a
  // menu rebuilt since the last call is met with its present ids.
  auto path = owner ? menu_path(bus, *owner) : std::nullopt;
  if (path) {
    for (const auto& item : menu_items(bus, *owner, *path)) {
      if (item.label != label) continue;
      GVariant* r = g_dbus_connection_call_sync(
          bus, owner->c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
          g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
          3000, nullptr, nullptr);
      // A click counts only when the program answered the call; an error or a 3 second timeout
      // leaves it false. Only the first entry with the label is tried.
      if (r != nullptr) {
        g_variant_unref(r);
        clicked = true;
      }
      break;
    }
  }
  g_object_unref(bus);
  return clicked;
}

// ---- processes ---------------------------------------------------------------------

namespace {

// CPU time (user + system, in clock ticks) of a process.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program's name stands in parentheses and may itself hold spaces or parentheses, so fields
  // are counted from the last closing one.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  // The text left starts at field 3, the state, so the counter starts there too; 14 and 15 are the
  // user and system times in proc's own numbering.
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::atol(f.c_str());
    if (i == 15) {
      stime = std::atol(f.c_str());
      break;
    }
  }
  return utime + stime;
}

}  // namespace

double cpu_seconds(pid_t pid) { return static_cast<double>(cpu_ticks(pid)) / static_cast<double>(sysconf(_SC_CLK_TCK)); }

double cpu_percent_over(pid_t pid, std::chrono::milliseconds period) {
  std::map<pid_t, long> before;
  for (pid_t p : process_tree(pid)) before[p] = cpu_ticks(p);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(period);
  long used = 0;
  // The tree is listed again: a process born during the period counts from zero, and one that has
  // ended drops out along with what it used.
  for (pid_t p : process_tree(pid)) used += cpu_ticks(p) - (before.count(p) ? before[p] : 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The time really slept is the divisor. With 100 ticks a second, 50 ticks over 2 s give 100 × 50
  // / 100 / 2 = 25 percent; several busy cores can take it above 100.
  return 100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

std::optional<double> cpu_percent_at_rest(pid_t pid, Automation& page, std::chrono::milliseconds period) {
  if (!x_focus_nothing() || !page.wait_until("return !document.hasFocus()", std::chrono::seconds(10))) return std::nullopt;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return cpu_percent_over(pid, period);
}

std::vector<pid_t> process_tree(pid_t pid) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> out = {pid};
  // Repeats until a pass adds nothing. The map is ordered by pid, and a child can have a lower
  // number than its parent once pids wrap around, so one pass may not reach every descendant.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [child, p] : parent) {
      if (std::find(out.begin(), out.end(), p) != out.end() && std::find(out.begin(), out.end(), child) == out.end()) {
        out.push_back(child);
        grew = true;
      }
    }
  }
  return out;
}

long pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    // The colon in the prefix keeps out the finer lines such as Pss_Anon. A process that is gone
    // or can't be read gives 0.
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  }
  return 0;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  char out[64];
  std::snprintf(out, sizeof out, "%.2f %.2f %.2f", a, b, c);
  return out;
}

}  // namespace kav::guitest
