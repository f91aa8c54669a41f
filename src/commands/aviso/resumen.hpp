#pragma once
// The end-of-run notice: the texts the page sends with a message, the plain-text
// summary of the agent's reply that becomes the notification body, and the failed
// routine notice.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"

namespace kav {

// The texts of one run's end-of-run notice, in the user's language.
struct TextosDeAviso {
  std::string titulo;
  std::string cuerpo;        // completed run whose reply yields no summary
  std::string cuerpo_error;  // failed run
};

// Object {titulo, cuerpo, cuerpo_error} or an array of exactly three texts.
template <>
struct ArgReader<TextosDeAviso> {
  static TextosDeAviso read(const Json& v);
};

namespace aviso {

// Run outcomes as the summary sees them.
inline constexpr std::uint8_t kCompletado = 0;
inline constexpr std::uint8_t kFallido = 1;
inline constexpr std::uint8_t kSilencioso = 2;
inline constexpr std::uint8_t kSinRegistrar = 255;

// The notification body, or nothing when no notification is to be shown.
// `veredicto` is the caller's own verdict (1 failed, else 0); `registrado` the outcome
// recorded while the run's events were followed (1, 2 or 255).
std::optional<std::string> resumir_para_aviso(std::string_view texto, std::uint8_t veredicto,
                                              std::uint8_t registrado, bool hay_foco,
                                              const TextosDeAviso& textos);

// Whether one line may appear in a summary (diagnostic lines may not).
bool es_linea_util(std::string_view linea);

// The summary of a reply: memory blocks out, Markdown flattened, diagnostic lines
// dropped, cut to two sentences and 219 characters ("…" when cut). Empty when no words.
std::string resumir_texto(std::string_view texto);

// Markdown to plain text as the summary needs it (code, HTML and images skipped).
std::string markdown_a_texto(std::string_view markdown);

// Removes "<memory-context>…</memory-context>" blocks (ASCII case ignored); an
// unclosed block drops the rest of the text.
std::string quitar_bloques_de_memoria(std::string_view texto);

// Whether any window of the program has focus; a failing query counts as unfocused.
bool alguna_ventana_con_foco(const Services& services);

// Binds avisar_rutina_fallida.
void register_aviso_commands(Dispatcher& d);

}  // namespace aviso

}  // namespace kav
