#include "host/context.hpp"
#include "core/facility_list.hpp"

#include "base/logging.hpp"
#include "core/navegacion.hpp"

#ifndef KAV_TTS_HOST
#define KAV_TTS_HOST ""
#endif

namespace kav::gtk {

std::string content_security_policy() {
  const std::string ipc_origin = "http://" + std::string(navegacion::kIpcHost);
  const std::string asset_origin = "http://" + std::string(navegacion::kAssetHost);
  std::string connect = "connect-src 'self' ipc: " + ipc_origin;
  if (std::string(KAV_TTS_HOST).size() > 0) connect += std::string(" wss://") + KAV_TTS_HOST;
  return "default-src 'self' ipc: " + ipc_origin +
         // No inline script: each page load adds its own nonce here (scheme.cpp), which only
         // the program's own script elements carry.
         "; script-src 'self' 'wasm-unsafe-eval'"
         "; style-src 'self' 'unsafe-inline'"
         "; img-src 'self' data: blob: https: asset: " + asset_origin +
         "; media-src 'self' data: blob: asset: " + asset_origin +
         "; font-src 'self' data:"
         "; " + connect +
         "; object-src 'self' data: blob:"
         "; frame-src 'self' data: blob:"
         "; worker-src 'self' blob:"
         "; base-uri 'none'"
         "; form-action 'none'";
}

std::string agent_document_policy() {
  return "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:; "
         "connect-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; "
         "form-action 'none'; base-uri 'none'; sandbox allow-scripts";
}

WindowSpec avatar_widget_window_spec() {
  WindowSpec w;
  w.label = "avatar-widget";
  w.page = "index.html#/avatar-widget";
  w.title = "Kav·";
  w.width = w.height = 128;
  w.decorations = false;
  w.resizable = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.restore_visibility = false;
  w.show_once_ready = true;
  // Its chat grows it to 460 from its top left corner: bottom right, with room for that, away
  // from the main window's title bar and logo.
  w.corner_room = 460 + 24;
  return w;
}

namespace {

GdkPixbuf* decode_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GError* err = nullptr;
  gboolean ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &err) &&
                gdk_pixbuf_loader_close(loader, &err);
  GdkPixbuf* pix = nullptr;
  if (ok) {
    pix = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pix != nullptr) g_object_ref(pix);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (err != nullptr) g_error_free(err);
  g_object_unref(loader);
  return pix;
}

}  // namespace

AppContext contexto_de_la_aplicacion(const assets::Table& table) {
  AppContext c;
  c.identifier = "com.vantorel.kav";
  c.product_name = "Kav·";
  c.version = KAV_VERSION;
  c.main_window.label = "main";
  c.main_window.page = "index.html";
  c.main_window.title = "Kav·";
  c.main_window.width = 1280;
  c.main_window.height = 820;
  c.main_window.min_width = 960;
  c.main_window.min_height = 600;
  c.main_window.decorations = false;
  // A start by the user shows the window even when the last run ended hidden in the tray: a
  // start that shows nothing looks to the user like a program that did not start.
  c.main_window.restore_visibility = false;
  c.content_security_policy = content_security_policy();

  const std::set<std::string> both(kFacilitiesOfEveryWindow.begin(), kFacilitiesOfEveryWindow.end());
  std::set<std::string> main_only(kFacilitiesOfTheMainWindow.begin(), kFacilitiesOfTheMainWindow.end());
  main_only.insert(both.begin(), both.end());
  c.grants["main"] = main_only;
  c.grants["avatar-widget"] = both;

  // The default window icon: the product logo of the web application, at the size the
  // system asks for icons (32 px when it says nothing).
  if (const assets::Entry* logo = assets::find(table, "/logo.png")) {
    if (auto png = assets::decompress(*logo)) {
      c.default_icon = decode_png(*png);
    }
  }
  if (c.default_icon == nullptr)
    logger("ostrel_desktop_lib")->warn("no se pudo cargar el icono de la aplicación; no hay icono por defecto");
  c.assets = &table;
  return c;
}

}  // namespace kav::gtk
