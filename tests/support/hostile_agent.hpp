#pragma once
// An agent that misbehaves on purpose, on a loopback port: answers nested thousands of
// levels deep, bodies and event lines that never end, redirects to another host,
// malformed events, and a kill (every connection dropped, the port closed) with a later
// revival on the same port. A raw socket server, so that it can write what no HTTP
// library would: each answer is produced as it is sent, never held whole in memory.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kav::test {

struct Hostile {
  enum class Kind {
    Answer,       // `status`, `content_type`, `body`, `headers` as given
    DeepJson,     // 200 {"a":[[[…`levels`…]]],"b":1}
    HugeBody,     // 200 JSON text of `bytes` bytes, no length announced, written until the peer leaves
    EndlessLine,  // 200 event stream: "data: " then `bytes` bytes without a line end
    Events,       // 200 event stream: `body` as it is, then kept open until kill() (when `hang`) or closed
    Silent,       // reads the request and never answers, until the peer leaves or kill()
    SlowHead,     // the answer's status line and fields, one byte per `pace`
    SlowBody,     // the fields at once (a length of `bytes`), then the body one byte per `pace`
  };
  Kind kind = Kind::Answer;
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t levels = 0;
  std::uint64_t bytes = 0;
  bool hang = false;
  std::chrono::milliseconds pace{1000};

  static Hostile answer(int status, std::string body, std::string content_type = "application/json",
                        std::vector<std::pair<std::string, std::string>> headers = {});
  static Hostile deep_json(std::size_t levels);
  static Hostile huge_body(std::uint64_t bytes);
  static Hostile endless_line(std::uint64_t bytes);
  static Hostile events(std::string text, bool hang = false);
  static Hostile silent();
  static Hostile slow_head(std::chrono::milliseconds pace);
  static Hostile slow_body(std::chrono::milliseconds pace, std::uint64_t bytes = 4096);
};

class HostileAgent {
 public:
  // Listens on `host` (a loopback address) and an ephemeral port.
  explicit HostileAgent(std::string host = "127.0.0.1");
  ~HostileAgent();
  HostileAgent(const HostileAgent&) = delete;
  HostileAgent& operator=(const HostileAgent&) = delete;

  int port() const { return port_; }
  std::string base() const;  // "http://{host}:{port}"

  // The behaviour of one method and path (query ignored). Unmatched: 404, or the
  // behaviour of on_any().
  void on(const std::string& method, const std::string& path, Hostile behaviour);
  // The behaviour of every request no route of on() matches.
  void on_any(Hostile behaviour);
  // Every request received, as "METHOD /path", in order.
  std::vector<std::string> received() const;
  // Requests received for a method and path, and their bodies.
  std::size_t count(const std::string& method, const std::string& path) const;
  std::vector<std::string> bodies(const std::string& method, const std::string& path) const;
  // Bytes of answer body written for the last request to that path before the peer
  // left or the answer ended.
  std::uint64_t written(const std::string& method, const std::string& path) const;
  // Waits (real time, bounded) until `n` requests arrived for the path.
  bool wait_for_count(const std::string& method, const std::string& path, std::size_t n) const;

  // Drops every connection and stops listening: the agent is dead.
  void kill();
  // Listens again on the same port.
  void revive();

 private:
  void listen_on(int port);
  void accept_loop(int listener);
  void serve(int fd);
  void write_answer(int fd, const std::string& key, const Hostile& h);

  std::string host_;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, Hostile> routes_;
  std::optional<Hostile> fallback_;
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::string>> received_;
  std::map<std::string, std::uint64_t> written_;
  int listener_ = -1;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  bool killed_ = false;  // connections of an earlier life end
  std::uint64_t life_ = 0;
};

}  // namespace kav::test
