// Work folders: the registry, a bounded search over them, and attaching local files.
#include "commands/carpetas.hpp"
#include "base/uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "commands/descargas.hpp"
#include "base/utf8.hpp"
#include "commands/registry.hpp"
#include "core/config_store.hpp"
#include "core/dispatcher.hpp"
#include "core/page_files.hpp"
#include "core/path_grants.hpp"
#include "platform/files.hpp"

namespace kav::carpetas {

namespace fs = std::filesystem;

namespace {

std::string extension_of(std::string_view nombre) {
  auto dot = nombre.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(nombre.substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Invalid UTF-8 in a file name becomes U+FFFD for the page.
std::string lossy(const std::string& s) { return utf8::make_valid(s); }

bool nombre_omitido(const std::string& nombre) {
  if (nombre.empty()) return false;
  if (nombre.front() == '.' || nombre.front() == '~') return true;
  std::string low = minusculas(nombre);
  return low == "node_modules" || low == "$recycle.bin" || low == "system volume information" || low == "appdata";
}

std::string name_of(const fs::path& p) {
  std::string n = p.filename().string();
  return n.empty() ? p.string() : n;
}

}  // namespace

bool es_programa(std::string_view nombre) {
  static const std::array<std::string_view, 62> kProgramas = {
      "exe",  "com",         "bat",         "cmd",     "ps1",        "psm1",         "vbs",         "vbe",
      "js",   "jse",         "wsf",         "wsh",     "hta",        "msi",          "msp",         "scr",
      "pif",  "cpl",         "lnk",         "reg",     "jar",        "appref-ms",    "application", "gadget",
      "inf",  "scf",         "url",         "sh",      "command",    "app",          "desktop",     "appimage",
      "run",  "chm",         "msc",         "iso",     "img",        "vhd",          "vhdx",        "wsc",
      "sct",  "xll",         "msix",        "msixbundle", "appx",    "appxbundle",   "appinstaller", "diagcab",
      "settingcontent-ms", "library-ms", "searchms", "ps1xml",  "psc1",       "mof",          "mst",         "cab",
      "pkg",  "dmg",         "terminal",    "webloc",  "scpt",       "workflow"};
  auto dot = nombre.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == nombre.size()) return false;
  auto ext = extension_of(nombre);
  for (auto p : kProgramas)
    if (p == ext) return true;
  return false;
}

std::string mime_por_extension(std::string_view nombre) {
  static const std::array<std::pair<std::string_view, std::string_view>, 23> kTabla = {{
      {"md", "text/markdown"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"txt", "text/plain"},
      {"log", "text/plain"},
      {"csv", "text/csv"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"xml", "application/xml"},
      {"json", "application/json"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
  }};
  if (nombre.rfind('.') != std::string_view::npos) {
    auto ext = extension_of(nombre);
    if (ext == "zip") return "application/zip";
    for (const auto& [e, m] : kTabla)
      if (e == ext) return std::string(m);
  }
  return "application/octet-stream";
}

std::string minusculas(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

struct Recorrido {
  const CarpetaDeTrabajo* carpeta = nullptr;
  const std::string* filtro = nullptr;
  std::size_t entradas = 0;
  std::vector<Json>* aciertos = nullptr;
  bool parar = false;

  // Counts one entry; false when the search has to stop.
  bool contar() {
    if (entradas >= kMaxEntradas || aciertos->size() >= kMaxAciertos) {
      parar = true;
      return false;
    }
    ++entradas;
    return true;
  }

  void archivo(const fs::path& ruta, const std::string& relativa, std::uint64_t bytes) {
    std::string nombre = ruta.filename().string();
    if (minusculas(nombre).find(*filtro) == std::string::npos) return;
    if (es_programa(nombre)) return;
    // Programs are known by their name alone: an execute bit is what every file on a
    // FAT, exFAT or NTFS volume or an SMB share has, and no file is opened while searching.
    if (platform::is_placeholder_file(ruta)) return;
    Json hit = Json::object();
    hit["carpeta_id"] = carpeta->id;
    hit["carpeta"] = carpeta->nombre;
    hit["ruta_relativa"] = lossy(relativa);
    hit["nombre"] = lossy(nombre);
    hit["bytes"] = bytes;
    aciertos->push_back(std::move(hit));
  }

  // The entries of `dir` (at depth `nivel` below the work folder), depth first.
  void carpeta_dentro(const fs::path& dir, const std::string& relativa, int nivel) {
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (; !parar && it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return;
      const fs::directory_entry& e = *it;
      std::string nombre = e.path().filename().string();
      if (nombre_omitido(nombre)) continue;
      std::error_code sec;
      auto st = e.symlink_status(sec);
      if (sec) continue;  // vanished meanwhile
      if (!contar()) return;
      std::string rel = relativa.empty() ? nombre : relativa + "/" + nombre;
      if (fs::is_directory(st)) {
        if (nivel < kMaxProfundidad) carpeta_dentro(e.path(), rel, nivel + 1);
      } else if (fs::is_regular_file(st)) {
        std::error_code zec;
        auto size = e.file_size(zec);
        if (!zec) archivo(e.path(), rel, size);
      }
    }
  }
};

}  // namespace

std::vector<Json> recorrer_carpetas(const std::vector<CarpetaDeTrabajo>& carpetas, const std::string& filtro) {
  std::vector<Json> aciertos;
  Recorrido r;
  r.filtro = &filtro;
  r.aciertos = &aciertos;
  for (const auto& c : carpetas) {
    if (r.parar) break;
    fs::path raiz(c.ruta);
    if (nombre_omitido(name_of(raiz))) continue;
    std::error_code ec;
    // The work folder itself is followed when it is a link.
    if (!fs::is_directory(raiz, ec)) continue;
    if (!r.contar()) break;
    r.carpeta = &c;
    r.carpeta_dentro(raiz, "", 1);
  }
  return aciertos;
}

namespace {

struct Adjunto {
  std::string nombre;
  std::string base64;
};

Json adjunto_json(const Adjunto& a) {
  Json out = Json::object();
  out["nombre"] = a.nombre;
  out["mime"] = mime_por_extension(a.nombre);
  out["base64"] = a.base64;
  return out;
}

// A file larger than the page's `retenerDesde` is not read: the open file is kept for the
// upload, which reads it from disk as it sends it, and the page names it by `adjunto`
// (its bytes would otherwise cross the page twice, as Base64 each time). The page asks for
// the content of what it draws or shrinks itself, small images and photos.
std::optional<std::uint64_t> retener_desde(Invocation& inv) {
  return inv.arg<std::optional<std::uint64_t>>("retenerDesde");
}

Json adjunto_retenido(Invocation& inv, platform::UniqueFd fd, const std::string& nombre, std::uint64_t tamano) {
  Json out = Json::object();
  out["nombre"] = nombre;
  out["mime"] = mime_por_extension(nombre);
  out["tamano"] = tamano;
  out["adjunto"] = inv.state.services->held_files->hold(inv.window_label, std::move(fd));
  return out;
}

// leer_entero's `err` when what was opened is not a regular file.
constexpr int kNoEsArchivo = -1;

// Reads at most `limit` bytes from the open `fd`; the file may have grown since it was
// measured. What was opened is what is checked and read: it was opened without waiting
// for a writer, and a FIFO or a device found there is refused once open.
bool leer_entero(int fd, std::uint64_t limit, std::string& out, int& err) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = kNoEsArchivo;
    return false;
  }
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, limit)));
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      err = EFBIG;
      return false;
    }
  }
  return true;
}

constexpr int kOpenToRead = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// Set by tests: runs between a path's check and its open, where another local process
// could swap a link.
std::function<void()>& between_check_and_open() {
  static std::function<void()> hook;
  return hook;
}

void checked() {
  if (auto& hook = between_check_and_open()) hook();
}

constexpr const char* kNoEsArchivoTexto = "solo se pueden adjuntar archivos, no carpetas";

std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

Json agregar_carpeta_de_trabajo(Invocation& inv) {
  std::optional<std::string> elegida;
  try {
    elegida = inv.state.services->folder_picker->pick_folder(inv.stop);
  } catch (const std::exception& e) {
    throw CommandError::internal(fmt::format("selector de carpetas: {}", e.what()));
  }
  if (!elegida) return nullptr;
  std::error_code ec;
  fs::path ruta = fs::canonical(*elegida, ec);
  if (ec) ruta = *elegida;
  CarpetaDeTrabajo nueva;
  nueva.ruta = lossy(ruta.string());
  std::string nombre = ruta.filename().string();
  nueva.nombre = nombre.empty() ? nueva.ruta : lossy(nombre);
  {
    std::unique_lock l(inv.state.config->mu);
    for (const auto& c : inv.state.config->value.carpetas_de_trabajo) {
      if (c.ruta == nueva.ruta) return carpeta_to_json(c);
    }
    nueva.id = new_uuid();
    inv.state.config->value.carpetas_de_trabajo.push_back(nueva);
  }
  persist_current_config(inv.state);
  return carpeta_to_json(nueva);
}

Json listar_carpetas_de_trabajo(Invocation& inv) {
  Json out = Json::array();
  for (const auto& c : config_snapshot(inv.state).carpetas_de_trabajo) out.push_back(carpeta_to_json(c));
  return out;
}

Json quitar_carpeta_de_trabajo(Invocation& inv) {
  auto id = inv.arg<std::string>("id");
  {
    std::unique_lock l(inv.state.config->mu);
    std::erase_if(inv.state.config->value.carpetas_de_trabajo, [&](const CarpetaDeTrabajo& c) { return c.id == id; });
  }
  persist_current_config(inv.state);  // its failure texts are those of save_config
  return nullptr;
}

Json buscar_en_carpetas(Invocation& inv) {
  auto filtro_arg = inv.arg<std::string>("filtro");
  auto carpetas = config_snapshot(inv.state).carpetas_de_trabajo;
  std::string filtro = minusculas(std::string(utf8::trim(filtro_arg)));
  if (carpetas.empty() || filtro.empty()) return Json::array();
  std::vector<Json> aciertos;
  try {
    aciertos = recorrer_carpetas(carpetas, filtro);
  } catch (const std::exception& e) {
    throw CommandError::internal(fmt::format("búsqueda en carpetas: {}", e.what()));
  }
  Json out = Json::array();
  for (auto& a : aciertos) out.push_back(std::move(a));
  return out;
}

Json adjuntar_desde_carpeta(Invocation& inv) {
  auto carpeta_id = inv.arg<std::string>("carpetaId");
  auto relativa = inv.arg<std::string>("rutaRelativa");
  const auto retener = retener_desde(inv);
  auto refuse = [](const char* text) { return CommandError::invalid_config(text); };
  std::optional<CarpetaDeTrabajo> carpeta;
  for (const auto& c : config_snapshot(inv.state).carpetas_de_trabajo) {
    if (c.id == carpeta_id) {
      carpeta = c;
      break;
    }
  }
  if (!carpeta) throw refuse("esa carpeta de trabajo ya no está");
  if (relativa.find('\0') != std::string::npos) throw refuse("el archivo ya no existe");
  std::error_code ec;
  // The work folder itself is followed when it is a link, as the search does.
  fs::path raiz = fs::canonical(carpeta->ruta, ec);
  if (ec) throw refuse("la carpeta de trabajo ya no existe");
  const fs::path rel(relativa);
  std::string nombre = lossy(rel.filename().string());
  if (es_programa(nombre)) throw refuse("no se adjuntan programas");
  checked();
  // Opened once, below the work folder and without following any link (the search lists
  // none), and read from that very handle: a link swapped in after a check never takes
  // the read outside the folder.
  platform::UniqueFd dir(platform::open_without_links(raiz, O_PATH | O_DIRECTORY));
  if (!dir) throw refuse("la carpeta de trabajo ya no existe");
  platform::UniqueFd fd(platform::open_below_without_links(dir.get(), rel, kOpenToRead));
  if (!fd) {
    const int err = errno;
    if (err == EXDEV || err == ELOOP || err == ENOTDIR) throw refuse("ruta fuera de la carpeta de trabajo");
    if (err == ENOENT) throw refuse("el archivo ya no existe");
    throw CommandError::io(std::error_code(err, std::generic_category()));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw CommandError::io(std::error_code(errno, std::generic_category()));
  // A FIFO, socket or device is no file to attach (and reading one could wait forever).
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) throw refuse(kNoEsArchivoTexto);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxAdjunto) {
    throw refuse("archivo demasiado grande para adjuntarlo");
  }
  if (retener && static_cast<std::uint64_t>(st.st_size) > *retener) return adjunto_retenido(inv, std::move(fd), nombre, static_cast<std::uint64_t>(st.st_size));
  std::string bytes;
  int err = 0;
  if (!leer_entero(fd.get(), kMaxAdjunto, bytes, err)) {
    if (err == EFBIG) throw refuse("archivo demasiado grande para adjuntarlo");
    if (err == kNoEsArchivo) throw refuse(kNoEsArchivoTexto);
    throw CommandError::io(std::error_code(err, std::generic_category()));
  }
  return adjunto_json({nombre, descargas::base64_encode(bytes)});
}

Json leer_archivo_arrastrado(Invocation& inv) {
  const std::string dada = inv.arg<std::string>("ruta");
  const auto retener = retener_desde(inv);
  // Only a file the user dropped on (or picked in) this very window, once, and none of
  // the program's own.
  auto ruta = take_given_path(*inv.state.services->path_grants, program_stores(inv.state.services->data_dir),
                              inv.window_label, dada, PathRoad::Command);
  if (!ruta) throw CommandError::invalid_config(kPathNotGiven);
  std::string nombre = lossy(fs::path(dada).filename().string());
  if (nombre.empty()) nombre = "archivo";
  auto refuse = [](const char* text) { return CommandError::invalid_config(text); };
  if (es_programa(nombre)) throw refuse("no se adjuntan programas");
  checked();
  // The path checked is opened once, following no link: one put on the way since the
  // check is refused as a file never given.
  platform::UniqueFd fd(platform::open_without_links(*ruta, kOpenToRead));
  if (!fd) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR || err == EXDEV) throw CommandError::invalid_config(kPathNotGiven);
    throw CommandError::internal(fmt::format("no se pudo leer el archivo: {}", os_text(err)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    throw CommandError::internal(fmt::format("no se pudo leer el archivo: {}", os_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) throw refuse(kNoEsArchivoTexto);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxAdjunto) {
    throw refuse("archivo demasiado grande para adjuntarlo (máximo 25 MB)");
  }
  if (retener && static_cast<std::uint64_t>(st.st_size) > *retener) return adjunto_retenido(inv, std::move(fd), nombre, static_cast<std::uint64_t>(st.st_size));
  std::string bytes;
  int err = 0;
  if (!leer_entero(fd.get(), kMaxAdjunto, bytes, err)) {
    if (err == EFBIG) throw refuse("archivo demasiado grande para adjuntarlo (máximo 25 MB)");
    if (err == kNoEsArchivo) throw refuse(kNoEsArchivoTexto);
    throw CommandError::internal(fmt::format("error leyendo archivo: {}", os_text(err)));
  }
  return adjunto_json({nombre, descargas::base64_encode(bytes)});
}

}  // namespace

void set_between_check_and_open_for_tests(std::function<void()> hook) { between_check_and_open() = std::move(hook); }

}  // namespace kav::carpetas

namespace kav {

void register_carpetas_commands(Dispatcher& d) {
  d.bind("agregar_carpeta_de_trabajo", carpetas::agregar_carpeta_de_trabajo);
  d.bind("listar_carpetas_de_trabajo", carpetas::listar_carpetas_de_trabajo);
  d.bind("quitar_carpeta_de_trabajo", carpetas::quitar_carpeta_de_trabajo);
  d.bind("buscar_en_carpetas", carpetas::buscar_en_carpetas);
  d.bind("adjuntar_desde_carpeta", carpetas::adjuntar_desde_carpeta);
  d.bind("leer_archivo_arrastrado", carpetas::leer_archivo_arrastrado);
}

}  // namespace kav
