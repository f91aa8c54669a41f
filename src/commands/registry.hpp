#pragma once
// One registration function per command group; each binds its bodies to the table.
namespace kav {
class Dispatcher;
void register_config_commands(Dispatcher& d);   // commands/config.cpp
void register_endpoint_group_commands(Dispatcher& d);  // commands/endpoint_groups.cpp
void register_core_commands(Dispatcher& d);     // commands/core.cpp (tray request, shortcut)
void register_runtime_commands(Dispatcher& d);   // commands/runtime.cpp
void register_profile_commands(Dispatcher& d);   // commands/profiles.cpp
void register_chat_commands(Dispatcher& d);      // commands/chat.cpp (send, steer, stop, runs, notices)
void register_auth_commands(Dispatcher& d);       // commands/auth.cpp (password sign-in, session, sign-out, API key)
void register_vantorel_commands(Dispatcher& d);   // commands/vantorel.cpp (panel sign-in, company connection)
void register_presencia_commands(Dispatcher& d);  // commands/presencia.cpp
void register_tags_commands(Dispatcher& d);       // commands/tags.cpp (tags, archive and pin marks)
void register_sesiones_commands(Dispatcher& d);   // commands/sesiones.cpp (session list, messages, lifecycle)
void register_busqueda_commands(Dispatcher& d);   // commands/busqueda.cpp (session search)
void register_personalizacion_commands(Dispatcher& d);  // commands/personalizacion.cpp (account, personalisation, first-run marks)
void register_navegador_commands(Dispatcher& d);  // commands/browser.cpp (embedded browser tabs and capture)
void register_updates_commands(Dispatcher& d);  // commands/updates.cpp (update manifest)
void register_window_commands(Dispatcher& d);        // commands/window.cpp (the calling window's title bar)
void register_avatar_widget_commands(Dispatcher& d);  // commands/avatar_widget.cpp (floating avatar window)
void register_retencion_commands(Dispatcher& d);   // commands/retencion.cpp (retention policy, deletion with files)
void register_acciones_commands(Dispatcher& d);    // commands/acciones.cpp (pending actions, tool policies)
void register_sesiones_abiertas_commands(Dispatcher& d);  // commands/sign_in_sessions.cpp (open sign-in sessions)
void register_exchange_commands(Dispatcher& d);   // commands/exchange.cpp (notes exchange area)
void register_cron_commands(Dispatcher& d);       // commands/cron.cpp (scheduled routines)
void register_kanban_commands(Dispatcher& d);     // commands/kanban.cpp (the agent's kanban board)
void register_vault_commands(Dispatcher& d);      // commands/vault.cpp (vault credentials in the agent file area)
void register_descargas_commands(Dispatcher& d);  // commands/descargas.cpp (agent file downloads, attachment upload)
void register_carpetas_commands(Dispatcher& d);   // commands/carpetas.cpp (work folders, search, attaching local files)
void register_integraciones_commands(Dispatcher& d);  // commands/integraciones.cpp (outside services)
void register_extensions_commands(Dispatcher& d);  // commands/extensions.cpp (plugins, extensions, extension hub)
void register_skills_commands(Dispatcher& d);      // commands/skills.cpp (skills, toolsets)
void register_memory_commands(Dispatcher& d);      // commands/memory.cpp (memory documents, session search)
}  // namespace kav
