#include "fake_update_host.hpp"

#include <httplib.h>
#include <sodium.h>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kav::testing {

namespace fs = std::filesystem;

struct FakeUpdateHost::Impl {
  struct Entry {
    std::string body;
    std::string type;
    int status = 200;
    std::size_t sent;  // bytes actually sent
  };
  mutable std::mutex mu;
  std::map<std::string, Entry> entries;
  std::map<std::string, int> hits;
  std::size_t piece = 64 * 1024;
  std::chrono::milliseconds pause{0};
  std::size_t hold_at = std::string::npos;
  bool released = false;
  int waiting = 0;
  std::condition_variable cv;
  httplib::Server server;
  std::thread thread;
};

FakeUpdateHost::FakeUpdateHost() : impl_(std::make_unique<Impl>()) {
  Impl* im = impl_.get();
  im->server.Get(".*", [im](const httplib::Request& req, httplib::Response& res) {
    Impl::Entry e;
    std::size_t piece;
    std::chrono::milliseconds pause;
    std::size_t hold_at;
    {
      std::lock_guard l(im->mu);
      ++im->hits[req.path];
      auto it = im->entries.find(req.path);
      if (it == im->entries.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      e = it->second;
      piece = im->piece;
      pause = im->pause;
      hold_at = im->hold_at;
    }
    res.status = e.status;
    if (e.sent >= e.body.size() && pause.count() == 0 && hold_at >= e.body.size()) {
      res.set_content(e.body, e.type);
      return;
    }
    auto body = std::make_shared<std::string>(std::move(e.body));
    const std::size_t sent = e.sent;
    res.set_content_provider(body->size(), e.type,
                             [im, body, sent, piece, pause, hold_at](std::size_t offset, std::size_t length,
                                                                     httplib::DataSink& sink) {
                               if (offset >= sent) return false;  // cut: the connection closes
                               if (offset >= hold_at) {
                                 std::unique_lock l(im->mu);
                                 ++im->waiting;
                                 im->cv.wait(l, [im] { return im->released; });
                                 --im->waiting;
                               }
                               std::size_t n = std::min({length, piece, sent - offset});
                               if (offset < hold_at) n = std::min(n, hold_at - offset);
                               if (pause.count() > 0) std::this_thread::sleep_for(pause);
                               sink.write(body->data() + offset, n);
                               return true;
                             });
  });
  port_ = im->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake update host: no port");
  im->thread = std::thread([im] { im->server.listen_after_bind(); });
  while (!im->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeUpdateHost::~FakeUpdateHost() {
  release();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeUpdateHost::base() const { return "http://" + host(); }
std::string FakeUpdateHost::host() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeUpdateHost::serve(const std::string& path, std::string body, const std::string& content_type, int status) {
  std::lock_guard l(impl_->mu);
  const std::size_t n = body.size();
  impl_->entries[path] = {std::move(body), content_type, status, n};
}

void FakeUpdateHost::serve_truncated(const std::string& path, std::string body, std::size_t sent) {
  std::lock_guard l(impl_->mu);
  impl_->entries[path] = {std::move(body), "application/octet-stream", 200, sent};
}

void FakeUpdateHost::pace(std::size_t piece, std::chrono::milliseconds pause) {
  std::lock_guard l(impl_->mu);
  impl_->piece = piece;
  impl_->pause = pause;
}

int FakeUpdateHost::hits(const std::string& path) const {
  std::lock_guard l(impl_->mu);
  auto it = impl_->hits.find(path);
  return it == impl_->hits.end() ? 0 : it->second;
}

void FakeUpdateHost::hold_after(std::size_t bytes) {
  std::lock_guard l(impl_->mu);
  impl_->hold_at = bytes;
  impl_->released = false;
}

void FakeUpdateHost::release() {
  std::lock_guard l(impl_->mu);
  impl_->released = true;
  impl_->cv.notify_all();
}

bool FakeUpdateHost::holding() const {
  std::lock_guard l(impl_->mu);
  return impl_->waiting > 0;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

namespace {
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}
}  // namespace

SigningKey SigningKey::make(const fs::path& dir) {
  fs::create_directories(dir);
  run("minisign -G -W -f -p '" + (dir / "key.pub").string() + "' -s '" + (dir / "key.sec").string() + "'");
  return SigningKey{dir};
}

std::string SigningKey::pubkey_setting() const {
  const std::string file = read_file(dir / "key.pub");
  std::string out(sodium_base64_encoded_len(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string SigningKey::sign(const fs::path& file, bool legacy) const {
  const fs::path sig = dir / (file.filename().string() + ".minisig");
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + (dir / "key.sec").string() + "' -m '" +
      file.string() + "' -x '" + sig.string() + "' -t 'kav de prueba'");
  return read_file(sig);
}

}  // namespace kav::testing
