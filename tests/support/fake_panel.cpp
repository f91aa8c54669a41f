#include "fake_panel.hpp"

#include "gateway/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <httplib.h>

namespace kav::test {

namespace {

// A self-signed certificate for 127.0.0.1 (valid until 2126), made for these tests only.
constexpr const char* kTestCert = R"(-----BEGIN CERTIFICATE-----
MIIBwDCCAWegAwIBAgIUMCdVW85VAA9wzJFMuTuvGnnKoRkwCgYIKoZIzj0EAwIw
HzEdMBsGA1UEAwwUZmFrZSBwYW5lbCBmb3IgdGVzdHMwIBcNMjYxMjE3MDk1MDM1
WhgPMjEyNjExMjMwOTUwMzVaMB8xHTAbBgNVBAMMFGZha2UgcGFuZWwgZm9yIHRl
c3RzMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEz+aCiYWcLcUej0YhSRc7CRGm
t3Sm/j/54Dy3WzCSIV4pmc4sKOpLaR1WfS++UyFUzELFY3NUs2we5TiG8C1TVKN/
MH0wHQYDVR0OBBYEFBwEktdY+toAnG+9rmSvqh9dsz4GMB8GA1UdIwQYMBaAFBwE
ktdY+toAnG+9rmSvqh9dsz4GMBoGA1UdEQQTMBGHBH8AAAGCCWxvY2FsaG9zdDAP
BgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQEAwIChDAKBggqhkjOPQQDAgNHADBE
AiBfEIctbnG91X3Q+o8pyWdFarowdJaYDRDW93k1MWw4AQIgaL2uJ8nq8Eh1nUr8
bMqZW9TOBq0lwEyuhPkwSoh/WlI=
-----END CERTIFICATE-----
)";
constexpr const char* kTestKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgEaweazHEoTjHnjPW
wbNYs7dNa5J+39QjsZKeYwmw00ShRANCAATP5oKJhZwtxR6PRiFJFzsJEaa3dKb+
P/ngPLdbMJIhXimZziwo6ktpHVZ9L75TIVTMQsVjc1SzbB7lOIbwLVNU
-----END PRIVATE KEY-----
)";

std::string b64url(const std::string& bytes) {
  if (sodium_init() < 0) return {};
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string random_token(std::size_t n) {
  if (sodium_init() < 0) return "x";
  std::string raw(n, '\0');
  randombytes_buf(raw.data(), n);
  return b64url(raw);
}

std::string s256(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return b64url(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

int hexv(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexv(s[i + 1]) >= 0 && hexv(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexv(s[i + 1]) * 16 + hexv(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_pairs(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    auto amp = body.find('&', pos);
    std::string pair = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    pos = amp == std::string::npos ? body.size() : amp + 1;
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    out.emplace_back(form_decode(pair.substr(0, eq)), eq == std::string::npos ? "" : form_decode(pair.substr(eq + 1)));
  }
  return out;
}


struct PendingCode {
  std::string challenge;
  std::string nonce;
  std::string redirect_uri;
  std::optional<std::string> email;
  std::string scope;
};

}  // namespace

std::string make_id_token(const Json& claims) {
  const Json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "test-1"}};
  return b64url(header.dump()) + "." + b64url(claims.dump()) + "." + b64url("not-a-real-signature");
}

std::optional<std::string> FakePanel::TokenCall::value(const std::string& name) const {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return std::nullopt;
}

struct FakePanel::Impl {
  std::filesystem::path dir;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  std::optional<std::string> email = std::string("ana.garcia@vantorel.example");
  bool deny = false;
  std::optional<std::string> nonce_override;
  bool issue_refresh = true;
  std::optional<int> token_status;
  std::map<std::string, PendingCode> codes;
  std::map<std::string, std::optional<std::string>> refresh_tokens;  // token -> email
  std::vector<TokenCall> token_calls;
  std::vector<std::string> authorize_queries;
  std::vector<std::string> id_tokens;
  std::vector<std::string> refresh_issued;

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }

  // Under mu.
  Json tokens_for(const std::optional<std::string>& user, const std::optional<std::string>& nonce, bool with_refresh) {
    Json claims = {{"iss", base()}, {"aud", "kav"}, {"sub", "usr_" + random_token(6)}, {"iat", 1767000000},
                   {"exp", 1767003600}};
    if (user) claims["email"] = *user;
    if (nonce_override)
      claims["nonce"] = *nonce_override;
    else if (nonce)
      claims["nonce"] = *nonce;
    std::string id_token = make_id_token(claims);
    id_tokens.push_back(id_token);
    Json answer = {{"access_token", "at_" + random_token(12)}, {"token_type", "Bearer"}, {"expires_in", 3600},
                   {"id_token", id_token}};
    if (with_refresh && issue_refresh) {
      std::string rt = "rt_" + random_token(18);
      refresh_tokens[rt] = user;
      refresh_issued.push_back(rt);
      answer["refresh_token"] = rt;
    }
    return answer;
  }
};

FakePanel::FakePanel() : impl_(std::make_unique<Impl>()) {
  auto& d = *impl_;
  char tmpl[] = "/tmp/kav-fake-panel-XXXXXX";
  d.dir = ::mkdtemp(tmpl);
  std::ofstream(d.dir / "cert.pem") << kTestCert;
  std::ofstream(d.dir / "key.pem") << kTestKey;
  d.server = std::make_unique<httplib::SSLServer>((d.dir / "cert.pem").c_str(), (d.dir / "key.pem").c_str());
  Impl* self = impl_.get();

  d.server->Get("/oidc/authorize", [self](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(self->mu);
    self->authorize_queries.push_back(req.target.substr(req.target.find('?') == std::string::npos
                                                            ? req.target.size()
                                                            : req.target.find('?') + 1));
    auto p = [&](const char* name) { return req.has_param(name) ? req.get_param_value(name) : std::string(); };
    const std::string redirect = p("redirect_uri");
    const bool redirect_ok = redirect.rfind("http://127.0.0.1:", 0) == 0 && redirect.size() > 9 &&
                             redirect.compare(redirect.size() - 9, 9, "/callback") == 0;
    if (p("response_type") != "code" || p("client_id") != "kav" || p("code_challenge_method") != "S256" ||
        p("code_challenge").size() != 43 || p("state").empty() || p("nonce").empty() || !redirect_ok ||
        p("scope").find("openid") == std::string::npos) {
      res.status = 400;
      res.set_content("<h1>invalid_request</h1>", "text/html");
      return;
    }
    std::string location;
    if (self->deny) {
      location = redirect + "?error=access_denied&error_description=" + "user_refused" +
                 "&state=" + http::encode_query_value(p("state"));
    } else {
      const std::string code = "ac_" + random_token(16);
      self->codes[code] = {p("code_challenge"), p("nonce"), redirect, self->email, p("scope")};
      location = redirect + "?code=" + http::encode_query_value(code) + "&state=" + http::encode_query_value(p("state"));
    }
    res.status = 302;
    res.set_header("Location", location);
  });

  d.server->Post("/api/oidc/token", [self](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(self->mu);
    TokenCall call{form_pairs(req.body), req.get_header_value("Content-Type"), req.body};
    self->token_calls.push_back(call);
    auto invalid = [&res](const char* error) {
      res.status = 400;
      res.set_content(Json({{"error", error}}).dump(), "application/json");
    };
    if (self->token_status) {
      res.status = *self->token_status;
      res.set_content(Json({{"error", "server_error"}, {"status", *self->token_status}}).dump(), "application/json");
      return;
    }
    if (call.content_type != "application/x-www-form-urlencoded") return invalid("invalid_request");
    if (call.value("client_id") != std::optional<std::string>("kav")) return invalid("invalid_client");
    const auto grant = call.value("grant_type").value_or("");
    if (grant == "authorization_code") {
      auto it = self->codes.find(call.value("code").value_or(""));
      if (it == self->codes.end()) return invalid("invalid_grant");
      PendingCode pending = it->second;
      self->codes.erase(it);  // a code is good once
      if (call.value("redirect_uri") != std::optional<std::string>(pending.redirect_uri)) return invalid("invalid_grant");
      if (s256(call.value("code_verifier").value_or("")) != pending.challenge) return invalid("invalid_grant");
      const bool offline = pending.scope.find("offline_access") != std::string::npos;
      res.set_content(self->tokens_for(pending.email, pending.nonce, offline).dump(), "application/json");
      return;
    }
    if (grant == "refresh_token") {
      auto it = self->refresh_tokens.find(call.value("refresh_token").value_or(""));
      if (it == self->refresh_tokens.end()) return invalid("invalid_grant");
      auto user = it->second;
      self->refresh_tokens.erase(it);  // rotated
      res.set_content(self->tokens_for(user, std::nullopt, true).dump(), "application/json");
      return;
    }
    invalid("unsupported_grant_type");
  });

  d.port = d.server->bind_to_any_port("127.0.0.1");
  d.thread = std::thread([self] { self->server->listen_after_bind(); });
  while (!d.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakePanel::~FakePanel() {
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  std::error_code ec;
  std::filesystem::remove_all(impl_->dir, ec);
}

std::string FakePanel::base() const { return impl_->base(); }
std::string FakePanel::ca_file() const { return (impl_->dir / "cert.pem").string(); }

void FakePanel::set_email(std::optional<std::string> email) {
  std::lock_guard l(impl_->mu);
  impl_->email = std::move(email);
}
void FakePanel::set_deny(bool deny) {
  std::lock_guard l(impl_->mu);
  impl_->deny = deny;
}
void FakePanel::set_nonce_override(std::optional<std::string> nonce) {
  std::lock_guard l(impl_->mu);
  impl_->nonce_override = std::move(nonce);
}
void FakePanel::set_issue_refresh(bool issue) {
  std::lock_guard l(impl_->mu);
  impl_->issue_refresh = issue;
}
void FakePanel::set_token_status(std::optional<int> status) {
  std::lock_guard l(impl_->mu);
  impl_->token_status = status;
}
std::string FakePanel::issue_refresh_token(const std::string& email) {
  std::lock_guard l(impl_->mu);
  std::string rt = "rt_" + random_token(18);
  impl_->refresh_tokens[rt] = email;
  impl_->refresh_issued.push_back(rt);
  return rt;
}
std::vector<FakePanel::TokenCall> FakePanel::token_calls() const {
  std::lock_guard l(impl_->mu);
  return impl_->token_calls;
}
std::vector<std::string> FakePanel::authorize_queries() const {
  std::lock_guard l(impl_->mu);
  return impl_->authorize_queries;
}
std::vector<std::string> FakePanel::issued_id_tokens() const {
  std::lock_guard l(impl_->mu);
  return impl_->id_tokens;
}
std::vector<std::string> FakePanel::issued_refresh_tokens() const {
  std::lock_guard l(impl_->mu);
  return impl_->refresh_issued;
}

// ---- the fake browser ------------------------------------------------------------

RawAnswer raw_loopback_exchange(int port, const std::string& request) {
  RawAnswer answer;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return answer;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return answer;
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto split = all.find("\r\n\r\n");
  answer.head = all.substr(0, split);
  answer.body = split == std::string::npos ? "" : all.substr(split + 4);
  if (all.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(all.c_str() + 9);
  return answer;
}

FakeBrowser::FakeBrowser(std::string ca_file) : ca_file_(std::move(ca_file)) {}

FakeBrowser::~FakeBrowser() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void FakeBrowser::before_callback(std::function<std::string(const std::string&)> make_request) {
  std::lock_guard l(mu_);
  before_.push_back(std::move(make_request));
}
void FakeBrowser::set_follow(bool follow) {
  std::lock_guard l(mu_);
  follow_ = follow;
}
void FakeBrowser::set_open_failure(std::optional<std::string> failure) {
  std::lock_guard l(mu_);
  open_failure_ = std::move(failure);
}

void FakeBrowser::open_url(const std::string& url) {
  std::lock_guard l(mu_);
  if (open_failure_) throw std::runtime_error(*open_failure_);
  // A browser opens in its own process: the program goes on at once.
  threads_.emplace_back([this, url] { visit(url); });
}

void FakeBrowser::visit(std::string url) {
  BrowserVisit v;
  v.url = url;
  // https://127.0.0.1:PORT/path?query
  const std::string prefix = "https://";
  auto host_end = url.find('/', prefix.size());
  const std::string authority = url.substr(prefix.size(), host_end - prefix.size());
  const std::string target = url.substr(host_end);
  const auto colon = authority.rfind(':');
  httplib::SSLClient client(authority.substr(0, colon), std::stoi(authority.substr(colon + 1)));
  client.set_ca_cert_path(ca_file_.c_str());
  client.enable_server_certificate_verification(true);
  client.set_follow_location(false);
  if (auto res = client.Get(target.c_str())) {
    v.authorize_status = res->status;
    v.location = res->get_header_value("Location");
  }
  std::vector<std::function<std::string(const std::string&)>> before;
  bool follow;
  {
    std::lock_guard l(mu_);
    before = before_;
    follow = follow_;
  }
  const std::string loopback = "http://127.0.0.1:";
  if (v.location.rfind(loopback, 0) == 0) {
    auto path_start = v.location.find('/', loopback.size());
    const int port = std::stoi(v.location.substr(loopback.size(), path_start - loopback.size()));
    const std::string cb_target = v.location.substr(path_start);
    for (auto& make : before) v.extra_statuses.push_back(raw_loopback_exchange(port, make(cb_target)).status);
    if (follow) {
      auto answer = raw_loopback_exchange(
          port, "GET " + cb_target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nUser-Agent: FakeBrowser/1.0\r\nAccept: text/html\r\n\r\n");
      v.callback_status = answer.status;
      v.callback_body = answer.body;
      v.callback_headers = answer.head;
    }
  }
  std::lock_guard l(mu_);
  visits_.push_back(std::move(v));
  cv_.notify_all();
}

bool FakeBrowser::wait_visits(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, timeout, [&] { return visits_.size() >= n; });
}

std::vector<BrowserVisit> FakeBrowser::visits() const {
  std::lock_guard l(mu_);
  return visits_;
}

}  // namespace kav::test
