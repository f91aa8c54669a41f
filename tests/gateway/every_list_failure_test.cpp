// Every asynchronous command that answers a list (or a "nothing there" null), against an agent
// that never answers, one that fails in the ways a server or a proxy in front of it fails, and
// one whose answer is far too large: none of them may answer as if the agent had nothing. The
// page must be able to tell the failure from an empty list: an error, or an answer it can read
// as a stand-in.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "command_samples.hpp"
#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "core/path_grants.hpp"
#include "app_against_hostile.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

using namespace std::chrono_literals;
using test::Hostile;

// What reads like "the agent has nothing": an empty list, or no value at all.
// As the bridge writes an answer to the page: a body's stray bytes in a message are replaced.
std::string shown(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool looks_empty(const Json& v) { return v.is_null() || (v.is_array() && v.empty()) || (v.is_object() && v.empty()); }

// Commands whose empty answer is not a reading of the agent, each with why.
const std::set<std::string> kNotAgentLists = {
    // the local search answers from the cache when the agent cannot be asked; an empty cache
    // finds nothing
    "search_sessions",
};

struct Behaviour {
  const char* name;
  Hostile hostile;
};

std::vector<Behaviour> behaviours() {
  return {
      {"silent", Hostile::silent()},
      {"server error", Hostile::answer(500, R"({"detail":"boom"})")},
      {"bad gateway", Hostile::answer(502, "<html><body>Bad Gateway</body></html>", "text/html")},
      {"html page", Hostile::answer(200, "<!doctype html><html><body>Sign in</body></html>", "text/html")},
      {"image", Hostile::answer(200, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png")},
      {"redirect", Hostile::answer(302, "", "text/plain", {{"Location", "http://127.0.0.2:9/elsewhere"}})},
      {"oversized", Hostile::huge_body(40ull << 20)},
  };
}

class EveryListFailure : public ::testing::TestWithParam<std::size_t>, protected test::AppAgainstHostile {
 protected:
  EveryListFailure() : AppAgainstHostile("roto", "Agente roto", {.timeout_ms = 1000}) {
    app.services->path_grants->grant("main", test::sample_logo_path());
  }
};

// The commands that read a list of the agent's, or the one nullable setting the page shows.
std::vector<test::CommandSample> list_commands() {
  static const std::set<std::string> names = {
      "list_sessions", "list_messages", "list_cron_jobs", "politica_retencion", "list_profiles",
  };
  std::vector<test::CommandSample> out;
  for (const auto& s : test::command_samples())
    if (names.count(s.name)) out.push_back(s);
  return out;
}

TEST_P(EveryListFailure, NoFailureReadsAsEmpty) {
  const auto b = behaviours().at(GetParam());
  agent.on_any(b.hostile);
  auto samples = list_commands();
  // list_messages both for the newest page and for an older one.
  for (auto& s : test::command_samples())
    if (s.name == "list_messages") {
      Json older = s.args;
      older["offset"] = 60;
      samples.push_back({s.name, older});
    }
  ASSERT_GE(samples.size(), 6u);
  std::vector<Reply> replies(samples.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < samples.size(); ++i)
      threads.emplace_back([&, i] { replies[i] = dispatcher.call(samples[i].name, samples[i].args); });
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& name = samples[i].name;
    const auto& r = replies[i];
    const std::string what = name + " " + shown(samples[i].args) + " against " + b.name + ": " + shown(r.value);
    if (!r.ok) {
      EXPECT_TRUE(r.value.is_object() && r.value.contains("kind")) << what;
      continue;
    }
    if (kNotAgentLists.count(name)) continue;
    EXPECT_FALSE(looks_empty(r.value)) << what;
    if (name == "list_profiles") {
      // The built-in profile stands in, marked as such.
      ASSERT_TRUE(r.value.is_array() && !r.value.empty()) << what;
      for (const auto& p : r.value) EXPECT_EQ(p.value("sin_respuesta", false), true) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Agents, EveryListFailure, ::testing::Range<std::size_t>(0, 7), [](const auto& info) {
  std::string n = behaviours().at(info.param).name;
  for (auto& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// The same commands against an agent that answers: a real empty answer stays what it is.
TEST(EveryListAnswer, AnAgentWithNothingStillAnswersEmpty) {
  test::AppAgainstHostile vacio("vacio", "Agente vacío", {.timeout_ms = 1000});
  vacio.agent.on("GET", "/api/sessions", Hostile::answer(200, R"({"sessions":[],"total":0})"));
  vacio.agent.on("GET", "/api/cron/jobs", Hostile::answer(404, R"({"detail":"Not Found"})"));
  vacio.agent.on_any(Hostile::answer(200, R"({"messages":[]})"));
  for (const auto& s : list_commands()) {
    if (s.name == "list_profiles" || s.name == "politica_retencion") continue;
    Json args = s.args;
    auto r = vacio.dispatcher.call(s.name, args);
    EXPECT_TRUE(r.ok) << s.name << ": " << shown(r.value);
    EXPECT_EQ(r.value, Json::array()) << s.name;
  }
}

}  // namespace
}  // namespace kav
