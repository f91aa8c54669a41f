// The window and floating-avatar commands through the dispatcher, against a fake
// windowing host: which window they touch, what they answer, and how failures read.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "commands/avatar_widget.hpp"
#include "core/config_store.hpp"
#include "core/dispatcher.hpp"
#include "app/startup.hpp"
#include "journal_window.hpp"
#include "test_app.hpp"

namespace {

using kav::Json;

using Ventana = kav::test::JournalWindow;

// A windowing host reduced to what the window commands touch. As in the set-up tests, windows
// write their steps into the host's journal. The std::less<> comparator lets window() search by
// string_view without making a string.
struct Aplicacion : kav::Application {
  std::vector<std::string> journal;
  std::map<std::string, std::unique_ptr<Ventana>, std::less<>> windows;
  Ventana& add(const std::string& l) {
    windows[l] = std::make_unique<Ventana>(l, &journal);
    return *windows[l];
  }
  kav::Window* window(std::string_view l) override {
    auto it = windows.find(l);
    return it == windows.end() ? nullptr : it->second.get();
  }
  void create_avatar_widget_window() override {
    journal.push_back("create avatar-widget");
    // A created window adds no step of its own, so a later "show" or "focus" in the journal comes
    // from the command.
    add(kav::kAvatarWindow);
  }
  bool has_default_window_icon() override { return true; }
  std::shared_ptr<kav::TrayMenu> build_tray(const std::vector<kav::TrayEntry>&, kav::TrayHandlers) override { return nullptr; }
  // Set-up is not run in these tests; a command that reached for autostart would get this
  // exception.
  kav::Autostart& autostart() override { throw std::runtime_error("not used"); }
  void exit(int) override {}
};

// Runs the work inline, as the GTK host does when already on the main thread.
struct Anfitrion : kav::WindowHost {
  explicit Anfitrion(Aplicacion& a) : app(a) {}
  // The work runs on the calling thread, so its answer and its exceptions go straight back to the
  // command.
  Json run(std::function<Json(kav::Application&)> work) override { return work(app); }
  std::string backdrop_kind() override { return "none"; }
  void set_backdrop(const std::string&, bool, bool) override { ++backdrops; }
  Aplicacion& app;
  int backdrops = 0;
};

// Runs commands through the dispatcher with both windows present, so that a command acting on the
// wrong one shows up in the journal.
class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app.add(kav::kMainWindow);
    app.add(kav::kAvatarWindow);
    host = std::make_shared<Anfitrion>(app);
    // This is what gives the session a desktop. Without a host the commands take the headless path
    // tested at the end.
    t.services->window_host = host;
    kav::register_all_commands(d);
  }
  // from is the label of the window whose page makes the call. Commands such as window_minimize
  // choose their target by it, not by an argument.
  kav::Reply call(const std::string& name, Json args = Json::object(), const std::string& from = "main") {
    return d.call(name, std::move(args), from);
  }
  kav::test::TestApp t;
  kav::Dispatcher d{t.state};
  Aplicacion app;
  std::shared_ptr<Anfitrion> host;
};

TEST_F(WindowCommands, ActOnTheCallingWindowOnly) {
  struct Caso {
    const char* command;
    const char* from;
    Json answer;
    std::vector<std::string> steps;
  };
  // The rows depend on their order, because a window stays maximized from one row to the next. The
  // third row maximizes main, the fourth reads true, and the fifth takes it back. A toggle reads
  // the state first and answers with the new one.
  const std::vector<Caso> casos = {
      {"window_minimize", "avatar-widget", nullptr, {"avatar-widget:minimize"}},
      {"window_is_maximized", "avatar-widget", false, {"avatar-widget:is_maximized"}},
      {"window_toggle_maximize", "main", true, {"main:is_maximized", "main:maximize"}},
      {"window_is_maximized", "main", true, {"main:is_maximized"}},
      {"window_toggle_maximize", "main", false, {"main:is_maximized", "main:unmaximize"}},
      {"window_start_dragging", "main", nullptr, {"main:drag"}},
      {"window_close", "main", nullptr, {"main:close"}},
      {"window_show_main", "avatar-widget", nullptr, {"main:unminimize", "main:show", "main:focus"}},
  };
  for (const auto& c : casos) {
    // Empties only the journal; the state of the windows carries over.
    app.journal.clear();
    kav::Reply r = call(c.command, Json::object(), c.from);
    EXPECT_TRUE(r.ok) << c.command << ": " << r.value.dump();
    EXPECT_EQ(r.value, c.answer) << c.command << " from " << c.from;
    EXPECT_EQ(app.journal, c.steps) << c.command << " from " << c.from;
  }
}

TEST_F(WindowCommands, FailuresReachThePageAsBareTexts) {
  // The toggle has to read the state before it can change it, so a refused read must end the
  // command before "maximize" is tried.
  app.windows["main"]->failing = {"maximize", "is_maximized"};
  kav::Reply r = call("window_toggle_maximize");
  ASSERT_FALSE(r.ok);
  // The error value is a plain JSON string, unlike the avatar commands, which answer with an
  // object holding "kind" and "message".
  EXPECT_EQ(r.value, Json("is_maximized refused by the window manager"));
  EXPECT_EQ(app.journal, (std::vector<std::string>{"main:is_maximized"}));  // nothing changed after the failed read

  app.windows["main"]->failing = {"unminimize", "show", "focus"};
  EXPECT_TRUE(call("window_show_main", Json::object(), "avatar-widget").ok);  // never fails

  // A calling label that has no window is an error that names the label, and no other window is
  // used in its place.
  r = call("window_minimize", Json::object(), "nav-3");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json("window not found: nav-3"));
}

TEST_F(WindowCommands, BackdropIsNoneAndTheSetterChangesNothing) {
  EXPECT_EQ(call("window_backdrop_kind").value, Json("none"));
  kav::Reply r = call("window_set_backdrop", {{"enabled", true}, {"dark", false}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  // A value of the wrong type is refused instead of being converted, and the message names both
  // the argument and the command.
  r = call("window_set_backdrop", {{"enabled", "yes"}, {"dark", false}});
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("invalid args `enabled` for command `window_set_backdrop`"), std::string::npos);
}

TEST_F(WindowCommands, AvatarWindowSizesFollowThePage) {
  struct Caso {
    Json args;
    std::string step;
  };
  // Expanded is 460 square. Collapsed, the side is avatarPx + 40, so 88 gives 128 and 44 gives 84.
  // Small values have a floor: 0 gives 64, not 40. Large ones are capped before the margin is
  // added: 4294967295 gives 4096 + 40 = 4136, where adding 40 first in 32 bits would wrap round to
  // 39.
  const std::vector<Caso> casos = {
      {{{"expanded", true}, {"avatarPx", 88}}, "avatar-widget:size 460x460"},
      {{{"expanded", false}, {"avatarPx", 88}}, "avatar-widget:size 128x128"},
      {{{"expanded", false}, {"avatarPx", 64}}, "avatar-widget:size 104x104"},
      {{{"expanded", false}, {"avatarPx", 44}}, "avatar-widget:size 84x84"},
      {{{"expanded", false}, {"avatarPx", 0}}, "avatar-widget:size 64x64"},
      {{{"expanded", false}, {"avatarPx", 4294967295u}}, "avatar-widget:size 4136x4136"},
  };
  for (const auto& c : casos) {
    app.journal.clear();
    kav::Reply r = call("avatar_widget_set_expanded", c.args, "avatar-widget");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(app.journal, std::vector<std::string>{c.step}) << c.args.dump();
  }
  // avatarPx must be a whole number that is not negative; fractions are refused and not rounded.
  for (Json bad : {Json{{"expanded", false}, {"avatarPx", 88.5}}, Json{{"expanded", false}, {"avatarPx", -1}}}) {
    kav::Reply r = call("avatar_widget_set_expanded", bad, "avatar-widget");
    EXPECT_FALSE(r.ok) << bad.dump();
  }
  // Here the window exists but refuses the new size. That is reported as an "internal" error, with
  // the step and the size in its message.
  app.windows["avatar-widget"]->failing = {"size"};
  kav::Reply r = call("avatar_widget_set_expanded", {{"expanded", true}, {"avatarPx", 88}}, "avatar-widget");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "internal");
  EXPECT_NE(r.value["message"].get<std::string>().find("resize avatar widget: size 460x460 refused"), std::string::npos);

  // With no avatar window there is nothing to resize or hide, and both commands succeed without
  // touching the host.
  app.windows.erase("avatar-widget");
  app.journal.clear();
  EXPECT_TRUE(call("avatar_widget_set_expanded", {{"expanded", true}, {"avatarPx", 88}}).ok);
  EXPECT_TRUE(call("avatar_widget_hide").ok);
  EXPECT_TRUE(app.journal.empty());
}

TEST_F(WindowCommands, SwitchingTheAvatarOnAndOffStoresTheFlagAndHidesNeverDestroys) {
  // Starts without the window, so the first switch-on has to create it.
  app.windows.erase("avatar-widget");
  kav::Reply on = call("set_avatar_widget_enabled", {{"enabled", true}});
  ASSERT_TRUE(on.ok) << on.value.dump();
  EXPECT_EQ(on.value["avatar_widget"]["enabled"], true);
  // A new window is not followed by "show" or "focus"; those steps belong to switching on again,
  // when the hidden window is still there.
  EXPECT_EQ(app.journal, (std::vector<std::string>{"create avatar-widget"}));
  app.journal.clear();
  kav::Reply off = call("set_avatar_widget_enabled", {{"enabled", false}});
  ASSERT_TRUE(off.ok);
  EXPECT_EQ(off.value["avatar_widget"]["enabled"], false);
  // The flag is checked in the live configuration as well as in the reply.
  EXPECT_FALSE(t.config().avatar_widget.enabled);
  EXPECT_EQ(app.journal, (std::vector<std::string>{"avatar-widget:hide"}));
  app.journal.clear();
  ASSERT_TRUE(call("set_avatar_widget_enabled", {{"enabled", true}}).ok);
  EXPECT_EQ(app.journal, (std::vector<std::string>{"avatar-widget:show", "avatar-widget:focus"}));
  EXPECT_TRUE(call("avatar_widget_hide").ok);
  EXPECT_EQ(app.journal.back(), "avatar-widget:hide");
}

// A switch whose save begins before another command changes the configuration and saves
// it (a work folder added) and ends after: what lands on disk last holds both.
TEST_F(WindowCommands, TheAvatarSwitchSavesTheConfigurationAsItIsUnderTheLock) {
  // The hook is global and captures this test's locals by reference. A failed ASSERT returns
  // early, so a destructor has to clear it, or a later save would call into a dead frame.
  struct ClearHook {
    ~ClearHook() { kav::set_save_start_hook_for_tests(nullptr); }
  } clear;
  std::atomic<bool> begun{false};
  kav::set_save_start_hook_for_tests([&] {
    // The save made by the other thread starts the hook again. The exchange lets only the first
    // call through; without it each save would start another thread and another save.
    if (begun.exchange(true)) return;
    std::thread other([&] {
      {
        // Taken from a second thread while the first waits in join(). If the outer save held this
        // lock when it called the hook, neither thread could go on. The lock is released at the
        // closing brace, before the other save begins.
        std::unique_lock l(t.state.config->mu);
        kav::CarpetaDeTrabajo c;
        c.id = "carpeta-de-otro-comando";
        c.ruta = "/srv/proyectos";
        c.nombre = "proyectos";
        t.state.config->value.carpetas_de_trabajo.push_back(c);
      }
      kav::persist_current_config(t.state);
    });
    // Waiting here makes the other save finish inside the outer one, so the outer write is the
    // last. A configuration copied before the hook ran would then erase the added folder from the
    // file.
    other.join();
  });
  ASSERT_TRUE(call("set_avatar_widget_enabled", {{"enabled", false}}).ok);
  kav::set_save_start_hook_for_tests(nullptr);
  // Shows that the hook ran; otherwise the two saves would never have overlapped.
  ASSERT_TRUE(begun);
  std::ifstream in(t.services->data_dir / kav::kConfigStoreFile);
  const Json stored = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_EQ(stored["config"]["carpetas_de_trabajo"].size(), 1u) << stored.dump();
  EXPECT_EQ(stored["config"]["carpetas_de_trabajo"][0]["id"], "carpeta-de-otro-comando");
  EXPECT_EQ(stored["config"]["avatar_widget"]["enabled"], false);
}

TEST(WindowCommandsHeadless, WithoutADesktopTheWindowCommandsSaySoAndTheRestDoNothing) {
  // No window_host is set here. A command that needs a window fails with a readable text, while
  // showing the main window and hiding the avatar succeed with no effect, and the backdrop kind is
  // "none".
  kav::test::TestApp t;
  kav::Dispatcher d{t.state};
  kav::register_all_commands(d);
  kav::Reply r = d.call("window_minimize", Json::object());
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json("no desktop windows in this session"));
  EXPECT_TRUE(d.call("window_show_main", Json::object()).ok);
  EXPECT_EQ(d.call("window_backdrop_kind", Json::object()).value, Json("none"));
  EXPECT_TRUE(d.call("avatar_widget_hide", Json::object()).ok);
}

}  // namespace
