/*
 * Runs scripts in a tab, waits a bounded time for the answer, and turns the raw text into a
 * capture record. evaluar_en_pestana returns the reply as JSON text, texto_de_respuesta unwraps it
 * when it is a string, and armar_captura joins the cleaned text with the tab's address and
 * remembered title. Text is cleaned as Unicode code points, so limits count characters and not
 * bytes. The zone scripts share one random key per process, which names the properties they use on
 * the page's window object.
 */
#include "core/navegador_captura.hpp"

#include <sodium.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/navegacion.hpp"
#include "core/navegador.hpp"

#include "navegador_zona.inc"

namespace kav::navegador {

// querySelector with a list returns the first match in document order, not in the order of the
// selectors; the body is the fallback. An exception in the page yields the empty string.
const char* const kScriptPagina =
    "(()=>{try{const m=document.querySelector(\"main, article, [role=main], #mw-content-text\")||document.body;"
    "return m?String(m.innerText||\"\"):\"\"}catch(e){return \"\"}})()";
const char* const kScriptSeleccion =
    "(()=>{try{const s=window.getSelection();return s?String(s):\"\"}catch(e){return \"\"}})()";

namespace {

// Decodes UTF-8; a malformed byte becomes U+FFFD and the walk goes on.
std::u32string decodificar(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int n = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The last continuation byte sits at i + n, so that index must lie inside the input; for ASCII
    // n is 0 and this always holds.
    bool ok = i + static_cast<std::size_t>(n) < s.size();
    for (int k = 1; ok && k <= n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects values written with more bytes than they need: C0 80 decodes to 0, which is below
    // 0x80.
    const bool overlong = (n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000);
    if (!ok || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // Only the lead byte is skipped, so the bytes after it are examined afresh. A cut-off E2 82
      // therefore gives two U+FFFD.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(n) + 1;
  }
  return out;
}

// Expects a valid scalar value and checks nothing itself; decodificar has already replaced
// surrogates and values above 0x10FFFF.
void codificar(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Control characters other than line feed and tab, zero-width characters, direction marks and
// overrides, and the byte order mark. Dropped characters do not count towards the limit.
bool se_descarta(char32_t c) {
  return (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Unicode White_Space.
bool es_blanco(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

TextoRecortado recortar_texto_capturado(std::string_view texto, std::size_t limite) {
  const std::u32string entrada = decodificar(texto);
  std::u32string escrito;
  escrito.reserve(std::min(entrada.size(), limite));
  bool recortado = false;
  std::size_t racha = 0;
  auto escribir = [&](char32_t c) {
    // The flag is raised only when one more character has to be written: with a limit of 3, "abc"
    // is whole and "abcd" is cut.
    if (escrito.size() == limite) {
      recortado = true;
      return false;
    }
    escrito.push_back(c);
    return true;
  };
  for (std::size_t i = 0; i < entrada.size(); ++i) {
    char32_t c = entrada[i];
    if (c == '\r') {
      // A CR LF pair and a lone CR are both one line feed.
      if (i + 1 < entrada.size() && entrada[i + 1] == '\n') ++i;
      c = '\n';
    }
    if (c == '\n') {
      ++racha;
      // At most two line feeds in a row are written, so four of them between "a" and "b" become
      // two. Further ones never reach escribir and cannot mark the text as cut. Tabs and dropped
      // characters leave the run as it is; an ordinary space ends it.
      if (racha <= 2 && !escribir('\n')) break;
    } else if (c == '\t') {
      if (!escribir(' ')) break;
    } else if (se_descarta(c)) {
      continue;
    } else {
      if (!escribir(c)) break;
      racha = 0;
    }
  }
  // Trimming comes after the cut, so leading blanks use up part of the limit and a cut text can
  // end up shorter than it.
  std::size_t ini = 0, fin = escrito.size();
  while (ini < fin && es_blanco(escrito[ini])) ++ini;
  while (fin > ini && es_blanco(escrito[fin - 1])) --fin;
  std::string out;
  out.reserve(std::min<std::size_t>((fin - ini) * 4, texto.size()));
  for (std::size_t i = ini; i < fin; ++i) codificar(escrito[i], out);
  return TextoRecortado{std::move(out), recortado};
}

std::optional<std::string> texto_de_respuesta(std::string_view respuesta) {
  // Only a JSON string is a text; checking the first character keeps a hostile page's
  // deeply nested answer out of the parser.
  std::size_t i = 0;
  while (i < respuesta.size() && (respuesta[i] == ' ' || respuesta[i] == '\n' || respuesta[i] == '\r' ||
                                  respuesta[i] == '\t'))
    ++i;
  if (i == respuesta.size() || respuesta[i] != '"') return std::nullopt;
  // Parsing with exceptions off: malformed JSON gives a discarded value, which becomes nullopt
  // below.
  Json v = Json::parse(respuesta, nullptr, false);
  if (v.is_discarded() || !v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

namespace {

// The single-use reply channel of one evaluation.
struct Ranura {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> respuesta;
  bool cerrada = false;  // a reply arrived, or the sending end was dropped
};

// The sending end: the first reply goes through; dropping it unanswered closes the slot.
class Emisor {
 public:
  explicit Emisor(std::shared_ptr<Ranura> r) : ranura_(std::move(r)) {}
  ~Emisor() { cerrar(std::nullopt); }
  void enviar(std::string respuesta) { cerrar(std::move(respuesta)); }

 private:
  // The first call wins and later ones do nothing, so the destructor running after enviar cannot
  // erase the reply.
  void cerrar(std::optional<std::string> respuesta) {
    std::lock_guard l(ranura_->mu);
    if (ranura_->cerrada) return;
    ranura_->cerrada = true;
    ranura_->respuesta = std::move(respuesta);
    ranura_->cv.notify_all();
  }
  std::shared_ptr<Ranura> ranura_;
};

}  // namespace

// Blocks the caller until the callback answers, is destroyed unanswered, or the deadline passes.
// The slot is shared because the callback may still run after this function has given up and
// returned.
std::string evaluar_en_pestana(TabHost& tabs, const std::string& label, const std::string& script,
                               std::chrono::milliseconds espera) {
  auto ranura = std::make_shared<Ranura>();
  auto emisor = std::make_shared<Emisor>(ranura);
  // Taken before the script is posted, so time spent inside evaluate counts against the wait.
  const auto limite = std::chrono::steady_clock::now() + espera;
  try {
    tabs.evaluate(label, script, [emisor](std::optional<std::string> json) { emisor->enviar(json.value_or("")); });
  } catch (const std::exception& e) {
    throw error_del_marco(e);
  }
  // If this copy stayed alive, a callback dropped without an answer would not destroy the Emisor,
  // and the wait would last until the deadline.
  emisor.reset();  // from here only the callback holds the sending end
  std::unique_lock l(ranura->mu);
  ranura->cv.wait_until(l, limite, [&] { return ranura->cerrada; });
  // Timeout and dropped callback both leave the reply unset; a reply without a value is an empty
  // string and passes.
  if (!ranura->respuesta) throw error_de_navegador(kCapturaSinRespuesta);
  return *ranura->respuesta;
}

// The address is settled before any text is cleaned, and a failure to obtain it counts as having
// none. The "recortado" field speaks of the text alone: a shortened title is not reported.
Json armar_captura(TabHost& tabs, const std::string& label, std::string_view texto) {
  std::optional<std::string> uri;
  try {
    uri = tabs.current_uri(label);
  } catch (const std::exception&) {
    uri.reset();
  }
  std::optional<navegacion::Address> direccion;
  if (uri) direccion = navegacion::validar_url_de_pestana(*uri);
  if (!direccion) throw error_de_navegador(kCapturaUrlInvalida);
  TextoRecortado t = recortar_texto_capturado(texto, kLimiteTextoCapturado);
  std::string titulo = titulo_de(label);
  for (char& c : titulo)
    if (c == '\n') c = ' ';
  return Json{{"url", direccion->text},
              {"titulo", recortar_texto_capturado(titulo, kLimiteTituloCapturado).texto},
              {"texto", std::move(t.texto)},
              {"recortado", t.recortado}};
}

// Made once, on the first call. If libsodium fails to start, the exception leaves the static
// uninitialised and the next call tries again.
const std::string& clave_de_zona() {
  static const std::string clave = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Keeps the low four bits and fixes the high ones: 0xAB becomes 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789abcdef";
    std::string s = "__kavZona_";
    for (unsigned char c : b) {
      s.push_back(hex[c >> 4]);
      s.push_back(hex[c & 0x0F]);
    }
    return s;
  }();
  return clave;
}

// dump() turns the key into a quoted JavaScript string literal, passed as the argument of the
// picker function.
std::string script_selector_de_zona() {
  return "(" + std::string(kScriptSelectorDeZona) + ")(" + Json(clave_de_zona()).dump() + ")";
}

std::string script_cancelar_zona() {
  const std::string k = Json(clave_de_zona()).dump();
  return "(()=>{const f=window[" + k + "+\"_fin\"];if(typeof f===\"function\")f();return true})()";
}

// Reading consumes the value: it is replaced by null, so a second read returns null until another
// string is stored.
std::string script_leer_zona() {
  const std::string k = Json(clave_de_zona()).dump();
  return "(()=>{const v=window[" + k + "];if(typeof v!==\"string\")return null;window[" + k +
         "]=null;return v})()";
}

}  // namespace kav::navegador
