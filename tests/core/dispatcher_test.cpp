#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "core/config_store.hpp"
#include "core/dispatcher.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

class DispatcherTest : public ::testing::Test {
 protected:
  // The tray slot is filled here because the tray request tests write into it; one of them empties
  // it again to see the answer without a slot.
  void SetUp() override {
    app_ = std::make_unique<test::TestApp>();
    dir_ = app_->services->data_dir;
    services_ = app_->services;
    services_->tray_request = std::make_shared<WorkspaceTrayRequest>();
    state_ = app_->state;
    dispatcher_ = std::make_unique<Dispatcher>(state_);
    register_all_commands(*dispatcher_);
  }

  // Turns the callback form into a blocking call, so that synchronous and asynchronous commands
  // are tested alike: get() waits until the callback has delivered the reply. An unhandled name
  // never runs the callback, so it has to return before the wait, with the not-found text as a
  // failed reply.
  Reply invoke(const std::string& name, Json args) {
    std::promise<Reply> p;
    auto f = p.get_future();
    bool handled = dispatcher_->invoke(name, std::move(args), "main", [&p](Reply r) { p.set_value(std::move(r)); });
    if (!handled) return Reply{false, Json(command_not_found_text(name))};
    return f.get();
  }

  // The mark is passed in and not computed here, so a test can take it from the state at one
  // moment and change the state before the request is taken.
  void store_tray_request(bool is_new, std::string mark) {
    std::lock_guard l(services_->tray_request->mu);
    services_->tray_request->pending = WorkspaceTrayRequestValue{is_new, std::move(mark)};
  }

  // Declared first and so destroyed last, after the dispatcher and the state that were built from
  // it.
  std::unique_ptr<test::TestApp> app_;
  std::filesystem::path dir_;
  std::shared_ptr<Services> services_;
  // A copy of the application's state, but config and authenticated are reached through pointers,
  // so what a test changes here is what the commands see.
  AppState state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST(CommandTable, HoldsEveryCommandOnceWithThirtyEightSynchronous) {
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& entry : kCommandTable) {
    // insert reports false in .second for a name already present, which names the duplicate; the
    // size check further down would show no more than a wrong total.
    EXPECT_TRUE(names.insert(entry.name).second) << "duplicate " << entry.name;
    if (entry.mode == Mode::Sync) ++sync;
  }
  // A new command changes this number, and the next one too if its mode is Sync.
  EXPECT_EQ(names.size(), 159u);
  EXPECT_EQ(sync, 38);
  // Waiting for the credential store must never freeze the window.
  for (const auto& entry : kCommandTable)
    if (entry.name == "set_api_key" || entry.name == "clear_api_key") EXPECT_EQ(entry.mode, Mode::Async) << entry.name;
}

TEST_F(DispatcherTest, NamesMatchExactlyOrAreNotHandled) {
  // Near misses of one real name: other case, a space before or after, a letter short, and empty.
  // None is trimmed or folded.
  for (const std::string name : {"Get_config", " get_config", "get_confi", "get_config ", "GET_CONFIG", ""}) {
    bool called = false;
    EXPECT_FALSE(dispatcher_->invoke(name, Json::object(), "main", [&](Reply) { called = true; })) << name;
    EXPECT_FALSE(called);
    // The name goes into the text as it came, so the empty one gives "Command  not found" with two
    // spaces.
    EXPECT_EQ(command_not_found_text(name), "Command " + name + " not found");
  }
  EXPECT_TRUE(invoke("get_config", Json::object()).ok);
}

// Being in the table and having a body are separate conditions: a listed name without a body is
// reported as unhandled, while binding a name outside the table throws at once.
TEST_F(DispatcherTest, CommandInTableWithoutBodyIsNotHandled) {
  Dispatcher bare(state_);
  EXPECT_FALSE(bare.invoke("get_config", Json::object(), "main", [](Reply) {}));
  EXPECT_THROW(bare.bind("no_such_command", [](Invocation&) -> Json { return nullptr; }), std::logic_error);
}

TEST_F(DispatcherTest, ArgumentErrorsUseTheFrameworkWording) {
  struct Case {
    const char* command;
    Json args;
    std::string expected;
  };
  // A missing key and a key holding null are told apart: the first is a "missing required key",
  // the second an "invalid type: null". In the last case openLabel is present, so the error names
  // newLabel.
  const std::vector<Case> cases = {
      {"update_config", Json::object(),
       "invalid args `config` for command `update_config`: command update_config missing required key config"},
      {"quitar_carpeta_de_trabajo", Json{{"id", 7}},
       "invalid args `id` for command `quitar_carpeta_de_trabajo`: invalid type: integer `7`, expected a string"},
      {"aplicar_atajo_global", Json{{"atajo", nullptr}},
       "invalid args `atajo` for command `aplicar_atajo_global`: invalid type: null, expected a string"},
      {"configure_workspace_tray", Json{{"openLabel", "Abrir"}},
       "invalid args `newLabel` for command `configure_workspace_tray`: command configure_workspace_tray missing "
       "required key newLabel"},
  };
  for (const auto& c : cases) {
    Reply r = invoke(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    // Argument errors arrive as a bare JSON string, unlike command errors, which are objects with
    // kind and message.
    EXPECT_EQ(r.value, Json(c.expected)) << c.command;
  }
}

TEST_F(DispatcherTest, UpdateConfigWithoutConfigLeavesConfigurationUnchanged) {
  state_.config->value.ui.theme = "light";
  EXPECT_FALSE(invoke("update_config", Json::object()).ok);
  EXPECT_EQ(config_snapshot(state_).ui.theme, "light");
  // The theme was set in memory without saving, so a file here would mean that the rejected call
  // had gone on to write.
  EXPECT_FALSE(std::filesystem::exists(dir_ / kConfigStoreFile));
}

TEST_F(DispatcherTest, TrayRequestIsAnsweredOnceAndDegradesToOpen) {
  EXPECT_EQ(invoke("take_workspace_tray_request", Json::object()).value, Json(nullptr));

  // signed in, same connection and user: "new" once, then null
  state_.authenticated->store(true);
  // The mark is taken from the state as it is now. "new" needs is_new, a signed-in user and a mark
  // that still fits when the request is taken; a pending request that fails one of these becomes
  // "open".
  store_tray_request(true, tray_request_text(state_));
  EXPECT_EQ(invoke("take_workspace_tray_request", Json::object()).value, Json("new"));
  EXPECT_EQ(invoke("take_workspace_tray_request", Json::object()).value, Json(nullptr));

  // the active connection changed in between
  store_tray_request(true, tray_request_text(state_));
  // The stored mark was made before this change and no longer fits the state.
  state_.config->value.gateway.active_group_id = "otra";
  EXPECT_EQ(invoke("take_workspace_tray_request", Json::object()).value, Json("open"));

  // recorded while signed out (is_new false), signed in before it was taken
  state_.authenticated->store(false);
  store_tray_request(false, tray_request_text(state_));
  state_.authenticated->store(true);
  EXPECT_EQ(invoke("take_workspace_tray_request", Json::object()).value, Json("open"));

  // signed out when taken
  store_tray_request(true, tray_request_text(state_));
  state_.authenticated->store(false);
  EXPECT_EQ(invoke("take_workspace_tray_request", Json::object()).value, Json("open"));
}

TEST_F(DispatcherTest, TrayRequestWithoutManagedSlotIsNull) {
  services_->tray_request.reset();
  EXPECT_EQ(invoke("take_workspace_tray_request", Json::object()).value, Json(nullptr));
}

// Logs each step that succeeds, in order. A step named in fail_on throws before it is logged; an
// empty fail_on matches none, since every step name carries a "text:" or "enable:" prefix.
class RecordingTray final : public TrayMenuItems {
 public:
  void set_text(const std::string& id, const std::string& text) override {
    if (fail_on == "text:" + id) throw std::runtime_error("menu item is gone");
    log.push_back("text:" + id + "=" + text);
  }
  void set_enabled(const std::string& id, bool on) override {
    if (fail_on == "enable:" + id) throw std::runtime_error("menu item is gone");
    log.push_back("enable:" + id + "=" + (on ? "1" : "0"));
  }
  std::vector<std::string> log;
  std::string fail_on;
};

TEST_F(DispatcherTest, ConfigureWorkspaceTray) {
  Json args{{"openLabel", "Abrir Espacios"}, {"newLabel", "Nueva página"}};
  // no tray yet: success, nothing to change
  EXPECT_EQ(invoke("configure_workspace_tray", args).value, Json(nullptr));

  auto tray = std::make_shared<RecordingTray>();
  services_->tray_items = tray;
  Reply ok = invoke("configure_workspace_tray", args);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(tray->log, (std::vector<std::string>{"text:workspace_open=Abrir Espacios",
                                                  "text:workspace_new=Nueva página", "enable:workspace_open=1",
                                                  "enable:workspace_new=1"}));

  // the first failing step ends it with the facility's text as a bare string
  tray->log.clear();
  tray->fail_on = "enable:workspace_open";
  Reply bad = invoke("configure_workspace_tray", args);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, Json("menu item is gone"));
  // Both texts were set before the third step failed; the fourth was not tried.
  EXPECT_EQ(tray->log.size(), 2u);
}

// Keeps the accelerators currently held. A refusal throws before anything is added, so the list
// then shows what the command had left registered.
class RecordingShortcuts final : public GlobalShortcuts {
 public:
  void unregister_all() override { registered.clear(); ++unregisters; }
  void register_accelerator(const Accelerator& a) override {
    if (refuse) throw std::runtime_error("the combination is held by another program");
    registered.push_back(a);
  }
  std::vector<Accelerator> registered;
  int unregisters = 0;
  bool refuse = false;
};

TEST_F(DispatcherTest, AplicarAtajoGlobal) {
  auto shortcuts = std::make_shared<RecordingShortcuts>();
  services_->shortcuts = shortcuts;

  // Blanks and the tab around the accelerator are trimmed, and CommandOrControl is read as
  // control.
  EXPECT_TRUE(invoke("aplicar_atajo_global", Json{{"atajo", "  CommandOrControl+Shift+Space \t"}}).ok);
  ASSERT_EQ(shortcuts->registered.size(), 1u);
  EXPECT_TRUE(shortcuts->registered[0].control);
  EXPECT_TRUE(shortcuts->registered[0].shift);
  EXPECT_FALSE(shortcuts->registered[0].alt);
  EXPECT_EQ(shortcuts->registered[0].key, "Space");

  // blanks only: the shortcut is removed and the call succeeds
  EXPECT_EQ(invoke("aplicar_atajo_global", Json{{"atajo", "   "}}).value, Json(nullptr));
  EXPECT_TRUE(shortcuts->registered.empty());

  Reply bad = invoke("aplicar_atajo_global", Json{{"atajo", "Ctrl+Banana"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value["kind"], "invalid_config");
  // rfind with position 0 tests for a prefix; the parser's own reason after it is left open.
  EXPECT_EQ(bad.value["message"].get<std::string>().rfind("invalid configuration: atajo no disponible: ", 0), 0u);

  // refused by the system: error, and no shortcut left registered
  invoke("aplicar_atajo_global", Json{{"atajo", "Alt+F4"}});
  shortcuts->refuse = true;
  Reply refused = invoke("aplicar_atajo_global", Json{{"atajo", "Alt+F5"}});
  EXPECT_EQ(refused.value["message"],
            "invalid configuration: atajo no disponible: the combination is held by another program");
  // Alt+F4 was registered before the refusal, so an empty list shows that the old shortcut is
  // dropped before the new one is tried.
  EXPECT_TRUE(shortcuts->registered.empty());
}

TEST_F(DispatcherTest, WorkFoldersListedAndRemovedByExactId) {
  EXPECT_EQ(invoke("listar_carpetas_de_trabajo", Json::object()).value, Json::array());

  // Two entries share the id "a" and one differs from it in case. Removing "a" takes both and
  // leaves "b" and "A", in their old order.
  state_.config->value.carpetas_de_trabajo = {
      {"a", "/home/ana/Proyectos", "Proyectos"}, {"b", "/home/ana/Fotos", "Fotos"}, {"a", "/tmp/x", "x"},
      {"A", "/tmp/y", "y"}};
  Json listed = invoke("listar_carpetas_de_trabajo", Json::object()).value;
  ASSERT_EQ(listed.size(), 4u);
  // Comparing the dumped text also fixes the order of the members.
  EXPECT_EQ(listed[0].dump(), R"({"id":"a","ruta":"/home/ana/Proyectos","nombre":"Proyectos"})");

  EXPECT_EQ(invoke("quitar_carpeta_de_trabajo", Json{{"id", "a"}}).value, Json(nullptr));
  auto left = config_snapshot(state_).carpetas_de_trabajo;
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, "b");
  EXPECT_EQ(left[1].id, "A");
  EXPECT_TRUE(std::filesystem::exists(dir_ / kConfigStoreFile));

  // an id that matches nothing still saves
  std::filesystem::remove(dir_ / kConfigStoreFile);
  // The leading space is part of the id, so "b" stays. The file was deleted just before, so its
  // presence afterwards proves a fresh save.
  EXPECT_TRUE(invoke("quitar_carpeta_de_trabajo", Json{{"id", " b"}}).ok);
  EXPECT_EQ(config_snapshot(state_).carpetas_de_trabajo.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(dir_ / kConfigStoreFile));
}

TEST_F(DispatcherTest, AsynchronousCommandAnswersFromItsTask) {
  Dispatcher d(state_);
  std::promise<std::thread::id> ran_on;
  // The promise can be set once, so the body must not get this far a second time: with -1, reading
  // the argument as an unsigned number throws before set_value.
  d.bind("runtime_status", [&](Invocation& inv) -> Json {
    auto n = inv.arg<std::uint64_t>("n");  // arguments are read before anything else happens
    ran_on.set_value(std::this_thread::get_id());
    return Json{{"n", n}};
  });
  std::promise<Reply> answer;
  ASSERT_TRUE(d.invoke("runtime_status", Json{{"n", 3}}, "main", [&](Reply r) { answer.set_value(std::move(r)); }));
  auto reply = answer.get_future().get();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, (Json{{"n", 3}}));
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());

  // an unreadable argument is rejected from the task, the body does not run
  std::promise<Reply> rejected;
  d.invoke("runtime_status", Json{{"n", -1}}, "main", [&](Reply r) { rejected.set_value(std::move(r)); });
  EXPECT_EQ(rejected.get_future().get().value,
            Json("invalid args `n` for command `runtime_status`: invalid value: integer `-1`, expected u64"));
  // A reply can arrive before its task has fully ended, and the body and callbacks refer to locals
  // of this test, so the tasks get up to five seconds to finish first.
  services_->tasks->wait_idle(std::chrono::seconds(5));
}

// A CommandError keeps its own kind and message; another standard exception is reported with the
// kind "internal".
TEST_F(DispatcherTest, BodyErrorsBecomeRejections) {
  Dispatcher d(state_);
  d.bind("get_config", [](Invocation&) -> Json { throw CommandError::timeout(1500); });
  d.bind("is_authenticated", [](Invocation&) -> Json { throw std::runtime_error("boom"); });
  Reply a = d.call("get_config", Json::object());
  EXPECT_EQ(a.value.dump(), R"({"kind":"timeout","message":"operation timed out after 1500 ms"})");
  Reply b = d.call("is_authenticated", Json::object());
  EXPECT_EQ(b.value["kind"], "internal");
}

}  // namespace
}  // namespace kav
