/*
 * Answers HTTP requests over raw sockets with scripted misbehaviour. One acceptor thread polls the
 * listening socket and starts a worker thread per connection; the worker reads a single request,
 * logs it under its "METHOD /path" key, copies the matching behaviour and writes it out. The mutex
 * guards the routes, the logs, the open sockets and the killed/life state, while the condition
 * variable wakes those waiting for a request or for a kill. Answers are written without holding
 * the mutex, so a slow one doesn't block the rest.
 */
#include "hostile_agent.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace kav::test {

namespace {

std::string route_key(const std::string& method, const std::string& path) { return method + " " + path; }

// Writes all of `data`; false once the peer is gone.
bool send_all(int fd, std::string_view data) {
  // send() may take only part of the data, so the loop drops what went out and offers the rest.
  // MSG_NOSIGNAL matters: without it, writing to a closed peer would raise SIGPIPE and end the
  // whole test process.
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string lower(std::string s) {
  // The unsigned char cast is needed because tolower() is undefined for negative values other than
  // EOF, which a plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Hostile Hostile::answer(int status, std::string body, std::string content_type,
                        std::vector<std::pair<std::string, std::string>> headers) {
  Hostile h;
  h.status = status;
  h.body = std::move(body);
  h.content_type = std::move(content_type);
  h.headers = std::move(headers);
  return h;
}
Hostile Hostile::deep_json(std::size_t levels) {
  Hostile h;
  h.kind = Kind::DeepJson;
  h.levels = levels;
  return h;
}
// `bytes` is a threshold, not an exact size: the writer checks it between chunks, so the last
// chunk may go past it.
Hostile Hostile::huge_body(std::uint64_t bytes) {
  Hostile h;
  h.kind = Kind::HugeBody;
  h.bytes = bytes;
  return h;
}
Hostile Hostile::endless_line(std::uint64_t bytes) {
  Hostile h;
  h.kind = Kind::EndlessLine;
  h.bytes = bytes;
  h.content_type = "text/event-stream";
  return h;
}
Hostile Hostile::events(std::string text, bool hang) {
  Hostile h;
  h.kind = Kind::Events;
  h.body = std::move(text);
  h.hang = hang;
  h.content_type = "text/event-stream";
  return h;
}

Hostile Hostile::silent() {
  Hostile h;
  h.kind = Kind::Silent;
  return h;
}
Hostile Hostile::slow_head(std::chrono::milliseconds pace) {
  Hostile h;
  h.kind = Kind::SlowHead;
  h.pace = pace;
  return h;
}
Hostile Hostile::slow_body(std::chrono::milliseconds pace, std::uint64_t bytes) {
  Hostile h;
  h.kind = Kind::SlowBody;
  h.pace = pace;
  h.bytes = bytes;
  return h;
}

// Port 0 lets the kernel choose a free port. Listening starts in the constructor body, once every
// member is initialised, because it launches a thread that uses them.
HostileAgent::HostileAgent(std::string host) : host_(std::move(host)) { listen_on(0); }

HostileAgent::~HostileAgent() {
  // kill() comes first because it joins the acceptor, after which no new worker can be added to
  // the list swapped out below. The joins then run without the mutex, since each worker takes it
  // before it ends.
  kill();
  std::vector<std::thread> workers;
  {
    std::lock_guard l(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers)
    if (t.joinable()) t.join();
}

std::string HostileAgent::base() const { return fmt::format("http://{}:{}", host_, port_); }

void HostileAgent::listen_on(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  // SO_REUSEADDR lets revive() bind the old port again while connections of the earlier life still
  // linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error(fmt::format("cannot listen on {}:{}: {}", host_, port, std::strerror(errno)));
  }
  // With port 0 only the kernel knows the number, so it is read back from the socket; on a revival
  // it is the same port as before.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  {
    // Set before the acceptor starts, because accept_loop() returns as soon as listener_ differs
    // from the descriptor it was given.
    std::lock_guard l(mu_);
    port_ = ntohs(addr.sin_port);
    listener_ = fd;
    killed_ = false;
    ++life_;
  }
  acceptor_ = std::thread([this, fd] { accept_loop(fd); });
}

void HostileAgent::accept_loop(int listener) {
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    // The 50 ms limit bounds how long a kill goes unnoticed when no connection arrives.
    int r = ::poll(&p, 1, 50);
    {
      std::lock_guard l(mu_);
      if (listener_ != listener) return;
    }
    if (r <= 0) continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard l(mu_);
    // The socket is registered and its worker started under one lock, so kill() can find it, and
    // the worker can't remove it from the list before it is there.
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HostileAgent::kill() {
  std::thread acceptor;
  {
    std::lock_guard l(mu_);
    if (listener_ >= 0) {
      ::close(listener_);
      listener_ = -1;
    }
    killed_ = true;
    // Reset, not a clean close: a killed process's sockets answer RST.
    for (int fd : open_fds_) {
      // Linger on with zero seconds makes the final close send RST and drop unsent data. The
      // shutdown wakes a worker blocked on the socket; closing is left to that worker, so the
      // descriptor number isn't reused while it is still in use.
      linger lg{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      ::shutdown(fd, SHUT_RDWR);
    }
    // Moved out and joined after the lock is released, because accept_loop() takes the same mutex
    // on every round and the join would otherwise deadlock.
    acceptor.swap(acceptor_);
  }
  cv_.notify_all();
  if (acceptor.joinable()) acceptor.join();
}

// Needs a kill() before it: while the old listener is open, binding the same port fails and
// listen_on() throws. Routes and request logs carry over into the new life.
void HostileAgent::revive() {
  int port = 0;
  {
    std::lock_guard l(mu_);
    port = port_;
  }
  listen_on(port);
}

void HostileAgent::on(const std::string& method, const std::string& path, Hostile behaviour) {
  std::lock_guard l(mu_);
  // Replaces an earlier behaviour for the same key. A request already being answered keeps the
  // copy it took.
  routes_[route_key(method, path)] = std::move(behaviour);
}

void HostileAgent::on_any(Hostile behaviour) {
  std::lock_guard l(mu_);
  fallback_ = std::move(behaviour);
}

std::vector<std::string> HostileAgent::received() const {
  std::lock_guard l(mu_);
  return order_;
}

std::size_t HostileAgent::count(const std::string& method, const std::string& path) const {
  std::lock_guard l(mu_);
  auto it = received_.find(route_key(method, path));
  return it == received_.end() ? 0 : it->second.size();
}

std::vector<std::string> HostileAgent::bodies(const std::string& method, const std::string& path) const {
  std::lock_guard l(mu_);
  auto it = received_.find(route_key(method, path));
  return it == received_.end() ? std::vector<std::string>{} : it->second;
}

// Updated once an answer has ended, so during a running answer it still gives the previous count,
// or 0 for the first request.
std::uint64_t HostileAgent::written(const std::string& method, const std::string& path) const {
  std::lock_guard l(mu_);
  auto it = written_.find(route_key(method, path));
  return it == written_.end() ? 0 : it->second;
}

bool HostileAgent::wait_for_count(const std::string& method, const std::string& path, std::size_t n) const {
  std::unique_lock l(mu_);
  // The predicate is tested before waiting, so requests that have already arrived return at once;
  // after 20 seconds without enough of them the result is false.
  return cv_.wait_for(l, std::chrono::seconds(20), [&] {
    auto it = received_.find(route_key(method, path));
    return it != received_.end() && it->second.size() >= n;
  });
}

void HostileAgent::serve(int fd) {
  std::string in;
  char buf[16384];
  std::size_t header_end = std::string::npos;
  // Reads until the blank line after the fields, giving up at 1 MiB. Searching the whole buffer
  // each time finds a separator split across two reads.
  while (header_end == std::string::npos && in.size() < (1u << 20)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    header_end = in.find("\r\n\r\n");
  }
  if (header_end != std::string::npos) {
    std::string head = in.substr(0, header_end);
    std::string method = head.substr(0, head.find(' '));
    // For "GET /a?b=1 HTTP/1.1" the method has 3 characters, so the target starts at 4; the next
    // space is at 10, giving a length of 10 - 3 - 1 = 6, "/a?b=1". The path below is then "/a".
    std::string target = head.substr(method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);
    std::string path = target.substr(0, target.find('?'));
    std::size_t length = 0;
    std::string lhead = lower(head);
    // The leading line break keeps a field such as "x-content-length" from matching; 17 is the
    // length of the searched text, and stoul skips the space after it.
    if (auto p = lhead.find("\r\ncontent-length:"); p != std::string::npos) length = std::stoul(lhead.substr(p + 17));
    // The first reads may already hold part of the body, so it starts with what follows the 4-byte
    // separator.
    std::string body = in.substr(header_end + 4);
    while (body.size() < length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      body.append(buf, static_cast<std::size_t>(n));
    }
    const std::string key = route_key(method, path);
    std::optional<Hostile> h;
    {
      std::lock_guard l(mu_);
      // Logged before the answer starts, so wait_for_count() can return while a silent or slow
      // answer is still under way.
      received_[key].push_back(body);
      order_.push_back(key);
      auto it = routes_.find(key);
      if (it != routes_.end()) {
        h = it->second;
      } else if (fallback_) {
        h = fallback_;
      }
    }
    cv_.notify_all();
    write_answer(fd, key, h.value_or(Hostile::answer(404, R"({"error":"not found"})")));
  }
  // Removing and closing under one lock keeps kill() from touching a number the system has already
  // given to another socket.
  std::lock_guard l(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

void HostileAgent::write_answer(int fd, const std::string& key, const Hostile& h) {
  std::uint64_t sent = 0;
  // `sent` counts body bytes that went through body_out; status line and fields are left out.
  auto record = [&] {
    std::lock_guard l(mu_);
    written_[key] = sent;
  };
  std::string head = fmt::format("HTTP/1.1 {} X\r\nContent-Type: {}\r\nConnection: close\r\n", h.status, h.content_type);
  for (const auto& [name, value] : h.headers) head += name + ": " + value + "\r\n";
  auto body_out = [&](std::string_view piece) {
    if (!send_all(fd, piece)) return false;
    sent += piece.size();
    return true;
  };
  // Waits up to `d`; false once the peer left or the agent was killed.
  auto pause = [&](std::chrono::milliseconds d) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(d.count()));
    if (r > 0) {
      char c;
      // A readable socket may mean extra data or a departed peer. Peeking tells them apart without
      // consuming anything: 0 is a close, a negative result an error such as a reset.
      if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
    }
    std::lock_guard l(mu_);
    return !killed_;
  };
  switch (h.kind) {
    case Hostile::Kind::Silent:
      while (pause(std::chrono::milliseconds(200))) {
      }
      break;
    case Hostile::Kind::SlowHead: {
      // The two-byte body is dripped along with the fields through send_all, so written() stays 0
      // for this kind.
      head += "Content-Length: 2\r\n\r\n{}";
      for (char c : head) {
        if (!send_all(fd, std::string_view(&c, 1)) || !pause(h.pace)) break;
      }
      break;
    }
    case Hostile::Kind::SlowBody: {
      head += fmt::format("Content-Length: {}\r\n\r\n", h.bytes);
      if (!send_all(fd, head)) break;
      // One byte precedes each pause: 4096 bytes at 1000 ms would take over an hour, so a client's
      // own time limit normally ends it.
      while (sent < h.bytes && body_out(" ") && pause(h.pace)) {
      }
      break;
    }
    case Hostile::Kind::Answer:
      head += fmt::format("Content-Length: {}\r\n\r\n", h.body.size());
      if (send_all(fd, head)) body_out(h.body);
      break;
    case Hostile::Kind::DeepJson: {
      std::string body = "{\"a\":" + std::string(h.levels, '[') + std::string(h.levels, ']') + ",\"b\":1}";
      head += fmt::format("Content-Length: {}\r\n\r\n", body.size());
      if (send_all(fd, head)) body_out(body);
      break;
    }
    case Hostile::Kind::HugeBody:
    case Hostile::Kind::EndlessLine: {
      // No length: the body ends when the connection does.
      if (!send_all(fd, head + "\r\n")) break;
      if (!body_out(h.kind == Hostile::Kind::HugeBody ? "{\"a\":\"" : "data: ")) break;
      const std::string chunk(1 << 16, 'x');
      // The opening text is 6 bytes and counts too. With `bytes` at 100000, the first chunk brings
      // the total to 65542 and the second to 131078, where the loop stops without closing the
      // string or line.
      while (sent < h.bytes) {
        {
          std::lock_guard l(mu_);
          if (killed_) break;
        }
        if (!body_out(chunk)) break;
      }
      break;
    }
    case Hostile::Kind::Events: {
      if (!send_all(fd, head + "\r\n") || !body_out(h.body)) break;
      if (h.hang) {
        std::unique_lock l(mu_);
        const auto life = life_;
        // Comparing life_ covers a quick kill and revival: killed_ may be false again by the time
        // this thread wakes, but the life number has moved on.
        cv_.wait(l, [&] { return killed_ || life_ != life; });
      }
      break;
    }
  }
  record();
}

}  // namespace kav::test
