// Streams 100,000 events from the fake agent through read_event_stream and compares the
// rate with a raw libcurl read of the same stream (bytes only, events counted by their
// blank-line ends). Target: at least 0.7 of the raw rate.
//   event_stream_bench [events] [rounds]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_agent.hpp"
#include "gateway/streams.hpp"
#include "test_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct RawCount {
  std::size_t events = 0;
  std::size_t bytes = 0;
  char last = 0;
};

std::size_t raw_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* c = static_cast<RawCount*>(user);
  std::size_t len = size * n;
  for (std::size_t i = 0; i < len; ++i) {
    if (data[i] == '\n' && c->last == '\n') ++c->events;
    c->last = data[i];
  }
  c->bytes += len;
  return len;
}

double raw_read(const std::string& url, std::size_t expected) {
  CURL* h = curl_easy_init();
  RawCount count;
  curl_slist* headers = curl_slist_append(nullptr, "Accept: text/event-stream");
  std::string auth = std::string("Authorization: Bearer ") + kav::test::kFakeApiKey;
  headers = curl_slist_append(headers, auth.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, raw_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &count);
  auto start = Clock::now();
  CURLcode rc = curl_easy_perform(h);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK || count.events != expected) {
    std::fprintf(stderr, "raw read failed: %s, %zu events\n", curl_easy_strerror(rc), count.events);
    std::exit(1);
  }
  return static_cast<double>(count.events) / seconds;
}

double reader_read(const kav::AppState& state, const std::string& path, std::size_t expected) {
  auto start = Clock::now();
  auto stream = kav::open_event_stream(state, "GET", path);
  std::size_t events = 0;
  while (auto item = kav::read_event_stream(stream)) {
    if (!std::holds_alternative<kav::Json>(*item)) {
      std::fprintf(stderr, "stream failed: %s\n", std::get<kav::CommandError>(*item).message().c_str());
      std::exit(1);
    }
    ++events;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (events != expected) {
    std::fprintf(stderr, "stream gave %zu events of %zu\n", events, expected);
    std::exit(1);
  }
  return static_cast<double>(events) / seconds;
}

struct Result {
  double raw = 0;
  double ours = 0;
};

// Serves `events` events written `per_write` at a time and reads them `rounds` times
// both ways; medians.
Result measure(std::size_t events, std::size_t per_write, int rounds) {
  std::vector<kav::test::StreamChunk> chunks;
  std::string batch;
  for (std::size_t i = 0; i < events; ++i) {
    batch += kav::test::Reply::event(
        kav::Json{{"run_id", "r1"}, {"seq", i}, {"delta", "texto de prueba "}}.dump(), "message.delta");
    if ((i + 1) % per_write == 0 || i + 1 == events) {
      chunks.push_back({std::move(batch), std::chrono::milliseconds(0)});
      batch.clear();
    }
  }
  kav::test::FakeAgent agent;
  agent.on(kav::test::Role::Gateway, "GET", "/v1/runs/bench/events", kav::test::Reply::sse(chunks));
  kav::test::TestApp app(&agent);
  std::string url = agent.gateway_base() + "/v1/runs/bench/events";

  std::vector<double> raw, ours;
  for (int r = 0; r < rounds; ++r) {
    raw.push_back(raw_read(url, events));
    ours.push_back(reader_read(app.state, "/v1/runs/bench/events", events));
  }
  std::sort(raw.begin(), raw.end());
  std::sort(ours.begin(), ours.end());
  return Result{raw[raw.size() / 2], ours[ours.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t events = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::printf("events per stream: %zu, rounds: %d (medians)\n", events, rounds);

  // The target: the agent writes each event as it happens, one write per event.
  Result live = measure(events, 1, rounds);
  double ratio = live.ours / live.raw;
  std::printf("one event per write:  raw curl %10.0f ev/s   read_event_stream %10.0f ev/s   ratio %.2f (target >= 0.70: %s)\n",
              live.raw, live.ours, ratio, ratio >= 0.7 ? "met" : "NOT met");

  // For reference: a server that batches 64 events per write, where only the reader's
  // own cost (parsing each event as JSON) is left to compare with counting bytes.
  Result batched = measure(events, 64, rounds);
  std::printf("64 events per write:  raw curl %10.0f ev/s   read_event_stream %10.0f ev/s   ratio %.2f (reference)\n",
              batched.raw, batched.ours, batched.ours / batched.raw);
  return ratio >= 0.7 ? 0 : 2;
}
