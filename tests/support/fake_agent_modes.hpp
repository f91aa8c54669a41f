#pragma once
// How the fake agent behaves as a whole, for the `fake-agent` executable's options: the pace
// of its event streams, whether a conversation keeps the "desktop" source this program gives
// it, and a restart that forgets every dashboard sign-in. In-process tests keep the defaults
// (no pauses, replies stored at once).
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kav::test {

struct FakeAgentModes {
  // Pause before each event of a run's stream, drawn between the two bounds. With a pace
  // set, a turn is stored (user message and reply) only once its stream has been written or
  // its state answered "completed", as a real agent stores it at the end of the run.
  std::chrono::milliseconds pause_min{0};
  std::chrono::milliseconds pause_max{0};
  // After the run ends, how long the agent takes to store the turn.
  std::chrono::milliseconds store_lag{0};
  // true: the user's message is stored when its run is created and the reply only when the
  // run ends; a stopped run stores nothing more. Some agents store a turn this way.
  bool store_question_at_creation = false;
  // false: a conversation that receives a run becomes "api_server", as some agents record
  // conversations their run API touched; true (the default): it keeps "desktop".
  bool keep_desktop_source = true;
  // true: the personalisation answer lets the signed-in person edit the assistant and carries
  // the identity's rules, as the account holder of a team sees it.
  bool assistant_editable = false;
  // true: what a newcomer's tour of the program shows and the tests' agent starts without,
  // such as credentials already in the vault (`fake-agent --demo`, scripts/demo).
  bool demo = false;
  // true: the run API takes image parts (a model with image input); false (the default): it
  // refuses them with 422, as an agent whose model reads text only.
  bool accepts_images = false;
  // Above 0: one more desktop conversation ("Historial largo") with this many stored rows,
  // every ninth a tool row the program never shows, to read back page by page.
  std::size_t long_conversation = 0;
  // Pause before each answer of a conversation's messages, drawn between the two bounds, so
  // pages asked for together come back in any order.
  std::chrono::milliseconds pages_pause_min{0};
  std::chrono::milliseconds pages_pause_max{0};
  // Restarts so far (POST /__fake/reiniciar). After one, a dashboard request whose cookie is
  // not a sign-in made since answers 401.
  std::atomic<int> restarts{0};

  bool paced() const { return pause_max.count() > 0; }

  // Set by the sign-in routes: whether a Cookie header carries a live sign-in.
  void set_cookie_check(std::function<bool(const std::optional<std::string>&)> check);
  // Only after a restart: true when the request's cookie is no live sign-in.
  bool refuses_cookie(const std::optional<std::string>& cookie_header) const;

 private:
  mutable std::mutex mu_;
  std::function<bool(const std::optional<std::string>&)> cookie_check_;
};

FakeAgentModes& fake_agent_modes();

}  // namespace kav::test
