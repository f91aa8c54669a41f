#include "platform/recolector.hpp"

namespace kav {

namespace {
constexpr AjusteDelMotor kAjustes[] = {
    {"JSC_smallHeapGrowthFactor", "1.3"},
    {"JSC_mediumHeapGrowthFactor", "1.3"},
    // Above this much RAM the engine lets small heaps grow fourfold; the threshold is set out
    // of reach so every machine gets the factors above.
    {"JSC_aggressiveHeapThresholdInMB", "1048576"},
};
}  // namespace

std::span<const AjusteDelMotor> ajustes_del_recolector() { return kAjustes; }

std::vector<std::string> aplicar_ajustes_del_recolector(const std::function<const char*(const char*)>& leer,
                                                        const std::function<void(const char*, const char*)>& poner) {
  std::vector<std::string> puestos;
  for (const auto& a : kAjustes) {
    if (leer(a.nombre) != nullptr) continue;
    poner(a.nombre, a.valor);
    puestos.emplace_back(a.nombre);
  }
  return puestos;
}

}  // namespace kav
