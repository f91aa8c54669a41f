/*
 * Turns an agent's Markdown reply into the short plain body of a desktop notification, and decides
 * whether one is due. resumir_para_aviso settles focus and outcome first and summarises only a
 * completed run. resumir_texto then works in a fixed order: memory text out, Markdown flattened,
 * lines filtered, words counted; the line filter depends on the newlines that flattening writes.
 * The page's own texts come in through ArgReader and stand in when a run failed or its reply
 * leaves no words. The failed routine command skips the summary and reports whether its notice was
 * shown.
 */
#include "commands/aviso/resumen.hpp"

#include <cmark.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/logging.hpp"
#include "base/utf8.hpp"

namespace kav {

// ---- TextosDeAviso argument ---------------------------------------------------

namespace {

std::string read_text_member(const Json& v) {
  if (!v.is_string()) throw ArgError(fmt::format("invalid type: {}, expected a string", describe_json_value(v)));
  return v.get<std::string>();
}

}  // namespace

TextosDeAviso ArgReader<TextosDeAviso>::read(const Json& v) {
  TextosDeAviso t;
  if (v.is_array()) {
    const std::size_t n = v.size();
    // A short array is refused before any element is read, but a long one only after its first
    // three have been read, so a wrong type among those three is reported ahead of the excess
    // length.
    if (n < 3) throw ArgError(fmt::format("invalid length {}, expected struct TextosDeAviso with 3 elements", n));
    t.titulo = read_text_member(v[0]);
    t.cuerpo = read_text_member(v[1]);
    t.cuerpo_error = read_text_member(v[2]);
    if (n > 3) throw ArgError(fmt::format("invalid length {}, expected fewer elements in array", n));
    return t;
  }
  if (!v.is_object())
    throw ArgError(fmt::format("invalid type: {}, expected struct TextosDeAviso", describe_json_value(v)));
  // The tree has folded a member given twice; the page's text told which ones it repeated.
  // Members are visited in their own order like a streaming reader would.
  refuse_repeated_member({"titulo", "cuerpo", "cuerpo_error"});
  // Presence is tracked apart from the values because an empty string is a valid text. Unknown
  // members are ignored, and the first missing field in declaration order is the one reported.
  bool has[3] = {false, false, false};
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "titulo") {
      t.titulo = read_text_member(it.value());
      has[0] = true;
    } else if (it.key() == "cuerpo") {
      t.cuerpo = read_text_member(it.value());
      has[1] = true;
    } else if (it.key() == "cuerpo_error") {
      t.cuerpo_error = read_text_member(it.value());
      has[2] = true;
    }
  }
  if (!has[0]) throw ArgError("missing field `titulo`");
  if (!has[1]) throw ArgError("missing field `cuerpo`");
  if (!has[2]) throw ArgError("missing field `cuerpo_error`");
  return t;
}

namespace aviso {

// ---- summary ------------------------------------------------------------------

namespace {

// Changes only A to Z and keeps the length, so an offset found in the lowered copy is valid in the
// original. A full Unicode lowering could change byte lengths and break quitar_bloques_de_memoria.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// cmark keeps a paragraph node inside tight list items too, so tightness has to be read from the
// grandparent list. A paragraph outside a list item gives false.
bool in_tight_list(cmark_node* paragraph) {
  cmark_node* item = cmark_node_parent(paragraph);
  if (item == nullptr || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list != nullptr && cmark_node_get_list_tight(list) != 0;
}

}  // namespace

std::string quitar_bloques_de_memoria(std::string_view texto) {
  static constexpr std::string_view kOpen = "<memory-context>";
  static constexpr std::string_view kClose = "</memory-context>";
  std::string out;
  std::string_view rest = texto;
  for (;;) {
    std::string lowered = ascii_lower(rest);
    auto open = lowered.find(kOpen);
    if (open == std::string::npos) {
      out.append(rest);
      break;
    }
    out.append(rest.substr(0, open));
    // The search starts at the opening tag, so a stray closing tag before it stays in the text.
    // The first closing tag ends the block: "a<Memory-Context>x</memory-context>b" becomes "ab".
    auto close = lowered.find(kClose, open);
    if (close == std::string::npos) break;
    rest = rest.substr(close + kClose.size());
  }
  return out;
}

std::string markdown_a_texto(std::string_view markdown) {
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT), &cmark_node_free);
  std::string out;
  if (!doc) return out;
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(doc.get()), &cmark_iter_free);
  // Depth of open images, a counter because an image's description can hold another image. Above
  // zero, the description's text is dropped.
  int skip = 0;
  auto leave_skipped = [&] {
    if (skip > 0) --skip;
    out.push_back('\n');
  };
  cmark_event_type ev;
  while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    const cmark_node_type type = cmark_node_get_type(node);
    const bool enter = ev == CMARK_EVENT_ENTER;
    // Code and HTML blocks are leaves here (one event): their start and end at once.
    if (type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK) {
      // Raised and lowered at once, so the depth is unchanged and only a newline remains, keeping
      // the text before and after the block on separate lines.
      ++skip;
      leave_skipped();
      continue;
    }
    if (type == CMARK_NODE_IMAGE) {
      if (enter)
        ++skip;
      else
        leave_skipped();
      continue;
    }
    if (skip > 0) continue;
    switch (type) {
      case CMARK_NODE_TEXT: {
        const char* lit = cmark_node_get_literal(node);
        if (lit != nullptr) out.append(lit);
        break;
      }
      // The code itself is dropped; the space keeps its neighbours from running together.
      case CMARK_NODE_CODE: out.push_back(' '); break;
      case CMARK_NODE_SOFTBREAK: out.push_back(' '); break;
      case CMARK_NODE_LINEBREAK:
      case CMARK_NODE_THEMATIC_BREAK: out.push_back('\n'); break;
      case CMARK_NODE_PARAGRAPH:
        // Tight list items carry their text without a paragraph of their own.
        if (!enter && !in_tight_list(node)) out.push_back('\n');
        break;
      case CMARK_NODE_HEADING:
      case CMARK_NODE_ITEM:
        if (!enter) out.push_back('\n');
        break;
      default: break;
    }
  }
  return out;
}

// The first two marks count only at the start of the trimmed line, the other two anywhere in it.
// Blank lines pass, which is harmless because the summary is split on white space afterwards.
bool es_linea_util(std::string_view linea) {
  std::string_view t = utf8::trim(linea);
  if (starts_with(t, "MEDIA:")) return false;
  if (starts_with(t, "\xE2\x9A\xA0")) return false;  // U+26A0 warning sign
  if (t.find("Traceback (most recent call last)") != std::string_view::npos) return false;
  if (t.find("[System note:") != std::string_view::npos) return false;
  return true;
}

std::string resumir_texto(std::string_view texto) {
  std::string sin_memoria = quitar_bloques_de_memoria(texto);
  static constexpr std::string_view kNota = "[System note: The following is recalled memory context";
  // Everything from the note onwards goes, including later lines that es_linea_util would accept,
  // since that filter drops just the line holding the mark.
  if (auto cut = sin_memoria.find(kNota); cut != std::string::npos) sin_memoria.resize(cut);

  std::string plano = markdown_a_texto(sin_memoria);

  std::string unido;
  bool first = true;
  std::string_view rest = plano;
  for (;;) {
    auto nl = rest.find('\n');
    // On the last line nl is npos, and substr then takes all that remains.
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (es_linea_util(line)) {
      if (!first) unido.push_back(' ');
      unido.append(line);
      first = false;
    }
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }

  const auto words = utf8::split_whitespace(unido);
  constexpr std::size_t kMaxChars = 219;
  std::string result;
  std::size_t count = 0;
  int sentences = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    // The count includes the joining space. At 214 characters a four-letter word makes 219 and
    // fits; at 215 it makes 220 and is left out, with the ellipsis attached to the word before it.
    // The ellipsis is not counted, so a result can reach 220 characters.
    count += utf8::count_chars(word) + (result.empty() ? 0 : 1);
    if (count > kMaxChars) {
      // A first word over the limit has no earlier word to stop at, so it is cut inside, by
      // characters and not bytes.
      if (result.empty()) result = std::string(utf8::first_chars(word, kMaxChars));
      result.append("\xE2\x80\xA6");  // …
      break;
    }
    if (!result.empty()) result.push_back(' ');
    result.append(word);
    const char last = word.back();
    // Only a word's last byte is tested: "v1.2" ends no sentence, while an abbreviation such as
    // "etc." does.
    if (last == '.' || last == '!' || last == '?') {
      ++sentences;
      // Stopping here adds no ellipsis, unlike stopping at the length limit.
      if (sentences == 2 && i + 1 < words.size()) break;
    }
  }
  return result;
}

std::optional<std::string> resumir_para_aviso(std::string_view texto, std::uint8_t veredicto,
                                              std::uint8_t registrado, bool hay_foco,
                                              const TextosDeAviso& textos) {
  if (hay_foco) return std::nullopt;
  // The caller's verdict wins unless it is "completed"; then the recorded outcome decides. Verdict
  // 1 with 2 recorded gives the error text, verdict 0 with 2 gives no notice, and verdict 0 with
  // 255 counts as completed.
  std::uint8_t desenlace = veredicto != kCompletado ? veredicto : registrado;
  if (desenlace == kSinRegistrar) desenlace = kCompletado;
  if (desenlace == kFallido) return textos.cuerpo_error;
  if (desenlace == kSilencioso) return std::nullopt;
  std::string resumen = resumir_texto(texto);
  if (resumen.empty()) return textos.cuerpo;
  return resumen;
}

bool alguna_ventana_con_foco(const Services& services) {
  // Without a window service nothing can have focus, so notices are not held back.
  if (!services.windows) return false;
  try {
    return services.windows->any_window_focused();
  } catch (const std::exception& e) {
    logger("ostrel_desktop_lib::aviso::resumen")->debug("no se pudo consultar el foco: {}", e.what());
    return false;
  }
}

namespace {

Json avisar_rutina_fallida(Invocation& inv) {
  auto titulo = inv.arg<std::string>("titulo");
  auto cuerpo = inv.arg<std::string>("cuerpo");
  const Services& services = *inv.state.services;
  if (alguna_ventana_con_foco(services)) return false;
  if (!services.notifier) return false;
  // The page shows its own notice when this answers false: it must be false whenever
  // nothing was shown.
  try {
    // The notifier's own answer is passed on, so its false also leaves the notice to the page.
    return services.notifier->show(titulo, cuerpo);
  } catch (const std::exception& e) {
    logger("ostrel_desktop_lib::aviso::resumen")->warn("no se pudo mostrar el aviso: {}", e.what());
    return false;
  }
}

}  // namespace

void register_aviso_commands(Dispatcher& d) { d.bind("avisar_rutina_fallida", avisar_rutina_fallida); }

}  // namespace aviso
}  // namespace kav
