/*
 * Finds, downloads and installs a newer version of the program. check asks the endpoints in order,
 * reads the first manifest it gets and returns an Update if that version is newer.
 * download_and_install streams the package into a staging file, verifies it and only then swaps it
 * in, returning the paths of the new program and the replaced one. remember_pending_install writes
 * these paths to a record in the data directory, and finish_pending_install later reads it,
 * removes the replaced program and deletes the record. Failures in checking and installing surface
 * as Error, while trouble with the record never stops the caller.
 */
#include "commands/updater/updater.hpp"

#include <sys/utsname.h>

#include <fstream>

#include "base/atomic_file.hpp"
#include "gateway/http.hpp"
#include "base/logging.hpp"
#include "platform/installation.hpp"
#include "commands/updater/build_settings.hpp"
#include "commands/updater/minisign.hpp"

namespace kav::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr int kMaxManifestDepth = 32;
constexpr const char* kPendingFile = "actualizacion-pendiente.json";

auto log() { return logger("ostrel_desktop_lib::updater"); }

// Shared by the manifest and package requests. The 15-second limit on a whole request is set in
// fetch_manifest alone; the package request sets none here.
http::Client make_client() {
  http::ClientOptions o;
  o.user_agent = std::nullopt;
  o.connect_timeout = std::chrono::seconds(15);
  o.read_timeout = std::chrono::seconds(30);
  o.max_redirects = 5;
  return http::Client(o);
}

std::string fill(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// Thrown from the parser callback to stop parsing at once. It does not derive from
// Json::exception, so parse_bounded can tell deep nesting from bad syntax.
struct TooDeep {};

Json parse_bounded(const std::string& text) {
  try {
    return Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxManifestDepth) throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    throw Error("el manifiesto de actualización está anidado en exceso");
  } catch (const Json::exception&) {
    throw Error("el manifiesto de actualización no es JSON válido");
  }
}

// A number is returned as its JSON text, so a version of 2 reads as "2". Missing, null and other
// kinds of value give "", which read_manifest treats as absent.
std::string text_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

// "" when the endpoint gave no answer or a status outside 2xx: the next one is asked.
struct Fetched {
  std::optional<std::string> body;
  std::string failure;
};

// Transport failures and statuses outside 2xx come back in `failure`, so that check can go on to
// the next endpoint. Cancelling and an oversized body throw instead and end the whole check.
Fetched fetch_manifest(const http::Client& client, const std::string& url, std::stop_token stop) {
  http::Request req("GET", url);
  req.timeout = std::chrono::seconds(15);
  try {
    auto answer = client.open(req, stop);
    if (answer->status() < 200 || answer->status() > 299)
      return {std::nullopt, url + " respondió " + http::status_text(answer->status())};
    std::string body;
    // read_chunk appends to `body`, so its size is the running total and the limit applies while
    // the answer is still arriving.
    while (answer->read_chunk(body, stop))
      if (body.size() > kMaxManifestBytes) throw Error("el manifiesto de actualización es demasiado grande");
    return {body, {}};
  } catch (const http::TransportError& e) {
    if (e.kind() == http::TransportErrorKind::Cancelled) throw Error("cancelado");
    return {std::nullopt, "no se pudo consultar el servidor de actualizaciones: " + std::string(e.what())};
  }
}

struct VersionParts {
  std::vector<long long> core;
  // Unset means a release. Set but empty, as for "1.2.0-", still counts as a pre-release in
  // version_is_newer.
  std::optional<std::vector<std::string>> pre;
};

// Build metadata after '+' is cut first and plays no part in comparison: "1.4.0-beta.2+7" gives
// core {1, 4, 0} and pre {"beta", "2"}. Only the first '-' separates, so later ones stay inside
// identifiers.
VersionParts split_version(std::string v) {
  if (auto plus = v.find('+'); plus != std::string::npos) v.resize(plus);
  VersionParts out;
  const auto dash = v.find('-');
  const std::string core = v.substr(0, dash);
  std::size_t start = 0;
  while (true) {
    const auto dot = core.find('.', start);
    const std::string part = core.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    long long n = 0;
    // At most 17 digits are accepted, which keeps stoll within the range of long long. A part that
    // is empty, longer or not numeric counts as 0.
    bool digits = !part.empty() && part.size() < 18 &&
                  std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) n = std::stoll(part);
    out.core.push_back(n);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (dash != std::string::npos) {
    std::vector<std::string> ids;
    const std::string pre = v.substr(dash + 1);
    std::size_t s = 0;
    while (true) {
      const auto dot = pre.find('.', s);
      std::string id = pre.substr(s, dot == std::string::npos ? std::string::npos : dot - s);
      if (!id.empty()) ids.push_back(id);
      if (dot == std::string::npos) break;
      s = dot + 1;
    }
    out.pre = ids;
  }
  return out;
}

bool is_numeric(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns -1, 0 or 1. Numeric identifiers compare by value and rank below textual ones, so "2"
// comes before "10" and "10" before "beta"; two textual ones compare byte by byte.
int compare_identifiers(const std::string& a, const std::string& b) {
  const bool na = is_numeric(a), nb = is_numeric(b);
  if (na && nb) {
    // Compare as numbers without overflow: fewer digits (after leading zeros) is smaller.
    auto strip = [](const std::string& s) { return s.substr(std::min(s.find_first_not_of('0'), s.size() - 1)); };
    // "007" becomes "7" and "000" becomes "0": the cut stops before the last digit, so a zero
    // never turns into an empty string. With equal lengths, text order is numeric order.
    const std::string x = strip(a), y = strip(b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (na) return -1;
  if (nb) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

std::string machine_arch() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

// The endpoint for one platform comes first and the general one second, since check uses the first
// that answers. The placeholders stay in the text until check fills them; fields not set here keep
// their defaults.
Settings settings_from_build(const std::string& current_version) {
  Settings s;
  const std::string base = update_base_url();
  s.endpoints = {base + "/updates/latest-{{target}}-{{arch}}.json", base + "/updates/latest.json"};
  s.pubkey = updater_pubkey();
  s.current_version = current_version;
  s.arch = machine_arch();
  s.program = instalacion::installed_program();
  return s;
}

// Strict comparison: equal versions give false, so the installed version is not offered again.
bool version_is_newer(const std::string& a, const std::string& b) {
  const VersionParts va = split_version(a), vb = split_version(b);
  const std::size_t n = std::max(va.core.size(), vb.core.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Missing parts count as 0, which makes "1.2" and "1.2.0" equal.
    const long long x = i < va.core.size() ? va.core[i] : 0, y = i < vb.core.size() ? vb.core[i] : 0;
    if (x != y) return x > y;
  }
  // With equal cores a release beats its pre-releases: "1.2.0" is newer than "1.2.0-beta", and not
  // the other way round.
  if (!va.pre) return vb.pre.has_value();
  if (!vb.pre) return false;
  const auto& pa = *va.pre;
  const auto& pb = *vb.pre;
  for (std::size_t i = 0;; ++i) {
    // Reached when all identifiers of `a` matched. It is then equal to `b` or a shorter prefix of
    // it, and neither is newer; "beta.1" in turn is newer than "beta".
    if (i >= pa.size()) return false;
    if (i >= pb.size()) return true;
    const int c = compare_identifiers(pa[i], pb[i]);
    if (c != 0) return c > 0;
  }
}

Update read_manifest(const Json& manifest, const std::string& platform_key) {
  if (!manifest.is_object()) throw Error("el manifiesto de actualización no es un objeto");
  Update u;
  u.version = text_member(manifest, "version");
  if (u.version.empty()) throw Error("el manifiesto de actualización no trae versión");
  // A tag-like "v1.2.3" becomes "1.2.3"; with the letter left in, split_version would read the
  // first part as 0.
  if (!u.version.empty() && u.version.front() == 'v') u.version.erase(0, 1);
  u.notes = text_member(manifest, "notes");
  u.date = text_member(manifest, "pub_date");
  // Two layouts are accepted. With a "platforms" object the package must be listed under the key,
  // such as "linux-x86_64", and there is no fallback to the top level; without one, url and
  // signature come from the top level.
  const Json* entry = &manifest;
  if (auto p = manifest.find("platforms"); p != manifest.end() && p->is_object()) {
    auto e = p->find(platform_key);
    if (e == p->end() || !e->is_object())
      throw Error("el manifiesto de actualización no trae paquete para " + platform_key);
    entry = &*e;
  }
  u.url = text_member(*entry, "url");
  u.signature = text_member(*entry, "signature");
  if (u.url.empty()) throw Error("el manifiesto de actualización no trae paquete para " + platform_key);
  if (!is_update_address(u.url)) throw Error("la dirección del paquete no es segura: " + u.url);
  if (u.signature.empty()) throw Error("el manifiesto de actualización no trae la firma del paquete");
  return u;
}

// Returns nullopt when the manifest's version is not newer. If every endpoint is skipped or fails,
// the last failure becomes the Error.
std::optional<Update> check(const Settings& settings, std::stop_token stop) {
  if (settings.endpoints.empty()) throw Error("no hay servidor de actualizaciones configurado");
  // An update that could not be verified is not announced either.
  try {
    minisign::parse_public_key(settings.pubkey);
  } catch (const minisign::Error& e) {
    throw Error(e.what());
  }
  const http::Client client = make_client();
  std::string last_failure;
  for (const auto& endpoint : settings.endpoints) {
    const std::string url = fill(fill(endpoint, "{{target}}", settings.target), "{{arch}}", settings.arch);
    if (!is_update_address(url)) {
      last_failure = "la dirección de actualización no es segura: " + url;
      continue;
    }
    Fetched got = fetch_manifest(client, url, stop);
    if (!got.body) {
      log()->info("{}", got.failure);
      last_failure = got.failure;
      continue;
    }
    // The first manifest received settles the result: an invalid one throws, and the remaining
    // endpoints are not asked.
    Update u = read_manifest(parse_bounded(*got.body), settings.target + "-" + settings.arch);
    if (!version_is_newer(u.version, settings.current_version)) return std::nullopt;
    return u;
  }
  throw Error(last_failure);
}

// The order matters: key, signature and address are checked before any request, and the installed
// program is replaced only after the complete staged file has been verified. Errors from the
// helpers are rethrown as Error, so callers handle one type.
Installed download_and_install(const Settings& settings, const Update& update, const Progress& progress,
                               std::stop_token stop) {
  // Nothing is downloaded that could not be checked.
  minisign::PublicKey key;
  minisign::Signature sig;
  try {
    key = minisign::parse_public_key(settings.pubkey);
    sig = minisign::parse_signature(update.signature);
  } catch (const minisign::Error& e) {
    throw Error(e.what());
  }
  if (!is_update_address(update.url)) throw Error("la dirección del paquete no es segura: " + update.url);
  if (settings.program.empty()) throw Error("no se sabe dónde está instalado el programa");

  fs::path staged;
  try {
    staged = instalacion::create_staging_file(settings.program);
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  // Removes the staged file however the function is left, including by an exception. Removal
  // errors are ignored so that the destructor does not throw.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      if (!path.empty()) fs::remove(path, ec);
    }
  } cleanup{staged};

  const http::Client client = make_client();
  http::Request req("GET", update.url);
  try {
    auto answer = client.open(req, stop);
    if (answer->status() < 200 || answer->status() > 299)
      throw Error(update.url + " respondió " + http::status_text(answer->status()));
    const auto length = answer->content_length();
    // A declared length allows refusal before anything is written. The running total below
    // enforces the same limit when no length is given.
    if (length && *length > settings.max_package_bytes) throw Error("el paquete supera el tamaño máximo");
    if (progress.started) progress.started(length);
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("no se puede escribir en " + staged.parent_path().string());
    std::uint64_t total = 0;
    std::string chunk;
    while (true) {
      chunk.clear();
      const bool more = answer->read_chunk(chunk, stop);
      // The last call may deliver bytes and still report the end, so the chunk is stored before
      // `more` is tested.
      if (!chunk.empty()) {
        total += chunk.size();
        if (total > settings.max_package_bytes) throw Error("el paquete supera el tamaño máximo");
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) throw Error("no se pudo guardar el paquete en " + staged.parent_path().string());
        if (progress.chunk) progress.chunk(chunk.size());
      }
      if (!more) break;
    }
    // Closing flushes buffered bytes, so a full disk may show up only here; the stream is
    // therefore tested again afterwards.
    out.close();
    if (!out) throw Error("no se pudo guardar el paquete en " + staged.parent_path().string());
    if (length && total != *length)
      throw Error("la descarga está incompleta: " + std::to_string(total) + " de " + std::to_string(*length) + " bytes");
  } catch (const http::TransportError& e) {
    if (e.kind() == http::TransportErrorKind::Cancelled) throw Error("descarga cancelada");
    throw Error("la descarga se interrumpió: " + std::string(e.what()));
  }

  try {
    minisign::verify_file(staged, sig, key);
  } catch (const minisign::Error& e) {
    log()->warn("paquete {} rechazado: {}", update.version, e.what());
    throw Error(e.what());
  }

  Installed done;
  done.program = settings.program;
  try {
    done.backup = instalacion::replace_program(staged, settings.program);
  } catch (const std::exception& e) {
    throw Error(std::string("no se pudo instalar la actualización: ") + e.what());
  }
  // Reached only after replace_program succeeded. The empty path makes the destructor leave the
  // file system alone.
  cleanup.path.clear();
  log()->info("versión {} instalada en {}", update.version, settings.program.string());
  return done;
}

// Called after an installation. A write failure is only logged, because the new program is already
// in place; without the record, finish_pending_install has nothing to remove.
void remember_pending_install(const fs::path& data_dir, const Installed& installed) {
  SortedJson record = {{"programa", installed.program.string()}, {"anterior", installed.backup.string()}};
  try {
    write_file_atomically(data_dir / kPendingFile, record.dump());
  } catch (const std::exception& e) {
    log()->warn("no se pudo anotar la instalación pendiente: {}", e.what());
  }
}

// Does nothing when there is no record, so it can be called when no installation is pending.
void finish_pending_install(const fs::path& data_dir) {
  const fs::path file = data_dir / kPendingFile;
  std::ifstream in(file);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  in.close();
  // With exceptions turned off, damaged text gives a discarded value that is not an object, so no
  // backup is touched and the record is simply deleted.
  auto record = SortedJson::parse(text, nullptr, false);
  std::error_code ec;
  if (record.is_object() && record.contains("anterior") && record["anterior"].is_string()) {
    const fs::path backup = record["anterior"].get<std::string>();
    // Only the name the updater made: "<program>.old".
    if (backup.filename().string().ends_with(".old") && fs::remove(backup, ec))
      log()->info("programa anterior retirado: {}", backup.string());
  }
  // The record goes even if the backup could not be removed, so removal is tried once per
  // installation.
  fs::remove(file, ec);
}

}  // namespace kav::updater
