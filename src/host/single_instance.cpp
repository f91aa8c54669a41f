/*
 * Lets one process own a data folder and passes later starts on to it. An flock taken in acquire
 * picks the owner, which then calls serve to listen on a unix socket; a start that gets nullptr
 * can use notify_running instead. Both sides work out the same socket path from the data folder.
 * The sender writes its folder and arguments, closes its writing half and waits for one byte,
 * which on_incoming sends after the handler has returned.
 */
#include "host/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logging.hpp"
#include "platform/files.hpp"

namespace kav::gtk {

namespace fs = std::filesystem;

fs::path InstanceLock::socket_path(const fs::path& data_dir) {
  // Socket paths are short on Linux; name the socket after the data folder it guards.
  gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, data_dir.c_str(), -1);
  // Sixteen hex digits make the name 25 characters however long the folder is. The hash is of the
  // path's text, so "/a/b" and "/a/b/" give different sockets, and both processes must spell the
  // folder alike.
  std::string name = "kav-" + std::string(hash).substr(0, 16) + ".sock";
  g_free(hash);
  fs::path dir = fs::path(g_get_user_runtime_dir()) / "com.vantorel.kav";
  std::error_code ec;
  fs::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  return dir / name;
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const fs::path& data_dir) {
  platform::make_private_folder(data_dir);
  const fs::path lock = data_dir / ".instance.lock";
  // O_CLOEXEC keeps the descriptor out of programs started from here; one that inherited it would
  // hold the lock after this process ends.
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    logger("ostrel_desktop_lib")->warn("no se pudo abrir el cerrojo de instancia {}: {}", lock.string(),
                                       std::strerror(errno));
    // With no lock file the program still starts, as an instance with fd -1 that holds no lock.
    return std::unique_ptr<InstanceLock>(new InstanceLock(-1, socket_path(data_dir)));
  }
  // Does not wait for the holder. The kernel drops the lock when its process ends, so a leftover
  // file blocks nobody.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd, socket_path(data_dir)));
}

bool InstanceLock::notify_running(const fs::path& data_dir, const std::vector<std::string>& args,
                                  const std::string& cwd) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 5);
  GSocketAddress* address = g_unix_socket_address_new(socket_path(data_dir).c_str());
  GError* err = nullptr;
  GSocketConnection* conn = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &err);
  g_object_unref(address);
  g_object_unref(client);
  if (conn == nullptr) {
    g_clear_error(&err);
    return false;
  }
  // cwd, then the arguments, each ended by NUL; then wait for the one-byte answer.
  std::string message = cwd + '\0';
  // Folder "/d" with arguments "" and "a" is sent as "/d", NUL, NUL, "a", NUL, so empty arguments
  // survive.
  for (const auto& a : args) message += a + '\0';
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  // Closing the writing half is what ends the reader's loop; without it the reader would stop only
  // at its own timeout.
  bool ok = g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, &err) &&
            g_socket_shutdown(g_socket_connection_get_socket(conn), FALSE, TRUE, &err);
  char ack = 0;
  if (ok) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
    ok = g_input_stream_read(in, &ack, 1, nullptr, &err) == 1;
  }
  g_clear_error(&err);
  g_object_unref(conn);
  return ok;
}

void InstanceLock::serve(OnSecond on_second) {
  // Stored before the service starts, so the first connection already finds it.
  on_second_ = std::move(on_second);
  ::unlink(socket_.c_str());
  service_ = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socket_.c_str());
  GError* err = nullptr;
  // A failure is only logged: the program runs on, but second starts cannot reach it.
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err)) {
    logger("ostrel_desktop_lib")->warn("no se pudo escuchar a segundas instancias en {}: {}", socket_.string(),
                                       err != nullptr ? err->message : "?");
    g_clear_error(&err);
  }
  ::chmod(socket_.c_str(), 0600);
  g_object_unref(address);
  g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
  g_socket_service_start(service_);
}

gboolean InstanceLock::on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer self) {
  auto* lock = static_cast<InstanceLock*>(self);
  // Messages are tiny; read them to the end with a short timeout so a stuck peer cannot
  // hold the main loop.
  GSocket* socket = g_socket_connection_get_socket(conn);
  g_socket_set_timeout(socket, 2);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
  std::string message;
  char buf[4096];
  for (;;) {
    // Zero is the peer's end of writing, negative an error or the timeout; both go on with what
    // has arrived.
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    message.append(buf, static_cast<std::size_t>(n));
    // Checked after appending, so a message can reach 1 MiB plus one buffer before reading stops.
    if (message.size() > 1 << 20) break;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < message.size()) {
    auto end = message.find('\0', start);
    // A last part without its NUL runs to the end of the message.
    if (end == std::string::npos) end = message.size();
    parts.push_back(message.substr(start, end - start));
    start = end + 1;
  }
  std::string cwd = parts.empty() ? std::string() : parts.front();
  // An empty message has no first part to skip, and begin() + 1 would pass the end.
  std::vector<std::string> args(parts.empty() ? parts.end() : parts.begin() + 1, parts.end());
  // Runs before the answer is sent, so a handler slower than the sender's five-second timeout
  // makes notify_running return false.
  if (lock->on_second_) lock->on_second_(std::move(args), std::move(cwd));
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  g_output_stream_write_all(out, "1", 1, nullptr, nullptr, nullptr);
  return TRUE;
}

// The lock goes last: once it is free another process may create a socket at the same path, and
// the unlink here must not remove that one.
InstanceLock::~InstanceLock() {
  if (service_ != nullptr) {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    ::unlink(socket_.c_str());
  }
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kav::gtk
