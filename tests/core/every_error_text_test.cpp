// Every command of the command table given a 10 MB argument, in the place of each of its
// own arguments in turn (and as an extra one): no rejection quotes more than 64 bytes of
// it, and none carries the HTTP or JSON library's own wording.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/echo_limit.hpp"
#include "command_samples.hpp"
#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "core/path_grants.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

using namespace std::chrono_literals;

// The longest stretch of `text` made only of `c`.
std::size_t longest_run(const std::string& text, char c) {
  std::size_t best = 0, run = 0;
  for (char x : text) {
    run = x == c ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// Wordings of libcurl and of the JSON library that are not for the page.
const char* const kLibraryTexts[] = {"Could not resolve", "Couldn't",        "transfer closed with", "Failed to connect",
                                     "Recv failure",     "Empty reply from", "Operation timed out",  "[json.exception",
                                     "Failure when receiving", "Send failure"};

struct Call {
  std::string name;
  std::string key;
  Json args;
};

TEST(EveryErrorText, NoCommandQuotesMoreThanItsEchoOfAnInput) {
  ASSERT_EQ(test::commands_without_sample(), std::vector<std::string>{}) << "give each new command a sample";
  test::FakeAgent agent;
  test::TestApp app(&agent);
  Dispatcher dispatcher(app.state);
  register_all_commands(dispatcher);

  const auto big = std::make_shared<const std::string>(10u << 20, 'A');
  std::vector<Call> calls;
  for (const auto& s : test::command_samples()) {
    // These wait for the user in a browser.
    if (s.name == "login_vantorel" || s.name == "conectar_vantorel_empresa") continue;
    std::vector<std::string> keys;
    for (auto it = s.args.begin(); it != s.args.end(); ++it) keys.push_back(it.key());
    keys.push_back("extra");
    for (const auto& key : keys) {
      Json args = s.args;
      args[key] = *big;
      calls.push_back({s.name, key, std::move(args)});
    }
  }

  // Commands that change the connection or drop its credentials run last, one by one, so
  // that the others still reach the agent.
  static const std::set<std::string> kChangesTheConnection = {
      "clear_api_key", "logout", "update_config", "import_endpoint_groups", "set_active_endpoint_group",
      "delete_endpoint_group", "save_endpoint_group", "desconectar_vantorel_empresa", "select_profile"};
  std::stable_partition(calls.begin(), calls.end(),
                        [](const Call& c) { return !kChangesTheConnection.contains(c.name); });
  const std::size_t parallel = static_cast<std::size_t>(std::count_if(
      calls.begin(), calls.end(), [](const Call& c) { return !kChangesTheConnection.contains(c.name); }));

  // A few at a time: each call holds some copies of its 10 MB.
  std::atomic<std::size_t> next{0};
  std::vector<Reply> replies(calls.size());
  auto run = [&](std::size_t i) {
    app.services->path_grants->grant("main", test::sample_logo_path());
    replies[i] = dispatcher.call(calls[i].name, calls[i].args);
  };
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < 12; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < parallel;) run(i);
      });
    }
  }
  for (std::size_t i = parallel; i < calls.size(); ++i) run(i);

  std::size_t rejected = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& c = calls[i];
    const Reply& r = replies[i];
    if (r.ok) continue;
    ++rejected;
    const std::string text = r.value.is_object() ? r.value.value("message", "") : r.value.dump();
    const std::string where = c.name + " with a 10 MB `" + c.key + "`";
    EXPECT_LE(longest_run(text, 'A'), kMaxEchoBytes) << where << ": " << text.substr(0, 300);
    EXPECT_LE(longest_run(text, 'a'), kMaxEchoBytes) << where << ": " << text.substr(0, 300);
    EXPECT_LT(text.size(), 64u * 1024) << where << ": " << text.substr(0, 300);
    for (const char* raw : kLibraryTexts) EXPECT_EQ(text.find(raw), std::string::npos) << where << ": " << text;
  }
  EXPECT_GT(rejected, calls.size() / 2) << "most 10 MB arguments are refused";
}

// The rule at the boundary: a quote of any part of an input is cut, wherever it stands in
// the text; short quotes, and texts that only share short pieces with the input, stay.
TEST(EveryErrorText, LongQuotesOfAnInputAreCutWhereverTheyStand) {
  std::string input;
  for (int i = 0; i < 5000; ++i) input += fmt::format("{:04}-", i);
  const std::string middle = input.substr(1000, 200);
  const std::vector<std::string_view> inputs = {input};
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"corto: " + input.substr(0, 64), "corto: " + input.substr(0, 64)},
      {"id '" + input + "' not found", "id '" + input.substr(0, 64) + "\u2026' not found"},
      {"path " + middle + " refused", "path " + middle.substr(0, 64) + "\u2026 refused"},
      {middle + " / " + middle, middle.substr(0, 64) + "\u2026 / " + middle.substr(0, 64) + "\u2026"},
      {std::string(300, 'z'), std::string(300, 'z')},
  };
  for (const auto& c : cases) EXPECT_EQ(limit_echoes(c.text, inputs), c.expected) << c.text.substr(0, 80);

  // A text and an input of one repeated byte stay linear (and are cut).
  const std::string same(4u << 20, 'A');
  EXPECT_EQ(limit_echoes("x" + same + "y", {same}), "x" + same.substr(0, 64) + "\u2026y");

  Json args = {{"a", input}, {"b", {{"c", {input.substr(10)}}}}, {"short", "x"}, {input.substr(0, 70), 1}};
  EXPECT_EQ(long_texts_of(args).size(), 3u) << "the two long texts and the long member name";
}

}  // namespace
}  // namespace kav
