// The credential store: the in-memory store, the helpers' errors, and the Secret Service.
#include <gtest/gtest.h>

#include <fstream>
#include <libsecret/secret.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/credentials.hpp"
#include "core/command_error.hpp"
#include "platform/keyring.hpp"
#include "core/state.hpp"

extern char** environ;

namespace kav {
namespace {

// The same round trip for every store: absent reads, overwrite, delete twice.
void round_trip(Keyring& k, const std::string& entry) {
  delete_keyring_entry(k, entry);
  EXPECT_EQ(read_keyring_entry(k, entry), std::nullopt);
  write_keyring_entry(k, entry, "first");
  write_keyring_entry(k, entry, "second value ñ; with=signs");
  EXPECT_EQ(read_keyring_entry(k, entry), "second value ñ; with=signs");
  write_keyring_entry(k, entry, "");
  EXPECT_EQ(read_keyring_entry(k, entry), "");  // an empty text is a value, not an absence
  delete_keyring_entry(k, entry);
  EXPECT_EQ(read_keyring_entry(k, entry), std::nullopt);
  delete_keyring_entry(k, entry);  // already gone: still a success
}

TEST(MemoryKeyring, RoundTripKeepsEntriesApart) {
  MemoryKeyring k;
  round_trip(k, kKeyringApiKey);
  write_keyring_entry(k, kKeyringApiKey, "key");
  write_keyring_entry(k, kKeyringSessionCookie, "a=1; b=2");
  delete_keyring_entry(k, kKeyringApiKey);
  EXPECT_EQ(read_keyring_entry(k, kKeyringSessionCookie), "a=1; b=2");
}

TEST(MemoryKeyring, StoreFailuresBecomeInternalKeyringErrors) {
  MemoryKeyring k;
  write_keyring_entry(k, kKeyringApiKey, "key");
  k.set_failure("the keyring is locked");
  auto expect_failure = [](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Internal);
      EXPECT_EQ(e.message(), "internal error: keyring: the keyring is locked");
    }
  };
  expect_failure([&] { (void)read_keyring_entry(k, kKeyringApiKey); });
  expect_failure([&] { write_keyring_entry(k, kKeyringApiKey, "x"); });
  expect_failure([&] { delete_keyring_entry(k, kKeyringApiKey); });
  k.set_failure(std::nullopt);
  EXPECT_EQ(read_keyring_entry(k, kKeyringApiKey), "key");
}

TEST(MemoryKeyring, HelpersReachTheStoreOfTheState) {
  AppState state;
  state.services = std::make_shared<Services>();
  auto memory = std::make_shared<MemoryKeyring>();
  state.services->keyring = memory;
  write_keyring_entry(state, kKeyringPanelRefresh, "r");
  EXPECT_EQ(memory->read(kKeyringPanelRefresh), "r");
  EXPECT_EQ(read_keyring_entry(state, kKeyringPanelRefresh), "r");
  delete_keyring_entry(state, kKeyringPanelRefresh);
  EXPECT_EQ(memory->read(kKeyringPanelRefresh), std::nullopt);
}

// The store stops answering mid-session, then comes back.
TEST(SessionKeepingKeyring, KeepsWhatThisSessionKnewWhileTheStoreFails) {
  auto store = std::make_shared<MemoryKeyring>();
  store->write("known", "from-last-run");
  store->write("never-read", "also-stored");
  SessionKeepingKeyring k(store);
  round_trip(k, "plain");  // with the store there it is only a way through
  EXPECT_EQ(k.read("known"), "from-last-run");
  EXPECT_FALSE(k.store_unusable());
  EXPECT_FALSE(k.take_store_lost_notice());

  store->set_failure("Secret Service unavailable");
  EXPECT_EQ(k.read("known"), "from-last-run") << "known this session: answered from memory";
  EXPECT_TRUE(k.store_unusable());
  EXPECT_TRUE(k.take_store_lost_notice());
  EXPECT_EQ(k.read("known"), "from-last-run");
  EXPECT_FALSE(k.take_store_lost_notice()) << "told once";
  EXPECT_THROW(k.read("never-read"), KeyringError) << "an entry never known is not taken for missing";

  k.write("new", "kept-here");
  EXPECT_EQ(k.read("new"), "kept-here");
  EXPECT_TRUE(k.keeps_only_for_session("new"));
  EXPECT_FALSE(k.keeps_only_for_session("known"));
  EXPECT_THROW(k.remove("known"), KeyringError) << "the store may still hold it";
  EXPECT_THROW(k.read("known"), KeyringError) << "but this session forgot it";

  store->set_failure(std::nullopt);
  EXPECT_EQ(k.read("new"), "kept-here") << "newer than anything the store holds";
  EXPECT_FALSE(store->read("new").has_value()) << "nothing written to the store behind the user's back";
  k.write("new", "lasting");
  EXPECT_FALSE(k.keeps_only_for_session("new"));
  EXPECT_EQ(store->read("new"), "lasting");
  EXPECT_FALSE(k.store_unusable());
  EXPECT_EQ(k.read("known"), "from-last-run") << "the store's copy, its deletion having failed";
}

TEST(DefaultKeyring, MemoryIsChosenByTheEnvironment) {
  const char* old = std::getenv("KAV_KEYRING");
  std::string saved = old ? old : "";
  ::setenv("KAV_KEYRING", "memory", 1);
  auto k = make_default_keyring();
  EXPECT_NE(dynamic_cast<MemoryKeyring*>(k.get()), nullptr);
  ::setenv("KAV_KEYRING", "secret-service", 1);
  EXPECT_EQ(dynamic_cast<MemoryKeyring*>(make_default_keyring().get()), nullptr);
  if (old) ::setenv("KAV_KEYRING", saved.c_str(), 1);
  else ::unsetenv("KAV_KEYRING");
}

// ---- the Secret Service ----

TEST(SecretServiceKeyring, RoundTripThroughTheSessionKeyring) {
  const char* enabled = std::getenv("KAV_TEST_SECRET_SERVICE");
  if (enabled == nullptr || std::string(enabled) != "1")
    GTEST_SKIP() << "needs an unlocked Secret Service; the README's test command runs this under dbus-run-session "
                    "with gnome-keyring and sets KAV_TEST_SECRET_SERVICE=1";
  auto k = make_secret_service_keyring();
  const std::string entry = "kav-test-entry-" + std::to_string(::getpid());
  round_trip(*k, entry);
  // Entries of one name never see another's value.
  write_keyring_entry(*k, entry, "mine");
  write_keyring_entry(*k, entry + "-other", "theirs");
  EXPECT_EQ(read_keyring_entry(*k, entry), "mine");
  delete_keyring_entry(*k, entry);
  EXPECT_EQ(read_keyring_entry(*k, entry + "-other"), "theirs");
  delete_keyring_entry(*k, entry + "-other");
  // Every call is bounded, yet the calls share one thread for that, not one each.
  EXPECT_EQ(secret_service_watch_threads(), 1);
}

// Runs this test binary again with one test selected and extra environment; returns the
// exit status, or -1 when it had to be killed after `limit`.
int run_child(const std::string& filter, const std::vector<std::string>& env_extra, std::chrono::seconds limit,
              const std::vector<std::string>& prefix = {}) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -2;
  self[n] = '\0';
  std::vector<std::string> args = prefix;
  args.push_back(self);
  args.push_back("--gtest_filter=" + filter);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    bool replaced = false;
    for (const auto& extra : env_extra)
      if (kv.substr(0, kv.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) replaced = true;
    if (!replaced) env.push_back(kv);
  }
  for (const auto& extra : env_extra) env.push_back(extra);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -2;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

bool in_child() {
  const char* v = std::getenv("KAV_KEYRING_CHILD");
  return v != nullptr && std::string(v) == "1";
}

// Executed only inside the child started below: every operation fails with a clear
// keyring error instead of waiting or writing anywhere else.
TEST(SecretServiceChild, EveryOperationFailsCleanly) {
  if (!in_child()) GTEST_SKIP() << "runs inside the child process of FailsPromptlyWithoutASecretService";
  auto k = make_secret_service_keyring();
  auto expect_keyring_error = [](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Internal);
      EXPECT_EQ(e.message().rfind("internal error: keyring: ", 0), 0u) << e.message();
      EXPECT_GT(e.message().size(), std::string("internal error: keyring: ").size());
    }
  };
  expect_keyring_error([&] { (void)read_keyring_entry(*k, kKeyringApiKey); });
  expect_keyring_error([&] { write_keyring_entry(*k, kKeyringApiKey, "secret"); });
  expect_keyring_error([&] { delete_keyring_entry(*k, kKeyringApiKey); });
}

// No file under $HOME holds the text.
void expect_in_no_file_of_home(const std::string& secret) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(std::getenv("HOME"), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find(secret), std::string::npos) << "the secret is in " << it->path();
  }
}

// Executed only inside a private bus whose keyring daemon has no default collection:
// writing is refused, never prompted for, and reading finds nothing.
// Without a default collection the entry is kept for this session only (the service's
// session collection, or this process's memory), and never in a file.
TEST(SecretServiceChild, MissingDefaultKeyringKeepsEntriesForTheSessionOnly) {
  if (!in_child()) GTEST_SKIP() << "runs inside the child process of KeepsEntriesForTheSessionWithoutADefaultKeyring";
  auto k = make_secret_service_keyring();
  const std::string secret = "kav-session-secret-4f1c9a";
  write_keyring_entry(*k, kKeyringApiKey, secret);
  EXPECT_EQ(read_keyring_entry(*k, kKeyringApiKey), secret);
  EXPECT_TRUE(k->keeps_only_for_session(kKeyringApiKey));
  EXPECT_FALSE(k->keeps_only_for_session(kKeyringSessionCookie));
  write_keyring_entry(*k, kKeyringApiKey, secret + "-2");
  EXPECT_EQ(read_keyring_entry(*k, kKeyringApiKey), secret + "-2");

  expect_in_no_file_of_home(secret);

  delete_keyring_entry(*k, kKeyringApiKey);
  EXPECT_EQ(read_keyring_entry(*k, kKeyringApiKey), std::nullopt);
  EXPECT_FALSE(k->keeps_only_for_session(kKeyringApiKey));
}

// Executed only inside a private bus with an unlocked keyring daemon: once the default
// collection is locked, every operation fails at once with a clear text (no prompt).
TEST(SecretServiceChild, LockedKeyringFailsWithoutPrompting) {
  if (!in_child()) GTEST_SKIP() << "runs inside the child process of LockedKeyringFailsPromptly";
  auto k = make_secret_service_keyring();
  write_keyring_entry(*k, kKeyringApiKey, "secret");
  ASSERT_EQ(read_keyring_entry(*k, kKeyringApiKey), "secret");

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);

  auto expect_locked = [](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message().rfind("internal error: keyring: ", 0), 0u) << e.message();
      EXPECT_NE(e.message().find("locked"), std::string::npos) << e.message();
    }
  };
  expect_locked([&] { (void)read_keyring_entry(*k, kKeyringApiKey); });
  expect_locked([&] { write_keyring_entry(*k, kKeyringApiKey, "other"); });
  expect_locked([&] { delete_keyring_entry(*k, kKeyringApiKey); });
}

// The process that owns the Secret Service's name on this bus, or 0.
pid_t secret_service_pid() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return 0;
  GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (owner == nullptr) {
    g_clear_error(&error);
    return 0;
  }
  guint32 pid = 0;
  g_variant_get(owner, "(u)", &pid);
  g_variant_unref(owner);
  return static_cast<pid_t>(pid);
}

// Executed only inside a private bus with an unlocked keyring daemon, which the test
// stops in the middle: what this session read or wrote stays readable, a new write is
// kept in memory, and nothing of it reaches a file.
TEST(SecretServiceChild, StoppedServiceKeepsTheSessionsSignIn) {
  if (!in_child()) GTEST_SKIP() << "runs inside the child process of AStoppedServiceKeepsTheSessionsSignIn";
  SessionKeepingKeyring k(make_secret_service_keyring());
  write_keyring_entry(k, kKeyringSessionCookie, "ostrel_session=antes-de-parar");
  ASSERT_EQ(read_keyring_entry(k, kKeyringSessionCookie), "ostrel_session=antes-de-parar");
  const pid_t daemon = secret_service_pid();
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGKILL), 0);
  for (int i = 0; i < 500 && ::kill(daemon, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  EXPECT_EQ(read_keyring_entry(k, kKeyringSessionCookie), "ostrel_session=antes-de-parar");
  const std::string secret = "kav-after-stop-secret-7d2e";
  write_keyring_entry(k, kKeyringApiKey, secret);
  EXPECT_EQ(read_keyring_entry(k, kKeyringApiKey), secret);
  expect_in_no_file_of_home(secret);
}

// Runs one child test inside a private bus whose keyring daemon is unlocked, in a home of
// its own; the child's exit status (see run_child).
int run_with_private_keyring(const std::string& child_test) {
  char home_template[] = "/tmp/kav-keyring-home-XXXXXX";
  const char* home = ::mkdtemp(home_template);
  if (home == nullptr) return -2;
  const int status = run_child(
      child_test,
      {"KAV_KEYRING_CHILD=1", std::string("HOME=") + home, std::string("XDG_DATA_HOME=") + home + "/data",
       "XDG_RUNTIME_DIR=" + std::string(home)},
      std::chrono::seconds(90),
      {"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
       "eval \"$(printf %s testpass | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null; exec \"$0\" \"$@\""});
  std::filesystem::remove_all(home);
  return status;
}

// The child test passes inside a private bus with an unlocked keyring daemon.
void expect_child_passes_with_private_keyring(const std::string& child_test) {
  if (::access("/usr/bin/dbus-run-session", X_OK) != 0 || ::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0)
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  const int status = run_with_private_keyring(child_test);
  EXPECT_EQ(status, 0) << (status == -1 ? "the child hung and was killed" : "the child's checks failed");
}

TEST(SecretServiceKeyring, AStoppedServiceKeepsTheSessionsSignIn) {
  if (in_child()) GTEST_SKIP() << "parent-only test";
  expect_child_passes_with_private_keyring("SecretServiceChild.StoppedServiceKeepsTheSessionsSignIn");
}

TEST(SecretServiceKeyring, LockedKeyringFailsPromptly) {
  if (in_child()) GTEST_SKIP() << "parent-only test";
  expect_child_passes_with_private_keyring("SecretServiceChild.LockedKeyringFailsWithoutPrompting");
}

TEST(SecretServiceKeyring, FailsPromptlyWithoutASecretService) {
  if (in_child()) GTEST_SKIP() << "parent-only test";
  const int status = run_child("SecretServiceChild.EveryOperationFailsCleanly",
                               {"KAV_KEYRING_CHILD=1", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kav-bus"},
                               std::chrono::seconds(60));
  EXPECT_EQ(status, 0) << (status == -1 ? "the child hung and was killed" : "the child's checks failed");
}

TEST(SecretServiceKeyring, KeepsEntriesForTheSessionWithoutADefaultKeyring) {
  if (in_child()) GTEST_SKIP() << "parent-only test";
  if (::access("/usr/bin/dbus-run-session", X_OK) != 0) GTEST_SKIP() << "dbus-run-session is not installed";
  // A fresh bus and an empty home: a keyring daemon, if one is activated, has no
  // default collection (making one would need a prompt nobody can answer).
  char home_template[] = "/tmp/kav-keyring-home-XXXXXX";
  const char* home = ::mkdtemp(home_template);
  ASSERT_NE(home, nullptr);
  const int status = run_child("SecretServiceChild.MissingDefaultKeyringKeepsEntriesForTheSessionOnly",
                               {"KAV_KEYRING_CHILD=1", std::string("HOME=") + home,
                                std::string("XDG_DATA_HOME=") + home + "/data", "XDG_RUNTIME_DIR=" + std::string(home)},
                               std::chrono::seconds(90), {"/usr/bin/dbus-run-session", "--"});
  std::filesystem::remove_all(home);
  EXPECT_EQ(status, 0) << (status == -1 ? "the child hung and was killed" : "the child's checks failed");
}

}  // namespace
}  // namespace kav
