// Every asynchronous command of the command table, against an agent that never answers,
// one that sends its answer's head a byte a second, and one that sends its body a byte a
// second: each ends within its limit (three attempts of the configured per-request limit
// and the waits between them), and a time-out names the configured limit.
//
// The commands run side by side, one thread each, so the whole walk takes about one
// command's limit per behaviour.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "core/command_deadline.hpp"
#include "command_samples.hpp"
#include "commands/auth.hpp"
#include "commands/registry.hpp"
#include "commands/updates.hpp"
#include "core/dispatcher.hpp"
#include "app_against_hostile.hpp"
#include "core/path_grants.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

using namespace std::chrono_literals;
using test::Hostile;

constexpr std::uint64_t kTimeoutMs = 1000;

// What a command may take past its limit on a loaded machine: answering after the last
// request was cut, never another request's worth.
constexpr auto kSlack = 1500ms;

// The update server is not the agent: its manifest has a limit of its own (two attempts
// of 10 s and a pause between them).
// The password sign-in has its own client too: 10 s a request, the sign-in and up to
// three key reveals with their waits.
std::chrono::milliseconds limit_of(const std::string& name) {
  if (name == "fetch_update_manifest") return 2 * std::chrono::milliseconds(kUpdateManifestTimeout) + kUpdateManifestRetryPause;
  if (name == "login") return 4 * std::chrono::milliseconds(kSignInRequestLimit) + 1200ms;
  return command_time_limit(std::chrono::milliseconds(kTimeoutMs));
}

// The commands that have no limit of their own: they wait for the user in a browser or
// for a child process, as the dispatcher's list says.
bool has_no_limit(const std::string& name) { return is_long_lived_command(name); }

// Commands that must end in a time-out against each behaviour: they download a body.
const char* const kDownloads[] = {"fetch_media",         "open_file_with_system",  "save_file_to_downloads",
                                  "read_exchange_file",  "list_vault_credentials", "write_vault_credential",
                                  "delete_vault_credential"};

struct Outcome {
  std::string name;
  std::chrono::milliseconds took{0};
  Reply reply;
};

class EveryCommandDeadline : public ::testing::TestWithParam<std::string>, protected test::AppAgainstHostile {
 protected:
  EveryCommandDeadline() : AppAgainstHostile("lento", "Agente lento", {.timeout_ms = kTimeoutMs}) {
    app.services->path_grants->grant("main", test::sample_logo_path());
  }
};

TEST_P(EveryCommandDeadline, EachEndsWithinItsLimit) {
  ASSERT_EQ(test::commands_without_sample(), std::vector<std::string>{}) << "give each new command a sample";
  const std::string behaviour = GetParam();
  if (behaviour == "silent") agent.on_any(Hostile::silent());
  if (behaviour == "head at 1 B/s") agent.on_any(Hostile::slow_head(1000ms));
  if (behaviour == "body at 1 B/s") agent.on_any(Hostile::slow_body(1000ms));

  std::vector<Outcome> outcomes;
  for (const auto& s : test::command_samples())
    if (dispatcher.mode_of(s.name) == Mode::Async && !has_no_limit(s.name)) outcomes.push_back({s.name, {}, {}});
  ASSERT_GT(outcomes.size(), 100u);
  // The sign-outs drop the credentials every other command needs to reach the agent at
  // all: they run once the others are done.
  auto signs_out = [](const std::string& name) { return name == "logout" || name == "desconectar_vantorel_empresa"; };
  for (bool second_round : {false, true}) {
    std::vector<std::jthread> threads;
    for (auto& o : outcomes) {
      if (signs_out(o.name) != second_round) continue;
      threads.emplace_back([&, sample = &o] {
        Json args;
        for (const auto& s : test::command_samples())
          if (s.name == sample->name) args = s.args;
        const auto start = std::chrono::steady_clock::now();
        sample->reply = dispatcher.call(sample->name, args);
        sample->took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      });
    }
  }
  const std::string timeout_text = fmt::format("operation timed out after {} ms", kTimeoutMs);
  std::size_t timed_out = 0;
  for (const auto& o : outcomes) {
    EXPECT_LE(o.took, limit_of(o.name) + kSlack) << o.name << " against " << behaviour << ": " << o.reply.value.dump();
    const std::string text = o.reply.value.dump();
    EXPECT_EQ(text.find("after 30000 ms"), std::string::npos) << o.name << ": " << text;
    if (!o.reply.ok && o.reply.value.is_object() && o.reply.value.value("kind", "") == "timeout") {
      ++timed_out;
      EXPECT_EQ(o.reply.value.value("message", ""), timeout_text) << o.name;
    }
  }
  for (const char* name : kDownloads) {
    auto it = std::find_if(outcomes.begin(), outcomes.end(), [&](const Outcome& o) { return o.name == name; });
    ASSERT_NE(it, outcomes.end()) << name;
    EXPECT_EQ(it->reply.value, Json({{"kind", "timeout"}, {"message", timeout_text}}))
        << name << " against " << behaviour << " after " << it->took.count() << " ms";
  }
  EXPECT_GT(timed_out, 40u) << "most commands talk to the agent and must have run out of time";
}

INSTANTIATE_TEST_SUITE_P(Agents, EveryCommandDeadline,
                         ::testing::Values("silent", "head at 1 B/s", "body at 1 B/s"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (auto& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
}  // namespace kav
