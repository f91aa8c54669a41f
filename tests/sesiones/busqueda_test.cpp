/*
 * Checks session search from the bottom up: folding text, splitting a query into terms, cutting a
 * marked snippet, and then the search_sessions command, which answers from the server or, when
 * that is unavailable, from the cached messages. The fixture writes rows straight into the cache
 * tables, and by_the_rule works out the local answer with a plain scan, so that the trigram index
 * and the pair filter can be compared against it. Database access goes through db->mu: the helpers
 * take it themselves, so a test's own lock sits in a short scope that ends before it calls a
 * helper or a search.
 */
#include "sesiones_fixture.hpp"

#include <set>

#include "core/db_pair_filter.hpp"

namespace kav::test {
namespace {

// build_snippet takes terms that are already folded, as by_the_rule passes them too, so the
// literals in these tests go through fold_text first.
std::vector<std::u32string> folded(std::initializer_list<const char*> terms) {
  std::vector<std::u32string> out;
  for (const char* t : terms) out.push_back(fold_text(t));
  return out;
}

// Folding gives one character for one character, so a position in the folded text is the same
// position in the original. That is why æ stays a single letter instead of becoming a and e. Æ and
// Ø lose only their case, ý, ÿ and ą keep their accents, and Σ shows that lowering reaches beyond
// Latin letters.
TEST(FoldChar, LowersAndStripsOnlyTheListedAccents) {
  struct Case {
    char32_t in, out;
  } cases[] = {{U'A', U'a'},      {U'Á', U'a'},      {U'å', U'a'},      {U'Ç', U'c'}, {U'É', U'e'}, {U'ë', U'e'},
               {U'Í', U'i'},      {U'Ñ', U'n'},      {U'ñ', U'n'},      {U'Ó', U'o'}, {U'ö', U'o'}, {U'Ü', U'u'},
               {U'ú', U'u'},      {U'æ', U'æ'},      {U'Æ', U'æ'},      {U'ð', U'ð'}, {U'÷', U'÷'}, {U'Ø', U'ø'},
               {U'ý', U'ý'},      {U'ÿ', U'ÿ'},      {U'Σ', U'σ'},      {U'İ', U'i'}, {U'1', U'1'}, {U'ą', U'ą'}};
  // A failure prints the code point as a number, because C++20 streams do not accept a char32_t.
  for (const auto& c : cases) EXPECT_EQ(fold_char(c.in), c.out) << static_cast<std::uint32_t>(c.in);
  // Seven characters although the UTF-8 literal has eight bytes: the size counts characters.
  EXPECT_EQ(fold_text("CANCIÓN").size(), 7u);
  EXPECT_EQ(fold_text("CANCIÓN"), fold_text("cancion"));
}

// The start position is inclusive: from 4 the match at 4 is still found, while from 5 only "c" is
// left. An empty needle finds nothing, unlike std::u32string::find, which would answer 0.
TEST(FindFolded, RespectsStartAndLengths) {
  const std::u32string hay = U"abcabc";
  EXPECT_EQ(find_folded(hay, U"bc", 0), 1u);
  EXPECT_EQ(find_folded(hay, U"bc", 2), 4u);
  EXPECT_EQ(find_folded(hay, U"bc", 4), 4u);
  EXPECT_EQ(find_folded(hay, U"bc", 5), std::nullopt);
  EXPECT_EQ(find_folded(hay, U"", 0), std::nullopt);
  EXPECT_EQ(find_folded(U"ab", U"abc", 0), std::nullopt);
}

TEST(QueryText, TermsAndWhitespace) {
  // Quotes and asterisks around a word are dropped, and a piece made only of them gives no term.
  // Quotes do not hold a phrase together: "a b" yields the two terms a and b.
  EXPECT_EQ(query_terms("\"hola\"  *mundo* \t**\"\" \"a b\""),
            (std::vector<std::string>{"hola", "mundo", "a", "b"}));
  EXPECT_EQ(query_terms("**"), std::vector<std::string>{});
  // The no-break space counts as whitespace too: each run becomes one plain space and the ends are
  // trimmed.
  EXPECT_EQ(collapse_whitespace("  uno\n\n dos\u00a0\ttres  "), "uno dos tres");
  // This is form encoding, not plain percent-encoding: a space becomes a plus, the asterisk stays
  // as it is and the tilde is escaped. The two bytes of ñ are escaped one by one.
  EXPECT_EQ(form_urlencode("añ b/c,*-._~"), "a%C3%B1+b%2Fc%2C*-._%7E");
}

// The window reaches 60 characters to each side of the first match, counted in characters and not
// in bytes, which the two-byte filler would reveal. Dots appear only on a side where text was cut
// off.
TEST(BuildSnippet, WindowsMarksAndMerges) {
  // 300 characters, one 5-character match at `at`, each character a 2-byte "é" outside it.
  auto content_with_match_at = [](std::size_t at) {
    std::string s;
    for (std::size_t i = 0; i < 300; ++i) {
      if (i == at) {
        s += "ZORRO";
        // Together with the loop's own step this skips five positions, the length of ZORRO, so the
        // text stays at 300 characters wherever the match is placed.
        i += 4;
      } else {
        s += "é";
      }
    }
    return s;
  };
  // The count and character constructor of std::string repeats a single char, and é takes two in
  // UTF-8.
  auto repeat = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "é";
    return s;
  };
  EXPECT_EQ(build_snippet(content_with_match_at(100), folded({"zorro"})),
            "..." + repeat(60) + ">>>ZORRO<<<" + repeat(60) + "...");
  // Exactly 60 characters come before the match, so nothing is cut in front and there are no
  // leading dots. With the match at 61, one character is lost and the dots appear.
  EXPECT_EQ(build_snippet(content_with_match_at(60), folded({"zorro"})), repeat(60) + ">>>ZORRO<<<" + repeat(60) + "...");
  EXPECT_EQ(build_snippet(content_with_match_at(61), folded({"zorro"})),
            "..." + repeat(60) + ">>>ZORRO<<<" + repeat(60) + "...");
  // The match covers positions 295 to 299, the end of the text, so the snippet starts at 235 and
  // has no dots behind it.
  EXPECT_EQ(build_snippet(content_with_match_at(295), folded({"zorro"})), "..." + repeat(60) + ">>>ZORRO<<<");

  // Matches that touch share one pair of marks: ab covers positions 1 and 2, cd covers 3 and 4.
  EXPECT_EQ(build_snippet("xabcdx", folded({"ab", "cd"})), "x>>>abcd<<<x");
  // Every occurrence inside the window is marked, and the marks go round the original spelling,
  // not the folded one.
  EXPECT_EQ(build_snippet("la Canción y otra canción", folded({"cancion"})), "la >>>Canción<<< y otra >>>canción<<<");
  // The b inside abc falls within a longer match and gets no marks of its own, while the later b
  // stands alone and does.
  EXPECT_EQ(build_snippet("abcab", folded({"abc", "b"})), ">>>abc<<<a>>>b<<<");
  // Whitespace is collapsed in the snippet, and the order in which the terms are given has no
  // effect on the marks.
  EXPECT_EQ(build_snippet("hola\n\n   mundo  feliz", folded({"mundo", "hola"})), ">>>hola<<< >>>mundo<<< feliz");

  // Occurrences outside the window are not marked.
  std::string far = "gato " + std::string(200, 'x') + " gato";
  // The 60 characters after the first gato are one space and 59 times x, so the second gato falls
  // outside.
  EXPECT_EQ(build_snippet(far, folded({"gato"})), ">>>gato<<< " + std::string(59, 'x') + "...");
}

// Rows are inserted with plain SQL, so the index and the pair filter learn of them through the
// triggers on cached_messages, the same ones that IndexAnswersMatchThePlainRule drops and installs
// again.
class Busqueda : public SesionesTest {
 protected:
  void cache_message(const std::string& session, int seq, const std::string& role, const std::string& content) {
    std::lock_guard l(app->state.db->mu);
    // The statement is declared after the lock, so it is destroyed first, while the mutex is still
    // held. The other database blocks here keep the same order.
    SQLite::Statement s(app->state.db->conn,
                        "INSERT INTO cached_messages (session_id, seq, message_id, role, content) VALUES (?1, ?2, ?3, ?4, ?5)");
    s.bind(1, session);
    s.bind(2, seq);
    s.bind(3, session + "-" + std::to_string(seq));
    s.bind(4, role);
    s.bind(5, content);
    s.exec();
  }
  // A session row is optional: a message may name a session that has none, and such a session is
  // listed with a null title and null activity. The constant cached_at is not read by by_the_rule.
  void cache_session(const std::string& id, const std::string& title, double last_active) {
    std::lock_guard l(app->state.db->mu);
    SQLite::Statement s(app->state.db->conn,
                        "INSERT INTO cached_sessions (id, title, last_active, cached_at) VALUES (?1, ?2, ?3, 1)");
    s.bind(1, id);
    s.bind(2, title);
    s.bind(3, last_active);
    s.exec();
  }
  Json search(const std::string& q) { return ok("search_sessions", {{"query", q}}); }
  // The local hits as the rule states them: the statement's rows in its order, first
  // match per session, at most 30.
  Json by_the_rule(const std::string& query) {
    std::vector<std::u32string> terms;
    for (const auto& t : query_terms(query)) terms.push_back(fold_text(t));
    Json expected = Json::array();
    // Without this return a query such as ** would match every message, because the check below
    // starts from true and has no term that could turn it false.
    if (terms.empty()) return expected;
    std::lock_guard l(app->state.db->mu);
    // The LEFT JOIN keeps messages whose session has no row of its own. COALESCE ranks them as
    // activity 0, level with sessions at 0 and ahead of negative ones. Equal activity is settled
    // by session id, and seq puts the earliest message of a session first.
    SQLite::Statement q(app->state.db->conn,
                        "SELECT m.session_id, s.title, m.content, s.last_active FROM cached_messages m "
                        "LEFT JOIN cached_sessions s ON s.id = m.session_id WHERE m.role IN ('user', 'assistant') "
                        "ORDER BY COALESCE(s.last_active, 0) DESC, m.session_id, m.seq ASC");
    std::set<std::string> seen;
    while (q.executeStep() && expected.size() < 30) {
      const std::string id = q.getColumn(0).getString();
      const std::string content = q.getColumn(2).getString();
      // A session enters the set only once one of its messages has matched, so a first message
      // without the terms does not rule out a later one.
      if (seen.count(id)) continue;
      const std::u32string f = fold_text(content);
      // All terms must occur in the same message, in any order and also inside longer words. Terms
      // spread over two messages of a session do not count.
      bool all = true;
      for (const auto& t : terms) all = all && find_folded(f, t, 0).has_value();
      if (!all) continue;
      seen.insert(id);
      // SQL NULL becomes JSON null, which keeps a missing title apart from an empty one. The
      // en_trabajo flag is a constant false because the statement has already left out the tool
      // rows.
      expected.push_back({{"id", id},
                          {"title", q.getColumn(1).isNull() ? Json(nullptr) : Json(q.getColumn(1).getString())},
                          {"snippet", build_snippet(content, terms)},
                          {"en_trabajo", false},
                          {"last_active", q.getColumn(3).isNull() ? Json(nullptr) : Json(q.getColumn(3).getDouble())}});
    }
    return expected;
  }
};

TEST_F(Busqueda, ShortQueriesAnswerAtOnce) {
  // The length is taken in characters after trimming, no-break spaces included. Counted in bytes,
  // a lone ñ would already be two and would be sent to the server.
  for (const char* q : {"", "a", "  a  ", "\u00a0ñ\u00a0"}) {
    EXPECT_EQ(search(q).dump(), R"({"aciertos":[],"origen":"servidor"})") << q;
  }
  // Checked before the next search, which is the one expected to reach the agent.
  EXPECT_EQ(agent->requests().size(), 0u);
  search("añ");
  EXPECT_EQ(agent->count("GET", "/api/sessions/search"), 1u) << "two characters, three bytes";
}

TEST_F(Busqueda, AsksTheServerWithAnEncodedQueryAndExclusionList) {
  // With a profile selected, the request ends in profile=default.
  set_current_profile(app->state.gateway, std::string("default"));
  // The outer spaces are trimmed but the asterisks travel to the server as typed. They are
  // stripped only when the cache is searched by terms.
  Json answer = search("  canción de *cumpleaños* ");
  auto r = agent->requests("GET", "/api/sessions/search");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].role, Role::Dashboard);
  EXPECT_EQ(r[0].query,
            "q=canci%C3%B3n+de+*cumplea%C3%B1os*&limit=30&exclude_sources=cron%2Ccronjob%2Cscheduler%2Cscheduled%2Cjob%"
            "2Capi_server%2Capi%2Cwebhook%2Ctool%2Cdiscord%2Cwhatsapp%2Ctelegram%2Cslack%2Csignal%2Cteams%2Cqqbot%"
            "2Cgoogle_chat%2Chomeassistant&profile=default");
  EXPECT_EQ(answer["origen"], "servidor");
}

TEST_F(Busqueda, ReadsTheServersHitsAndDropsWhatDoesNotBelong) {
  // Seven of the eleven entries must be dropped: the system role, the sources " CRON " and
  // "telegram ", which are compared trimmed and without case, the second entry for s2, the numeric
  // session_id, which the id beside it does not rescue, the empty id and the bare string.
  agent->on(Role::Any, "GET", "/api/sessions/*", Reply::json(Json::parse(R"({"results": [
    {"session_id": "s0", "role": "system", "snippet": "x"},
    {"session_id": "s1", "source": " CRON ", "role": "user", "snippet": "x"},
    {"session_id": "s2", "title": "Canción", "role": "user", "snippet": "  la >>>canción<<<\n  de mamá ", "last_active": 1765386000},
    {"session_id": "s2", "role": "assistant", "snippet": "repetida"},
    {"session_id": "s3", "title": "", "role": "tool", "snippet": "salida", "last_active": "ayer", "session_started": 1764000000.5},
    {"session_id": 42, "id": "s4", "role": "user"},
    {"id": "s5", "role": "assistant", "snippet": "   "},
    {"id": "", "role": "user"},
    "no es un objeto",
    {"session_id": "s6", "source": "telegram ", "role": "user"},
    {"session_id": "s7", "source": 9, "role": "weird", "snippet": "z"}
  ]})")));
  Json answer = search("canción");
  // Comparing dumps also fixes the key order and the form of the numbers: the integer 1765386000
  // must come out as 1765386000.0. For s3 the activity is the text "ayer", so session_started
  // takes its place. For s5 the id field stands in for the absent session_id, and its blank
  // snippet becomes null. The numeric source of s7 does not exclude it.
  EXPECT_EQ(answer.dump(),
            Json::parse(R"({"aciertos": [
              {"id": "s2", "title": "Canción", "snippet": "la >>>canción<<< de mamá", "en_trabajo": false, "last_active": 1765386000.0},
              {"id": "s3", "title": "", "snippet": null, "en_trabajo": true, "last_active": 1764000000.5},
              {"id": "s5", "title": null, "snippet": null, "en_trabajo": false, "last_active": null},
              {"id": "s7", "title": null, "snippet": null, "en_trabajo": false, "last_active": null}
            ], "origen": "servidor"})")
                .dump());

  // Nothing usable: still the server's (empty) answer, the cache is not searched.
  cache_message("local", 0, "user", "canción");
  agent->on(Role::Any, "GET", "/api/sessions/*", Reply::json({{"results", Json::array({{{"role", "system"}}})}}));
  EXPECT_EQ(search("canción").dump(), R"({"aciertos":[],"origen":"servidor"})");
  // An object without a results list also counts as an empty answer from the server and does not
  // lead to the cache.
  agent->on(Role::Any, "GET", "/api/sessions/*", Reply::json({{"hits", Json::array()}}));
  EXPECT_EQ(search("canción").dump(), R"({"aciertos":[],"origen":"servidor"})");
}

TEST_F(Busqueda, ServerDownSearchesTheCacheWithoutAccentsOrCase) {
  // The agent keeps running and still receives the request, but its search fails, so the answers
  // below come from the cache.
  backend->search_available = false;
  cache_session("cumple", "Cumpleaños de mamá", 1765000000);
  cache_session("otra", "Otra", 1766000000.5);
  cache_message("cumple", 0, "user", "Escríbeme una CANCIÓN para el cumpleaños");
  cache_message("cumple", 1, "assistant", "Aquí va la canción:\n\n  «Hoy es tu día»");
  cache_message("cumple", 2, "user", "otra canción más");
  // This session is the more recent one, so it would be the first hit if tool rows were searched.
  cache_message("otra", 0, "tool", "canción en una herramienta");
  cache_message("otra", 1, "user", "Encyclopædia y ýes");

  Json answer = search("cancion");
  EXPECT_EQ(answer.dump(), Json::parse(R"({"aciertos": [
      {"id": "cumple", "title": "Cumpleaños de mamá", "snippet": "Escríbeme una >>>CANCIÓN<<< para el cumpleaños",
       "en_trabajo": false, "last_active": 1765000000.0}
    ], "origen": "local"})").dump()) << "one hit per session, from its first message; tool rows are not searched";

  EXPECT_EQ(search("aedia")["aciertos"].size(), 0u) << "æ is not a+e";
  EXPECT_EQ(search("yes")["aciertos"].size(), 0u) << "ý is not y";
  EXPECT_EQ(search("ENCYCLOPÆDIA")["aciertos"][0]["id"], "otra");
  // The word mamá stands only in the session's title, and titles are not searched.
  EXPECT_EQ(search("\"cumpleaños\" *mama*")["aciertos"].size(), 0u) << "both terms in one message";
  // The query spells the word with n and the message with ñ. Both terms are marked, in the order
  // of the text and not of the query.
  EXPECT_EQ(search("\"cumpleanos\" *CANCION*")["aciertos"][0]["snippet"],
            "Escríbeme una >>>CANCIÓN<<< para el >>>cumpleaños<<<");
  // Two asterisks pass the minimum length of two characters but leave no term, so the answer is
  // empty and, unlike that of a query that is too short, comes from the local search.
  EXPECT_EQ(search("**").dump(), R"({"aciertos":[],"origen":"local"})");
  EXPECT_EQ(search("inexistente").dump(), R"({"aciertos":[],"origen":"local"})");
}

TEST_F(Busqueda, UnlistedSessionsComeLastWithoutTitle) {
  backend->search_available = false;
  // Stored first but expected last: its missing activity ranks as 0, below the 5 of the listed
  // session, and is still reported as null.
  cache_message("huerfana", 0, "assistant", "Hola mundo");
  cache_session("conocida", "Conocida", 5);
  cache_message("conocida", 0, "user", "hola a todo el mundo");
  Json hits = search("hola")["aciertos"];
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["id"], "conocida");
  EXPECT_EQ(hits[1].dump(),
            R"({"id":"huerfana","title":null,"snippet":">>>Hola<<< mundo","en_trabajo":false,"last_active":null})");
}

TEST_F(Busqueda, AtMostThirtyHits) {
  backend->search_available = false;
  // Activity rises with the number, so s39 is the newest although it is stored last. The limit has
  // to apply after the ordering, which leaves s39 down to s10.
  for (int i = 0; i < 40; ++i) {
    cache_session("s" + std::to_string(i), "t", i);
    cache_message("s" + std::to_string(i), 0, "user", "factura pendiente");
  }
  Json hits = search("factura")["aciertos"];
  ASSERT_EQ(hits.size(), 30u);
  EXPECT_EQ(hits[0]["id"], "s39");
}

// The local search orders the cache exactly as this statement does; checked on a
// shuffled cache with ties, integer and real activity, unlisted sessions and tool rows.
TEST_F(Busqueda, LocalOrderMatchesTheJoinedStatement) {
  backend->search_available = false;
  // The seed is fixed, so a failing cache comes out the same on each run.
  std::uint32_t seed = 12345;
  // The result is taken from the upper bits, since the lowest bits of such a generator repeat
  // after very few steps. Unsigned overflow simply wraps round.
  auto next = [&](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const char* words[] = {"hola", "Canción", "factura", "MAÑANA", "pedido", "núñez"};
  for (int i = 0; i < 60; ++i) {
    const std::string id = "s" + std::to_string(next(1000));
    // About one session in four gets no row, which exercises the LEFT JOIN side. Ids may repeat,
    // and then OR IGNORE keeps the first row.
    if (next(4) != 0) {
      std::lock_guard l(app->state.db->mu);
      SQLite::Statement s(app->state.db->conn,
                          "INSERT OR IGNORE INTO cached_sessions (id, title, last_active, cached_at) VALUES (?1, ?2, ?3, 1)");
      s.bind(1, id);
      s.bind(2, "t" + id);
      // Activity is NULL, an integer from 0 to 4 or a real from 0.5 to 4.5. So few values make
      // ties likely, and NULL has to rank equal to 0.
      switch (next(3)) {
        case 0: s.bind(3); break;
        case 1: s.bind(3, static_cast<int>(next(5))); break;
        default: s.bind(3, next(5) + 0.5); break;
      }
      s.exec();
    }
    for (int k = 0; k < 3; ++k) {
      std::lock_guard l(app->state.db->mu);
      SQLite::Statement m(app->state.db->conn,
                          "INSERT OR IGNORE INTO cached_messages (session_id, seq, message_id, role, content) "
                          "VALUES (?1, ?2, 'x', ?3, ?4)");
      m.bind(1, id);
      m.bind(2, static_cast<int>(next(10)));
      m.bind(3, next(5) == 0 ? "tool" : (next(2) ? "user" : "assistant"));
      // The closing number runs from 0 to 2, which gives queries such as "nunez 1" and "factura 2"
      // something to find.
      m.bind(4, std::string(words[next(6)]) + " " + words[next(6)] + " " + std::to_string(k));
      m.exec();
    }
  }
  for (const char* query : {"cancion", "hola manana", "nunez 1", "pedido", "factura 2"}) {
    Json expected = by_the_rule(query);
    // Two empty lists would be equal and prove nothing, so each query must have hits.
    ASSERT_FALSE(expected.empty()) << query;
    EXPECT_EQ(search(query)["aciertos"].dump(), expected.dump()) << query;
  }
}

// A term of three or more characters is broken into its overlapping trigrams, and all of them are
// required. This only narrows the search: a text with "hol" and "ola" in different places also
// passes, so the candidates still have to be checked against the whole term.
TEST(IndexMatchExpression, TrigramsOfTheLongTerms) {
  EXPECT_EQ(index_match_expression({"hola"}), std::optional<std::string>(R"("hol" AND "ola")"));
  // The term ab is too short for a trigram and is left out. The length is in characters: cdé has
  // three of them in four bytes.
  EXPECT_EQ(index_match_expression({"ab", "cdé"}), std::optional<std::string>(R"("cdé")"));
  // Inside a quoted FTS5 string a quote is written twice.
  EXPECT_EQ(index_match_expression({"a\"b", "x"}), std::optional<std::string>(R"("a""b")"));
  EXPECT_EQ(index_match_expression({"ab", "c"}), std::nullopt) << "nothing the index can narrow";
  EXPECT_EQ(index_match_expression({}), std::nullopt);
}

// The buffer is working space for fold_utf8, so it has to live until the filter has been built
// from the result.
std::string filter_of(std::string_view text) {
  std::string buffer;
  return pair_filter_of_folded(fold_utf8(text, buffer));
}

// A term may be in a text when the filter of the text holds everything in the filter of the term.
// The filter knows single characters and neighbouring pairs, and anything outside its letters and
// digits breaks a pair: "Año 2025" does not hold o2, because of the space, and "a-b" does not hold
// ab.
TEST(PairFilter, HoldsWhatTheFoldedTextHoldsSideBySide) {
  struct Case {
    const char* text;
    const char* term;
    bool holds;
  };
  const Case cases[] = {
      {"Añadir", "an", true},   {"Añadir", "AÑ", true}, {"Añadir", "ra", false},      {"Año 2025", "o2", false},
      {"Año 2025", "20", true}, {"Año 2025", "5", true}, {"Año 2025", "3", false},     {"a-b", "ab", false},
      {"a-b", "a", true},       {"a\u00A0b", "ab", false}, {"ÆSIR", "si", true},      {"ÆSIR", "es", false},
      {"Çà", "ca", true},       {"", "a", false},        {"ü", "u", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pair_filter_holds(filter_of(c.text), filter_of(c.term)), c.holds) << c.text << " / " << c.term;
  }
  EXPECT_TRUE(pair_filter_holds("not a filter", filter_of("zz"))) << "a damaged row only adds a candidate";

  // On generated texts: every covered term of one or two characters taken from the text is
  // held by its filter, and a covered pair is held only where the folded text has it.
  std::uint32_t seed = 99;
  // Each entry is one whole character, so a term joined from neighbouring entries never starts or
  // ends inside a UTF-8 sequence.
  const char* const pieces[] = {"a", "Z", "ñ", "É", "7", " ", "\n", "-", "æ", "ü", "Ç", "q", "0", "\u3000"};
  auto blank = [](const std::string& p) { return p == " " || p == "\n" || p == "\u3000"; };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> picked;
    std::string text;
    for (int i = 0; i < 10; ++i) {
      seed = seed * 1664525u + 1013904223u;
      picked.emplace_back(pieces[(seed >> 8) % (sizeof pieces / sizeof *pieces)]);
      text += picked.back();
    }
    const std::string filter = filter_of(text);
    std::string buffer;
    // Copied into a string of its own, since the buffer is used again for each term below.
    const std::string folded_text(fold_utf8(text, buffer));
    for (std::size_t i = 0; i < picked.size(); ++i) {
      for (std::size_t len : {1u, 2u}) {
        // At the last position only a term of one character fits.
        if (i + len > picked.size()) continue;
        std::string term;
        bool has_blank = false;
        for (std::size_t k = i; k < i + len; ++k) {
          has_blank = has_blank || blank(picked[k]);
          term += picked[k];
        }
        // A query is split into terms at whitespace, so a term with a blank inside is no case for
        // the filter.
        if (has_blank) continue;
        const std::string folded_term(fold_utf8(term, buffer));
        // The filter promises something only for the terms it covers. A covered term of the text
        // that it failed to hold would make the search lose a hit.
        if (pair_filter_covers(folded_term)) {
          EXPECT_TRUE(pair_filter_holds(filter, filter_of(term))) << text << " / " << term;
        }
      }
    }
    // These pairs are checked in both directions, so the filter may not claim one that is missing
    // either. The pieces 0 and Z side by side fold to 0z and must be held; with a blank between
    // them they must not.
    for (const char* term : {"qa", "a7", "0z"}) {
      EXPECT_EQ(pair_filter_holds(filter, filter_of(term)), folded_text.find(term) != std::string::npos)
          << text << " / " << term;
    }
  }
  // What counts is the folded form: ñ is covered because it becomes n, while the hyphen, æ and σ
  // stay outside the letters and digits the filter knows.
  for (const auto& [term, covered] : std::vector<std::pair<const char*, bool>>{
           {"ab", true}, {"a9", true}, {"ñ", true}, {"a-", false}, {"æ", false}, {"σ", false}}) {
    std::string buffer;
    EXPECT_EQ(pair_filter_covers(fold_utf8(term, buffer)), covered) << term;
  }
}

// The index only narrows the candidates: on a generated cache the answers are those of
// the plain rule, also after messages are replaced, edited and deleted, and after an
// index made from an older cache file.
TEST_F(Busqueda, IndexAnswersMatchThePlainRule) {
  backend->search_available = false;
  std::uint32_t seed = 777;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  // Besides accents and case, the words include quotes and asterisks, which mean something in a
  // query, an emoji, letters that folding leaves alone, and abab, where matches of aba and bab
  // overlap.
  const char* words[] = {"Canción", "CANCION", "mañana", "Núñez", "ÆSIR", "encyclopædia", "İstanbul",
                         "Σίσυφος", "ýes",     "🎉fiesta", "\"cita\"", "a*b",   "ñandú",  "Ça va",
                         "façade",  "über",    "x",       "ab",       "abab",   "résumé", "RESUME",
                         "R2-D2",   "año2025"};
  auto sentence = [&] {
    std::string out;
    const auto n = 1 + next(6);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (i) out += next(5) ? " " : "\n  ";
      out += words[next(sizeof words / sizeof *words)];
    }
    if (next(60) == 0) out += " Kiwi";  // letters found in a few messages only
    return out;
  };
  auto fill = [&](int sessions) {
    // Ids are drawn from 400 values, so rounds often hit the same session and add messages to it,
    // and a later fill also reaches sessions left by an earlier one.
    for (int i = 0; i < sessions; ++i) {
      const std::string id = "s" + std::to_string(next(400));
      if (next(5) != 0) {
        std::lock_guard l(app->state.db->mu);
        SQLite::Statement s(app->state.db->conn,
                            "INSERT OR IGNORE INTO cached_sessions (id, title, last_active, cached_at) VALUES (?1, ?2, ?3, 1)");
        s.bind(1, id);
        s.bind(2, "t" + id);
        s.bind(3, static_cast<int>(next(50)) - 5);  // ties, zero and negative activity too
        s.exec();
      }
      for (int k = 0; k < 4; ++k) {
        std::lock_guard l(app->state.db->mu);
        SQLite::Statement m(app->state.db->conn,
                            "INSERT OR IGNORE INTO cached_messages (session_id, seq, message_id, role, content) "
                            "VALUES (?1, ?2, 'x', ?3, ?4)");
        m.bind(1, id);
        // Only eight positions exist per session, so some inserts meet an existing row and are
        // ignored. The triggers must not count those.
        m.bind(2, static_cast<int>(next(8)));
        m.bind(3, next(6) == 0 ? "tool" : (next(2) ? "user" : "assistant"));
        m.bind(4, sentence());
        m.exec();
      }
    }
  };
  // Some of these are meant to find nothing: aesir does not match ÆSIR, and 42 is in no message
  // until the edits below add it. The expected list may therefore be empty here.
  const char* queries[] = {"cancion", "CANCIÓN mañana", "nunez", "aesir", "æsir", "encyclopaedia", "ENCYCLOPÆDIA",
                           "istanbul", "σίσυφος", "ΣΊΣΥΦΟΣ", "yes", "ýes", "🎉fi", "\"cita\"", "cita",
                           "a*b", "nandu", "ca va", "ça", "facade", "uber", "aba", "bab", "resume", "sumé RES",
                           "ab x", "ab", "zzz", "mañana über", "fiesta cancion nunez",
                           // Too short for the trigram index: one and two characters, common
                           // and rare, folded, outside the filter's letters, with long terms.
                           "ÑA", "na", "a b", "Ñ u", "kI", "wi", "iw cancion", "ki ñandú", "zq", "zq cancion",
                           "d2", "r2 d2", "D2 año", "20", "5 x", "mb", "42", "2 ki", "æs", "σί", "ç 2", "üb e",
                           "İs", "æs ab", "σί 20", "a* \"ab"};
  auto count = [&](const char* sql) {
    std::lock_guard l(app->state.db->mu);
    return app->state.db->conn.execAndGet(sql).getInt();
  };
  auto check_all = [&](const char* when) {
    // The index names exactly the messages whose folded text holds a trigram.
    EXPECT_EQ(count("SELECT count(*) FROM cached_messages_fts WHERE cached_messages_fts MATCH 'can'"),
              count("SELECT count(*) FROM cached_messages WHERE role IN ('user', 'assistant') "
                    "AND instr(kav_fold(content), 'can') > 0"))
        << when;
    // One filter row per session with user or assistant messages, and none for others.
    EXPECT_EQ(count("SELECT count(*) FROM cached_session_pairs WHERE session_id NOT IN "
                    "(SELECT session_id FROM cached_messages WHERE role IN ('user', 'assistant'))"),
              0)
        << when;
    EXPECT_EQ(count("SELECT count(DISTINCT session_id) FROM cached_messages WHERE role IN ('user', 'assistant') "
                    "AND session_id NOT IN (SELECT session_id FROM cached_session_pairs)"),
              0)
        << when;
    for (const char* query : queries) {
      const std::string expected = by_the_rule(query).dump();
      EXPECT_EQ(search(query)["aciertos"].dump(), expected) << query << " " << when;
      // The same through the walk in session order that common words take.
      EXPECT_EQ(search_local_cache(app->state, query, 0)["aciertos"].dump(), expected) << query << " " << when << " in order";
    }
  };
  fill(300);
  check_all("after filling");

  {
    std::lock_guard l(app->state.db->mu);
    auto& c = app->state.db->conn;
    // The inner statement picks the first 40 rows, but the delete goes by session, so other
    // messages of those sessions disappear as well.
    c.exec("DELETE FROM cached_messages WHERE session_id IN (SELECT session_id FROM cached_messages ORDER BY rowid LIMIT 40)");
    c.exec("UPDATE cached_messages SET content = 'Núñez cambió de über' WHERE rowid % 7 = 0");
    // Roles change in both directions: a row turned into a tool row must leave the index and the
    // filter, and one turned into a user row must enter them. Row 143 is divisible by both numbers
    // and ends as user.
    c.exec("UPDATE cached_messages SET role = 'tool' WHERE rowid % 11 = 0");
    c.exec("UPDATE cached_messages SET role = 'user' WHERE rowid % 13 = 0");
    // A message moved to another session, one replaced through a conflict, and a session
    // that loses all its messages.
    c.exec("UPDATE OR IGNORE cached_messages SET session_id = 'm' || session_id WHERE rowid % 17 = 0");
    // REPLACE removes the old row without a DELETE statement, and SQLite runs delete triggers for
    // it only when recursive_triggers is on. The old text must leave the index all the same.
    c.exec("INSERT OR REPLACE INTO cached_messages (session_id, seq, message_id, role, content) "
           "SELECT session_id, seq, 'r', 'assistant', 'kiwi 42' FROM cached_messages WHERE rowid % 19 = 0");
    c.exec("DELETE FROM cached_messages WHERE session_id = (SELECT session_id FROM cached_messages ORDER BY rowid DESC LIMIT 1)");
  }
  fill(100);
  check_all("after edits");

  // A cache from before the index: made again from the messages when the file is opened.
  {
    std::lock_guard l(app->state.db->mu);
    auto& c = app->state.db->conn;
    // The triggers belong to cached_messages and would outlive the tables dropped below. The
    // insert of vieja would then fail, because they would write to tables that are gone.
    for (const char* t : {"insert", "delete", "update"}) {
      c.exec(std::string("DROP TRIGGER cached_messages_fts_") + t);
      c.exec(std::string("DROP TRIGGER cached_session_pairs_") + t);
    }
    c.exec("DROP TABLE cached_messages_fts");
    c.exec("DROP TABLE cached_session_pairs");
    // Stored while there is neither index nor trigger, so it can be found later only if
    // install_message_index reads the messages already present.
    c.exec("INSERT INTO cached_messages (session_id, seq, message_id, role, content) VALUES ('vieja', 0, 'm', 'user', 'CANCIÓN antigua')");
    install_message_index(c);
  }
  check_all("after rebuilding");
  EXPECT_EQ(search("antigua")["aciertos"][0]["id"], "vieja");
  // Both terms are pairs from antigua and too short for a trigram, so this checks that the pair
  // filter was rebuilt too.
  EXPECT_EQ(search("ig gu")["aciertos"][0]["id"], "vieja");

  // Signing out empties the cache with its index and filter, whose triggers still work.
  {
    std::lock_guard l(app->state.db->mu);
    clear_message_cache(app->state.db->conn);
  }
  EXPECT_EQ(count("SELECT count(*) FROM cached_messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cached_sessions"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cached_session_pairs"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cached_messages_fts WHERE cached_messages_fts MATCH 'can'"), 0);
  // New messages after the clearing go through the insert triggers, and the deletion that follows
  // goes through the delete ones.
  fill(150);
  {
    std::lock_guard l(app->state.db->mu);
    app->state.db->conn.exec("DELETE FROM cached_messages WHERE rowid % 3 = 0");
  }
  check_all("after clearing");
}

TEST_F(Busqueda, UnreachableServerFallsBackToo) {
  cache_message("x", 0, "user", "Reunión con Núñez");
  // Here nothing answers the connection, unlike the tests that only switch off the agent's search,
  // and the result must be the same fallback.
  agent->stop();
  EXPECT_EQ(search("nunez")["origen"], "local");
  EXPECT_EQ(search("nunez")["aciertos"][0]["snippet"], "Reunión con >>>Núñez<<<");
}

// The cache holds a match, yet a 401 must not fall back to it: local hits would hide that the user
// has to sign in.
TEST_F(Busqueda, UnauthorizedIsTheAnswer) {
  cache_message("x", 0, "user", "canción");
  agent->on(Role::Any, "GET", "/api/sessions/*", Reply::json({{"detail", "Not authenticated"}}, 401));
  EXPECT_EQ(fails("search_sessions", {{"query", "canción"}}),
            Json({{"kind", "unauthorized"}, {"message", "authentication required"}}));
}

// Text in last_active makes the whole local search fail, with no row skipped and no null put in
// its place. The server's hits are treated more leniently, as the same word there gives way to
// session_started.
TEST_F(Busqueda, ABrokenCacheRowIsAnError) {
  backend->search_available = false;
  exec_sql("INSERT INTO cached_sessions (id, last_active, cached_at) VALUES ('rara', 'ayer', 1)");
  cache_message("rara", 0, "user", "hola");
  Json err = fails("search_sessions", {{"query", "hola"}});
  EXPECT_EQ(err["kind"], "internal");
  // With 0 as its second argument rfind looks only at the beginning, so this tests for a prefix.
  EXPECT_EQ(err["message"].get<std::string>().rfind("internal error: sqlite row: ", 0), 0u) << err.dump();
}

}  // namespace
}  // namespace kav::test

namespace kav::test {
namespace {

TEST(BusquedaQueryCap, LongQueriesAreCutAtAWordWithinTheCap) {
  const std::string word(10, 'a');
  std::string words;
  while (words.size() < 300) words += word + " ";
  const std::string cut = cap_query(words);
  EXPECT_LE(cut.size(), kMaxQueryChars);
  // Words of ten letters joined by single spaces take 11n - 1 characters, which leaves a remainder
  // of 10 when divided by 11. With a cap of 256, 23 words fit in 252 characters and a 24th would
  // need 263.
  EXPECT_EQ(cut.size() % (word.size() + 1), word.size()) << "ends with a whole word: " << cut;
  struct Case {
    std::string query;
    std::string capped;
  };
  // A query of exactly the cap passes unchanged, and one character more is cut back to it.
  const Case cases[] = {
      {"factura marzo", "factura marzo"},
      {std::string(kMaxQueryChars, 'x'), std::string(kMaxQueryChars, 'x')},
      {std::string(kMaxQueryChars + 1, 'x'), std::string(kMaxQueryChars, 'x')},  // one word: cut in it
      // Counted in characters, not bytes: 300 two-byte letters keep 256 of them.
      {[] { std::string s; for (int i = 0; i < 300; ++i) s += "\xC3\xB1"; return s; }(),
       [] { std::string s; for (std::size_t i = 0; i < kMaxQueryChars; ++i) s += "\xC3\xB1"; return s; }()},
  };
  for (const auto& c : cases) EXPECT_EQ(cap_query(c.query), c.capped) << c.query.substr(0, 20);
}

// A pasted query of 10 MB is searched by its first words, on the server and in the cache,
// and is answered (it once held the command for hours in the trigram index).
TEST_F(Busqueda, AHugeQueryIsSearchedByItsFirstWords) {
  cache_session("s", "Facturas", 1765000000);
  cache_message("s", 0, "user", "la factura de marzo sigue pendiente");
  std::string huge = "factura marzo ";
  while (huge.size() < (10u << 20)) huge += "palabra" + std::to_string(huge.size() % 97) + " ";
  for (bool server : {true, false}) {
    SCOPED_TRACE(server ? "the server answers" : "the server is down");
    backend->search_available = server;
    // The log is emptied so that the count below covers this round only.
    agent->clear_log();
    const auto start = std::chrono::steady_clock::now();
    Json answer = search(huge);
    // The limit is generous on purpose: it tells a capped search from one that works through 10
    // MB, and is no measure of speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(answer["origen"], server ? "servidor" : "local");
    if (!server) EXPECT_EQ(answer["aciertos"].size(), 0u) << "the other words are not in the message";
    const auto sent = agent->requests("GET", "/api/sessions/search");
    // The server is asked once in both rounds, also when its search is down and the cache gives
    // the answer.
    ASSERT_EQ(sent.size(), 1u);
    const auto q = sent[0].query_param("q");
    ASSERT_TRUE(q.has_value());
    // The size is in bytes and the cap in characters, which agree here because the query is plain
    // ASCII.
    EXPECT_LE(q->size(), kMaxQueryChars);
    EXPECT_EQ(q->rfind("factura marzo ", 0), 0u) << *q;
  }
}

// The local search stops when its command is stopped, and never answers part of a result.
TEST_F(Busqueda, AStoppedLocalSearchStopsWithoutAnAnswer) {
  for (int i = 0; i < 600; ++i) {
    cache_session("s" + std::to_string(i), "S", 1765000000 + i);
    cache_message("s" + std::to_string(i), 0, "user", "nada que ver aqui " + std::to_string(i));
  }
  std::stop_source stopped;
  // The stop is requested before the search begins, so the outcome does not depend on timing.
  stopped.request_stop();
  // One query has terms long enough for the trigram index, the other two are too short for it, so
  // both ways of finding candidates have to notice the stop.
  for (const char* query : {"zzz qqq", "ab", "x"}) {
    SCOPED_TRACE(query);
    try {
      search_local_cache(app->state, query, kManyCandidates, stopped.get_token());
      ADD_FAILURE() << "a stopped search answered";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Cancelado);
    }
    // The same query without a token must finish, which shows that the exception came from the
    // stop and not from the query.
    EXPECT_NO_THROW(search_local_cache(app->state, query)) << "without a stop it answers";
  }
}

}  // namespace
}  // namespace kav::test
