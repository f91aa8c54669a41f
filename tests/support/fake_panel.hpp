#pragma once
// The maker's web panel for tests: an OpenID Connect provider over HTTPS (a test
// certificate) with the authorisation endpoint (PKCE S256, redirect back to the client's
// loopback) and the token endpoint (authorization code and refresh grants). And a fake
// browser: an opener that loads the authorisation URL at the panel and follows its
// redirect to the loopback listener, as the user's browser would.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "platform/desktop.hpp"

namespace kav::test {

// "header.payload.signature" with the claims as payload (the client reads only it).
std::string make_id_token(const Json& claims);

class FakePanel {
 public:
  FakePanel();
  ~FakePanel();
  FakePanel(const FakePanel&) = delete;
  FakePanel& operator=(const FakePanel&) = delete;

  std::string base() const;  // "https://127.0.0.1:{port}"
  // The certificate the client must trust to reach it.
  std::string ca_file() const;

  // Behaviour.
  void set_email(std::optional<std::string> email);   // the signed-in panel user (none: no "email" claim)
  void set_deny(bool deny);                            // the user refuses: redirect with error=access_denied
  void set_nonce_override(std::optional<std::string>);  // put another nonce into the id_token
  void set_issue_refresh(bool issue);                  // hand out refresh tokens
  void set_token_status(std::optional<int> status);    // force the token endpoint's status
  // A refresh token the panel accepts, as a previous sign-in would have left it.
  std::string issue_refresh_token(const std::string& email);

  struct TokenCall {
    std::vector<std::pair<std::string, std::string>> pairs;  // decoded, in order
    std::string content_type;
    std::string raw_body;
    std::optional<std::string> value(const std::string& name) const;
  };
  std::vector<TokenCall> token_calls() const;
  // Raw queries of the authorisation requests.
  std::vector<std::string> authorize_queries() const;
  std::vector<std::string> issued_id_tokens() const;
  std::vector<std::string> issued_refresh_tokens() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One visit of the fake browser.
struct BrowserVisit {
  std::string url;                  // what the program asked to open
  int authorize_status = 0;         // the panel's answer
  std::string location;             // where the panel redirected
  std::vector<int> extra_statuses;  // answers to the requests made before the callback
  int callback_status = 0;          // the loopback's answer to the redirect (0: not followed)
  std::string callback_body;
  std::string callback_headers;     // raw header block of the loopback's answer
};

// Raw HTTP exchange with the loopback listener: sends `request` as it is, reads to EOF.
struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
};
RawAnswer raw_loopback_exchange(int port, const std::string& request);

class FakeBrowser final : public Opener {
 public:
  explicit FakeBrowser(std::string ca_file);
  ~FakeBrowser() override;

  // Raw requests sent to the loopback before the redirect is followed; each gets the
  // port and the redirect's target (path and query) and returns a complete request text.
  void before_callback(std::function<std::string(const std::string& callback_target)> make_request);
  // Do not follow the redirect (the user closed the tab).
  void set_follow(bool follow);
  // Make opening fail as a system without a browser would.
  void set_open_failure(std::optional<std::string> failure);

  void open_url(const std::string& url) override;
  void open_path(const std::string&) override {}
  void reveal_path(const std::string&) override {}

  // Waits (real time, bounded) until `n` visits are complete.
  bool wait_visits(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<BrowserVisit> visits() const;

 private:
  void visit(std::string url);
  std::string ca_file_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<BrowserVisit> visits_;
  std::vector<std::function<std::string(const std::string&)>> before_;
  bool follow_ = true;
  std::optional<std::string> open_failure_;
  std::vector<std::thread> threads_;
};

}  // namespace kav::test
