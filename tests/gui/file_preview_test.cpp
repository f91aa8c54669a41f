// A reply's files in the real program against the fake agent: a Markdown file and a PDF open
// in the preview drawer, and a visual view asked from the composer opens on the canvas with
// its image inlined. Screenshots go to gui-artifacts/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "with_agent.hpp"
#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

class VistaArchivo : public ConAgente {
 protected:
  void SetUp() override {
    ConAgente::SetUp();
    if (HasFatalFailure()) return;
    iniciar_sesion(*page);
    abrir_conversacion_nueva(*page);
  }
  void enviar(const std::string& mensaje) {
    page->eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), " +
               Json(mensaje).dump() + "); return true");
    ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
    page->eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
  }

};

}  // namespace

TEST_F(VistaArchivo, AReplysFileOpensInThePreviewDrawer) {
  enviar("Revisa /opt/data/work/outputs/resumen.md y /opt/data/work/outputs/folleto.pdf");
  ASSERT_TRUE(page->wait_until(
      "const r = [...document.querySelectorAll('[data-rol=assistant]')].pop();"
      "return !!r && r.innerText.includes('He leído tu mensaje') && r.innerText.toLowerCase().includes('archivos consultados')",
      60s))
      << texto_de(*page) << kav->log();
  // The list is opened on the last reply, live or stored already. When the live reply gives
  // way to the stored one, drawn anew, the list must still be open as the user left it.
  page->eval("const r = [...document.querySelectorAll('[data-rol=assistant]')].pop();"
             "[...r.querySelectorAll('button')].find(b => b.innerText.toLowerCase().includes('archivos consultados')).click(); return true");
  ASSERT_TRUE(page->wait_until("return !document.querySelector('[data-rol=assistant][data-vivo]')", 60s)) << texto_de(*page);
  ASSERT_TRUE(page->wait_until("return [...document.querySelectorAll('[data-rol=assistant] button')].some(b => b.innerText.includes('resumen.md'))", 10s))
      << texto_de(*page);
  page->eval("[...document.querySelectorAll('[data-rol=assistant] button')].find(b => b.innerText.includes('resumen.md')).click();"
             "return true");
  ASSERT_TRUE(page->wait_until(
      "const c = document.querySelector('[data-cajon-previa=\"/opt/data/work/outputs/resumen.md\"]');"
      "const md = c && c.querySelector('[data-previa-markdown]');"
      "return !!md && !!md.querySelector('h1') && md.innerText.includes('1.250 EUR')",
      30s))
      << texto_de(*page) << kav->log();
  screenshot(*page, "vista-archivo-1-cajon-markdown.png");

  // The PDF goes through the same drawer, embedded as a PDF document.
  page->eval("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true");
  ASSERT_TRUE(page->wait_until("return !document.querySelector('[data-cajon-previa]')", 10s)) << texto_de(*page);
  // Behind the drawer the list stayed open: the PDF is clicked where the user left it.
  ASSERT_TRUE(page->wait_until(
      "const b = [...document.querySelectorAll('[data-rol=assistant] button')].find(b => b.innerText.includes('folleto.pdf'));"
      "if (b) b.click();"
      "return !!b", 10s))
      << page->eval("return [...document.querySelectorAll('[data-rol=assistant] button')].map(b => b.innerText).join(' | ')");
  ASSERT_TRUE(page->wait_until(
      "const e = document.querySelector('[data-cajon-previa] [data-previa-pdf]');"
      "return !!e && e.type === 'application/pdf' && e.src.startsWith('blob:')",
      30s))
      << texto_de(*page) << kav->log();
  // The web view draws the PDF itself; give its viewer a moment before the picture.
  wait_for([] { return false; }, 3s);
  screenshot(*page, "vista-archivo-2-cajon-pdf.png");
}

TEST_F(VistaArchivo, AVisualViewAskedFromTheComposerOpensOnTheCanvas) {
  // The frame's origin is not the page's: what it shows is told by the view's own script.
  page->eval("window.__vistas = [];"
             "window.addEventListener('message', (e) => {"
             "  const f = document.querySelector('[data-lienzo] iframe[data-documento-agente]');"
             "  if (f && e.source === f.contentWindow && e.data && e.data.vista) window.__vistas.push({marco: f, ...e.data});"
             "}); return true");
  page->eval("document.querySelector('[data-boton-vistas]').click(); return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-tipo-vista=resumen]')", 10s)) << texto_de(*page);
  page->eval("document.querySelector('[data-tipo-vista=resumen]').click(); return true");
  // The user's bubble shows the short request; the page named by the reply opens by itself,
  // its chart read from the agent's area and inlined into the locked-down frame.
  ASSERT_TRUE(page->wait_until(
      "const f = document.querySelector('[data-lienzo] iframe[data-documento-agente]');"
      "const v = window.__vistas.find((v) => v.marco === f);"
      "return !!f && f.getAttribute('sandbox') === 'allow-scripts' && !!v && v.vista === 'Ventas del trimestre' &&"
      "  v.imagen === 'data:image/png;base64,' && v.politica.startsWith(\"default-src 'none'\")",
      60s))
      << texto_de(*page) << kav->log() << page->eval("return JSON.stringify(window.__vistas)");
  EXPECT_NE(texto_de(*page).find("Enséñamelo en una vista visual."), std::string::npos) << texto_de(*page);
  EXPECT_EQ(texto_de(*page).find("kav-infografia"), std::string::npos) << texto_de(*page);
  screenshot(*page, "vista-archivo-3-lienzo.png");

  // Reload rebuilds the document in a new frame.
  page->eval("window.__marcoViejo = document.querySelector('[data-lienzo] iframe'); "
             "document.querySelector('[data-lienzo-acciones] button').click(); return true");
  ASSERT_TRUE(page->wait_until(
      "const f = document.querySelector('[data-lienzo] iframe[data-documento-agente]');"
      "return !!f && f !== window.__marcoViejo && window.__vistas.some((v) => v.marco === f && v.vista === 'Ventas del trimestre')",
      30s))
      << texto_de(*page);

  // Saved as a file: the page has no title, so the name is "infografia.html".
  page->eval("document.querySelectorAll('[data-lienzo-acciones] button')[1].click(); return true");
  std::vector<fs::path> sitios = {box.home / "Downloads" / "infografia.html", box.home / "infografia.html"};
  fs::path guardado;
  ASSERT_TRUE(wait_for([&] {
    for (const auto& p : sitios)
      if (fs::exists(p) && fs::file_size(p) > 0) guardado = p;
    return !guardado.empty();
  }, 30s)) << kav->log();
  std::ifstream in(guardado);
  std::string contenido((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(contenido.find("Ventas del trimestre"), std::string::npos);
  EXPECT_NE(contenido.find("default-src 'none'"), std::string::npos);
}

TEST_F(VistaArchivo, AHostileDocumentOnTheCanvasCannotReachTheBridgeOrTheWindow) {
  // The document reports what it managed to do through the only way out it has: a message
  // to the page, which the page's own listener below keeps.
  const std::string hostil =
      "<!doctype html><html><body><h1>hostil</h1><script>"
      "const r = [];"
      "const intento = (n, f) => { try { f(); r.push(n + ':hecho'); } catch (e) { r.push(n + ':bloqueado'); } };"
      "intento('handler', () => window.webkit.messageHandlers.kavIpc.postMessage({cmd: 'logout'}));"
      "intento('ipc', () => parent.__KAV_IPC__.invoke('logout'));"
      "intento('top', () => { top.location.href = 'about:blank'; });"
      "intento('open', () => { if (!window.open('about:blank')) throw new Error('no'); });"
      "parent.postMessage({hostil: r.join(' ')}, '*');"
      "</script></body></html>";
  page->eval("window.__hostil = null;"
             "window.addEventListener('message', (e) => { if (e.data && e.data.hostil) window.__hostil = e.data.hostil; });"
             "window.dispatchEvent(new CustomEvent('kav:show-visual', {detail: {html: " + Json(hostil).dump() + "}}));"
             "return true");
  ASSERT_TRUE(page->wait_until("return typeof window.__hostil === 'string'", 30s)) << texto_de(*page) << kav->log();
  const std::string r = page->eval("return window.__hostil").get<std::string>();
  for (const char* intento : {"handler", "ipc", "top", "open"}) {
    EXPECT_NE(r.find(std::string(intento) + ":bloqueado"), std::string::npos) << intento << ": " << r;
  }
  // Still signed in, on the chat screen, with the canvas open.
  EXPECT_TRUE(page->eval("return !!document.querySelector('[data-pantalla=chat]') && !!document.querySelector('[data-lienzo]')")
                  .get<bool>())
      << texto_de(*page);
  screenshot(*page, "vista-archivo-4-hostil.png");
}

// The page's nonce is what keeps markup slipped into the page from running; a script of an
// agent document never holds it. The document's own scripts run all the same: a script of its
// markup, one it adds later and a handler attribute, under the frame's own policy.
TEST_F(VistaArchivo, AnAgentDocumentRunsItsScriptsWithoutThePagesNonce) {
  const std::string documento =
      "<!doctype html><html><head><script>window.vistos = [document.currentScript.nonce || ''];</script></head>"
      "<body><button id=b onclick=\"window.clic = true\">b</button><script>"
      "const tarde = document.createElement('script');"
      "tarde.textContent = 'window.tarde = true';"
      "document.head.appendChild(tarde);"
      "document.getElementById('b').click();"
      "for (const s of document.scripts) vistos.push(s.nonce || '', s.getAttribute('nonce') || '');"
      "parent.postMessage({nonces: vistos, tarde: window.tarde === true, clic: window.clic === true}, '*');"
      "</script></body></html>";
  page->eval("window.__informe = null;"
             "window.addEventListener('message', (e) => {"
             "  const f = document.querySelector('[data-lienzo] iframe[data-documento-agente]');"
             "  if (f && e.source === f.contentWindow && e.data && e.data.nonces) window.__informe = e.data;"
             "});"
             "window.dispatchEvent(new CustomEvent('kav:show-visual', {detail: {html: " + Json(documento).dump() + "}}));"
             "return true");
  ASSERT_TRUE(page->wait_until("return !!window.__informe", 30s)) << texto_de(*page) << kav->log();
  const Json informe = page->eval("return window.__informe");
  const std::string propio = page->eval("return document.querySelector('script[nonce]').nonce").get<std::string>();
  ASSERT_GT(propio.size(), 16u) << "the page's own script carries no nonce";
  ASSERT_GE(informe["nonces"].size(), 5u) << informe.dump();
  for (const auto& n : informe["nonces"]) EXPECT_EQ(n, "") << informe.dump();
  EXPECT_EQ(informe["tarde"], true) << informe.dump();
  EXPECT_EQ(informe["clic"], true) << informe.dump();
  // The page's own scripts still run: it answers, reaches the native side and closes the canvas.
  EXPECT_EQ(page->eval("return (await window.__KAV_IPC__.invoke('get_config')).ui !== undefined"), true);
  page->eval("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true");
  EXPECT_TRUE(page->wait_until("return !document.querySelector('[data-lienzo]')", 10s)) << texto_de(*page);
}
