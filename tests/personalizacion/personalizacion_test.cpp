// Account and personalisation commands against the fake agent: what each sends, the
// answers that stand for a missing feature, the activity query, the logo upload and the
// current plan worked out from the profile.
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "core/credentials.hpp"
#include "platform/keyring.hpp"

#include "agent_command_test.hpp"
#include "commands/personalizacion.hpp"
#include "fake_agent_personalizacion.hpp"
#include "gateway/log_capture.hpp"

namespace kav::test {
namespace {

// The log name that LogCapture listens to in the tests on warnings. It has to be the name the
// commands log under, or the counts of expected warnings would stay at zero.
constexpr const char* kLogTarget = "ostrel_desktop_lib::commands::personalizacion";

// Commands run by name against a fake agent whose backend stores what is saved, so a later read
// shows the effect of a write. A test changes the answers either with absent(), which makes a path
// fail with a status, or with agent->on(), which replaces one route. Files made for the logo tests
// are remembered and removed at the end.
class PersonalizacionTest : public AgentCommandTest {
 protected:
  void SetUp() override {
    agent = std::make_unique<FakeAgent>();
    install_gateway_routes(*agent);
    backend = install_personalizacion_routes_with_backend(*agent, true);
    app = std::make_unique<TestApp>(agent.get());
    dispatcher = std::make_unique<Dispatcher>(app->state);
    register_personalizacion_commands(*dispatcher);
  }
  // The path keeps failing with this status until it is set again or its route is replaced.
  void absent(const std::string& path, int status) {
    std::lock_guard l(backend->mu);
    backend->absent[path] = status;
  }
  // Returns path and query of the single matching request. The check is an EXPECT because gtest's
  // ASSERT macros cannot be used in a function that returns a value; the empty string avoids
  // reading the first item of an empty list.
  std::string only_target(const std::string& method, const std::string& path) {
    auto sent = agent->requests(method, path);
    EXPECT_EQ(sent.size(), 1u) << path;
    return sent.empty() ? "" : sent[0].target();
  }
  std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
    auto p = std::filesystem::path(::testing::TempDir()) / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is used. Binary mode keeps the bytes as given.
    std::ofstream(p, std::ios::binary) << bytes;
    files.push_back(p);
    return p;
  }
  void TearDown() override {
    // Removing a file that is already gone is not an error for this call.
    for (auto& f : files) std::filesystem::remove(f);
    // Overriding TearDown replaces the base version, so it has to be called by hand.
    AgentCommandTest::TearDown();
  }

  std::shared_ptr<FakePersonalizacionBackend> backend;
  std::vector<std::filesystem::path> files;
};

TEST_F(PersonalizacionTest, ReadsAndWritesPassTheServersJsonThrough) {
  EXPECT_EQ(ok("leer_yo"), Json({{"nombre", "Ana García"}, {"usuario", "ana.garcia"}, {"rol", "owner"}}));
  EXPECT_EQ(ok("get_personalizacion")["datos"]["identidad"]["empresa"], "Óptica Núñez");
  EXPECT_EQ(ok("get_personalizacion")["disponible"], true);

  // The name is trimmed (Unicode blanks too); an empty one is sent as it is.
  EXPECT_EQ(ok("guardar_mi_nombre", {{"nombre", "\u00a0 Ana G. \n"}})["nombre"], "Ana G.");
  // Looks at the body sent, not just the answer, so the trimming is known to happen in the command
  // and not on the server.
  EXPECT_EQ(agent->requests("POST", "/kav/yo/nombre").at(0).body, R"({"nombre":"Ana G."})");
  EXPECT_EQ(ok("leer_yo")["nombre"], "Ana G.");
  (void)ok("guardar_mi_nombre", {{"nombre", "   "}});
  // The second request, after the one that carried the trimmed name.
  EXPECT_EQ(agent->requests("POST", "/kav/yo/nombre").at(1).body, R"({"nombre":""})");

  const Json prefs = {{"tono", "formal"}, {"firma", {{"activa", true}}}};
  EXPECT_EQ(ok("guardar_preferencias", {{"preferencias", prefs}})["preferencias"], prefs);
  // The preferences are the body themselves, with no "preferencias" member around them, and the
  // nested object arrives whole.
  EXPECT_EQ(agent->requests("POST", "/kav/preferencias").at(0).json(), prefs);
  const Json ident = {{"nombre_asistente", "Lúa"}};
  EXPECT_EQ(ok("guardar_identidad", {{"identidad", ident}})["identidad"], ident);
  // Read back through another command, to show that the identity was stored and not merely echoed.
  EXPECT_EQ(ok("get_personalizacion")["datos"]["identidad"], ident);

  // The language travels form-encoded.
  EXPECT_EQ(ok("leer_aviso_equipo", {{"idioma", "ca-valencia"}})["idioma"], "ca-valencia");
  (void)ok("leer_aviso_equipo", {{"idioma", "es ES/ñ"}});
  auto avisos = agent->requests("GET", "/kav/aviso-equipo");
  ASSERT_EQ(avisos.size(), 2u);
  // A space becomes "+", the slash %2F, and "ñ" its two UTF-8 bytes, %C3%B1.
  EXPECT_EQ(avisos[1].query, "idioma=es+ES%2F%C3%B1");
  EXPECT_EQ(ok("aceptar_aviso_equipo", {{"version", "2026-11"}}), Json({{"ok", true}}));
  EXPECT_EQ(agent->requests("POST", "/kav/aviso-equipo/aceptar").at(0).body, R"({"version":"2026-11"})");
  EXPECT_EQ(fails("aceptar_aviso_equipo", {{"version", "2020-01"}})["kind"], "gateway_response");
}

// Both commands read the same profile and treat it differently: the quota is handed on whatever
// its type, so 0 stays 0, while the routine limits must be an object or the answer is null. A
// profile that is refused with 403, or missing, gives null for both.
TEST_F(PersonalizacionTest, QuotaAndRoutineLimitsComeFromTheProfile) {
  struct Case {
    const char* what;
    Reply reply;
    Json cuota;
    Json rutinas;
  } cases[] = {
      {"seeded", Reply::json({{"cuota", {{"porcentaje", 81}}}, {"rutinas", {{"maximo", 10}}}}),
       {{"porcentaje", 81}}, {{"maximo", 10}}},
      {"zero quota", Reply::json({{"cuota", 0}}), 0, nullptr},
      {"null quota", Reply::json({{"cuota", nullptr}}), nullptr, nullptr},
      {"empty profile", Reply::json(Json::object()), nullptr, nullptr},
      {"routines not an object", Reply::json({{"rutinas", {1, 2}}}), nullptr, nullptr},
      {"profile not an object", Reply::json(Json::array({1})), nullptr, nullptr},
      {"403", Reply::json({{"detail", "solo titulares"}}, 403), nullptr, nullptr},
      {"404", Reply::json({{"detail", "Not Found"}}, 404), nullptr, nullptr},
      {"405", Reply::json({{"detail", "Method Not Allowed"}}, 405), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set once per case and used by both commands below.
    agent->on(Role::Dashboard, "GET", "/kav/perfil", c.reply);
    EXPECT_EQ(ok("leer_cuota"), c.cuota);
    EXPECT_EQ(ok("leer_topes_rutinas"), c.rutinas);
  }
  // These are real failures and must not be mistaken for a profile without limits.
  for (int status : {401, 500}) {
    agent->on(Role::Dashboard, "GET", "/kav/perfil", Reply::json({{"detail", "x"}}, status));
    EXPECT_EQ(fails("leer_cuota")["kind"], status == 401 ? "unauthorized" : "gateway_response");
    EXPECT_EQ(fails("leer_topes_rutinas")["kind"], status == 401 ? "unauthorized" : "gateway_response");
  }
}

TEST_F(PersonalizacionTest, MissingFeaturesAnswerNullOrUnavailable) {
  for (const char* path : {"/kav/yo", "/kav/personalizacion", "/kav/aviso-equipo", "/kav/actividad", "/kav/planes"})
    absent(path, 404);
  EXPECT_EQ(ok("leer_yo"), Json(nullptr));
  EXPECT_EQ(ok("leer_aviso_equipo", {{"idioma", "es"}}), Json(nullptr));
  EXPECT_EQ(ok("leer_actividad"), Json(nullptr));
  EXPECT_EQ(ok("leer_planes"), Json(nullptr));
  // Without a catalogue there is nothing to complete, so the profile is not even asked for.
  EXPECT_EQ(agent->count("GET", "/kav/perfil"), 0u) << "no catalogue, no inference";
  {
    // The capture lives only in this block, so the warnings provoked further down are counted by
    // captures of their own.
    LogCapture log{kLogTarget};
    EXPECT_EQ(ok("get_personalizacion"), Json({{"disponible", false}}));
    EXPECT_EQ(ok("get_personalizacion").dump(), R"({"disponible":false})") << "no datos member at all";
    EXPECT_TRUE(log.lines().empty()) << "an absent feature is not worth a warning";
  }
  // 403 is an absence for the profile only.
  absent("/kav/yo", 403);
  EXPECT_EQ(fails("leer_yo")["kind"], "gateway_response");

  // Personalisation: other failures are logged and unavailable, but a lost sign-in is not.
  {
    LogCapture log{kLogTarget};
    agent->on(Role::Dashboard, "GET", "/kav/personalizacion", Reply::json({{"detail", "boom"}}, 500));
    EXPECT_EQ(ok("get_personalizacion"), Json({{"disponible", false}}));
    // Exactly one warning, with the status in it, because the caller sees just "unavailable" and
    // cannot tell why.
    EXPECT_EQ(log.count(spdlog::level::warn, "personalización no disponible: gateway returned 500"), 1);
  }
  agent->on(Role::Dashboard, "GET", "/kav/personalizacion", Reply::json({{"detail", "login"}}, 401));
  EXPECT_EQ(fails("get_personalizacion"), Json({{"kind", "unauthorized"}, {"message", "authentication required"}}));

  // Writes never absorb a failure.
  agent->on(Role::Dashboard, "POST", "/kav/preferencias", Reply::json({{"detail", "Not Found"}}, 404));
  // The same 404 that means "no such feature" on a read is an error here, or the user would
  // believe the preferences had been saved.
  EXPECT_EQ(fails("guardar_preferencias", {{"preferencias", Json::object()}})["kind"], "gateway_response");

  LogCapture log{kLogTarget};
  agent->stop();
  // An agent that cannot be reached counts as unavailable as well, but it leaves a warning, unlike
  // the plain 404 above.
  EXPECT_EQ(ok("get_personalizacion"), Json({{"disponible", false}}));
  EXPECT_EQ(log.count(spdlog::level::warn, "personalización no disponible: gateway is not reachable"), 1);
}

TEST_F(PersonalizacionTest, ActivityQueryIsClampedAndFiltered) {
  // The limit defaults to 50 and is held between 1 and 200, so 0 becomes 1 and 500 becomes 200. A
  // type with other characters is left out of the query and does not fail the call; "x&admin=1"
  // therefore cannot add a parameter. The order is fixed: limite, cursor, tipo.
  struct Case {
    Json args;
    std::string query;
  } cases[] = {
      {Json::object(), "limite=50"},
      {{{"limite", 0}}, "limite=1"},
      {{{"limite", 200}}, "limite=200"},
      {{{"limite", 500}}, "limite=200"},
      {{{"limite", 4294967295u}}, "limite=200"},
      {{{"limite", nullptr}, {"cursor", nullptr}, {"tipo", nullptr}}, "limite=50"},
      {{{"cursor", -5}, {"tipo", "mensajes"}}, "limite=50&cursor=-5&tipo=mensajes"},
      {{{"cursor", 0}, {"tipo", "accion_externa"}}, "limite=50&cursor=0&tipo=accion_externa"},
      {{{"tipo", "Mensajes"}}, "limite=50"},
      {{{"tipo", "a-b"}}, "limite=50"},
      {{{"tipo", ""}}, "limite=50"},
      {{{"tipo", "x&admin=1"}}, "limite=50"},
      {{{"tipo", "ñ"}}, "limite=50"},
  };
  for (const auto& c : cases) {
    // only_target expects a single request, so those of earlier cases have to go.
    agent->clear_log();
    (void)ok("leer_actividad", c.args);
    EXPECT_EQ(only_target("GET", "/kav/actividad"), "/kav/actividad?" + c.query) << c.args.dump();
  }
  // Out-of-range or mistyped arguments are refused before anything is sent.
  agent->clear_log();
  // 4294967296 is one more than 32 unsigned bits can hold and is refused, while 4294967295 above
  // still fits and is only clamped.
  for (const Json& args : {Json{{"limite", -1}}, Json{{"limite", 4294967296u}}, Json{{"limite", 2.5}},
                           Json{{"cursor", "3"}}, Json{{"tipo", 7}}})
    EXPECT_TRUE(fails("leer_actividad", args).is_string()) << "the framework's refusal: " << args.dump();
  EXPECT_EQ(agent->count("GET", "/kav/actividad"), 0u);

  // Pages follow "siguiente" until the last one, which has none.
  const Json first = ok("leer_actividad", {{"limite", 4}});
  EXPECT_EQ(first["eventos"].size(), 4u);
  const Json second = ok("leer_actividad", {{"limite", 4}, {"cursor", first["siguiente"]}});
  EXPECT_EQ(second["eventos"].size(), 2u);
  EXPECT_FALSE(second.contains("siguiente"));
  // The command only passes the type on; choosing the events is done by the fake server.
  EXPECT_EQ(ok("leer_actividad", {{"tipo", "accion_externa"}})["eventos"].size(), 1u);
}

TEST_F(PersonalizacionTest, LogoIsSentAsRawBytesWithTheRightExtensionsOnly) {
  // As the window does when the user picks the file in its dialog: usable once.
  auto picked = [&](const auto& path) {
    const std::string text = std::filesystem::path(path).string();
    // Each grant covers one use, so picked() is called again for every upload, even of the same
    // file.
    app->services->path_grants->grant("main", text);
    return text;
  };
  // The length is given because the text contains NUL bytes, at which a plain literal would end:
  // eight bytes of signature, four of length and four letters make 16.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // The upper-case extension is deliberate: it has to be accepted like "png".
  const auto png = write_file("marca.PNG", bytes);
  const Json answer = ok("subir_logo", {{"ruta", picked(png.string())}});
  EXPECT_EQ(answer["url"], "/kav/branding/logo.png");
  {
    std::lock_guard l(backend->mu);
    EXPECT_EQ(backend->logo, bytes) << "every byte, NULs included";
    // Raw bytes, not a form and not an image type, whatever the extension is.
    EXPECT_EQ(backend->logo_content_type, "application/octet-stream");
  }
  EXPECT_EQ(agent->requests("POST", "/kav/branding/logo").at(0).header("Cookie"), std::string(kFakeSessionCookie));

  // Refused before the file is read: wrong or missing extension (none of these exists).
  agent->clear_log();
  const Json wrong = {{"kind", "invalid_config"}, {"message", "invalid configuration: el logo tiene que ser png, jpg o webp"}};
  // A name that is only ".png" has no extension, the last dot decides in "marca.png.svg", and a
  // dot in a folder name does not count.
  for (const char* ruta : {"/nada/marca.gif", "/nada/marca", "/nada/.png", "/nada/marca.png.svg", "/nada.png/marca"})
    EXPECT_EQ(fails("subir_logo", {{"ruta", picked(ruta)}}), wrong) << ruta;
  // An accepted name that cannot be read says which and why.
  EXPECT_EQ(fails("subir_logo", {{"ruta", picked("/nada/marca.webp")}}),
            Json({{"kind", "invalid_config"},
                  {"message", "invalid configuration: no se pudo leer /nada/marca.webp: No such file or directory"}}));
  // Counts from the clear_log above, so the successful upload at the start is not included.
  EXPECT_EQ(agent->count("POST", "/kav/branding/logo"), 0u);

  // The content is not an image at all: the command goes by the extension and leaves the bytes to
  // the server.
  const auto jpg = write_file("marca.jpeg", "jpeg");
  struct Case {
    Reply reply;
    // Null marks the case where a 200 has an unreadable body. The end of that message comes from
    // the parser, so only its beginning is checked.
    Json expected;
  } cases[] = {
      {Reply::text("no es json", "text/plain", 200), nullptr},
      {Reply::json({{"detail", "login"}}, 401), {{"kind", "unauthorized"}, {"message", "authentication required"}}},
      {Reply::text("demasiado grande", "text/plain", 413),
       {{"kind", "gateway_response"}, {"message", "gateway returned 413: demasiado grande"}}},
  };
  for (const auto& c : cases) {
    agent->on(Role::Dashboard, "POST", "/kav/branding/logo", c.reply);
    const Json e = fails("subir_logo", {{"ruta", picked(jpg.string())}});
    if (c.expected.is_null()) {
      EXPECT_EQ(e["kind"], "internal");
      EXPECT_NE(e["message"].get<std::string>().find("respuesta ilegible: "), std::string::npos) << e.dump();
    } else {
      EXPECT_EQ(e, c.expected);
    }
  }
  EXPECT_EQ(agent->count("POST", "/kav/branding/logo"), 3u) << "sent once each, no retry";
  agent->stop();
  EXPECT_EQ(fails("subir_logo", {{"ruta", picked(jpg.string())}})["kind"], "gateway_unreachable");
}

// A store that runs `on_read` when one entry is read: the moment between the logo's
// measure and its upload (the request reads the session cookie).
class KeyringWithHook final : public Keyring {
 public:
  KeyringWithHook(std::shared_ptr<Keyring> inner, std::string entry, std::function<void()> on_read)
      : inner_(std::move(inner)), entry_(std::move(entry)), on_read_(std::move(on_read)) {}
  std::optional<std::string> read(const std::string& entry) override {
    // The exchange empties on_read_ before the hook runs, so it runs at most once, even if it
    // reads the same entry itself. It runs ahead of the real read, which then goes on as usual.
    if (entry == entry_ && on_read_) std::exchange(on_read_, nullptr)();
    return inner_->read(entry);
  }
  void write(const std::string& entry, const std::string& value) override { inner_->write(entry, value); }
  void remove(const std::string& entry) override { inner_->remove(entry); }

 private:
  std::shared_ptr<Keyring> inner_;
  std::string entry_;
  std::function<void()> on_read_;
};

// The length is announced from the file's size: a file that shrinks before its bytes
// are all read ends the upload with a clear error, never a body shorter than announced.
TEST_F(PersonalizacionTest, ALogoThatShrinksWhileSentEndsTheUploadWithAClearError) {
  // 256 KiB are measured and then cut to 1000 bytes, so the upload runs out of file long before
  // the announced length.
  const std::string bytes(256 * 1024, 'L');
  const auto png = write_file("encoge.png", bytes);
  // Put in place after SetUp, around the app's own store, so the session is still found. The
  // lambda refers to the local png, which works because the hook is used up during the upload
  // below.
  app->services->keyring = std::make_shared<KeyringWithHook>(
      app->keyring, kKeyringSessionCookie, [&] { std::filesystem::resize_file(png, 1000); });
  app->services->path_grants->grant("main", png.string());
  EXPECT_EQ(fails("subir_logo", {{"ruta", png.string()}}),
            Json({{"kind", "invalid_config"},
                  {"message", "invalid configuration: no se pudo leer " + png.string() +
                                  ": el archivo se acort\u00f3 mientras se enviaba"}}));
  std::lock_guard l(backend->mu);
  // A broken-off body must not be stored as a shorter logo.
  EXPECT_TRUE(backend->logo.empty()) << "the agent took " << backend->logo.size() << " bytes as the logo";
}

TEST(LogoExtension, IsTheLowerCasedTextAfterTheLastDotOfTheName) {
  // Only the part after the last separator counts, and there the text after the last dot. A
  // leading dot, a trailing dot or bytes that are not valid UTF-8 give an empty extension. "gif"
  // and "svg" are recognised as extensions but are not on the accepted list.
  struct Case {
    const char* ruta;
    const char* ext;
    bool accepted;
  } cases[] = {
      {"/a/marca.PNG", "png", true},   {"C:\\logos\\marca.JpG", "jpg", true}, {"marca.jpeg", "jpeg", true},
      {"x.tar.webp", "webp", true},    {".webp", "", false},                 {"/a/marca", "", false},
      {"/a.b/marca", "", false},       {"marca.", "", false},                {"marca.gif", "gif", false},
      {"marca.p\xffng", "", false},    {"marca.svg", "svg", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extension_de_logo(c.ruta), c.ext) << c.ruta;
    EXPECT_EQ(es_extension_de_logo(extension_de_logo(c.ruta)), c.accepted) << c.ruta;
  }
}

TEST_F(PersonalizacionTest, CurrentPlanIsFilledInFromTheProfile) {
  // Seeded: no plan in the profile, five seats and a 4,000,000-token limit.
  Json planes = ok("leer_planes");
  // The catalogue has no current plan, so the command reads the profile and puts the matching plan
  // in.
  EXPECT_EQ(planes["actual"], Json({{"plan", "equipo"}}));
  EXPECT_EQ(planes["planes"].size(), 3u);

  // A catalogue that names its plan (even an empty one) is not second-guessed.
  for (const Json& actual : {Json{{"plan", "solo"}}, Json{{"plan", ""}}}) {
    // Starts the count of profile requests again for each catalogue.
    agent->clear_log();
    agent->on(Role::Dashboard, "GET", "/kav/planes", Reply::json({{"actual", actual}, {"planes", Json::array()}}));
    EXPECT_EQ(ok("leer_planes")["actual"], actual);
    EXPECT_EQ(agent->count("GET", "/kav/perfil"), 0u);
  }
  // Whatever the profile request does, the catalogue comes back.
  const Json catalogo = {{"actual", {{"plan", 3}}}, {"planes", Json::array()}};
  agent->on(Role::Dashboard, "GET", "/kav/planes", Reply::json(catalogo));
  for (int status : {401, 403, 500}) {
    agent->on(Role::Dashboard, "GET", "/kav/perfil", Reply::json({{"detail", "x"}}, status));
    EXPECT_EQ(ok("leer_planes"), catalogo) << status;
  }
  agent->on(Role::Dashboard, "GET", "/kav/perfil", Reply::json({{"plan", "pro"}}));
  EXPECT_EQ(ok("leer_planes")["actual"], Json({{"plan", "pro"}})) << "a non-text plan is replaced";

  // The profile route set above still answers "pro". A null catalogue becomes an object that holds
  // just the current plan.
  agent->on(Role::Dashboard, "GET", "/kav/planes", Reply::json(nullptr));
  EXPECT_EQ(ok("leer_planes"), Json({{"actual", {{"plan", "pro"}}}}));
  agent->on(Role::Dashboard, "GET", "/kav/planes", Reply::json(Json::array({1})));
  // An array has no place for a current plan and comes back as it is.
  EXPECT_EQ(ok("leer_planes"), Json::array({1}));
  agent->on(Role::Dashboard, "GET", "/kav/planes", Reply::json({{"detail", "Method Not Allowed"}}, 405));
  EXPECT_EQ(ok("leer_planes"), Json(nullptr));
  agent->on(Role::Dashboard, "GET", "/kav/planes", Reply::json({{"detail", "x"}}, 500));
  // A missing catalogue gives null, but a failing one is an error, unlike a failing profile.
  EXPECT_EQ(fails("leer_planes")["kind"], "gateway_response");
}

TEST(PlanInference, MatchesSeatsAndTokenQuota) {
  // Builds one catalogue entry; a null slug or token quota leaves that key out, which is how the
  // cases describe incomplete plans.
  auto p = [](Json slug, Json plazas, Json tokens) {
    Json o = {{"plazas", plazas}};
    if (!slug.is_null()) o["slug"] = slug;
    if (!tokens.is_null()) o["cuota_tokens"] = tokens;
    return o;
  };
  // Five seats with a limit of 1000 tokens; the next profile has the same seats and no limit.
  const Json cinco_mil = {{"plazas", {{"contratadas", 5}}}, {"cuota", {{"limite", 1000}}}};
  const Json cinco = {{"plazas", {{"contratadas", 5}}}};
  struct Case {
    const char* what;
    Json planes;
    Json perfil;
    // No value means that no plan was decided on; an empty text is a real match with an empty
    // slug.
    std::optional<std::string> slug;
  } cases[] = {
      {"seats and tokens pick one", {p("a", 5, 1000), p("b", 5, 2000)}, cinco_mil, "a"},
      {"two alike are ambiguous", {p("a", 5, 1000), p("b", 5, 1000)}, cinco_mil, std::nullopt},
      {"no limit: every plan of the seats", {p("a", 5, 1000), p("b", 5, 2000)}, cinco, std::nullopt},
      {"no limit, one plan of the seats", {p("a", 5, 1000), p("b", 3, 2000)}, cinco, "a"},
      {"no match", {p("a", 4, 1000)}, cinco_mil, std::nullopt},
      {"empty slug counts", {p("", 5, 1000)}, cinco_mil, ""},
      {"slug not text", {p(7, 5, 1000)}, cinco_mil, std::nullopt},
      {"no slug", {p(nullptr, 5, 1000)}, cinco_mil, std::nullopt},
      {"fractional seats are not integers", {p("a", 5.0, 1000)}, cinco_mil, std::nullopt},
      {"plan without tokens when the profile has a limit", {p("a", 5, nullptr)}, cinco_mil, std::nullopt},
      {"non-objects skipped", {1, "x", p("a", 5, 1000)}, cinco_mil, "a"},
      {"seats not an integer", {p("a", 5, 1000)}, {{"plazas", {{"contratadas", "5"}}}}, std::nullopt},
      {"a limit that is not an integer is unknown", {p("a", 5, 1000)},
       {{"plazas", {{"contratadas", 5}}}, {"cuota", {{"limite", 1000.5}}}}, "a"},
      {"the profile's own plan wins", {p("a", 5, 1000)}, {{"plan", "pro"}, {"plazas", {{"contratadas", 9}}}}, "pro"},
      {"an empty profile plan is ignored", {p("a", 5, 1000)},
       {{"plan", ""}, {"plazas", {{"contratadas", 5}}}, {"cuota", {{"limite", 1000}}}}, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_actual_desde_perfil(Json{{"planes", c.planes}}, c.perfil), c.slug) << c.what;
  }
  // Here "planes" is an object with a "plazas" member, not a list of plans.
  EXPECT_EQ(plan_actual_desde_perfil(Json{{"planes", {{"plazas", 5}}}}, cinco), std::nullopt) << "planes not an array";
  // The current plan replaces whatever "actual" held, and the other members stay.
  EXPECT_EQ(con_plan_actual(Json{{"actual", 1}, {"x", 2}}, "a"), Json({{"actual", {{"plan", "a"}}}, {"x", 2}}));
  // Something that is not an object is returned unchanged, as with the array catalogue above.
  EXPECT_EQ(con_plan_actual("texto", "a"), Json("texto"));
}

}  // namespace
}  // namespace kav::test
