#include "platform/script_engine_settings.hpp"

namespace kav {

namespace {
constexpr AjusteDelMotor kAjustes[] = {
    {"JSC_smallHeapGrowthFactor", "1.3"},
    {"JSC_mediumHeapGrowthFactor", "1.3"},
    // Above this much RAM the engine lets small heaps grow fourfold; the threshold is set out
    // of reach so every machine gets the factors above.
    {"JSC_aggressiveHeapThresholdInMB", "1048576"},
    // Optimised code is what a long conversation kept growing outside the script heap: every
    // function hot enough for the optimising tiers left its compiled code and profiling data
    // behind. Only code that runs thirty times more than the default asks is optimised, and
    // never by the top tier, whose compilations are the heaviest and gained this page nothing
    // it can feel (its time goes to painting).
    {"JSC_useFTLJIT", "false"},
    {"JSC_thresholdForOptimizeAfterWarmUp", "30000"},
    {"JSC_thresholdForOptimizeAfterLongWarmUp", "30000"},
    {"JSC_thresholdForOptimizeSoon", "30000"},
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
