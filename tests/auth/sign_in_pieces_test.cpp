// The pure pieces of sign-in: cookies, device label, times, PKCE, the authorisation URL,
// callback parsing and the callback page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sodium.h>

#include <cstdlib>
#include <set>

#include "base/utf8.hpp"
#include "commands/auth.hpp"
#include "commands/presencia.hpp"
#include "commands/vantorel.hpp"

namespace kav {
namespace {

using namespace std::chrono;

// Passes literal inputs to free functions and compares the results, often byte for byte, so
// changing an expected string here means changing what a browser, a server or the user receives.
// The tests share no fixture and do not depend on their order. The one that alters process-wide
// state, the HOSTNAME variable, puts it back before it ends. Where a function refuses its input,
// the test looks at the error's kind or text, and helper lambdas turn "nothing was thrown" into a
// value that fails the comparison.
TEST(SetCookie, KeepsPairsInOrderAndDropsAttributesAndUnprintableValues) {
  // Each header value is cut at its first semicolon. The quotes around k1 stay in the pair; they
  // come off only when api_key_from_cookie reads the value.
  EXPECT_EQ(session_cookie_from_set_cookie({"ostrel_session=abc; Path=/; HttpOnly",
                                            "ostrel_session_at=\"k1\"; Secure"}),
            (std::vector<std::string>{"ostrel_session=abc", "ostrel_session_at=\"k1\""}));
  // A byte 0x80 or above makes the whole value unusable; a tab is fine.
  EXPECT_EQ(session_cookie_from_set_cookie({"a=\xC3\xA9; Path=/", "b=2;\tPath=/", "  ; Path=/", "c=3"}),
            (std::vector<std::string>{"b=2", "c=3"}));
  // A control byte other than tab also drops the value. The outcome is an empty list, not an
  // error.
  EXPECT_EQ(session_cookie_from_set_cookie({"a=1\x01"}), std::vector<std::string>{});
  EXPECT_TRUE(session_cookie_from_set_cookie({}).empty());
}

TEST(SetCookie, ApiKeyFromSessionCookie) {
  struct Case {
    const char* cookie;
    std::optional<std::string> key;
  };
  // The name must match whole, so xostrel_session_at is no match, and of two matches the last one
  // wins. Quotes are stripped from both ends even when they do not balance: three before and two
  // after still leave quoted.
  const std::vector<Case> cases = {
      {"ostrel_session=abc; ostrel_session_at=\"k1\"", "k1"},
      {"ostrel_session_at=plain", "plain"},
      {"ostrel_session_at=\"\"\"quoted\"\"", "quoted"},
      {"ostrel_session_at=first; x=1;  ostrel_session_at=second", "second"},
      {"ostrel_session=abc", std::nullopt},
      {"xostrel_session_at=nope", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(api_key_from_cookie(c.cookie), c.key) << c.cookie;
}

TEST(DeviceName, NamesHostAndOperatingSystem) {
  EXPECT_EQ(device_label("  estudio-01  "), "Kav \xC2\xB7 estudio-01 \xC2\xB7 Linux");
  // A host name that is empty or only blanks drops out together with its separator, so the label
  // never shows two dots in a row.
  EXPECT_EQ(device_label("   "), "Kav \xC2\xB7 Linux");
  EXPECT_EQ(device_label(""), "Kav \xC2\xB7 Linux");

  // The machine's own name, whatever the environment says: desktop sessions export no
  // HOSTNAME, and one that does may name another machine.
  char host[256] = {};
  // The length passed leaves out the last byte of the zeroed array, so the name stays terminated
  // even if the system cuts it to fit.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string expected = device_label(host);
  // On a nameless machine the expected label would be the plain one, and the first comparison
  // below would pass even for code that reads only HOSTNAME.
  ASSERT_NE(expected, "Kav \xC2\xB7 Linux") << "this machine has a name";
  const char* old_host = std::getenv("HOSTNAME");
  // Copied into a string because the pointer from getenv may stop being valid once the variable is
  // changed. The optional keeps "not set" apart from "set to empty".
  std::optional<std::string> keep_host = old_host ? std::optional<std::string>(old_host) : std::nullopt;
  ::unsetenv("HOSTNAME");
  // EXPECT and not ASSERT: a failed ASSERT would leave the test here and skip the restoring of
  // HOSTNAME below.
  EXPECT_EQ(device_name(), expected);
  ::setenv("HOSTNAME", "  otra-maquina ", 1);
  EXPECT_EQ(device_name(), expected);
  if (keep_host) {
    ::setenv("HOSTNAME", keep_host->c_str(), 1);
  } else {
    ::unsetenv("HOSTNAME");
  }
}

TEST(SessionInfoJson, TimesInUtcWithShortestExactFraction) {
  const system_clock::time_point base = sys_days{2026y / 1 / 12} + 9h + 30min + 5s;
  // The fraction has zero, three, six or nine digits, the smallest group that loses nothing. So
  // 1500 microseconds need six and keep their trailing zeros, .001500, while 7 nanoseconds need
  // all nine.
  EXPECT_EQ(session_time_text(base), "2026-01-12T09:30:05Z");
  EXPECT_EQ(session_time_text(base + 250ms), "2026-01-12T09:30:05.250Z");
  EXPECT_EQ(session_time_text(base + microseconds(1500)), "2026-01-12T09:30:05.001500Z");
  EXPECT_EQ(session_time_text(base + nanoseconds(7)), "2026-01-12T09:30:05.000000007Z");

  SessionInfo info{"ana.garcia", base, base + kSessionLifetime, true};
  // Comparing the dumped text fixes the order of the members as well as their values. From 12 to
  // 19 January is the seven days of kSessionLifetime.
  EXPECT_EQ(session_info_to_json(info).dump(),
            R"({"username":"ana.garcia","issued_at":"2026-01-12T09:30:05Z","expires_at":"2026-01-19T09:30:05Z",)"
            R"("gateway_key_obtained":true})");
}

TEST(Pkce, VerifierStateAndChallengeShapes) {
  // The argument counts random bytes, not characters. 32 bytes are 256 bits, which at six bits a
  // character round up to 43 without padding; 16 bytes are 128 bits and give 22. PKCE accepts no
  // verifier shorter than 43.
  const std::string verifier = random_url_safe_string(32);
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(random_url_safe_string(16).size(), 22u);
  EXPECT_NE(random_url_safe_string(16), random_url_safe_string(16));
  // The cast matters because isalnum is undefined for a negative char, which a byte of 0x80 or
  // above would be where char is signed.
  for (char c : verifier) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;

  // Reference value computed with an independent SHA-256 and base64url implementation.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mJ92K1uxjUi9dKw3tAl4Gtx6Xk7Z8k"), "jN8tMsVVntvjBDbO2KifOEzcCvmFQPbvCP5afQOAYz4");
  // A SHA-256 digest is always 32 bytes, so the challenge has 43 characters whatever the length of
  // the verifier.
  EXPECT_EQ(pkce_challenge(verifier).size(), 43u);
}

TEST(Base64Url, RoundTripAndRefusals) {
  // The explicit length keeps the zero byte in the middle; built from the literal alone, the
  // string would end before it.
  const std::string bytes("\xFB\xFF\x00\x01 json", 9);
  EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
  // The bits of FB FF split into 62, 63 and, filled up with two zero bits, 60: the characters -, _
  // and 8. The standard alphabet would write + and / for the first two.
  EXPECT_EQ(base64url_encode("\xFB\xFF"), "-_8");
  EXPECT_THROW(base64url_decode("-_8="), std::runtime_error);  // no padding accepted
  EXPECT_THROW(base64url_decode("ab+c"), std::runtime_error);  // standard alphabet refused
  // A single character carries six bits, too few for one byte, so no encoder can produce this
  // length.
  EXPECT_THROW(base64url_decode("a"), std::runtime_error);
}

TEST(FormEncoding, KeepsOnlyTheUnreservedSet) {
  EXPECT_EQ(form_urlencode("openid email profile"), "openid+email+profile");
  EXPECT_EQ(form_urlencode("http://127.0.0.1:5/callback"), "http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
  // These are the rules for form bodies, where * stays and ~ is escaped. Paths and URL components
  // follow other rules, so the two encoders are not interchangeable.
  EXPECT_EQ(form_urlencode("a*b-c.d_e~f"), "a*b-c.d_e%7Ef");
  EXPECT_EQ(form_urlencode("\xC3\xB1&="), "%C3%B1%26%3D");
  // The plus inside the token has to become %2B, since a bare plus is read back as a blank and
  // would change the token.
  EXPECT_EQ(form_encode_pairs({{"grant_type", "refresh_token"}, {"refresh_token", "a b+c"}}),
            "grant_type=refresh_token&refresh_token=a+b%2Bc");
}

TEST(PanelBase, OnlyHttpsOverridesTheBuiltInAddress) {
  const std::string builtin = kBuiltinPanelUrl;
  ASSERT_TRUE(builtin.starts_with("https://"));
  EXPECT_EQ(panel_base_url_from(std::nullopt), builtin);
  EXPECT_EQ(panel_base_url_from("http://panel.local"), builtin);
  EXPECT_EQ(panel_base_url_from(""), builtin);
  // The prefix is compared exactly, so an upper-case scheme falls back to the built-in address
  // like any other refused value.
  EXPECT_EQ(panel_base_url_from("HTTPS://panel.local"), builtin);
  // All trailing slashes go, because authorization_url appends a path that begins with one.
  EXPECT_EQ(panel_base_url_from("https://panel.local///"), "https://panel.local");
}

TEST(AuthorizationUrl, QueryInTheExpectedOrderAndEncoding) {
  // The members are filled by position and are all text, so exchanging state and nonce would still
  // compile; the expected URL below is what would show it.
  AuthorizeParams p{"http://127.0.0.1:49152/callback", "openid email profile offline_access", "st-1", "no_2",
                    "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"};
  EXPECT_EQ(authorization_url("https://panel.example", p),
            "https://panel.example/oidc/authorize?response_type=code&client_id=kav"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fcallback&scope=openid+email+profile+offline_access"
            "&state=st-1&nonce=no_2&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256");
  // A query already in the base address stays in front.
  EXPECT_TRUE(authorization_url("https://panel.example/t?tenant=x", p)
                  .starts_with("https://panel.example/t?tenant=x/oidc/authorize&response_type=code"));
  try {
    authorization_url("https://exa mple", p);
    // FAIL records the failure and returns from the test without throwing, so the handler below
    // sees only what authorization_url throws.
    FAIL() << "an address with a blank is no URL";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Internal);
    EXPECT_TRUE(e.detail().starts_with("url del panel: ")) << e.detail();
  }
}

TEST(IdToken, PayloadIsDecodedAndFailuresAreNamed) {
  const std::string payload = base64url_encode(R"({"email":"ana@x.example","nonce":"n1"})");
  // A lone h is not valid base64url, so this passing shows that the first part is never decoded;
  // the claims come from the second part alone.
  EXPECT_EQ(id_token_claims("h." + payload + ".sig")["email"], "ana@x.example");
  EXPECT_EQ(id_token_claims("h." + payload)["nonce"], "n1");  // no signature part

  // Gives the error's kind and detail, or "none" when the token was accepted. An exception of
  // another type would escape and fail the test, so decoding errors must arrive here as
  // CommandError.
  auto failure = [](const std::string& token) {
    try {
      id_token_claims(token);
    } catch (const CommandError& e) {
      return std::make_pair(std::string(e.kind_text()), e.detail());
    }
    return std::make_pair(std::string("none"), std::string());
  };
  EXPECT_EQ(failure("nodots"), std::make_pair(std::string("internal"), std::string("id_token sin cuerpo")));
  EXPECT_EQ(failure("h.@@@.s").first, "internal");
  EXPECT_TRUE(failure("h.@@@.s").second.starts_with("id_token: "));
  // Text that decodes but is not JSON gets a kind of its own, apart from the internal kind used
  // for a missing or undecodable payload.
  EXPECT_EQ(failure("h." + base64url_encode("not json") + ".s").first, "serialization");
}

TEST(Tokens, RequiredAndDuplicateMembers) {
  // The access_token member is not asked for and does no harm: members the reader does not know
  // are passed over.
  auto t = read_tokens(R"({"id_token":"a.b.c","refresh_token":"rt","access_token":"x"})");
  EXPECT_EQ(t.id_token, "a.b.c");
  EXPECT_EQ(t.refresh_token, std::optional<std::string>("rt"));
  EXPECT_FALSE(read_tokens(R"({"id_token":"a.b"})").refresh_token.has_value());

  auto complaint = [](const std::string& text) {
    try {
      read_tokens(text);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(complaint(R"({"refresh_token":"rt"})"), "missing field `id_token`");
  // A repeated member is refused even though many JSON readers would quietly keep one of the two
  // values.
  EXPECT_EQ(complaint(R"({"id_token":"a","id_token":"b"})"), "duplicate field `id_token`");
  EXPECT_EQ(complaint(R"({"id_token":"a","refresh_token":"x","refresh_token":"y"})"), "duplicate field `refresh_token`");
  // Only the refusal counts here, not its wording.
  EXPECT_NE(complaint("[1]"), "accepted");
  EXPECT_NE(complaint(""), "accepted");
  // A cut-off answer: the reader's complaint must not quote the token it stopped in.
  const std::string cut = complaint(R"({"id_token":"eyJ.secret-id-token-body)");
  EXPECT_NE(cut, "accepted");
  EXPECT_EQ(cut.find("secret-id-token-body"), std::string::npos) << cut;
}

TEST(Callback, RequestLineAndQueryDecoding) {
  auto line = parse_request_line("GET /callback?code=a HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(line.method, "GET");
  EXPECT_EQ(line.target, "/callback?code=a");
  // Missing parts of the request line come back as empty strings and not as an error, so
  // classify_callback can answer them with NotFound.
  EXPECT_EQ(parse_request_line("").method, "");
  EXPECT_EQ(parse_request_line("GET").target, "");

  // Pairs are split before they are decoded, so an encoded separator cannot start a new pair. The
  // later state replaces the earlier one, the empty piece between the two ampersands disturbs
  // nothing, and %C3%B1 becomes the two bytes of one UTF-8 letter.
  auto q = decode_query("state=a%2Bb&&code=x+y&state=last&flag&e=%C3%B1");
  EXPECT_EQ(q["state"], "last");
  EXPECT_EQ(q["code"], "x y");
  EXPECT_EQ(q["flag"], "");
  EXPECT_EQ(q["e"], "\xC3\xB1");
}

TEST(Callback, ClassifiesEveryKindOfRequest) {
  using K = CallbackOutcome::Kind;
  struct Case {
    const char* method;
    const char* target;
    K kind;
    const char* code;
  };
  // A request that is not a GET for exactly /callback is NotFound even with a good state. With a
  // missing or different state it is WrongState although a code is there. With the right state, an
  // error parameter outweighs a code, and an absent or empty code is Refused too.
  const std::vector<Case> cases = {
      {"GET", "/callback?code=c1&state=S", K::Code, "c1"},
      {"GET", "/callback?state=s&code=c1", K::WrongState, ""},  // case matters
      {"GET", "/callback?code=c1", K::WrongState, ""},
      {"GET", "/callback?state=x&code=c1&state=S", K::Code, "c1"},  // the last state counts
      {"GET", "/callback?state=S&error=access_denied&code=c1", K::Refused, ""},
      {"GET", "/callback?state=S&error=", K::Refused, ""},
      {"GET", "/callback?state=S&code=", K::Refused, ""},
      {"GET", "/callback?state=S", K::Refused, ""},
      {"POST", "/callback?code=c1&state=S", K::NotFound, ""},
      {"get", "/callback?code=c1&state=S", K::NotFound, ""},
      {"GET", "/favicon.ico", K::NotFound, ""},
      {"GET", "/callback/?code=c1&state=S", K::NotFound, ""},
      {"", "", K::NotFound, ""},  // nothing was sent: path "/"
  };
  for (const auto& c : cases) {
    auto out = classify_callback({c.method, c.target}, "S");
    EXPECT_EQ(out.kind, c.kind) << c.method << " " << c.target;
    // The code is handed over only with the Code outcome; in the others it stays empty even when
    // the request carried one.
    EXPECT_EQ(out.code, c.code) << c.target;
  }
}

TEST(CallbackPage, EscapesEveryTextAndHasTheFixedShape) {
  // Text that already looks escaped is escaped again, so &amp; shows up on the page as typed. The
  // apostrophe is left alone, which suits element text and double-quoted attributes but not
  // single-quoted ones.
  EXPECT_EQ(escape_html(R"(<b>"A" & 'B' &amp;</b>)"), "&lt;b&gt;&quot;A&quot; &amp; 'B' &amp;amp;&lt;/b&gt;");
  const std::string page = callback_page_html("Listo <ya>", "Vuelve a Kav & sigue");
  // The title goes in twice, as the document title and as the heading, and must be escaped in both
  // places.
  EXPECT_EQ(page,
            "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Listo &lt;ya&gt;</title>"
            "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"></head>"
            "<body style=\"font-family:system-ui,sans-serif;display:grid;place-items:center;min-height:90vh;margin:0\">"
            "<div style=\"text-align:center;max-width:28rem;padding:1rem\"><h1 style=\"font-size:1.4rem\">Listo "
            "&lt;ya&gt;</h1><p style=\"color:#555\">Vuelve a Kav &amp; sigue</p></div></body></html>");
  EXPECT_EQ(http_response_text("404 Not Found", ""),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  // The length counts bytes, not characters: this one letter takes two bytes in UTF-8.
  EXPECT_NE(http_response_text("200 OK", "\xC3\xB1").find("Content-Length: 2\r\n"), std::string::npos);
}

// The callback's request line is read with the base's decoder.
TEST(Utf8, InvalidSequencesAreReplaced) {
  EXPECT_EQ(utf8::make_valid("a\xC3\xB1"), "a\xC3\xB1");
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(utf8::make_valid("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A sequence that is cut short gives one replacement for all its bytes, whereas in the surrogate
  // below each of the three bytes is replaced by itself.
  EXPECT_EQ(utf8::make_valid("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8::make_valid("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogates are not UTF-8
}

TEST(Presence, WaitsDoubleUpToAMinute) {
  std::vector<long> waits;
  milliseconds w = kPresenceFirstWait;
  for (int i = 0; i < 8; ++i) {
    // The wait is recorded before it is advanced, so the first entry is kPresenceFirstWait.
    // Doubling 32 would give 64, which is capped at 60 and stays there.
    waits.push_back(duration_cast<seconds>(w).count());
    w = next_presence_wait(w);
  }
  EXPECT_EQ(waits, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60}));
}

TEST(Presence, DecidesOnStatusNumbersNotOnText) {
  struct Case {
    CommandError error;
    // The status of a refused event stream, handed over beside the error because an internal error
    // carries it only inside its text.
    std::optional<std::uint16_t> refused;
    bool absent;
    bool unauthorized;
  };
  // A status of 404 or 405 means absent and 401 means unauthorized, whether it comes from the
  // gateway's response or from the separate number. A 500 is neither, even with both numbers in
  // its body.
  const std::vector<Case> cases = {
      {CommandError::gateway_response(404, "x"), std::nullopt, true, false},
      {CommandError::gateway_response(405, "x"), std::nullopt, true, false},
      {CommandError::gateway_response(401, "x"), std::nullopt, false, true},
      {CommandError::unauthorized(), std::nullopt, false, true},
      {CommandError::internal("event source error: invalid status code: 404 Not Found"), 404, true, false},
      {CommandError::internal("event source error: invalid status code: 401 Unauthorized"), 401, false, true},
      // Numbers inside texts (a port, a body) decide nothing.
      {CommandError::gateway_unreachable("failed to connect to 127.0.0.1:4040"), std::nullopt, false, false},
      {CommandError::gateway_response(500, "upstream 404 and 401"), std::nullopt, false, false},
      {CommandError::internal("event source error: transport error: port 40105"), std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(es_endpoint_ausente(c.error, c.refused), c.absent) << c.error.message();
    EXPECT_EQ(es_no_autorizado(c.error, c.refused), c.unauthorized) << c.error.message();
  }
}

}  // namespace
}  // namespace kav
