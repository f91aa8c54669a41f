#pragma once
// The embedded browser's tabs: the label rule, the placement numbers, the refusal codes,
// the title map and the handlers that turn what happens in a tab into events for the
// main window. The tabs themselves live in the web-view framework (platform/tabs.hpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.hpp"
#include "platform/events.hpp"
#include "platform/tabs.hpp"

namespace kav::navegador {

inline constexpr std::size_t kMaxPestanas = 12;
inline constexpr const char* kCarpetaPerfil = "navegador";  // inside the application data folder
inline constexpr const char* kVentanaPrincipal = "main";

// Refusal codes of the browser commands (kind "internal", the code as the whole text).
inline constexpr const char* kEtiquetaInvalida = "navegador_etiqueta_invalida";
inline constexpr const char* kPestanaInexistente = "navegador_pestana_inexistente";
inline constexpr const char* kUrlInvalida = "navegador_url_invalida";
inline constexpr const char* kLimiteDePestanas = "navegador_limite_de_pestanas";
inline constexpr const char* kSinVentana = "navegador_sin_ventana";
inline constexpr const char* kAccionInvalida = "navegador_accion_invalida";
inline constexpr const char* kCapturaSinRespuesta = "navegador_captura_sin_respuesta";
inline constexpr const char* kCapturaUrlInvalida = "navegador_captura_url_invalida";

// Events to the main window.
inline constexpr const char* kEventoNueva = "navegador:nueva";
inline constexpr const char* kEventoCarga = "navegador:carga";
inline constexpr const char* kEventoTitulo = "navegador:titulo";
inline constexpr const char* kEventoUrl = "navegador:url";
// A file the tab was asked to download: tabs save nothing, the page tells the user.
inline constexpr const char* kEventoDescarga = "navegador:descarga";

// "nav-" and 1 to 6 ASCII digits, nothing else.
bool es_etiqueta_de_pestana(std::string_view label);
// Any web view whose label has the "nav-" prefix counts as a tab.
bool cuenta_como_pestana(std::string_view label);

// Wire coordinates (physical pixels as doubles) to whole pixels.
std::int32_t convertir_posicion(double v);
std::uint32_t convertir_tamano(double v);
TabPlacement convertir_colocacion(double x, double y, double w, double h);

CommandError error_de_navegador(const char* code);
CommandError error_del_marco(const std::exception& e);

// The tab's label is checked first, then the framework is asked for it.
void buscar_pestana(TabHost& tabs, const std::string& label);

// The profile folder shared by every tab; "navegador_datos: {}" when there is no data folder.
std::filesystem::path carpeta_del_perfil(const std::filesystem::path& data_dir);

// ---- the title map ---------------------------------------------------------------
void recordar_titulo(const std::string& label, const std::string& titulo);
std::string titulo_de(const std::string& label);  // "" when none is known
void olvidar_titulo(const std::string& label);

// ---- tab handlers (UI thread) ----------------------------------------------------
// A page asked for a new window: an address that passes the tab rule becomes a
// "navegador:nueva" event. The caller refuses the window in every case.
void al_pedir_ventana_nueva(EventSink& events, const std::string& label, std::string_view url);
void al_cargar_pagina(EventSink& events, const std::string& label, bool cargando);
void al_cambiar_titulo(EventSink& events, const std::string& label, const std::string& titulo);
// The tab's address changed: reported when it passes the tab rule.
void al_cambiar_direccion(EventSink& events, const std::string& label, std::string_view url);
// A navigation of the tab is about to happen: true to allow it.
bool al_navegar_pestana(std::string_view url);
// A navigation decision the engine asks for without saying whether it is the tab's own
// document or a frame inside it. Local documents (about:, data:, blob:) pass, since frames
// of ordinary sites hold them; as the tab's own document they are stopped when their load
// starts (`al_navegar_pestana` on the tab's address). Everything else keeps the tab rule.
bool al_decidir_navegacion(std::string_view url);
// The tab was given a file it cannot show, or a download: "navegador:descarga" with the
// address (bounded, and only a web address), so the page can offer it to copy.
void al_pedir_descarga(EventSink& events, const std::string& label, std::string_view url);

}  // namespace kav::navegador
