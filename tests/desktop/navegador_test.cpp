// The embedded browser's native rules and commands, against a tab host held in memory:
// label and placement rules, the order of the commands' checks and their codes, the
// tab handlers' events, the bounded wait for a page's reply, and capture cleaning.
#include <gtest/gtest.h>
#include <utility>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <thread>

#include "core/dispatcher.hpp"
#include "core/navegador.hpp"
#include "core/navegador_captura.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

using namespace std::chrono_literals;
namespace nav = navegador;

// Tabs as the framework would hold them: placement, visibility, address and the
// scripts they were asked to run. `responder` decides what a script answers.
class FakeTabs final : public TabHost {
 public:
  struct Tab {
    std::string url;
    TabPlacement lugar;
    bool visible = true;
    std::vector<std::string> acciones;
    std::pair<bool, bool> historia{false, false};
  };
  bool ventana = true;
  std::vector<std::string> ventanas{"main", "avatar-widget"};
  std::map<std::string, Tab> tabs;
  std::function<void(const std::string& script, ScriptReply)> responder =
      [](const std::string&, ScriptReply r) { r(std::string("\"\"")); };
  bool perfil_abierto = false;
  int borrados = 0;

  bool has_main_window() override { return ventana; }
  std::vector<std::string> web_view_labels() override {
    auto out = ventanas;
    for (auto& [l, t] : tabs) out.push_back(l);
    return out;
  }
  // Runs inside `open`, before the slot is taken: another open that got there first.
  std::function<void()> antes_de_abrir;
  void open(const std::string& label, const std::string& url, TabPlacement p, std::size_t max_tabs) override {
    if (antes_de_abrir) std::exchange(antes_de_abrir, nullptr)();
    if (tabs.count(label) != 0 || tabs.size() >= max_tabs) throw TabSlotTaken("the tab slot is taken");
    tabs[label] = Tab{url, p};
    perfil_abierto = true;
  }
  void place(const std::string& label, TabPlacement p) override { tab(label).lugar = p; }
  void set_visible(const std::string& label, bool v) override { tab(label).visible = v; }
  void navigate(const std::string& label, const std::string& url) override { tab(label).url = url; }
  void go_back(const std::string& label) override { tab(label).acciones.push_back("atras"); }
  void go_forward(const std::string& label) override { tab(label).acciones.push_back("adelante"); }
  void reload(const std::string& label) override { tab(label).acciones.push_back("recargar"); }
  void close(const std::string& label) override {
    tab(label);
    tabs.erase(label);
  }
  bool clear_browsing_data() override {
    if (!perfil_abierto) return false;
    ++borrados;
    return true;
  }
  void evaluate(const std::string& label, const std::string& script, ScriptReply reply) override {
    tab(label);
    responder(script, std::move(reply));
  }
  std::optional<std::string> current_uri(const std::string& label) override { return tab(label).url; }
  std::pair<bool, bool> history(const std::string& label) override { return tab(label).historia; }
  void focus(const std::string& label) override { tab(label); }

 private:
  Tab& tab(const std::string& label) {
    auto it = tabs.find(label);
    if (it == tabs.end()) throw std::runtime_error("the web view " + label + " is gone");
    return it->second;
  }
};

Json codigo(const char* c) { return Json{{"kind", "internal"}, {"message", std::string("internal error: ") + c}}; }

class NavegadorComandos : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.services->tabs = tabs_;
    dispatcher_ = std::make_unique<Dispatcher>(app_.state);
    register_all_commands(*dispatcher_);
  }
  Reply abrir(const std::string& label, const std::string& url = "https://example.com/") {
    return dispatcher_->call("navegador_abrir", Json{{"label", label}, {"url", url}, {"x", 10.5}, {"y", -10.5},
                                                     {"w", 520}, {"h", 700}});
  }
  Reply call(const std::string& name, Json args) { return dispatcher_->call(name, std::move(args)); }

  test::TestApp app_;
  std::shared_ptr<FakeTabs> tabs_ = std::make_shared<FakeTabs>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST(NavegadorReglas, TabLabels) {
  for (const char* si : {"nav-0", "nav-007", "nav-000123", "nav-999999"}) EXPECT_TRUE(nav::es_etiqueta_de_pestana(si)) << si;
  for (const char* no : {"nav-", "nav-1234567", "nav-1a", "NAV-1", "nav-\xd9\xa1", "main", "nav-x", " nav-1", "nav--1"})
    EXPECT_FALSE(nav::es_etiqueta_de_pestana(no)) << no;
}

TEST(NavegadorReglas, WireCoordinatesBecomeWholePixels) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct P {
    double in;
    std::int32_t out;
  } pos[] = {{10.5, 11}, {-10.5, -11}, {2.5, 3}, {-2.5, -3}, {2.4, 2}, {nan, 0}, {-1e12, INT32_MIN}, {1e12, INT32_MAX},
             {-INFINITY, INT32_MIN}};
  for (const auto& c : pos) EXPECT_EQ(nav::convertir_posicion(c.in), c.out) << c.in;
  struct S {
    double in;
    std::uint32_t out;
  } tam[] = {{0.2, 1}, {nan, 1}, {-5, 1}, {1, 1}, {1.5, 2}, {780.4, 780}, {1e12, UINT32_MAX}, {INFINITY, UINT32_MAX}};
  for (const auto& c : tam) EXPECT_EQ(nav::convertir_tamano(c.in), c.out) << c.in;
}

TEST_F(NavegadorComandos, OpenChecksLabelThenAddressThenLimitThenDuplicateThenWindow) {
  EXPECT_EQ(abrir("nav-1234567", "ftp://x/").value, codigo("navegador_etiqueta_invalida"));
  EXPECT_EQ(abrir("nav-1", "javascript:alert(1)").value, codigo("navegador_url_invalida"));
  EXPECT_EQ(abrir("main").value, codigo("navegador_etiqueta_invalida"));

  // The parsed address is what the tab gets, placed in whole physical pixels.
  ASSERT_EQ(abrir("nav-007", "  HTTPS://Example.COM:443  ").value, Json(nullptr));
  EXPECT_EQ(tabs_->tabs["nav-007"].url, "https://example.com/");
  EXPECT_EQ(tabs_->tabs["nav-007"].lugar.x, 11);
  EXPECT_EQ(tabs_->tabs["nav-007"].lugar.y, -11);

  // Opening an open label again leaves the tab untouched.
  EXPECT_EQ(abrir("nav-007", "https://other.example/").value, codigo("navegador_limite_de_pestanas"));
  EXPECT_EQ(tabs_->tabs["nav-007"].url, "https://example.com/");

  for (int i = 1; i <= 11; ++i) ASSERT_TRUE(abrir("nav-" + std::to_string(i)).ok) << i;
  EXPECT_EQ(tabs_->tabs.size(), 12u);
  EXPECT_EQ(abrir("nav-13").value, codigo("navegador_limite_de_pestanas"));
  ASSERT_TRUE(call("navegador_cerrar", Json{{"label", "nav-3"}}).ok);
  EXPECT_TRUE(abrir("nav-13").ok);

  tabs_->tabs.clear();
  tabs_->ventana = false;
  EXPECT_EQ(abrir("nav-1").value, codigo("navegador_sin_ventana"));
}

// Two opens at once both pass the count and the label check; the one that loses the slot at
// creation answers the limit's code, never the framework's text, and nothing is made for it.
TEST_F(NavegadorComandos, AnOpenThatLosesTheRaceForTheSlotAnswersTheLimitCode) {
  for (int i = 1; i <= 11; ++i) ASSERT_TRUE(abrir("nav-" + std::to_string(i)).ok) << i;
  tabs_->antes_de_abrir = [this] { tabs_->tabs["nav-50"] = {"https://example.com/", {}}; };
  EXPECT_EQ(abrir("nav-99").value, codigo("navegador_limite_de_pestanas"));
  EXPECT_EQ(tabs_->tabs.count("nav-99"), 0u);
  EXPECT_EQ(tabs_->tabs.size(), 12u);

  tabs_->tabs.clear();
  tabs_->antes_de_abrir = [this] { tabs_->tabs["nav-7"] = {"https://first.example/", {}}; };
  EXPECT_EQ(abrir("nav-7", "https://second.example/").value, codigo("navegador_limite_de_pestanas"));
  EXPECT_EQ(tabs_->tabs["nav-7"].url, "https://first.example/");
}

TEST_F(NavegadorComandos, AddressLimitIsCountedInBytes) {
  const std::string base = "https://example.com/";
  EXPECT_TRUE(abrir("nav-1", base + std::string(2048 - base.size(), 'a')).ok);
  EXPECT_EQ(abrir("nav-2", base + std::string(2049 - base.size(), 'a')).value, codigo("navegador_url_invalida"));
}

TEST_F(NavegadorComandos, PlaceNavigateDriveAndClose) {
  ASSERT_TRUE(abrir("nav-1").ok);
  EXPECT_TRUE(call("navegador_colocar", Json{{"label", "nav-1"}, {"x", 1500.4}, {"y", 90}, {"w", 780}, {"h", 0.2},
                                             {"visible", false}})
                  .ok);
  EXPECT_EQ(tabs_->tabs["nav-1"].lugar.x, 1500);
  EXPECT_EQ(tabs_->tabs["nav-1"].lugar.h, 1u);
  EXPECT_FALSE(tabs_->tabs["nav-1"].visible);
  EXPECT_EQ(call("navegador_colocar", Json{{"label", "nav-2"}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}, {"visible", true}}).value,
            codigo("navegador_pestana_inexistente"));

  // The address is checked before the label.
  EXPECT_EQ(call("navegador_navegar", Json{{"label", "bad"}, {"url", "file:///etc/passwd"}}).value,
            codigo("navegador_url_invalida"));
  EXPECT_EQ(call("navegador_navegar", Json{{"label", "bad"}, {"url", "https://a.example"}}).value,
            codigo("navegador_etiqueta_invalida"));
  EXPECT_TRUE(call("navegador_navegar", Json{{"label", "nav-1"}, {"url", "https://a.example"}}).ok);
  EXPECT_EQ(tabs_->tabs["nav-1"].url, "https://a.example/");

  for (const char* a : {"atras", "adelante", "recargar"})
    EXPECT_TRUE(call("navegador_accion", Json{{"label", "nav-1"}, {"accion", a}}).ok) << a;
  EXPECT_EQ(tabs_->tabs["nav-1"].acciones, (std::vector<std::string>{"atras", "adelante", "recargar"}));
  for (const char* a : {"Atras", "reload", ""})
    EXPECT_EQ(call("navegador_accion", Json{{"label", "nav-1"}, {"accion", a}}).value, codigo("navegador_accion_invalida"))
        << a;

  tabs_->tabs["nav-1"].historia = {true, false};
  EXPECT_EQ(call("navegador_historial", Json{{"label", "nav-1"}}).value, (Json{{"atras", true}, {"adelante", false}}));

  nav::recordar_titulo("nav-1", "Ejemplo");
  EXPECT_TRUE(call("navegador_cerrar", Json{{"label", "nav-1"}}).ok);
  EXPECT_EQ(nav::titulo_de("nav-1"), "");
  EXPECT_EQ(call("navegador_cerrar", Json{{"label", "nav-1"}}).value, codigo("navegador_pestana_inexistente"));
}

TEST_F(NavegadorComandos, ClearingDataUsesTheOpenProfileElseDeletesTheFolder) {
  const auto carpeta = app_.services->data_dir / "navegador";
  // Nothing there: nothing created.
  EXPECT_EQ(call("navegador_borrar_datos", Json::object()).value, Json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(carpeta));
  // A profile left by an earlier run goes as a whole.
  std::filesystem::create_directories(carpeta / "cache");
  std::ofstream(carpeta / "cookies.sqlite") << "x";
  EXPECT_EQ(call("navegador_borrar_datos", Json::object()).value, Json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(carpeta));
  // Opened in this run: the engine clears it, the folder stays for it.
  std::filesystem::create_directories(carpeta);
  ASSERT_TRUE(abrir("nav-1").ok);
  EXPECT_EQ(call("navegador_borrar_datos", Json::object()).value, Json(nullptr));
  EXPECT_EQ(tabs_->borrados, 1);
  EXPECT_TRUE(std::filesystem::exists(carpeta));
}

TEST_F(NavegadorComandos, CapturesCleanTheTextAndNameThePage) {
  ASSERT_TRUE(abrir("nav-1", "https://www.example.com").ok);
  nav::recordar_titulo("nav-1", "Un\ntítulo " + std::string(300, 'x'));
  tabs_->responder = [](const std::string& script, ScriptReply r) {
    if (script == nav::kScriptPagina) r(Json("  Hola\r\n\r\n\r\nmundo\u200b ").dump());
    else r(std::string("null"));  // the selection script answers no text
  };
  Json c = call("navegador_capturar_pagina", Json{{"label", "nav-1"}}).value;
  EXPECT_EQ(c.dump(), Json({{"url", "https://www.example.com/"},
                            {"titulo", "Un título " + std::string(190, 'x')},
                            {"texto", "Hola\n\nmundo"},
                            {"recortado", false}})
                          .dump());
  Json s = call("navegador_capturar_seleccion", Json{{"label", "nav-1"}}).value;
  EXPECT_EQ(s["texto"], "");

  // A tab that is not on a web page gives no text at all.
  tabs_->tabs["nav-1"].url = "http://kav.localhost/index.html";
  EXPECT_EQ(call("navegador_capturar_pagina", Json{{"label", "nav-1"}}).value, codigo("navegador_captura_url_invalida"));
  tabs_->tabs["nav-1"].url = "about:blank";
  EXPECT_EQ(call("navegador_capturar_seleccion", Json{{"label", "nav-1"}}).value,
            codigo("navegador_captura_url_invalida"));
  nav::olvidar_titulo("nav-1");
}

TEST_F(NavegadorComandos, ZoneIsMarkedThenReadOnce) {
  ASSERT_TRUE(abrir("nav-1").ok);
  std::vector<std::string> scripts;
  std::optional<std::string> elegido;
  tabs_->responder = [&](const std::string& script, ScriptReply r) {
    scripts.push_back(script);
    if (script == nav::script_leer_zona()) {
      r(elegido ? Json(*elegido).dump() : std::string("null"));
      elegido.reset();
    } else {
      r(std::string("true"));
    }
  };
  EXPECT_TRUE(call("navegador_marcar_zona", Json{{"label", "nav-1"}, {"activar", true}}).ok);
  EXPECT_EQ(scripts.back(), nav::script_selector_de_zona());
  EXPECT_EQ(call("navegador_leer_zona", Json{{"label", "nav-1"}}).value, Json(nullptr));
  elegido = "Zona\telegida";
  Json c = call("navegador_leer_zona", Json{{"label", "nav-1"}}).value;
  EXPECT_EQ(c["texto"], "Zona elegida");
  EXPECT_EQ(call("navegador_leer_zona", Json{{"label", "nav-1"}}).value, Json(nullptr));
  EXPECT_TRUE(call("navegador_marcar_zona", Json{{"label", "nav-1"}, {"activar", false}}).ok);
  EXPECT_EQ(scripts.back(), nav::script_cancelar_zona());
  EXPECT_EQ(call("navegador_leer_zona", Json{{"label", "nav-x"}}).value, codigo("navegador_etiqueta_invalida"));
}

TEST(NavegadorZona, KeyIsOneRandomVersion4UuidForTheProcess) {
  const std::string& k = nav::clave_de_zona();
  EXPECT_TRUE(std::regex_match(k, std::regex("__kavZona_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << k;
  EXPECT_EQ(&k, &nav::clave_de_zona());
  for (const auto& s : {nav::script_selector_de_zona(), nav::script_cancelar_zona(), nav::script_leer_zona()})
    EXPECT_NE(s.find(Json(k).dump()), std::string::npos);
}

TEST(NavegadorEspera, ScriptRepliesAreAwaitedOnceAndAtMostUntilTheDeadline) {
  FakeTabs tabs;
  tabs.tabs["nav-1"] = FakeTabs::Tab{"https://example.com/"};
  ScriptReply guardada;
  // No reply: the code after the deadline, not before it.
  tabs.responder = [&](const std::string&, ScriptReply r) { guardada = std::move(r); };
  const auto t0 = std::chrono::steady_clock::now();
  try {
    nav::evaluar_en_pestana(tabs, "nav-1", "1", 150ms);
    FAIL() << "no reply was answered";
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message(), "internal error: navegador_captura_sin_respuesta");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
  // The late reply finds nobody and reaches no later evaluation.
  tabs.responder = [](const std::string&, ScriptReply r) { r(std::string("\"segunda\"")); };
  guardada(std::string("\"tarde\""));
  EXPECT_EQ(nav::evaluar_en_pestana(tabs, "nav-1", "1", 2s), "\"segunda\"");
  // Only the first of two calls counts; a page that reports no value answers "".
  tabs.responder = [](const std::string&, ScriptReply r) {
    r(std::nullopt);
    r(std::string("\"otra\""));
  };
  EXPECT_EQ(nav::evaluar_en_pestana(tabs, "nav-1", "1", 2s), "");
  // A dropped callback (the page went away) ends the wait at once.
  tabs.responder = [](const std::string&, ScriptReply) {};
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_THROW(nav::evaluar_en_pestana(tabs, "nav-1", "1", 10s), CommandError);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 5s);
  // A reply from another thread, as the UI thread gives it.
  std::thread ui;
  tabs.responder = [&](const std::string&, ScriptReply r) {
    ui = std::thread([r = std::move(r)] {
      std::this_thread::sleep_for(20ms);
      r(std::string("{\"a\":1}"));
    });
  };
  EXPECT_EQ(nav::evaluar_en_pestana(tabs, "nav-1", "1", 2s), "{\"a\":1}");
  ui.join();
}

TEST(NavegadorCaptura, ReplyText) {
  EXPECT_EQ(nav::texto_de_respuesta("\"\""), "");
  EXPECT_EQ(nav::texto_de_respuesta(" \"a\\nb\\u00e9\""), "a\nb\u00e9");
  for (const char* none : {"null", "3", "{\"a\":\"b\"}", "[\"x\"]", "", "no json", "\"sin cerrar", "true"})
    EXPECT_FALSE(nav::texto_de_respuesta(none).has_value()) << none;
  // A hostile page's deep answer is not parsed at all.
  EXPECT_FALSE(nav::texto_de_respuesta(std::string(100000, '[')).has_value());
}

TEST(NavegadorCaptura, CleaningAndCutting) {
  struct C {
    std::string in;
    std::size_t limite;
    std::string out;
    bool recortado;
  } cases[] = {
      {"a\r\n\r\n\r\nb", 6000, "a\n\nb", false},
      {"a\n\t\n\nb", 6000, "a\n \nb", false},  // the tab does not end the run of line feeds
      {"a\rb", 6000, "a\nb", false},
      {"x\u200by\u202ez\u2066\ufeffw\x01\x7f\u0085", 6000, "xyzw", false},
      {"\u00a0 dentro\u00a0fuera \u00a0", 6000, "dentro\u00a0fuera", false},
      {" \t\n\u3000 ", 6000, "", false},
      {std::string(6001, 'a'), 6000, std::string(6000, 'a'), true},
      {std::string(6000, 'a'), 6000, std::string(6000, 'a'), false},
      {std::string(6000, 'a') + "\n", 6000, std::string(6000, 'a'), true},
      {std::string(6000, 'a') + "\u200b\u200b", 6000, std::string(6000, 'a'), false},
      {"ñandú", 3, "ñan", true},  // characters, not bytes
      {"ab  cd", 4, "ab", true},   // the limit counts before the trim
      {"bad \xff byte", 6000, "bad \ufffd byte", false},
  };
  for (const auto& c : cases) {
    auto r = nav::recortar_texto_capturado(c.in, c.limite);
    EXPECT_EQ(r.texto, c.out) << c.in.substr(0, 40);
    EXPECT_EQ(r.recortado, c.recortado) << c.in.substr(0, 40);
  }
}

TEST(NavegadorEventos, HandlersReportToTheMainWindow) {
  test::RecordingEvents events;
  nav::al_pedir_ventana_nueva(events, "nav-1", "ftp://example.com/");
  nav::al_pedir_ventana_nueva(events, "nav-1", "file:///etc/passwd");
  EXPECT_TRUE(events.events().empty());
  nav::al_pedir_ventana_nueva(events, "nav-1", "https://Example.com");
  nav::al_cargar_pagina(events, "nav-2", true);
  nav::al_cambiar_titulo(events, "nav-2", "");
  nav::al_cambiar_direccion(events, "nav-2", "javascript:alert(1)");
  nav::al_cambiar_direccion(events, "nav-2", "https://example.com:443/a");
  auto e = events.events();
  ASSERT_EQ(e.size(), 4u);
  for (const auto& ev : e) EXPECT_EQ(ev.window, "main");
  EXPECT_EQ(e[0].name, "navegador:nueva");
  EXPECT_EQ(e[0].payload.dump(), R"({"label":"nav-1","url":"https://example.com/"})");
  EXPECT_EQ(e[1].payload.dump(), R"({"label":"nav-2","cargando":true})");
  EXPECT_EQ(e[2].name, "navegador:titulo");
  EXPECT_EQ(e[2].payload.dump(), R"({"label":"nav-2","titulo":""})");
  EXPECT_EQ(e[3].payload.dump(), R"({"label":"nav-2","url":"https://example.com/a"})");
  EXPECT_FALSE(nav::al_navegar_pestana("data:text/html,x"));
  EXPECT_TRUE(nav::al_navegar_pestana("http://localhost:3000/"));
  nav::olvidar_titulo("nav-2");
}

// The title is in the map before its event goes out.
class TituloAlEmitir final : public EventSink {
 public:
  std::string visto;
  void emit(const std::string&, const Json&) override {}
  void emit_to(const std::string&, const std::string&, const Json& p) override {
    visto = nav::titulo_de(p["label"].get<std::string>());
  }
};

TEST(NavegadorEventos, TitleIsStoredBeforeItsEvent) {
  TituloAlEmitir sink;
  nav::al_cambiar_titulo(sink, "nav-9", "Nuevo");
  EXPECT_EQ(sink.visto, "Nuevo");
  nav::olvidar_titulo("nav-9");
}

}  // namespace
}  // namespace kav
