// The agent's files on this computer (open with the system, preview, save to Downloads)
// and attachment uploads into the agent's file area.
#include "commands/descargas.hpp"
#include "base/uuid.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

#include "commands/carpetas.hpp"
#include "commands/chat.hpp"
#include "commands/file_ownership.hpp"
#include "commands/registry.hpp"
#include "commands/stored_images.hpp"
#include "core/dispatcher.hpp"
#include "gateway/addressing.hpp"
#include "gateway/body_sources.hpp"
#include "gateway/files_api.hpp"
#include "gateway/client_zone.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "platform/files.hpp"

namespace kav::descargas {

namespace fs = std::filesystem;

namespace {

auto log() { return logger("ostrel_desktop_lib::commands::descargas"); }

// Paths are bytes here; the page needs valid UTF-8.
std::string lossy(const fs::path& p) { return utf8::make_valid(p.string()); }

bool es_control_de_direccion(UChar32 c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

// The longest prefix of `s` of at most `n` bytes that ends on a character boundary.
std::string_view prefijo_utf8(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Extensions longer than this are no extension worth keeping whole.
constexpr std::size_t kMaxExtensionBytes = 32;

// `nombre` with `marca` put before its extension (after the whole name when it has none),
// its stem shortened so that the result fits in one file-name component.
std::string nombre_a_medida(const std::string& nombre, std::string_view marca) {
  auto dot = nombre.rfind('.');
  std::string_view stem = nombre, ext;
  if (dot != std::string::npos && dot != 0) {
    stem = std::string_view(nombre).substr(0, dot);
    ext = std::string_view(nombre).substr(dot);
  }
  if (stem.size() + marca.size() + ext.size() > kMaxFileNameBytes) {
    if (ext.size() > kMaxExtensionBytes + 1) {
      stem = nombre;
      ext = {};
    }
    stem = prefijo_utf8(stem, kMaxFileNameBytes - marca.size() - ext.size());
    // A cut that ends in a dot or a space would leave a name the rule never gives.
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.remove_suffix(1);
    if (stem.empty()) stem = "archivo";
  }
  std::string out;
  out.reserve(stem.size() + marca.size() + ext.size());
  out.append(stem).append(marca).append(ext);
  return out;
}

CommandError io_error(int err) { return CommandError::io(std::error_code(err, std::generic_category())); }

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw io_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What the page may hold of one file it previews without naming a limit: as much as a
// whole API answer. The web view would not survive a Base64 text of an unbounded file.
constexpr std::uint64_t kMaxMedioSinLimite = kMaxApiAnswerBytes;

// Stops a download whose first bytes show a program.
struct EsPrograma {};

// A file written new in a fresh folder of the user's private work-file folder, removed
// with its folder unless kept. Other local users can neither read it nor put anything in
// its place before it is opened: the folders are 0700, the file 0600, each made new and
// reached from the one before without following links.
class ArchivoNuevo {
 public:
  explicit ArchivoNuevo(const std::string& nombre) {
    fs::path work;
    platform::UniqueFd base(platform::private_work_folder(work));
    if (!base) throw io_error(errno);
    const std::string sub = new_uuid();
    if (::mkdirat(base.get(), sub.c_str(), 0700) != 0) throw io_error(errno);
    folder_ = work / sub;
    platform::UniqueFd dir(::openat(base.get(), sub.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
      const int err = errno;
      remove_folder();
      throw io_error(err);
    }
    file_ = folder_ / nombre;
    fd_ = ::openat(dir.get(), nombre.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      const int err = errno;
      remove_folder();
      throw io_error(err);
    }
  }
  ~ArchivoNuevo() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) remove_folder();
  }
  ArchivoNuevo(const ArchivoNuevo&) = delete;
  ArchivoNuevo& operator=(const ArchivoNuevo&) = delete;

  void write(std::string_view bytes) { write_all(fd_, bytes); }
  const fs::path& path() const { return file_; }
  void keep() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw io_error(errno);
    kept_ = true;
  }

 private:
  void remove_folder() {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  fs::path folder_;
  fs::path file_;
  int fd_ = -1;
  bool kept_ = false;
};

Json open_file_with_system(Invocation& inv) {
  auto filename = inv.arg<std::optional<std::string>>("filename");
  auto ruta = validar_ruta_de_zona(inv.arg<std::string>("path"));
  std::string nombre = sanitize_file_name(filename ? *filename : ruta);
  const bool programa = carpetas::es_programa(nombre);
  // The body goes to the disk as it arrives; nothing of it is held in memory.
  std::unique_ptr<ArchivoNuevo> archivo;
  std::string cabecera;  // the first bytes, for what they say the file is
  try {
    files_api::download_into(
        inv.state, ruta, std::nullopt,
        [&] {
          if (programa) return;  // downloaded as asked, written nowhere
          archivo = std::make_unique<ArchivoNuevo>(nombre);
        },
        [&](std::string_view piece) {
          if (programa) return;
          if (cabecera.size() < 4) {
            cabecera.append(piece.substr(0, 4 - cabecera.size()));
            // On Linux a program is also what the bytes say it is, whatever its name.
            if (platform::has_executable_header(cabecera)) throw EsPrograma{};
          }
          archivo->write(piece);
        },
        inv.stop);
  } catch (const EsPrograma&) {
    return false;
  }
  if (programa) return false;
  archivo->keep();
  const fs::path file = archivo->path();
  if (auto base = current_dashboard_base_url(inv.state.gateway)) {
    platform::mark_downloaded_from(file, join_base_path(*base, files_api::download_request_path(ruta)));
  }
  try {
    inv.state.services->opener->open_path(file.string());
    return true;
  } catch (const std::exception& e) {
    log()->warn("no se pudo abrir {} con la aplicación del sistema: {}", nombre, e.what());
    return false;
  }
}

Json fetch_media(Invocation& inv) {
  auto max = inv.arg<std::optional<std::uint64_t>>("maxBytes");
  if (max && (*max == 0 || *max > 4194304)) throw CommandError::internal("invalid_html_resource_limit");
  auto ruta = validar_ruta_de_zona(inv.arg<std::string>("path"));
  std::string bytes;
  auto content_type = files_api::download_into(
      inv.state, ruta, max, nullptr,
      [&](std::string_view piece) {
        // Without a limit of the page's the answer still has one: past it nothing more
        // is read and the command fails as a limited one does.
        if (bytes.size() + piece.size() > kMaxMedioSinLimite) throw CommandError::internal("html_resource_limit");
        bytes.append(piece);
      },
      inv.stop);
  Json out = Json::object();
  out["content_type"] = content_type ? Json(*content_type) : Json(nullptr);
  out["base64"] = base64_encode(bytes);
  return out;
}


// A download being written beside its destination; removed unless it was given its name.
class ArchivoParcial {
 public:
  explicit ArchivoParcial(const fs::path& folder) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      // Hidden, and short whatever the final name's length.
      fs::path candidate = folder / (".kav-" + new_uuid() + ".part");
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd_ < 0) {
        if (errno != EEXIST) throw io_error(errno);
        continue;
      }
      // The lock tells the start-up sweep of another instance that this file is being
      // written. A sweep that took it first has removed the file: start again.
      struct stat st {};
      if (::flock(fd_, LOCK_EX) == 0 && ::fstat(fd_, &st) == 0 && st.st_nlink > 0) {
        path_ = std::move(candidate);
        return;
      }
      ::close(fd_);
      fd_ = -1;
    }
    throw io_error(EEXIST);
  }
  ~ArchivoParcial() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  ArchivoParcial(const ArchivoParcial&) = delete;
  ArchivoParcial& operator=(const ArchivoParcial&) = delete;

  void write(std::string_view bytes) { write_all(fd_, bytes); }

  void close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw io_error(errno);
  }

  // Gives the complete file the name `destino` unless a file of that name exists (false).
  bool nombrar(const fs::path& destino) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) == 0) {
      path_.clear();
      return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throw io_error(errno);
    // A file system that cannot refuse to replace: the name is taken by creating it new,
    // then the complete file replaces that empty one.
    int fd = ::open(destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      if (errno == EEXIST) return false;
      throw io_error(errno);
    }
    ::close(fd);
    if (::rename(path_.c_str(), destino.c_str()) != 0) {
      int err = errno;
      ::unlink(destino.c_str());
      throw io_error(err);
    }
    path_.clear();
    return true;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// ---- upload ---------------------------------------------------------------------

struct UploadAttachmentArg {
  std::string name;
  std::string base64;
  std::optional<std::string> mime_type;
  // A file the user gave the window, held open by the native side (held_files.hpp): it
  // takes the place of `base64`, and the file is read from disk as it is sent.
  std::optional<std::string> adjunto;
};

// What the page itself holds (a document it drew, an image it was given) and saves beside the
// agent's files: at most this many bytes once decoded.
constexpr std::size_t kMaxContenidoDePagina = 32u * 1024 * 1024;

// The page's own bytes into `folder`, under the first free candidate of `nombre`, complete or
// not at all, as an agent file is saved.
fs::path guardar_contenido_en_carpeta(const std::optional<fs::path>& folder, const std::string& nombre,
                                      std::string_view bytes) {
  if (!folder) throw CommandError::internal("no hay carpeta de usuario");
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) throw CommandError::io(ec);
  ArchivoParcial parcial(*folder);
  parcial.write(bytes);
  parcial.close();
  for (int n = 0; n < 1000; ++n) {
    fs::path candidate = *folder / nombre_candidato(nombre, n);
    if (parcial.nombrar(candidate)) return candidate;
  }
  throw CommandError::internal(fmt::format("demasiados archivos llamados {}", nombre));
}

// `path`: an agent file, downloaded; or, without it, `contenido` (Base64): bytes the page holds,
// which need `filename`. Both land in the same folder, named the same way.
Json save_file_to_downloads(Invocation& inv) {
  auto filename = inv.arg<std::optional<std::string>>("filename");
  auto contenido = inv.arg<std::optional<std::string>>("contenido");
  std::optional<std::string> ruta;
  if (!contenido) ruta = validar_ruta_de_zona(inv.arg<std::string>("path"));
  if (contenido && !filename) throw InvalidArgs(inv.command, "filename", "command save_file_to_downloads missing required key filename");
  std::string nombre = sanitize_file_name(filename ? *filename : *ruta);
  bool en_descargas = true;
  auto folder = platform::downloads_folder();
  if (!folder) {
    en_descargas = false;
    folder = platform::profile_folder();
  }
  fs::path written;
  if (contenido) {
    std::string_view texto = *contenido;
    if (texto.size() / 4 * 3 > kMaxContenidoDePagina + 3) throw CommandError::internal("contenido demasiado grande");
    std::string bytes;
    try {
      bytes = base64_decode(texto);
    } catch (const std::runtime_error& e) {
      throw CommandError::internal(fmt::format("decode base64: {}", e.what()));
    }
    std::string().swap(*contenido);
    written = guardar_contenido_en_carpeta(folder, nombre, bytes);
  } else {
    written = guardar_en_carpeta(inv.state, *ruta, folder, nombre, std::nullopt, inv.stop);
  }
  Json out = Json::object();
  out["ruta"] = lossy(written);
  out["nombre"] = lossy(written.filename());
  out["en_descargas"] = en_descargas;
  return out;
}

}  // namespace
}  // namespace kav::descargas

namespace kav::descargas {
namespace {

// Reads the `file` argument, moving its content out of the call's arguments: an
// attachment's Base64 text is the largest thing a call carries and is not copied.
UploadAttachmentArg take_upload_arg(Json& v) {
  if (!v.is_object()) {
    throw ArgError(fmt::format("invalid type: {}, expected struct UploadAttachmentArg", describe_json_value(v)));
  }
  auto text = [&](const char* key) -> Json* {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return nullptr;
    if (!it->is_string()) throw ArgError(fmt::format("invalid type: {}, expected a string", describe_json_value(*it)));
    return &*it;
  };
  Json* name = text("name");
  if (name == nullptr) throw ArgError("missing field `name`");
  Json* held = text("adjunto");
  Json* b64 = text("base64");
  if (b64 == nullptr && held == nullptr) throw ArgError("missing field `base64`");
  Json* mime = text("mime_type");
  UploadAttachmentArg a;
  a.name = name->get<std::string>();
  if (mime != nullptr) a.mime_type = mime->get<std::string>();
  if (held != nullptr) a.adjunto = held->get<std::string>();
  else a.base64 = std::move(b64->get_ref<std::string&>());
  return a;
}

// Appends `text` escaped for the inside of a JSON string (the text is valid UTF-8).
void append_json_escaped(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// POST of a JSON body made as it is sent, answered as gateway_send_json answers: sent again
// only when the connection could not be made; 2xx gives the JSON body.
Json send_json_body(const AppState& state, std::string_view path, std::shared_ptr<http::BodySource> body,
                    std::stop_token stop) {
  auto req = build_gateway_request(state, "POST", path);
  req.request.headers.set("Content-Type", "application/json");
  req.request.body_source = std::move(body);
  http::Response r;
  try {
    r = send_with_retry(state, *req.client, req.request, false, stop);
  } catch (const http::TransportError& e) {
    throw map_transport_error(state, e);
  }
  if (r.status == 401) throw CommandError::unauthorized();
  if (r.status < 200 || r.status > 299) throw CommandError::gateway_response(r.status, decode_body_text(r));
  return read_json_body(r);
}

}  // namespace
}  // namespace kav::descargas

namespace kav::descargas {
namespace {

std::string_view trim_ascii_ws(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

Json upload_attachment(Invocation& inv) {
  auto session_id = inv.arg<std::optional<std::string>>("sessionId");
  if (!inv.args.is_object() || !inv.args.contains("file")) {
    throw InvalidArgs(inv.command, "file", "command upload_attachment missing required key file");
  }
  UploadAttachmentArg file;
  try {
    file = take_upload_arg(inv.args["file"]);
  } catch (const ArgError& e) {
    throw InvalidArgs(inv.command, "file", e.what());
  }
  inv.args = nullptr;

  // The content: a file held open for this window, read from disk as it is sent, or the
  // page's Base64 text, kept as the one copy (moved out of the arguments).
  std::optional<HeldFiles::File> held;
  std::uint64_t held_size = 0;
  auto text = std::make_shared<std::string>(std::move(file.base64));
  std::string_view payload = *text;
  if (file.adjunto) {
    held = inv.state.services->held_files->find(inv.window_label, *file.adjunto);
    if (!held) throw CommandError::invalid_config(kPathNotGiven);
    struct stat st {};
    if (::fstat(held->fd->get(), &st) != 0) {
      throw CommandError::internal(fmt::format("no se pudo leer el archivo: {}", std::strerror(errno)));
    }
    held_size = static_cast<std::uint64_t>(st.st_size);
    // The file may have grown since it was given: the limit is the one of every attachment.
    if (held_size > chat::kMaxDecodedBytes) throw CommandError::send_limit();
  } else {
    if (auto comma = payload.find(','); comma != std::string_view::npos) payload.remove_prefix(comma + 1);
    if (!chat::estimated_decoded_size(payload)) throw CommandError::send_limit();
  }
  // The file's bytes, made as the request reads them: never the whole file in memory.
  auto raw_content = [&]() -> std::shared_ptr<http::BodySource> {
    return std::make_shared<http::FileBody>(held->fd, held_size);
  };

  std::string nombre(trim_ascii_ws(file.name));
  for (auto& c : nombre)
    if (c == '\\') c = '/';
  if (auto slash = nombre.rfind('/'); slash != std::string::npos) nombre = nombre.substr(slash + 1);
  std::string mime = file.mime_type && !file.mime_type->empty() ? *file.mime_type : "application/octet-stream";

  // Every file is offered to the image route first, under its given type: the agent decides
  // where a file lands, and one it does not take there goes to the inbox.
  {
    const std::string& image_type = mime;
    try {
      // The JSON text is made as it is sent, around the content: the Base64 of a held file
      // is encoded from disk piece by piece, the page's text is read where it lies.
      auto body = std::make_shared<http::JoinedBody>();
      std::string head = "{\"data_url\":\"";
      append_json_escaped(head, "data:" + image_type + ";base64,");
      body->add_text(std::move(head));
      if (held) {
        body->add_source(std::make_shared<http::Base64EncodedBody>(raw_content()));
      } else {
        // Base64 needs no escaping; only a text that is no Base64 is copied, escaped.
        const bool plain = std::none_of(payload.begin(), payload.end(), [](unsigned char c) {
          return c == '"' || c == '\\' || c < 0x20;
        });
        if (plain) {
          body->add_source(std::make_shared<http::TextViewBody>(payload, text));
        } else {
          std::string escaped;
          append_json_escaped(escaped, payload);
          body->add_text(std::move(escaped));
        }
      }
      std::string tail = "\",\"filename\":\"";
      append_json_escaped(tail, nombre);
      tail += "\"}";
      body->add_text(std::move(tail));
      Json answer = send_json_body(inv.state, "/api/chat/image-upload", body, inv.stop);
      if (answer.is_object()) {
        auto path = answer.find("path");
        if (path != answer.end() && path->is_string()) {
          std::string ruta = path->get<std::string>();
          std::cerr << "[upload_attachment] image-upload success -> " << ruta << std::endl;
          registrar_propiedad_archivos(inv.state, ruta, session_id, inv.stop);
          stored_images::remember_upload(inv.state, ruta);
          return ruta;
        }
      }
    } catch (const CommandError& e) {
      if (e.kind() == ErrorKind::RegistroArchivo) throw;
    }
  }

  std::shared_ptr<http::BodySource> content;
  if (held) {
    content = raw_content();
  } else {
    // Checked whole before anything is sent (a text that does not decode is refused with the
    // decoder's message), then decoded again piece by piece as the request reads it.
    std::string_view trimmed = trim_ascii_ws(payload);
    try {
      http::check_base64(trimmed);
    } catch (const std::runtime_error& e) {
      throw CommandError::internal(fmt::format("decode base64: {}", e.what()));
    }
    content = std::make_shared<http::Base64DecodedBody>(trimmed, text);
  }
  std::string ruta = fmt::format("/opt/data/work/inbox/{}_{}", new_uuid(), nombre);
  auto refused = [&] {
    return CommandError::internal(fmt::format(
        "upload_attachment: neither /api/chat/image-upload nor /api/files/upload-stream accepted '{}'", nombre));
  };
  std::shared_ptr<http::MultipartForm> form;
  try {
    form = files_api::upload_form_from_source(nombre, mime, std::move(content), ruta);
  } catch (const http::MultipartError&) {
    throw refused();
  }
  files_api::Answer answer;
  try {
    answer = files_api::send_upload(inv.state, form, inv.stop);
  } catch (const http::TransportError&) {
    throw refused();
  }
  if (answer.status < 200 || answer.status > 299) throw refused();
  registrar_propiedad_archivos(inv.state, ruta, session_id, inv.stop);
  stored_images::remember_upload(inv.state, ruta);
  return ruta;
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
  auto cut = text.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? text : text.substr(cut + 1);
  // Character by character: controls (C0, DEL, C1) and the reserved characters become "_".
  std::u32string chars;
  const auto* b = reinterpret_cast<const uint8_t*>(last.data());
  int32_t i = 0, n = static_cast<int32_t>(last.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(b, i, n, c);
    if (c < 0) c = 0xFFFD;
    bool reservado = c < 0x80 && c != 0 && std::strchr("<>:\"/\\|?*", static_cast<int>(c)) != nullptr;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || reservado) c = '_';
    // Direction controls make a name show as another ("\u202Etxt.exe" reads "exe.txt").
    if (es_control_de_direccion(c)) continue;
    chars.push_back(static_cast<char32_t>(c));
  }
  auto white = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; };
  std::size_t start = 0, end = chars.size();
  while (start < end && white(chars[start])) ++start;
  while (end > start && white(chars[end - 1])) --end;
  while (end > start && (chars[end - 1] == U'.' || chars[end - 1] == U' ')) --end;
  std::string out;
  for (std::size_t k = start; k < end; ++k) {
    char buf[4];
    int32_t len = 0;
    UBool err = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(chars[k]), err);
    out.append(buf, static_cast<std::size_t>(len));
  }
  if (out.find_first_not_of('.') == std::string::npos) return "archivo";
  return nombre_a_medida(out, "");
}

std::string nombre_candidato(const std::string& nombre, int n) {
  if (n == 0) return nombre;
  return nombre_a_medida(nombre, fmt::format(" ({})", n));
}

fs::path guardar_en_carpeta(const AppState& state, const std::string& ruta, const std::optional<fs::path>& folder,
                            const std::string& nombre, std::optional<std::uint64_t> limit, std::stop_token stop) {
  std::unique_ptr<ArchivoParcial> parcial;
  files_api::download_into(
      state, ruta, limit,
      [&] {
        if (!folder) throw CommandError::internal("no hay carpeta de usuario");
        std::error_code ec;
        fs::create_directories(*folder, ec);
        if (ec) throw CommandError::io(ec);
        parcial = std::make_unique<ArchivoParcial>(*folder);
      },
      [&](std::string_view piece) { parcial->write(piece); }, stop);
  parcial->close();
  for (int n = 0; n < 1000; ++n) {
    fs::path candidate = *folder / nombre_candidato(nombre, n);
    if (parcial->nombrar(candidate)) return candidate;
  }
  throw CommandError::internal(fmt::format("demasiados archivos llamados {}", nombre));
}

std::string base64_encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) throw std::runtime_error("Invalid padding");
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    std::size_t at = end != nullptr ? static_cast<std::size_t>(end - text.data()) : 0;
    throw std::runtime_error(fmt::format("Invalid symbol {}, offset {}.", at < text.size() ? static_cast<int>(static_cast<unsigned char>(text[at])) : 0, at));
  }
  out.resize(len);
  return out;
}

}  // namespace kav::descargas

namespace kav {

void register_descargas_commands(Dispatcher& d) {
  d.bind("open_file_with_system", descargas::open_file_with_system);
  d.bind("fetch_media", descargas::fetch_media);
  d.bind("save_file_to_downloads", descargas::save_file_to_downloads);
  d.bind("upload_attachment", descargas::upload_attachment);
}

}  // namespace kav
