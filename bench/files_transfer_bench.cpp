// Moving a file through the agent's files API, against curl on the same server.
//
//   files_transfer_bench [MiB] [runs]      (default 20 MiB, 3 runs; the best run counts)
//
// The `fake-agent` executable (beside this folder) serves the files API in a process of
// its own, so the figures below are this program's alone:
// 1. upload:   the streamed multipart upload of a file on disk (files API) against
//              `curl -F file=@… -F path=…` (target: >= 0.7x curl's throughput);
// 2. download: save_file_to_downloads (download, free name, write) against `curl -o`
//              (target: >= 0.7x);
// 3. page upload: upload_attachment with the file as Base64 text, as the page sends it,
//    once as a non-image (inbox) and once as an image (image route);
// 4. held upload: upload_attachment of a file held open for the window (a dropped one), as a
//    non-image and as an image, read from disk as it is sent; a file over the 20 MiB of an
//    attachment is refused there before anything is sent, so it goes through the same
//    bodies (the inbox form, the image route's JSON) sent straight to the agent;
// and, for each, the peak resident memory added during the transfer (VmHWM reset before
// it, VmRSS before subtracted; target: under 3x the file size; for the held upload at most
// 32 MiB whatever the size), and for the held upload the bytes the agent received.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "app/state_setup.hpp"
#include "child_process.hpp"
#include "commands/descargas.hpp"
#include "core/credentials.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent_auth.hpp"
#include "commands/chat.hpp"
#include "gateway/addressing.hpp"
#include "gateway/body_sources.hpp"
#include "gateway/files_api.hpp"
#include "gateway/requests.hpp"

using namespace kav;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Figure {
  double seconds = 1e9;
  long added_peak_kib = 0;
};

// Best of `runs`; the memory figure is the largest seen.
Figure measure(int runs, const std::function<void()>& fn) {
  Figure f;
  for (int i = 0; i < runs; ++i) {
    long before = status_kib("VmRSS:");
    reset_peak();
    auto t0 = Steady::now();
    fn();
    double s = std::chrono::duration<double>(Steady::now() - t0).count();
    long peak = status_kib("VmHWM:");
    f.seconds = std::min(f.seconds, s);
    f.added_peak_kib = std::max(f.added_peak_kib, peak - before);
  }
  return f;
}

double curl_seconds(int runs, const std::string& command) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Steady::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "curl failed: %s\n", command.c_str());
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(Steady::now() - t0).count());
  }
  return best;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20;
  const int runs = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 3;
  const std::uint64_t size = static_cast<std::uint64_t>(mib) * 1024 * 1024;
  const fs::path exe_dir = fs::canonical("/proc/self/exe").parent_path();
  const fs::path fake = exe_dir.parent_path() / "fake-agent";
  if (!fs::exists(fake)) {
    std::fprintf(stderr, "build the fake-agent target first (%s)\n", fake.c_str());
    return 1;
  }
  const fs::path work = fs::temp_directory_path() / ("kav-files-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "home" / "Downloads");
  setenv("HOME", (work / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work / "home" / ".config").c_str(), 1);

  test::ChildProcess agent({fake.string()}, {}, /*quiet_stderr=*/true);
  auto first = agent.line();
  if (!first || first->rfind("gateway http://127.0.0.1:", 0) != 0) {
    std::fprintf(stderr, "fake-agent did not start\n");
    return 1;
  }
  const int port = std::stoi(first->substr(first->rfind(':') + 1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  test::write_local_agent_config(work / "data", port);

  auto services = std::make_shared<Services>();
  services->data_dir = work / "data" / "com.vantorel.kav";
  AppState state = build_app_state(services);
  Dispatcher dispatcher(state);
  register_all_commands(dispatcher);
  auto login = dispatcher.call("login", {{"username", test::kFakeUsername},
                                         {"password", test::kFakePassword},
                                         {"remember", false}});
  auto cookie = read_keyring_entry(state, kSessionCookieEntry);
  if (!login.ok || !cookie) {
    std::fprintf(stderr, "sign-in failed: %s\n", login.value.dump().c_str());
    return 1;
  }

  const fs::path source = work / "source.bin";
  {
    std::mt19937_64 gen(42);
    std::ofstream out(source, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::uint64_t done = 0; done < size; done += block.size()) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        auto v = gen();
        std::memcpy(block.data() + i, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string target = "/opt/data/work/bench/source.bin";

  Figure up = measure(runs, [&] {
    auto form = files_api::upload_form_from_disk("source.bin", "application/octet-stream", source, target);
    auto a = files_api::send_upload(state, form);
    if (a.status != 200) {
      std::fprintf(stderr, "upload answered %u\n", a.status);
      std::exit(1);
    }
  });
  const std::string curl_common = "curl -sS --fail -o /dev/null -H " + shell_quote("Cookie: " + *cookie) + " ";
  double curl_up = curl_seconds(runs, curl_common + "-F " + shell_quote("file=@" + source.string() +
                                                                      ";type=application/octet-stream") +
                                          " -F " + shell_quote("path=" + target) + " " + base +
                                          "/api/files/upload-stream");

  Figure down = measure(runs, [&] {
    auto r = dispatcher.call("save_file_to_downloads", {{"path", target}});
    if (!r.ok) {
      std::fprintf(stderr, "download failed: %s\n", r.value.dump().c_str());
      std::exit(1);
    }
    fs::remove(r.value["ruta"].get<std::string>());
  });
  double curl_down = curl_seconds(
      runs, "curl -sS --fail -o " + shell_quote((work / "curl.bin").string()) + " -H " +
                shell_quote("Cookie: " + *cookie) + " " + base + files_api::download_request_path(target));

  std::string base64;
  {
    std::ifstream in(source, std::ios::binary);
    base64 = descargas::base64_encode(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  Json image_args = {{"file", {{"name", "source.png"}, {"base64", base64}, {"mime_type", "image/png"}}}};
  Json page_args = {{"file", {{"name", "source.bin"}, {"base64", std::move(base64)}}}};
  const bool within_limit = size <= chat::kMaxDecodedBytes;
  Figure page = measure(1, [&] {
    // Over the limit of an attachment the page's text is refused before anything is sent.
    if (!within_limit) {
      if (dispatcher.call("upload_attachment", std::move(page_args)).value["kind"] != "send_limit") std::exit(1);
      return;
    }
    auto r = dispatcher.call("upload_attachment", std::move(page_args));
    if (!r.ok) {
      std::fprintf(stderr, "upload_attachment failed: %s\n", r.value.dump().c_str());
      std::exit(1);
    }
  });
  // The same bytes named as an image take the image route (JSON with the Base64 text).
  Figure page_image = measure(1, [&] {
    if (!within_limit) {
      if (dispatcher.call("upload_attachment", std::move(image_args)).value["kind"] != "send_limit") std::exit(1);
      return;
    }
    auto r = dispatcher.call("upload_attachment", std::move(image_args));
    if (!r.ok || !r.value.get<std::string>().starts_with("/opt/data/images/")) {
      std::fprintf(stderr, "upload_attachment of an image failed: %s\n", r.value.dump().c_str());
      std::exit(1);
    }
  });
  // Held: the file opened once, as a drop leaves it, and named by its id.
  auto hold = [&] {
    return services->held_files->hold("main", platform::UniqueFd(::open(source.c_str(), O_RDONLY)));
  };
  std::uint64_t held_bytes = 0, held_image_bytes = 0;
  Figure held = measure(1, [&] {
    if (within_limit) {
      auto r = dispatcher.call("upload_attachment", {{"file", {{"name", "source.bin"}, {"adjunto", hold()}}}});
      if (!r.ok) {
        std::fprintf(stderr, "held upload_attachment failed: %s\n", r.value.dump().c_str());
        std::exit(1);
      }
    } else {
      auto form = files_api::upload_form_from_source(
          "source.bin", "application/octet-stream",
          std::make_shared<http::FileBody>(services->held_files->find("main", hold())->fd, size), target);
      if (files_api::send_upload(state, form).status != 200) std::exit(1);
    }
  });
  Figure held_image = measure(1, [&] {
    if (within_limit) {
      auto r = dispatcher.call("upload_attachment",
                               {{"file", {{"name", "source.png"}, {"mime_type", "image/png"}, {"adjunto", hold()}}}});
      if (!r.ok || !r.value.get<std::string>().starts_with("/opt/data/images/")) {
        std::fprintf(stderr, "held upload_attachment of an image failed: %s\n", r.value.dump().c_str());
        std::exit(1);
      }
    } else {
      auto body = std::make_shared<http::JoinedBody>();
      body->add_text("{\"data_url\":\"data:image/png;base64,");
      body->add_source(std::make_shared<http::Base64EncodedBody>(
          std::make_shared<http::FileBody>(services->held_files->find("main", hold())->fd, size)));
      body->add_text("\",\"filename\":\"source.png\"}");
      auto req = build_gateway_request(state, "POST", "/api/chat/image-upload");
      req.request.headers.set("Content-Type", "application/json");
      req.request.body_source = body;
      if (req.client->send(req.request).status != 200) std::exit(1);
    }
  });
  // What the agent received for the held uploads (their Content-Length).
  {
    httplib::Client peticiones("127.0.0.1", port);
    if (auto res = peticiones.Get("/__fake/recibido"); res && res->status == 200) {
      for (const auto& r : Json::parse(res->body)) {
        if (r["peticion"] == "POST /api/files/upload-stream") held_bytes = r["bytes"];
        if (r["peticion"] == "POST /api/chat/image-upload") held_image_bytes = r["bytes"];
      }
    }
  }
  agent.stop();
  fs::remove_all(work);

  const double mb = static_cast<double>(size) / (1024.0 * 1024.0);
  const double file_kib = static_cast<double>(size) / 1024.0;
  std::printf("file: %.0f MiB, best of %d runs\n", mb, runs);
  std::printf("upload (streamed from disk): %7.1f MiB/s   curl %7.1f MiB/s   ratio %.2f (target >= 0.70)\n",
              mb / up.seconds, mb / curl_up, curl_up / up.seconds);
  std::printf("  peak memory added: %.1f MiB = %.2fx the file (target < 3x)\n", up.added_peak_kib / 1024.0,
              up.added_peak_kib / file_kib);
  std::printf("download (save_file_to_downloads): %7.1f MiB/s   curl %7.1f MiB/s   ratio %.2f (target >= 0.70)\n",
              mb / down.seconds, mb / curl_down, curl_down / down.seconds);
  std::printf("  peak memory added: %.1f MiB = %.2fx the file (target < 3x)\n", down.added_peak_kib / 1024.0,
              down.added_peak_kib / file_kib);
  if (!within_limit) {
    std::printf("page uploads: over the 20 MiB of an attachment, refused before anything is sent\n");
  } else {
    std::printf("page upload (upload_attachment, Base64 argument already held): %7.1f MiB/s\n", mb / page.seconds);
    std::printf("  peak memory added: %.1f MiB = %.2fx the file\n", page.added_peak_kib / 1024.0,
                page.added_peak_kib / file_kib);
    std::printf("page upload of an image (image route): %7.1f MiB/s\n", mb / page_image.seconds);
    std::printf("  peak memory added: %.1f MiB = %.2fx the file\n", page_image.added_peak_kib / 1024.0,
                page_image.added_peak_kib / file_kib);
  }
  const std::uint64_t b64_size = (size + 2) / 3 * 4;
  std::printf("held upload (upload_attachment of a dropped file, read from disk as sent)%s: %7.1f MiB/s\n",
              within_limit ? "" : " [over the 20 MiB limit: refused there; the same form sent to the agent]",
              mb / held.seconds);
  std::printf("  peak memory added: %.1f MiB (target <= 32 MiB)   bytes the agent received: %llu = the file + %lld\n",
              held.added_peak_kib / 1024.0, static_cast<unsigned long long>(held_bytes),
              static_cast<long long>(held_bytes) - static_cast<long long>(size));
  std::printf("held upload of an image (image route, Base64 encoded from disk as sent): %7.1f MiB/s\n",
              mb / held_image.seconds);
  std::printf("  peak memory added: %.1f MiB (target <= 32 MiB)   bytes the agent received: %llu = the Base64 + %lld\n",
              held_image.added_peak_kib / 1024.0, static_cast<unsigned long long>(held_image_bytes),
              static_cast<long long>(held_image_bytes) - static_cast<long long>(b64_size));
  return 0;
}
