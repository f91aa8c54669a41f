// Every command of the command table on a full data disk. Each runs first on a disk with room,
// where what it changes of the user's stored data (the configuration file, the cache's tags,
// archive and pin marks) is seen on disk; the same calls then run on a full disk, once with
// the cache opened while there was room and once started on the full disk (the cache then in
// memory). A command that stored a change with room must, on the full disk, refuse in the words
// of a full disk, store it anyway, or tell the window that changes are not being kept: never
// answer as if it were kept. The page's list of the commands whose success means the disk has
// room again is checked against what they do here, so a write added later is covered too.
// The data folder is a small tmpfs, so the test needs the right to mount one (root).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/startup.hpp"
#include "app/state_setup.hpp"
#include "command_samples.hpp"
#include "commands/registry.hpp"
#include "core/config_store.hpp"
#include "core/db.hpp"
#include "core/dispatcher.hpp"
#include "fake_agent.hpp"
#include "fake_agent_acciones.hpp"
#include "fake_agent_auth.hpp"
#include "fake_agent_catalog.hpp"
#include "fake_agent_chat.hpp"
#include "fake_agent_cron.hpp"
#include "fake_agent_files.hpp"
#include "fake_agent_integraciones.hpp"
#include "fake_agent_kanban.hpp"
#include "fake_agent_personalizacion.hpp"
#include "fake_agent_retencion.hpp"
#include "fake_agent_runtime.hpp"
#include "fake_agent_sessions.hpp"
#include "core/path_grants.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : root_(at) {
    fs::create_directories(root_);
    mounted_ = ::mount("tmpfs", root_.c_str(), "tmpfs", 0, "size=16m,mode=0700") == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const fs::path& root() const { return root_; }
  // Every block left goes to one file.
  void fill() {
    std::ofstream f(root_ / "relleno", std::ios::binary | std::ios::app);
    const std::string block(4096, 'x');
    while (f.write(block.data(), static_cast<std::streamsize>(block.size())) && f.flush()) {
    }
  }

 private:
  fs::path root_;
  bool mounted_ = false;
  std::string error_;
};

// What a restart would read of the user's own data.
struct Stored {
  std::string config;
  std::map<std::string, std::string> tables;
  bool operator==(const Stored&) const = default;
};

constexpr const char* kUserTables[] = {"tags", "session_tags", "file_tags", "archived_sessions", "pinned_sessions"};

Stored read_stored(const fs::path& data_dir) {
  Stored s;
  s.config = read_file(data_dir / "kav-config.json");
  try {
    SQLite::Database db((data_dir / kCacheDbFileName).string(), SQLite::OPEN_READONLY);
    for (const char* t : kUserTables) {
      SQLite::Statement q(db, std::string("SELECT * FROM ") + t + " ORDER BY 1, 2");
      std::string rows;
      while (q.executeStep()) {
        for (int c = 0; c < q.getColumnCount(); ++c) rows += q.getColumn(c).getString() + "\x1f";
        rows += "\n";
      }
      s.tables[t] = rows;
    }
  } catch (const std::exception& e) {
    s.tables["(unreadable)"] = e.what();
  }
  return s;
}

enum class Disk { Room, FilledWhileOpen, FullAtStart };

// A conversation of the agent that this computer started: deleting it forgets it in the
// configuration, a write that comes after the agent's answer.
constexpr const char* kOwnSession = "20251120_081500_rt01";

// Every area of the agent answers as a real one does, so that a command whose write comes
// after its request reaches that write.
void install_agent_routes(test::FakeAgent& agent) {
  test::install_auth_routes(agent);
  test::install_sessions_routes(agent);
  test::install_chat_routes(agent);
  test::install_acciones_routes(agent);
  test::install_sesiones_abiertas_routes(agent);
  test::install_catalogo_routes(agent);
  test::install_cron_routes(agent);
  test::install_files_routes(agent);
  test::install_integraciones_routes(agent);
  test::install_kanban_routes(agent);
  test::install_personalizacion_routes(agent);
  test::install_retencion_routes(agent);
  test::install_runtime_routes(agent);
}

// One program's state over its own agent and its own small disk.
class World {
 public:
  World(Disk kind, const fs::path& mount_point) : disk_(mount_point), kind_(kind) {
    if (!disk_.mounted()) return;
    install_agent_routes(agent);
    app = std::make_unique<test::TestApp>(&agent);
    app->services->data_dir = disk_.root() / "com.vantorel.kav";
    start(false);
    // What the user had stored while there was room: a tag of their own, a pin, a work folder.
    app->edit_config([this](AppConfig& c) {
      c.carpetas_de_trabajo.push_back({"carpeta-1", disk_.root().string(), "Carpeta"});
      c.known_local_session_ids.push_back(kOwnSession);
    });
    save_current_config(app->state);
    reseed();
    if (kind == Disk::FilledWhileOpen) disk_.fill();
    if (kind == Disk::FullAtStart) {
      // Every holder of the state lets go of it, so the cache file is closed before the disk fills.
      app->services->tasks->wait_idle(std::chrono::seconds(10));
      app->state = AppState{};
      disk_.fill();
      start(true);
      if (app->state.db->stands_in_for().empty()) ADD_FAILURE() << "the cache did not go to memory on a full disk";
    }
    dispatcher = std::make_unique<Dispatcher>(app->state);
    register_all_commands(*dispatcher);
  }

  bool ready() const { return disk_.mounted(); }

  // The samples' tags and marks as they were stored, put back before each call on the disk
  // with room so that every tag command finds something to change ("tag-2" on "s1" and on
  // the sample file, "tag-1" unassigned, "s0" pinned).
  void reseed() {
    std::lock_guard l(app->state.db->mu);
    app->state.db->conn.exec(
        "INSERT OR REPLACE INTO tags (id, name, color, icon, created_at) VALUES"
        " ('tag-1', 'Clientes', '#123456', 'tag', '2026-01-01T00:00:00Z'),"
        " ('tag-2', 'Casa', '#654321', 'tag', '2026-01-01T00:00:00Z');"
        "DELETE FROM session_tags WHERE session_id = 's1';"
        "INSERT INTO session_tags (session_id, tag_id) VALUES ('s1', 'tag-2');"
        "DELETE FROM file_tags WHERE file_path = '/opt/data/work/a.pdf';"
        "INSERT INTO file_tags (file_path, tag_id) VALUES ('/opt/data/work/a.pdf', 'tag-2');"
        "INSERT OR IGNORE INTO pinned_sessions (session_id, pinned_at) VALUES ('s0', 1);");
  }
  const SmallDisk& disk() const { return disk_; }
  fs::path data_dir() const { return app->services->data_dir; }

  // The disk goes last, once nothing holds a file on it.
 private:
  SmallDisk disk_;
  Disk kind_;

 public:
  test::FakeAgent agent;
  std::unique_ptr<test::TestApp> app;
  std::unique_ptr<Dispatcher> dispatcher;

 private:
  void start(bool on_full_disk) {
    bool full = false;
    app->state = build_app_state(app->services, std::nullopt, &full);
    if (full != on_full_disk) ADD_FAILURE() << "the cache goes to memory on a full disk, and only there";
    app->point_at(agent);
    app->set_api_key(test::kFakeApiKey);
    app->set_session_cookie(test::kFakeSessionCookie);
  }
};

struct Outcome {
  bool ok = false;
  std::string message;
  bool stored_changed = false;
  bool told = false;  // the window heard that changes are not being kept
};

std::vector<test::CommandSample> calls_in_order() {
  // These wait for the user in a browser.
  static const std::set<std::string> kWaitForUser = {"login_vantorel", "conectar_vantorel_empresa"};
  // These change the connection or drop its credentials: last, so the others reach the agent.
  static const std::set<std::string> kChangesTheConnection = {
      "clear_api_key", "logout", "update_config", "import_endpoint_groups", "set_active_endpoint_group",
      "delete_endpoint_group", "save_endpoint_group", "desconectar_vantorel_empresa", "select_profile"};
  // Arguments that make a command write where the shared sample would change nothing: tags
  // kept by an older page moved into the cache (the page drops its own copy once they are),
  // a connection imported and made the active one, the agent's conversation this computer
  // started.
  static const std::map<std::string, Json> kWriting = {
      {"migrate_tags_from_local_storage",
       {{"data",
         {{"tags", Json::array({{{"id", "tag-vieja"}, {"name", "Vieja"}, {"color", "#84cc16"}, {"icon", "tag"},
                                 {"created_at", "2025-01-01T00:00:00Z"}}})},
          {"session_tags", {{"s7", Json::array({"tag-vieja"})}}},
          {"file_tags", Json::object()},
          {"archived_session_ids", Json::array({"s8"})},
          {"pinned_session_ids", Json::array({"s9"})}}}}},
      {"import_endpoint_groups",
       {{"data",
         {{"groups", Json::array({{{"id", "importado"},
                                   {"name", "Importado"},
                                   {"dashboard", {{"host", "127.0.0.1"}, {"standard_port", false}, {"port", 9}}},
                                   {"gateway", {{"host", "127.0.0.1"}, {"standard_port", false}, {"port", 9}}}}})}}},
        {"replace", false}}},
      {"set_active_endpoint_group", {{"id", "importado"}}},
      {"delete_session", {{"id", kOwnSession}}},
  };
  std::vector<test::CommandSample> calls;
  for (auto s : test::command_samples()) {
    if (kWaitForUser.contains(s.name)) continue;
    if (auto w = kWriting.find(s.name); w != kWriting.end()) s.args = w->second;
    calls.push_back(std::move(s));
  }
  std::stable_partition(calls.begin(), calls.end(),
                        [](const test::CommandSample& c) { return !kChangesTheConnection.contains(c.name); });
  // The connection imported is made the active one (the one saved first already is).
  auto at = [&](const char* name) {
    return std::find_if(calls.begin(), calls.end(), [&](const test::CommandSample& c) { return c.name == name; });
  };
  if (auto act = at("set_active_endpoint_group"), imp = at("import_endpoint_groups");
      act != calls.end() && imp != calls.end() && act < imp)
    std::rotate(act, act + 1, imp + 1);
  return calls;
}

std::map<std::string, Outcome> run_all(World& w, bool reseed) {
  std::map<std::string, Outcome> out;
  for (const auto& c : calls_in_order()) {
    w.app->services->path_grants->grant("main", test::sample_logo_path());
    if (reseed) w.reseed();
    const Stored before = read_stored(w.data_dir());
    const std::size_t told_before = w.app->events->payloads(kDiskFullEvent).size();
    Reply r = w.dispatcher->call(c.name, c.args);
    Outcome o;
    o.ok = r.ok;
    o.message = r.value.is_object() ? r.value.value("message", "") : r.value.is_string() ? r.value.get<std::string>() : "";
    o.stored_changed = !(read_stored(w.data_dir()) == before);
    o.told = w.app->events->payloads(kDiskFullEvent).size() > told_before;
    out[c.name] = o;
  }
  return out;
}

std::set<std::string> page_list_of_disk_writes() {
  const char* src = std::getenv("KAV_SOURCE_DIR");
  if (src == nullptr) return {};
  const Json list = Json::parse(read_file(fs::path(src) / "web/src/platform/diskWrites.json"));
  return list.at("comandos").get<std::set<std::string>>();
}

class FullDiskCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("kav-full-disk-" + std::to_string(::getpid()));
    fs::create_directories(base_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path base_;
};

TEST_F(FullDiskCommands, NoCommandAnswersAsKeptWhatTheFullDiskRefused) {
  // A command added to the table without a sample would go unchecked here.
  ASSERT_EQ(test::commands_without_sample(), std::vector<std::string>{}) << "give each new command a sample";
  World room(Disk::Room, base_ / "room");
  if (!room.ready()) GTEST_SKIP() << "no tmpfs for the data folder (" << room.disk().error() << ")";
  const auto with_room = run_all(room, true);

  std::set<std::string> writers;
  for (const auto& [name, o] : with_room)
    if (o.stored_changed) writers.insert(name);
  // The test would prove nothing if the writes it knows of were not seen.
  for (const char* known : {"update_config", "create_tag", "update_tag", "delete_tag", "set_session_tags",
                            "toggle_session_tag", "remove_session_tags", "set_file_tags", "toggle_file_tag",
                            "remove_file_tags", "toggle_pinned_session", "toggle_archived_session",
                            "marcar_onboarding_visto", "quitar_carpeta_de_trabajo", "create_session",
                            "delete_session", "migrate_tags_from_local_storage", "import_endpoint_groups",
                            "set_active_endpoint_group"})
    EXPECT_TRUE(writers.contains(known)) << known << " stored nothing with room";

  std::set<std::string> refused_when_full;
  for (Disk kind : {Disk::FilledWhileOpen, Disk::FullAtStart}) {
    const char* label = kind == Disk::FilledWhileOpen ? "disk filled while open" : "started on a full disk";
    World full(kind, base_ / (kind == Disk::FilledWhileOpen ? "filled" : "full"));
    ASSERT_TRUE(full.ready());
    const auto when_full = run_all(full, false);
    for (const auto& name : writers) {
      const Outcome& o = when_full.at(name);
      const bool refused = !o.ok && is_disk_full_text(o.message);
      EXPECT_TRUE(refused || o.stored_changed || o.told)
          << label << ": " << name << " answered " << (o.ok ? "success" : "\"" + o.message + "\"")
          << " and its change is not on disk";
      if (refused) refused_when_full.insert(name);
      if (!o.ok && !refused) EXPECT_TRUE(o.told) << label << ": " << name << ": " << o.message;
    }
    // What was stored with room is still there, whole.
    EXPECT_NE(read_file(full.data_dir() / "kav-config.json").find("carpeta-1"), std::string::npos) << label;
  }
  // The page clears its full-disk mark when one of these is kept: exactly the commands that
  // store a change of the user's whenever they succeed and refuse it when the disk is full.
  EXPECT_EQ(page_list_of_disk_writes(), refused_when_full) << "web/src/platform/diskWrites.json";
}

// A sign-in that can no longer be renewed ends in the background, and its change of the
// configuration (no automatic sign-in) is saved as it goes: on a full disk the window hears
// that it was not kept, although the call that found it answers as usual.
TEST_F(FullDiskCommands, ASignInEndedInTheBackgroundTellsTheWindowItsChangeWasNotKept) {
  World full(Disk::FilledWhileOpen, base_ / "filled");
  if (!full.ready()) GTEST_SKIP() << "no tmpfs for the data folder (" << full.disk().error() << ")";
  full.app->edit_config([](AppConfig& c) { c.workspace.auto_login = true; });
  full.app->set_session_cookie("");
  const std::size_t told_before = full.app->events->payloads(kDiskFullEvent).size();
  Reply r = full.dispatcher->call("current_session", Json::object());
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, Json(nullptr));
  EXPECT_FALSE(full.app->config().workspace.auto_login) << "the sign-in was ended";
  EXPECT_GT(full.app->events->payloads(kDiskFullEvent).size(), told_before);
}

}  // namespace
}  // namespace kav
