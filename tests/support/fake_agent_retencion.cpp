/*
 * Serves a retention policy and a two-step conversation deletion to tests from an in-memory store.
 * A GET preview lists the owned files and issues a token tied to a fingerprint of that list; the
 * POST spends the token, recomputes the fingerprint and deletes only if both agree. The handlers
 * share one backend guarded by its mu, and look up the session store through the agent's address
 * at request time. Where both locks are held, the retention one is taken first.
 */
#include "fake_agent_retencion.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/db.hpp"
#include "fake_agent_sessions.hpp"

namespace kav::test {

namespace {

// Flattens the counts and the ordered file list into text, so comparing two states is a string
// comparison. The seeded branch gives
// "1:0|/opt/data/work/cancion_pilar.md:1843|/opt/data/work/audio/cancion_pilar.mp3:482113"; a new
// file, a changed size or a different order alters it.
std::string fingerprint(const std::vector<FakeArchivo>& files, std::uint64_t shared, std::uint64_t unknown) {
  std::string out = fmt::format("{}:{}", shared, unknown);
  for (const auto& f : files) out += fmt::format("|{}:{}", f.path, f.bytes);
  return out;
}

Reply detail(const std::string& text, int status) { return Reply::json({{"detail", text}}, status); }

}  // namespace

void FakeRetencionBackend::own(const std::string& session_id, const std::string& path, std::uint64_t bytes) {
  std::lock_guard l(mu);
  files[session_id].push_back({path, bytes});
}

std::vector<FakeArchivo> FakeRetencionBackend::files_of(const std::string& session_id) const {
  std::lock_guard l(mu);
  auto it = files.find(session_id);
  return it == files.end() ? std::vector<FakeArchivo>{} : it->second;
}

Json supported_retention_policy() {
  return {{"version", 1},         {"enabled", true},
          {"days", 60},           {"scope", "work"},
          {"mode", "modified_age"}, {"session_file_cleanup", true},
          {"ownership_registration", true}, {"revisada", "2026-12-01T08:00:00Z"}};
}

void seed_retencion(FakeRetencionBackend& b) {
  b.policy = supported_retention_policy();
  // The branch with the short song: its files, one shared with another conversation.
  b.own("20251205_100000_dk02", "/opt/data/work/cancion_pilar.md", 1843);
  b.own("20251205_100000_dk02", "/opt/data/work/audio/cancion_pilar.mp3", 482113);
  b.shared["20251205_100000_dk02"] = 1;
  // The quarterly report: many outputs, one of which the server cannot remove.
  const char* informe[] = {"informe_T3.docx", "informe_T3.pdf",  "grafico_ventas.png", "grafico_marketing.png",
                           "datos_T3.xlsx",   "resumen.md",      "anexo_1.csv",        "anexo_2.csv",
                           "portada.png",     "notas\tvarias.txt"};
  std::uint64_t size = 1000;
  // The size grows before use: the first file gets 1731 bytes, the eighth (anexo_2.csv) 6848 and
  // the tenth 8310.
  for (const char* name : informe) b.own("20251203_101010_ap01", fmt::format("/opt/data/work/informes/{}", name), size += 731);
  // Must equal the full path passed to own(), because deletion looks up the exact string.
  b.undeletable.insert("/opt/data/work/informes/anexo_2.csv");
  b.unknown["20251203_101010_ap01"] = 2;
  // The running conversation about invoices (previews of it are refused: it is active).
  b.own("20251210_160000_dk03", "/opt/data/work/facturas/F-2025-318.pdf", 90211);
}

std::shared_ptr<FakeRetencionBackend> install_retencion_routes_with_backend(FakeAgent& agent, bool seed) {
  auto backend = std::make_shared<FakeRetencionBackend>();
  // Seeding comes before the routes are registered, which matters because seed_retencion writes
  // the policy and counts without taking mu.
  if (seed) seed_retencion(*backend);
  auto b = backend;
  const FakeAgent* owner = &agent;

  agent.on(Role::Dashboard, "GET", "/kav/work/retencion", [b](const RecordedRequest&) {
    std::lock_guard l(b->mu);
    if (b->policy_status) return detail("retención no disponible", *b->policy_status);
    return Reply::json(b->policy);
  });

  agent.on(Role::Dashboard, "GET", "/kav/conversaciones/*/borrado", [b, owner](const RecordedRequest& r) {
    const std::string& id = r.params.at(0);
    auto sessions = sessions_backend_of(*owner);
    // Without a session store the lookup yields null, which is answered below like an unknown
    // conversation.
    Json session = sessions ? sessions->find(id) : Json(nullptr);
    std::lock_guard l(b->mu);
    if (!b->deletion_available) return detail("Not Found", 404);
    if (session.is_null()) return detail("Session not found", 404);
    // Indexing creates missing entries, so a conversation that owns nothing previews as an empty
    // list with zero counts.
    const auto& files = b->files[id];
    const std::uint64_t shared = b->shared[id], unknown = b->unknown[id];
    // The counter makes each token distinct, so two previews of one conversation can be
    // outstanding together.
    const std::string token = fmt::format("borrado-{}-{}", b->next_token++, id);
    b->tokens[token] = {id, fingerprint(files, shared, unknown)};
    Json list = Json::array();
    for (const auto& f : files) list.push_back({{"path", f.path}, {"bytes", f.bytes}});
    Json answer = {{"version", 1},
                   {"session_id", id},
                   {"token", token},
                   {"expires_at", static_cast<double>(unix_millis_now()) / 1000.0 + 300.0},
                   {"files", list},
                   {"preserved_shared", shared},
                   {"preserved_unknown", unknown},
                   {"active", session.value("is_active", false)}};
    // Merged last, so an extra member with the same key replaces the standard one.
    for (const auto& [k, v] : b->preview_extra.items()) answer[k] = v;
    return Reply::json(answer);
  });

  agent.on(Role::Dashboard, "POST", "/kav/conversaciones/*/borrado", [b, owner](const RecordedRequest& r) {
    const std::string& id = r.params.at(0);
    const Json body = r.json();
    const std::string token =
        body.is_object() && body.contains("token") && body["token"].is_string() ? body["token"].get<std::string>() : "";
    auto sessions = sessions_backend_of(*owner);
    std::lock_guard l(b->mu);
    if (!b->deletion_available) return detail("Not Found", 404);
    auto issued = b->tokens.find(token);
    // A token issued for another conversation is refused here without being used up.
    if (issued == b->tokens.end() || issued->second.session_id != id) return detail("token de borrado no válido", 403);
    // Copied out first, since erasing the entry invalidates the iterator. The token is gone before
    // the next two checks, so after either 409 the client needs a new preview.
    const std::string expected = issued->second.fingerprint;
    b->tokens.erase(issued);
    auto& files = b->files[id];
    if (fingerprint(files, b->shared[id], b->unknown[id]) != expected)
      return detail("la vista previa ya no coincide: pide otra antes de borrar", 409);
    if (sessions && sessions->find(id).value("is_active", false))
      return detail("la conversación sigue en marcha", 409);

    Json failed = Json::array();
    std::uint64_t deleted = 0;
    std::vector<FakeArchivo> kept;
    // Files that cannot be deleted stay owned by the conversation; the others are just counted and
    // dropped from the list.
    for (const auto& f : files) {
      if (b->undeletable.count(f.path)) {
        failed.push_back({{"path", f.path}, {"error", "permiso denegado"}});
        kept.push_back(f);
      } else {
        ++deleted;
      }
    }
    files = std::move(kept);
    bool session_deleted = false;
    if (sessions) {
      // find() has already released this lock, so it can be taken here. Code that holds the
      // session lock must not then wait for the retention one, or the two could deadlock.
      std::lock_guard sl(sessions->mu);
      auto it = std::find_if(sessions->sessions.begin(), sessions->sessions.end(),
                             [&](const Json& s) { return s.value("id", "") == id; });
      if (it != sessions->sessions.end()) {
        sessions->sessions.erase(it);
        sessions->messages.erase(id);
        session_deleted = true;
      }
    }
    // One failed file makes ok false even though the session went. The seeded report answers 9
    // deleted files, anexo_2.csv as failed, 2 preserved unknown, session_deleted true and ok
    // false.
    return Reply::json({{"ok", failed.empty() && session_deleted},
                        {"session_deleted", session_deleted},
                        {"deleted_files", deleted},
                        {"failed_files", failed},
                        {"preserved_shared", b->shared[id]},
                        {"preserved_unknown", b->unknown[id]}});
  });

  return backend;
}

// The returned pointer is dropped; the handlers' captured copies keep the backend alive.
void install_retencion_routes(FakeAgent& agent) { install_retencion_routes_with_backend(agent, true); }

KAV_FAKE_AGENT_ROUTES(retencion, install_retencion_routes)

}  // namespace kav::test
