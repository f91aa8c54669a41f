// The readers of the dashboard's varying session and message shapes.
#include <gtest/gtest.h>

#include <cmath>

#include "commands/sesiones.hpp"

namespace kav {
namespace {

// Turns a refused value into the text "nothing", so a table row can expect a refusal or a full
// record through one and the same comparison.
Json summary(const Json& value) {
  auto s = normalize_session(value);
  return s ? serialize_session_summary(*s) : Json("nothing");
}

// Rows give an input and the whole answer expected, so a change to one key's reading also shows
// its effect on the other members. In row b, session_id, name, summary and profile fill id, title,
// preview and profile_id, and the number 1764927900.5 becomes the text "1764927900.5". An id that
// is present but not text refuses the session: with id 7 the session_id beside it is not tried. An
// empty id is still accepted.
TEST(NormalizeSession, ReadsEveryAlternativeKey) {
  // The message_count rows fix how odd counts are read: -3 is kept, 2.5 is not whole and gives 0,
  // and 18446744073709551615 is above the signed 64-bit maximum, so it is held at
  // 9223372036854775807.
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"id":"a","title":"T","source":"desktop","updated_at":"2025-12-05T10:00:00Z","preview":"p",
           "profile_id":"default","is_active":true,"message_count":4,"iniciada_por":"web","iniciada_por_usuario":"ana"})",
       R"({"id":"a","title":"T","source":"desktop","updated_at":"2025-12-05T10:00:00Z","preview":"p","profile_id":"default","is_active":true,"message_count":4,"iniciada_por":"web","iniciada_por_usuario":"ana"})"},
      {R"({"session_id":"b","name":"N","last_active":1764927900.5,"profile":"work","summary":"s"})",
       R"({"id":"b","title":"N","source":null,"updated_at":"1764927900.5","preview":"s","profile_id":"work","is_active":false,"message_count":0,"iniciada_por":null,"iniciada_por_usuario":null})"},
      {R"({"_id":"c","subject":"S","started_at":1764927000,"agent":"x","last_message":"m","source":""})",
       R"({"id":"c","title":"S","source":"","updated_at":"1764927000","preview":"m","profile_id":"x","is_active":false,"message_count":0,"iniciada_por":null,"iniciada_por_usuario":null})"},
      // The first present key decides: a non-text title is none, not the next key.
      {R"({"id":"d","title":5,"name":"ignored","profile_id":7,"profile":"ignored","is_active":"yes"})",
       R"({"id":"d","title":null,"source":null,"updated_at":null,"preview":null,"profile_id":null,"is_active":false,"message_count":0,"iniciada_por":null,"iniciada_por_usuario":null})"},
      // updated_at: a text is taken even empty; a non-text first key falls to the numeric keys.
      {R"({"id":"e","updated_at":"","last_active":5})",
       R"({"id":"e","title":null,"source":null,"updated_at":"","preview":null,"profile_id":null,"is_active":false,"message_count":0,"iniciada_por":null,"iniciada_por_usuario":null})"},
      {R"({"id":"f","updated_at":null,"last_active":"","started_at":7})",
       R"({"id":"f","title":null,"source":null,"updated_at":null,"preview":null,"profile_id":null,"is_active":false,"message_count":0,"iniciada_por":null,"iniciada_por_usuario":null})"},
      {R"({"id":"g","created_at":12,"timestamp":"ignored"})",
       R"({"id":"g","title":null,"source":null,"updated_at":"12","preview":null,"profile_id":null,"is_active":false,"message_count":0,"iniciada_por":null,"iniciada_por_usuario":null})"},
      {R"({"id":"","message_count":-3})",
       R"({"id":"","title":null,"source":null,"updated_at":null,"preview":null,"profile_id":null,"is_active":false,"message_count":-3,"iniciada_por":null,"iniciada_por_usuario":null})"},
      {R"({"id":"h","message_count":2.5})",
       R"({"id":"h","title":null,"source":null,"updated_at":null,"preview":null,"profile_id":null,"is_active":false,"message_count":0,"iniciada_por":null,"iniciada_por_usuario":null})"},
      // Past what the record holds: the largest count, never 0.
      {R"({"id":"i","message_count":18446744073709551615})",
       R"({"id":"i","title":null,"source":null,"updated_at":null,"preview":null,"profile_id":null,"is_active":false,"message_count":9223372036854775807,"iniciada_por":null,"iniciada_por_usuario":null})"},
      {R"({"id":7,"session_id":"not tried"})", R"("nothing")"},
      {R"({"session_id":42})", R"("nothing")"},
      {R"({"title":"no id"})", R"("nothing")"},
      {R"(["id","x"])", R"("nothing")"},
  };
  for (const auto& c : cases) {
    // Parsing the expected text and dumping it again gives both sides the same spacing, so the
    // layout of a row cannot make it fail.
    EXPECT_EQ(summary(Json::parse(c.input)).dump(), Json::parse(c.expected).dump()) << c.input;
  }
}

// The branched flag is derived from two members that must both match: source "desktop" and
// end_reason "branched". The parent's id is read into the record as well, but must not reach the
// serialized summary.
TEST(NormalizeSession, KeepsTheListsOwnMembersOutOfTheAnswer) {
  auto s = normalize_session(Json::parse(
      R"({"id":"x","source":"desktop","end_reason":"branched","parent_session_id":"p"})"));
  // Ends the test when nothing was read, because the next lines dereference the optional.
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->branched);
  EXPECT_EQ(s->parent_session_id, "p");
  EXPECT_FALSE(serialize_session_summary(*s).contains("parent_session_id"));
  // This and the next line change one member at a time: a capital letter in the source, or another
  // end reason, is enough to clear the flag.
  EXPECT_FALSE(normalize_session(Json::parse(R"({"id":"x","source":"Desktop","end_reason":"branched"})"))->branched);
  EXPECT_FALSE(normalize_session(Json::parse(R"({"id":"x","source":"desktop","end_reason":"ended"})"))->branched);
}

// The expected order is data, sessions, recents, cron, then the profiles one after another.
// Entries that are not objects or have no id are skipped without ending the list, as is a
// messaging member that is an array where an object is wanted.
TEST(ParseSessionList, CollectsEveryListingShapeInOrder) {
  Json answer = Json::parse(R"({
    "data": [{"id": "d1"}],
    "sessions": [{"id": "s1"}, {"nope": 1}, "text"],
    "recents": {"sessions": [{"id": "r1"}]},
    "cron": {"sessions": [{"id": "c1"}]},
    "messaging": [{"id": "ignored: not an object"}],
    "profiles": [
      {"name": "work", "sessions": [{"id": "p1"}, {"id": "p2", "profile": "other"}]},
      {"id": "casa", "sessions": [{"id": "p3"}]},
      {"name": 5, "id": "unused", "sessions": [{"id": "p4"}]},
      "not a profile"
    ]
  })");
  std::vector<std::string> ids, profiles;
  for (const auto& s : parse_session_list(answer)) {
    ids.push_back(s.id);
    // The dash stands for a session without a profile, which keeps this list in step with the ids.
    profiles.push_back(s.profile_id.value_or("-"));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"d1", "s1", "r1", "c1", "p1", "p2", "p3", "p4"}));
  // A session's own profile wins over the one it is listed under, so p2 stays "other" while p1
  // takes "work". The profile's id serves only when name is absent: "casa" reaches p3, but the
  // name 5 leaves p4 with none.
  EXPECT_EQ(profiles, (std::vector<std::string>{"-", "-", "-", "-", "work", "other", "casa", "-"}));
  // A bare array is accepted as the listing itself, while a plain text gives an empty list and no
  // error.
  EXPECT_EQ(parse_session_list(Json::parse(R"([{"id":"a"},{"id":"b"}])")).size(), 2u);
  EXPECT_TRUE(parse_session_list(Json("sessions")).empty());
}

// The whole text must be a number, though it may have a fraction, sign or exponent: "+3e2" gives
// 300. A date, a space on either side, a hexadecimal form or an unfinished exponent such as "1e"
// gives 0, so a session dated by ISO text gets the same key as one with no date.
TEST(SessionSortKey, ReadsOnlyWholeNumbers) {
  struct Case {
    const char* text;
    double key;
  } cases[] = {{"1764927900.5", 1764927900.5}, {"-2", -2}, {"+3e2", 300}, {".5", 0.5}, {"5.", 5},
               {"2025-12-05T10:00:00Z", 0},     {" 5", 0},  {"5 ", 0},     {"0x10", 0}, {"", 0},
               {"e5", 0},                       {"1e", 0},  {"inf", INFINITY}, {"-Infinity", -INFINITY}};
  for (const auto& c : cases) {
    SessionSummary s;
    s.updated_at = c.text;
    EXPECT_EQ(session_sort_key(s), c.key) << c.text;
  }
  // NaN is unequal even to itself, so it cannot be a row of the table above and needs isnan.
  SessionSummary nan;
  nan.updated_at = "NaN";
  EXPECT_TRUE(std::isnan(session_sort_key(nan)));
  EXPECT_EQ(session_sort_key(SessionSummary{}), 0);
}

// Case and outer white space do not matter, so " CRON\t" matches cron. The no-break space before
// Api_Server is trimmed too, although it lies outside ASCII. An accented letter is not reduced to
// its plain one, and a missing source is not automated.
TEST(AutomatedSources, TrimAndFoldAsciiOnly) {
  EXPECT_TRUE(is_automated_source(std::string(" CRON\t")));
  EXPECT_TRUE(is_automated_source(std::string("\u00a0Api_Server")));
  EXPECT_TRUE(is_automated_source(std::string("homeassistant")));
  EXPECT_FALSE(is_automated_source(std::string("desktop")));
  EXPECT_FALSE(is_automated_source(std::nullopt));
  EXPECT_FALSE(is_automated_source(std::string("crón")));
  EXPECT_EQ(AUTOMATED_SOURCES.front(), "cron");
  EXPECT_EQ(AUTOMATED_SOURCES.back(), "homeassistant");
}

// The session id is fixed to "ses", so an id made up from session and position is easy to spot in
// the expected records.
Json message(const Json& value, std::size_t position = 0) {
  auto m = normalize_message(value, "ses", position);
  return m ? message_record_to_json(*m) : Json("dropped");
}

// Role comes from role, sender or type, and is "assistant" when none gives a text. Only the exact
// role "tool" is dropped; "Tool" stays. Blank content drops the message unless it has sources or
// codex_message_items supply text: there "uno" and " dos " are joined by a line break, untrimmed,
// while the blank and non-text pieces are skipped. Content parts are joined with nothing between
// them, giving "ab".
TEST(NormalizeMessage, ReducesEveryShapeToOneRecord) {
  struct Case {
    const char* input;
    // Needed only when the message has no usable id: an empty id at position 2 becomes "ses-2",
    // whereas the number 42 is kept as the text "42".
    std::size_t position;
    const char* expected;
  } cases[] = {
      {R"({"id":42,"role":"user","content":"Hola","timestamp":1764927000.25})", 0,
       R"({"id":"42","role":"user","content":"Hola","created_at":"1764927000.25","sources":null})"},
      {R"({"message_id":"m-1","sender":"assistant","text":"Vale","created_at":"2025-12-05T10:00:00Z"})", 0,
       R"({"id":"m-1","role":"assistant","content":"Vale","created_at":"2025-12-05T10:00:00Z","sources":null})"},
      {R"({"type":"assistant","message":"Por mensaje","created_at":7,"timestamp":""})", 3,
       R"({"id":"ses-3","role":"assistant","content":"Por mensaje","created_at":null,"sources":null})"},
      {R"({"id":"","role":5,"content":[{"type":"text","text":"a"},"b",{"type":"image"},7]})", 2,
       R"({"id":"ses-2","role":"assistant","content":"ab","created_at":null,"sources":null})"},
      {R"({"role":"tool","content":"{}"})", 0, R"("dropped")"},
      {R"({"role":"Tool","content":"kept"})", 0,
       R"({"id":"ses-0","role":"Tool","content":"kept","created_at":null,"sources":null})"},
      {R"({"content":"  ","sources":[]})", 0, R"("dropped")"},
      {R"({"content":"  ","sources":[{"url":"https://ejemplo.es"}]})", 0,
       R"({"id":"ses-0","role":"assistant","content":"  ","created_at":null,"sources":[{"url":"https://ejemplo.es"}]})"},
      {R"({"content":"","codex_message_items":[{"content":[{"text":"uno"},{"text":"  "},{"text":7}]},{"text":" dos "},5]})", 0,
       R"({"id":"ses-0","role":"assistant","content":"uno\n dos ","created_at":null,"sources":null})"},
      {R"({"content":"","codex_message_items":"[{\"text\":\"desde texto\"}]"})", 0,
       R"({"id":"ses-0","role":"assistant","content":"desde texto","created_at":null,"sources":null})"},
      {R"({"content":"Mira:\ndata:image/png;base64,AAAA\nfin"})", 0,
       R"({"id":"ses-0","role":"assistant","content":"Mira:\nfin","created_at":null,"sources":null})"},
      {R"({"content":null,"text":"from text"})", 0,
       R"({"id":"ses-0","role":"assistant","content":"from text","created_at":null,"sources":null})"},
      {R"("just text")", 0, R"("dropped")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(Json::parse(c.input), c.position).dump(), Json::parse(c.expected).dump()) << c.input;
  }
}

}  // namespace
}  // namespace kav
