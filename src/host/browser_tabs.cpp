// Browser tabs on WebKitGTK. Each tab is a WebKitWebView in a GtkFixed that lies over the
// main window's page (an overlay child that lets input through where there is no tab).
// Tabs share one WebKitWebContext whose website data manager keeps cookies, storage and
// cache in the data folder's "navegador"; they get no user content manager of ours, so
// no bridge, no message handler and not the interface scheme. Everything here runs on
// the UI thread; the TabHost operations post to it and wait.
#include "host/browser_tabs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <type_traits>
#include <map>
#include <optional>
#include <stdexcept>

#include "base/logging.hpp"
#include "platform/files.hpp"
#include "core/navegador_captura.hpp"
#include "host/main_thread.hpp"
#include "core/navegacion.hpp"
#include "core/navegador.hpp"

namespace kav::gtk {

namespace {

// Scripts that read pages run in a world of their own: the page's scripts can neither
// see the zone picker's globals nor replace the functions the scripts call.
constexpr const char* kMundoLectura = "kav-lectura";
constexpr auto kEsperaUi = std::chrono::seconds(10);
// What reads a page for the agent (script, address) waits no longer for the UI thread than
// the page itself has to answer: a busy window fails a capture at once, not in 10 s.
constexpr auto kEsperaUiCaptura = navegador::kEsperaRespuestaPestana;

auto nav_log() { return logger(navegacion::kLogTarget); }

// Runs `fn` on the UI thread and waits for its result; its exception comes back here. A UI
// thread that does not take it in time gets it withdrawn, so a failed answer means the tab
// was left as it was (a script posted late would still run in the page).
template <typename T>
T en_ui(std::function<T()> fn, std::chrono::milliseconds espera = kEsperaUi) {
  if (on_main_thread()) return fn();
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> valor;
  std::exception_ptr fallo;
  const bool hecho = run_on_main(
      [&] {
        try {
          if constexpr (std::is_void_v<T>) {
            fn();
            valor = true;
          } else {
            valor = fn();
          }
        } catch (...) {
          fallo = std::current_exception();
        }
      },
      espera);
  if (!hecho) throw std::runtime_error("the user-interface thread did not answer");
  if (fallo) std::rethrow_exception(fallo);
  if constexpr (!std::is_void_v<T>) return std::move(*valor);
}

class GtkTabHost;

struct Pestana {
  GtkTabHost* host;
  std::string label;
  WebKitWebView* view;
  GCancellable* cancel;
  std::optional<TabPlacement> lugar;  // the last place the page asked for
};

class GtkTabHost final : public TabHost {
 public:
  explicit GtkTabHost(Host& host) : host_(host) {}
  ~GtkTabHost() override {
    for (auto& [label, p] : pestanas_) {
      g_cancellable_cancel(p->cancel);
      g_object_unref(p->cancel);
      delete p;
    }
    if (contexto_ != nullptr) g_object_unref(contexto_);
  }

  bool has_main_window() override {
    return en_ui<bool>([this] { return ventana() != nullptr; });
  }

  std::vector<std::string> web_view_labels() override {
    return en_ui<std::vector<std::string>>([this] {
      std::vector<std::string> out;
      for (AppWindow* w : host_.windows()) out.push_back(w->label());
      for (auto& [label, p] : pestanas_) out.push_back(label);
      return out;
    });
  }

  void open(const std::string& label, const std::string& url, TabPlacement lugar, std::size_t max_tabs) override {
    en_ui<void>([=, this] { abrir(label, url, lugar, max_tabs); });
  }

  void place(const std::string& label, TabPlacement lugar) override {
    en_ui<void>([=, this] { colocar(buscar(label), lugar); });
  }

  void set_visible(const std::string& label, bool visible) override {
    en_ui<void>([=, this] {
      Pestana* p = buscar(label);
      GtkWidget* w = GTK_WIDGET(p->view);
      if (visible) {
        const bool estaba = gtk_widget_get_visible(w);
        gtk_widget_show(w);
        // Shown again after moves made while hidden: lay it out at its last place now.
        if (!estaba && p->lugar) colocar(p, *p->lugar);
      } else {
        gtk_widget_hide(w);
      }
    });
  }

  void navigate(const std::string& label, const std::string& url) override {
    en_ui<void>([=, this] { webkit_web_view_load_uri(buscar(label)->view, url.c_str()); });
  }
  void go_back(const std::string& label) override {
    en_ui<void>([=, this] { webkit_web_view_go_back(buscar(label)->view); });
  }
  void go_forward(const std::string& label) override {
    en_ui<void>([=, this] { webkit_web_view_go_forward(buscar(label)->view); });
  }
  void reload(const std::string& label) override {
    en_ui<void>([=, this] { webkit_web_view_reload(buscar(label)->view); });
  }

  void close(const std::string& label) override {
    en_ui<void>([=, this] {
      Pestana* p = buscar(label);
      pestanas_.erase(label);
      g_cancellable_cancel(p->cancel);  // pending scripts end without a reply
      g_signal_handlers_disconnect_by_data(p->view, p);
      gtk_widget_destroy(GTK_WIDGET(p->view));
      g_object_unref(p->cancel);
      delete p;
    });
  }

  bool clear_browsing_data() override {
    auto hecho = std::make_shared<std::promise<std::optional<std::string>>>();
    auto futuro = hecho->get_future();
    const bool empezado = en_ui<bool>([this, hecho] {
      if (contexto_ == nullptr) return false;
      auto* datos = webkit_web_context_get_website_data_manager(contexto_);
      auto* cb = new std::shared_ptr<std::promise<std::optional<std::string>>>(hecho);
      webkit_website_data_manager_clear(
          datos, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
          [](GObject* src, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::promise<std::optional<std::string>>>> h(
                static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data));
            GError* err = nullptr;
            if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res, &err)) {
              (*h)->set_value(std::nullopt);
            } else {
              (*h)->set_value(std::string(err != nullptr ? err->message : "clearing failed"));
              g_clear_error(&err);
            }
          },
          cb);
      return true;
    });
    if (!empezado) return false;
    if (futuro.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      throw std::runtime_error("clearing the browsing data did not finish");
    if (auto fallo = futuro.get()) throw std::runtime_error(*fallo);
    return true;
  }

  void evaluate(const std::string& label, const std::string& script, ScriptReply reply) override {
    // Only the posting is waited for; the reply comes through the callback.
    en_ui<void>(
        [=, this, reply = std::move(reply)]() mutable {
          Pestana* p = buscar(label);
          const std::string cuerpo = "return " + script;
          auto* r = new ScriptReply(std::move(reply));
          webkit_web_view_call_async_javascript_function(p->view, cuerpo.c_str(), static_cast<gssize>(cuerpo.size()),
                                                         nullptr, kMundoLectura, nullptr, p->cancel, al_responder, r);
        },
        kEsperaUiCaptura);
  }

  std::optional<std::string> current_uri(const std::string& label) override {
    return en_ui<std::optional<std::string>>(
        [=, this]() -> std::optional<std::string> {
          const char* uri = webkit_web_view_get_uri(buscar(label)->view);
          if (uri == nullptr) return std::nullopt;
          return std::string(uri);
        },
        kEsperaUiCaptura);
  }

  std::pair<bool, bool> history(const std::string& label) override {
    return en_ui<std::pair<bool, bool>>([=, this] {
      WebKitWebView* v = buscar(label)->view;
      return std::make_pair(webkit_web_view_can_go_back(v) != FALSE, webkit_web_view_can_go_forward(v) != FALSE);
    });
  }

  void focus(const std::string& label) override {
    en_ui<void>([=, this] { gtk_widget_grab_focus(GTK_WIDGET(buscar(label)->view)); });
  }

  // UI thread only.
  Pestana* encontrar(const std::string& label) {
    auto it = pestanas_.find(label);
    return it == pestanas_.end() ? nullptr : it->second;
  }
  AppWindow* ventana() { return dynamic_cast<AppWindow*>(host_.window(kMainWindow)); }

 private:
  Pestana* buscar(const std::string& label) {
    Pestana* p = encontrar(label);
    if (p == nullptr) throw std::runtime_error("the web view " + label + " is gone");
    return p;
  }

  WebKitWebContext* contexto() {
    if (contexto_ != nullptr) return contexto_;
    const std::filesystem::path carpeta = navegador::carpeta_del_perfil(host_.services()->data_dir);
    const std::string datos = carpeta.string();
    const std::string cache = (carpeta / "cache").string();
    // The profile holds the cookies of every site signed into in a tab: its user's alone, the
    // cookie file made private before the engine opens it (it would take the process's mask).
    const std::string galletas = (carpeta / "cookies.sqlite").string();
    if (!platform::make_private_folder(carpeta) || !platform::make_private_folder(carpeta / "cache") ||
        !platform::make_private_file(galletas))
      logger("ostrel_desktop_lib")->warn("no se pudo hacer privado el perfil del navegador {}: {}", datos,
                                         std::strerror(errno));
    WebKitWebsiteDataManager* gestor = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", datos.c_str(), "base-cache-directory",
                     cache.c_str(), nullptr));
    // Signed-in sessions survive restarts: cookies go to a file, not to memory.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(gestor),
                                                 galletas.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    contexto_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", gestor, nullptr));
    g_object_unref(gestor);
    g_signal_connect(contexto_, "download-started", G_CALLBACK(al_empezar_descarga), this);
    return contexto_;
  }

  GtkFixed* capa() {
    if (capa_ != nullptr) return capa_;
    AppWindow* w = ventana();
    if (w == nullptr || w->overlay() == nullptr) throw std::runtime_error("the main window has no place for tabs");
    capa_ = GTK_FIXED(gtk_fixed_new());
    gtk_overlay_add_overlay(w->overlay(), GTK_WIDGET(capa_));
    gtk_overlay_set_overlay_pass_through(w->overlay(), GTK_WIDGET(capa_), TRUE);
    gtk_widget_show(GTK_WIDGET(capa_));
    return capa_;
  }

  int escala() {
    AppWindow* w = ventana();
    const int s = w != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(w->view())) : 1;
    return s > 0 ? s : 1;
  }

  // Physical pixels to layout pixels, kept inside what an X11 window can be.
  void colocar(Pestana* p, TabPlacement lugar) {
    const double s = escala();
    auto pos = [&](double v) { return static_cast<int>(std::clamp(std::lround(v / s), -32768L, 32767L)); };
    auto tam = [&](double v) { return static_cast<int>(std::clamp(std::lround(v / s), 1L, 32767L)); };
    p->lugar = lugar;
    GtkWidget* w = GTK_WIDGET(p->view);
    const int x = pos(lugar.x), y = pos(lugar.y), ancho = tam(lugar.w), alto = tam(lugar.h);
    gtk_fixed_move(capa(), w, x, y);
    gtk_widget_set_size_request(w, ancho, alto);
    // A size request set while the tab is hidden (the panel hides it while its edge is
    // dragged) queues no resize, so the tab kept its old measured size and the layer gave it
    // the old width once shown, until the window itself changed size. The tab's measure is
    // dropped and the layer asked to lay out again; the tab also gets its place now, and the
    // layer's next allocation gives it the same rectangle.
    gtk_widget_queue_resize(w);
    gtk_widget_queue_resize(GTK_WIDGET(capa()));
    if (gtk_widget_get_visible(w) && gtk_widget_get_realized(GTK_WIDGET(capa()))) {
      GtkAllocation fijo;
      gtk_widget_get_allocation(GTK_WIDGET(capa()), &fijo);
      int min_w = 0, min_h = 0;
      gtk_widget_get_preferred_width(w, &min_w, nullptr);
      gtk_widget_get_preferred_height(w, &min_h, nullptr);
      GtkAllocation sitio{fijo.x + x, fijo.y + y, std::max(ancho, min_w), std::max(alto, min_h)};
      gtk_widget_size_allocate(w, &sitio);
    }
  }

  // The command counted and looked for the label on an earlier turn of the UI thread; the
  // slot is taken here, on the thread that makes tabs, so a second open at once loses it.
  void abrir(const std::string& label, const std::string& url, TabPlacement lugar, std::size_t max_tabs) {
    std::size_t abiertas = pestanas_.size();
    bool tomada = encontrar(label) != nullptr;
    for (AppWindow* w : host_.windows()) {
      if (navegador::cuenta_como_pestana(w->label())) ++abiertas;
      if (w->label() == label) tomada = true;
    }
    if (tomada || abiertas >= max_tabs) throw TabSlotTaken("the tab slot is taken");
    GtkFixed* fijo = capa();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto(), nullptr));
    auto* p = new Pestana{this, label, view, g_cancellable_new()};
    g_signal_connect(view, "decide-policy", G_CALLBACK(al_decidir), p);
    g_signal_connect(view, "create", G_CALLBACK(al_crear), p);
    g_signal_connect(view, "load-changed", G_CALLBACK(al_cargar), p);
    g_signal_connect(view, "notify::title", G_CALLBACK(al_titulo), p);
    g_signal_connect(view, "notify::uri", G_CALLBACK(al_uri), p);
    gtk_fixed_put(fijo, GTK_WIDGET(view), 0, 0);
    pestanas_[label] = p;
    colocar(p, lugar);
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, url.c_str());
  }

  EventSink& eventos() { return *host_.services()->events; }

  static void al_responder(GObject* src, GAsyncResult* res, gpointer data) {
    std::unique_ptr<ScriptReply> reply(static_cast<ScriptReply*>(data));
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
    if (v == nullptr) {
      // A script that threw answers "no value"; a cancelled one (the tab closed) answers
      // nothing, and its waiter gives up.
      const bool lanzo = err != nullptr && err->domain == WEBKIT_JAVASCRIPT_ERROR;
      g_clear_error(&err);
      if (lanzo) (*reply)(std::nullopt);
      return;
    }
    std::optional<std::string> json;
    if (!jsc_value_is_undefined(v)) {
      char* texto = jsc_value_to_json(v, 0);
      if (texto != nullptr) {
        json = texto;
        g_free(texto);
      }
    }
    g_object_unref(v);
    (*reply)(std::move(json));
  }

  static gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo,
                             gpointer data) {
    auto* p = static_cast<Pestana*>(data);
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Tabs show pages; they never save what they cannot show. The page is told when it
      // was the tab's own document, so the user is not left with a link that does nothing.
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(r)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
        nav_log()->debug("pestaña '{}': respuesta que no se puede mostrar", p->label);
        if (webkit_response_policy_decision_is_main_frame_main_resource(r)) {
          const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
          navegador::al_pedir_descarga(p->host->eventos(), p->label, uri != nullptr ? uri : "");
        }
      }
      return TRUE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* accion = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(accion));
    const std::string destino = uri != nullptr ? uri : "";
    // This hook is asked for the frames of the page too and does not say which it is for, so
    // local documents pass here (frames hold them) and the tab's own document is held to the
    // tab rule when its load starts (al_cargar).
    const bool permitida = tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                               ? navegador::al_navegar_pestana(destino)
                               : navegador::al_decidir_navegacion(destino);
    nav_log()->debug("pestaña '{}': {} {} ({})", p->label,
                     tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "ventana nueva" : "navegación", destino,
                     permitida ? "permitida" : "rechazada");
    // A new window that may be shown goes on to "create", which reports it and refuses it.
    if (permitida) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // A download a page starts itself (a link with a download attribute, a script): tabs save
  // nothing to disk without the user, so it is stopped and the page tells the user.
  static void al_empezar_descarga(WebKitWebContext*, WebKitDownload* descarga, gpointer data) {
    auto* self = static_cast<GtkTabHost*>(data);
    WebKitWebView* view = webkit_download_get_web_view(descarga);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(descarga));
    const std::string direccion = uri != nullptr ? uri : "";
    nav_log()->debug("descarga pedida desde una pestaña; se detiene");
    webkit_download_cancel(descarga);
    for (auto& [label, p] : self->pestanas_) {
      if (p->view == view) {
        navegador::al_pedir_descarga(self->eventos(), label, direccion);
        return;
      }
    }
  }

  static GtkWidget* al_crear(WebKitWebView*, WebKitNavigationAction* accion, gpointer data) {
    auto* p = static_cast<Pestana*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(accion));
    navegador::al_pedir_ventana_nueva(p->host->eventos(), p->label, uri != nullptr ? uri : "");
    return nullptr;  // no popup: the panel opens the address in a tab of its own
  }

  static void al_cargar(WebKitWebView* view, WebKitLoadEvent evento, gpointer data) {
    auto* p = static_cast<Pestana*>(data);
    if (evento == WEBKIT_LOAD_STARTED || evento == WEBKIT_LOAD_REDIRECTED || evento == WEBKIT_LOAD_COMMITTED) {
      // The tab's own document, redirects included, is checked here: a tab never stays on an
      // address the rule refuses (a local document let through for frames among them).
      const char* uri = webkit_web_view_get_uri(view);
      if (uri != nullptr && *uri != '\0' && !navegador::al_navegar_pestana(uri)) {
        nav_log()->debug("pestaña '{}': carga detenida en {}", p->label, uri);
        webkit_web_view_stop_loading(view);
      }
    }
    if (evento == WEBKIT_LOAD_STARTED) navegador::al_cargar_pagina(p->host->eventos(), p->label, true);
    if (evento == WEBKIT_LOAD_FINISHED) navegador::al_cargar_pagina(p->host->eventos(), p->label, false);
  }

  static void al_titulo(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* p = static_cast<Pestana*>(data);
    const char* titulo = webkit_web_view_get_title(view);
    navegador::al_cambiar_titulo(p->host->eventos(), p->label, titulo != nullptr ? titulo : "");
  }

  static void al_uri(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* p = static_cast<Pestana*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr) navegador::al_cambiar_direccion(p->host->eventos(), p->label, uri);
  }

  Host& host_;
  WebKitWebContext* contexto_ = nullptr;
  GtkFixed* capa_ = nullptr;
  std::map<std::string, Pestana*> pestanas_;
};

GtkTabHost* host_de_pestanas(Host& host) {
  return dynamic_cast<GtkTabHost*>(host.services()->tabs.get());
}

}  // namespace

std::shared_ptr<TabHost> make_tab_host(Host& host) { return std::make_shared<GtkTabHost>(host); }

WebKitWebView* tab_view(Host& host, const std::string& label) {
  GtkTabHost* h = host_de_pestanas(host);
  Pestana* p = h != nullptr ? h->encontrar(label) : nullptr;
  return p != nullptr ? p->view : nullptr;
}

Json tab_geometry(Host& host, const std::string& label) {
  GtkTabHost* h = host_de_pestanas(host);
  Pestana* p = h != nullptr ? h->encontrar(label) : nullptr;
  AppWindow* w = h != nullptr ? h->ventana() : nullptr;
  if (p == nullptr || w == nullptr) return nullptr;
  GtkWidget* view = GTK_WIDGET(p->view);
  GtkAllocation a;
  gtk_widget_get_allocation(view, &a);
  int x = 0, y = 0;
  // Where the tab is in the coordinates of the main window's own page.
  if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(w->view()), 0, 0, &x, &y)) {
    x = a.x;
    y = a.y;
  }
  return Json{{"x", x},
              {"y", y},
              {"w", a.width},
              {"h", a.height},
              {"visible", gtk_widget_get_visible(view) != FALSE && gtk_widget_get_mapped(view) != FALSE},
              {"scale", gtk_widget_get_scale_factor(view)}};
}

}  // namespace kav::gtk
