// Every command of the command table given a 10 MB argument, in the place of each of its
// own arguments in turn (and as an extra one): no rejection quotes more than 64 bytes of
// it, and none carries the HTTP or JSON library's own wording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// An agent that answers every request carrying the input with an error whose body quotes it
// back: the path as sent and as read, the query and the body. Other requests get an empty
// answer, so a command goes on to the request that carries its argument.
void echo_the_input(test::FakeAgent& agent, const std::string& input) {
  static const char* const kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  auto decode = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i] == '+' ? ' ' : s[i];
      }
    }
    return out;
  };
  const std::string piece = input.substr(0, 12);
  for (const char* method : kMethods) {
    agent.on(test::Role::Any, method, "/**", [=](const test::RecordedRequest& r) {
      const std::string target = r.target();
      const std::string read = decode(target);
      const bool carries = read.find(piece) != std::string::npos || r.body.find(piece) != std::string::npos ||
                           decode(r.body).find(piece) != std::string::npos;
      if (!carries) return test::Reply::json(Json::object());
      // Plain text for some, JSON for others, as servers do.
      if (target.size() % 2 == 0)
        return test::Reply::text("no se pudo con " + target + " (" + read + "): " + r.body, "text/plain", 500);
      return test::Reply::json({{"detail", "ruta no válida: " + read}, {"path", target}, {"recibido", r.body}}, 422);
    });
  }
}

// The bytes of `text` that stand in runs of the repeated input's own characters (after
// percent-decoding, so an encoded quote counts too): how much of the input it carries.
std::size_t quoted_bytes_of_dots(const std::string& text) {
  std::string read;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      read += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      read += text[i];
    }
  }
  std::size_t total = 0, run = 0;
  auto end_run = [&] {
    if (run >= 8) total += run;
    run = 0;
  };
  for (char c : read) {
    if (c == '.' || c == '/') {
      ++run;
    } else {
      end_run();
    }
  }
  end_run();
  return total;
}

TEST(EveryErrorText, ARepeatedInputIsQuotedAtMost64BytesOnEveryRoadAnEchoingAgentIncluded) {
  test::FakeAgent agent;
  std::string input;
  while (input.size() + 3 <= 130) input += "../";
  input += ".";  // 130 bytes, as a page could send
  echo_the_input(agent, input);
  test::TestApp app(&agent);
  // Signed in both ways, so every command that asks the agent gets that far.
  app.set_api_key(test::kFakeApiKey);
  app.set_session_cookie(test::kFakeSessionCookie);
  Dispatcher dispatcher(app.state);
  register_all_commands(dispatcher);

  std::vector<Call> calls;
  for (const auto& s : test::command_samples()) {
    if (s.name == "login_vantorel" || s.name == "conectar_vantorel_empresa") continue;
    std::vector<std::string> keys;
    for (auto it = s.args.begin(); it != s.args.end(); ++it) keys.push_back(it.key());
    keys.push_back("extra");
    for (const auto& key : keys) {
      Json args = s.args;
      args[key] = input;
      calls.push_back({s.name, key, std::move(args)});
    }
  }
  // A sign-in the agent answers without credentials drops the stored ones: it goes last too.
  static const std::set<std::string> kChangesTheConnection = {
      "login", "clear_api_key", "logout", "update_config", "import_endpoint_groups", "set_active_endpoint_group",
      "delete_endpoint_group", "save_endpoint_group", "desconectar_vantorel_empresa", "select_profile"};
  std::stable_partition(calls.begin(), calls.end(),
                        [](const Call& c) { return !kChangesTheConnection.contains(c.name); });

  std::size_t rejected = 0, echoed_by_agent = 0;
  std::set<std::string> quoted_by_agent;
  for (const auto& c : calls) {
    app.services->path_grants->grant("main", test::sample_logo_path());
    const std::size_t before = agent.requests().size();
    Reply r = dispatcher.call(c.name, c.args);
    if (r.ok) continue;
    ++rejected;
    const std::string text = r.value.is_object() ? r.value.value("message", "") : r.value.dump();
    bool reached = false;
    const auto log = agent.requests();
    for (std::size_t i = before; i < log.size(); ++i)
      reached = reached || log[i].target().find("..") != std::string::npos || log[i].body.find("../") != std::string::npos;
    if (reached) {
      ++echoed_by_agent;
      quoted_by_agent.insert(c.name);
    }
    EXPECT_LE(quoted_bytes_of_dots(text), kMaxEchoBytes)
        << c.name << " with `" << c.key << "` of 130 bytes" << (reached ? " (sent to the agent)" : "") << ": " << text;
  }
  EXPECT_GT(rejected, calls.size() / 3);
  EXPECT_GT(echoed_by_agent, 10u) << "the agent's quotes of the input were put to the test";
  // Roads through the agent in a path (percent-encoded) and in a JSON body.
  for (const char* road : {"delete_session", "install_plugin", "rename_session"})
    EXPECT_TRUE(quoted_by_agent.contains(road)) << road << " did not reach the agent";
  // The program's own text for a name it does not know quotes the name like any input.
  Reply unknown = dispatcher.call(input, Json::object());
  EXPECT_LE(quoted_bytes_of_dots(unknown.value.get<std::string>()), kMaxEchoBytes) << unknown.value.dump();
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
      // The first quote takes the whole allowance; a second one is only its ellipsis.
      {middle + " / " + middle, middle.substr(0, 64) + "\u2026 / \u2026"},
      {"a " + input.substr(0, 40) + " b " + input.substr(2000, 40) + " c",
       "a " + input.substr(0, 40) + " b " + input.substr(2000, 24) + "\u2026 c"},
      {std::string(300, 'z'), std::string(300, 'z')},
  };
  for (const auto& c : cases) EXPECT_EQ(limit_echoes(c.text, inputs), c.expected) << c.text.substr(0, 80);

  // A repeated input: a quote of it that begins at any place of the repeat is cut, and so are
  // its percent-encoded and JSON forms (an agent's answer quoting what it was sent).
  std::string dots;
  while (dots.size() < 130) dots += "../";
  std::string encoded;
  for (char ch : dots) encoded += ch == '/' ? std::string("%2F") : std::string(1, ch);
  for (std::size_t skip : {0u, 1u, 2u, 33u}) {
    const std::string cut = limit_echoes("elecci\u00f3n no v\u00e1lida: " + dots.substr(skip), {dots});
    EXPECT_LE(quoted_bytes_of_dots(cut), 64u) << cut;
  }
  EXPECT_LE(quoted_bytes_of_dots(limit_echoes("gateway returned 404: " + encoded, {dots})), 64u);
  EXPECT_LE(quoted_bytes_of_dots(limit_echoes("id '" + dots.substr(0, 64) + "\u2026' : {\"detail\":\"" + dots + "\"}",
                                              {dots})),
            64u);

  // A text and an input of one repeated byte stay linear (and are cut).
  const std::string same(4u << 20, 'A');
  EXPECT_EQ(limit_echoes("x" + same + "y", {same}), "x" + same.substr(0, 64) + "\u2026y");

  Json args = {{"a", input}, {"b", {{"c", {input.substr(10)}}}}, {"short", "x"}, {input.substr(0, 70), 1}};
  EXPECT_EQ(long_texts_of(args).size(), 3u) << "the two long texts and the long member name";
}

}  // namespace
}  // namespace kav
