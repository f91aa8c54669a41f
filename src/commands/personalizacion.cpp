// Account and personalisation of the dashboard extension, and the first-run marks.
#include "commands/personalizacion.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/aviso/resumen.hpp"
#include "commands/exchange.hpp"
#include "commands/registry.hpp"
#include "core/config_store.hpp"
#include "core/dispatcher.hpp"
#include "core/page_files.hpp"
#include "core/path_grants.hpp"
#include "platform/files.hpp"
#include "gateway/addressing.hpp"
#include "core/command_error.hpp"
#include "gateway/files_api.hpp"
#include "gateway/multipart.hpp"
#include "gateway/requests.hpp"
#include "base/json_limits.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace kav {

namespace {

auto log() { return logger("ostrel_desktop_lib::commands::personalizacion"); }

// The page size asked for when the caller names none, and the most it can ask for; ruta_actividad
// applies both.
constexpr std::uint32_t kLimiteActividadPorDefecto = 50;
constexpr std::uint32_t kLimiteActividadMaximo = 200;

// The number as a signed 64-bit integer when it was written as one.
std::optional<std::int64_t> entero(const Json* v) {
  // Accepting a null pointer lets the result of miembro or ruta be passed straight in, so a
  // missing member and one of the wrong type both give nullopt.
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer() && v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    // The cast would turn a larger value negative, so it counts as no number at all.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// Looks a member up without throwing: a value that is not an object, such as the null from
// get_or_null, gives nullptr like a missing key. A member that is present but null gives a pointer
// to that null. The pointer leads into v and must not outlive it.
const Json* miembro(const Json& v, const char* name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

// The same lookup two levels deep; a gap at either level gives nullptr.
const Json* ruta(const Json& v, const char* first, const char* second) {
  const Json* a = miembro(v, first);
  return a ? miembro(*a, second) : nullptr;
}

bool absent_with(const CommandError& e, std::initializer_list<int> statuses) {
  // Only an answer from the gateway can mean that a feature is absent. An unreachable gateway or a
  // refused login has another kind and never matches.
  if (e.kind() != ErrorKind::GatewayResponse) return false;
  for (int s : statuses)
    if (e.status() == s) return true;
  return false;
}

// GET of an optional feature: the listed statuses answer null.
Json get_or_null(Invocation& inv, std::string_view path, std::initializer_list<int> absent) {
  try {
    return gateway_get_json(inv.state, path, inv.stop);
  } catch (const CommandError& e) {
    if (absent_with(e, absent)) return nullptr;
    // Everything outside the list stays an error, so null tells the page that the feature is not
    // there and not that the request failed.
    throw;
  }
}

// ---- the logo's bytes, read from disk while they are sent ----

class FileBody final : public http::BodySource {
 public:
  // Takes ownership of f, which the destructor closes. The size is fixed here, and read() sends
  // exactly that many bytes or throws.
  FileBody(std::FILE* f, std::uint64_t size) : file_(f), size_(size) {}
  ~FileBody() override { std::fclose(file_); }
  std::uint64_t size() const override { return size_; }
  std::size_t read(char* out, std::size_t max) override {
    // A file that grew since it was measured is sent as it was measured.
    if (sent_ >= size_) return 0;
    // Never asks for more than is left of the announced size: with 10 bytes announced, 8 sent and
    // room for 4, it reads 2.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(max, size_ - sent_));
    const std::size_t n = std::fread(out, 1, want, file_);
    // The length was announced: a file that shrank or a failed read ends the upload
    // instead of sending a body shorter than its length.
    if (n == 0) {
      // A short read that still got some bytes is returned as usual; only the next call, which
      // gets none, ends here. ferror tells a failed read from a file that ended early.
      throw std::runtime_error(std::ferror(file_) != 0 ? std::strerror(errno)
                                                       : "el archivo se acort\u00f3 mientras se enviaba");
    }
    sent_ += n;
    return n;
  }
  bool rewind() override {
    // The count goes back together with the file position, or a second pass would stop early by
    // what the first had sent.
    sent_ = 0;
    return std::fseek(file_, 0, SEEK_SET) == 0;
  }

 private:
  std::FILE* file_;
  std::uint64_t size_;
  std::uint64_t sent_ = 0;
};

// Opens the picked file and measures it. Ownership moves from the descriptor to the FILE and then
// to the FileBody, and each failure on the way closes what is held at that point.
std::shared_ptr<FileBody> open_logo(const std::string& path) {
  auto fail = [&](int err) {
    return CommandError::invalid_config(fmt::format("no se pudo leer {}: {}", echoed(path), std::strerror(err)));
  };
  // Opened once, following no link (one put on the way since the file was picked is not
  // the file that was picked), and checked as what was opened.
  platform::UniqueFd fd(platform::open_without_links(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    // These errors mean that the path does not lead plainly to a file, so the answer is the one
    // for a path that was never given, without the system's reason.
    if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) throw CommandError::invalid_config(kPathNotGiven);
    throw fail(errno);
  }
  struct stat st {};
  // Asks about the open descriptor and not the path, so the answer concerns the very file that
  // will be read.
  if (::fstat(fd.get(), &st) != 0) throw fail(errno);
  if (S_ISDIR(st.st_mode)) throw fail(EISDIR);
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; here such a
  // file, or a device, is turned away.
  if (!S_ISREG(st.st_mode)) throw fail(EINVAL);
  std::FILE* f = ::fdopen(fd.get(), "rb");
  if (f == nullptr) throw fail(errno);
  // The FILE now closes the descriptor. Without the release it would be closed twice; done before
  // the check on f, it would leak when fdopen fails.
  fd.release();
  if (std::fseek(f, 0, SEEK_END) != 0) {
    // Kept before fclose, which may change errno.
    const int err = errno;
    std::fclose(f);
    throw fail(err);
  }
  const long size = std::ftell(f);
  // Back to the start, since measuring left the position at the end and the first read would find
  // nothing.
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    const int err = errno;
    std::fclose(f);
    throw fail(err);
  }
  return std::make_shared<FileBody>(f, static_cast<std::uint64_t>(size));
}

// ---- commands ----

Json cmd_get_personalizacion(Invocation& inv) {
  // Always answers with "disponible", and with "datos" only when the gateway gave them, so the
  // page can do without the extension.
  try {
    Json datos = gateway_get_json(inv.state, "/kav/personalizacion", inv.stop);
    Json out = Json::object();
    out["disponible"] = true;
    out["datos"] = std::move(datos);
    return out;
  } catch (const CommandError& e) {
    // A refused login must reach the caller; reported as "not available" it would hide that the
    // user has to sign in again. Other failures end in the answer below, and those that are not a
    // plain 404 or 405 are logged too.
    if (e.kind() == ErrorKind::Unauthorized) throw;
    if (!absent_with(e, {404, 405})) log()->warn("personalización no disponible: {}", e.message());
  }
  return Json{{"disponible", false}};
}

Json cmd_leer_yo(Invocation& inv) { return get_or_null(inv, "/kav/yo", {404, 405}); }

Json cmd_guardar_mi_nombre(Invocation& inv) {
  auto nombre = inv.arg<std::string>("nombre");
  Json body = Json::object();
  // A name made only of whitespace is sent as an empty string; nothing is refused here.
  body["nombre"] = std::string(utf8::trim(nombre));
  return gateway_send_json(inv.state, "/kav/yo/nombre", body, inv.stop);
}

Json cmd_leer_cuota(Invocation& inv) {
  // Unlike the other reads, 403 also counts as absent, so a user who may not see the profile gets
  // null and not an error.
  Json perfil = get_or_null(inv, "/kav/perfil", {403, 404, 405});
  const Json* cuota = miembro(perfil, "cuota");
  // Copied out, because the pointer leads into perfil, which ends with this function. A null
  // perfil gives null as well.
  return cuota ? *cuota : Json(nullptr);
}

Json cmd_leer_topes_rutinas(Invocation& inv) {
  Json perfil = get_or_null(inv, "/kav/perfil", {403, 404, 405});
  const Json* rutinas = miembro(perfil, "rutinas");
  // Stricter than the quota above: anything but an object becomes null.
  return rutinas && rutinas->is_object() ? *rutinas : Json(nullptr);
}

Json cmd_subir_logo(Invocation& inv) {
  auto given = inv.arg<std::string>("ruta");
  // Only the file the user picked in this window's dialog, once, and none of the program's own.
  auto canonical = take_given_path(*inv.state.services->path_grants, program_stores(inv.state.services->data_dir),
                                   inv.window_label, given, PathRoad::Command);
  if (!canonical) throw CommandError::invalid_config(kPathNotGiven);
  // From here on the canonical path that was granted is used, not the text the page sent.
  const std::string& path = *canonical;
  // Judged by name only and before the file is opened; the content is not looked at here.
  if (!es_extension_de_logo(extension_de_logo(path)))
    throw CommandError::invalid_config("el logo tiene que ser png, jpg o webp");
  // Opened before the request is built, so a file that cannot be read fails without any traffic.
  auto body = open_logo(path);

  auto req = build_gateway_request(inv.state, "POST", "/kav/branding/logo");
  req.request.headers.set("Content-Type", "application/octet-stream");
  req.request.body_source = std::move(body);
  // A redirected upload would send the file again to a place we did not name.
  req.request.max_redirects = 0;
  http::Response r;
  try {
    r = req.client->send(req.request, inv.stop);
  } catch (const http::TransportError& e) {
    // An upload failure comes from the side that supplies the body, so it is reported as a problem
    // with the file; any other transport failure means the gateway could not be reached.
    if (e.kind() == http::TransportErrorKind::Upload) {
      throw CommandError::invalid_config(fmt::format("no se pudo leer {}: {}", echoed(path), e.what()));
    }
    throw CommandError::gateway_unreachable(e.what());
  }
  if (r.status >= 200 && r.status <= 299) {
    try {
      return parse_json_bounded(r.body);
    } catch (const std::exception& e) {
      // The upload itself was accepted, so an unreadable answer is an internal error and not a
      // gateway refusal.
      throw CommandError::internal(fmt::format("respuesta ilegible: {}", e.what()));
    }
  }
  if (r.status == 401) throw CommandError::unauthorized();
  throw CommandError::gateway_response(r.status, decode_body_text(r));
}

Json cmd_guardar_preferencias(Invocation& inv) {
  auto preferencias = inv.arg<Json>("preferencias");
  return gateway_send_json(inv.state, "/kav/preferencias", preferencias, inv.stop);
}

Json cmd_guardar_identidad(Invocation& inv) {
  auto identidad = inv.arg<Json>("identidad");
  return gateway_send_json(inv.state, "/kav/identidad", identidad, inv.stop);
}

Json cmd_leer_aviso_equipo(Invocation& inv) {
  auto idioma = inv.arg<std::string>("idioma");
  // The language is encoded because it is free text from the caller and goes into a query string.
  return get_or_null(inv, "/kav/aviso-equipo?idioma=" + form_urlencode(idioma), {404, 405});
}

Json cmd_aceptar_aviso_equipo(Invocation& inv) {
  auto version = inv.arg<std::string>("version");
  Json body = Json::object();
  body["version"] = version;
  return gateway_send_json(inv.state, "/kav/aviso-equipo/aceptar", body, inv.stop);
}

Json cmd_leer_actividad(Invocation& inv) {
  auto cursor = inv.arg<std::optional<std::int64_t>>("cursor");
  auto limite = inv.arg<std::optional<std::uint32_t>>("limite");
  auto tipo = inv.arg<std::optional<std::string>>("tipo");
  return get_or_null(inv, ruta_actividad(cursor, limite, tipo), {404, 405});
}

// Returns the catalogue with the current plan marked. When the server did not mark it, the plan is
// inferred from the profile, and if that fails the catalogue goes back as it came.
Json cmd_leer_planes(Invocation& inv) {
  Json catalogo;
  try {
    catalogo = gateway_get_json(inv.state, "/kav/planes", inv.stop);
  } catch (const CommandError& e) {
    if (absent_with(e, {404, 405})) return nullptr;  // no catalogue, nothing to infer
    throw;
  }
  // The server's own mark wins and saves the second request.
  if (const Json* actual = ruta(catalogo, "actual", "plan"); actual && actual->is_string()) return catalogo;
  Json perfil;
  try {
    perfil = gateway_get_json(inv.state, "/kav/perfil", inv.stop);
  } catch (const CommandError& e) {
    // Only the inference is lost.
    log()->debug("perfil no disponible para deducir el plan: {}", e.message());
    return catalogo;
  }
  auto slug = plan_actual_desde_perfil(catalogo, perfil);
  if (!slug) return catalogo;
  return con_plan_actual(std::move(catalogo), *slug);
}

// Changes one member under the write lock and saves afterwards; `change` answers
// whether anything changed (a mark already set is not saved again).
Json mark(Invocation& inv, const std::function<bool(UiSettings&)>& change) {
  // Assigned under the lock and read after it. The inner block ends the lock before saving starts,
  // so it is not held during the write to disk.
  bool changed;
  {
    std::unique_lock l(inv.state.config->mu);
    changed = change(inv.state.config->value.ui);
  }
  // The snapshot is taken under the store's lock: a change made by another command in
  // between (a work folder added) is in what lands on disk.
  if (changed) persist_current_config(inv.state);
  return nullptr;
}

}  // namespace

std::string ruta_actividad(std::optional<std::int64_t> cursor, std::optional<std::uint32_t> limite,
                           const std::optional<std::string>& tipo) {
  std::uint32_t n = limite.value_or(kLimiteActividadPorDefecto);
  // Brings the limit into 1 to 200: none gives 50, 0 gives 1, 500 gives 200.
  if (n == 0) n = 1;
  if (n > kLimiteActividadMaximo) n = kLimiteActividadMaximo;
  std::string path = fmt::format("/kav/actividad?limite={}", n);
  if (cursor) path += fmt::format("&cursor={}", *cursor);
  if (tipo && !tipo->empty()) {
    bool plain = true;
    // Only lowercase ASCII letters and underscores pass, so the value needs no encoding. Any other
    // type, such as "Login", is left out without an error and the list comes unfiltered. A cursor
    // of 12, a limit of 500 and "login" give "/kav/actividad?limite=200&cursor=12&tipo=login".
    for (char c : *tipo) plain = plain && ((c >= 'a' && c <= 'z') || c == '_');
    if (plain) path += "&tipo=" + *tipo;
  }
  return path;
}

std::string extension_de_logo(std::string_view path) {
  // The final component, whichever separator the path uses.
  if (auto slash = path.find_last_of("/\\"); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  auto dot = path.rfind('.');
  // A leading dot marks a hidden file and not an extension, so ".png" has none. "logo." gives an
  // empty text too, which es_extension_de_logo refuses.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(path.substr(dot + 1));
  // Cutting at an ASCII dot cannot split a character, but the path's own bytes may not be UTF-8;
  // such an extension counts as none.
  if (exchange::utf8_error(ext)) return {};
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Compares exactly, relying on extension_de_logo having lowered the ASCII letters: "Logo.PNG"
// arrives as "png".
bool es_extension_de_logo(std::string_view ext) {
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp";
}

bool coincide_cuota_tokens(const std::optional<std::int64_t>& limite, const Json& plan) {
  // With no limit known the quota rules no plan out, and the seats alone decide. With a limit, a
  // plan that states no whole-number quota does not match.
  if (!limite) return true;
  auto cuota = entero(miembro(plan, "cuota_tokens"));
  return cuota && *cuota == *limite;
}

// Takes the plan the profile names, or else the single plan whose seats and token quota fit. With
// 5 seats and a limit of 1000, plans of 5/1000 and 5/2000 leave the first; without the limit both
// fit and the answer is nullopt.
std::optional<std::string> plan_actual_desde_perfil(const Json& catalogo, const Json& perfil) {
  if (const Json* plan = miembro(perfil, "plan"); plan && plan->is_string() && !plan->get_ref<const std::string&>().empty())
    return plan->get<std::string>();
  auto plazas = entero(ruta(perfil, "plazas", "contratadas"));
  // Seats are the one thing needed for inferring; a quota alone is not enough.
  if (!plazas) return std::nullopt;
  auto limite = entero(ruta(perfil, "cuota", "limite"));
  const Json* planes = miembro(catalogo, "planes");
  if (planes == nullptr || !planes->is_array()) return std::nullopt;
  const Json* elegido = nullptr;
  for (const auto& p : *planes) {
    if (!p.is_object()) continue;
    auto seats = entero(miembro(p, "plazas"));
    if (!seats || *seats != *plazas || !coincide_cuota_tokens(limite, p)) continue;
    if (elegido != nullptr) return std::nullopt;  // ambiguous
    // Points into catalogo, which stays unchanged while the loop runs. The search goes on after a
    // match, since only a full pass shows that it is the only one.
    elegido = &p;
  }
  if (elegido == nullptr) return std::nullopt;
  const Json* slug = miembro(*elegido, "slug");
  if (slug == nullptr || !slug->is_string()) return std::nullopt;
  return slug->get<std::string>();
}

Json con_plan_actual(Json catalogo, const std::string& slug) {
  if (catalogo.is_null()) catalogo = Json::object();
  // A catalogue of another type, such as an array, has no place for the mark and is returned
  // unchanged.
  if (!catalogo.is_object()) return catalogo;
  Json actual = Json::object();
  actual["plan"] = slug;
  // Replaces the whole "actual" member, so anything else it held is dropped.
  catalogo["actual"] = std::move(actual);
  return catalogo;
}

void register_personalizacion_commands(Dispatcher& d) {
  d.bind("get_personalizacion", cmd_get_personalizacion);
  d.bind("leer_yo", cmd_leer_yo);
  d.bind("guardar_mi_nombre", cmd_guardar_mi_nombre);
  d.bind("leer_cuota", cmd_leer_cuota);
  d.bind("leer_topes_rutinas", cmd_leer_topes_rutinas);
  d.bind("subir_logo", cmd_subir_logo);
  d.bind("guardar_preferencias", cmd_guardar_preferencias);
  d.bind("guardar_identidad", cmd_guardar_identidad);
  d.bind("leer_aviso_equipo", cmd_leer_aviso_equipo);
  d.bind("aceptar_aviso_equipo", cmd_aceptar_aviso_equipo);
  d.bind("leer_actividad", cmd_leer_actividad);
  d.bind("leer_planes", cmd_leer_planes);

  d.bind("marcar_onboarding_visto", [](Invocation& inv) {
    // exchange gives back the old value, so the lambda answers true only the first time, when the
    // mark goes from false to true and needs saving.
    return mark(inv, [](UiSettings& ui) { return !std::exchange(ui.onboarding_visto, true); });
  });
  d.bind("marcar_configuracion_inicial_vista", [](Invocation& inv) {
    return mark(inv, [](UiSettings& ui) { return !std::exchange(ui.configuracion_inicial_vista, true); });
  });
  d.bind("marcar_novedades_vistas", [](Invocation& inv) {
    auto version = inv.arg<std::string>("version");
    // Capturing version by reference holds because mark calls the lambda before it returns. It
    // always answers true, so the settings are saved even when the same version is marked again.
    return mark(inv, [&](UiSettings& ui) {
      ui.novedades_vistas_hasta = version;
      return true;
    });
  });
}

}  // namespace kav
