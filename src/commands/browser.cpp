// The embedded browser's commands: open, place, navigate, drive, close and clear tabs,
// and read their pages (whole page, selection, history, picked zone).
#include <filesystem>
#include <system_error>

#include "commands/registry.hpp"
#include "core/dispatcher.hpp"
#include "core/navegacion.hpp"
#include "core/navegador.hpp"
#include "core/navegador_captura.hpp"

namespace kav {

namespace {

using namespace navegador;

TabHost& pestanas(const Invocation& inv) { return *inv.state.services->tabs; }

// Returns the validator's text and not the string received, so the address that reaches the tab
// host is the one that passed validation.
std::string url_valida(const std::string& url) {
  auto a = navegacion::validar_url_de_pestana(url);
  if (!a) throw error_de_navegador(kUrlInvalida);
  return a->text;
}

// Runs a call into the tab host and turns its unexpected exceptions into the browser's own error.
// Command errors pass unchanged, and so does TabSlotTaken, which abrir needs to recognise in order
// to report the tab limit.
template <typename F>
void en_el_marco(F&& f) {
  try {
    f();
  } catch (const CommandError&) {
    throw;
  } catch (const TabSlotTaken&) {
    throw;
  } catch (const std::exception& e) {
    throw error_del_marco(e);
  }
}

TabPlacement colocacion(const Invocation& inv) {
  return convertir_colocacion(inv.arg<double>("x"), inv.arg<double>("y"), inv.arg<double>("w"), inv.arg<double>("h"));
}

// Label and address are checked before the tab host is asked anything, and the tab is opened last,
// so a refusal at any earlier step leaves no tab behind.
Json abrir(Invocation& inv) {
  const auto label = inv.arg<std::string>("label");
  const auto url = inv.arg<std::string>("url");
  const TabPlacement lugar = colocacion(inv);
  if (!es_etiqueta_de_pestana(label)) throw error_de_navegador(kEtiquetaInvalida);
  const std::string direccion = url_valida(url);
  TabHost& tabs = pestanas(inv);
  std::vector<std::string> labels;
  en_el_marco([&] { labels = tabs.web_view_labels(); });
  std::size_t abiertas = 0;
  bool existe = false;
  for (const auto& l : labels) {
    // Only labels that count as tabs use up the limit, but the requested label is compared with
    // every web view's label.
    if (cuenta_como_pestana(l)) ++abiertas;
    if (l == label) existe = true;
  }
  if (abiertas > kMaxPestanas - 1) throw error_de_navegador(kLimiteDePestanas);
  // A label already in use is answered with the same error as a full set of tabs.
  if (existe) throw error_de_navegador(kLimiteDePestanas);
  bool ventana = false;
  en_el_marco([&] { ventana = tabs.has_main_window(); });
  if (!ventana) throw error_de_navegador(kSinVentana);
  // The path is not used here. The call comes before opening, so a failure in it stops the command
  // while no tab exists yet.
  carpeta_del_perfil(inv.state.services->data_dir);
  try {
    // The count above came from a separate call and may be out of date by now, so the limit goes
    // along with the request; TabSlotTaken is the host's refusal.
    en_el_marco([&] { tabs.open(label, direccion, lugar, kMaxPestanas); });
  } catch (const TabSlotTaken&) {
    throw error_de_navegador(kLimiteDePestanas);
  }
  return nullptr;
}

Json colocar(Invocation& inv) {
  const auto label = inv.arg<std::string>("label");
  const TabPlacement lugar = colocacion(inv);
  const bool visible = inv.arg<bool>("visible");
  TabHost& tabs = pestanas(inv);
  buscar_pestana(tabs, label);
  // Placed before its visibility changes, so a tab being shown appears in its new position. These
  // are two separate calls: if the second fails, the new placement remains.
  en_el_marco([&] { tabs.place(label, lugar); });
  en_el_marco([&] { tabs.set_visible(label, visible); });
  return nullptr;
}

Json navegar(Invocation& inv) {
  const auto label = inv.arg<std::string>("label");
  // Validated before the tab is looked up, so a bad address is refused whatever the label.
  const std::string direccion = url_valida(inv.arg<std::string>("url"));
  TabHost& tabs = pestanas(inv);
  buscar_pestana(tabs, label);
  en_el_marco([&] { tabs.navigate(label, direccion); });
  return nullptr;
}

Json accion(Invocation& inv) {
  const auto label = inv.arg<std::string>("label");
  const auto que = inv.arg<std::string>("accion");
  TabHost& tabs = pestanas(inv);
  buscar_pestana(tabs, label);
  if (que == "atras") en_el_marco([&] { tabs.go_back(label); });
  else if (que == "adelante") en_el_marco([&] { tabs.go_forward(label); });
  else if (que == "recargar") en_el_marco([&] { tabs.reload(label); });
  else throw error_de_navegador(kAccionInvalida);
  return nullptr;
}

Json cerrar(Invocation& inv) {
  const auto label = inv.arg<std::string>("label");
  TabHost& tabs = pestanas(inv);
  buscar_pestana(tabs, label);
  en_el_marco([&] { tabs.close(label); });
  // Reached only when closing succeeded; if the host throws, the title is kept along with the tab.
  olvidar_titulo(label);
  return nullptr;
}

Json borrar_datos(Invocation& inv) {
  TabHost& tabs = pestanas(inv);
  bool borrado = false;
  // The host clears the data itself when it can. False leads to deleting the profile folder, which
  // must not happen while a profile is in use.
  en_el_marco([&] { borrado = tabs.clear_browsing_data(); });
  if (borrado) return nullptr;
  // No profile open in this run: its files can go as a whole.
  const auto carpeta = carpeta_del_perfil(inv.state.services->data_dir);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as present, and
  // remove_all then removes the link and not its target. An absent folder means there is nothing
  // to clear, which is a success.
  if (!std::filesystem::exists(std::filesystem::symlink_status(carpeta, ec))) return nullptr;
  std::filesystem::remove_all(carpeta, ec);
  if (ec) throw CommandError::io(ec);
  return nullptr;
}

// Shared by the page and selection commands, which differ only in the script. When the script's
// answer holds no text, a capture with empty text is still built.
Json capturar(Invocation& inv, const char* script) {
  const auto label = inv.arg<std::string>("label");
  TabHost& tabs = pestanas(inv);
  buscar_pestana(tabs, label);
  const std::string respuesta = evaluar_en_pestana(tabs, label, script);
  return armar_captura(tabs, label, texto_de_respuesta(respuesta).value_or(""));
}

Json historial(Invocation& inv) {
  const auto label = inv.arg<std::string>("label");
  TabHost& tabs = pestanas(inv);
  buscar_pestana(tabs, label);
  // This engine's pages have no navigation object; the web view's own history answers.
  std::pair<bool, bool> h;
  en_el_marco([&] { h = tabs.history(label); });
  return Json{{"atras", h.first}, {"adelante", h.second}};
}

Json marcar_zona(Invocation& inv) {
  const auto label = inv.arg<std::string>("label");
  const bool activar = inv.arg<bool>("activar");
  TabHost& tabs = pestanas(inv);
  buscar_pestana(tabs, label);
  // The script runs before the focus attempt, so a failed focus cannot keep the picker from
  // starting. Cancelling never moves the focus.
  evaluar_en_pestana(tabs, label, activar ? script_selector_de_zona() : script_cancelar_zona());
  if (activar) {
    try {
      tabs.focus(label);
    } catch (const std::exception&) {
      // The picker works with the pointer alone.
    }
  }
  return nullptr;
}

Json leer_zona(Invocation& inv) {
  const auto label = inv.arg<std::string>("label");
  TabHost& tabs = pestanas(inv);
  buscar_pestana(tabs, label);
  auto texto = texto_de_respuesta(evaluar_en_pestana(tabs, label, script_leer_zona()));
  // Null tells the page that no zone text is available, where capturar would answer with an empty
  // capture.
  if (!texto) return nullptr;
  return armar_captura(tabs, label, *texto);
}

}  // namespace

void register_navegador_commands(Dispatcher& d) {
  d.bind("navegador_abrir", abrir);
  d.bind("navegador_colocar", colocar);
  d.bind("navegador_navegar", navegar);
  d.bind("navegador_accion", accion);
  d.bind("navegador_cerrar", cerrar);
  d.bind("navegador_borrar_datos", borrar_datos);
  d.bind("navegador_capturar_pagina", [](Invocation& inv) { return capturar(inv, kScriptPagina); });
  d.bind("navegador_capturar_seleccion", [](Invocation& inv) { return capturar(inv, kScriptSeleccion); });
  d.bind("navegador_historial", historial);
  d.bind("navegador_marcar_zona", marcar_zona);
  d.bind("navegador_leer_zona", leer_zona);
}

}  // namespace kav
