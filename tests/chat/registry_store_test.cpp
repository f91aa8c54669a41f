// The chat stream registry, the store of runs in progress under concurrent writers, the
// guard that forgets a run, and the mock stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "commands/chat.hpp"
#include "commands/runs.hpp"
#include "core/dispatcher.hpp"

namespace kav::runs {
namespace {

namespace fs = std::filesystem;

// A directory of its own for one test. The constructor creates it and the destructor deletes it
// with its contents, so store files from one test are not seen by another.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("kav-chat-" + new_run_id());
    fs::create_directories(path);
  }
  ~TempDir() {
    // With an error_code, remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

SortedJson read_file(const fs::path& p) {
  std::ifstream in(p);
  return SortedJson::parse(in);
}

// Walks one session's slot through replacement, stop and release. Replacing a handle marks it
// replaced and requests its stop, while a plain stop leaves is_replaced() false; that difference
// lets a task tell a newer send from a user's stop.
TEST(ChatRegistryTest, ReplaceStopAndRelease) {
  ChatStreams streams;
  auto first = std::make_shared<ChatStreamHandle>();
  auto second = std::make_shared<ChatStreamHandle>();
  register_stream(streams, "s", first);
  EXPECT_FALSE(first->is_replaced());

  register_stream(streams, "s", second);
  EXPECT_TRUE(first->is_replaced());
  EXPECT_TRUE(first->stop_token().stop_requested());
  EXPECT_FALSE(second->stop_token().stop_requested());
  EXPECT_EQ(streams_en_marcha(streams), std::vector<std::string>{"s"});

  // The replaced task's release leaves the newer entry alone.
  release_stream_slot(streams, "s", first);
  EXPECT_EQ(streams_en_marcha(streams), std::vector<std::string>{"s"});

  // A session with no slot answers false rather than raising an error.
  EXPECT_FALSE(stop_stream(streams, "otra"));
  EXPECT_TRUE(stop_stream(streams, "s"));
  EXPECT_TRUE(second->stop_token().stop_requested());
  EXPECT_FALSE(second->is_replaced());
  EXPECT_EQ(streams_en_marcha(streams), std::vector<std::string>{"s"});  // until its task releases it

  release_stream_slot(streams, "s", second);
  EXPECT_TRUE(streams_en_marcha(streams).empty());

  // Resumption inserts only into a free slot.
  auto third = std::make_shared<ChatStreamHandle>();
  // Succeeds because the slot was emptied by releasing `second`. The next call then finds `third`
  // in place and must return false.
  EXPECT_TRUE(register_stream_if_absent(streams, "s", third));
  EXPECT_FALSE(register_stream_if_absent(streams, "s", std::make_shared<ChatStreamHandle>()));
}

TEST(ChatRegistryTest, CommandsThroughTheDispatcher) {
  AppState state;
  state.services = std::make_shared<Services>();
  state.chat_streams = std::make_shared<ChatStreams>();
  Dispatcher d(state);
  register_runs_commands(d);
  // Put straight into the registry, not through a command. The calls below see it, which shows
  // that the commands work on the same ChatStreams object as the state.
  register_stream(*state.chat_streams, "a", std::make_shared<ChatStreamHandle>());
  EXPECT_EQ(d.call("streams_en_marcha", Json::object()).value, Json::array({"a"}));
  EXPECT_EQ(d.call("stop_stream", Json{{"sessionId", "a"}}).value, true);
  EXPECT_EQ(d.call("stop_stream", Json{{"sessionId", "b"}}).value, false);
  // A wrong type fails while the arguments are read, so the reply is an error text naming argument
  // and command, not the false given for an unknown session.
  auto bad = d.call("stop_stream", Json{{"sessionId", 3}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value,
            "invalid args `sessionId` for command `stop_stream`: invalid type: integer `3`, expected a string");
}

TEST(RunsStoreTest, RecordForgetAndOtherRuns) {
  TempDir dir;
  auto store = RunsStore::for_data_dir(dir.path);
  EXPECT_EQ(store, RunsStore::for_data_dir(dir.path));  // one instance per file
  // ASSERT rather than EXPECT, because the checks below read the file that these calls write.
  ASSERT_TRUE(store->record("s1", "run_a", 1700000000.25));
  ASSERT_TRUE(store->record("s2", "run_b", 1700000001.0));
  auto doc = read_file(dir.path / "runs_en_curso.json");
  EXPECT_EQ(doc["s1"]["run"], "run_a");
  EXPECT_DOUBLE_EQ(doc["s1"]["ts"].get<double>(), 1700000000.25);

  // A newer run of the session replaced the record: forgetting the older one leaves it.
  store->record("s1", "run_c", 1700000002.0);
  // forget() takes the run as well as the session and removes the entry only when both match. Here
  // the file holds run_c, so asking for run_a changes nothing.
  store->forget("s1", "run_a");
  EXPECT_EQ(read_file(dir.path / "runs_en_curso.json")["s1"]["run"], "run_c");
  {
    // The inner block exists for the guard's destructor: at the closing brace it forgets s1/run_c,
    // before the file is read again.
    RunInProgressGuard guard(store, "s1", "run_c");
  }
  doc = read_file(dir.path / "runs_en_curso.json");
  EXPECT_FALSE(doc.contains("s1"));
  EXPECT_TRUE(doc.contains("s2"));
  // No temporary files left behind.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.path)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

// Eight threads record and forget through one store. Session names are unique to a thread and
// step, so a missing entry can only come from one writer overwriting another's change.
TEST(RunsStoreTest, ConcurrentRunsKeepEachOthersEntries) {
  TempDir dir;
  auto store = RunsStore::for_data_dir(dir.path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it. The store is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string session = "s" + std::to_string(t) + "-" + std::to_string(i);
        store->record(session, "run", 1.0);
        if (i % 2 == 1) store->forget(session, "run");
      }
    });
  }
  for (auto& th : threads) th.join();
  auto doc = read_file(dir.path / "runs_en_curso.json");
  // Of the steps 0 to 24, the 12 odd ones are forgotten and the 13 even ones stay, so 8 * 13 = 104
  // entries remain.
  EXPECT_EQ(doc.size(), 8u * 13u);
}

// Binary mode keeps the bytes unchanged, as the result is compared exactly with what was written.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Kept copies of unreadable store files, oldest first by content.
std::vector<std::string> kept_copies(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("runs_en_curso.json.unreadable-", 0) == 0) files.push_back(e.path());
  // Sorts by stamp, then by number. Plain name order would put "-10" before "-2".
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    // "-2", "-3"… follow the unnumbered name of the same second.
    auto key = [](const fs::path& p) {
      const std::string n = p.filename().string();
      // The stamp is the 16 characters after the prefix. A name shorter than that makes the next
      // substr throw std::out_of_range.
      const std::string stamp = n.substr(std::string("runs_en_curso.json.unreadable-").size(), 16);
      const std::string rest = n.substr(std::string("runs_en_curso.json.unreadable-").size() + 16);
      // No suffix counts as 1 and "-2" becomes 2, so the unnumbered copy sorts first within its
      // stamp.
      return std::make_pair(stamp, rest.empty() ? 1 : std::stoi(rest.substr(1)));
    };
    return key(a) < key(b);
  });
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(read_text(f));
  return out;
}

// Each unreadable file is kept beside the fresh one, and a later one never replaces an
// earlier kept copy.
TEST(RunsStoreTest, UnreadableFilesAreAllKeptAside) {
  TempDir dir;
  auto store = RunsStore::for_data_dir(dir.path);
  // Three ways to be unreadable: not JSON, valid JSON that is an array instead of an object, and
  // an object cut off halfway.
  const std::vector<std::string> broken = {"{not json", "[1, 2]", "{\"s\": {\"run\": "};
  for (std::size_t i = 0; i < broken.size(); ++i) {
    {
      // The inner block closes the stream, so the text is on file before the store looks at it.
      // Truncation drops the entry recorded in the previous round.
      std::ofstream out(dir.path / "runs_en_curso.json", std::ios::trunc);
      out << broken[i];
    }
    EXPECT_FALSE(store->load().has_value()) << broken[i];
    EXPECT_TRUE(store->record("s" + std::to_string(i), "r", 2.0));
    auto doc = read_file(dir.path / "runs_en_curso.json");
    EXPECT_EQ(doc.size(), 1u) << "a fresh store";
    EXPECT_EQ(doc["s" + std::to_string(i)]["run"], "r");
    // After round i there are i + 1 copies in the order written: for i = 1, "{not json" and then
    // "[1, 2]".
    EXPECT_EQ(kept_copies(dir.path), std::vector<std::string>(broken.begin(), broken.begin() + i + 1));
  }
}

TEST(RunsStoreTest, UnixSeconds) {
  ManualClock clock(std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1500));
  EXPECT_DOUBLE_EQ(unix_seconds_now(clock), 1.5);
  ManualClock before(std::chrono::system_clock::time_point{} - std::chrono::seconds(5));
  // A clock set before 1970 gives 0, not -5.
  EXPECT_EQ(unix_seconds_now(before), 0.0);
}

// Keeps events in the order they were emitted. emit_to drops its target and joins the same list,
// so a test need not know which of the two was called.
class Recorder final : public EventSink {
 public:
  std::vector<std::pair<std::string, Json>> events;
  void emit(const std::string& name, const Json& payload) override { events.emplace_back(name, payload); }
  void emit_to(const std::string&, const std::string& name, const Json& payload) override { emit(name, payload); }
};

TEST(MockStreamTest, PlaysTheFixedRun) {
  Services services;
  auto clock = std::make_shared<ManualClock>();
  auto events = std::make_shared<Recorder>();
  services.clock = clock;
  services.events = events;
  // The line breaks and double space in the message must come out as single spaces: the reply
  // below says "hola mundo".
  chat::mock_chat_stream(services, "chat:stream:s", "rid", "hola\n\n  mundo");

  // Three opening events, at least one delta and the closing one. This protects the fixed indexes
  // used below.
  ASSERT_GE(events->events.size(), 5u);
  for (const auto& [name, payload] : events->events) {
    EXPECT_EQ(name, "chat:stream:s");
    EXPECT_EQ(payload["runId"], "rid");
  }
  EXPECT_EQ(events->events[0].second.dump(), R"({"event":{"label":"drafting","type":"run.phase"},"runId":"rid"})");
  EXPECT_EQ(events->events[1].second["event"].dump(), R"({"label":"web_search","type":"tool.started"})");
  EXPECT_EQ(events->events[2].second["event"].dump(), R"({"label":"terminal","type":"tool.awaiting_approval"})");
  std::string reply;
  // Starts after the three opening events and, through i + 1, stops before the final stream.end.
  for (std::size_t i = 3; i + 1 < events->events.size(); ++i) {
    const Json& e = events->events[i].second["event"];
    EXPECT_EQ(e["type"], "assistant.delta");
    const std::string delta = e["delta"];
    EXPECT_EQ(delta.back(), ' ');
    reply += delta;
  }
  EXPECT_EQ(reply,
            "Mock mode is active. You said: hola mundo Sprint 8 includes attachments, voice tools, and mobile polish "
            "on top of the earlier agent UI. ");
  EXPECT_EQ(events->events.back().second["event"].dump(), R"({"type":"stream.end"})");
  // Three steps of 40 ms, then 15 ms per word.
  const std::size_t words = events->events.size() - 4;
  // The manual clock adds up the requested sleeps. With one delta for each of the reply's 24 words
  // there are 28 events, and 120 + 15 * 24 = 480 ms.
  EXPECT_EQ(clock->slept(), std::chrono::milliseconds(120 + 15 * static_cast<long>(words)));
}

}  // namespace
}  // namespace kav::runs
