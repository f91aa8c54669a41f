#pragma once
// The maker's update server played on loopback for the updater's tests, and minisign key
// pairs made with the `minisign` program for each test.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kav::testing {

class FakeUpdateHost {
 public:
  FakeUpdateHost();
  ~FakeUpdateHost();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string base() const;
  std::string host() const;  // "127.0.0.1:PORT"

  // Serves `body` at `path` (replacing what was there). `status` other than 200 sends it
  // with the body as is.
  void serve(const std::string& path, std::string body, const std::string& content_type = "application/json",
             int status = 200);
  // Serves `body` announced whole but cut after `sent` bytes (the connection then closes).
  void serve_truncated(const std::string& path, std::string body, std::size_t sent);
  // Downloads go out in pieces of `piece` bytes with `pause` between them.
  void pace(std::size_t piece, std::chrono::milliseconds pause);
  int hits(const std::string& path) const;
  // Downloads stop after `bytes` until release(): the test sees the progress half-way.
  void hold_after(std::size_t bytes);
  void release();
  // True once a download is waiting at the hold.
  bool holding() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A key pair made with `minisign -G -W` in its own folder.
struct SigningKey {
  std::filesystem::path dir;
  static SigningKey make(const std::filesystem::path& dir);
  // The build setting's form: Base64 of the two-line public-key file.
  std::string pubkey_setting() const;
  // The signature file's text for `file` (prehashed unless `legacy`).
  std::string sign(const std::filesystem::path& file, bool legacy = false) const;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

}  // namespace kav::testing
