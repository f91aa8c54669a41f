/*
 * Supplies sample arguments for the commands of kCommandTable and names the commands that have
 * none. sample_args() builds a map from command name to arguments; command_samples() walks the
 * table and looks each name up in that map, and commands_without_sample() makes the same walk but
 * keeps the misses. Building the map also calls sample_logo_path(), so either function creates the
 * temporary logo file. That file and the list of samples are function-local statics, made on first
 * use and kept until the program exits.
 */
#include "command_samples.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/dispatcher.hpp"

namespace kav::test {

namespace {

// Shared by the two samples that carry a textos argument. It is built during static
// initialisation, so sample_args() must not be reached from another file's static initialiser,
// where this object may not exist yet.
const Json kTextos = {{"exito", "Listo"}, {"error", "Fallo"}, {"cancelado", "Cancelado"}};

// Keys must match the names in kCommandTable letter for letter: a misspelt key raises no error
// here, its sample is dropped and the real name turns up in commands_without_sample(). A key
// written twice keeps its first value, because a std::map built from a list ignores later
// duplicates. Json::object() marks a call without arguments, so that args is still an object.
std::map<std::string, Json> sample_args() {
  // The braces decide the JSON type. A list made up of pairs that begin with a string becomes an
  // object, so {{"id", "tag-1"}} is {"id": "tag-1"}; other lists become arrays, so {"tag-1"} under
  // tagIds is ["tag-1"]. Empty values are spelled out with Json::array() or Json::object() to say
  // which is meant.
  return {
      {"get_config", Json::object()},
      {"update_config", {{"config", Json::object()}}},
      {"configure_workspace_tray", {{"openLabel", "Abrir"}, {"newLabel", "Nuevo"}}},
      {"take_workspace_tray_request", Json::object()},
      {"aplicar_atajo_global", {{"atajo", "CommandOrControl+Shift+K"}}},
      {"listar_carpetas_de_trabajo", Json::object()},
      {"quitar_carpeta_de_trabajo", {{"id", "carpeta-1"}}},
      {"set_api_key", {{"key", "sk-sample"}}},
      {"clear_api_key", Json::object()},
      {"is_authenticated", Json::object()},
      {"presencia_escuchar", Json::object()},
      {"list_endpoint_groups", Json::object()},
      {"save_endpoint_group",
       {{"group",
         {{"id", "otro"},
          {"name", "Otro"},
          {"dashboard", {{"host", "127.0.0.1"}, {"standard_port", false}, {"port", 9}}},
          {"gateway", {{"host", "127.0.0.1"}, {"standard_port", false}, {"port", 9}}}}}}},
      {"delete_endpoint_group", {{"id", "otro"}}},
      {"set_active_endpoint_group", {{"id", "otro"}}},
      {"export_endpoint_groups", Json::object()},
      {"import_endpoint_groups", {{"data", {{"groups", Json::array()}}}, {"replace", false}}},
      {"create_tag", {{"name", "Clientes"}, {"color", "#123456"}}},
      {"update_tag", {{"id", "tag-1"}, {"name", "Otro nombre"}}},
      {"delete_tag", {{"id", "tag-1"}}},
      {"get_tags_state", Json::object()},
      {"migrate_tags_from_local_storage", {{"data", {{"tags", Json::array()}}}}},
      {"set_session_tags", {{"sessionId", "s1"}, {"tagIds", {"tag-1"}}}},
      {"toggle_session_tag", {{"sessionId", "s1"}, {"tagId", "tag-1"}}},
      {"remove_session_tags", {{"sessionId", "s1"}}},
      {"set_file_tags", {{"filePath", "/opt/data/work/a.pdf"}, {"tagIds", {"tag-1"}}}},
      {"toggle_file_tag", {{"filePath", "/opt/data/work/a.pdf"}, {"tagId", "tag-1"}}},
      {"remove_file_tags", {{"filePath", "/opt/data/work/a.pdf"}}},
      {"toggle_archived_session", {{"sessionId", "s1"}}},
      {"toggle_pinned_session", {{"sessionId", "s1"}}},
      {"stop_stream", {{"sessionId", "s1"}}},
      {"streams_en_marcha", Json::object()},
      {"marcar_onboarding_visto", Json::object()},
      {"marcar_configuracion_inicial_vista", Json::object()},
      {"marcar_novedades_vistas", {{"version", "1.0.0"}}},
      {"avisar_rutina_fallida", {{"titulo", "Rutina"}, {"cuerpo", "Falló"}}},
      {"avatar_widget_hide", Json::object()},
      {"avatar_widget_set_expanded", {{"expanded", true}, {"avatarPx", 96}}},
      {"window_backdrop_kind", Json::object()},
      {"window_set_backdrop", {{"enabled", true}, {"dark", false}}},
      {"stop_sidecar", Json::object()},
      {"runtime_health", Json::object()},
      {"runtime_doctor", Json::object()},
      {"runtime_status", Json::object()},
      {"runtime_telemetry", Json::object()},
      {"runtime_approvals", Json::object()},
      {"runtime_artifacts", Json::object()},
      {"gateway_capabilities", Json::object()},
      {"resolve_approval", {{"runId", "r1"}, {"requestId", "q1"}, {"choice", "once"}}},
      {"login", {{"username", "ana"}, {"password", "s3creta"}, {"remember", false}}},
      {"current_session", Json::object()},
      {"logout", Json::object()},
      {"presencia_latido", {{"sessionId", "s1"}}},
      {"login_vantorel", {{"remember", false}, {"textos", kTextos}}},
      {"conectar_vantorel_empresa", {{"textos", kTextos}}},
      {"desconectar_vantorel_empresa", Json::object()},
      {"leer_vantorel_empresa", Json::object()},
      {"list_profiles", Json::object()},
      {"create_profile", {{"name", "trabajo"}}},
      {"delete_profile", {{"id", "trabajo"}}},
      {"select_profile", {{"id", "trabajo"}}},
      {"borrar_conversacion_archivos", {{"id", "s1"}, {"token", "t1"}}},
      {"borrar_politica", {{"herramienta", "terminal"}}},
      {"cerrar_otras_sesiones", Json::object()},
      {"cerrar_sesion_abierta", {{"id", "abierta-1"}}},
      {"create_session", Json::object()},
      {"decidir_accion", {{"id", "a1"}, {"decision", "aprobar"}}},
      {"delete_session", {{"id", "s1"}}},
      {"fetch_media", {{"path", "/opt/data/work/a.png"}, {"maxBytes", 1 << 20}}},
      {"fork_session", {{"id", "s1"}}},
      {"guardar_politica", {{"herramienta", "terminal"}, {"decision", "siempre"}}},
      {"leer_acciones_pendientes", Json::object()},
      {"leer_politicas", Json::object()},
      {"list_messages", {{"sessionId", "s1"}}},
      {"list_sessions", Json::object()},
      {"listar_sesiones_abiertas", Json::object()},
      {"open_file_with_system", {{"path", "/opt/data/work/informe.pdf"}, {"filename", "informe.pdf"}}},
      {"pedir_siempre", {{"id", "a1"}}},
      {"politica_retencion", Json::object()},
      {"preparar_borrado_conversacion", {{"id", "s1"}}},
      {"reanudar_runs", Json::object()},
      {"reemplazar_conversacion_ajena", {{"sessionId", "s1"}}},
      {"rename_session", {{"id", "s1"}, {"title", "Nuevo título"}}},
      {"save_file_to_downloads", {{"path", "/opt/data/work/informe.pdf"}}},
      {"search_sessions", {{"query", "factura"}}},
      {"send_message", {{"sessionId", "s1"}, {"message", "hola"}}},
      {"sesiones_en_crudo", Json::object()},
      {"steer_stream", {{"sessionId", "s1"}, {"text", "más corto"}}},
      {"upload_attachment",
       {{"sessionId", "s1"}, {"file", {{"name", "nota.txt"}, {"mimeType", "text/plain"}, {"base64", "aG9sYQ=="}}}}},
      {"aceptar_aviso_equipo", {{"version", "1"}}},
      {"adjuntar_desde_carpeta", {{"carpetaId", "carpeta-1"}, {"rutaRelativa", "a.txt"}}},
      {"agregar_carpeta_de_trabajo", {{"ruta", "/nonexistent"}}},
      {"buscar_en_carpetas", {{"filtro", "factura"}}},
      {"conectar_integracion", {{"servicio", "correo"}}},
      {"create_exchange_folder", {{"domain", "notas"}, {"path", "carpeta"}}},
      {"create_kanban_task", {{"title", "Tarea"}}},
      {"delete_cron_job", {{"jobId", "j1"}}},
      {"delete_exchange_entry", {{"domain", "notas"}, {"path", "a.md"}}},
      {"delete_kanban_task", {{"id", "t1"}}},
      {"delete_vault_credential", {{"slug", "KAV_N"}}},
      {"desconectar_integracion", {{"servicio", "correo"}}},
      {"extension_detail", {{"id", "e1"}}},
      {"fetch_update_manifest", Json::object()},
      {"get_memory", {{"scope", "agent"}}},
      {"get_personalizacion", Json::object()},
      {"guardar_identidad", {{"identidad", {{"nombre", "Kav"}}}}},
      {"guardar_mi_nombre", {{"nombre", "Ana"}}},
      {"guardar_preferencias", {{"preferencias", {{"tono", "cercano"}}}}},
      {"install_hub_extension", {{"id", "e1"}}},
      {"install_plugin", {{"id", "p1"}}},
      {"leer_actividad", Json::object()},
      {"leer_archivo_arrastrado", {{"ruta", "/nonexistent/a.txt"}}},
      {"leer_aviso_equipo", {{"idioma", "es"}}},
      {"leer_cuota", Json::object()},
      {"leer_planes", Json::object()},
      {"leer_topes_rutinas", Json::object()},
      {"leer_yo", Json::object()},
      {"list_cron_jobs", Json::object()},
      {"list_exchange_entries", {{"domain", "notas"}}},
      {"list_extensions", Json::object()},
      {"list_hub_extensions", Json::object()},
      {"list_kanban_tasks", Json::object()},
      {"list_plugins", Json::object()},
      {"list_skills", Json::object()},
      {"list_toolsets", Json::object()},
      {"list_vault_credentials", Json::object()},
      {"listar_integraciones", Json::object()},
      {"move_kanban_task", {{"id", "t1"}, {"status", "done"}}},
      {"read_exchange_file", {{"domain", "notas"}, {"path", "a.md"}}},
      {"session_search", {{"query", "factura"}}},
      {"skill_action", {{"id", "sk1"}, {"action", "enable"}}},
      {"subir_logo", {{"ruta", sample_logo_path()}}},
      {"test_extension", {{"id", "e1"}}},
      {"toggle_cron_job", {{"jobId", "j1"}, {"enabled", true}}},
      {"toggle_plugin", {{"id", "p1"}, {"enabled", true}}},
      {"trigger_cron_job", {{"jobId", "j1"}}},
      {"ultima_ejecucion_cron", {{"jobId", "j1"}}},
      {"update_kanban_task", {{"id", "t1"}, {"title", "Otra"}}},
      {"update_memory", {{"scope", "agent"}, {"body", {{"content", "x"}}}}},
      {"write_exchange_file", {{"domain", "notas"}, {"path", "a.md"}, {"content", "hola"}}},
      {"write_vault_credential",
       {{"credential", {{"kind", "api"}, {"name", "N"}, {"api_key", "k"}, {"endpoint", "https://api.example/"}}}}},
      {"navegador_abrir", {{"label", "tab-1"}, {"url", "https://example.org/"}}},
      {"navegador_accion", {{"label", "tab-1"}, {"accion", "recargar"}}},
      {"navegador_borrar_datos", Json::object()},
      {"navegador_capturar_pagina", {{"label", "tab-1"}}},
      {"navegador_capturar_seleccion", {{"label", "tab-1"}}},
      {"navegador_cerrar", {{"label", "tab-1"}}},
      {"navegador_colocar", {{"label", "tab-1"}, {"visible", true}, {"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}}},
      {"navegador_historial", {{"label", "tab-1"}}},
      {"navegador_leer_zona", {{"label", "tab-1"}}},
      {"navegador_marcar_zona", {{"label", "tab-1"}, {"activar", true}}},
      {"navegador_navegar", {{"label", "tab-1"}, {"url", "https://example.org/"}}},
      {"set_avatar_widget_enabled", {{"enabled", false}}},
      {"window_close", Json::object()},
      {"window_is_maximized", Json::object()},
      {"window_minimize", Json::object()},
      {"window_show_main", Json::object()},
      {"window_start_dragging", Json::object()},
      {"window_toggle_maximize", Json::object()},
  };
}

}  // namespace

// The first call writes the file; later calls return the same path without touching the disk. The
// reference stays valid until static objects are destroyed at exit.
const std::string& sample_logo_path() {
  // Removed when the test program exits, so runs leave no files behind in the temporary folder.
  struct SampleFile {
    std::string path;
    SampleFile() {
      // The process id keeps test programs that run at the same time from sharing a file, which
      // the first to exit would delete under the other. Process 4321 gets
      // kav-sample-logo-4321.png.
      auto p = std::filesystem::temp_directory_path() / fmt::format("kav-sample-logo-{}.png", ::getpid());
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before a caller can receive the path. The content is 256 times the letter P: a non-empty
      // upload, but not a decodable picture.
      std::ofstream(p, std::ios::binary) << std::string(256, 'P');
      path = p.string();
    }
    ~SampleFile() {
      std::error_code ec;
      // The overload with an error code reports filesystem errors through ec instead of throwing,
      // since an exception leaving a destructor would terminate the program. A file that is
      // already gone does not matter here.
      std::filesystem::remove(path, ec);
    }
  };
  static const SampleFile file;
  return file.path;
}

const std::vector<CommandSample>& command_samples() {
  // The lambda runs once, even when several threads make the first call together. Later calls
  // return the same vector, so references to its elements stay valid.
  static const std::vector<CommandSample> samples = [] {
    auto args = sample_args();
    std::vector<CommandSample> out;
    // The table drives the loop, so the result has its order and a map entry that names no table
    // command is skipped. With a table of A, B, C and samples for C and A, the result is A, C.
    for (const auto& spec : kCommandTable) {
      // The map's default comparison needs a std::string key, hence the conversion.
      auto it = args.find(std::string(spec.name));
      if (it != args.end()) out.push_back({it->first, it->second});
    }
    return out;
  }();
  return samples;
}

// The complement of command_samples(): with a table of A, B, C and samples for A and C, this
// returns B. The map is built again on each call. An empty result says only that each command has
// an entry, not that its arguments suit it.
std::vector<std::string> commands_without_sample() {
  auto args = sample_args();
  std::vector<std::string> out;
  for (const auto& spec : kCommandTable)
    if (!args.contains(std::string(spec.name))) out.emplace_back(spec.name);
  return out;
}

}  // namespace kav::test
