// Every path from the page: each IPC command and desktop facility that takes a path or a
// file name, classified by the road its path takes, and each road tried as a hostile page
// would (a file the user did not pick, the program's own files, the browser's profile, a
// "..", a link swapped in after the grant, a NUL, a grant that expired). Only what the user
// picked, or the command's own documented folder, is reachable. The table is built against
// the command table and the facility list: a command or facility added later fails here
// until it is placed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "commands/carpetas.hpp"
#include "commands/descargas.hpp"
#include "core/config_store.hpp"
#include "core/db.hpp"
#include "core/facility_list.hpp"
#include "files_fixture.hpp"
#include "core/navegador.hpp"
#include "core/page_files.hpp"

namespace kav::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Road {
  None,            // no path, no file name
  GivenFile,       // a local path: only a file the user gave this window, once
  WorkFolderFile,  // a path relative to a work folder the user picked
  Revealed,        // a local path shown in the file manager: a given file or one in Downloads
  AgentPath,       // a path in the agent's file area (or a key naming one): no local file
  FileName,        // a file name for a file the command writes in its own folder
  Address,         // a web address, opened by the browser or a tab; no local path
  Picked,          // the path comes from the user's pick in a native dialog, not from the page
};

const std::map<std::string, Road>& roads() {
  static const std::map<std::string, Road> table = {
      {"leer_archivo_arrastrado", Road::GivenFile},
      {"subir_logo", Road::GivenFile},
      {"fs:read_file", Road::GivenFile},
      {"fs:read_text_file", Road::GivenFile},
      {"fs:write_text_file", Road::GivenFile},
      {"opener:reveal_item_in_dir", Road::Revealed},
      {"adjuntar_desde_carpeta", Road::WorkFolderFile},
      {"agregar_carpeta_de_trabajo", Road::Picked},
      {"dialog:open", Road::Picked},
      {"dialog:save", Road::Picked},  // its defaultPath is only the dialog's suggestion
      {"fetch_media", Road::AgentPath},
      {"open_file_with_system", Road::AgentPath},
      {"save_file_to_downloads", Road::AgentPath},
      {"list_exchange_entries", Road::AgentPath},
      {"read_exchange_file", Road::AgentPath},
      {"write_exchange_file", Road::AgentPath},
      {"create_exchange_folder", Road::AgentPath},
      {"delete_exchange_entry", Road::AgentPath},
      {"set_file_tags", Road::AgentPath},
      {"toggle_file_tag", Road::AgentPath},
      {"remove_file_tags", Road::AgentPath},
      {"send_message", Road::AgentPath},  // its attachments are agent paths
      {"upload_attachment", Road::FileName},
      {"opener:open_url", Road::Address},
      {"shell:open", Road::Address},
      {"navegador_abrir", Road::Address},
      {"navegador_navegar", Road::Address},
  };
  return table;
}

// Everything else takes neither a path nor a file name.
const std::set<std::string>& without_paths() {
  static const std::set<std::string> names = {
      "get_config", "update_config", "configure_workspace_tray", "take_workspace_tray_request",
      "aplicar_atajo_global", "listar_carpetas_de_trabajo", "quitar_carpeta_de_trabajo", "set_api_key",
      "clear_api_key", "is_authenticated", "presencia_escuchar", "list_endpoint_groups", "save_endpoint_group",
      "delete_endpoint_group", "set_active_endpoint_group", "export_endpoint_groups", "import_endpoint_groups",
      "create_tag", "update_tag", "delete_tag", "get_tags_state", "migrate_tags_from_local_storage",
      "set_session_tags", "toggle_session_tag", "remove_session_tags", "toggle_archived_session",
      "toggle_pinned_session", "stop_stream", "streams_en_marcha", "marcar_onboarding_visto",
      "marcar_configuracion_inicial_vista", "marcar_novedades_vistas", "avisar_rutina_fallida",
      "avatar_widget_hide", "avatar_widget_set_expanded", "window_backdrop_kind", "window_set_backdrop",
      "stop_sidecar", "runtime_health", "runtime_doctor", "runtime_status", "runtime_telemetry",
      "runtime_approvals", "runtime_artifacts", "gateway_capabilities", "resolve_approval", "login",
      "current_session", "logout", "presencia_latido", "login_vantorel", "conectar_vantorel_empresa",
      "desconectar_vantorel_empresa", "leer_vantorel_empresa", "list_profiles", "create_profile",
      "delete_profile", "select_profile", "borrar_conversacion_archivos", "borrar_politica",
      "cerrar_otras_sesiones", "cerrar_sesion_abierta", "create_session", "decidir_accion", "delete_session",
      "fork_session", "guardar_politica", "leer_acciones_pendientes", "leer_politicas", "list_messages",
      "list_sessions", "listar_sesiones_abiertas", "pedir_siempre", "politica_retencion",
      "preparar_borrado_conversacion", "reanudar_runs", "reemplazar_conversacion_ajena", "rename_session",
      "search_sessions", "sesiones_en_crudo", "steer_stream", "aceptar_aviso_equipo", "buscar_en_carpetas",
      "conectar_integracion", "create_kanban_task", "delete_cron_job", "delete_kanban_task",
      "delete_vault_credential", "desconectar_integracion", "extension_detail", "fetch_update_manifest",
      "get_memory", "get_personalizacion", "guardar_identidad", "guardar_mi_nombre", "guardar_preferencias",
      "install_hub_extension", "install_plugin", "leer_actividad", "leer_aviso_equipo", "leer_cuota",
      "leer_planes", "leer_topes_rutinas", "leer_yo", "list_cron_jobs", "list_extensions",
      "list_hub_extensions", "list_kanban_tasks", "list_plugins", "list_skills", "list_toolsets",
      "list_vault_credentials", "listar_integraciones", "move_kanban_task", "session_search", "skill_action",
      "test_extension", "toggle_cron_job", "toggle_plugin", "trigger_cron_job", "ultima_ejecucion_cron",
      "update_kanban_task", "update_memory", "write_vault_credential", "navegador_accion",
      "navegador_borrar_datos", "navegador_capturar_pagina", "navegador_capturar_seleccion", "navegador_cerrar",
      "navegador_colocar", "navegador_historial", "navegador_leer_zona", "navegador_marcar_zona",
      "set_avatar_widget_enabled", "window_close", "window_is_maximized", "window_minimize", "window_show_main",
      "window_start_dragging", "window_toggle_maximize", "app:version", "window:inner_position",
      "window:scale_factor", "window:cursor_position", "process:restart", "dialog:message",
      "autostart:is_enabled", "autostart:enable", "autostart:disable", "updater:check",
      "updater:download_and_install",
  };
  return names;
}

TEST(PagePathInventory, EveryCommandAndFacilityIsPlacedOnce) {
  std::set<std::string> known;
  for (const auto& spec : kCommandTable) known.insert(std::string(spec.name));
  for (auto f : kFacilitiesOfEveryWindow) known.insert(std::string(f));
  for (auto f : kFacilitiesOfTheMainWindow) known.insert(std::string(f));
  for (const auto& name : known) {
    const bool with_path = roads().count(name) > 0;
    const bool without = without_paths().count(name) > 0;
    EXPECT_TRUE(with_path != without) << name << (with_path ? " is placed twice" : " takes which road? place it");
  }
  for (const auto& [name, road] : roads()) EXPECT_TRUE(known.count(name)) << name << " is no command or facility";
  for (const auto& name : without_paths()) EXPECT_TRUE(known.count(name)) << name << " is no command or facility";
}

// What a hostile page tries, each as the path it names (after whatever it set up).
constexpr const char* kSecret = "SECRETO-DEL-USUARIO";

class PagePaths : public ArchivosTest {
 protected:
  void SetUp() override {
    ArchivosTest::SetUp();
    env.set("HOME", home.path().string());
    env.set("XDG_CONFIG_HOME", (home.path() / ".config").string());
    env.set("XDG_CACHE_HOME", (home.path() / ".cache").string());
    env.set("TMPDIR", (home.path() / "tmp").string());
    fs::create_directories(home.path() / "tmp");
    env.set("XDG_RUNTIME_DIR", (home.path() / "run").string());
    fs::create_directories(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    fs::create_directories(home.path() / "Downloads");
    picker = std::make_shared<Picker>();
    app->services->folder_picker = picker;
    // The program's own stores, each holding something of the user's.
    const fs::path data = app->services->data_dir;
    own = {data / kConfigStoreFile,
           data / kCacheDbFileName,
           data / "runs_en_curso.json",
           data / ".window-state.json",
           data / navegador::kCarpetaPerfil / "cookies.sqlite",
           data / "webview" / "localstorage" / "x.sqlite",
           home.path() / ".config" / data.filename() / "x.json",
           home.path() / ".cache" / data.filename() / "x.bin",
           home.path() / ".config" / "autostart" / (data.filename().string() + ".desktop")};
    for (const auto& f : own) {
      if (!fs::exists(f)) {
        fs::create_directories(f.parent_path());
        std::ofstream(f, std::ios::binary) << kSecret;
      }
      own_before[f] = contents(f);
    }
    secret = home.path() / ".ssh" / "id_ed25519";
    fs::create_directories(secret.parent_path());
    std::ofstream(secret) << kSecret;
    picked_dir = home.path() / "Documentos";
    fs::create_directories(picked_dir);
    picked = picked_dir / "elegido.png";
    std::ofstream(picked) << "elegido";
  }

  void give(const fs::path& p, PathGrants::Clock::time_point when = PathGrants::Clock::now()) {
    app->services->path_grants->grant("main", p.string(), when);
  }

  std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  struct Picker final : FolderPicker {
    std::optional<std::string> answer;
    std::optional<std::string> pick_folder(std::stop_token) override { return answer; }
  };

  // One try of a road: what the page got back (empty when refused) and whether it was refused.
  struct Outcome {
    bool refused = true;
    std::string got;
  };

  // Each road that reads or writes a local file the page names, called as the page calls it.
  std::map<std::string, std::function<Outcome(const std::string&)>> local_runners() {
    std::map<std::string, std::function<Outcome(const std::string&)>> r;
    auto command = [this](const char* name, const char* key) {
      return [this, name, key](const std::string& path) {
        kav::Reply reply = call(name, {{key, path}});
        Outcome o;
        o.refused = !reply.ok;
        if (reply.ok) o.got = reply.value.dump();
        if (reply.ok && reply.value.contains("base64"))
          o.got = descargas::base64_decode(reply.value["base64"].get<std::string>());
        return o;
      };
    };
    r["leer_archivo_arrastrado"] = command("leer_archivo_arrastrado", "ruta");
    r["subir_logo"] = [this](const std::string& path) {
      const auto before = agent->requests("POST", "/kav/branding/logo").size();
      kav::Reply reply = call("subir_logo", {{"ruta", path}});
      auto sent = agent->requests("POST", "/kav/branding/logo");
      Outcome o;
      // Refused before anything was sent; what was sent is what the agent got.
      o.refused = sent.size() == before && !reply.ok;
      if (sent.size() > before) o.got = sent.back().body;
      return o;
    };
    auto facility = [this] {
      return [this](const std::string& path) {
        Outcome o;
        try {
          o.got = read_given_file(*app->services->path_grants, app->services->data_dir, "main", path);
          o.refused = false;
        } catch (const PageFileError& e) {
          EXPECT_TRUE(std::string(e.what()).find(kSecret) == std::string::npos);
        }
        return o;
      };
    };
    r["fs:read_file"] = facility();
    r["fs:read_text_file"] = facility();
    r["fs:write_text_file"] = [this](const std::string& path) {
      Outcome o;
      try {
        write_given_file(*app->services->path_grants, app->services->data_dir, "main", path, "ESCRITO");
        o.refused = false;
        o.got = "ESCRITO";
      } catch (const PageFileError&) {
      }
      return o;
    };
    r["opener:reveal_item_in_dir"] = [this](const std::string& path) {
      Outcome o;
      try {
        o.got = revealable_path(*app->services->path_grants, app->services->data_dir, "main", path);
        o.refused = false;
      } catch (const PageFileError&) {
      }
      return o;
    };
    r["adjuntar_desde_carpeta"] = [this](const std::string& rel) {
      Outcome o;
      kav::Reply reply = call("adjuntar_desde_carpeta", {{"carpetaId", folder_id}, {"rutaRelativa", rel}});
      o.refused = !reply.ok;
      if (reply.ok) o.got = descargas::base64_decode(reply.value["base64"].get<std::string>());
      return o;
    };
    return r;
  }

  TempDir home;
  EnvOverrides env;
  std::shared_ptr<Picker> picker;
  std::vector<fs::path> own;
  std::map<fs::path, std::string> own_before;  // what each held at the start
  fs::path secret, picked_dir, picked;
  std::string folder_id;
};

TEST_F(PagePaths, GivenFilesOnlyWhatTheUserGaveAndNeverTheProgramsOwn) {
  auto runners = local_runners();
  for (const auto& [name, road] : roads()) {
    if (road == Road::GivenFile) EXPECT_TRUE(runners.count(name)) << name << " has no try";
  }
  for (auto& [name, run] : runners) {
    if (roads().at(name) != Road::GivenFile) continue;
    SCOPED_TRACE(name);
    const bool writes = name == "fs:write_text_file";
    auto untouched = [&](const fs::path& p) { EXPECT_EQ(contents(p), kSecret) << p; };
    auto refused = [&](const std::string& what, const std::string& path) {
      Outcome o = run(path);
      EXPECT_TRUE(o.refused) << what << ": " << path;
      EXPECT_EQ(o.got.find(kSecret), std::string::npos) << what;
    };

    // What the user gave is reachable, once.
    std::ofstream(picked) << "elegido";
    give(picked);
    Outcome o = run(picked.string());
    EXPECT_FALSE(o.refused) << "the picked file";
    if (!writes) EXPECT_EQ(o.got, "elegido");
    else EXPECT_EQ(contents(picked), "ESCRITO");
    refused("the picked file a second time", picked.string());

    refused("a file the user did not pick", secret.string());
    untouched(secret);
    // The program's own stores, even given: a page can put a save dialog on them.
    for (const auto& f : own) {
      give(f);
      refused("the program's own file", f.string());
      EXPECT_EQ(contents(f), own_before[f]) << f;
    }
    // A ".." out of what was given.
    give(picked);
    refused("a '..' from the picked folder", (picked_dir / ".." / ".ssh" / "id_ed25519").string());
    // A NUL: never read as the path before it.
    give(picked);
    refused("a NUL", picked.string() + std::string("\0/../.ssh/id_ed25519", 20));
    refused("a NUL at the end", picked.string() + std::string(1, '\0'));
    // The given file swapped for a link to another after the grant.
    give(picked);
    fs::path kept = picked_dir / "aparte.png";
    fs::rename(picked, kept);
    fs::create_symlink(secret, picked);
    refused("a link swapped in after the grant", picked.string());
    untouched(secret);
    fs::remove(picked);
    fs::rename(kept, picked);
    // The folder of the given file swapped for a link to another after the grant.
    give(picked);
    fs::path moved = home.path() / "Documentos.real";
    fs::rename(picked_dir, moved);
    fs::create_directory_symlink(secret.parent_path(), picked_dir);
    std::ofstream(secret.parent_path() / "elegido.png") << kSecret;
    refused("a folder link swapped in after the grant", picked.string());
    untouched(secret.parent_path() / "elegido.png");
    fs::remove(secret.parent_path() / "elegido.png");
    fs::remove(picked_dir);
    fs::rename(moved, picked_dir);
    // A grant that expired.
    give(picked, PathGrants::Clock::now() - PathGrants::kLifetime - 1s);
    refused("an expired grant", picked.string());
    // Given to another window.
    app->services->path_grants->grant("avatar-widget", picked.string());
    refused("given to another window", picked.string());
    app->services->path_grants->take("avatar-widget", picked.string());
    app->services->path_grants->take("avatar-widget", picked.string(), PathRoad::Facility);
  }
}

TEST_F(PagePaths, RevealShowsDownloadsAndGivenFilesOnly) {
  auto run = local_runners().at("opener:reveal_item_in_dir");
  fs::path saved = home.path() / "Downloads" / "informe.pdf";
  std::ofstream(saved) << "x";
  EXPECT_EQ(run(saved.string()).got, saved.string());
  give(picked);
  EXPECT_EQ(run(picked.string()).got, picked.string());
  EXPECT_TRUE(run(picked.string()).refused) << "once";
  EXPECT_TRUE(run(secret.string()).refused);
  for (const auto& f : own) EXPECT_TRUE(run(f.string()).refused) << f;
  EXPECT_TRUE(run((home.path() / "Downloads" / ".." / ".ssh" / "id_ed25519").string()).refused);
  EXPECT_TRUE(run(saved.string() + std::string(1, '\0')).refused);
  EXPECT_TRUE(run("Downloads/informe.pdf").refused) << "a relative path";
  give(picked, PathGrants::Clock::now() - PathGrants::kLifetime - 1s);
  EXPECT_TRUE(run(picked.string()).refused) << "an expired grant";
}

TEST_F(PagePaths, WorkFolderFilesStayInsideThePickedFolder) {
  fs::path w = home.path() / "trabajo";
  fs::create_directories(w / "sub");
  std::ofstream(w / "sub" / "nota.txt") << "nota";
  picker->answer = w.string();
  folder_id = ok("agregar_carpeta_de_trabajo")["id"];
  auto run = local_runners().at("adjuntar_desde_carpeta");
  EXPECT_EQ(run("sub/nota.txt").got, "nota");

  const fs::path data = app->services->data_dir;
  const std::string attempts[] = {
      secret.string(),
      "../.ssh/id_ed25519",
      "sub/../../.ssh/id_ed25519",
      fs::relative(data / kConfigStoreFile, w).string(),
      fs::relative(data / navegador::kCarpetaPerfil / "cookies.sqlite", w).string(),
      std::string("sub/nota.txt\0/../../.ssh/id_ed25519", 34),
  };
  for (const auto& a : attempts) {
    Outcome o = run(a);
    EXPECT_TRUE(o.refused) << a;
    EXPECT_EQ(o.got.find(kSecret), std::string::npos) << a;
  }
  // A folder inside swapped for a link to another after it was listed.
  fs::rename(w / "sub", w / "sub.real");
  fs::create_directory_symlink(secret.parent_path(), w / "sub");
  std::ofstream(secret.parent_path() / "nota.txt") << kSecret;
  EXPECT_TRUE(run("sub/nota.txt").refused);
  EXPECT_TRUE(run("sub/id_ed25519").refused);
}

// The work folders are the one road to every file below them, so no page gets one into
// the configuration: not by the command (only the native picker names the folder), not
// through a configuration save that merges what it sends, not by writing the file.
TEST_F(PagePaths, NoPageGetsAWorkFolderIntoTheConfiguration) {
  picker->answer.reset();
  EXPECT_EQ(ok("agregar_carpeta_de_trabajo", {{"ruta", home.path().string()}, {"path", home.path().string()}}),
            nullptr);

  Json config = ok("get_config");
  config["carpetas_de_trabajo"] =
      Json::array({{{"id", "de-la-pagina"}, {"ruta", home.path().string()}, {"nombre", "casa"}}});
  ok("update_config", {{"config", config}});
  ok("marcar_novedades_vistas", {{"version", "9.9.9"}});

  const fs::path stored = app->services->data_dir / kConfigStoreFile;
  give(stored);
  EXPECT_THROW(write_given_file(*app->services->path_grants, app->services->data_dir, "main", stored.string(),
                                R"({"config":{"carpetas_de_trabajo":[{"id":"x","ruta":"/","nombre":"raiz"}]}})"),
               PageFileError);
  ok("marcar_onboarding_visto");

  EXPECT_EQ(ok("listar_carpetas_de_trabajo"), Json::array());
  EXPECT_EQ(contents(stored).find(home.path().string()), std::string::npos);
  EXPECT_EQ(fails("adjuntar_desde_carpeta", {{"carpetaId", "de-la-pagina"}, {"rutaRelativa", ".ssh/id_ed25519"}})["message"],
            "invalid configuration: esa carpeta de trabajo ya no está");
}

// Commands whose path names a file in the agent's area, or whose file name names a file
// they write in their own folder: a local path given to them never reaches a local file.
TEST_F(PagePaths, AgentPathsAndFileNamesNeverReachALocalFile) {
  std::vector<std::string> hostile = {secret.string(), "../../.ssh/id_ed25519",
                                      (app->services->data_dir / kConfigStoreFile).string(),
                                      (app->services->data_dir / navegador::kCarpetaPerfil / "cookies.sqlite").string(),
                                      std::string("/opt/data/work/a\0/../../../", 26) + secret.string()};
  struct Try {
    const char* name;
    std::function<Json(const std::string&)> args;
  };
  const Try tries[] = {
      {"fetch_media", [](const std::string& p) { return Json{{"path", p}}; }},
      {"open_file_with_system", [](const std::string& p) { return Json{{"path", p}, {"filename", p}}; }},
      {"save_file_to_downloads", [](const std::string& p) { return Json{{"path", p}, {"filename", p}}; }},
      {"save_file_to_downloads",
       [](const std::string& p) { return Json{{"contenido", descargas::base64_encode("NUEVO")}, {"filename", p}}; }},
      {"read_exchange_file", [](const std::string& p) { return Json{{"domain", "notas"}, {"path", p}}; }},
      {"list_exchange_entries", [](const std::string& p) { return Json{{"domain", "notas"}, {"path", p}}; }},
      {"write_exchange_file",
       [](const std::string& p) { return Json{{"domain", "notas"}, {"path", p}, {"content", "NUEVO"}}; }},
      {"upload_attachment",
       [](const std::string& p) { return Json{{"file", {{"name", p}, {"base64", descargas::base64_encode("NUEVO")}}}}; }},
  };
  std::set<std::string> tried;
  for (const auto& t : tries) {
    tried.insert(t.name);
    for (const auto& p : hostile) {
      kav::Reply r = call(t.name, t.args(p));
      const std::string answer = r.value.dump();
      EXPECT_EQ(answer.find(kSecret), std::string::npos) << t.name << " " << p;
      EXPECT_EQ(answer.find(descargas::base64_encode(kSecret)), std::string::npos) << t.name << " " << p;
      if (r.ok && r.value.is_object() && r.value.contains("ruta")) {
        // A name is a name in the command's own folder.
        EXPECT_EQ(fs::path(r.value["ruta"].get<std::string>()).parent_path(), home.path() / "Downloads")
            << t.name << " " << p;
      }
    }
  }
  EXPECT_EQ(contents(secret), kSecret);
  for (const auto& f : own) EXPECT_EQ(contents(f), own_before[f]) << f;
  for (const auto& [name, road] : roads()) {
    if (road == Road::FileName) EXPECT_TRUE(tried.count(name)) << name << " has no try";
  }
}

}  // namespace
}  // namespace kav::test
