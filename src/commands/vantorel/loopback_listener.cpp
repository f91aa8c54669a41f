// The one-shot loopback listener that receives the browser's return.
#include "commands/vantorel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/logging.hpp"

namespace kav {

namespace {

// Real-time slice between checks of the deadline and the stop request. The deadlines
// themselves are measured on the injected clock.
constexpr int kPollSliceMs = 25;


// A single send may accept only part of the data, so the loop drops what was taken and goes on
// with the rest. MSG_NOSIGNAL matters because writing to a closed connection would otherwise raise
// SIGPIPE, which by default ends the process.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away: not a failure of the sign-in
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// write_http_response: one complete answer, then the sending direction is shut down.
void write_http_response(int fd, std::string_view status, std::string_view body) {
  write_all(fd, http_response_text(status, body));
  ::shutdown(fd, SHUT_WR);
}

// Owns an accepted connection, so it is closed on every way out of a wait_for_code round,
// including the exceptions that check_wait throws in the middle of a read.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The stop is tested before the deadline, so an attempt that is both stopped and late ends as
// cancelled. The 300000 is only the figure carried by the error; the moment it is thrown depends
// on the deadline passed in.
void check_wait(Clock& clock, std::chrono::steady_clock::time_point deadline, const std::stop_token& stop) {
  if (stop.stop_requested()) throw CommandError::cancelado();
  if (clock.steady_now() >= deadline) throw CommandError::timeout(300000);
}

// Reads one request: stops at CRLFCRLF, past 16383 bytes, at the peer's close, on a read
// failure, or when one read has waited 10 s.
std::string read_callback_request(int fd, Clock& clock, std::chrono::steady_clock::time_point deadline,
                                  const std::stop_token& stop) {
  std::string buf;
  char chunk[kCallbackReadChunk];
  // The size is tested before a read, not after it, so a buffer exactly at the limit still takes
  // one more chunk and the result can be up to kCallbackReadChunk bytes longer than
  // kCallbackMaxBytes.
  while (buf.find("\r\n\r\n") == std::string::npos && buf.size() <= kCallbackMaxBytes) {
    // Restarted for each read, so the limit covers one silence and not the whole request. A peer
    // that sends a byte now and then is bounded by the size limit and the attempt's deadline.
    const auto read_started = clock.steady_now();
    bool readable = false;
    while (!readable) {
      check_wait(clock, deadline, stop);
      if (clock.steady_now() - read_started >= kCallbackReadLimit) return buf;
      pollfd p{fd, POLLIN, 0};
      int rc = ::poll(&p, 1, kPollSliceMs);
      if (rc < 0 && errno != EINTR) return buf;
      readable = rc > 0;
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // The peer's close and a failed read both return what has arrived so far; the caller
    // classifies that partial text like any other request.
    if (n <= 0) return buf;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  return buf;
}

}  // namespace

LoopbackListener::LoopbackListener() {
  // Non-blocking, because a connection can vanish between poll and accept4; a blocking accept
  // would then hang without looking at the deadline or the stop.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) throw CommandError::io(std::error_code(errno, std::system_category()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 128) != 0) {
    // errno is saved because close() may overwrite it. The explicit close is needed since a
    // destructor doesn't run for an object whose constructor throws.
    const int err = errno;
    close();
    throw CommandError::io(std::error_code(err, std::system_category()));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    close();
    throw CommandError::io(std::error_code(err, std::system_category()));
  }
  port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() { close(); }

// Setting -1 makes a second call harmless: the destructor can follow an explicit close without
// closing a descriptor number that has since been reused.
void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Serves one connection at a time until one brings the code or a refusal. Requests that are
// malformed, for another path or with the wrong state get their answer and the listening goes on,
// so a stray request can't end the attempt.
std::string LoopbackListener::wait_for_code(std::string_view state, const TextosDeVuelta& textos, Clock& clock,
                                            std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  auto log = logger(kAuthLogTarget);
  for (;;) {
    check_wait(clock, deadline, stop);
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, kPollSliceMs);
    if (rc < 0 && errno != EINTR) throw CommandError::io(std::error_code(errno, std::system_category()));
    if (rc <= 0) continue;
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      const int err = errno;
      // These errors concern one connection or an interrupted call, not the listening socket, so
      // the wait goes on; anything else ends the sign-in.
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
      throw CommandError::io(std::error_code(err, std::system_category()));
    }
    Fd guard{conn};
    // On Linux the accepted socket doesn't inherit the listener's non-blocking mode, so a send
    // could block on a browser that doesn't read. With this limit the send fails instead and
    // write_all gives up.
    timeval send_limit{static_cast<time_t>(kCallbackReadLimit.count()), 0};
    ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    const std::string raw = read_callback_request(conn, clock, deadline, stop);
    const auto outcome = classify_callback(parse_request_line(raw), state);
    switch (outcome.kind) {
      case CallbackOutcome::Kind::BadRequest:
      case CallbackOutcome::Kind::WrongState:
        write_http_response(conn, "400 Bad Request", "");
        if (outcome.kind == CallbackOutcome::Kind::WrongState)
          log->debug("panel sign-in: callback without the attempt's state refused");
        continue;
      case CallbackOutcome::Kind::NotFound:
        write_http_response(conn, "404 Not Found", "");
        continue;
      case CallbackOutcome::Kind::Refused:
        // The page is sent before the throw, while the guard still holds the connection open, so
        // the browser shows the result of a refused sign-in too.
        write_http_response(conn, "200 OK", callback_page_html(textos.error, ""));
        throw CommandError::cancelado();
      case CallbackOutcome::Kind::Code:
        write_http_response(conn, "200 OK", callback_page_html(textos.titulo, textos.cuerpo));
        return outcome.code;
    }
  }
}

}  // namespace kav
