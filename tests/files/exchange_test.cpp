// The exchange area over the fake agent's files API, and the multipart body it sends.
#include <gtest/gtest.h>

#include "files_fixture.hpp"
#include "commands/exchange.hpp"
#include "gateway/files_api.hpp"
#include "gateway/multipart.hpp"

namespace kav::test {
namespace {

using Exchange = ArchivosTest;

// The fixed boundary "B" makes the whole body predictable, so it can be compared byte for byte
// with a literal.
TEST(Multipart, LayoutIsFilePartThenPlainPathPartWithQuotedNames) {
  http::MultipartForm form("B");
  // The length is given because the content holds a NUL: built from the bare literal, the string
  // would stop after "a". The NUL and the trailing CR LF must go through unchanged, since content,
  // unlike a file name, is not escaped.
  std::string bytes("a\0b\r\n", 5);
  // A quote in the file name becomes %22 and CR LF becomes %0D%0A. Left raw, the quote would end
  // the filename value early and the line break would start a new header line.
  form.add_file_part("file", "ra\"ro\r\n.md", "text/markdown", bytes);
  form.add_text_part("path", "state/kav-exchange/notas/x.md");
  std::string expected = std::string("--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"ra%22ro%0D%0A.md\"\r\n") +
                         "Content-Type: text/markdown\r\n\r\n" + bytes + "\r\n" +
                         "--B\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\nstate/kav-exchange/notas/x.md\r\n" +
                         "--B--\r\n";
  EXPECT_EQ(form.size(), expected.size());
  // Building the string does not use up the form: the read loop below still gets every byte from
  // the start.
  EXPECT_EQ(form.to_string(), expected);
  // Read in small pieces, the same bytes come out; a rewind starts over.
  std::string pieces;
  // Three bytes is shorter than a delimiter or a header, so each of them is split over several
  // reads. A read that returns 0 marks the end and stops the loop.
  char buf[3];
  while (std::size_t n = form.read(buf, sizeof buf)) pieces.append(buf, n);
  EXPECT_EQ(pieces, expected);
  ASSERT_TRUE(form.rewind());
  EXPECT_EQ(form.to_string(), expected);
  EXPECT_EQ(form.content_type(), "multipart/form-data; boundary=B");
}

TEST(Multipart, MediaTypes) {
  for (const char* good : {"text/markdown", "application/octet-stream", "image/png; charset=x", "a/b+c"}) {
    EXPECT_TRUE(http::is_valid_media_type(good)) << good;
  }
  for (const char* bad : {"", "text", "/plain", "text/", "te xt/plain", "text/plain\r\nX-Evil: 1", "text/pl\"ain"}) {
    EXPECT_FALSE(http::is_valid_media_type(bad)) << bad;
    // The form applies the same rule by itself, so a caller that skips the check still cannot put
    // a bad type, such as one with a line break, into a part header.
    http::MultipartForm form;
    EXPECT_THROW(form.add_file_part("file", "x", bad, "x"), http::MultipartError) << bad;
  }
}

TEST(Multipart, RandomBoundaryPerForm) {
  http::MultipartForm a, b;
  EXPECT_NE(a.boundary(), b.boundary());
  EXPECT_GE(a.boundary().size(), 30u);
}

TEST(FilesApi, FormEncodingOfPaths) {
  EXPECT_EQ(form_urlencode("state/kav-exchange/notas"), "state%2Fkav-exchange%2Fnotas");
  // Form encoding, not plain percent encoding: a space turns into "+" and "~" into %7E, while "*",
  // "-", "." and "_" stay. The ñ is escaped byte by byte, C3 B1 giving %C3%B1.
  EXPECT_EQ(form_urlencode("a b~*-._\xC3\xB1"), "a+b%7E*-._%C3%B1");
  EXPECT_EQ(files_api::download_request_path("/opt/x"), "/api/files/download?path=%2Fopt%2Fx");
}

TEST(ExchangeRules, PathsAndDomains) {
  for (const char* bad : {"", "/a", "a/", "a//b", ".", "..", "a/./b", "a/../b", "../x", "a\\b", "\\"}) {
    // A try block rather than EXPECT_THROW, because the message is checked too: it must quote the
    // path exactly as it was given, even when empty.
    try {
      exchange::check_exchange_path(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message(), fmt::format("invalid configuration: invalid exchange path '{}'", bad));
    }
  }
  // Dots are refused only when a whole segment is "." or "..", so "..." and "c..d" are ordinary
  // names. Spaces, colons and non-ASCII letters are allowed as well.
  for (const char* good : {"a", "...", "a.b/c..d", "sub dir/ñandú: 1.md"}) {
    EXPECT_NO_THROW(exchange::check_exchange_path(good)) << good;
  }
  EXPECT_NO_THROW(exchange::check_exchange_domain("notas"));
  // The domain must match exactly, case included, and it is no path: "notas/.." is refused as an
  // unknown name.
  for (const char* bad : {"Notas", "NOTAS", "", "vault", "notas/.."}) {
    try {
      exchange::check_exchange_domain(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.message(), fmt::format("invalid configuration: unknown kav-exchange domain '{}'", bad));
    }
  }
}

TEST(ExchangeRules, StrictUtf8) {
  // No value means valid text. A leading byte order mark counts as valid.
  EXPECT_EQ(exchange::utf8_error("\xEF\xBB\xBFhola \xC3\xB1"), std::nullopt);
  EXPECT_EQ(exchange::utf8_error(""), std::nullopt);
  // The index is a zero-based byte offset: two good bytes come first, so the bad one is at 2.
  EXPECT_EQ(exchange::utf8_error("ab\xFF"), "invalid utf-8 sequence of 1 bytes from index 2");
  // C3 opens a two-byte sequence and the text ends there, which is reported as incomplete rather
  // than invalid.
  EXPECT_EQ(exchange::utf8_error("a\xC3"), "incomplete utf-8 byte sequence from index 1");
  EXPECT_EQ(exchange::utf8_error("\xED\xA0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");  // surrogate
  EXPECT_EQ(exchange::utf8_error("\xC0\xAF"), "invalid utf-8 sequence of 1 bytes from index 0");      // overlong
}

TEST_F(Exchange, WriteListReadCreateDeleteRoundTrip) {
  ok("create_exchange_folder", {{"domain", "notas"}, {"path", "proyectos"}});
  ok("write_exchange_file", {{"domain", "notas"}, {"path", "proyectos/plan del año.md"}, {"content", "# Plan\nñ"}});
  ok("write_exchange_file", {{"domain", "notas"}, {"path", "raíz.md"}, {"content", ""}});
  // These three go straight into the fake's store, without an upload, to try the listing's filter:
  // foto.png is no Markdown, MAYUS.MD has the suffix in the wrong case, and .md is nothing but the
  // suffix.
  files->put("state/kav-exchange/notas/foto.png", "png");
  files->put("state/kav-exchange/notas/MAYUS.MD", "x");
  files->put("state/kav-exchange/notas/.md", "x");

  auto upload = agent->requests("POST", "/api/files/upload-stream").front();
  ASSERT_EQ(upload.form.size(), 2u);
  EXPECT_TRUE(upload.header("Content-Type")->starts_with("multipart/form-data; boundary="));

  Json root = ok("list_exchange_entries", {{"domain", "notas"}});
  std::vector<std::string> names;
  for (const auto& e : root) names.push_back(e["name"]);
  // The folder comes first although it has no .md suffix, which is asked of files only. Of the
  // three files put directly, just .md gets through.
  EXPECT_EQ(names, (std::vector<std::string>{"proyectos", ".md", "raíz.md"}));
  // Comparing the dumped text also pins the key order and the explicit null for a folder's time.
  EXPECT_EQ(root[0].dump(), R"({"name":"proyectos","is_directory":true,"mtime":null})");
  EXPECT_TRUE(root[1]["mtime"].is_number());
  // With no path given, the query names the domain's folder itself, without a trailing slash.
  EXPECT_EQ(agent->requests("GET", "/api/files").back().query, "path=state%2Fkav-exchange%2Fnotas");

  Json sub = ok("list_exchange_entries", {{"domain", "notas"}, {"path", "proyectos"}});
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0]["name"], "plan del año.md");
  EXPECT_EQ(agent->requests("GET", "/api/files").back().query,
            "path=state%2Fkav-exchange%2Fnotas%2Fproyectos");

  EXPECT_EQ(ok("read_exchange_file", {{"domain", "notas"}, {"path", "proyectos/plan del año.md"}}), "# Plan\nñ");
  EXPECT_EQ(agent->requests("GET", "/api/files/download").back().query,
            "path=state%2Fkav-exchange%2Fnotas%2Fproyectos%2Fplan+del+a%C3%B1o.md");
  EXPECT_EQ(ok("read_exchange_file", {{"domain", "notas"}, {"path", "raíz.md"}}), "");

  ok("delete_exchange_entry", {{"domain", "notas"}, {"path", "proyectos"}});
  EXPECT_EQ(agent->requests("DELETE", "/api/files").back().json(),
            Json({{"path", "state/kav-exchange/notas/proyectos"}}));
  // The listing turns the 404 into an empty array, so a folder that does not exist looks like an
  // empty one.
  EXPECT_EQ(ok("list_exchange_entries", {{"domain", "notas"}, {"path", "proyectos"}}), Json::array());  // 404
}

// A name that holds a control character, a separator, or is "." or "..", could be neither
// shown as it is nor named back in a read: the listing leaves it out.
TEST_F(Exchange, ListingLeavesOutNamesThePageCouldNotShowOrNameBack) {
  Json entries = Json::array();
  // Only bien.md and carpeta are fit to list. The others include multi-byte cases a plain ASCII
  // check would miss: C2 85 is the control U+0085 and E2 80 A8 is the line separator U+2028.
  const std::vector<std::string> names = {"bien.md",     "con\nsalto.md", "esc\x1b[31m.md", std::string("nul\0.md", 7),
                                          "del\x7f.md", "c1\xc2\x85.md", "ls\xe2\x80\xa8.md", "a/b.md",
                                          "a\\b.md",   "..",             ".",              "carpeta",
                                          "tab\t"};
  // Names without .md are sent as folders, so that "..", "." or "tab\t" can be dropped only for
  // the name itself and not for a missing suffix.
  for (const auto& n : names) entries.push_back({{"name", n}, {"is_directory", !n.ends_with(".md")}, {"mtime", 1}});
  agent->on(Role::Dashboard, "GET", "/api/files", Reply::json({{"entries", entries}}));
  std::vector<std::string> listed;
  for (const auto& e : ok("list_exchange_entries", {{"domain", "notas"}})) listed.push_back(e["name"]);
  EXPECT_EQ(listed, (std::vector<std::string>{"bien.md", "carpeta"}));
}

TEST_F(Exchange, UploadSendsFileNameAndFullAgentPath) {
  ok("write_exchange_file", {{"domain", "notas"}, {"path", "sub/note"}, {"content", "hola"}});
  auto r = agent->requests("POST", "/api/files/upload-stream").back();
  std::map<std::string, RecordedRequest::FormPart> parts;
  for (const auto& p : r.form) parts[p.name] = p;
  // The file part carries just the last segment, while the path part carries the full agent path.
  EXPECT_EQ(parts["file"].file_name, "note");
  // The type is text/markdown even though "note" has no extension.
  EXPECT_EQ(parts["file"].content_type, "text/markdown");
  EXPECT_EQ(parts["file"].content, "hola");
  EXPECT_EQ(parts["path"].content, "state/kav-exchange/notas/sub/note");
  EXPECT_TRUE(parts["path"].content_type.empty());
  EXPECT_EQ(files->get("state/kav-exchange/notas/sub/note")->bytes, "hola");
}

TEST_F(Exchange, RefusedPathsAndDomainsSendNothing) {
  struct Case {
    const char* command;
    Json args;
  } cases[] = {
      {"list_exchange_entries", {{"domain", "notas"}, {"path", ""}}},
      {"list_exchange_entries", {{"domain", "Notas"}}},
      {"read_exchange_file", {{"domain", "notas"}, {"path", "../../../secrets/kav-vault.env"}}},
      {"read_exchange_file", {{"domain", "notas"}, {"path", "a/../../x"}}},
      {"write_exchange_file", {{"domain", "notas"}, {"path", "/etc/passwd"}, {"content", "x"}}},
      {"write_exchange_file", {{"domain", "notas"}, {"path", "..\\x"}, {"content", "x"}}},
      {"create_exchange_folder", {{"domain", "notas"}, {"path", "a//b"}}},
      {"delete_exchange_entry", {{"domain", "notas"}, {"path", "."}}},
      {"delete_exchange_entry", {{"domain", "vault"}, {"path", "x.md"}}},
  };
  // The first case differs from leaving the path out: an absent path lists the domain's root, an
  // empty one is refused.
  for (const auto& c : cases) {
    Json e = fails(c.command, c.args);
    EXPECT_EQ(e["kind"], "invalid_config") << c.args.dump();
  }
  // Each test starts with a new fake agent, so zero means that all nine cases were refused before
  // any files request went out.
  EXPECT_EQ(files_requests(), 0u);
}

TEST_F(Exchange, ServerAnswersBecomeTheRightErrors) {
  // E9 announces a three-byte sequence, but a space follows it, so the fault is that one byte, at
  // index 3 after "caf".
  files->put("state/kav-exchange/notas/latin1.md", "caf\xE9 con leche");
  Json bad = fails("read_exchange_file", {{"domain", "notas"}, {"path", "latin1.md"}});
  EXPECT_EQ(bad["kind"], "internal");
  EXPECT_EQ(bad["message"], "internal error: exchange file is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3");

  // Deleting what the server does not know: outside the listing, 404 is an error.
  Json gone = fails("delete_exchange_entry", {{"domain", "notas"}, {"path", "nada.md"}});
  EXPECT_EQ(gone["kind"], "gateway_response");
  EXPECT_EQ(gone["message"], R"(gateway returned 404: {"error":"File not found"})");

  agent->on(Role::Dashboard, "POST", "/api/files/mkdir", Reply::text("sesión caducada", "text/plain", 401));
  EXPECT_EQ(fails("create_exchange_folder", {{"domain", "notas"}, {"path", "x"}})["kind"], "unauthorized");

  // An answer of the wrong shape, whether in "entries" or at the top level, gives an empty list
  // and no error.
  agent->on(Role::Dashboard, "GET", "/api/files", Reply::json({{"entries", "no es una lista"}}));
  EXPECT_EQ(ok("list_exchange_entries", {{"domain", "notas"}}), Json::array());
  agent->on(Role::Dashboard, "GET", "/api/files", Reply::json(Json::array()));
  EXPECT_EQ(ok("list_exchange_entries", {{"domain", "notas"}}), Json::array());
  agent->on(Role::Dashboard, "GET", "/api/files",
            Reply::json({{"entries",
                          {{{"name", "d"}, {"is_directory", "true"}, {"mtime", 5}},
                           {{"name", 7}, {"is_directory", true}},
                           "x",
                           {{"name", "n.md"}, {"is_directory", false}, {"mtime", "ayer"}},
                           {{"name", "e.md"}, {"mtime", 12}}}}}));
  // Bad entries are dropped one by one. In "d" the string "true" does not count as a folder, and
  // as a file it lacks .md; the numeric name and the bare "x" go too. A time that is no number
  // becomes null, a missing is_directory means a file, and 12 comes out as 12.0.
  EXPECT_EQ(ok("list_exchange_entries", {{"domain", "notas"}}).dump(),
            R"([{"name":"n.md","is_directory":false,"mtime":null},{"name":"e.md","is_directory":false,"mtime":12.0}])");
  agent->on(Role::Dashboard, "GET", "/api/files", Reply::text("boom", "text/plain", 500));
  EXPECT_EQ(fails("list_exchange_entries", {{"domain", "notas"}})["message"], "gateway returned 500: boom");

  // A dropped connection on a sent-once request is a transport error, not a success.
  auto port = unused_local_port();
  // This stays last: once every group's dashboard points at the unused port, no later call in this
  // test could reach the fake agent.
  app->edit_config([&](AppConfig& c) {
    for (auto& g : c.gateway.groups) g.dashboard.port = static_cast<std::uint16_t>(port);
  });
  EXPECT_EQ(fails("write_exchange_file", {{"domain", "notas"}, {"path", "x.md"}, {"content", "x"}})["kind"],
            "gateway_unreachable");
}

}  // namespace
}  // namespace kav::test
