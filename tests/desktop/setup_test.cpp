// Start-up callbacks and the set-up hook, run against a fake windowing host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "core/config_store.hpp"
#include "core/dispatcher.hpp"
#include "journal_window.hpp"
#include "app/startup.hpp"
#include "base/logging.hpp"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

// Keeps each log record as plain text so that tests can match it. base_sink holds its own mutex
// around sink_it_, but lines() is called from outside that lock, so mu_ is what guards the vector
// between a logging thread and a reading test.
class CapturedLog : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy made under the lock, so a caller can walk the result while more records arrive.
  std::vector<std::string> lines() {
    std::lock_guard l(mu_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard l(mu_);
    // Builds the text from the raw record and leaves the sink's formatter out, so no time stamp
    // gets in. A record reads "warning ostrel_desktop_lib: text"; the level must stay first
    // because warnings() selects by that prefix. The payload is passed with its size, as it need
    // not end in a NUL.
    lines_.push_back(fmt::format("{} {}: {}", spdlog::level::to_string_view(msg.level), msg.logger_name,
                                 std::string_view(msg.payload.data(), msg.payload.size())));
  }
  void flush_() override {}

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

using FakeWindow = kav::test::JournalWindow;

struct FakeAutostart : kav::Autostart {
  bool registered = false;
  bool fail_enable = false;
  bool fail_query = false;
  int enables = 0;
  bool is_enabled() override {
    if (fail_query) throw std::runtime_error("query refused");
    return registered;
  }
  void enable() override {
    // Counted before the throw, so enables is the number of attempts, failed ones included. Tests
    // rely on this to tell "tried and refused" from "not tried".
    ++enables;
    if (fail_enable) throw std::runtime_error("autostart folder is read-only");
    registered = true;
  }
  void disable() override { registered = false; }
};

// Writes each menu change down as one line of text, such as "checked avatar_widget=1", so a test
// can compare both the changes and their order.
struct FakeMenu : kav::TrayMenu {
  std::vector<std::string> calls;
  void set_text(const std::string& id, const std::string& text) override { calls.push_back("text " + id + "=" + text); }
  void set_enabled(const std::string& id, bool on) override { calls.push_back("enabled " + id + "=" + (on ? "1" : "0")); }
  void set_checked(const std::string& id, bool on) override { calls.push_back("checked " + id + "=" + (on ? "1" : "0")); }
};

// The windowing host that set-up runs against. Its own steps and those of its windows go into one
// journal, which is how the tests check order across the tray, the windows and autostart.
struct FakeApp : kav::Application {
  std::vector<std::string> journal;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  bool icon = true;
  bool fail_tray = false;
  bool fail_avatar = false;
  std::vector<kav::TrayEntry> tray;
  kav::TrayHandlers handlers;
  std::shared_ptr<FakeMenu> menu = std::make_shared<FakeMenu>();
  FakeAutostart autostart_;
  std::optional<int> exit_code;

  // The window keeps a pointer to this object's journal, so the FakeApp must stay where it is
  // while its windows are in use. Adding a label a second time replaces the old window and ends
  // the life of references handed out for it.
  FakeWindow& add(const std::string& label) {
    windows[label] = std::make_unique<FakeWindow>(label, &journal);
    return *windows[label];
  }
  // An unknown label gives a null pointer, which is how code under test sees that a window does
  // not exist.
  kav::Window* window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }
  void create_avatar_widget_window() override {
    // Noted before the possible throw, so a failed creation still shows in the journal while the
    // windows map stays as it was.
    journal.push_back("create avatar-widget");
    if (fail_avatar) throw std::runtime_error("no display");
    add(kav::kAvatarWindow);
  }
  bool has_default_window_icon() override { return icon; }
  std::shared_ptr<kav::TrayMenu> build_tray(const std::vector<kav::TrayEntry>& entries, kav::TrayHandlers h) override {
    journal.push_back("tray");
    if (fail_tray) throw std::runtime_error("no status notifier");
    tray = entries;
    // Kept so that a test can click menu entries later through handlers.on_menu. When fail_tray is
    // set the throw comes first, and neither the entries nor the handlers are stored.
    handlers = std::move(h);
    return menu;
  }
  kav::Autostart& autostart() override {
    // Marks that the autostart object was asked for, whether or not enable() follows;
    // FakeAutostart::enables tells the rest.
    journal.push_back("autostart");
    return autostart_;
  }
  void exit(int code) override { exit_code = code; }
};

struct FakeShortcuts : kav::GlobalShortcuts {
  std::vector<std::string> calls;
  bool refuse = false;
  void unregister_all() override { calls.push_back("unregister_all"); }
  void register_accelerator(const kav::Accelerator& a) override {
    // Control and shift become "C+" and "S+" ahead of the key, so Control+Shift+Space is noted as
    // "register C+S+Space". The line is written before a refusal is thrown, so refused attempts
    // are listed too.
    calls.push_back(std::string("register ") + (a.control ? "C+" : "") + (a.shift ? "S+" : "") + a.key);
    if (refuse) throw std::runtime_error("held by another program");
  }
};

// Puts broadcasts and targeted events in one list. A broadcast starts with "* " and a targeted
// event with its window label, so "main workspace:tray-request null" went to the main window
// alone, with a null payload.
struct RecordedEvents : kav::EventSink {
  std::vector<std::string> seen;
  void emit(const std::string& n, const kav::Json& p) override { seen.push_back("* " + n + " " + p.dump()); }
  void emit_to(const std::string& w, const std::string& n, const kav::Json& p) override {
    seen.push_back(w + " " + n + " " + p.dump());
  }
};

// Gives each test its own data folder, fakes and log capture. The fakes are shared with services,
// so a test can look at them after setup_app has used them. A main window exists from the start
// and an avatar window does not, so tests can tell whether one was created.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps test processes running at the same time out of each other's folders.
    dir = fs::temp_directory_path() / ("kav-setup-" + std::to_string(rd()));
    fs::create_directories(dir);
    services = std::make_shared<kav::Services>();
    // Only the parent folder has been created. On a first run this one is still absent, so set-up
    // has to create it before it can save anything.
    services->data_dir = dir / "com.vantorel.kav";
    services->shortcuts = shortcuts;
    services->events = events;
    capture = std::make_shared<CapturedLog>();
    // Both loggers get the same sink, so their records land in one list in the order they were
    // logged, and the logger name in each line tells them apart.
    for (const char* t : {kav::kLibLogTarget, kav::kAtajoLogTarget}) kav::logger(t)->sinks().push_back(capture);
    app.add(kav::kMainWindow);
  }
  void TearDown() override {
    // Takes off exactly the sink that SetUp added, by comparing pointers. Left in place, it would
    // keep collecting records from loggers that outlive this test.
    for (const char* t : {kav::kLibLogTarget, kav::kAtajoLogTarget}) {
      auto& sinks = kav::logger(t)->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), capture), sinks.end());
    }
    std::error_code ec;
    // The error_code form reports a failed removal through ec instead of throwing, so a leftover
    // folder cannot fail the test.
    fs::remove_all(dir, ec);
  }
  // Writes the store as an earlier run would have left it, with the given object under "config".
  // It replaces the whole file and has to come before the setup_app call that should read it. The
  // temporary stream closes at the end of its statement, so the text is on disk on return.
  void store_config(const std::string& config_json) {
    fs::create_directories(services->data_dir);
    std::ofstream(services->data_dir / kav::kConfigStoreFile) << "{\"config\":" << config_json << "}";
  }
  // Reads the file again on each call, so an assertion on it proves that a value was saved and not
  // just changed in memory.
  kav::Json stored() {
    std::ifstream in(services->data_dir / kav::kConfigStoreFile);
    return kav::Json::parse(in);
  }
  // The capture is not emptied during a test, so the result covers every setup_app call so far.
  // Tests with two starts therefore compare the total, or look at back().
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (auto& l : capture->lines())
      if (l.rfind("warning", 0) == 0) out.push_back(l);
    return out;
  }

  fs::path dir;
  FakeApp app;
  std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::shared_ptr<kav::Services> services;
  std::shared_ptr<CapturedLog> capture;
};

}  // namespace

TEST_F(SetupTest, FirstRunBuildsTheTrayRegistersAutostartAndTheDefaultShortcut) {
  kav::AppState state = kav::setup_app(app, services);
  // The avatar widget is off in a first configuration, so no "create avatar-widget" stands between
  // the two steps.
  EXPECT_THAT(app.journal, ElementsAre("tray", "autostart"));
  ASSERT_EQ(app.tray.size(), 5u);
  std::vector<std::string> ids, texts;
  for (auto& e : app.tray) {
    ids.push_back(e.id);
    texts.push_back(e.text);
  }
  EXPECT_THAT(ids, ElementsAre("show", "workspace_open", "workspace_new", "avatar_widget", "quit"));
  EXPECT_THAT(texts, ElementsAre("Mostrar Kav·", "", "", "Avatar flotante", "Salir"));
  // The two workspace entries start without text and disabled; configure_workspace_tray fills in
  // and enables them later.
  EXPECT_FALSE(app.tray[1].enabled);
  EXPECT_FALSE(app.tray[2].enabled);
  EXPECT_EQ(app.tray[3].checked, std::optional<bool>(false));
  EXPECT_TRUE(app.autostart_.registered);
  EXPECT_TRUE(stored()["config"]["ui"]["start_with_system_applied"].get<bool>());
  // Old registrations are dropped before the new one is made. The default is spelled
  // "CommandOrControl+Shift+Space" and arrives here as control, shift and the key Space.
  EXPECT_THAT(shortcuts->calls, ElementsAre("unregister_all", "register C+S+Space"));
  EXPECT_TRUE(warnings().empty());
  // The same menu object, not a copy: commands change the visible tray through
  // services->tray_items.
  EXPECT_EQ(services->tray_items, app.menu);
  ASSERT_TRUE(services->tray_request);
  EXPECT_TRUE(fs::exists(services->data_dir / "local-cache.sqlite3"));
  EXPECT_TRUE(config_snapshot(state).ui.start_with_system_applied);
}

TEST_F(SetupTest, FailedFirstRegistrationWarnsOnceAndIsNotRetried) {
  app.autostart_.fail_enable = true;
  kav::setup_app(app, services);
  EXPECT_THAT(warnings(), ElementsAre("warning ostrel_desktop_lib: no se pudo activar el arranque con el sistema: "
                                      "autostart folder is read-only"));
  // The mark means that a first registration was attempted, not that it worked. It is saved even
  // after the failure, and this is what stops a retry at the next start.
  EXPECT_TRUE(stored()["config"]["ui"]["start_with_system_applied"].get<bool>());
  EXPECT_EQ(app.autostart_.enables, 1);

  // Next start: the mark is set and the program is not registered, so nothing is tried.
  FakeApp again;
  // The second start uses the same services and so the same data folder, where it finds the mark
  // saved by the first.
  again.add(kav::kMainWindow);
  again.autostart_.fail_enable = true;
  kav::setup_app(again, services);
  EXPECT_EQ(again.autostart_.enables, 0);
  EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(SetupTest, LaterStartsRefreshAnExistingRegistrationOnly) {
  // With the mark stored and the program registered, set-up calls enable() again to refresh the
  // entry. A failure there has its own wording, "refrescar" in place of "activar".
  store_config(R"({"ui":{"start_with_system_applied":true}})");
  app.autostart_.registered = true;
  app.autostart_.fail_enable = true;
  kav::setup_app(app, services);
  EXPECT_EQ(app.autostart_.enables, 1);
  EXPECT_THAT(warnings(), ElementsAre(HasSubstr("no se pudo refrescar el arranque con el sistema: autostart folder")));

  FakeApp query_fails;
  query_fails.add(kav::kMainWindow);
  // is_enabled() throws, so set-up cannot know whether a registration exists and leaves it alone:
  // enables stays 0.
  query_fails.autostart_.fail_query = true;
  kav::setup_app(query_fails, services);
  EXPECT_EQ(query_fails.autostart_.enables, 0);
  EXPECT_EQ(warnings().size(), 1u);  // a failed question is not logged
}

TEST_F(SetupTest, AShortcutThatCannotBeRegisteredIsAWarningNotAFailure) {
  // The mark is set and nothing is registered, so autostart adds no warning and the shortcut's is
  // the only one in the list.
  store_config(R"({"ui":{"start_with_system_applied":true,"atajo_global":"Ctrl+Shift+NoSuchKey"}})");
  kav::setup_app(app, services);
  EXPECT_THAT(warnings(),
              ElementsAre(HasSubstr("warning ostrel_desktop_lib::atajo: no se pudo registrar el atajo global "
                                    "«Ctrl+Shift+NoSuchKey»: invalid configuration: atajo no disponible: ")));

  shortcuts->refuse = true;
  // Without "atajo_global" the default accelerator is used. It parses, and the refusal comes from
  // register_accelerator this time, yet it is reported with the same "atajo no disponible" prefix
  // as a key name that does not exist.
  store_config(R"({"ui":{"start_with_system_applied":true}})");
  FakeApp again;
  again.add(kav::kMainWindow);
  kav::setup_app(again, services);
  EXPECT_THAT(warnings().back(), HasSubstr("«CommandOrControl+Shift+Space»: invalid configuration: atajo no "
                                           "disponible: held by another program"));
}

TEST_F(SetupTest, EnabledAvatarWindowIsCreatedAndItsFailureIsFatal) {
  // The avatar window has to come after the tray and before autostart. The mark is absent from
  // this store, so the autostart step runs as well.
  store_config(R"({"avatar_widget":{"enabled":true}})");
  kav::setup_app(app, services);
  EXPECT_THAT(app.journal, ElementsAre("tray", "create avatar-widget", "autostart"));
  EXPECT_EQ(app.tray[3].checked, std::optional<bool>(true));

  FakeApp broken;
  // The avatar flag still comes from the stored file, so this start tries to create the window and
  // fails. The host's "no display" reaches the caller wrapped in the step that failed.
  broken.fail_avatar = true;
  try {
    kav::setup_app(broken, services);
    // Without this line the test would pass when nothing is thrown at all.
    FAIL() << "set-up went on without its avatar window";
  } catch (const kav::CommandError& e) {
    EXPECT_EQ(e.message(), "internal error: create avatar widget window: no display");
  }
}

TEST_F(SetupTest, TrayFailuresAreFatal) {
  // A missing default icon is enough to stop set-up, even though build_tray itself would succeed
  // here.
  app.icon = false;
  EXPECT_ANY_THROW(kav::setup_app(app, services));
  FakeApp no_tray;
  no_tray.fail_tray = true;
  EXPECT_ANY_THROW(kav::setup_app(no_tray, services));
  EXPECT_THAT(no_tray.journal, ElementsAre("tray"));  // nothing after the tray ran
}

TEST_F(SetupTest, StoredDensityIsCompactUntilTheUserChoseOne) {
  // "densidad_elegida" false means the stored density was not picked by the user, so "comfortable"
  // is read back as "compact".
  store_config(R"({"ui":{"density":"comfortable","densidad_elegida":false}})");
  auto state = kav::setup_app(app, services);
  EXPECT_EQ(config_snapshot(state).ui.density, "compact");
}

TEST(WindowEvents, CloseRequestsHideTheWindowInstead) {
  std::vector<std::string> journal;
  FakeWindow w("avatar-widget", &journal);
  // An event of another kind must leave both the flag and the window untouched.
  kav::WindowEvent other{kav::WindowEvent::Kind::Other};
  kav::on_window_event(w, other);
  EXPECT_FALSE(other.prevent_close);
  EXPECT_TRUE(journal.empty());

  kav::WindowEvent close{kav::WindowEvent::Kind::CloseRequested};
  w.failing.insert("hide");  // a failed hide is ignored, the close is still prevented
  kav::on_window_event(w, close);
  EXPECT_TRUE(close.prevent_close);
  EXPECT_THAT(journal, ElementsAre("avatar-widget:hide"));
}

TEST(ShowMainWindow, RunsEveryStepInOrderWhateverFails) {
  FakeApp app;
  kav::show_main_window(app);  // no window: nothing
  EXPECT_TRUE(app.journal.empty());
  auto& main = app.add("main");
  // A failing step is still written to the journal, so the list below shows that each later step
  // was tried after the earlier ones had thrown.
  main.failing = {"unminimize", "show"};
  kav::show_main_window(app);
  EXPECT_THAT(app.journal, ElementsAre("main:unminimize", "main:show", "main:focus"));
}

TEST_F(SetupTest, SecondInstanceLogsAndShowsTheMainWindow) {
  // Works without setup_app: it needs just the main window and the logger.
  kav::on_second_instance(app, {"--x"}, "/tmp");
  EXPECT_THAT(app.journal, ElementsAre("main:unminimize", "main:show", "main:focus"));
  auto lines = capture->lines();
  EXPECT_THAT(lines, ::testing::Contains("info ostrel_desktop_lib: segunda instancia de Kav: se muestra la que ya "
                                         "estaba corriendo"));
}

TEST_F(SetupTest, TrayMenuShowQuitAndWorkspaceRequests) {
  kav::AppState state = kav::setup_app(app, services);
  kav::Dispatcher dispatcher(state);
  kav::register_all_commands(dispatcher);
  // Drops the "tray" and "autostart" entries of set-up, so what follows holds only the steps
  // caused by clicks.
  app.journal.clear();

  app.handlers.on_menu("show");
  EXPECT_THAT(app.journal, ElementsAre("main:unminimize", "main:show", "main:focus"));
  app.handlers.on_menu("no-such-item");
  EXPECT_FALSE(app.exit_code.has_value());
  app.handlers.on_menu("quit");
  EXPECT_EQ(app.exit_code, std::optional<int>(0));

  state.authenticated->store(true);
  app.handlers.on_menu("workspace_new");
  // The event is only a signal and carries null. The page then collects the request with
  // take_workspace_tray_request, which hands it over once: "new" first, null the second time.
  EXPECT_THAT(events->seen, ElementsAre("main workspace:tray-request null"));
  EXPECT_EQ(dispatcher.call("take_workspace_tray_request", kav::Json::object()).value, "new");
  EXPECT_TRUE(dispatcher.call("take_workspace_tray_request", kav::Json::object()).value.is_null());

  // configure_workspace_tray reaches the built menu.
  auto r = dispatcher.call("configure_workspace_tray", {{"openLabel", "Abrir Espacios"}, {"newLabel", "Nueva página"}});
  EXPECT_TRUE(r.ok);
  EXPECT_THAT(app.menu->calls, ElementsAre("text workspace_open=Abrir Espacios", "text workspace_new=Nueva página",
                                           "enabled workspace_open=1", "enabled workspace_new=1"));
}

TEST_F(SetupTest, TrayAvatarToggleFollowsTheConfigurationNotTheMark) {
  kav::AppState state = kav::setup_app(app, services);
  // on_menu receives just an id, so the new state must be worked out from the configuration: false
  // becomes true, and the second click turns true into false.
  app.handlers.on_menu("avatar_widget");
  EXPECT_TRUE(config_snapshot(state).avatar_widget.enabled);
  EXPECT_TRUE(stored()["config"]["avatar_widget"]["enabled"].get<bool>());
  ASSERT_NE(app.window(kav::kAvatarWindow), nullptr);
  app.handlers.on_menu("avatar_widget");
  EXPECT_FALSE(config_snapshot(state).avatar_widget.enabled);
  EXPECT_THAT(app.menu->calls, ElementsAre("checked avatar_widget=1", "checked avatar_widget=0"));
  // Switching off hides the window and keeps it.
  EXPECT_EQ(app.journal.back(), "avatar-widget:hide");
  // The main window's page is told, so its settings switch follows.
  EXPECT_THAT(events->seen, ElementsAre("main avatar-widget:enabled true", "main avatar-widget:enabled false"));
}

// The menu flips its check mark itself when clicked: after a toggle that failed (the
// window could not be made) it is set back, and the setting is as it was.
TEST_F(SetupTest, AFailedTrayAvatarToggleSetsTheMarkBack) {
  kav::AppState state = kav::setup_app(app, services);
  // Leaves only the changes made by the click in the list.
  app.menu->calls.clear();
  app.fail_avatar = true;
  app.handlers.on_menu("avatar_widget");
  EXPECT_FALSE(config_snapshot(state).avatar_widget.enabled);
  EXPECT_FALSE(stored()["config"]["avatar_widget"]["enabled"].get<bool>());
  EXPECT_EQ(app.window(kav::kAvatarWindow), nullptr);
  // The mark is set to 0 to agree with the unchanged setting, and no event is sent, as nothing
  // changed for the page.
  EXPECT_THAT(app.menu->calls, ElementsAre("checked avatar_widget=0"));
  EXPECT_THAT(events->seen, IsEmpty());

  app.fail_avatar = false;
  // The setting stayed false after the failure, so the same click now means "switch on" again, and
  // this time it goes through.
  app.handlers.on_menu("avatar_widget");
  EXPECT_TRUE(config_snapshot(state).avatar_widget.enabled);
  EXPECT_THAT(app.menu->calls, ElementsAre("checked avatar_widget=0", "checked avatar_widget=1"));
}
