// First-run marks: the tour, the first-use wizard and the release notes seen.
#include <mutex>

#include "commands/registry.hpp"
#include "config_store.hpp"
#include "dispatcher.hpp"

namespace kav {

namespace {

// Changes one member under the write lock and saves afterwards; `change` answers
// whether anything changed (a mark already set is not saved again).
Json mark(Invocation& inv, const std::function<bool(UiSettings&)>& change) {
  bool changed;
  {
    std::unique_lock l(inv.state.config->mu);
    changed = change(inv.state.config->value.ui);
  }
  if (changed) save_config(inv.state, config_snapshot(inv.state));
  return nullptr;
}

}  // namespace

void register_personalizacion_commands(Dispatcher& d) {
  d.bind("marcar_onboarding_visto", [](Invocation& inv) {
    return mark(inv, [](UiSettings& ui) { return !std::exchange(ui.onboarding_visto, true); });
  });
  d.bind("marcar_configuracion_inicial_vista", [](Invocation& inv) {
    return mark(inv, [](UiSettings& ui) { return !std::exchange(ui.configuracion_inicial_vista, true); });
  });
  d.bind("marcar_novedades_vistas", [](Invocation& inv) {
    auto version = inv.arg<std::string>("version");
    return mark(inv, [&](UiSettings& ui) {
      ui.novedades_vistas_hasta = version;
      return true;
    });
  });
}

}  // namespace kav
