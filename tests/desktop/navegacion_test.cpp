// The tab address rule and the navigation guard of the application's own views.
#include <gtest/gtest.h>

#include "core/navegacion.hpp"

namespace n = kav::navegacion;

TEST(TabAddressRule, AcceptsOrdinaryPagesAndNormalisesThem) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
      {"HTTPS://Example.COM/Path", "https://example.com/Path"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"https://example.com:8443/x", "https://example.com:8443/x"},
      {"  https://example.com/  \n", "https://example.com/"},
      {"http://localhost/", "http://localhost/"},
      {"http://localhost:3000/app", "http://localhost:3000/app"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
  };
  for (const auto& c : cases) {
    auto a = n::validar_url_de_pestana(c.in);
    ASSERT_TRUE(a.has_value()) << c.in;
    EXPECT_EQ(a->text, c.out) << c.in;
  }
}

TEST(TabAddressRule, RefusesOtherSchemesAndTheProgramsOwnHosts) {
  const char* refused[] = {
      "ftp://example.com/",  "file:///etc/passwd",     "javascript:alert(1)",   "about:blank",
      "data:text/html,hi",   "kav://kav.localhost/",   "http://kav.localhost/", "http://kav.localhost./x",
      "http://KAV.LOCALHOST/", "http://asset.localhost/", "https://ipc.localhost/", "http://evil.localhost:9/",
      "not a url",           "",                       "https://",              "mailto:a@b.c",
  };
  for (const char* r : refused) EXPECT_FALSE(n::validar_url_de_pestana(r).has_value()) << r;
}

TEST(TabAddressRule, LengthLimitCountsTheTextAsGiven) {
  const std::string prefix = "https://example.com/";
  std::string exact = prefix + std::string(n::kMaxTabUrlBytes - prefix.size(), 'a');
  ASSERT_EQ(exact.size(), 2048u);
  EXPECT_TRUE(n::validar_url_de_pestana(exact).has_value());
  EXPECT_FALSE(n::validar_url_de_pestana(exact + "a").has_value());
  // Blanks count before trimming.
  EXPECT_FALSE(n::validar_url_de_pestana(" " + exact).has_value());
}

TEST(InternalAddress, NeedsAnInternalHostWithoutAPort) {
  auto check = [](const char* url) { return n::es_direccion_interna(*n::parse_address(url)); };
  EXPECT_TRUE(check("http://kav.localhost/index.html"));
  EXPECT_TRUE(check("http://ipc.localhost/x"));
  EXPECT_TRUE(check("https://asset.localhost/x"));
  EXPECT_TRUE(check("http://kav.localhost:80/"));  // the default port counts as none
  EXPECT_FALSE(check("http://kav.localhost:8080/"));
  EXPECT_FALSE(check("http://other.localhost/"));
  EXPECT_FALSE(check("http://localhost/"));
  EXPECT_FALSE(check("mailto:a@b.c"));
}

namespace {
n::Verdict judge(const char* label, const std::string& url, bool main_frame = true, bool gesture = true) {
  return n::guardia_de_navegacion(n::Navigation{label, url, main_frame, gesture});
}
}  // namespace

TEST(NavigationGuard, ApplicationViewsStayInsideTheInterface) {
  for (const char* label : {"main", "avatar-widget"}) {
    EXPECT_EQ(judge(label, "kav://kav.localhost/index.html").action, n::Action::Allow);
    EXPECT_EQ(judge(label, "kav://kav.localhost/index.html#/avatar-widget", true, false).action, n::Action::Allow);
    // The interface scheme under any other host, or with a port, is not the interface.
    EXPECT_EQ(judge(label, "kav://other.localhost/index.html").action, n::Action::Cancel);
    EXPECT_EQ(judge(label, "kav://kav.localhost:8080/index.html").action, n::Action::Cancel);
  }
}

TEST(NavigationGuard, LocalDocumentSchemesOnlyInsideFrames) {
  for (const char* url : {"about:blank", "about:srcdoc", "data:text/html,<b>x</b>", "blob:kav://kav.localhost/1-2"}) {
    EXPECT_EQ(judge("main", url, /*main_frame=*/false, false).action, n::Action::Allow) << url;
    auto top = judge("main", url, /*main_frame=*/true, true);
    EXPECT_EQ(top.action, n::Action::Cancel) << url;
    EXPECT_EQ(top.level, n::LogLevel::Warn);
  }
}

TEST(NavigationGuard, OutsideLinksGoToTheSystemOnlyAfterAGesture) {
  for (const char* url : {"https://example.com/", "http://example.com/x", "mailto:someone@example.com",
                          "tel:+34600000000", "http://kav.localhost:8080/"}) {
    auto clicked = judge("main", url, true, true);
    EXPECT_EQ(clicked.action, n::Action::OpenExternally) << url;
    EXPECT_EQ(clicked.level, n::LogLevel::Info);
    EXPECT_NE(clicked.message.find("navegación fuera de la interfaz cancelada en 'main'; se abre con el sistema ("),
              std::string::npos)
        << clicked.message;
    // A frame navigating by itself (a script, a refresh) never reaches the system.
    auto scripted = judge("main", url, false, false);
    EXPECT_EQ(scripted.action, n::Action::Cancel) << url;
    EXPECT_EQ(scripted.level, n::LogLevel::Warn);
  }
  EXPECT_EQ(judge("main", "https://example.com/").message,
            "navegación fuera de la interfaz cancelada en 'main'; se abre con el sistema (https://example.com/)");
}

// What a page puts in an address (a sign-in code, a token, a password, a person's address)
// does not reach the log; where it went does.
TEST(NavigationGuard, TheLogQuotesWhereANavigationWentAndNothingItCarried) {
  struct Case {
    const char* url;
    const char* logged;
  } cases[] = {
      {"https://example.com/callback?code=SECRETO&state=x", "https://example.com/callback\u2026"},
      {"https://example.com/a#access_token=SECRETO", "https://example.com/a\u2026"},
      {"https://ana:SECRETO@example.com/x", "https://example.com/x"},
      {"https://ana@example.com", "https://example.com/"},
      {"mailto:SECRETO@example.com?subject=hola", "mailto:\u2026"},
      {"tel:+34600000000", "tel:\u2026"},
  };
  for (const auto& c : cases) {
    auto v = judge("main", c.url);
    EXPECT_EQ(v.message, std::string("navegación fuera de la interfaz cancelada en 'main'; se abre con el sistema (") + c.logged + ")")
        << c.url;
    EXPECT_EQ(judge("main", c.url, true, false).message.find("SECRETO"), std::string::npos) << c.url;
  }
  const auto largo = judge("main", "https://example.com/" + std::string(5000, 'a')).message;
  EXPECT_LT(largo.size(), 400u);
}

TEST(NavigationGuard, InternalHostsOverTheWebSchemeAreBlocked) {
  auto v = judge("main", "http://kav.localhost/index.html");
  EXPECT_EQ(v.action, n::Action::Cancel);
  EXPECT_EQ(v.level, n::LogLevel::Warn);
}

TEST(NavigationGuard, EverythingElseIsBlockedWithAWarning) {
  struct Case {
    const char* url;
    const char* scheme;
  } cases[] = {{"file:///etc/passwd", "file"},
               {"javascript:alert(1)", "javascript"},
               {"ftp://example.com/", "ftp"},
               {"FILE:///tmp/x", "file"},
               {"chrome://settings", "chrome"}};
  for (const auto& c : cases) {
    auto v = judge("main", c.url);
    EXPECT_EQ(v.action, n::Action::Cancel) << c.url;
    EXPECT_EQ(v.level, n::LogLevel::Warn);
    EXPECT_EQ(v.message, std::string("navegación bloqueada a esquema '") + c.scheme + "'");
  }
  EXPECT_EQ(judge("main", "no scheme at all").action, n::Action::Cancel);
}

TEST(NavigationGuard, TabsFollowTheTabRuleSilently) {
  for (const char* label : {"nav-1", "nav-x", "nav-"}) {
    auto ok = judge(label, "https://example.com/");
    EXPECT_EQ(ok.action, n::Action::Allow) << label;
    for (const char* url : {"kav://kav.localhost/index.html", "mailto:a@b.c", "http://kav.localhost/", "file:///x"}) {
      auto v = judge(label, url);
      EXPECT_EQ(v.action, n::Action::Cancel) << label << " " << url;
      EXPECT_EQ(v.level, n::LogLevel::None);
    }
  }
  // "nav" alone is no tab.
  EXPECT_EQ(judge("nav", "https://example.com/").action, n::Action::OpenExternally);
}
