// The vault file's grammar, key map, grouping, rendering and the slug and line-break
// rules, as tables.
#include <gtest/gtest.h>

#include "commands/vault_file.hpp"
#include "core/command_error.hpp"

namespace kav::vault {
namespace {

// Checks the vault's text format from a single line up to a whole credential. parse_vault_line
// splits one line, parse_vault_text gathers lines into a KeyMap, group_vault_keys turns that map
// into the list of credentials, and render_vault writes it back as text. Writes go through
// apply_credential, which derives the key prefix from the name and edits the caller's map in
// place. Everything runs in memory, and the tests share no state.
TEST(VaultLine, Grammar) {
  using Entry = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    std::string line;
    Entry expected;
  } cases[] = {
      {"  KAV_X_NAME  =  Mail  ", std::make_pair("KAV_X_NAME", "Mail")},
      {"  # KAV_X_NAME=Mail", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"no equals sign", std::nullopt},
      {"KAV_X_ENDPOINT=https://a.example/v1?x=1&y=2", std::make_pair("KAV_X_ENDPOINT", "https://a.example/v1?x=1&y=2")},
      {"KAV_X_API=\"quoted # kept\"", std::make_pair("KAV_X_API", "\"quoted # kept\"")},
      {"=orphan", std::make_pair("", "orphan")},
      {"KAV_X_AUTH=", std::make_pair("KAV_X_AUTH", "")},
      {"KAV_X_NAME=Mail\r", std::make_pair("KAV_X_NAME", "Mail")},
      {"\u3000KAV_X_NAME\u00A0=\u2003Ñandú\u202F", std::make_pair("KAV_X_NAME", "Ñandú")},
  };
  // The split is at the first "=", so the endpoint keeps the "=" signs in its query. Quotes and
  // "#" inside a value are kept as text. A line starting with "=" gives an empty key, not nullopt.
  // Trimming covers Unicode spaces such as U+3000 as well as a trailing CR.
  for (const auto& c : cases) EXPECT_EQ(parse_vault_line(c.line), c.expected) << c.line;
}

TEST(VaultFile, MapGroupingAndRendering) {
  const std::string file =
      "# credentials\n\nKAV_X_NAME=Old\nKAV_X_NAME=Mail\nKAV_X_TYPE=api\nKAV_X_API=sk-1\nKAV_X_ENDPOINT=https://m\n"
      "KAV_X_AUTH=\nkav_y_name=ignored\nKAV_X_URL_NAME=Web\nKAV_X_URL_TYPE=login\nKAV_X_URL_USUARIO=ana\n"
      "KAV_X_URL_URL=https://l\n_NAME=Empty\n_TYPE=api\n_ENDPOINT=e\nKAV_a_NAME=lower\nKAV_a_TYPE=api\nKAV_a_ENDPOINT=z\n"
      "KAV_B_NAME=B\nKAV_B_TYPE=API\nKAV_B_ENDPOINT=z\nKAV_C_NAME=C\nKAV_C_TYPE=api\nKAV_C_API=k\n";
  std::string crlf;
  // Builds the same file with CRLF line ends, which must give an identical map.
  for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const KeyMap map = parse_vault_text(file);
  EXPECT_EQ(parse_vault_text(crlf), map);
  EXPECT_EQ(map.at("KAV_X_NAME"), "Mail") << "the last line wins";

  const Json list = group_vault_keys(map);
  // KAV_B is left out because its type "API" is not the exact lowercase "api", and KAV_C because
  // it has no endpoint. KAV_X_URL is a credential of its own, not the URL field of KAV_X. An AUTH
  // key with no value gives "", while a missing one gives null. Order follows the bytes of the
  // slug, so KAV_X_URL comes before KAV_a.
  const Json expected = Json::parse(R"([
    {"kind":"api","slug":"","name":"Empty","endpoint":"e","auth":null,"renew_on":null},
    {"kind":"api","slug":"KAV_X","name":"Mail","endpoint":"https://m","auth":"","renew_on":null},
    {"kind":"login","slug":"KAV_X_URL","name":"Web","username":"ana","login_url":"https://l","auth":null,"renew_on":null},
    {"kind":"api","slug":"KAV_a","name":"lower","endpoint":"z","auth":null,"renew_on":null}
  ])");
  EXPECT_EQ(list, expected);
  // The map does hold KAV_X_API, so grouping is the step that must drop the key.
  EXPECT_EQ(list.dump().find("sk-1"), std::string::npos);

  EXPECT_EQ(render_vault({}), "");
  EXPECT_EQ(render_vault({{"KAV_A_NAME", "A"}, {"KAV_A_TYPE", "api"}}), "KAV_A_NAME=A\nKAV_A_TYPE=api\n");
  const std::string rendered = render_vault(map);
  // The first rendering loses comments and overridden duplicates; from then on, parsing and
  // rendering must change nothing.
  EXPECT_EQ(render_vault(parse_vault_text(rendered)), rendered);
  EXPECT_EQ(group_vault_keys(parse_vault_text("# only\n\n  # comments\n")), Json::array());
}

TEST(VaultFile, SlugsFromNames) {
  struct Case {
    std::string name;
    std::string slug;
  } cases[] = {{"Mail token", "KAV_MAIL_TOKEN"}, {" kav-mail ", "KAV_MAIL"}, {"kav", "KAV_KAV"},
               {"Billing", "KAV_BILLING"},      {"kav billing", "KAV_BILLING"}, {"KAV_BILLING", "KAV_BILLING"},
               {"straße", "KAV_STRASSE"},       {"Élan", "KAV_LAN"},           {"__x__", "KAV_X"}};
  // A leading "kav" is dropped before KAV_ is added, so "Billing" and "kav billing" share one
  // slug, yet "kav" alone becomes KAV_KAV. "ß" turns into SS, while "É" is dropped, giving
  // KAV_LAN.
  for (const auto& c : cases) EXPECT_EQ(vault_prefix_from_name(c.name), c.slug) << c.name;
  // "ñ" has no character that survives into a slug, so it is refused just like an empty name.
  for (const char* bad : {"***", "   ", "", "ñ"}) {
    try {
      vault_prefix_from_name(bad);
      ADD_FAILURE() << bad;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.to_json()["message"], "invalid configuration: nombre de credencial vacío");
    }
  }
}

TEST(VaultFile, WritingReplacesTheWholeCredentialAndChecksLineBreaks) {
  // KAV_A_B is a separate credential whose keys also begin with KAV_A_, so removing keys by bare
  // prefix would destroy it.
  KeyMap map = parse_vault_text(
      "KAV_A_NAME=A\nKAV_A_TYPE=login\nKAV_A_USUARIO=u\nKAV_A_CLAVE=p\nKAV_A_URL=l\nKAV_A_AUTH=old\n"
      "KAV_A_B_NAME=AB\nKAV_A_B_TYPE=api\nKAV_A_B_ENDPOINT=e\n");
  VaultCredentialInput in;
  in.kind = "api";
  in.name = "a";
  in.api_key = "";
  in.endpoint = " https://x ";
  // The final newline is accepted because this field is trimmed before the line-break check; the
  // endpoint above keeps its spaces.
  in.renew_on = "  2027-01-01\n";
  EXPECT_EQ(apply_credential(map, in), "KAV_A");
  // The login's USUARIO, CLAVE and URL are gone, and so is the old AUTH, which the new input
  // leaves unset. The empty api_key is still written as a key with no value.
  EXPECT_EQ(render_vault(map),
            "KAV_A_API=\nKAV_A_B_ENDPOINT=e\nKAV_A_B_NAME=AB\nKAV_A_B_TYPE=api\nKAV_A_ENDPOINT= https://x \nKAV_A_NAME=a\n"
            "KAV_A_RENOVAR=2027-01-01\nKAV_A_TYPE=api\n");

  struct Bad {
    VaultCredentialInput in;
    std::string message;
  };
  // Starts from a valid kind and name, so each row spoils only the fields it sets.
  auto api = [](auto f) {
    VaultCredentialInput i;
    i.kind = "api";
    i.name = "N";
    f(i);
    return i;
  };
  auto login = [](auto f) {
    VaultCredentialInput i;
    i.kind = "login";
    i.name = "N";
    f(i);
    return i;
  };
  const std::string lb = "el campo '{}' no puede contener saltos de línea";
  // The first row breaks two fields and expects "API", which fixes the order: the key is checked
  // before the endpoint. Rows holding a NUL pass an explicit length, since a plain literal would
  // end at the NUL.
  Bad bad[] = {
      {api([](auto& i) { i.api_key = "a\nb"; i.endpoint = "x\ny"; }), "API"},
      {api([](auto& i) { i.endpoint = "x\ry"; }), "Endpoint"},
      {login([](auto& i) { i.username = "u\n"; }), "Usuario"},
      {login([](auto& i) { i.password = "p\r\n"; }), "Clave"},
      {login([](auto& i) { i.login_url = "\nl"; }), "URL"},
      {api([](auto& i) { i.auth = "basic\nx"; }), "Auth"},
      {api([](auto& i) { i.renew_on = "a\rb"; }), "Renovar"},
      {api([](auto& i) { i.name = "Two\nlines"; }), "Nombre"},
      // Line ends of readers that split on more than CR and LF, and a NUL that ends a
      // C reader's line: each would let one value write a second key.
      {api([](auto& i) { i.api_key = std::string("k\0KAV_LS_NAME=x", 15); }), "API"},
      {api([](auto& i) { i.endpoint = "x\u2028KAV_LS_NAME=x"; }), "Endpoint"},
      {login([](auto& i) { i.password = "p\u2029KAV_LS_NAME=x"; }), "Clave"},
      {login([](auto& i) { i.username = "u\u0085KAV_LS_NAME=x"; }), "Usuario"},
      {login([](auto& i) { i.login_url = "l\vKAV_LS_NAME=x"; }), "URL"},
      {api([](auto& i) { i.auth = "a\fKAV_LS_NAME=x"; }), "Auth"},
      {api([](auto& i) { i.renew_on = "a\x1eKAV_LS_NAME=x"; }), "Renovar"},
      {api([](auto& i) { i.name = std::string("N\0x", 3); }), "Nombre"},
      {api([](auto& i) { i.name = "N\u2028x"; }), "Nombre"},
  };
  for (const auto& b : bad) {
    KeyMap m;
    try {
      apply_credential(m, b.in);
      ADD_FAILURE() << b.message;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.to_json()["message"], "invalid configuration: el campo '" + b.message + "' no puede contener saltos de línea");
    }
    // A refused credential must leave the map untouched, so the checks have to finish before the
    // first key is written.
    EXPECT_TRUE(m.empty());
  }
  // Neighbours of the separators' bytes are ordinary text.
  for (const char* fine : {"\u2027\u202A\u00A0", "\u00C5\u0084", "tab\tok"}) {
    // U+2027 and U+202A share the lead bytes E2 80 with U+2028, and U+00C5 (C3 85) ends in the
    // same byte as U+0085 (C2 85). Matching single bytes instead of whole sequences would refuse
    // these values.
    KeyMap m;
    EXPECT_NO_THROW(apply_credential(m, api([&](auto& i) { i.api_key = fine; }))) << fine;
  }
  KeyMap m;
  // An auth of only spaces trims to nothing and then writes no key at all, unlike an empty
  // api_key.
  apply_credential(m, api([](auto& i) { i.auth = "   "; i.renew_on = "  basic  "; }));
  EXPECT_FALSE(m.contains("KAV_N_AUTH"));
  EXPECT_EQ(m.at("KAV_N_RENOVAR"), "basic");
}

TEST(VaultFile, CredentialInputReading) {
  EXPECT_EQ(read_credential_input(Json::parse(R"({"name":"n","endpoint":"e","api_key":"k","kind":"api","x":1})")).api_key, "k");
  // The reader accepts an empty name, because names are judged later when the slug is made. A null
  // auth reads as not given.
  const auto login = read_credential_input(
      Json::parse(R"({"kind":"login","name":"","username":"u","password":"p","login_url":"l","auth":null})"));
  EXPECT_EQ(login.password, "p");
  EXPECT_FALSE(login.auth);
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"name":"n","endpoint":"e","api_key":"k"})", "missing field `kind`"},
      {R"({"kind":"api","name":"n","endpoint":"e"})", "missing field `api_key`"},
      {R"({"kind":"login","name":"n","username":"u","password":"p"})", "missing field `login_url`"},
      {R"({"kind":"Login","name":"n"})", "unknown variant"},
  };
  // Kinds are matched exactly, so "Login" is an unknown variant. Only part of the message is
  // compared, leaving room for text around it.
  for (const auto& c : cases) {
    try {
      read_credential_input(Json::parse(c.json));
      ADD_FAILURE() << c.json;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kav::vault
