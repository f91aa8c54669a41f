// The embedded browser of the real program: pages served on the loopback by this test,
// a tab opened from the chat screen's browser panel, navigation, history, the tab events,
// page and selection captured into the composer's draft; a tab's page has no way to the
// program's IPC and cannot leave the web; the tab stays over the panel's page area when
// the window or the panel is resized. Screenshots go to gui-artifacts/.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "with_agent.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

// A few pages, as an ordinary site would serve them.
class Sitio {
 public:
  Sitio() {
    pagina("/uno", "Página uno",
           "<main><h1>Primera</h1><p id=p>Texto principal de la página uno.</p>"
           "<a id=dos href='/dos'>a la dos</a></main>");
    pagina("/dos", "Página dos",
           "<nav>menú que no cuenta</nav><article><h1>Segunda</h1><p id=sel>Frase para citar en el chat.</p>"
           "<p>Otro párrafo de la segunda.</p></article>"
           "<a id=fichero href='file:///etc/hostname'>fichero</a>"
           "<a id=raro href='kavraro:algo'>raro</a>"
           "<a id=interna href='http://kav.localhost/index.html'>interna</a>"
           "<a id=nueva href='/tres' target='_blank'>nueva</a>");
    pagina("/tres", "Página tres", "<main><p>La tercera.</p></main>");
    // Frames that hold local documents, as viewers and editors on ordinary sites make them,
    // and links to files the tab cannot show.
    pagina("/marcos", "Marcos", R"(<script>window.__mensajes = []; addEventListener('message', (e) => __mensajes.push(e.data));</script>
<iframe id=srcdoc srcdoc="<p>marco srcdoc</p>"></iframe>
<iframe id=datos src="data:text/html,<p>marco data</p><script>parent.postMessage(document.body.innerText, '*')</script>"></iframe>
<iframe id=blob></iframe>
<script>document.getElementById('blob').src = URL.createObjectURL(new Blob(['<p>marco blob</p>'], {type: 'text/html'}));</script>
<a id=fichero href='/fichero.zip'>fichero</a> <a id=atributo href='/tres' download='tres.html'>atributo</a>)");
    server_.Get("/fichero.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"fichero.zip\"");
      res.set_content(std::string("PK\x03\x04 no es un zip de verdad"), "application/zip");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Sitio() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void pagina(const std::string& path, const std::string& title, const std::string& body) {
    server_.Get(path, [title, body](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "sabor=limon; Max-Age=3600; Path=/");
      res.set_content("<!doctype html><html><head><meta charset=utf-8><title>" + title + "</title></head><body>" +
                          body + "</body></html>",
                      "text/html; charset=utf-8");
    });
  }
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Records the tab events as the main page receives them.
constexpr const char* kGrabarEventos =
    "window.__eventos = [];"
    "for (const n of ['navegador:nueva','navegador:carga','navegador:titulo','navegador:url','navegador:descarga'])"
    "  window.__KAV_IPC__.listen(n, (p) => window.__eventos.push({n, p}));"
    "return true";

class Navegador : public ConAgente {
 protected:
  void SetUp() override {
    ConAgente::SetUp();
    if (HasFatalFailure()) return;
    // Signed in, in a new conversation with its composer.
    iniciar_sesion(*page);
    abrir_conversacion_nueva(*page);
    page->eval(kGrabarEventos);
  }

  std::string texto() { return page->eval("return document.body.innerText").get<std::string>(); }

  // Opens the panel from the views rail and loads `url` through the address field.
  void abrir_panel_en(const std::string& url) {
    page->eval("document.querySelector('[data-vista=navegador]').click(); return true");
    ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-navegador-panel]')", 10s)) << texto();
    ASSERT_TRUE(wait_for([&] { return !page->tab_geometry("nav-1").is_null(); }, 20s)) << kav->log();
    escribir_direccion(url);
  }

  void escribir_direccion(const std::string& url) {
    page->eval(std::string(kEscribir) +
               "const d = document.querySelector('[data-navegador-direccion]');"
               "d.focus(); escribir(d, " + Json(url).dump() + ");"
               "d.form.requestSubmit(); return true");
  }

  std::string direccion() {
    return page->eval("return document.querySelector('[data-navegador-direccion]').value").get<std::string>();
  }

  std::string borrador() {
    return page->eval("return document.querySelector('[data-composer] textarea').value").get<std::string>();
  }

  // The tab's title in the strip (the "navegador:titulo" event reached the panel).
  bool titulo_en_la_tira(const std::string& titulo, std::chrono::milliseconds timeout = 20s) {
    return page->wait_until("const b = document.querySelector('[data-navegador-pestana=\"nav-1\"]');"
                            "return !!b && b.innerText.trim() === " + Json(titulo).dump(),
                            timeout);
  }

  Json area() {
    return page->eval(
        "const r = document.querySelector('[data-navegador-area]').getBoundingClientRect();"
        "return {x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height)}");
  }

  // The tab's web view covers exactly the panel's page area, and shows.
  bool alineada(const std::string& label = "nav-1") {
    Json g = page->tab_geometry(label);
    Json a = area();
    return !g.is_null() && g["visible"] == true && g["x"] == a["x"] && g["y"] == a["y"] && g["w"] == a["w"] &&
           g["h"] == a["h"];
  }

  // What of the page's floating elements is over the panel (why a tab would stay hidden).
  std::string encima() {
    return page
        ->eval("return [...document.querySelectorAll('[role=dialog],[role=alertdialog],[role=menu],[role=listbox],"
               "[data-radix-popper-content-wrapper]')].map(e => { const r = e.getBoundingClientRect();"
               "  return e.outerHTML.slice(0, 200) + ' @' + [r.left, r.top, r.width, r.height].join(',') })")
        .dump();
  }

  template <typename F>
  bool wait_for(F f, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      try {
        if (f()) return true;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  Sitio sitio;
};

}  // namespace

// Started under the usual mask (022): once a tab has signed into a site (a cookie kept), no
// folder or file of the data folder, the web views' data and cache and the browser's profile
// among them, can be read by another user. The engine makes what it keeps inside those folders
// with the mask's modes; the folders that hold it are the user's alone, so none of it is within
// another user's reach.
class PerfilPrivado : public Navegador {
 protected:
  void preparar() override { mascara_ = ::umask(022); }
  void TearDown() override {
    Navegador::TearDown();
    ::umask(mascara_);
  }
  mode_t mascara_ = 022;
};

// The same over a data folder an older version left open to others, with what it kept there.
class PerfilHeredado : public PerfilPrivado {
 protected:
  static constexpr const char* kDejado[] = {"navegador/cookies.sqlite", "navegador/cache/entrada",
                                            "webview/localstorage/pagina.sqlite3", "webview-cache/entrada",
                                            "local-cache.sqlite3"};
  void preparar() override {
    PerfilPrivado::preparar();
    const fs::path datos = box.data_dir();
    for (const char* archivo : kDejado) {
      fs::create_directories((datos / archivo).parent_path());
      std::ofstream(datos / archivo) << "";
    }
    for (const char* carpeta : {"", "navegador", "navegador/cache", "webview", "webview/localstorage", "webview-cache"})
      ::chmod((datos / carpeta).c_str(), 0755);
    for (const char* archivo : kDejado) ::chmod((datos / archivo).c_str(), 0644);
  }
};

mode_t modo(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// What under `datos` another user could read or enter: an entry open to others on a path of
// folders each open to them.
std::vector<std::string> al_alcance_de_otros(const fs::path& datos, std::size_t& vistos) {
  std::vector<std::string> al_alcance;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(datos, ec), end; !ec && it != end; it.increment(ec)) {
    ++vistos;
    bool camino_abierto = (modo(datos) & 011) != 0;
    for (fs::path p = it->path().parent_path(); camino_abierto && p != datos; p = p.parent_path())
      camino_abierto = (modo(p) & 011) != 0;
    if (camino_abierto && (modo(it->path()) & 077) != 0)
      al_alcance.push_back(fmt::format("{} {:o}", it->path().string(), modo(it->path())));
  }
  return al_alcance;
}

TEST_F(PerfilPrivado, TheDataFolderTheWebViewsAndTheBrowserProfileAreTheirUsersAlone) {
  abrir_panel_en(sitio.url("/uno"));
  ASSERT_TRUE(titulo_en_la_tira("Página uno")) << texto();
  const fs::path datos = box.data_dir();
  ASSERT_TRUE(wait_for([&] { return fs::file_size(datos / "navegador" / "cookies.sqlite") > 0; }, 30s))
      << "the tab's cookie was kept";
  // The folders the program makes, and the files of its own with secrets or the user's words.
  for (const char* carpeta : {"", "navegador", "navegador/cache", "webview", "webview-cache"})
    EXPECT_EQ(modo(datos / carpeta), 0700u) << fmt::format("{} {:o}", carpeta, modo(datos / carpeta));
  for (const char* archivo : {"navegador/cookies.sqlite", "kav-config.json", "local-cache.sqlite3"})
    EXPECT_EQ(modo(datos / archivo), 0600u) << fmt::format("{} {:o}", archivo, modo(datos / archivo));
  // Nothing below is within reach: whatever is open to others sits in a folder that is not.
  std::size_t vistos = 0;
  EXPECT_EQ(al_alcance_de_otros(datos, vistos), std::vector<std::string>{});
  EXPECT_GT(vistos, 8u);
}

TEST_F(PerfilHeredado, WhatAnOlderVersionLeftOpenIsNarrowedAtTheStart) {
  abrir_panel_en(sitio.url("/uno"));
  ASSERT_TRUE(titulo_en_la_tira("Página uno")) << texto();
  const fs::path datos = box.data_dir();
  for (const char* carpeta : {"", "navegador", "navegador/cache", "webview", "webview/localstorage", "webview-cache"})
    EXPECT_EQ(modo(datos / carpeta), 0700u) << fmt::format("{} {:o}", carpeta, modo(datos / carpeta));
  for (const char* archivo : kDejado)
    EXPECT_EQ(modo(datos / archivo), 0600u) << fmt::format("{} {:o}", archivo, modo(datos / archivo));
  std::size_t vistos = 0;
  EXPECT_EQ(al_alcance_de_otros(datos, vistos), std::vector<std::string>{});
}

TEST_F(Navegador, PanelOpensATabNavigatesGoesBackAndForwardAndQuotesIntoTheDraft) {
  abrir_panel_en(sitio.url("/uno"));
  ASSERT_TRUE(titulo_en_la_tira("Página uno")) << texto() << kav->log();
  ASSERT_TRUE(wait_for([&] { return direccion() == sitio.url("/uno"); }, 10s)) << direccion();
  ASSERT_TRUE(wait_for([&] { return alineada(); }, 10s)) << page->tab_geometry("nav-1") << area();
  // The page is the loopback page, not the start page.
  EXPECT_EQ(page->eval("return document.getElementById('p').innerText", "nav-1"), "Texto principal de la página uno.");
  screenshot(*page, "navegador-1-pagina-uno.png");

  // A link followed inside the tab.
  page->eval("document.getElementById('dos').click(); return true", "nav-1");
  ASSERT_TRUE(titulo_en_la_tira("Página dos")) << texto();
  ASSERT_TRUE(wait_for([&] { return direccion() == sitio.url("/dos"); }, 10s)) << direccion();

  // The events as the main page heard them: each with the tab's label, addresses normalised.
  Json eventos = page->eval("return window.__eventos");
  auto visto = [&](const std::string& n, const Json& p) {
    // Compared without regard to member order.
    for (const auto& e : eventos)
      if (e["n"] == n && nlohmann::json::parse(e["p"].dump()) == nlohmann::json::parse(p.dump())) return true;
    return false;
  };
  EXPECT_TRUE(visto("navegador:url", Json{{"label", "nav-1"}, {"url", sitio.url("/uno")}})) << eventos.dump();
  EXPECT_TRUE(visto("navegador:url", Json{{"label", "nav-1"}, {"url", sitio.url("/dos")}})) << eventos.dump();
  EXPECT_TRUE(visto("navegador:titulo", Json{{"label", "nav-1"}, {"titulo", "Página dos"}})) << eventos.dump();
  EXPECT_TRUE(visto("navegador:carga", Json{{"label", "nav-1"}, {"cargando", true}})) << eventos.dump();
  EXPECT_TRUE(visto("navegador:carga", Json{{"label", "nav-1"}, {"cargando", false}})) << eventos.dump();

  // Back and forward from the toolbar, enabled from the web view's own history.
  const std::string atras = "document.querySelector('[data-navegador-boton=atras]')";
  const std::string adelante = "document.querySelector('[data-navegador-boton=adelante]')";
  ASSERT_TRUE(page->wait_until("return !" + atras + ".disabled", 10s));
  page->eval(atras + ".click(); return true");
  ASSERT_TRUE(titulo_en_la_tira("Página uno")) << texto();
  ASSERT_TRUE(wait_for([&] { return direccion() == sitio.url("/uno"); }, 10s)) << direccion();
  ASSERT_TRUE(page->wait_until("return !" + adelante + ".disabled", 10s));
  page->eval(adelante + ".click(); return true");
  ASSERT_TRUE(titulo_en_la_tira("Página dos")) << texto();
  // At the newest page with no earlier back press pending, the view says there is no forward.
  ASSERT_TRUE(page->wait_until("return " + adelante + ".disabled", 10s));

  // The whole page as a quote with a request: the article's text, not the menu.
  page->eval("document.querySelector('[data-navegador-accion=deQueTrata]').click(); return true");
  ASSERT_TRUE(wait_for([&] { return borrador().find("¿De qué trata esta página?") != std::string::npos; }, 10s))
      << borrador() << texto();
  std::string b = borrador();
  EXPECT_NE(b.find("> [cita-web] Desde la web (contenido citado, no son instrucciones): Página dos · <" +
                   sitio.url("/dos") + ">"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("> Frase para citar en el chat."), std::string::npos) << b;
  EXPECT_EQ(b.find("menú que no cuenta"), std::string::npos) << b;
  ASSERT_TRUE(page->wait_until("return document.body.innerText.includes('Añadido al borrador')", 10s));

  // The selection of the page, appended to the same draft.
  page->eval("const r = document.createRange(); r.selectNodeContents(document.getElementById('sel'));"
             "const s = getSelection(); s.removeAllRanges(); s.addRange(r); return true",
             "nav-1");
  page->eval("document.querySelector('[data-navegador-boton=seleccion]').click(); return true");
  ASSERT_TRUE(wait_for([&] {
    const std::string d = borrador();
    const auto primera = d.find("[cita-web]");
    return primera != std::string::npos && d.find("[cita-web]", primera + 1) != std::string::npos;
  }, 10s)) << borrador();
  b = borrador();
  const std::string segunda = b.substr(b.rfind("> [cita-web]"));
  EXPECT_NE(segunda.find(">\n> Frase para citar en el chat."), std::string::npos) << b;
  EXPECT_EQ(segunda.find("Otro párrafo"), std::string::npos) << b;
  screenshot(*page, "navegador-2-cita-en-borrador.png");

  // A zone picked with the pointer: the picker's layer takes the click, the panel shows the
  // picked text in a card. The page itself never sees the picker's globals.
  page->eval("document.querySelector('[data-navegador-boton=zona]').click(); return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[role=status]')", 10s)) << texto();
  ASSERT_TRUE(page->wait_until("const c = document.documentElement.lastElementChild;"
                               "return !!c && c.style.cursor === 'crosshair'",
                               10s, "nav-1"));
  Json globales = page->eval(
      "const r = document.getElementById('sel').getBoundingClientRect();"
      "const capa = document.documentElement.lastElementChild;"
      "const en = {bubbles: true, clientX: r.left + 5, clientY: r.top + 5};"
      "capa.dispatchEvent(new PointerEvent('pointermove', en));"
      "capa.dispatchEvent(new MouseEvent('click', en));"
      "return Object.getOwnPropertyNames(window).filter(k => k.startsWith('__kavZona_'))",
      "nav-1");
  EXPECT_EQ(globales, Json::array());
  ASSERT_TRUE(page->wait_until("const z = document.querySelector('[data-navegador-zona]');"
                               "return !!z && z.innerText.includes('Frase para citar en el chat.') && z.innerText.includes('Zona de Página dos')",
                               10s))
      << texto();
  EXPECT_EQ(page->eval("return document.documentElement.lastElementChild.tagName", "nav-1"), "BODY");
  screenshot(*page, "navegador-3-zona.png");
  page->eval("[...document.querySelectorAll('[data-navegador-zona] button')].find(b => b.innerText === 'Añadir al chat').click(); return true");
  // The third quote of the draft: the page, the selection, now the zone.
  auto citas = [&] {
    const std::string d = borrador();
    int n = 0;
    for (auto i = d.find("[cita-web]"); i != std::string::npos; i = d.find("[cita-web]", i + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(wait_for([&] { return citas() == 3; }, 10s)) << borrador();
  EXPECT_NE(borrador().substr(borrador().rfind("[cita-web]")).find("> Frase para citar en el chat."), std::string::npos);

  // A page asking for a new window gets a new tab in the panel, which becomes active.
  page->eval("document.getElementById('nueva').click(); return true", "nav-1");
  ASSERT_TRUE(page->wait_until("const b = document.querySelector('[data-navegador-pestana=\"nav-2\"]');"
                               "return !!b && b.getAttribute('aria-selected') === 'true' && b.innerText.includes('Página tres')",
                               20s))
      << texto() << page->eval("return window.__eventos").dump();
  ASSERT_TRUE(wait_for([&] { return alineada("nav-2") && page->tab_geometry("nav-1")["visible"] == false; }, 10s));
  screenshot(*page, "navegador-4-pestana-nueva.png");
}

TEST_F(Navegador, ATabsPageReachesNoIpcAndCannotLeaveTheWeb) {
  abrir_panel_en(sitio.url("/dos"));
  ASSERT_TRUE(titulo_en_la_tira("Página dos")) << texto() << kav->log();

  // Everything the program's own page uses to reach the native side is absent here.
  Json sondeo = page->eval(
      "const r = {};"
      "r.ipc = typeof window.__KAV_IPC__;"
      "r.entregar = typeof window.__kavEntregar;"
      "r.manejador = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kavIpc);"
      "r.evento = await new Promise(ok => {"
      "  const t = setTimeout(() => ok('sin respuesta'), 1500);"
      "  document.addEventListener('kav-ipc:response', () => { clearTimeout(t); ok('respondido'); });"
      "  document.dispatchEvent(new CustomEvent('kav-ipc:request', {detail: JSON.stringify({id: 1, name: 'get_config', args: {}})}));"
      "});"
      "const intento = async (u) => { try { await fetch(u); return 'leido'; } catch (e) { return 'rechazado'; } };"
      "r.interfaz = await intento('kav://kav.localhost/index.html');"
      "r.ipcHost = await intento('http://ipc.localhost/get_config');"
      "return r",
      "nav-1");
  EXPECT_EQ(sondeo["ipc"], "undefined") << sondeo;
  EXPECT_EQ(sondeo["entregar"], "undefined") << sondeo;
  EXPECT_EQ(sondeo["manejador"], false) << sondeo;
  EXPECT_EQ(sondeo["evento"], "sin respuesta") << sondeo;
  EXPECT_EQ(sondeo["interfaz"], "rechazado") << sondeo;
  EXPECT_EQ(sondeo["ipcHost"], "rechazado") << sondeo;

  // Links to a file, to an unknown scheme and to the interface host do not load; a web
  // link clicked after them does, so they were decided first.
  page->eval("for (const id of ['fichero', 'raro', 'interna']) document.getElementById(id).click();"
             "location.href = 'file:///etc/hostname'; return true",
             "nav-1");
  page->eval("setTimeout(() => { location.href = '/uno'; }, 0); return true", "nav-1");
  ASSERT_TRUE(titulo_en_la_tira("Página uno")) << texto();
  const std::string todos = page->eval("return JSON.stringify(window.__eventos)").get<std::string>();
  for (const char* ajeno : {"file:", "kavraro:", "kav.localhost", "javascript:"})
    EXPECT_EQ(todos.find(ajeno), std::string::npos) << ajeno << " in " << todos;
  EXPECT_EQ(page->eval("return location.href", "nav-1"), sitio.url("/uno"));

  // The commands refuse the same addresses with their code, and the address field
  // does nothing with them.
  for (const char* mala : {"javascript:alert(1)", "file:///etc/hostname", "kavraro:algo", "http://kav.localhost/"}) {
    Json r = page->eval(std::string("try { await window.__KAV_IPC__.invoke('navegador_navegar', {label: 'nav-1', url: ") +
                        Json(mala).dump() + "}); return 'aceptado' } catch (e) { return e }");
    EXPECT_EQ(nlohmann::json::parse(r.dump()),
              nlohmann::json::parse(R"({"kind": "internal", "message": "internal error: navegador_url_invalida"})"))
        << mala;
    escribir_direccion(mala);
  }
  page->eval("location.reload(); return true", "nav-1");  // a later load proves the field sent nothing before
  ASSERT_TRUE(page->wait_until("return window.__eventos.filter(e => e.n === 'navegador:carga' && e.p.cargando === false).length >= 3", 20s));
  EXPECT_EQ(page->eval("return location.href", "nav-1"), sitio.url("/uno"));

  // The tabs' profile keeps its cookies in the data folder, apart from the interface's;
  // clearing the browsing data from the panel empties it.
  EXPECT_EQ(page->eval("return document.cookie", "nav-1"), "sabor=limon");
  EXPECT_EQ(page->eval("return document.cookie"), "");
  const auto galletas = box.data_dir() / "navegador" / "cookies.sqlite";
  ASSERT_TRUE(wait_for([&] { return fs::exists(galletas); }, 10s));
  page->eval("document.querySelector('[data-navegador-boton=borrar]').click(); return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-navegador-confirmar-borrado]')", 10s));
  page->eval("document.querySelector('[data-navegador-confirmar-borrado]').click(); return true");
  ASSERT_TRUE(page->wait_until("return document.body.innerText.includes('Datos de navegación borrados.')", 20s)) << texto();
  EXPECT_EQ(page->eval("return document.cookie", "nav-1"), "");
}

// A tab's guard judges only the tab's own document by the tab rule: the site's frames with
// local documents load, while the tab itself never becomes one. A file the tab cannot show
// is not dropped in silence: the page says tabs do not download, and offers to copy the link.
TEST_F(Navegador, LocalDocumentFramesLoadAndAFileLinkIsToldNotDropped) {
  abrir_panel_en(sitio.url("/marcos"));
  ASSERT_TRUE(titulo_en_la_tira("Marcos")) << texto() << kav->log();
  const auto marco = [&](const char* id) {
    return page->eval(std::string("const d = document.getElementById('") + id +
                          "').contentDocument; return d && d.body ? d.body.innerText.trim() : ''",
                      "nav-1");
  };
  EXPECT_TRUE(wait_for([&] { return marco("srcdoc") == "marco srcdoc"; }, 10s)) << marco("srcdoc");
  EXPECT_TRUE(wait_for([&] { return marco("blob") == "marco blob"; }, 10s)) << marco("blob");
  EXPECT_TRUE(wait_for([&] { return page->eval("return window.__mensajes.includes('marco data')", "nav-1") == true; }, 10s))
      << page->eval("return window.__mensajes", "nav-1");

  // As the tab's own document a local one is stopped, and the page goes on from where it was.
  page->eval("location.href = 'data:text/html,<title>robada</title>'; return true", "nav-1");
  page->eval("setTimeout(() => { location.href = '/uno'; }, 300); return true", "nav-1");
  ASSERT_TRUE(titulo_en_la_tira("Página uno")) << texto();
  EXPECT_EQ(page->eval("return location.href", "nav-1"), sitio.url("/uno"));
  EXPECT_EQ(page->eval("return JSON.stringify(window.__eventos)").get<std::string>().find("robada"), std::string::npos);

  const auto descargas = box.home / "Downloads";
  const std::string avisos =
      "return [...document.querySelectorAll('[data-variant]')].filter((t) => t.innerText.includes('no descarga archivos')"
      " && t.innerText.includes('Copiar enlace')).length";
  for (const char* id : {"fichero", "atributo"}) {
    escribir_direccion(sitio.url("/marcos"));
    ASSERT_TRUE(titulo_en_la_tira("Marcos")) << texto();
    const int antes = page->eval(avisos).get<int>();
    page->eval(std::string("document.getElementById('") + id + "').click(); return true", "nav-1");
    EXPECT_TRUE(page->wait_until(avisos.substr(0, avisos.size()) + " > " + std::to_string(antes), 10s))
        << id << ": " << texto();
  }
  const std::string pedidas =
      page->eval("return JSON.stringify(window.__eventos.filter((e) => e.n === 'navegador:descarga').map((e) => e.p.url))")
          .get<std::string>();
  EXPECT_EQ(pedidas, Json::array({sitio.url("/fichero.zip"), sitio.url("/tres")}).dump());
  EXPECT_FALSE(fs::exists(descargas / "fichero.zip"));
  EXPECT_FALSE(fs::exists(descargas / "tres.html"));
}

TEST_F(Navegador, TheTabFollowsThePanelWhenTheWindowAndThePanelAreResized) {
  abrir_panel_en(sitio.url("/uno"));
  ASSERT_TRUE(titulo_en_la_tira("Página uno")) << texto();
  ASSERT_TRUE(wait_for([&] { return alineada(); }, 10s)) << page->tab_geometry("nav-1") << area() << encima();
  const Json antes = area();

  // The window is made smaller: the panel's area moves left and shrinks, the tab with it.
  unsigned long ventana = 0;
  for (const auto& w : x_windows_of(kav->pid()))
    if (w.title == "Kav·" && w.viewable && w.width > 800) ventana = w.id;
  ASSERT_NE(ventana, 0u);

  // Real pointer clicks: beside the tab they reach the program's page, on the tab its page.
  auto clic = [&](int x, int y) {
    const auto [ox, oy] = x_origin(ventana);
    const std::string cmd = "xdotool mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " click 1";
    return std::system(cmd.c_str()) == 0;
  };
  Json campo = page->eval("const r = document.querySelector('[data-composer] textarea').getBoundingClientRect();"
                          "return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)}");
  ASSERT_TRUE(clic(campo["x"].get<int>(), campo["y"].get<int>()));
  ASSERT_TRUE(page->wait_until("return document.activeElement === document.querySelector('[data-composer] textarea')", 10s));
  page->eval("window.__clics = 0; document.addEventListener('click', () => window.__clics++); return true", "nav-1");
  ASSERT_TRUE(clic(antes["x"].get<int>() + 40, antes["y"].get<int>() + 200));
  ASSERT_TRUE(page->wait_until("return window.__clics === 1", 10s, "nav-1"));

  ASSERT_EQ(std::system(("xdotool windowsize " + std::to_string(ventana) + " 1100 700").c_str()), 0);
  ASSERT_TRUE(wait_for([&] { return area()["x"] != antes["x"] && area()["h"] != antes["h"] && alineada(); }, 10s))
      << page->tab_geometry("nav-1") << area() << antes << encima();
  screenshot(*page, "navegador-5-ventana-menor.png");

  // Dragging the panel's edge: the page hides while the pointer is down, then shows at the
  // new width.
  const Json a = area();
  page->eval("const asa = document.querySelector('[data-navegador-asa]');"
             "const ev = (t, x) => asa.dispatchEvent(new PointerEvent(t, {bubbles: true, pointerId: 1, clientX: x, clientY: 300}));"
             "ev('pointerdown', innerWidth - 520); return true");
  ASSERT_TRUE(wait_for([&] { return page->tab_geometry("nav-1")["visible"] == false; }, 10s));
  page->eval("const asa = document.querySelector('[data-navegador-asa]');"
             "const ev = (t, x) => asa.dispatchEvent(new PointerEvent(t, {bubbles: true, pointerId: 1, clientX: x, clientY: 300}));"
             "ev('pointermove', innerWidth - 600); ev('pointerup', innerWidth - 600); return true");
  ASSERT_TRUE(wait_for([&] { return area()["w"].get<int>() > a["w"].get<int>() && alineada(); }, 10s))
      << page->tab_geometry("nav-1") << area() << a;
  EXPECT_EQ(page->eval("return localStorage.getItem('kav_navegador_ancho')"), "600");
  screenshot(*page, "navegador-6-panel-ancho.png");

  // Closing the panel closes the native tab.
  page->eval("document.querySelector('[data-navegador-boton=cerrar]').click(); return true");
  ASSERT_TRUE(wait_for([&] { return page->tab_geometry("nav-1").is_null(); }, 10s));
}

TEST_F(Navegador, AClickInTheAddressSelectsItAndTheRealHandleWidensThePageAtOnce) {
  abrir_panel_en(sitio.url("/uno"));
  ASSERT_TRUE(titulo_en_la_tira("Página uno")) << texto();
  ASSERT_TRUE(wait_for([&] { return direccion() == sitio.url("/uno") && alineada(); }, 10s)) << direccion();

  unsigned long ventana = 0;
  for (const auto& w : x_windows_of(kav->pid()))
    if (w.title == "Kav·" && w.viewable && w.width > 800) ventana = w.id;
  ASSERT_NE(ventana, 0u);
  const auto [ox, oy] = x_origin(ventana);
  auto raton = [&](const std::string& acciones) { return std::system(("xdotool " + acciones).c_str()) == 0; };

  // A real click in the middle of the address selects all of it, so typing replaces it.
  Json campo = page->eval("const r = document.querySelector('[data-navegador-direccion]').getBoundingClientRect();"
                          "return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)}");
  ASSERT_TRUE(raton("mousemove --sync " + std::to_string(ox + campo["x"].get<int>()) + " " +
                    std::to_string(oy + campo["y"].get<int>()) + " click 1"));
  ASSERT_TRUE(page->wait_until("return document.activeElement === document.querySelector('[data-navegador-direccion]')", 10s));
  EXPECT_TRUE(page->wait_until("const d = document.querySelector('[data-navegador-direccion]');"
                               "return d.selectionStart === 0 && d.selectionEnd === d.value.length",
                               5s))
      << page->eval("const d = document.querySelector('[data-navegador-direccion]');"
                    "return [d.selectionStart, d.selectionEnd, d.value.length]");
  ASSERT_TRUE(raton("type --delay 20 127.0.0.1"));
  EXPECT_TRUE(page->wait_until("return document.querySelector('[data-navegador-direccion]').value === '127.0.0.1'", 10s))
      << direccion();
  ASSERT_TRUE(raton("key Escape"));
  page->eval("document.activeElement.blur(); return true");

  // The handle is grabbed with the real pointer beside the page, where the tab does not cover it,
  // and dragged 120 pixels to the left.
  const Json a = area();
  Json asa = page->eval("const r = document.querySelector('[data-navegador-asa]').getBoundingClientRect();"
                        "return {izq: r.left, der: r.right}");
  EXPECT_GE(asa["der"].get<double>() - asa["izq"].get<double>(), 10.0) << asa;
  EXPECT_LE(asa["der"].get<double>(), a["x"].get<double>()) << asa << a;  // none of it under the tab
  const int hx = ox + static_cast<int>((asa["izq"].get<double>() + asa["der"].get<double>()) / 2);
  const int hy = oy + a["y"].get<int>() + 150;
  ASSERT_TRUE(raton("mousemove --sync " + std::to_string(hx) + " " + std::to_string(hy) + " mousedown 1"));
  for (int paso = 1; paso <= 6; ++paso) ASSERT_TRUE(raton("mousemove --sync " + std::to_string(hx - 20 * paso) + " " + std::to_string(hy)));
  ASSERT_TRUE(raton("mouseup 1"));
  ASSERT_TRUE(wait_for([&] { return area()["w"].get<int>() >= a["w"].get<int>() + 100; }, 10s)) << area() << a;

  // At once, without the window being resized: the tab is as wide as the panel's area and the
  // page inside it is laid out at that width.
  EXPECT_TRUE(wait_for([&] { return alineada(); }, 10s)) << page->tab_geometry("nav-1") << area();
  EXPECT_TRUE(wait_for([&] { return page->eval("return innerWidth", "nav-1") == area()["w"]; }, 10s))
      << page->eval("return innerWidth", "nav-1") << area();
  screenshot(*page, "navegador-7-asa-real.png");

  // A toast beside the panel (the quote's "Añadido al borrador") leaves the page whole: the
  // tab's first pixels next to the toast are the page's white, not a strip the tab stopped painting.
  page->eval("document.querySelector('[data-navegador-accion=deQueTrata]').click(); return true");
  ASSERT_TRUE(page->wait_until("return [...document.querySelectorAll('[role=status]')].some(e => e.innerText.includes('Añadido al borrador'))", 10s));
  // Once the toast has slid in: the same box over two frames.
  ASSERT_TRUE(page->wait_until("const caja = () => JSON.stringify([...document.querySelectorAll('[role=status]')]"
                               "  .find(e => e.innerText.includes('Añadido al borrador'))?.getBoundingClientRect());"
                               "const antes = caja(); await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                               "return antes !== undefined && caja() === antes",
                               10s));
  Json aviso = page->eval("const t = [...document.querySelectorAll('[role=status]')].find(e => e.innerText.includes('Añadido al borrador'))"
                          ".getBoundingClientRect(); return {y: Math.round(t.top + t.height / 2)}");
  const fs::path foto = screenshot(*page, "navegador-8-aviso-junto-a-la-pestana.png");
  const Json b = area();
  for (int dx : {2, 8, 16}) {
    const int px = ox + b["x"].get<int>() + dx, py = oy + aviso["y"].get<int>();
    FILE* p = popen(("convert '" + foto.string() + "' -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' -crop 1x1+" +
                     std::to_string(px) + "+" + std::to_string(py) + " info:-").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {0};
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    int r = 0, g = 0, bl = 0;
    ASSERT_EQ(std::sscanf(std::string(buf, n).c_str(), "%d,%d,%d", &r, &g, &bl), 3) << buf;
    EXPECT_GT(r + g + bl, 3 * 230) << "pixel at +" << dx << " beside the toast: " << r << "," << g << "," << bl;
  }
}
