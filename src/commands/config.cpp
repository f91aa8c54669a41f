// get_config and update_config: the page reads and replaces the whole configuration.
#include <mutex>

#include "commands/registry.hpp"
#include "core/config_args.hpp"
#include "core/config_store.hpp"
#include "core/dispatcher.hpp"
#include "gateway/addressing.hpp"

namespace kav {

namespace {

Json get_config(Invocation& inv) { return app_config_to_json(config_snapshot(inv.state)); }

// Members the page may send but never changes through this command: each belongs to
// its own operation (start-up marks, first-run marks, sign-in, the runtime settings as
// the stored file holds them, work folders, the local-session list).
void keep_owned_members(AppConfig& next, const AppConfig& current) {
  next.ui.start_with_system_applied = current.ui.start_with_system_applied;
  next.ui.onboarding_visto = current.ui.onboarding_visto;
  next.ui.configuracion_inicial_vista = current.ui.configuracion_inicial_vista;
  next.ui.novedades_vistas_hasta = current.ui.novedades_vistas_hasta;
  next.workspace.username = current.workspace.username;
  next.workspace.auto_login = current.workspace.auto_login;
  next.runtime.auto_launch = current.runtime.auto_launch;
  next.runtime.ostrel_binary = current.runtime.ostrel_binary;
  next.carpetas_de_trabajo = current.carpetas_de_trabajo;
  next.known_local_session_ids = current.known_local_session_ids;
}

Json update_config(Invocation& inv) {
  AppConfig next = inv.arg<AppConfig>("config");
  AppConfig before;
  {
    std::unique_lock l(inv.state.config->mu);
    before = inv.state.config->value;
    keep_owned_members(next, before);
    inv.state.config->value = next;
  }
  // A profile belongs to the gateway it was chosen on.
  if (gateway_base_url(before) != gateway_base_url(next)) set_current_profile(inv.state.gateway, std::nullopt);
  // Nor are one server's credentials ever sent to another.
  forget_credentials_if_connection_changed(inv.state, before, next);
  persist_current_config(inv.state);
  return app_config_to_json(next);
}

}  // namespace

void register_config_commands(Dispatcher& d) {
  d.bind("get_config", get_config);
  d.bind("update_config", update_config);
}

}  // namespace kav
