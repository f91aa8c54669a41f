/*
 * Validates tab labels, turns page-supplied coordinates into whole pixels, and reports what
 * happens in a tab as events to the main window. Handlers that receive an address pass it through
 * the tab rule of navegacion first and send on its normalised text, not the raw input. The one
 * piece of shared state is a map from label to last title, guarded by a mutex: the title handler
 * fills it and the capture code reads it. Event delivery is best effort, so a handler finishes
 * even when the window cannot be reached.
 */
#include "core/navegador.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/navegacion.hpp"

namespace kav::navegador {

// The length bounds are the four prefix characters plus one to six digits, so "nav-0" and
// "nav-123456" pass while "nav-" and "nav-1234567" fail. This is stricter than
// cuenta_como_pestana, which looks at the prefix alone.
bool es_etiqueta_de_pestana(std::string_view label) {
  if (label.size() < 5 || label.size() > 10 || label.substr(0, 4) != "nav-") return false;
  for (char c : label.substr(4))
    if (c < '0' || c > '9') return false;
  return true;
}

bool cuenta_como_pestana(std::string_view label) { return navegacion::is_tab_label(label); }

// Clamps before the cast, because converting a double outside the integer's range is undefined
// behaviour. NaN compares false with everything and would slip past both bounds, so it is handled
// first. 2.5 gives 3 and -2.5 gives -3.
std::int32_t convertir_posicion(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// A size never drops below one pixel: NaN, zero, negatives and 0.7 all give 1, and 1.5 rounds to
// 2.
std::uint32_t convertir_tamano(double v) {
  if (std::isnan(v) || v < 1) return 1;
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

TabPlacement convertir_colocacion(double x, double y, double w, double h) {
  return TabPlacement{convertir_posicion(x), convertir_posicion(y), convertir_tamano(w), convertir_tamano(h)};
}

CommandError error_de_navegador(const char* code) { return CommandError::internal(code); }
CommandError error_del_marco(const std::exception& e) { return CommandError::internal(e.what()); }

// Returns quietly when the tab exists and throws otherwise. A malformed label is refused before
// the framework is asked, and a failure of the framework keeps its own text instead of passing for
// a missing tab.
void buscar_pestana(TabHost& tabs, const std::string& label) {
  if (!es_etiqueta_de_pestana(label)) throw error_de_navegador(kEtiquetaInvalida);
  std::vector<std::string> labels;
  try {
    labels = tabs.web_view_labels();
  } catch (const std::exception& e) {
    throw error_del_marco(e);
  }
  for (const auto& l : labels)
    if (l == label) return;
  throw error_de_navegador(kPestanaInexistente);
}

std::filesystem::path carpeta_del_perfil(const std::filesystem::path& data_dir) {
  if (data_dir.empty()) throw CommandError::internal("navegador_datos: no application data folder");
  return data_dir / kCarpetaPerfil;
}

namespace {
struct Titulos {
  std::mutex mu;
  std::unordered_map<std::string, std::string> map;
};
// Built on first use, which the language makes thread-safe; the map itself may only be touched
// with mu held.
Titulos& titulos() {
  static Titulos t;
  return t;
}

void emitir(EventSink& events, const char* name, const Json& payload) {
  try {
    events.emit_to(kVentanaPrincipal, name, payload);
  } catch (...) {
    // A page that cannot be reached does not change what the tab does.
  }
}
}  // namespace

void recordar_titulo(const std::string& label, const std::string& titulo) {
  std::lock_guard l(titulos().mu);
  titulos().map[label] = titulo;
}

// Returns a copy made under the lock, so the caller's text survives a later change or erasure of
// the entry.
std::string titulo_de(const std::string& label) {
  std::lock_guard l(titulos().mu);
  auto it = titulos().map.find(label);
  return it == titulos().map.end() ? std::string() : it->second;
}

void olvidar_titulo(const std::string& label) {
  std::lock_guard l(titulos().mu);
  titulos().map.erase(label);
}

void al_pedir_ventana_nueva(EventSink& events, const std::string& label, std::string_view url) {
  auto a = navegacion::validar_url_de_pestana(url);
  if (!a) return;
  emitir(events, kEventoNueva, Json{{"label", label}, {"url", a->text}});
}

void al_cargar_pagina(EventSink& events, const std::string& label, bool cargando) {
  emitir(events, kEventoCarga, Json{{"label", label}, {"cargando", cargando}});
}

void al_cambiar_titulo(EventSink& events, const std::string& label, const std::string& titulo) {
  recordar_titulo(label, titulo);  // before the event: a capture in reaction to it sees the title
  emitir(events, kEventoTitulo, Json{{"label", label}, {"titulo", titulo}});
}

void al_cambiar_direccion(EventSink& events, const std::string& label, std::string_view url) {
  auto a = navegacion::validar_url_de_pestana(url);
  if (!a) return;
  emitir(events, kEventoUrl, Json{{"label", label}, {"url", a->text}});
}

bool al_navegar_pestana(std::string_view url) { return navegacion::validar_url_de_pestana(url).has_value(); }

// Wider than al_navegar_pestana by three local schemes: "about:blank" is refused there and
// accepted here. An address that does not parse is refused by both.
bool al_decidir_navegacion(std::string_view url) {
  if (al_navegar_pestana(url)) return true;
  auto a = navegacion::parse_address(url);
  return a && (a->scheme == "about" || a->scheme == "data" || a->scheme == "blob");
}

// Unlike the new-window and address handlers, this one sends its event even when the address fails
// the tab rule, with a null url.
void al_pedir_descarga(EventSink& events, const std::string& label, std::string_view url) {
  auto a = navegacion::validar_url_de_pestana(url);
  // A download from a local document (a blob the page made) has no address worth copying.
  emitir(events, kEventoDescarga, Json{{"label", label}, {"url", a ? Json(a->text) : Json(nullptr)}});
}

}  // namespace kav::navegador
