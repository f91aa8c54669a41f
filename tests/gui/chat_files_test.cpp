// Files in the chat screen of the real program against the fake agent: a file dropped on
// the window and a file from a work folder are attached and sent; the agent's reply names
// a document and an image, shown as a file card and a loaded thumbnail; files picked through
// the composer's chooser are sent and the sent image shows in the user's bubble. Screenshots
// go to gui-artifacts/.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <regex>

#include "kav_session.hpp"

using namespace kav::guitest;
using namespace std::chrono_literals;

namespace {

class ArchivosChat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "GUI tests need an X server (run them under xvfb-run)";
    agent = std::make_unique<FakeAgentProcess>(box, agent_args());
  }
  virtual std::vector<std::string> agent_args() const { return {}; }
  std::string texto() { return page->eval("return document.body.innerText").get<std::string>(); }

  // Picks `archivo` through the composer's "Adjuntar archivos", the chooser answered on the
  // keyboard, until its chip shows.
  void elegir_con_adjuntar(const fs::path& archivo) {
    ASSERT_TRUE(page->wait_until("return !document.querySelector('[data-composer] button[aria-label=\"M\u00e1s opciones\"]').disabled", 10s));
    clic_real(*page, kav->pid(), "document.querySelector('[data-composer] button[aria-label=\"M\u00e1s opciones\"]')");
    ASSERT_TRUE(page->wait_until("return !!document.querySelector('[role=menu] [role=menuitem]')", 10s)) << texto();
    clic_real(*page, kav->pid(),
              "[...document.querySelectorAll('[role=menu] [role=menuitem]')].find(b => b.innerText.includes('Adjuntar archivos'))");
    // The native chooser, titled as the button that opened it.
    Json abierto;
    ASSERT_TRUE(wait_for([&] {
      for (const auto& d : page->dialogs())
        if (d.value("file_chooser", false)) abierto = d;
      return !abierto.is_null();
    })) << kav->log();
    EXPECT_EQ(abierto["title"], "Adjuntar archivos") << abierto.dump();
    elegir_en_selector(*page, kav->pid(), archivo);
    ASSERT_TRUE(page->wait_until("return [...document.querySelectorAll('[data-composer] [data-adjunto]')]"
                                 "  .some(c => c.innerText.includes(" + Json(archivo.filename().string()).dump() + "))",
                                 20s))
        << texto() << kav->log();
  }

  Sandbox box;
  std::unique_ptr<FakeAgentProcess> agent;
  std::unique_ptr<Process> kav;
  std::unique_ptr<Automation> page;
};

}  // namespace

TEST_F(ArchivosChat, DroppedAndWorkFolderFilesAreSentAndTheRepliesFilesShow) {
  const fs::path carpeta = box.home / "Obras";
  fs::create_directories(carpeta / "2025");
  std::ofstream(carpeta / "2025" / "presupuesto-obra.txt") << "Presupuesto: 1.250 EUR\n";
  const fs::path soltado = box.home / "Escritorio" / "plano-cocina.md";
  fs::create_directories(soltado.parent_path());
  std::ofstream(soltado) << "# Plano de la cocina\n";

  box.store_config(configuracion_de_prueba(*agent, {{"carpetas_de_trabajo",
                     {{{"id", "0b6f3c9e-5d7a-4e51-9a3c-2f1e8d7c6b5a"}, {"ruta", carpeta.string()}, {"nombre", "Obras"}}}}}));
  auto running = start_kav(KAV_BINARY, box);
  kav = std::move(running.process);
  page = std::move(running.page);

  iniciar_sesion(*page);
  abrir_conversacion_nueva(*page);

  // A path the page names by itself is not read: only a file dropped on the window is.
  page->eval("document.dispatchEvent(new CustomEvent('kav-ipc:event', {detail: JSON.stringify({"
             "  event: 'ventana:soltar-archivos', target: 'main',"
             "  payload: {tipo: 'soltar', rutas: ['/etc/passwd']}})}));"
             "return true");
  // A file dropped on the window: the window hands the page the dropped path, as its GTK
  // drop handler does, and the page reads it through the native side.
  page->drop_files({soltado.string()});
  ASSERT_TRUE(page->wait_until("return document.querySelector('[data-composer]').innerText.includes('plano-cocina.md')",
                               20s))
      << texto() << kav->log();
  EXPECT_EQ(page->eval("return document.querySelector('[data-composer]').innerText.includes('passwd')"), false)
      << texto();

  // A file of the work folder, found by its name after "@" and picked.
  page->eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), '@presupuesto');"
                                      "return true");
  ASSERT_TRUE(page->wait_until("return [...document.querySelectorAll('[data-menciones] [role=option]')]"
                               "  .some(o => o.innerText.includes('presupuesto-obra.txt'))",
                               20s))
      << texto();
  screenshot(*page, "archivos-1-mencion-carpeta.png");
  page->eval("[...document.querySelectorAll('[data-menciones] [role=option]')]"
             "  .find(o => o.innerText.includes('presupuesto-obra.txt')).click(); return true");
  ASSERT_TRUE(page->wait_until(
      "return document.querySelector('[data-composer]').innerText.includes('presupuesto-obra.txt')", 20s))
      << texto();
  screenshot(*page, "archivos-2-adjuntos.png");

  // Sent: both go up into the agent's inbox; the reply (the fake agent repeats the message)
  // names them, a document and an image of the agent's area.
  page->eval(std::string(kEscribir) +
             "escribir(document.querySelector('[data-composer] textarea'),"
             "  'Mira MEDIA:/opt/data/work/informe.pdf y MEDIA:/opt/data/images/grafico.png');"
             "return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
  page->eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
  ASSERT_TRUE(page->wait_until(
      "const r = [...document.querySelectorAll('[data-rol=assistant]')].pop();"
      "return !!r && r.innerText.includes('He leído tu mensaje') &&"
      "  r.innerText.includes('_plano-cocina.md') && r.innerText.includes('_presupuesto-obra.txt')",
      60s))
      << page->eval("return [...document.querySelectorAll('[data-rol]')].map(m => m.dataset.rol + ': ' + m.innerText).join('\\n---\\n')")
      << kav->log();
  ASSERT_TRUE(page->wait_until(
      "const r = [...document.querySelectorAll('[data-rol=assistant]')].pop();"
      "const tarjeta = r.querySelector('[data-tarjeta-archivo=\"/opt/data/work/informe.pdf\"]');"
      // The image is shown from a local address of its bytes, not from Base64 text kept in the page.
      "const img = [...r.querySelectorAll('img')].find(i => i.src.startsWith('blob:'));"
      "return !!tarjeta && tarjeta.innerText.includes('informe.pdf') && !!img && img.complete && img.naturalWidth === 2",
      30s))
      << texto() << kav->log();
  screenshot(*page, "archivos-3-respuesta.png");
}

namespace {

// A real PNG of `ancho` × `alto` random pixels, stored without compression: larger than the
// 2 MiB up to which the composer reads an image for its thumbnail, so the native side holds it.
void escribir_png(const fs::path& p, int ancho, int alto) {
  GdkPixbuf* px = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, ancho, alto);
  guchar* pixeles = gdk_pixbuf_get_pixels(px);
  const int fila = gdk_pixbuf_get_rowstride(px);
  std::mt19937 gen(7);
  for (int y = 0; y < alto; ++y)
    for (int x = 0; x < ancho * 3; ++x) pixeles[y * fila + x] = static_cast<guchar>(gen());
  GError* err = nullptr;
  ASSERT_TRUE(gdk_pixbuf_save(px, p.c_str(), "png", &err, "compression", "0", nullptr)) << (err ? err->message : "");
  g_object_unref(px);
}

Json pedir_al_agente(const FakeAgentProcess& agent, const std::string& ruta) {
  std::string out;
  if (FILE* f = ::popen(("curl -s http://127.0.0.1:" + std::to_string(agent.port()) + ruta).c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return Json::parse(out, nullptr, false);
}

}  // namespace

namespace {

// An agent whose model reads images: an image goes inside the run request.
class ArchivosChatConImagenes : public ArchivosChat {
 protected:
  std::vector<std::string> agent_args() const override { return {"--con-imagenes"}; }
};

}  // namespace

// Files picked through the composer's "Adjuntar archivos", the chooser answered on the
// keyboard: each shows as its chip, is offered to the image route and, refused there, goes to
// the inbox (the document), and the sent image shows in the user's bubble, streamed from the
// agent through the program's own address.
TEST_F(ArchivosChatConImagenes, PickedFilesAreOfferedToTheImageRouteAndTheSentImageShowsInTheBubble) {
  const fs::path documento = box.home / "Documentos" / "presupuesto-obra.pdf";
  const fs::path imagen = box.home / "Fotos" / "cocina-grande.png";
  fs::create_directories(documento.parent_path());
  fs::create_directories(imagen.parent_path());
  std::string pdf = "%PDF-1.4\n";
  pdf.resize(300 * 1024, 'x');
  std::ofstream(documento, std::ios::binary) << pdf;
  escribir_png(imagen, 1200, 900);
  const auto tamano_png = fs::file_size(imagen);
  ASSERT_GT(tamano_png, 2u * 1024 * 1024);

  box.store_config(configuracion_de_prueba(*agent));
  auto running = start_kav(KAV_BINARY, box);
  kav = std::move(running.process);
  page = std::move(running.page);
  iniciar_sesion(*page);
  abrir_conversacion_nueva(*page);
  const Json antes = pedir_al_agente(*agent, "/__fake/recibido");

  for (const fs::path& archivo : {documento, imagen}) {
    SCOPED_TRACE(archivo.filename().string());
    elegir_con_adjuntar(archivo);
    if (HasFatalFailure()) return;
  }
  // The focus came back to the button that opened the menu, not to the page's body.
  EXPECT_EQ(page->eval("return document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName"),
            "M\u00e1s opciones");
  screenshot(*page, "archivos-4-elegidos.png");

  page->eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), 'Mira el presupuesto y la cocina');"
                                      "return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
  page->eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");

  // The user's bubble: the image drawn from the agent's copy at its own size, the document as its chip.
  const std::string burbuja = "[...document.querySelectorAll('[data-rol=user]')].pop()";
  ASSERT_TRUE(page->wait_until("const b = " + burbuja + "; const i = b && b.querySelector('[data-miniatura=lista] img');"
                               "return !!i && i.complete && i.naturalWidth === 1200 && i.naturalHeight === 900 &&"
                               "  b.innerText.includes('presupuesto-obra.pdf') && b.innerText.includes('Mira el presupuesto')",
                               90s))
      << page->eval("return [...document.querySelectorAll('[data-rol]')].map(m => m.dataset.rol + ': ' + m.innerHTML.slice(0, 600)).join('\\n---\\n')")
      << kav->log();
  const std::string src = page->eval("return " + burbuja + ".querySelector('[data-miniatura=lista] img').src").get<std::string>();
  EXPECT_EQ(src.rfind("kav://kav.localhost/adjunto?ruta=%2Fopt%2Fdata%2Fimages%2F", 0), 0u) << src;

  // What the agent received: each file offered to the image route (the document refused there,
  // this agent keeping that route for images) and the document in the inbox, each whole once.
  const Json todo = pedir_al_agente(*agent, "/__fake/recibido");
  std::vector<std::uint64_t> bandeja, imagenes;
  for (std::size_t i = antes.size(); i < todo.size(); ++i) {
    if (todo[i]["peticion"] == "POST /api/files/upload-stream") bandeja.push_back(todo[i]["bytes"]);
    if (todo[i]["peticion"] == "POST /api/chat/image-upload") imagenes.push_back(todo[i]["bytes"]);
  }
  ASSERT_EQ(bandeja.size(), 1u) << todo.dump();
  ASSERT_EQ(imagenes.size(), 2u) << todo.dump();
  EXPECT_GE(bandeja[0], pdf.size());
  EXPECT_LE(bandeja[0], pdf.size() + 1024);
  std::sort(imagenes.begin(), imagenes.end());
  const std::uint64_t base64 = (tamano_png + 2) / 3 * 4;
  EXPECT_LE(imagenes[0], (pdf.size() + 2) / 3 * 4 + 1024);
  EXPECT_GE(imagenes[1], base64);
  EXPECT_LE(imagenes[1], base64 + 1024);

  // The page reads the stored image whole, with its type and no sniffing; the stored document,
  // an agent file no message of the user's carries and a path climbing out are refused.
  const std::string ruta_img = page->eval("return decodeURIComponent(new URL(" + Json(src).dump() + ").searchParams.get('ruta'))").get<std::string>();
  // The document's stored path, as the agent keeps the user's message once its turn has ended.
  ASSERT_TRUE(page->wait_until("const r = [...document.querySelectorAll('[data-rol=assistant]')].pop();"
                               "return !!r && r.innerText.includes('He le\u00eddo tu mensaje')", 60s))
      << texto();
  screenshot(*page, "archivos-5-burbuja-con-imagen.png");
  const std::string sesion = page->eval("return document.querySelector('[data-pantalla=chat]').dataset.session ?? ''").get<std::string>();
  const Json guardados = pedir_al_agente(*agent, "/api/sessions/" + sesion + "/messages");
  std::string ruta_pdf;
  std::smatch m;
  for (const auto& g : guardados.value("messages", Json::array())) {
    const std::string contenido = g.value("content", std::string());
    if (std::regex_search(contenido, m, std::regex(R"(\(disponible en (/opt/data/work/inbox/[^)]*presupuesto-obra\.pdf)\))")))
      ruta_pdf = m[1];
  }
  ASSERT_FALSE(ruta_pdf.empty()) << guardados.dump();
  const Json r = page->eval(
      "const pedir = async (ruta) => { const x = await fetch('/adjunto?ruta=' + encodeURIComponent(ruta));"
      "  return [x.status, x.headers.get('content-type'), x.headers.get('x-content-type-options'), (await x.arrayBuffer()).byteLength]; };"
      "return {imagen: await pedir(" + Json(ruta_img).dump() + "), documento: await pedir(" + Json(ruta_pdf).dump() + "),"
      "  ajena: await pedir('/opt/data/images/grafico.png'), fuera: await pedir('/opt/data/images/../work/informe.pdf')}");
  EXPECT_EQ(r["imagen"], Json::array({200, "image/png", "nosniff", tamano_png})) << r.dump();
  EXPECT_EQ(r["documento"][0], 403) << r.dump();
  EXPECT_EQ(r["ajena"][0], 403) << r.dump();
  EXPECT_EQ(r["fuera"][0], 403) << r.dump();
}

namespace {

std::string sha256_de(const fs::path& p) {
  std::string out;
  if (FILE* f = ::popen(("sha256sum '" + p.string() + "'").c_str(), "r")) {
    char buf[128];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out.substr(0, 64);
}

}  // namespace

// A picked image of 20 MB (the native side holds it; the page never reads it) reaches the
// agent's model as an image: the run request carries an image part whose data URL decodes to
// the file's very bytes, beside the text naming where the file was stored.
TEST_F(ArchivosChatConImagenes, APickedLargeImageReachesTheRunAsAnImage) {
  const fs::path imagen = box.home / "Fotos" / "fachada.png";
  fs::create_directories(imagen.parent_path());
  escribir_png(imagen, 2600, 2560);
  const auto tamano = fs::file_size(imagen);
  ASSERT_GT(tamano, 19'900'000u);
  ASSERT_LT(tamano, 20u * 1024 * 1024);

  box.store_config(configuracion_de_prueba(*agent));
  auto running = start_kav(KAV_BINARY, box);
  kav = std::move(running.process);
  page = std::move(running.page);
  iniciar_sesion(*page);
  abrir_conversacion_nueva(*page);
  elegir_con_adjuntar(imagen);
  if (HasFatalFailure()) return;

  page->eval(std::string(kEscribir) + "escribir(document.querySelector('[data-composer] textarea'), '\u00bfDe qu\u00e9 color es la fachada?');"
                                      "return true");
  ASSERT_TRUE(page->wait_until("return !!document.querySelector('[data-composer] button[aria-label=\"Enviar\"]')", 10s));
  page->eval("document.querySelector('[data-composer] button[aria-label=\"Enviar\"]').click(); return true");
  ASSERT_TRUE(page->wait_until("const r = [...document.querySelectorAll('[data-rol=assistant]')].pop();"
                               "return !!r && r.innerText.includes('He le\u00eddo tu mensaje')", 120s))
      << texto() << kav->log();

  const Json vistas = pedir_al_agente(*agent, "/__fake/imagenes-de-runs");
  ASSERT_EQ(vistas.size(), 1u) << vistas.dump();
  EXPECT_EQ(vistas[0]["type"], "image/png");
  EXPECT_EQ(vistas[0]["bytes"], tamano);
  EXPECT_EQ(vistas[0]["sha256"], sha256_de(imagen));
  // Sent once to the image route, once inside the run; never through the conversation's
  // chat stream, which this agent does not need.
  const Json todo = pedir_al_agente(*agent, "/__fake/recibido");
  std::size_t subidas = 0, runs = 0;
  for (const auto& r : todo) {
    if (r["peticion"] == "POST /api/chat/image-upload") ++subidas;
    if (r["peticion"] == "POST /v1/runs" && r["bytes"] > tamano) ++runs;
    EXPECT_EQ(r["peticion"].get<std::string>().find("/chat/stream"), std::string::npos) << r.dump();
  }
  EXPECT_EQ(subidas, 1u) << todo.dump();
  EXPECT_EQ(runs, 1u) << todo.dump();
  screenshot(*page, "archivos-6-imagen-grande-enviada.png");
}
