// The connection editor's six commands, through the dispatcher, and the rules behind them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>

#include "app/state_setup.hpp"
#include "commands/endpoint_groups.hpp"
#include "core/config_store.hpp"
#include "core/credentials.hpp"
#include "core/dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "keyring_fakes.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

// Sends JSON through the dispatcher and compares the answer with the configuration in memory and
// the one saved on disk. Later tests follow the credentials when the active connection changes:
// read_keyring_entry shows what the program sees and keyring_value what the store holds, and the
// two may differ until a background task has run. Restarted builds a second state on the same data
// folder to see what outlives the process. The last test calls the rules directly, with no
// built-in group. The helper below builds a group in the shape the commands take.
Json group_json(const std::string& id, const std::string& name, const std::string& dash = "dash.local",
                const std::string& gw = "gw.local", bool builtin = false) {
  return Json{{"id", id},
              {"name", name},
              {"dashboard", {{"host", dash}, {"standard_port", false}, {"port", 9119}}},
              {"gateway", {{"host", gw}, {"standard_port", false}, {"port", 8642}}},
              {"builtin", builtin}};
}

class EndpointGroups : public ::testing::Test {
 protected:
  // Both credentials exist from the start, so a test can watch them being forgotten.
  EndpointGroups() : app(nullptr, {.api_key = true, .session_cookie = true}), d(app.state) {
    register_endpoint_group_commands(d);
  }

  Json ok(const std::string& name, Json args = Json::object()) {
    auto r = d.call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  // Returns the message of an invalid_config error. An error of another shape is returned as text,
  // so the caller's comparison fails with its content visible.
  std::string refused(const std::string& name, Json args) {
    auto r = d.call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " was accepted: " << r.value.dump();
    if (r.value.is_object()) {
      EXPECT_EQ(r.value.value("kind", ""), "invalid_config");
      return r.value.value("message", "");
    }
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    for (const auto& g : app.config().gateway.groups) ids.push_back(g.id);
    return ids;
  }
  std::filesystem::path store_file() const { return app.services->data_dir / kConfigStoreFile; }
  // Reads the file again on each call, so it shows what was saved and not what is held in memory.
  AppConfig saved() const { return load_app_config(app.services->data_dir); }

  // Has to stay above d, which is built from app.state: members are constructed in the order of
  // declaration.
  test::TestApp app;
  Dispatcher d;
};

TEST_F(EndpointGroups, AFreshConfigurationListsTheBuiltInGroupAsActive) {
  ASSERT_TRUE(builtin_endpoint_group());
  auto list = ok("list_endpoint_groups");
  ASSERT_EQ(list["groups"].size(), 1u);
  EXPECT_EQ(list["groups"][0]["id"], "vantorel");
  EXPECT_EQ(list["groups"][0]["name"], "VantoREL");
  EXPECT_EQ(list["groups"][0]["builtin"], true);
  EXPECT_EQ(list["groups"][0]["gateway"]["standard_port"], true);
  EXPECT_EQ(list["groups"][0]["gateway"]["port"], 443);
  EXPECT_EQ(list["active_group_id"], "vantorel");
  // The export holds stored data alone. The active id is null here although the list above reports
  // "vantorel", because the list fills in the fallback and the configuration does not.
  EXPECT_EQ(ok("export_endpoint_groups").dump(), R"({"groups":[],"active_group_id":null})");
}

TEST_F(EndpointGroups, SavingGivesAnIdStoresAndActivates) {
  // An id of blanks asks for a new one. The builtin flag is sent as true to check that a caller
  // cannot set it.
  auto stored = ok("save_endpoint_group", {{"group", group_json("   ", "Casa", "dash.local", "gw.local", true)}});
  std::string id = stored["id"];
  // The pattern is a version 4 UUID: the third block starts with 4 and the fourth with 8, 9, a or
  // b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(stored["builtin"], false);
  // Collected by iteration because the order of the keys is part of the check; comparing two
  // objects would not have to notice it.
  std::vector<std::string> keys;
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "dashboard", "gateway", "builtin"}));
  std::vector<std::string> endpoint_keys;
  for (auto it = stored["gateway"].begin(); it != stored["gateway"].end(); ++it) endpoint_keys.push_back(it.key());
  EXPECT_EQ(endpoint_keys, (std::vector<std::string>{"host", "standard_port", "port"}));

  EXPECT_EQ(app.config().gateway.active_group_id, id);
  EXPECT_EQ(saved().gateway.groups.size(), 1u);
  EXPECT_EQ(saved().gateway.active_group_id, id);

  // A second group does not take over; the same id replaces in place.
  ok("save_endpoint_group", {{"group", group_json("b", "Oficina")}});
  ok("save_endpoint_group", {{"group", group_json(id, "Casa renombrada", "  dash2 ", "gw2")}});
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{id, "b"}));
  EXPECT_EQ(app.config().gateway.groups[0].name, "Casa renombrada");
  // Blanks around a host remain in the stored text; endpoint_base_url drops them when it builds an
  // address.
  EXPECT_EQ(app.config().gateway.groups[0].dashboard.host, "  dash2 ") << "texts are stored as sent";
  EXPECT_EQ(app.config().gateway.active_group_id, id);

  auto list = ok("list_endpoint_groups");
  // The built-in group comes first, followed by the two stored ones in their own order.
  ASSERT_EQ(list["groups"].size(), 3u);
  EXPECT_EQ(list["groups"][0]["id"], "vantorel");
  EXPECT_EQ(list["groups"][1]["id"], id);
  EXPECT_EQ(list["active_group_id"], id);
}

TEST_F(EndpointGroups, SaveChecksInOrderAndChangesNothingOnRefusal) {
  // The first rows break several rules at once, so the text shows which check runs first:
  // dashboard host, then gateway host, then name. The last row is valid except for its id, which
  // is trimmed before it is compared with the reserved one.
  struct Case {
    Json group;
    const char* text;
  } cases[] = {
      {group_json(" ", " ", " ", " "), "invalid configuration: Dashboard: falta el DNS/host"},
      {group_json("x", "", "dash", "\t"), "invalid configuration: Gateway: falta el DNS/host"},
      {group_json("x", "  ", "dash", "gw"), "invalid configuration: Falta el nombre de la conexi\u00f3n"},
      {group_json(" vantorel ", "Mio", "dash", "gw"),
       "invalid configuration: el perfil de VantoREL viene con la aplicaci\u00f3n y no se edita"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused("save_endpoint_group", {{"group", c.group}}), c.text);
  EXPECT_TRUE(stored_ids().empty());
  EXPECT_FALSE(std::filesystem::exists(store_file())) << "a refusal saves nothing";
}

TEST_F(EndpointGroups, DeletingMovesTheActiveGroup) {
  ok("save_endpoint_group", {{"group", group_json("a", "A")}});
  ok("save_endpoint_group", {{"group", group_json("b", "B")}});
  ok("save_endpoint_group", {{"group", group_json("c", "C")}});
  // The first group saved, "a", is the active one at this point.
  EXPECT_EQ(ok("delete_endpoint_group", {{"id", "b"}}), nullptr);
  EXPECT_EQ(app.config().gateway.active_group_id, "a") << "another group's deletion keeps the active one";
  ok("delete_endpoint_group", {{"id", "a"}});
  // With the active group gone, the first one left takes over; "b" was deleted before, so that is
  // "c".
  EXPECT_EQ(app.config().gateway.active_group_id, "c");
  ok("delete_endpoint_group", {{"id", "c"}});
  // With no stored group left the built-in id itself is stored, not an empty value.
  EXPECT_EQ(app.config().gateway.active_group_id, "vantorel");
  EXPECT_EQ(saved().gateway.active_group_id, "vantorel");

  // The file is removed first, so finding it again can only mean that the next call wrote it.
  std::filesystem::remove(store_file());
  EXPECT_EQ(ok("delete_endpoint_group", {{"id", "nobody"}}), nullptr);
  EXPECT_TRUE(std::filesystem::exists(store_file())) << "an unknown id still saves";

  EXPECT_EQ(refused("delete_endpoint_group", {{"id", " vantorel"}}),
            "invalid configuration: el perfil de VantoREL viene con la aplicaci\u00f3n y no se borra");
}

TEST_F(EndpointGroups, ActivatingTakesExactIdsOnly) {
  ok("save_endpoint_group", {{"group", group_json("a", "A")}});
  ok("save_endpoint_group", {{"group", group_json("b", "B")}});
  EXPECT_EQ(ok("set_active_endpoint_group", {{"id", "b"}}), nullptr);
  EXPECT_EQ(app.config().gateway.active_group_id, "b");
  EXPECT_EQ(saved().gateway.active_group_id, "b");
  // Activation compares the id untrimmed, so the leading blank makes it unknown, whereas saving
  // and deleting recognise the reserved id with blanks around it.
  EXPECT_EQ(refused("set_active_endpoint_group", {{"id", " vantorel"}}),
            "invalid configuration: connection profile ' vantorel' not found");
  EXPECT_EQ(refused("set_active_endpoint_group", {{"id", "B"}}),
            "invalid configuration: connection profile 'B' not found");
  EXPECT_EQ(app.config().gateway.active_group_id, "b");
  ok("set_active_endpoint_group", {{"id", "vantorel"}});
  EXPECT_EQ(ok("list_endpoint_groups")["active_group_id"], "vantorel");
  // The built-in id was chosen explicitly, so it is exported; a configuration in which nothing was
  // chosen exports null.
  EXPECT_EQ(ok("export_endpoint_groups")["active_group_id"], "vantorel");
}

TEST_F(EndpointGroups, ImportSkipsUnusableGroupsAndMerges) {
  ok("save_endpoint_group", {{"group", group_json("keep", "Keep")}});
  // Six groups come in and three end up stored. The blank gateway host and the reserved id drop
  // out, "keep" is replaced at position 0, and the two "n1" entries merge into one at the place of
  // the first with the content of the second. The group without an id comes last. Importing
  // accepts an empty name, which saving refuses.
  Json data = {{"groups", Json::array({group_json("n1", ""),                        // an empty name is fine
                                       group_json("skip", "S", "dash", "  "),       // blank gateway host
                                       group_json(" vantorel", "V"),                // reserved id
                                       group_json("", "New id"),                    // gets a UUID
                                       group_json("keep", "Keep v2", "d2", "g2"),   // replaces in place
                                       group_json("n1", "N1 later", "d3", "g3")})},  // later content wins
               {"active_group_id", "vantorel"}};
  auto list = ok("import_endpoint_groups", {{"data", data}, {"replace", false}});
  auto ids = stored_ids();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], "keep");
  EXPECT_EQ(ids[1], "n1");
  // A UUID as text has 36 characters: 32 hex digits and 4 hyphens.
  EXPECT_EQ(ids[2].size(), 36u);
  auto groups = app.config().gateway.groups;
  EXPECT_EQ(groups[0].name, "Keep v2");
  EXPECT_EQ(groups[1].name, "N1 later");
  EXPECT_EQ(app.config().gateway.active_group_id, "keep") << "an imported \"vantorel\" is ignored";
  EXPECT_EQ(list["groups"].size(), 4u);
  EXPECT_EQ(list["active_group_id"], "keep");

  // Replacing with an empty list also clears the active id. Deleting the last group stores
  // "vantorel" instead, but the list shows the built-in group as active in both cases.
  list = ok("import_endpoint_groups", {{"data", {{"groups", Json::array()}}}, {"replace", true}});
  EXPECT_TRUE(stored_ids().empty());
  EXPECT_FALSE(app.config().gateway.active_group_id);
  EXPECT_EQ(list["groups"].size(), 1u);
  EXPECT_EQ(list["active_group_id"], "vantorel");
}

TEST_F(EndpointGroups, ExportAndImportRoundTrip) {
  ok("save_endpoint_group", {{"group", group_json("a", "A")}});
  ok("save_endpoint_group", {{"group", group_json("b", "B", "d", "g")}});
  ok("set_active_endpoint_group", {{"id", "vantorel"}});
  auto exported = ok("export_endpoint_groups");
  // Empties the configuration first, so what the second import leaves behind can only come from
  // the exported data.
  ok("import_endpoint_groups", {{"data", {{"groups", Json::array()}}}, {"replace", true}});
  ok("import_endpoint_groups", {{"data", exported}, {"replace", true}});
  auto again = ok("export_endpoint_groups");
  // Contents and order both have to survive, since arrays compare element by element.
  EXPECT_EQ(again["groups"], exported["groups"]);
  EXPECT_EQ(again["active_group_id"], "a") << "an exported \"vantorel\" comes back as the first group";
}

TEST_F(EndpointGroups, ArgumentErrorsChangeNothing) {
  // "yes" is not a boolean. Errors in the arguments come back as a plain string, not as the object
  // with kind and message that the rules produce.
  auto r = d.call("import_endpoint_groups", {{"data", {{"groups", Json::array()}}}, {"replace", "yes"}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.value.is_string()) << r.value.dump();
  r = d.call("import_endpoint_groups", {{"data", {{"active_group_id", "a"}}}, {"replace", true}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.dump().find("missing field `groups`"), std::string::npos) << r.value.dump();
  r = d.call("save_endpoint_group", Json::object());
  EXPECT_FALSE(r.ok);
  // None of the three calls got as far as saving, so the file was never created.
  EXPECT_FALSE(std::filesystem::exists(store_file()));
}

TEST_F(EndpointGroups, SwitchingConnectionsForgetsTheOldCredentials) {
  ok("save_endpoint_group", {{"group", group_json("a", "A")}});  // the built-in group was active
  // Moving off the built-in group forgets its credentials in a task, which may still be running.
  ASSERT_TRUE(app.services->tasks->wait_idle(std::chrono::seconds(10)));
  EXPECT_FALSE(app.keyring_value(kKeyringApiKey));
  EXPECT_FALSE(app.keyring_value(kKeyringSessionCookie));

  app.set_api_key("key-of-a");
  app.set_session_cookie("cookie-of-a");
  // "b" is stored but does not become active, so the connection in use has not moved.
  ok("save_endpoint_group", {{"group", group_json("b", "B", "other-dash", "other-gw")}});
  // The active group gets a new name with the same hosts and ports, which is not a move either.
  ok("save_endpoint_group", {{"group", group_json("a", "A renamed")}});
  EXPECT_EQ(app.keyring_value(kKeyringApiKey), "key-of-a") << "editing without moving keeps them";

  // The program lets go of them at once; the store follows in a task.
  auto forgotten = [&](const char* entry) {
    // Read before the wait: afterwards the task would have finished, and a program that let go too
    // late would look the same as one that did so at once.
    const bool now = !read_keyring_entry(app.state, entry).has_value();
    EXPECT_TRUE(app.services->tasks->wait_idle(std::chrono::seconds(10)));
    return now && !app.keyring_value(entry).has_value();
  };
  ok("set_active_endpoint_group", {{"id", "b"}});
  EXPECT_TRUE(forgotten(kKeyringApiKey));
  EXPECT_TRUE(forgotten(kKeyringSessionCookie));

  app.set_api_key("key-of-b");
  // "b" stays active and only its gateway host changes, from "other-gw" to "moved-gw". Editing the
  // active group in this way counts as switching.
  ok("save_endpoint_group", {{"group", group_json("b", "B", "other-dash", "moved-gw")}});
  EXPECT_TRUE(forgotten(kKeyringApiKey)) << "the active group's address changed";

  app.set_api_key("key-of-b");
  // Nothing is replaced and "b" remains stored, but the imported active id names a usable group
  // and takes over, so the key of "b" has to go.
  ok("import_endpoint_groups", {{"data", {{"groups", Json::array({group_json("c", "C", "c-dash", "c-gw")})},
                                          {"active_group_id", "c"}}},
                                {"replace", false}});
  EXPECT_TRUE(forgotten(kKeyringApiKey));
}

// Switching connections runs on the main thread: the answer comes while the store is still
// busy deleting, the old credentials are never read again, and a sign-in's new value made
// meanwhile survives the deletion.
TEST_F(EndpointGroups, SwitchingConnectionsDoesNotWaitForTheStore) {
  ok("save_endpoint_group", {{"group", group_json("a", "A")}});
  // Deletions stop inside this keyring until release() is called, while writes go straight through
  // to the wrapped one.
  auto slow = std::make_shared<test::HeldKeyring>(app.keyring, /*hold_writes=*/false, /*hold_deletes=*/true);
  app.services->keyring = slow;
  app.set_api_key("key-of-a");
  app.set_session_cookie("cookie-of-a");
  ok("save_endpoint_group", {{"group", group_json("b", "B", "other-dash", "other-gw")}});

  // Runs on another thread so that the wait below can put a limit of five seconds on it.
  auto answered = std::async(std::launch::async, [&] { return d.call("set_active_endpoint_group", {{"id", "b"}}); });
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the switch waited for the store";
  EXPECT_TRUE(answered.get().ok);
  // Makes sure the deletion has reached the store and is stuck there. Without this the key could
  // still be present below simply because the task had not started.
  ASSERT_TRUE(slow->wait_for_held());
  EXPECT_FALSE(read_keyring_entry(app.state, kKeyringSessionCookie)) << "the old cookie is gone for the program";
  EXPECT_FALSE(read_keyring_entry(app.state, kKeyringApiKey));
  EXPECT_EQ(app.keyring_value(kKeyringApiKey), "key-of-a") << "the store has not caught up yet";

  // Signing in to the new connection meanwhile: its key is stored once the deletion in
  // flight has ended, and kept.
  auto signed_in = std::async(std::launch::async, [&] { app.set_api_key("key-of-b"); });
  slow->release();
  signed_in.get();
  ASSERT_TRUE(app.services->tasks->wait_idle(std::chrono::seconds(10)));
  // Program and store have to agree in the end: the late deletion must not take the new key with
  // it.
  EXPECT_EQ(read_keyring_entry(app.state, kKeyringApiKey), "key-of-b");
  EXPECT_EQ(app.keyring_value(kKeyringApiKey), "key-of-b");
  // No new cookie was stored, so for this entry the deletion stands.
  EXPECT_FALSE(app.keyring_value(kKeyringSessionCookie));
}

// The program started again on the same data folder and credential store.
struct Restarted {
  // Takes over the folder, the clock and the given store but creates new Services, so what the
  // first instance kept only in memory is lost, as after a real restart.
  Restarted(const test::TestApp& app, std::shared_ptr<Keyring> store) : services(std::make_shared<Services>()) {
    services->data_dir = app.services->data_dir;
    services->clock = app.clock;
    services->keyring = std::move(store);
    // Comes last because it builds the state from the folder, clock and keyring assigned above.
    state = build_app_state(services);
  }
  // Stops this instance's tasks while its services and state still exist, so the next instance
  // does not share the store with them.
  ~Restarted() { services->tasks->shutdown(); }
  std::shared_ptr<Services> services;
  AppState state;
};

// A deletion that failed when the user switched connections does not bring the old
// connection's credentials back at the next start: they still read as missing and are
// deleted then. A sign-in to the new connection stays across restarts.
TEST_F(EndpointGroups, AFailedDeletionIsNotUndoneByARestart) {
  ok("save_endpoint_group", {{"group", group_json("a", "A")}});
  // Lets the deletion caused by leaving the built-in group finish on the normal keyring before the
  // refusing one is put in its place.
  ASSERT_TRUE(app.services->tasks->wait_idle(std::chrono::seconds(10)));
  auto refusing = std::make_shared<test::RefusingDeletes>(app.keyring);
  app.services->keyring = refusing;
  app.set_api_key("key-of-a");
  app.set_session_cookie("cookie-of-a");
  ok("save_endpoint_group", {{"group", group_json("b", "B", "other-dash", "other-gw")}});
  ok("set_active_endpoint_group", {{"id", "b"}});
  ASSERT_TRUE(app.services->tasks->wait_idle(std::chrono::seconds(10)));
  // Guards the premise: if the store had really deleted the key, the checks after the restart
  // would prove nothing.
  ASSERT_EQ(app.keyring_value(kKeyringApiKey), "key-of-a") << "the deletion was meant to fail";
  // The store still holds the key, yet the program treats it as missing.
  EXPECT_FALSE(read_keyring_entry(app.state, kKeyringApiKey));

  {
    // The block ends this instance before the next one starts, so there is one restart at a time.
    Restarted next(app, refusing);  // the store still refuses
    EXPECT_FALSE(read_keyring_entry(next.state, kKeyringApiKey)) << "the old key came back after a restart";
    EXPECT_FALSE(read_keyring_entry(next.state, kKeyringSessionCookie));
    ASSERT_TRUE(next.services->tasks->wait_idle(std::chrono::seconds(10)));
  }
  {
    // From here deletions succeed, and the next start has to finish what the earlier ones could
    // not.
    refusing->refusing = false;
    Restarted next(app, refusing);
    EXPECT_FALSE(read_keyring_entry(next.state, kKeyringApiKey));
    ASSERT_TRUE(next.services->tasks->wait_idle(std::chrono::seconds(10)));
    EXPECT_FALSE(app.keyring_value(kKeyringApiKey)) << "deleted at the start once the store answers";
    EXPECT_FALSE(app.keyring_value(kKeyringSessionCookie));
    // The list of pending deletions carries the decision across restarts. It has to be gone once
    // both entries are deleted, or a later start could remove a credential stored since.
    EXPECT_FALSE(std::filesystem::exists(app.services->data_dir / kPendingKeyringDeletesFile));
    write_keyring_entry(next.state, kKeyringApiKey, "key-of-b");
  }
  Restarted last(app, refusing);
  ASSERT_TRUE(last.services->tasks->wait_idle(std::chrono::seconds(10)));
  // Checked after the tasks are idle, so a leftover deletion would have had time to remove the new
  // key.
  EXPECT_EQ(read_keyring_entry(last.state, kKeyringApiKey), "key-of-b");
}

// A sign-in to the new connection while the store cannot delete, written to memory only
// (the store fails): the old key still goes at the next start, never read for the new one.
TEST_F(EndpointGroups, ASignInKeptInMemoryDoesNotSaveTheOldKey) {
  ok("save_endpoint_group", {{"group", group_json("a", "A")}});
  ASSERT_TRUE(app.services->tasks->wait_idle(std::chrono::seconds(10)));
  app.set_api_key("key-of-a");
  ok("save_endpoint_group", {{"group", group_json("b", "B", "other-dash", "other-gw")}});
  auto refusing = std::make_shared<test::RefusingDeletes>(app.keyring);
  // Three layers: the session copy in memory, below it the layer that refuses deletions, and at
  // the bottom the app's keyring, which is made to fail as a whole next.
  auto keeping = std::make_shared<SessionKeepingKeyring>(refusing);
  app.services->keyring = keeping;
  app.keyring->set_failure("the Secret Service is not running");
  ok("set_active_endpoint_group", {{"id", "b"}});
  app.set_api_key("key-of-b");
  // The store cannot take the value, so this one comes from the copy in memory.
  EXPECT_EQ(read_keyring_entry(app.state, kKeyringApiKey), "key-of-b");
  ASSERT_TRUE(app.services->tasks->wait_idle(std::chrono::seconds(10)));
  // The store answers again and still holds "key-of-a", so the next start could read the old key
  // if nothing marked it as deleted.
  app.keyring->set_failure(std::nullopt);

  // Receives the inner keyring without the session layer, so "key-of-b" is lost as in a real
  // restart. Deletions are still refused, so a missing key comes from the remembered deletion and
  // not from an emptied store.
  Restarted next(app, refusing);
  EXPECT_FALSE(read_keyring_entry(next.state, kKeyringApiKey)) << "the old connection's key came back";
}

TEST(EndpointGroupRules, WithoutABuiltInGroup) {
  AppConfig c;
  endpoint_groups::save(c, read_endpoint_group(group_json("a", "A")));
  EXPECT_EQ(c.gateway.active_group_id, "a");
  // With no stored group left and no built-in one to fall back on, the active id is cleared.
  endpoint_groups::remove(c, "a", std::nullopt);
  EXPECT_FALSE(c.gateway.active_group_id);
  // The reserved id has no special standing here: without a built-in group it is as unknown as any
  // other.
  EXPECT_THROW(endpoint_groups::set_active(c, "vantorel", std::nullopt), CommandError);
  auto view = listed_endpoint_groups(c, std::nullopt);
  EXPECT_TRUE(view.groups.empty());
  EXPECT_FALSE(view.active_group_id);
}

}  // namespace
}  // namespace kav
