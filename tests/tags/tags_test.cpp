/*
 * Drives the tag, assignment, archive and pin commands through a real dispatcher and checks both
 * their JSON answers and the SQLite rows behind them. A test calls commands by name with JSON
 * arguments, then reads the whole state back, often comparing full dumps to show that nothing else
 * moved. Reading the state is not neutral: it seeds the default tags when the store has none, so
 * many tests read it once before they act, and those about an empty store leave that out. Time
 * comes from a hand-driven clock, which makes stamps and orderings exact.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "commands/tags.hpp"
#include "core/config.hpp"
#include "core/db.hpp"
#include "core/dispatcher.hpp"

namespace kav {
namespace {

using namespace std::chrono;

// 2026-03-05T10:20:30Z
constexpr std::int64_t kMarch2026 = 1772706030;

// Gives each test its own folder, database file, clock and dispatcher. The members depend on each
// other in one direction: the dispatcher is built from the state, and the state holds the database
// that lives in the folder. Setup goes up that chain and teardown goes down it.
class TagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time in separate
    // processes from sharing a database file.
    dir_ = std::filesystem::temp_directory_path() /
           ("kav-tags-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run can leave a folder behind and process ids come round again, so old contents go
    // first; a leftover database would already hold tags and spoil the tests of an empty store.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Must exist before open_state(), which hands this pointer to the services.
    clock_ = std::make_shared<ManualClock>(system_clock::time_point{seconds{kMarch2026}});
    open_state();
  }
  void TearDown() override {
    // Releases what was built on the state before the state itself, and both before the folder
    // with the database file is removed.
    dispatcher_.reset();
    state_ = AppState{};
    std::filesystem::remove_all(dir_);
  }

  // A fresh state over the same database file: what a second run of the program sees.
  void open_state() {
    // The old dispatcher goes before the state it was built from is replaced. On the first call
    // from SetUp() it is still null, and reset() then does nothing.
    dispatcher_.reset();
    auto services = std::make_shared<Services>();
    services->data_dir = dir_;
    // The same clock object is shared, so a later clock_->advance() reaches the commands. Putting
    // a new object in clock_ has no effect on them until open_state() runs again.
    services->clock = clock_;
    state_ = AppState{};
    state_.services = services;
    state_.config = std::make_shared<SharedConfig>();
    state_.config->value = app_config_default();
    // The gateway and the state point at one config object, so they cannot disagree about its
    // value.
    state_.gateway.config = state_.config;
    state_.chat_streams = std::make_shared<ChatStreams>();
    state_.authenticated = std::make_shared<std::atomic<bool>>(false);
    // The file name is the same on each call within a test, which is why data written before a
    // second open_state() is found again after it.
    state_.db = CacheDb::open(dir_ / kCacheDbFileName);
    // Built last, when the state has its services, config and database in place.
    dispatcher_ = std::make_unique<Dispatcher>(state_);
    register_tags_commands(*dispatcher_);
  }

  // Calls a command that must succeed and hands back its answer. It uses EXPECT because gtest's
  // ASSERT macros return without a value and so do not compile in a function that returns Json;
  // after a failure the test goes on with whatever the reply holds.
  Json ok(const std::string& name, Json args = Json::object()) {
    Reply r = dispatcher_->call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << " failed: " << r.value.dump();
    return r.value;
  }
  // The counterpart of ok(): the reply must be an error, and its value is returned so that the
  // caller can compare the exact error, which is a plain string for refused arguments and an
  // object with kind and message for database failures.
  Json fails(const std::string& name, Json args) {
    Reply r = dispatcher_->call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " unexpectedly answered " << r.value.dump();
    return r.value;
  }
  // On a store without tags this also writes the defaults, so a test that counts rows in an
  // untouched store must query the database directly instead.
  Json state() { return ok("get_tags_state"); }

  // Keeps the order of the answer, so comparing the result also checks the sorting.
  std::vector<std::string> tag_ids() {
    std::vector<std::string> ids;
    // The answer needs a name here: looping over state()["tags"] directly would leave the loop
    // with a reference into a temporary that is already destroyed in C++ before C++23.
    Json s = state();
    for (const auto& t : s["tags"]) ids.push_back(t["id"].get<std::string>());
    return ids;
  }

  // Changes the database behind the commands' back, for faults that no command can cause. It takes
  // the database mutex itself, so do not call it while a test already holds that lock.
  void exec_sql(const std::string& sql) {
    std::lock_guard l(state_.db->mu);
    state_.db->conn.exec(sql);
  }

  std::filesystem::path dir_;
  // Stands still unless a test advances it, so commands run in a row get equal times.
  std::shared_ptr<ManualClock> clock_;
  AppState state_;
  // Declared after state_, so it is also destroyed before it if TearDown() did not already do so.
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Sorted by id, the order in which the state lists tags of equal age. Tests use the positions too:
// element 0 is tag-estudio.
const std::vector<std::string> kDefaultsById = {"tag-estudio",   "tag-facturas",  "tag-ideas",   "tag-importante",
                                                "tag-marketing", "tag-proyectos", "tag-soporte", "tag-trabajo"};

const char* const kSeededState =
    R"({"tags":[)"
    R"({"id":"tag-estudio","name":"Estudio","color":"#6366f1","icon":"\ud83d\udcda","created_at":"2026-01-01T00:00:00.000Z"},)"
    R"({"id":"tag-facturas","name":"Facturas","color":"#8b5cf6","icon":"\ud83e\uddfe","created_at":"2026-01-01T00:00:00.000Z"},)"
    R"({"id":"tag-ideas","name":"Ideas","color":"#06b6d4","icon":"\ud83d\udca1","created_at":"2026-01-01T00:00:00.000Z"},)"
    R"({"id":"tag-importante","name":"Importante","color":"#f43f5e","icon":"\ud83d\udd25","created_at":"2026-01-01T00:00:00.000Z"},)"
    R"({"id":"tag-marketing","name":"Marketing","color":"#f59e0b","icon":"\ud83d\udce2","created_at":"2026-01-01T00:00:00.000Z"},)"
    R"({"id":"tag-proyectos","name":"Proyectos","color":"#ec4899","icon":"\ud83d\ude80","created_at":"2026-01-01T00:00:00.000Z"},)"
    R"({"id":"tag-soporte","name":"Soporte","color":"#10b981","icon":"\ud83c\udfa7","created_at":"2026-01-01T00:00:00.000Z"},)"
    R"({"id":"tag-trabajo","name":"Trabajo","color":"#3b82f6","icon":"\ud83d\udcbc","created_at":"2026-01-01T00:00:00.000Z"}],)"
    R"("session_tags":{},"file_tags":{},"archived_session_ids":[],"pinned_session_ids":[]})";

TEST_F(TagsTest, EmptyStoreIsSeededWithTheEightDefaultsByteForByte) {
  // Equal created_at, so the answer lists the defaults by id.
  EXPECT_EQ(state().dump(), Json::parse(kSeededState).dump());

  // Seeded in the table's own order, each icon one 4-byte code point.
  std::lock_guard l(state_.db->mu);
  // Row order shows the order of insertion, which the sorted answer hides: tag-trabajo was
  // inserted first, yet the state lists it last.
  SQLite::Statement q(state_.db->conn, "SELECT id, icon FROM tags ORDER BY rowid");
  std::vector<std::string> order;
  while (q.executeStep()) {
    order.push_back(q.getColumn(0).getString());
    EXPECT_EQ(q.getColumn(1).getString().size(), 4u) << order.back();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"tag-trabajo", "tag-importante", "tag-marketing", "tag-soporte",
                                             "tag-facturas", "tag-estudio", "tag-ideas", "tag-proyectos"}));
}

// The test for seeding is whether the store holds no tags at all, not whether a default is
// missing. Deleting all eight brings them back at the next read; leaving one keeps the other seven
// away.
TEST_F(TagsTest, SeedOnlyRefillsAnEmptiedStore) {
  state();  // the page reads the state first, which seeds the defaults
  for (const auto& id : kDefaultsById) ok("delete_tag", {{"id", id}});
  EXPECT_EQ(tag_ids(), kDefaultsById) << "a store emptied by the user is seeded again";

  // Starts at 1 so that tag-estudio survives, the one tag that must keep the store from being
  // seeded.
  for (std::size_t i = 1; i < kDefaultsById.size(); ++i) ok("delete_tag", {{"id", kDefaultsById[i]}});
  EXPECT_EQ(tag_ids(), std::vector<std::string>{"tag-estudio"}) << "a store with one tag is never topped up";
}

TEST_F(TagsTest, CreateTagTrimsTheNameDefaultsTheIconAndStampsUtcTime) {
  state();  // the page reads the state first, which seeds the defaults
  // A time that is not on a full second, so that the stamp below has to show its milliseconds.
  clock_->advance(milliseconds(123));
  // The name begins with a no-break space and ends with a line feed, so trimming plain ASCII
  // blanks at both ends would not be enough. The blank inside the name stays.
  Json tag = ok("create_tag", {{"name", "\u00a0 Clientes VIP \n"}, {"color", "#123456"}});
  // The shape of a random version 4 UUID after the prefix: the third group starts with 4 and the
  // fourth with 8, 9, a or b. The id itself differs on each run, so only its form can be checked.
  EXPECT_TRUE(std::regex_match(tag["id"].get<std::string>(),
                               std::regex("tag-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << tag["id"];
  EXPECT_EQ(tag["name"], "Clientes VIP");
  EXPECT_EQ(tag["color"], "#123456");
  EXPECT_EQ(tag["icon"], "\xF0\x9F\x8F\xB7\xEF\xB8\x8F");
  EXPECT_EQ(tag["created_at"], "2026-03-05T10:20:30.123+00:00");
  // Position 1 is right after the opening brace, so id has to be the first key. Alphabetical key
  // order would put color there.
  EXPECT_EQ(tag.dump().find("\"id\""), 1u) << "keys in declaration order: " << tag.dump();

  // An explicit null icon counts as no icon and gets the same default as a missing key.
  Json with_null_icon = ok("create_tag", {{"name", "Otra"}, {"color", "#000000"}, {"icon", nullptr}});
  EXPECT_EQ(with_null_icon["icon"], "\xF0\x9F\x8F\xB7\xEF\xB8\x8F");
  Json with_icon = ok("create_tag", {{"name", "Estrella"}, {"color", "red"}, {"icon", "\xE2\xAD\x90"}});
  EXPECT_EQ(with_icon["icon"], "\xE2\xAD\x90");

  // After the defaults (a 2026-03 time sorts after 2026-01-01); the stored row is what was answered.
  Json tags = state()["tags"];
  ASSERT_EQ(tags.size(), 11u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(tags[i]["id"], kDefaultsById[i]);
  // The clock did not move between the three creations, so they share one created_at and their
  // random ids decide the order. The new tag may therefore stand at 8, 9 or 10.
  EXPECT_TRUE(tags[8] == tag || tags[9] == tag || tags[10] == tag) << tags.dump();
}

TEST_F(TagsTest, TagCreatedBeforeTheSeedTimeSortsFirst) {
  // 400 days before 2026-03-05 is 2025-01-29, earlier than the fixed 2026-01-01 of the defaults.
  // The services still hold the old clock, so open_state() has to follow.
  clock_ = std::make_shared<ManualClock>(system_clock::time_point{seconds{kMarch2026 - 400 * 86400}});
  open_state();
  state();
  Json tag = ok("create_tag", {{"name", "Antigua"}, {"color", "#fff"}});
  EXPECT_EQ(tag["created_at"], "2025-01-29T10:20:30+00:00");
  EXPECT_EQ(state()["tags"][0]["id"], tag["id"]);
}

// Fractions come in groups of three digits, none, 3, 6 or 9, and the shortest group that loses
// nothing is used. So 500 ms gives .500 rather than .5, 123450 µs needs six digits, and 7 ns needs
// all nine. The last case crosses midnight: 10:20:30 plus 13:59:59 is 00:20:29 on the next day.
TEST(Rfc3339, UsesTheFewestFractionDigitsThatShowTheTime) {
  const auto base = system_clock::time_point{seconds{kMarch2026}};
  struct Case {
    nanoseconds extra;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "2026-03-05T10:20:30+00:00"},
      {milliseconds(500), "2026-03-05T10:20:30.500+00:00"},
      {microseconds(1), "2026-03-05T10:20:30.000001+00:00"},
      {microseconds(123450), "2026-03-05T10:20:30.123450+00:00"},
      {nanoseconds(7), "2026-03-05T10:20:30.000000007+00:00"},
      {hours(14) - seconds(1), "2026-03-06T00:20:29+00:00"},
  };
  for (const auto& c : cases) {
    // The cast is needed because the clock's own tick may be coarser than a nanosecond, and a
    // time_point does not take a finer duration implicitly. The 7 ns case relies on a clock that
    // counts nanoseconds.
    EXPECT_EQ(rfc3339_utc(base + duration_cast<system_clock::duration>(c.extra)), c.text);
  }
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

// A key that is absent or null leaves its field alone. The name is stored with its outer blanks,
// unlike in create_tag, which trims it.
TEST_F(TagsTest, UpdateTagChangesOnlyTheGivenFieldsAsGiven) {
  state();  // the page reads the state first, which seeds the defaults
  ok("update_tag", {{"id", "tag-trabajo"}, {"color", "#000000"}});
  ok("update_tag", {{"id", "tag-ideas"}, {"name", "  Ideas locas  "}, {"icon", nullptr}});
  // Neither an unknown id nor an update without fields is an error, and an unknown id must not
  // create a tag, which the count of 8 at the end confirms.
  ok("update_tag", {{"id", "tag-que-no-existe"}, {"name", "x"}});
  ok("update_tag", {{"id", "tag-soporte"}});
  Json after = state();
  for (const auto& t : after["tags"]) {
    if (t["id"] == "tag-trabajo") {
      EXPECT_EQ(t["color"], "#000000");
      EXPECT_EQ(t["name"], "Trabajo");
      EXPECT_EQ(t["icon"], "\xF0\x9F\x92\xBC");
    }
    if (t["id"] == "tag-ideas") {
      EXPECT_EQ(t["name"], "  Ideas locas  ");
      EXPECT_EQ(t["icon"], "\xF0\x9F\x92\xA1");
    }
  }
  EXPECT_EQ(state()["tags"].size(), 8u);
}

// Deleting a tag removes it from sessions and files alike and leaves their other tags. Session s1
// had no other tag, so its key disappears from the answer instead of staying with an empty list.
TEST_F(TagsTest, DeleteTagTakesItsAssignmentsAndOnlyThose) {
  state();  // the page reads the state first, which seeds the defaults
  ok("set_session_tags", {{"sessionId", "s1"}, {"tagIds", {"tag-ideas"}}});
  ok("set_session_tags", {{"sessionId", "s2"}, {"tagIds", {"tag-ideas", "tag-trabajo"}}});
  ok("set_file_tags", {{"filePath", "/opt/data/work/informe.pdf"}, {"tagIds", {"tag-ideas", "tag-facturas"}}});
  ok("delete_tag", {{"id", "tag-ideas"}});
  ok("delete_tag", {{"id", "tag-ideas"}});  // unknown now: still fine
  Json s = state();
  EXPECT_EQ(s["session_tags"].dump(), R"({"s2":["tag-trabajo"]})");
  EXPECT_EQ(s["file_tags"].dump(), R"({"/opt/data/work/informe.pdf":["tag-facturas"]})");
  EXPECT_EQ(s["tags"].size(), 7u);
}

TEST_F(TagsTest, SetSessionTagsReplacesDeduplicatesAndClears) {
  state();  // the page reads the state first, which seeds the defaults
  // tag-trabajo is given twice on purpose: a repeated id is stored once and is not a failure.
  ok("set_session_tags", {{"sessionId", "sess-1"}, {"tagIds", {"tag-trabajo", "tag-ideas", "tag-trabajo"}}});
  Json s = state();
  std::vector<std::string> got = s["session_tags"]["sess-1"];
  // Sorted so that the check does not depend on the order in which a session's tags are answered.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"tag-ideas", "tag-trabajo"}));

  ok("set_session_tags", {{"sessionId", "sess-1"}, {"tagIds", {"tag-soporte"}}});
  EXPECT_EQ(state()["session_tags"].dump(), R"({"sess-1":["tag-soporte"]})");
  // An empty list is the way to clear a session through this command, and the cleared session has
  // no key left.
  ok("set_session_tags", {{"sessionId", "sess-1"}, {"tagIds", Json::array()}});
  EXPECT_EQ(state()["session_tags"].dump(), "{}");
}

TEST_F(TagsTest, AnUnknownTagIdFailsWithoutLosingTheOldAssignments) {
  state();  // the page reads the state first, which seeds the defaults
  ok("set_session_tags", {{"sessionId", "sess-1"}, {"tagIds", {"tag-trabajo", "tag-ideas"}}});
  ok("set_file_tags", {{"filePath", "/opt/data/work/a.txt"}, {"tagIds", {"tag-estudio"}}});
  const std::string before = state().dump();
  // The foreign key refuses it; the page hears the database's own words.
  const Json unknown = {{"kind", "internal"}, {"message", "internal error: sqlite: FOREIGN KEY constraint failed"}};

  // The valid tag-soporte comes before the unknown id, so a command that stopped halfway would
  // leave it stored and the old pair gone. The comparison with the earlier dump shows that the
  // whole replacement is undone.
  EXPECT_EQ(fails("set_session_tags", {{"sessionId", "sess-1"}, {"tagIds", {"tag-soporte", "tag-borrada"}}}), unknown);
  EXPECT_EQ(fails("set_file_tags", {{"filePath", "/opt/data/work/a.txt"}, {"tagIds", {"tag-borrada"}}}), unknown);
  EXPECT_EQ(fails("toggle_session_tag", {{"sessionId", "sess-1"}, {"tagId", "tag-borrada"}}), unknown);
  EXPECT_EQ(fails("toggle_file_tag", {{"filePath", "/opt/data/work/a.txt"}, {"tagId", "tag-borrada"}}), unknown);
  EXPECT_EQ(state().dump(), before);
}

TEST_F(TagsTest, BadArgumentsAreRefusedWithAClearTextAndChangeNothing) {
  state();
  const std::string before = state().dump();
  // 1 << 20 is 1048576 bytes, the number the error texts below must quote, and far above both
  // limits of 512 and 4096.
  const std::string huge(1 << 20, 'x');
  struct Case {
    const char* command;
    Json args;
    const char* expected_end;  // the reason after "invalid args `key` for command `name`: "
  };
  // The strings with a NUL pass their length explicitly, since building a std::string from a bare
  // literal stops at the first NUL and would drop what the case is about. Limits apply to ids
  // inside tagIds as well as to single ids, and paths have the larger limit.
  const Case cases[] = {
      // Only a NUL is refused in a tag's texts: it would cut them short for a C reader.
      {"create_tag", {{"name", std::string("Uno\0dos", 7)}, {"color", "#000"}}, "the text holds a NUL character"},
      {"create_tag", {{"name", "Ok"}, {"color", std::string("#0\0", 3)}}, "the text holds a NUL character"},
      {"create_tag", {{"name", "Ok"}, {"color", "#000"}, {"icon", std::string("\0", 1)}}, "the text holds a NUL character"},
      {"update_tag", {{"id", "tag-ideas"}, {"name", std::string("a\0", 2)}}, "the text holds a NUL character"},
      {"update_tag", {{"id", huge}, {"name", "X"}}, "the id is too long (1048576 bytes; at most 512)"},
      {"delete_tag", {{"id", huge}}, "the id is too long (1048576 bytes; at most 512)"},
      {"set_session_tags", {{"sessionId", huge}, {"tagIds", Json::array()}}, "the id is too long (1048576 bytes; at most 512)"},
      {"set_session_tags", {{"sessionId", "s"}, {"tagIds", {huge}}}, "the id is too long (1048576 bytes; at most 512)"},
      {"toggle_pinned_session", {{"sessionId", huge}}, "the id is too long (1048576 bytes; at most 512)"},
      {"toggle_file_tag", {{"filePath", huge}, {"tagId", "tag-ideas"}}, "the path is too long (1048576 bytes; at most 4096)"},
  };
  for (const auto& c : cases) {
    Json answer = fails(c.command, c.args);
    // Stops the test here if the answer is not a string, as get<std::string>() would throw on
    // another type. The dump is cut to 200 characters because some of these arguments are a
    // megabyte long.
    ASSERT_TRUE(answer.is_string()) << c.command << ": " << answer.dump().substr(0, 200);
    const std::string text = answer.get<std::string>();
    // rfind with start 0 can only match at the very beginning, so this is a prefix test.
    EXPECT_EQ(text.rfind(std::string("invalid args `"), 0), 0u) << text;
    EXPECT_NE(text.find(std::string("for command `") + c.command + "`: " + c.expected_end), std::string::npos) << text;
  }
  EXPECT_EQ(state().dump(), before);
}

// Apart from the NUL there is no rule for names, colors and icons: control characters, a 300-byte
// name, a 200-byte icon and an empty color go through unchanged. A name made of blanks alone, the
// wide U+3000 included, is trimmed to an empty one and still accepted.
TEST_F(TagsTest, TagTextsAreTakenAsThePageGivesThem) {
  state();
  const std::string long_name(300, 'n');
  const std::string long_icon(200, 'i');
  Json blank = ok("create_tag", {{"name", " \u3000 "}, {"color", ""}});
  EXPECT_EQ(blank["name"], "");
  EXPECT_EQ(blank["color"], "");
  Json odd = ok("create_tag", {{"name", "Uno\tdos\x7f\u2028" + long_name}, {"color", "#000"}, {"icon", long_icon}});
  EXPECT_EQ(odd["name"], "Uno\tdos\x7f\u2028" + long_name);
  EXPECT_EQ(odd["icon"], long_icon);
  ok("update_tag", {{"id", "tag-ideas"}, {"name", ""}, {"color", "  "}});
  // Proves that the loop met tag-ideas; without it the two checks inside could be skipped
  // unnoticed.
  bool found = false;
  const Json after = state();
  for (const auto& t : after["tags"]) {
    if (t["id"] == "tag-ideas") {
      found = true;
      EXPECT_EQ(t["name"], "");
      EXPECT_EQ(t["color"], "  ");
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(TagsTest, TogglesAddAndRemoveWithoutAnyKnownSession) {
  state();  // the page reads the state first, which seeds the defaults
  ok("toggle_session_tag", {{"sessionId", "nunca-listada"}, {"tagId", "tag-ideas"}});
  EXPECT_EQ(state()["session_tags"].dump(), R"({"nunca-listada":["tag-ideas"]})");
  ok("toggle_session_tag", {{"sessionId", "nunca-listada"}, {"tagId", "tag-ideas"}});
  EXPECT_EQ(state()["session_tags"].dump(), "{}");
  // Tag toggles answer null, whichever way they went, whereas the archive and pin toggles answer
  // the new mark as a boolean.
  EXPECT_EQ(ok("toggle_session_tag", {{"sessionId", "x"}, {"tagId", "tag-ideas"}}), nullptr);

  // The path is trimmed before it becomes the key, while the blank inside the folder name stays.
  // That is why the second toggle, given the path without outer blanks, hits the same entry and
  // removes it.
  ok("toggle_file_tag", {{"filePath", "  /opt/data/work/Año 2025/factura.pdf\t"}, {"tagId", "tag-facturas"}});
  EXPECT_EQ(state()["file_tags"].dump(), R"({"/opt/data/work/Año 2025/factura.pdf":["tag-facturas"]})");
  ok("toggle_file_tag", {{"filePath", "/opt/data/work/Año 2025/factura.pdf"}, {"tagId", "tag-facturas"}});
  EXPECT_EQ(state()["file_tags"].dump(), "{}");
}

// Trimming comes first and a path that is then empty ends the command early with null. The unknown
// tag in the first two calls shows this: had an insert been tried, the foreign key would have
// failed it.
TEST_F(TagsTest, FileCommandsTrimThePathAndIgnoreABlankOne) {
  state();  // the page reads the state first, which seeds the defaults
  ok("set_file_tags", {{"filePath", "  /opt/data/work/notas.md \n"}, {"tagIds", {"tag-estudio"}}});
  EXPECT_EQ(state()["file_tags"].dump(), R"({"/opt/data/work/notas.md":["tag-estudio"]})");
  const std::string before = state().dump();
  // Blank paths do nothing at all, not even a failure for an unknown tag.
  EXPECT_EQ(ok("set_file_tags", {{"filePath", " \u3000 "}, {"tagIds", {"tag-no-existe"}}}), nullptr);
  EXPECT_EQ(ok("toggle_file_tag", {{"filePath", "   "}, {"tagId", "tag-no-existe"}}), nullptr);
  EXPECT_EQ(ok("remove_file_tags", {{"filePath", ""}}), nullptr);
  EXPECT_EQ(state().dump(), before);
  ok("remove_file_tags", {{"filePath", "/opt/data/work/notas.md  "}});
  EXPECT_EQ(state()["file_tags"].dump(), "{}");
}

TEST_F(TagsTest, RemoveSessionTagsClearsOnlyThatSession) {
  state();  // the page reads the state first, which seeds the defaults
  ok("set_session_tags", {{"sessionId", "a"}, {"tagIds", {"tag-ideas"}}});
  ok("set_session_tags", {{"sessionId", "b"}, {"tagIds", {"tag-ideas"}}});
  ok("remove_session_tags", {{"sessionId", "a"}});
  // A session without any tags is no error either.
  ok("remove_session_tags", {{"sessionId", "desconocida"}});
  EXPECT_EQ(state()["session_tags"].dump(), R"({"b":["tag-ideas"]})");
}

// Each toggle answers whether the mark is set afterwards. Pins are listed with the newest first
// and archived sessions with the oldest first, so the same three marks read C, B, A in one list
// and A, B, C in the other.
TEST_F(TagsTest, MarksToggleAndKeepTheirOrder) {
  EXPECT_EQ(ok("toggle_archived_session", {{"sessionId", "A"}}), true);
  EXPECT_EQ(ok("toggle_archived_session", {{"sessionId", "A"}}), false);
  EXPECT_EQ(ok("toggle_pinned_session", {{"sessionId", "A"}}), true);
  EXPECT_EQ(ok("toggle_pinned_session", {{"sessionId", "A"}}), false);
  Json empty = state();
  EXPECT_EQ(empty["archived_session_ids"].dump(), "[]");
  EXPECT_EQ(empty["pinned_session_ids"].dump(), "[]");

  for (const char* id : {"A", "B", "C"}) {
    // Gives each session a time of its own; with equal times the order of the marks would not
    // follow from when they were set.
    clock_->advance(milliseconds(5));
    ok("toggle_pinned_session", {{"sessionId", id}});
    ok("toggle_archived_session", {{"sessionId", id}});
  }
  Json s = state();
  EXPECT_EQ(s["pinned_session_ids"].dump(), R"(["C","B","A"])");
  EXPECT_EQ(s["archived_session_ids"].dump(), R"(["A","B","C"])");

  // Pinning again moves a session to the front; the archive mark is independent.
  clock_->advance(milliseconds(5));
  ok("toggle_pinned_session", {{"sessionId", "A"}});
  clock_->advance(milliseconds(5));
  ok("toggle_pinned_session", {{"sessionId", "A"}});
  s = state();
  EXPECT_EQ(s["pinned_session_ids"].dump(), R"(["A","C","B"])");
  EXPECT_EQ(s["archived_session_ids"].dump(), R"(["A","B","C"])");

  std::lock_guard l(state_.db->mu);
  SQLite::Statement q(state_.db->conn, "SELECT pinned_at FROM pinned_sessions WHERE session_id = 'A'");
  ASSERT_TRUE(q.executeStep());
  // The clock moved three times 5 ms in the loop, 5 ms before the unpin and 5 ms before the new
  // pin: 25 ms after the start. The pin therefore carries the time of the second pinning, not the
  // first.
  EXPECT_EQ(q.getColumn(0).getInt64(), kMarch2026 * 1000 + 25);
}

// Arguments are checked before the command does any work. The test avoids state() because that
// would seed the tags, and the final count could then no longer show that the store was left
// alone.
TEST_F(TagsTest, MissingOrMistypedArgumentsAreRefusedBeforeTheStoreIsTouched) {
  EXPECT_EQ(fails("create_tag", {{"color", "#fff"}}),
            "invalid args `name` for command `create_tag`: command create_tag missing required key name");
  EXPECT_EQ(fails("set_session_tags", {{"sessionId", "s"}, {"tagIds", "tag-ideas"}}),
            "invalid args `tagIds` for command `set_session_tags`: invalid type: string \"tag-ideas\", expected a "
            "sequence");
  EXPECT_EQ(fails("toggle_pinned_session", {{"sessionId", 7}}),
            "invalid args `sessionId` for command `toggle_pinned_session`: invalid type: integer `7`, expected a "
            "string");
  std::lock_guard l(state_.db->mu);
  EXPECT_EQ(state_.db->conn.execAndGet("SELECT COUNT(*) FROM tags").getInt(), 0) << "nothing seeded either";
}

TEST_F(TagsTest, ChangesPersistAcrossRuns) {
  state();  // the page reads the state first, which seeds the defaults
  Json tag = ok("create_tag", {{"name", "Viaje a Cádiz"}, {"color", "#ff8800"}, {"icon", "\xE2\x9C\x88"}});
  ok("set_session_tags", {{"sessionId", "20260305_102030_ab12"}, {"tagIds", {tag["id"], "tag-trabajo"}}});
  ok("toggle_pinned_session", {{"sessionId", "20260305_102030_ab12"}});
  // Taken after the last change, so the second run must give back tags, assignments, marks and
  // their order exactly.
  const std::string before = state().dump();
  open_state();
  EXPECT_EQ(state().dump(), before);
}

// A document as the page's older store kept it: its own tags beside renamed defaults,
// assignments (one to a tag deleted long ago), archived and pinned sessions.
const char* const kLocalStorageDocument = R"({
  "tags": [
    {"id": "tag-trabajo", "name": "Oficina", "color": "#1d4ed8", "icon": "🏢", "created_at": "2024-06-01T08:00:00.000Z"},
    {"id": "tag-1718000000000", "name": "Cumpleaños", "color": "#f472b6", "icon": "🎂", "created_at": "2024-06-10T09:13:20.000Z"},
    {"id": "tag-1719000000000", "name": "Fiscalidad", "color": "#22c55e", "icon": "💶", "created_at": "2027-06-21T20:00:00.000Z"}
  ],
  "session_tags": {
    "20240611_091500_a1b2c3": ["tag-1718000000000", "tag-trabajo"],
    "20240612_101010_d4e5f6": ["tag-1719000000000", "tag-1690000000000"],
    "20240613_120000_0a0b0c": []
  },
  "file_tags": {
    "/opt/data/work/declaración 2023.pdf": ["tag-1719000000000"]
  },
  "archived_session_ids": ["20240501_080000_aaaaaa", "20240502_080000_bbbbbb"],
  "pinned_session_ids": ["20240611_091500_a1b2c3", "20240612_101010_d4e5f6", "20240520_111111_cccccc"],
  "version": 3
})";

// Imports into a store that already has tags and marks. A known tag takes the imported name and
// look but keeps its stored created_at, unknown tags are added with their own times, and existing
// marks stay.
TEST_F(TagsTest, MigratesARealisticLocalStorageDocument) {
  state();  // the defaults are already stored
  ok("toggle_archived_session", {{"sessionId", "20240401_000000_eeeeee"}});
  ok("toggle_pinned_session", {{"sessionId", "ya-fijada"}});
  clock_->advance(milliseconds(10));
  // The store keeps marks in milliseconds: the start time times 1000, plus the 10 ms just added.
  // The two marks set before are 10 ms older.
  const std::int64_t now = kMarch2026 * 1000 + 10;

  Json s = ok("migrate_tags_from_local_storage", {{"data", Json::parse(kLocalStorageDocument)}});

  std::vector<std::string> ids;
  for (const auto& t : s["tags"]) ids.push_back(t["id"]);
  // Eight defaults plus two new tags; the third imported one, tag-trabajo, is a default and adds
  // no row.
  ASSERT_EQ(ids.size(), 10u);
  EXPECT_EQ(ids.front(), "tag-1718000000000") << "a 2024 tag sorts before the defaults";
  EXPECT_EQ(ids.back(), "tag-1719000000000");
  for (const auto& t : s["tags"]) {
    if (t["id"] == "tag-trabajo") {
      EXPECT_EQ(t.dump(), Json::parse(R"({"id":"tag-trabajo","name":"Oficina","color":"#1d4ed8","icon":"🏢",)"
                                      R"("created_at":"2026-01-01T00:00:00.000Z"})")
                              .dump())
          << "renamed, keeping its own created_at";
    }
  }
  std::vector<std::string> first = s["session_tags"]["20240611_091500_a1b2c3"];
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"tag-1718000000000", "tag-trabajo"}));
  EXPECT_EQ(s["session_tags"]["20240612_101010_d4e5f6"].dump(), R"(["tag-1719000000000"])")
      << "the assignment to a tag that exists nowhere is skipped, not fatal";
  // An empty list in the document creates no entry for that session.
  EXPECT_FALSE(s["session_tags"].contains("20240613_120000_0a0b0c"));
  EXPECT_EQ(s["file_tags"].dump(), R"({"/opt/data/work/declaración 2023.pdf":["tag-1719000000000"]})");
  ASSERT_EQ(s["archived_session_ids"].size(), 3u);
  EXPECT_EQ(s["archived_session_ids"][0], "20240401_000000_eeeeee") << "earlier marks stay first";
  EXPECT_EQ(s["pinned_session_ids"].dump(),
            R"(["20240611_091500_a1b2c3","20240612_101010_d4e5f6","20240520_111111_cccccc","ya-fijada"])");
  {
    // The inner block releases the mutex before the commands further down need the database again.
    std::lock_guard l(state_.db->mu);
    // The three newest are the imported pins. The document lists its first pin in front and the
    // state sorts the newest first, so they are stamped downwards: now + 2, now + 1, now. The
    // earlier ya-fijada lies at now - 10.
    SQLite::Statement q(state_.db->conn, "SELECT pinned_at FROM pinned_sessions ORDER BY pinned_at DESC LIMIT 3");
    std::vector<std::int64_t> times;
    while (q.executeStep()) times.push_back(q.getColumn(0).getInt64());
    EXPECT_EQ(times, (std::vector<std::int64_t>{now + 2, now + 1, now}));
    // Both imported archive marks share one time. The pattern matches 20240501 and 20240502 but
    // not 20240401, which was archived by hand before.
    EXPECT_EQ(state_.db->conn.execAndGet("SELECT COUNT(DISTINCT archived_at) FROM archived_sessions "
                                         "WHERE session_id LIKE '202405%'")
                  .getInt(),
              1);
  }

  // A second import of the same document changes nothing, times included.
  clock_->advance(milliseconds(1000));
  EXPECT_EQ(ok("migrate_tags_from_local_storage", {{"data", Json::parse(kLocalStorageDocument)}}).dump(), s.dump());

  // Pinned later from the page: in front of the imported ones.
  ok("toggle_pinned_session", {{"sessionId", "nueva"}});
  // The clock is now a full second past the import, well beyond the now + 2 given to the first
  // imported pin.
  EXPECT_EQ(state()["pinned_session_ids"][0], "nueva");
}

// Seeding happens on this path too: after importing nothing the store still has no tags, so the
// answer is the seeded state.
TEST_F(TagsTest, MigratingEmptyDataOnAnEmptyStoreAnswersTheDefaults) {
  Json empty = {{"tags", Json::array()},
                {"session_tags", Json::object()},
                {"file_tags", Json::object()},
                {"archived_session_ids", Json::array()},
                {"pinned_session_ids", Json::array()}};
  EXPECT_EQ(ok("migrate_tags_from_local_storage", {{"data", empty}}).dump(), Json::parse(kSeededState).dump());
}

// The import runs before the test for an empty store. Seeding first would have stored tag-trabajo
// with its 2026 time, and the import would then have kept that time instead of the one from 2024.
TEST_F(TagsTest, MigrationKeepsAnImportedTagsOwnTimeOnAnEmptyStore) {
  Json data = Json::parse(kLocalStorageDocument);
  Json s = ok("migrate_tags_from_local_storage", {{"data", data}});
  // No default was stored, so nothing is seeded and tag-trabajo keeps the imported time.
  ASSERT_EQ(s["tags"].size(), 3u);
  EXPECT_EQ(s["tags"][0]["id"], "tag-trabajo");
  EXPECT_EQ(s["tags"][0]["created_at"], "2024-06-01T08:00:00.000Z");
}

// The whole document is checked before anything is written, down to single fields of a single tag.
// A string that merely contains JSON is refused as the wrong type and is not parsed.
TEST_F(TagsTest, MigrationRejectsAMalformedDocumentWithoutWriting) {
  Json data = Json::parse(kLocalStorageDocument);
  data.erase("pinned_session_ids");
  EXPECT_EQ(fails("migrate_tags_from_local_storage", {{"data", data}}),
            "invalid args `data` for command `migrate_tags_from_local_storage`: missing field `pinned_session_ids`");
  data = Json::parse(kLocalStorageDocument);
  data["tags"][1].erase("icon");
  EXPECT_EQ(fails("migrate_tags_from_local_storage", {{"data", data}}),
            "invalid args `data` for command `migrate_tags_from_local_storage`: missing field `icon`");
  EXPECT_EQ(fails("migrate_tags_from_local_storage", {{"data", "[]"}}),
            "invalid args `data` for command `migrate_tags_from_local_storage`: invalid type: string \"[]\", "
            "expected struct MigrateTagsInput");
  EXPECT_EQ(fails("migrate_tags_from_local_storage", Json::object()),
            "invalid args `data` for command `migrate_tags_from_local_storage`: command "
            "migrate_tags_from_local_storage missing required key data");
  std::lock_guard l(state_.db->mu);
  // Counted by SQL, because reading the state would seed the defaults and hide whether the failed
  // imports wrote something.
  EXPECT_EQ(state_.db->conn.execAndGet("SELECT COUNT(*) FROM tags").getInt(), 0);
}

TEST_F(TagsTest, AFailingImportLeavesTheStoreAsItWas) {
  state();  // the page reads the state first, which seeds the defaults
  // The document gives this same session other tags, so the failed import has an existing
  // assignment to disturb and not just new rows to add.
  ok("set_session_tags", {{"sessionId", "20240611_091500_a1b2c3"}, {"tagIds", {"tag-ideas"}}});
  const std::string before = state().dump();
  // The disk refuses the last step (a pin); everything before it must be undone.
  exec_sql("CREATE TRIGGER fail_pins BEFORE INSERT ON pinned_sessions BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  Json err = fails("migrate_tags_from_local_storage", {{"data", Json::parse(kLocalStorageDocument)}});
  // The trigger's message arrives in the same wrapping as a real SQLite error, as an object and
  // not as the plain text of a refused argument.
  EXPECT_EQ(err, Json({{"kind", "internal"}, {"message", "internal error: sqlite: disk I/O error"}}));
  EXPECT_EQ(state().dump(), before);
  // The mutex is free again and the next command works.
  exec_sql("DROP TRIGGER fail_pins");
  EXPECT_EQ(ok("toggle_pinned_session", {{"sessionId", "x"}}), true);
}

}  // namespace
}  // namespace kav
