/*
 * Keeps a small file tree in memory, as a set of folder paths and a map from file path to
 * contents, and serves the dashboard's file routes over it: listing, downloads, uploads, new
 * folders and deletion. Paths are brought to one absolute form before they serve as keys. The
 * handlers hold only a weak pointer, so whoever installs the routes must keep the returned backend
 * alive. `put`, `get` and `registered` take the mutex themselves, which is why a handler lets go
 * of its own lock before it calls `put`.
 */
#include "fake_agent_files.hpp"
#include "fake_agent_modes.hpp"

#include <sodium.h>

#include <fmt/format.h>

namespace kav::test {

namespace {

// A string shorter than the prefix is simply unequal; compare cuts the length to what is there.
bool starts_with(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// "/opt/data" gives "/opt", and "/opt" gives "/". A path without a slash gives "/" too, so the
// loops that climb until "/" come to an end.
std::string parent_of(const std::string& p) {
  auto slash = p.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : p.substr(0, slash);
}

Reply error(int status, const std::string& text) { return Reply::json({{"error", text}}, status); }

bool signed_in(const RecordedRequest& r) {
  auto cookie = r.header("Cookie");
  // Any dashboard session: the sign-in routes hand out their own ids.
  return cookie && cookie->find("ostrel_session=") != std::string::npos;
}

// Gives nullopt unless the whole text decodes: no characters are set to be skipped, so a line
// break inside is an error, and this variant wants the "=" padding.
std::optional<std::string> decode_base64(const std::string& text) {
  // Four characters carry three bytes, and the extra 3 leave room to spare. For "YWJjZGU=" 9 bytes
  // are reserved and 5 come out, hence the resize after decoding.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace

// Gives the form used as key in `files` and `folders`, so that two spellings of a path meet in one
// entry: "work/" and "/opt/data/work" both end as "/opt/data/work". An empty path means
// "/opt/data", and "/" keeps its slash.
std::string FakeFilesBackend::absolute(const std::string& agent_path) {
  std::string p = agent_path;
  if (!starts_with(p, "/")) p = "/opt/data/" + p;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Stores a file, replacing one already at that path. It doesn't check whether a folder has the
// same name; the upload route does that before it calls here.
void FakeFilesBackend::put(const std::string& agent_path, std::string bytes, std::optional<std::string> content_type) {
  std::lock_guard l(mu);
  auto p = absolute(agent_path);
  // Adds the folders above the file, since the list route answers 404 for a folder not in the set.
  // For "/opt/data/work/informe.pdf" these are "/opt/data/work", "/opt/data" and "/opt"; the root
  // itself isn't added.
  for (auto d = parent_of(p); d != "/"; d = parent_of(d)) folders.insert(d);
  files[p] = File{std::move(bytes), std::move(content_type)};
}

// Returns a copy, which stays valid when another request replaces or deletes the file after the
// lock is gone.
std::optional<FakeFilesBackend::File> FakeFilesBackend::get(const std::string& agent_path) const {
  std::lock_guard l(mu);
  auto it = files.find(absolute(agent_path));
  if (it == files.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeFilesBackend::Registration> FakeFilesBackend::registered() const {
  std::lock_guard l(mu);
  return registrations;
}

// Installs the routes and returns the only lasting owner of the backend. Once the caller lets it
// go, the routes stay installed but answer 503.
std::shared_ptr<FakeFilesBackend> install_files_routes_with_backend(FakeAgent& agent, bool retention_policy) {
  auto b = std::make_shared<FakeFilesBackend>();
  std::weak_ptr<FakeFilesBackend> weak = b;
  // Wraps a handler with the checks shared by the signed-in routes: 503 when the backend is gone,
  // then 401 without a session cookie. The locked pointer lives until the handler returns, so the
  // reference passed on can't dangle.
  auto with = [weak](auto fn) {
    return [weak, fn](const RecordedRequest& r) -> Reply {
      auto backend = weak.lock();
      if (!backend) return error(503, "gone");
      if (!signed_in(r)) return error(401, "not signed in");
      return fn(*backend, r);
    };
  };

  agent.on(Role::Dashboard, "GET", "/api/files", with([](FakeFilesBackend& b, const RecordedRequest& r) {
             auto path = r.query_param("path");
             if (!path) return error(400, "path required");
             auto folder = FakeFilesBackend::absolute(*path);
             std::lock_guard l(b.mu);
             if (!b.folders.count(folder)) return error(404, "no such folder");
             Json entries = Json::array();
             // The closing slash keeps siblings with a longer name out: "/opt/data/work2" doesn't
             // begin with "/opt/data/work/".
             std::string prefix = folder + "/";
             for (const auto& d : b.folders) {
               // No further slash after the prefix means a direct child. Listing "/opt/data/work"
               // shows "outputs", but not what lies inside it.
               if (starts_with(d, prefix) && d.find('/', prefix.size()) == std::string::npos) {
                 // Folders come without a modification time, as some servers send them.
                 entries.push_back({{"name", d.substr(prefix.size())}, {"is_directory", true}});
               }
             }
             for (const auto& [p, f] : b.files) {
               if (starts_with(p, prefix) && p.find('/', prefix.size()) == std::string::npos) {
                 entries.push_back({{"name", p.substr(prefix.size())},
                                    {"is_directory", false},
                                    {"size", f.bytes.size()},
                                    {"mtime", f.mtime}});
               }
             }
             // "path" goes back as the client wrote it, not in its absolute form.
             return Reply::json({{"path", *path}, {"entries", entries}});
           }));

  agent.on(Role::Dashboard, "GET", "/api/files/download", with([](FakeFilesBackend& b, const RecordedRequest& r) {
             auto path = r.query_param("path");
             if (!path) return error(400, "path required");
             std::lock_guard l(b.mu);
             auto it = b.files.find(FakeFilesBackend::absolute(*path));
             if (it == b.files.end()) return error(404, "File not found");
             Reply reply;
             reply.content_type = it->second.content_type.value_or("");
             // A `download_piece` of 0 sends the body whole, with an empty content type if the
             // file has none.
             if (b.download_piece == 0) {
               reply.body = it->second.bytes;
               return reply;
             }
             std::vector<StreamChunk> pieces;
             const auto& bytes = it->second.bytes;
             // The last piece may be shorter: 10 bytes in pieces of 4 go as 4, 4 and 2. A zero
             // step would never end, but that case has returned above.
             for (std::size_t i = 0; i < bytes.size(); i += b.download_piece) {
               pieces.push_back({bytes.substr(i, b.download_piece), std::chrono::milliseconds(2)});
             }
             // Only the answer in pieces gets this fallback type.
             if (reply.content_type.empty()) reply.content_type = "application/octet-stream";
             reply.stream = std::move(pieces);
             return reply;
           }));

  agent.on(Role::Dashboard, "POST", "/api/files/upload-stream",
           with([](FakeFilesBackend& b, const RecordedRequest& r) {
             const RecordedRequest::FormPart* file = nullptr;
             const RecordedRequest::FormPart* path = nullptr;
             // If a part name comes twice, the last one counts.
             for (const auto& p : r.form) {
               if (p.name == "file") file = &p;
               if (p.name == "path") path = &p;
             }
             // An empty file is accepted, an empty path isn't: `absolute` would turn it into
             // "/opt/data".
             if (file == nullptr || path == nullptr || path->content.empty()) return error(400, "file and path required");
             auto target = FakeFilesBackend::absolute(path->content);
             {
               // The block ends the lock before `put` takes the same mutex.
               std::lock_guard l(b.mu);
               if (b.folders.count(target)) return error(409, "a folder of that name exists");
               // The lock covers this one file only. Both sides are in absolute form, so the
               // relative and the full spelling are refused alike.
               if (b.vault_locked && target == FakeFilesBackend::absolute("secrets/kav-vault.env"))
                 return error(423, "vault is locked");
             }
             b.put(target, file->content, file->content_type.empty() ? std::nullopt
                                                                    : std::optional<std::string>(file->content_type));
             return Reply::json({{"ok", true}, {"path", target}, {"size", file->content.size()}});
           }));

  // One route sets the lock and one lifts it. They aren't wrapped in `with`, so a test can call
  // them without a session; that is why they check the weak pointer themselves.
  for (const bool locked : {true, false}) {
    agent.on(Role::Any, "POST", locked ? "/__fake/boveda/bloquear" : "/__fake/boveda/desbloquear",
             [weak, locked](const RecordedRequest&) {
               auto backend = weak.lock();
               if (!backend) return error(503, "gone");
               std::lock_guard l(backend->mu);
               backend->vault_locked = locked;
               return Reply::json({{"bloqueada", locked}});
             });
  }

  agent.on(Role::Dashboard, "POST", "/api/files/mkdir", with([](FakeFilesBackend& b, const RecordedRequest& r) {
             auto body = r.json();
             // The order matters: the member is looked up only in an object, and read as a string
             // only once it is known to be one.
             if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) return error(400, "path");
             auto folder = FakeFilesBackend::absolute(body["path"].get<std::string>());
             std::lock_guard l(b.mu);
             if (b.files.count(folder)) return error(409, "a file of that name exists");
             // Creates the missing parents as well. A folder that exists already changes nothing
             // and still answers ok.
             for (auto d = folder; d != "/"; d = parent_of(d)) b.folders.insert(d);
             return Reply::json({{"ok", true}});
           }));

  agent.on(Role::Dashboard, "DELETE", "/api/files", with([](FakeFilesBackend& b, const RecordedRequest& r) {
             auto body = r.json();
             if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) return error(400, "path");
             auto target = FakeFilesBackend::absolute(body["path"].get<std::string>());
             std::lock_guard l(b.mu);
             // A file goes alone, and the folders above it stay even when they are left empty.
             if (b.files.erase(target)) return Reply::json({{"ok", true}});
             if (!b.folders.count(target)) return error(404, "File not found");
             // A folder takes everything below it along. With the slash, deleting "/opt/data/work"
             // leaves "/opt/data/work2" in place.
             std::string prefix = target + "/";
             std::erase_if(b.files, [&](const auto& kv) { return starts_with(kv.first, prefix); });
             std::erase_if(b.folders, [&](const std::string& d) { return d == target || starts_with(d, prefix); });
             return Reply::json({{"ok", true}});
           }));

  agent.on(Role::Dashboard, "POST", "/api/chat/image-upload", with([](FakeFilesBackend& b, const RecordedRequest& r) {
             // With the switch off the route answers 404 even to a well-formed request.
             if (!b.image_upload) return error(404, "not found");
             auto body = r.json();
             if (!body.is_object() || !body.contains("data_url") || !body["data_url"].is_string()) {
               return error(400, "data_url required");
             }
             const auto& url = body["data_url"].get_ref<const std::string&>();
             // The prefix is tested first and has 11 characters without a comma, so a comma found
             // lies at 11 or later and `comma - 7` can't wrap below zero. In
             // "data:image/png;base64," it is at 21, and ";base64" is compared from 14.
             auto comma = url.find(',');
             if (!starts_with(url, "data:image/") || comma == std::string::npos ||
                 url.compare(comma - 7, 7, ";base64") != 0) {
               return error(415, "only images");
             }
             auto bytes = decode_base64(url.substr(comma + 1));
             if (!bytes) return error(400, "bad base64");
             std::string name = body.value("filename", std::string("image"));
             std::string target;
             {
               std::lock_guard l(b.mu);
               // The number in front is the count of all stored files plus one: with four files,
               // "foto.png" becomes "/opt/data/images/5_foto.png". The count needs the lock, which
               // ends with this block so that `put` can take it.
               target = fmt::format("/opt/data/images/{}_{}", b.files.size() + 1, name.empty() ? "image" : name);
             }
             // The type stands between "data:" (5 characters) and the first ";": "image/png" in
             // the example above.
             b.put(target, std::move(*bytes), url.substr(5, url.find(';') - 5));
             return Reply::json({{"path", target}});
           }));

  // Left out when the caller has other routes for this path. Where it is installed, a null policy
  // answers 404.
  if (retention_policy) agent.on(Role::Dashboard, "GET", "/kav/work/retencion", with([](FakeFilesBackend& b, const RecordedRequest&) {
             std::lock_guard l(b.mu);
             if (b.retention_policy.is_null()) return error(404, "not found");
             return Reply::json(b.retention_policy);
           }));

  // Only records the conversation and the path, as sent; whether the file exists isn't checked.
  // Tests read the entries through `registered`.
  agent.on(Role::Dashboard, "POST", "/kav/conversaciones/*/archivos", with([](FakeFilesBackend& b, const RecordedRequest& r) {
             auto body = r.json();
             if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) return error(400, "path");
             std::lock_guard l(b.mu);
             b.registrations.push_back({r.params.at(0), body["path"].get<std::string>()});
             return Reply::json({{"ok", true}});
           }));
  return b;
}

// Installs the routes over a tree filled with sample files, so that listings, thumbnails and
// previews have something to show.
void install_files_routes(FakeAgent& agent) {
  // The retention policy is the retention routes' own (route set "retencion").
  auto backend = install_files_routes_with_backend(agent, /*retention_policy=*/false);
  // Only the first bytes look like a PDF, enough for listing and downloading; the brochure further
  // down is the one to draw.
  backend->put("/opt/data/work/informe.pdf", "%PDF-1.4 fake report\n", "application/pdf");
  // A small chart the agent "made": a 2x2 PNG for thumbnails in replies.
  if (auto png = decode_base64("iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4H6ABRAwQCgAsbgXdBmoXvwAAAABJRU5ErkJggg==")) {
    backend->put("/opt/data/images/grafico.png", std::move(*png), "image/png");
  }
  // A visual view the agent "made": its chart is an image of its own area, inlined when shown.
  backend->put("/opt/data/work/outputs/vista-ventas.html",
               "<!doctype html><html><head><title>Ventas</title></head><body style=\"font-family:sans-serif\">"
               "<h1 id=\"titulo\">Ventas del trimestre</h1><p>Tres cifras que importan.</p>"
               "<img src=\"/opt/data/images/grafico.png\" width=\"160\" height=\"160\">"
               // What the frame shows, told to the page around it (the page cannot look in).
               "<script>parent.postMessage({vista: document.getElementById('titulo').textContent,"
               " imagen: document.images[0].src.slice(0, 22),"
               " politica: document.querySelector('meta[http-equiv=Content-Security-Policy]').content}, '*')</script>"
               "</body></html>",
               "text/html");
  // A valid one-page PDF, for previews that draw it.
  backend->put("/opt/data/work/outputs/folleto.pdf",
               "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>\nendobj\n4 0 obj\n<< /Length 48 >>\nstream\nBT /F1 24 Tf 30 100 Td (Folleto de prueba) Tj ET\nendstream\nendobj\n5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\nxref\n0 6\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \n0000000115 00000 n \n0000000241 00000 n \n0000000339 00000 n \ntrailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n409\n%%EOF\n",
               "application/pdf");
  backend->put("/opt/data/work/outputs/resumen.md", "# Resumen\n\n- Ventas: **1.250 EUR**\n- Pedidos: 12\n",
               "text/markdown");
  backend->put("/opt/data/state/kav-exchange/notas/bienvenida.md", "# Bienvenida\n\nNotas compartidas.\n",
               "text/markdown");
  // The vault file is there from the start only in demo mode. Otherwise its download answers 404
  // until something uploads it.
  if (fake_agent_modes().demo)
    backend->put("/opt/data/secrets/kav-vault.env",
                 "KAV_CORREO_DE_LA_EMPRESA_NAME=Correo de la empresa\n"
                 "KAV_CORREO_DE_LA_EMPRESA_TYPE=login\n"
                 "KAV_CORREO_DE_LA_EMPRESA_USUARIO=ana.garcia@example.com\n"
                 "KAV_CORREO_DE_LA_EMPRESA_CLAVE=demo-clave-correo\n"
                 "KAV_CORREO_DE_LA_EMPRESA_URL=https://correo.example.com/login\n"
                 "KAV_TIEMPO_NAME=Tiempo\n"
                 "KAV_TIEMPO_TYPE=api\n"
                 "KAV_TIEMPO_API=demo-clave-api\n"
                 "KAV_TIEMPO_ENDPOINT=https://api.example.com/tiempo\n",
                 "text/plain");
  // The standalone server keeps the backend alive for its whole life.
  static std::vector<std::shared_ptr<FakeFilesBackend>> keep;
  // Without this the backend would die when the function returns, as the routes hold only weak
  // pointers. The list is never emptied, so each call adds a backend that lasts until the process
  // ends.
  keep.push_back(backend);
}

KAV_FAKE_AGENT_ROUTES(files, install_files_routes)

}  // namespace kav::test
