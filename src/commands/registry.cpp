/*
 * Runs the registration functions of the command groups one after another on the same Dispatcher,
 * so the commands they bind end up in one table.
 */
#include "commands/registry.hpp"

#include "core/dispatcher.hpp"

namespace kav {

// A new group needs its call here besides its declaration in registry.hpp; a forgotten call still
// compiles, but this function then leaves that group's commands unbound.
void register_all_commands(Dispatcher& d) {
  register_config_commands(d);
  register_endpoint_group_commands(d);
  register_core_commands(d);
  register_runtime_commands(d);
  register_profile_commands(d);
  register_chat_commands(d);
  register_auth_commands(d);
  register_vantorel_commands(d);
  register_presencia_commands(d);
  register_tags_commands(d);
  register_sesiones_commands(d);
  register_busqueda_commands(d);
  register_personalizacion_commands(d);
  register_navegador_commands(d);
  register_updates_commands(d);
  register_window_commands(d);
  register_avatar_widget_commands(d);
  register_retencion_commands(d);
  register_acciones_commands(d);
  register_sesiones_abiertas_commands(d);
  register_exchange_commands(d);
  register_cron_commands(d);
  register_vault_commands(d);
  register_descargas_commands(d);
  register_carpetas_commands(d);
  register_integraciones_commands(d);
  register_kanban_commands(d);
  register_extensions_commands(d);
  register_skills_commands(d);
  register_memory_commands(d);
}

}  // namespace kav
