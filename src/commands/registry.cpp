#include "commands/registry.hpp"

#include "dispatcher.hpp"

namespace kav {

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
  register_retencion_commands(d);
  register_acciones_commands(d);
  register_sesiones_abiertas_commands(d);
}

}  // namespace kav
