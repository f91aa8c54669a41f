#pragma once
// Reading a browser tab: scripts run in its page with a bounded wait, the cleaning and
// limits of captured text, the capture record, and the zone picker's key and scripts.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/tabs.hpp"

namespace kav::navegador {

inline constexpr std::chrono::milliseconds kEsperaRespuestaPestana{3000};
inline constexpr std::size_t kLimiteTextoCapturado = 6000;
inline constexpr std::size_t kLimiteTituloCapturado = 200;

// The capture scripts (one expression each; they catch their own exceptions).
extern const char* const kScriptPagina;
extern const char* const kScriptSeleccion;

struct TextoRecortado {
  std::string texto;
  bool recortado = false;
};

// Cleans captured text (line ends, control and invisible characters, runs of blank
// lines) and cuts it at `limite` characters (Unicode scalar values), then trims it.
TextoRecortado recortar_texto_capturado(std::string_view texto, std::size_t limite);

// The reply's text when it is a JSON string, else nothing.
std::optional<std::string> texto_de_respuesta(std::string_view respuesta);

// Runs `script` in the tab and waits for its reply at most `espera` from the moment it
// was posted. No reply in time, or the page went away: "navegador_captura_sin_respuesta".
// A reply that reports no value comes back as the empty text (not JSON).
std::string evaluar_en_pestana(TabHost& tabs, const std::string& label, const std::string& script,
                               std::chrono::milliseconds espera = kEsperaRespuestaPestana);

// {url, titulo, texto, recortado} for the tab's current address, its last known title
// and the raw text; "navegador_captura_url_invalida" when the address is not a web page.
Json armar_captura(TabHost& tabs, const std::string& label, std::string_view texto);

// "__kavZona_" and 32 lowercase hexadecimal digits, the same for the life of the process.
const std::string& clave_de_zona();
std::string script_selector_de_zona();
std::string script_cancelar_zona();
std::string script_leer_zona();

}  // namespace kav::navegador
