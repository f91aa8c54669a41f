// The configuration store file and the two configuration commands.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/config_store.hpp"
#include "core/dispatcher.hpp"

namespace kav {
namespace {

namespace fs = std::filesystem;

// Reads the bytes as stored, without newline conversion, so tests can compare the file exactly. A
// missing file gives an empty string, so tests check existence separately.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file's content. The stream is closed on return, so the text has left its buffer
// before the next load reads the file.
void put(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Finds the copies set aside for unreadable files by their name prefix; the part after it varies.
// The order is that of the directory, so callers must not rely on which copy comes first.
std::vector<fs::path> aside_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (name.rfind("kav-config.json.unreadable-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

// Builds the application state by hand around a private data folder, then registers the real
// commands on it. Tests can therefore go in through the store functions or through the dispatcher,
// and compare the reply, the record in memory and the file on disk.
class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kav-config-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "kav-config.json";
    services_ = std::make_shared<Services>();
    services_->data_dir = dir_;
    state_.services = services_;
    state_.config = std::make_shared<SharedConfig>();
    // The folder was just created empty, so every test starts from the default configuration.
    state_.config->value = load_app_config(dir_);
    // The gateway and runtime parts get the same shared record as the state, so a change made
    // through one is seen by the others. Separate copies would drift apart after the first update.
    state_.gateway.config = state_.config;
    state_.runtime.config = state_.config;
    state_.chat_streams = std::make_shared<ChatStreams>();
    state_.authenticated = std::make_shared<std::atomic<bool>>(false);
    dispatcher_ = std::make_unique<Dispatcher>(state_);
    register_all_commands(*dispatcher_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Parses the whole document, not just the part under `config`; throws if the file is missing or
  // is not JSON.
  SortedJson stored() { return SortedJson::parse(slurp(file_)); }

  void set_profile(const std::optional<std::string>& id) { set_current_profile(state_.gateway, id); }
  // Takes the lock shared, as it only reads, and returns a copy that stays valid after the lock is
  // released.
  std::optional<std::string> profile() {
    std::shared_lock l(state_.gateway.current_profile->mu);
    return state_.gateway.current_profile->value;
  }

  fs::path dir_;
  fs::path file_;
  std::shared_ptr<Services> services_;
  AppState state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// ---- loading ----

TEST_F(ConfigStoreTest, MissingFileOrKeyLoadsDefaultsAndWritesNothing) {
  // Records are compared through their written form, which covers the whole configuration without
  // listing its members.
  EXPECT_EQ(write_app_config_json(load_app_config(dir_)), write_app_config_json(app_config_default()));
  EXPECT_FALSE(fs::exists(file_));

  put(file_, R"({"other":{"x":1}})");
  EXPECT_EQ(write_app_config_json(load_app_config(dir_)), write_app_config_json(app_config_default()));
  // Loading must not rewrite a file that has other keys but no `config`, nor treat it as
  // unreadable.
  EXPECT_EQ(slurp(file_), R"({"other":{"x":1}})");
  EXPECT_TRUE(aside_files(dir_).empty());
}

// A stored density counts only together with `densidad_elegida`. Without that flag "comfortable"
// loads as "compact", while its neighbour `theme` is still taken from the file.
TEST_F(ConfigStoreTest, DensityIsCompactUntilTheUserChoseOne) {
  put(file_, R"({"config":{"ui":{"density":"comfortable","theme":"light"}}})");
  AppConfig c = load_app_config(dir_);
  EXPECT_EQ(c.ui.density, "compact");
  EXPECT_EQ(c.ui.theme, "light");
  // Only memory changes; the file keeps its text until the next save.
  EXPECT_NE(slurp(file_).find("comfortable"), std::string::npos);

  put(file_, R"({"config":{"ui":{"density":"comfortable","densidad_elegida":true}}})");
  EXPECT_EQ(load_app_config(dir_).ui.density, "comfortable");
}

// One bad member is enough to reject the whole record: defaults are loaded instead of a partial
// mix, and the file is moved to a copy beside it with its text unchanged. The cases go from valid
// JSON with a wrong member to text that is not JSON at all.
TEST_F(ConfigStoreTest, UnreadableStoredConfigurationIsKeptAsideNotOverwritten) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"one bad member", R"({"config":{"gateway":{"groups":[{"id":"mine"}]},"ui":{"theme":null}}})"},
      {"folder without nombre", R"({"config":{"carpetas_de_trabajo":[{"id":"a","ruta":"/r"}]}})"},
      {"not JSON", "{\"config\": {\"ui\": "},
      {"not an object", "[1,2,3]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the copy kept by the previous case, so that exactly one is expected below.
    for (const auto& p : aside_files(dir_)) fs::remove(p);
    put(file_, c.text);
    AppConfig loaded = load_app_config(dir_);
    EXPECT_EQ(write_app_config_json(loaded), write_app_config_json(app_config_default()));
    EXPECT_FALSE(fs::exists(file_));
    auto aside = aside_files(dir_);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].parent_path(), dir_);
    EXPECT_EQ(slurp(aside[0]), c.text);

    // The next save writes a fresh file and leaves the kept copy alone.
    state_.config->value = loaded;
    // Saves the record held in memory, which is why the loaded one is put there first.
    save_current_config(state_);
    EXPECT_TRUE(fs::exists(file_));
    EXPECT_EQ(slurp(aside[0]), c.text);
  }
}

// The copies need distinct names even when made in quick succession; otherwise the second would
// replace the first and the user's earlier text would be lost.
TEST_F(ConfigStoreTest, TwoUnreadableFilesInOneSecondKeepBothCopies) {
  put(file_, "garbage one");
  (void)load_app_config(dir_);
  put(file_, "garbage two");
  (void)load_app_config(dir_);
  auto aside = aside_files(dir_);
  ASSERT_EQ(aside.size(), 2u);
  // Compared as a set because the directory listing does not say which copy was made first.
  std::set<std::string> texts{slurp(aside[0]), slurp(aside[1])};
  EXPECT_EQ(texts, (std::set<std::string>{"garbage one", "garbage two"}));
}

// ---- saving ----

TEST_F(ConfigStoreTest, SaveWritesTheStoredFormUnderTheConfigKeyAndKeepsOtherKeys) {
  // The keys are neither `config` nor in sorted order, so the test shows both that foreign members
  // survive a save and that the text is written sorted.
  put(file_, R"({"zeta":true,"alpha":[1]})");
  state_.config->value = load_app_config(dir_);
  AppConfig c = app_config_default();
  c.ui.theme = "light";
  save_config(state_, c);
  SortedJson doc = stored();
  EXPECT_EQ(doc["alpha"], SortedJson::parse("[1]"));
  EXPECT_EQ(doc["zeta"], true);
  EXPECT_EQ(doc["config"], app_config_to_value(c));
  // Keys appear in byte order in the text itself.
  const std::string text = slurp(file_);
  // Positions are compared in the raw text, since parsing into a sorted type would hide the order
  // actually written.
  EXPECT_LT(text.find("\"alpha\""), text.find("\"config\""));
  EXPECT_LT(text.find("\"avatar_widget\""), text.find("\"carpetas_de_trabajo\""));
  EXPECT_LT(text.find("\"tts\""), text.find("\"ui\""));
  EXPECT_EQ(write_app_config_json(load_app_config(dir_)), write_app_config_json(c));
  // save_config persists the record it is given, not the one in memory.
  EXPECT_EQ(state_.config->value.ui.theme, "dark");
}

// The two save functions name their step differently in the error: `save_config` says "failed to
// persist config: " and `save_current_config` says "save: ". Neither may undo the change already
// made in memory.
TEST_F(ConfigStoreTest, FailedSavesReportTheirStepAndLeaveMemoryAlone) {
  // A regular file where the data folder should be: nothing can be written below it.
  const fs::path blocker = dir_ / "blocker";
  put(blocker, "x");
  // The state shares this `Services` object, so changing the folder here redirects saves made
  // after setup.
  services_->data_dir = blocker / "data";
  state_.config->value.ui.theme = "light";
  try {
    save_config(state_, state_.config->value);
    ADD_FAILURE() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Internal);
    EXPECT_EQ(e.message().rfind("internal error: failed to persist config: ", 0), 0u) << e.message();
  }
  try {
    save_current_config(state_);
    ADD_FAILURE() << "no error";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message().rfind("internal error: save: ", 0), 0u) << e.message();
  }
  EXPECT_EQ(state_.config->value.ui.theme, "light");
}

// Four writers change the record and save it while a reader keeps parsing the file. Each read must
// find a complete document, and the last file must hold the newest record, so a save that took its
// snapshot earlier must not land on top of a later one.
TEST_F(ConfigStoreTest, ConcurrentSavesEndWithTheLatestRecordAndNeverATruncatedFile) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 15;
  // Large enough that a non-atomic write would be caught half-way.
  {
    std::unique_lock l(state_.config->mu);
    for (int i = 0; i < 300; ++i) state_.config->value.known_local_session_ids.push_back("session-" + std::to_string(i));
  }
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(file_, std::ios::binary);
      // Until the first save there is no file to open, which is not counted as a bad read.
      if (!in) continue;
      std::ostringstream s;
      s << in.rdbuf();
      ++reads;
      try {
        auto doc = SortedJson::parse(s.str());
        // The list of 300 ids never changes during the test, so any other size means a partial
        // record was read.
        if (doc["config"]["known_local_session_ids"].size() != 300) ++bad_reads;
      } catch (...) {
        ++bad_reads;
      }
    }
  });
  std::atomic<std::uint64_t> counter{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        {
          std::unique_lock l(state_.config->mu);
          // Counting inside the lock makes the values grow in the order they reach the record.
          // Counted outside, 5 could be stored after 6 and the final check would not hold.
          state_.config->value.gateway.timeout_ms = ++counter;
        }
        // Called after the lock is released, so saves from different writers can overlap, which is
        // the situation under test.
        save_current_config(state_);
      }
    });
  }
  // The writers finish first and the reader is stopped afterwards, so reads cover the whole time
  // in which files are being replaced.
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
  // 4 writers × 15 rounds = 60, the last value the counter reaches.
  EXPECT_EQ(stored()["config"]["gateway"]["timeout_ms"].get<std::uint64_t>(), kWriters * kRounds);
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// ---- commands ----

TEST_F(ConfigStoreTest, GetConfigAnswersTheRecordInDeclarationOrder) {
  Reply r = dispatcher_->call("get_config", Json::object());
  ASSERT_TRUE(r.ok);
  // The reply keeps the declaration order of the record, while the stored file is sorted by key;
  // comparing the text checks that order too.
  EXPECT_EQ(r.value.dump(), write_app_config_json(app_config_default()));
}

// The page sends a complete record, but some members belong to other operations, such as the work
// folders, the session ids, the workspace and the runtime. For those the values in memory win; the
// rest is taken from the argument.
TEST_F(ConfigStoreTest, UpdateConfigKeepsTheMembersOwnedByOtherOperations) {
  {
    std::unique_lock l(state_.config->mu);
    auto& c = state_.config->value;
    c.ui.start_with_system_applied = true;
    c.ui.novedades_vistas_hasta = "0.1.41";
    c.workspace = {"ana", true};
    c.runtime = {false, std::string("/opt/ostrel")};
    c.carpetas_de_trabajo = {{"c1", "/home/ana/docs", "Docs"}};
    c.known_local_session_ids = {"s1"};
  }
  // Gives a conflicting value for each protected member set above, so one that was wrongly taken
  // over shows up as a difference.
  Json arg = Json::parse(R"({"config":{
      "ui":{"theme":"light","onboarding_visto":true,"configuracion_inicial_vista":true,"novedades_vistas_hasta":"9",
            "start_with_system_applied":false,"atajo_global":"Alt+K"},
      "workspace":{"username":"mallory","auto_login":false},
      "runtime":{"auto_launch":true,"ostrel_binary":"/tmp/evil"},
      "tts":{"voice":"v2"},"avatar_widget":{"enabled":true},"selected_profile_id":"p9",
      "gateway":{"timeout_ms":5000,"mock_mode":true},
      "carpetas_de_trabajo":[],"known_local_session_ids":["x","y"]}})");
  Reply r = dispatcher_->call("update_config", arg);
  ASSERT_TRUE(r.ok) << r.value.dump();

  AppConfig mem = config_snapshot(state_);
  // The reply is the merged record and not an echo of the argument, so the page can see which of
  // its values were not taken.
  EXPECT_EQ(r.value.dump(), write_app_config_json(mem));
  // The page's members.
  EXPECT_EQ(mem.ui.theme, "light");
  EXPECT_EQ(mem.ui.atajo_global, "Alt+K");
  EXPECT_EQ(mem.tts.voice, "v2");
  EXPECT_TRUE(mem.avatar_widget.enabled);
  EXPECT_EQ(mem.selected_profile_id, "p9");
  EXPECT_EQ(mem.gateway.timeout_ms, 5000u);
  EXPECT_TRUE(mem.gateway.mock_mode);
  // The kept ones.
  EXPECT_TRUE(mem.ui.start_with_system_applied);
  EXPECT_FALSE(mem.ui.onboarding_visto);
  EXPECT_FALSE(mem.ui.configuracion_inicial_vista);
  EXPECT_EQ(mem.ui.novedades_vistas_hasta, "0.1.41");
  EXPECT_EQ(mem.workspace.username, "ana");
  EXPECT_TRUE(mem.workspace.auto_login);
  EXPECT_FALSE(mem.runtime.auto_launch);
  EXPECT_EQ(mem.runtime.ostrel_binary, "/opt/ostrel");
  ASSERT_EQ(mem.carpetas_de_trabajo.size(), 1u);
  EXPECT_EQ(mem.carpetas_de_trabajo[0].ruta, "/home/ana/docs");
  EXPECT_EQ(mem.known_local_session_ids, std::vector<std::string>{"s1"});
  // The file holds the same record in the stored form.
  EXPECT_EQ(stored()["config"], app_config_to_value(mem));
}

// A missing `gateway` section does not mean "leave as it is": it is read as the default section,
// and the groups in memory are lost. A caller changing only the theme therefore has to send its
// gateway settings as well.
TEST_F(ConfigStoreTest, UpdateConfigWithoutGatewayStoresTheDefaultGatewaySection) {
  {
    std::unique_lock l(state_.config->mu);
    EndpointGroup g;
    g.id = "g1";
    state_.config->value.gateway.groups = {g};
    state_.config->value.gateway.active_group_id = "g1";
  }
  Reply r = dispatcher_->call("update_config", Json::parse(R"({"config":{"ui":{"theme":"x"}}})"));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(config_snapshot(state_).gateway.groups.empty());
  EXPECT_TRUE(stored()["config"]["gateway"]["active_group_id"].is_null());
}

// The argument is read in full before anything is applied: the valid theme "after" is not taken
// over because a folder in the same argument lacks `ruta`.
TEST_F(ConfigStoreTest, UnreadableArgumentChangesNothing) {
  state_.config->value.ui.theme = "before";
  Reply r = dispatcher_->call(
      "update_config", Json::parse(R"({"config":{"ui":{"theme":"after"},"carpetas_de_trabajo":[{"id":"a","nombre":"n"}]}})"));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json("invalid args `config` for command `update_config`: missing field `ruta`"));
  // A call without the `config` key fails with a different text from one whose `config` cannot be
  // read, and equally leaves memory and file untouched.
  r = dispatcher_->call("update_config", Json::object());
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json("invalid args `config` for command `update_config`: command update_config missing required "
                          "key config"));
  EXPECT_EQ(config_snapshot(state_).ui.theme, "before");
  EXPECT_FALSE(fs::exists(file_));
}

// The profile belongs to the gateway it was chosen on, so what matters is the address the active
// group leads to, not the id of the group.
TEST_F(ConfigStoreTest, ProfileIsClearedOnlyWhenTheGatewayAddressChanges) {
  auto group = [](const char* id, const char* host, std::uint16_t port) {
    Json g = Json::object();
    g["id"] = id;
    g["gateway"] = Json{{"host", host}, {"port", port}};
    return g;
  };
  // Groups a and b differ only by the slash at the end of the host, which must not count as
  // another address; c really has another host.
  Json groups = Json::array({group("a", "10.0.0.1", 8642), group("b", "10.0.0.1/", 8642), group("c", "10.0.0.2", 8642)});
  // An assertion that fails in here leaves only the lambda, so the test goes on with the next
  // step.
  auto update = [&](const char* active, const char* theme) {
    Json cfg = Json::object();
    cfg["gateway"] = Json{{"groups", groups}, {"active_group_id", active}};
    cfg["ui"] = Json{{"theme", theme}};
    Reply r = dispatcher_->call("update_config", Json{{"config", cfg}});
    ASSERT_TRUE(r.ok) << r.value.dump();
  };
  update("a", "dark");
  // Chosen after the first update, so that the move from the default gateway to group a cannot
  // clear it.
  set_profile("work");
  update("a", "light");  // only the theme changes
  EXPECT_EQ(profile(), "work");
  update("b", "light");  // another group, the same gateway address
  EXPECT_EQ(profile(), "work");
  update("c", "light");  // another address
  EXPECT_EQ(profile(), std::nullopt);
}

// The new record goes into memory first and is written to disk afterwards, with no rollback. After
// a failed save the command reports an error, yet the change is in effect for as long as the
// program runs.
TEST_F(ConfigStoreTest, FailedSaveRejectsButMemoryAlreadyHoldsTheNewRecord) {
  const fs::path blocker = dir_ / "blocker";
  put(blocker, "x");
  services_->data_dir = blocker / "data";
  Reply r = dispatcher_->call("update_config", Json::parse(R"({"config":{"ui":{"theme":"light"}}})"));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "internal");
  EXPECT_EQ(r.value["message"].get<std::string>().rfind("internal error: failed to persist config: ", 0), 0u)
      << r.value.dump();
  // Reads the record in memory, since no file could be written, and so shows the theme from the
  // rejected update.
  Reply g = dispatcher_->call("get_config", Json::object());
  EXPECT_EQ(g.value["ui"]["theme"], "light");

  // The other commands that change and save the configuration fail with the same texts.
  for (const char* command : {"quitar_carpeta_de_trabajo"}) {
    // The id matches no folder, yet the command still saves, so the error is the one from the save
    // and not one about the id.
    Reply q = dispatcher_->call(command, Json{{"id", "no-such-folder"}});
    ASSERT_FALSE(q.ok) << command;
    EXPECT_EQ(q.value["message"].get<std::string>().rfind("internal error: failed to persist config: ", 0), 0u)
        << command << ": " << q.value.dump();
  }
}

}  // namespace
}  // namespace kav
